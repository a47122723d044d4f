// Texture names and texture info records.
#pragma once

#include "common/bspfile.h"

// Index of name in registry.miptex_table, adding it when new.
int MiptexIndex(const char *name);
// Index of a texture info record equal to tex (which may get TEXFLAG_SPECIAL),
// appending it to bsp.texinfo when new.
int TexinfoIndex(BspTexInfo &tex);
