// The portal file (.prt).
#pragma once

#include <cstdio>

#include "compiler/records.h"

// Numbers the leafs and writes run.portal_path.
void SavePortalFile(Node *headnode);
// Writes c followed by a space: "%i " when it lies within 0.001 of an
// integer, else "%f ".
void WritePortalCoord(FILE *file, float c);
