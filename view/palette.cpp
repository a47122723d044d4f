/*
 * Holds the one palette used for texture colours, which starts as the grey ramp and is replaced
 * whole by SetViewPalette. LoadPaletteFile just returns what it read, so the caller must pass the
 * result on for it to take effect.
 */
#include "view/palette.h"

#include <cstdlib>
#include <filesystem>

#include "common/cmdlib.h"

namespace {
Palette view_palette = GreyRampPalette();
}

Palette GreyRampPalette() {
  Palette p;
  for (int i = 0; i < PALETTE_COLOURS; i++) p.colours[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i};
  return p;
}

const Palette &ViewPalette() { return view_palette; }

void SetViewPalette(const Palette &palette) { view_palette = palette; }

Palette LoadPaletteFile(const char *name) {
  char *buffer = nullptr;
  const long length = LoadWholeFile(name, &buffer);
  if (length != PALETTE_FILE_SIZE) {
    free(buffer);
    FatalError("palette %s holds %ld bytes, not %i (256 RGB colours)", name, length,
               PALETTE_FILE_SIZE);
  }
  Palette p;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
  for (int i = 0; i < PALETTE_COLOURS; i++)
    p.colours[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
  free(buffer);
  return p;
}

std::string DefaultPalettePath(const std::string &bsp_name) {
  std::filesystem::path folder = std::filesystem::path(bsp_name).parent_path();
  // A bare file name has no parent; "." then leads to ../gfx/palette.lmp, just as maps/a.bsp leads
  // to gfx/palette.lmp.
  if (folder.empty()) folder = ".";
  return (folder / ".." / "gfx" / "palette.lmp").lexically_normal().string();
}
