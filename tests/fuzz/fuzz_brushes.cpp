// libFuzzer harness, structure-aware: every input becomes a well-formed map
// source, so that the fuzzer spends its time in the geometry stages rather
// than in the parser. A sealed room 0..256 holds up to 64 brushes decoded
// from 8 bytes each (a box, or a box with one corner cut off by a slanted
// plane; position, size, texture, and whether it belongs to a door entity),
// and a player start whose place comes from the first bytes. The map is
// written out and compiled by the driver like fuzz_map: clip hulls 1 and 2,
// then the drawing hull (brushes, CSG, BSP, portals, fill, merge,
// T-junctions, faces, edges), the side files and the BSP file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/driver.h"
#include "compiler/state.h"
#include "fuzz_common.h"

namespace {

constexpr int kMaxBrushes = 64;
const char *const kTextures[] = {"wall",   "floor", "*water", "*lava1",
                                 "*slime", "sky1",  "clip",   "+0lava"};

struct Pt {
  long x, y, z;
};

Pt Sub(Pt a, Pt b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Pt Cross(Pt a, Pt b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
long Dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A side through three points whose normal points away from the brush;
// inside2 is twice a point inside it (doubled to stay on integers).
void AddSide(std::string &out, Pt p0, Pt p1, Pt p2, Pt inside2, const char *tex, int rotation) {
  const Pt n = Cross(Sub(p0, p1), Sub(p2, p1));
  if (Dot(n, inside2) - 2 * Dot(n, p1) > 0) std::swap(p0, p2);
  char line[256];
  snprintf(line, sizeof line, "( %ld %ld %ld ) ( %ld %ld %ld ) ( %ld %ld %ld ) %s 0 0 %d 1 1\n",
           p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, tex, rotation);
  out += line;
}

// A box from a to b (a < b on every axis); with cut > 0 its corner at a is
// cut off by the plane through the three points cut units along its edges.
std::string Brush(Pt a, Pt b, long cut, const char *tex, int rotation) {
  const Pt inside2 = {a.x + b.x, a.y + b.y, a.z + b.z};
  std::string out = "{\n";
  auto side = [&](Pt p0, Pt p1, Pt p2) { AddSide(out, p0, p1, p2, inside2, tex, rotation); };
  side({a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z});
  side({b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z});
  side({a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z});
  side({a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z});
  side({a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z});
  side({a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z});
  if (cut > 0) side({a.x + cut, a.y, a.z}, {a.x, a.y + cut, a.z}, {a.x, a.y, a.z + cut});
  return out + "}\n";
}

std::string Room() {
  std::string out;
  const long s = 256, w = 16;
  const Pt boxes[6][2] = {{{-w, -w, -w}, {s + w, s + w, 0}}, {{-w, -w, s}, {s + w, s + w, s + w}},
                          {{-w, -w, 0}, {0, s + w, s}},      {{s, -w, 0}, {s + w, s + w, s}},
                          {{0, -w, 0}, {s, 0, s}},           {{0, s, 0}, {s, s + w, s}}};
  for (const auto &box : boxes) out += Brush(box[0], box[1], 0, "wall", 0);
  return out;
}

std::string MapFromBytes(const uint8_t *data, size_t size) {
  std::string world = "{\n\"classname\" \"worldspawn\"\n" + Room();
  std::string door;
  size_t at = 0;
  long px = 128, py = 128, pz = 128;
  if (size >= 3) {
    px = 1 + data[0] % 254;
    py = 1 + data[1] % 254;
    pz = 1 + data[2] % 254;
    at = 3;
  }
  for (int n = 0; n < kMaxBrushes && at + 8 <= size; n++, at += 8) {
    const uint8_t *b = data + at;
    const Pt a = {b[1] % 250, b[2] % 250, b[3] % 250};
    const Pt c = {a.x + 1 + b[4] % 64, a.y + 1 + b[5] % 64, a.z + 1 + b[6] % 64};
    const long cut = (b[0] & 1) ? 1 + (b[0] >> 1) % 64 : 0;
    const char *tex = kTextures[b[7] & 7];
    const int rotation = ((b[7] >> 3) & 3) * 45;
    const std::string brush = Brush(a, c, cut, tex, rotation);
    if (b[7] & 0x80)
      door += brush;
    else
      world += brush;
  }
  std::string map = world + "}\n";
  map += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + std::to_string(px) + " " +
         std::to_string(py) + " " + std::to_string(pz) + "\"\n}\n";
  if (!door.empty()) map += "{\n\"classname\" \"func_door\"\n" + door + "}\n";
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 3 + 8 * kMaxBrushes) return 0;
  static const std::string source = fuzzkit::ScratchPath("brushes.map");
  const std::string map = MapFromBytes(data, size);
  fuzzkit::WriteScratch(source, reinterpret_cast<const uint8_t *>(map.data()), map.size());
  if (getenv("MORVA_FUZZ_PRINT_MAP")) fprintf(stderr, "%s", map.c_str());

  static const std::string dest = fuzzkit::ScratchPath("brushes.bsp");
  ResetCompiler();
  try {
    CompileFile(source.c_str(), dest.c_str());
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
