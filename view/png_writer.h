// Writing a picture as a PNG file (8-bit RGB) through libpng.
#pragma once

#include "view/render.h"

// Writes the picture to the named file, through a temporary file that
// replaces the destination only once it is complete. Fatal when the file
// cannot be written.
void WritePng(const char *name, const Picture &picture);
