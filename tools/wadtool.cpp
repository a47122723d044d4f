// wadtool: writes a WAD2 texture archive of procedural mip textures, and
// the game's colour palette beside it; lists the textures of an archive.
//
//   wadtool out.wad name:WxH [name:WxH ...]
//   wadtool -list archive.wad
//
// Each texture is a mip texture record: a 40-byte head (name[16], width,
// height, and the offsets of the four mip levels from the start of the
// record), then the four levels of W x H, W/2 x H/2, W/4 x H/4 and W/8 x H/8
// palette indices. Width and height must be positive multiples of 16. The
// image is a checker of two colours chosen from the name, with a border, so
// that every texture looks different. Names are stored as typed (up to 16
// characters), in archive order.
//
// The palette (palette.lmp, 256 RGB triples, 768 bytes) is written into the
// archive's folder, so that the usual gfx/base.wad of a game directory gets
// gfx/palette.lmp, where the viewer looks for it. Its 256 colours are 16
// rows of 16: row 0 a grey ramp, rows 1 to 15 one hue each (24 degrees
// apart), dark to light. The checker colours of a texture come from two
// rows chosen by its name, so textures differ in hue, not only brightness.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "common/progopts.h"

namespace {

const char USAGE_TEXT[] =
    "usage: wadtool out.wad name:WxH [name:WxH ...]\n"
    "       wadtool -list archive.wad\n";

const char HELP_TEXT[] =
    "usage: wadtool out.wad name:WxH [name:WxH ...]\n"
    "       wadtool -list archive.wad\n"
    "Writes a WAD2 archive of procedural mip textures (width and height positive\n"
    "multiples of 16, names up to 16 characters) and the 256-colour palette\n"
    "palette.lmp (768 bytes of RGB) in the archive's folder.\n"
    "options (each alone on the command line):\n"
    "  -list ARCHIVE      print the name and size of every texture in ARCHIVE\n"
    "  -help, --help, -h  print this help and exit\n"
    "  -version, --version  print the version and exit\n";

constexpr int PALETTE_COLOURS = 256;
constexpr int PALETTE_ROW = 16;    // shades per hue
constexpr double HUE_STEP = 24.0;  // degrees between the hue rows
constexpr int WAD_HEADER_SIZE = 12;

constexpr int MIP_LEVELS = 4;
constexpr int MIP_HEAD_SIZE = 40;
constexpr int WAD_ENTRY_SIZE = 32;
constexpr uint8_t ENTRY_TYPE_MIPTEX = 0x44;
constexpr int MAX_SIDE = 4096;

struct Texture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;  // the whole mip texture record
};

[[noreturn]] void Fail(const char *message, const char *arg) {
  std::fprintf(stderr, "wadtool: %s '%s'\n", message, arg);
  std::fputs(USAGE_TEXT, stderr);
  std::exit(1);
}

// RGB of a hue (degrees), saturation and value (0..1), each channel rounded.
void HsvToRgb(double hue, double sat, double val, uint8_t rgb[3]) {
  const int sector = (int)(hue / 60.0) % 6;
  const double f = hue / 60.0 - std::floor(hue / 60.0);
  const double p = val * (1 - sat), q = val * (1 - sat * f), t = val * (1 - sat * (1 - f));
  double c[3];
  switch (sector) {
    case 0:
      c[0] = val, c[1] = t, c[2] = p;
      break;
    case 1:
      c[0] = q, c[1] = val, c[2] = p;
      break;
    case 2:
      c[0] = p, c[1] = val, c[2] = t;
      break;
    case 3:
      c[0] = p, c[1] = q, c[2] = val;
      break;
    case 4:
      c[0] = t, c[1] = p, c[2] = val;
      break;
    default:
      c[0] = val, c[1] = p, c[2] = q;
      break;
  }
  for (int k = 0; k < 3; k++) rgb[k] = (uint8_t)std::lround(c[k] * 255);
}

// The palette: row 0 grey from black to white; row r (1..15) the hue
// (r - 1) * 24 degrees, alternately stronger and softer, from dark to light.
std::vector<uint8_t> BuildPalette() {
  std::vector<uint8_t> palette(PALETTE_COLOURS * 3);
  for (int index = 0; index < PALETTE_COLOURS; index++) {
    const int row = index / PALETTE_ROW, shade = index % PALETTE_ROW;
    uint8_t *rgb = &palette[(size_t)index * 3];
    if (row == 0) {
      rgb[0] = rgb[1] = rgb[2] = (uint8_t)(shade * 17);
      continue;
    }
    const double sat = row % 2 ? 0.65 : 0.45;
    const double val = (shade + 2) / (double)(PALETTE_ROW + 1);
    HsvToRgb((row - 1) * HUE_STEP, sat, val, rgb);
  }
  return palette;
}

// Writes bytes to path through a temporary file renamed over it when done.
void WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
  SafeFileWriter writer(path.c_str());
  WriteExact(writer.file(), bytes.data(), bytes.size());
  writer.Commit();
}

// The palette file's path: palette.lmp in the folder of the archive.
std::string PalettePath(const std::string &archive) {
  const size_t slash = archive.rfind('/');
  return (slash == std::string::npos ? std::string() : archive.substr(0, slash + 1)) +
         "palette.lmp";
}

uint32_t GetLe32(const std::vector<uint8_t> &in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)in[at + i] << (8 * i);
  return v;
}

[[noreturn]] void ListFail(const char *path, const char *what) {
  std::fprintf(stderr, "wadtool: %s: %s\n", path, what);
  std::exit(1);
}

// Prints "name WxH" for every mip texture of the archive, in directory
// order ("name (type 0xNN)" for an entry of another type). Every offset and
// size is checked against the file before it is read.
int ListArchive(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) ListFail(path, std::strerror(errno));
  std::vector<uint8_t> in;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) in.insert(in.end(), chunk, chunk + got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) ListFail(path, "read failure");
  if (in.size() < WAD_HEADER_SIZE || std::memcmp(in.data(), "WAD2", 4) != 0)
    ListFail(path, "not a WAD2 archive");
  const uint32_t count = GetLe32(in, 4), dir = GetLe32(in, 8);
  if (dir > in.size() || count > (in.size() - dir) / WAD_ENTRY_SIZE)
    ListFail(path, "directory outside the file");
  for (uint32_t i = 0; i < count; i++) {
    const size_t entry = dir + (size_t)i * WAD_ENTRY_SIZE;
    const uint32_t offset = GetLe32(in, entry), size = GetLe32(in, entry + 4);
    const uint8_t type = in[entry + 12];
    const char *raw = (const char *)&in[entry + 16];
    const std::string name(raw, strnlen(raw, 16));
    if (type != ENTRY_TYPE_MIPTEX) {
      std::printf("%s (type 0x%02x)\n", name.c_str(), type);
      continue;
    }
    if (size < (uint32_t)MIP_HEAD_SIZE || offset > in.size() || size > in.size() - offset)
      ListFail(path, ("texture " + name + " lies outside the file").c_str());
    std::printf("%s %ux%u\n", name.c_str(), GetLe32(in, offset + 16), GetLe32(in, offset + 20));
  }
  return 0;
}

void PutLe32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = (uint8_t)(v >> (8 * i));
}

void AppendLe32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t NameHash(const std::string &name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// Palette index of texel (x, y) of a width x height image.
uint8_t Texel(uint32_t hash, int x, int y, int width, int height) {
  const uint8_t a = (uint8_t)(16 + hash % 200);
  const uint8_t b = (uint8_t)(16 + (hash / 200) % 200);
  const uint8_t edge = (uint8_t)(hash >> 24);
  if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return edge;
  const int cell = 8;
  return ((x / cell + y / cell) & 1) ? a : b;
}

Texture MakeTexture(const char *arg) {
  const char *colon = std::strrchr(arg, ':');
  if (!colon || colon == arg) Fail("expected name:WxH, got", arg);
  Texture t;
  t.name.assign(arg, (size_t)(colon - arg));
  if (t.name.size() > 16) Fail("texture name longer than 16 characters:", arg);
  char *end = nullptr;
  const long w = std::strtol(colon + 1, &end, 10);
  if (!end || (*end != 'x' && *end != 'X')) Fail("expected name:WxH, got", arg);
  const long h = std::strtol(end + 1, &end, 10);
  if (!end || *end) Fail("expected name:WxH, got", arg);
  if (w <= 0 || h <= 0 || w % 16 || h % 16 || w > MAX_SIDE || h > MAX_SIDE)
    Fail("width and height must be positive multiples of 16 up to 4096:", arg);
  t.width = (int)w;
  t.height = (int)h;

  t.bytes.assign(MIP_HEAD_SIZE, 0);
  std::memcpy(t.bytes.data(), t.name.data(), t.name.size());
  PutLe32(t.bytes, 16, (uint32_t)t.width);
  PutLe32(t.bytes, 20, (uint32_t)t.height);
  const uint32_t hash = NameHash(t.name);
  for (int level = 0; level < MIP_LEVELS; level++) {
    PutLe32(t.bytes, 24 + 4 * level, (uint32_t)t.bytes.size());
    const int lw = t.width >> level, lh = t.height >> level;
    // Each level samples the full-size image at the level's texel corners.
    for (int y = 0; y < lh; y++)
      for (int x = 0; x < lw; x++)
        t.bytes.push_back(Texel(hash, x << level, y << level, t.width, t.height));
  }
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  // The options stand alone: an archive written to a file named like an
  // option (wadtool -list a:16x16) still works as before.
  if (argc == 2 && IsHelpOption(argv[1])) PrintHelpAndExit(HELP_TEXT);
  if (argc == 2 && IsVersionOption(argv[1])) PrintVersionAndExit("wadtool");
  if (argc == 3 && !std::strcmp(argv[1], "-list") && !std::strchr(argv[2], ':'))
    return ListArchive(argv[2]);
  // Any other first argument that begins with '-' is an option wadtool does
  // not know, not the name of an archive to write.
  if (argv[1] && argv[1][0] == '-' && std::strcmp(argv[1], "-list") != 0) {
    std::fprintf(stderr, "wadtool: unknown option '%s'\n", argv[1]);
    std::fputs(USAGE_TEXT, stderr);
    return 1;
  }
  if (argc < 3) {
    std::fputs(USAGE_TEXT, stderr);
    return 1;
  }
  std::vector<Texture> textures;
  for (int i = 2; i < argc; i++) textures.push_back(MakeTexture(argv[i]));

  std::vector<uint8_t> out;
  out.insert(out.end(), {'W', 'A', 'D', '2'});
  AppendLe32(out, (uint32_t)textures.size());
  AppendLe32(out, 0);  // directory offset, filled below
  std::vector<uint32_t> offsets;
  for (const Texture &t : textures) {
    offsets.push_back((uint32_t)out.size());
    out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    while (out.size() % 4) out.push_back(0);
  }
  PutLe32(out, 8, (uint32_t)out.size());
  for (size_t i = 0; i < textures.size(); i++) {
    const Texture &t = textures[i];
    AppendLe32(out, offsets[i]);
    AppendLe32(out, (uint32_t)t.bytes.size());  // size on disk
    AppendLe32(out, (uint32_t)t.bytes.size());  // size in memory
    out.push_back(ENTRY_TYPE_MIPTEX);
    out.push_back(0);  // no compression
    out.push_back(0);
    out.push_back(0);
    char name[16] = {};
    std::memcpy(name, t.name.data(), t.name.size());
    out.insert(out.end(), name, name + 16);
  }

  WriteWhole(argv[1], out);
  std::printf("%s: %zu textures, %zu bytes\n", argv[1], textures.size(), out.size());
  const std::string palette_path = PalettePath(argv[1]);
  WriteWhole(palette_path, BuildPalette());
  std::printf("%s: %d colours, %d bytes\n", palette_path.c_str(), PALETTE_COLOURS,
              PALETTE_COLOURS * 3);
  return 0;
}
