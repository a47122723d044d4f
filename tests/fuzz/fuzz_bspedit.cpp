// libFuzzer harness, structure-aware: a compiled BSP file (the seed
// corpus/bsp/door.bsp: a room with a door model, a spotlight and a styled
// light) damaged by up to 40 edits that the input describes, then lit as
// fuzz_bsp lights its input. Because the header and most records stay as
// they were, the damage (an index, a float that is no number, a count, a
// byte of the entity text) reaches the deep stages of the lighting tool.
//
// Input: byte 0 picks options (bit 0 -extra, bit 1 -novis, bit 2 -water,
// bit 3 -noarealights, bit 4 -nopointlights), byte 1 the area density and
// the range and distance factors; then 6 bytes per edit: a 16-bit file
// offset and a 32-bit value, stored there as 4 bytes (even offset) or as the
// low 2 bytes (odd offset, one byte earlier).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "fuzz_common.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/trace.h"

namespace {

constexpr int kMaxEdits = 40;
constexpr int kLitFaces = 6;

std::vector<uint8_t> LoadBase() {
  std::string here = __FILE__;
  here = here.substr(0, here.find_last_of('/') + 1);
  const std::string path = here + "corpus/bsp/door.bsp";
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "fuzz_bspedit: cannot read the base file %s\n", path.c_str());
    abort();
  }
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

const std::vector<uint8_t> &Base() {
  static const std::vector<uint8_t> base = LoadBase();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  Base();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 2 + 6 * kMaxEdits) return 0;
  std::vector<uint8_t> file = Base();
  const uint8_t options = size > 0 ? data[0] : 0;
  const uint8_t factors = size > 1 ? data[1] : 0;
  for (size_t at = 2; at + 6 <= size; at += 6) {
    uint16_t offset;
    uint32_t value;
    memcpy(&offset, data + at, 2);
    memcpy(&value, data + at + 2, 4);
    size_t where = offset % file.size();
    if (where & 1) {
      where -= 1;
      memcpy(file.data() + where, &value, 2);
    } else {
      if (where + 4 > file.size()) where = file.size() - 4;
      memcpy(file.data() + where, &value, 4);
    }
  }
  static const std::string path = fuzzkit::ScratchPath("edited.bsp");
  fuzzkit::WriteScratch(path, file.data(), file.size());

  ResetLight();
  static const float kDensities[] = {1.0f, 0.5f, 2.0f, 0.0f, 1.5f, 3.0f, -1.0f, 0.25f};
  static const float kFactors[] = {1.0f, 0.5f, 2.0f, 0.0f};
  light_settings.extra_sampling = options & 1;
  light_settings.fast_lighting = !(options & 2);
  light_settings.transparent_water = (options >> 2) & 1;
  light_settings.area_lights = !(options & 8);
  light_settings.no_point_lights = (options >> 4) & 1;
  light_settings.area_density = kDensities[factors & 7];
  light_settings.range_factor = kFactors[(factors >> 3) & 3] * 0.5f;
  light_settings.dist_factor = kFactors[(factors >> 5) & 3] + 0.25f;
  try {
    LoadBSPFile(path.c_str());
    ValidateLightInput();
    BuildFaceLeafLists();
    if (bsp.visdatasize == 0) light_settings.fast_lighting = 0;
    LoadEntities();
    BuildTraceTree();
    ResetLightingSpace();
    for (int f = 0; f < bsp.numfaces && f < kLitFaces; f++) LightFace(f);
    bsp.lightdatasize = LightingSpaceUsed();
    WriteLightEntityText();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
