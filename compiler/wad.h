// The texture lump, copied from the world's WAD2 archive.
#pragma once

#include <cstdint>

// Builds bsp.texdata from the texture name table and sets its size.
void BuildTextureLump();
// Opens the archive and loads its directory.
void TEX_InitFromWad(const char *path);
// Appends the animation frames of the used textures to the name table.
void AddTextureFrames();
// Copies the named entry to dest (at most capacity bytes); its byte count, or
// 0 when the archive has no such entry.
int ReadWadTexture(const char *name, uint8_t *dest, int capacity);
void ResetWadState();
