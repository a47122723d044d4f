// Map source tokenizer and parser.
#pragma once

#include "compiler/records.h"

// Reads the whole map into the entity table, map brushes, texture names and
// texture info, and prints the load statistics.
void LoadMapFile(const char *filename);
// 1 with the token in the tokenizer buffer, 0 at the end of the text.
int NextMapToken(int crossline);
// Text of the last token read by NextMapToken.
const char *MapToken();
// Parses one entity; 0 at the end of the text.
int ParseEntity();
// Parses one brush after its "{".
void ParseMapBrush(Entity *entity);
// s and t axes of the texture axis row chosen for plane.
void ChooseTextureAxes(const Plane &plane, Vector3 &xv, Vector3 &yv);
