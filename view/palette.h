// The colour palette of texture images: 256 RGB triples that the palette
// indices of the images stand for (the game's gfx/palette.lmp).
#pragma once

#include <cstdint>
#include <string>

#include "view/render.h"

inline constexpr int PALETTE_COLOURS = 256;
inline constexpr int PALETTE_FILE_SIZE = PALETTE_COLOURS * 3;  // bytes of a palette file

struct Palette {
  Rgb colours[PALETTE_COLOURS];
};

// Index i is grey level i: how images are shown without a palette file.
Palette GreyRampPalette();

// The palette that ShadeFace draws texture images through; the grey ramp
// until SetViewPalette is called.
const Palette &ViewPalette();
void SetViewPalette(const Palette &palette);

// Reads a palette file of exactly 768 bytes (256 RGB triples). Fatal when it
// cannot be read or has another size.
Palette LoadPaletteFile(const char *name);

// Where the viewer looks for the palette of a BSP file without -palette: the
// game directory is the folder above the BSP file's folder (maps/ lies in
// the game directory), and the palette is gfx/palette.lmp in it.
std::string DefaultPalettePath(const std::string &bsp_name);
