// wadtool: writes a WAD2 texture archive of procedural mip textures.
//
//   wadtool out.wad name:WxH [name:WxH ...]
//
// Each texture is a mip texture record: a 40-byte head (name[16], width,
// height, and the offsets of the four mip levels from the start of the
// record), then the four levels of W x H, W/2 x H/2, W/4 x H/4 and W/8 x H/8
// palette indices. Width and height must be positive multiples of 16. The
// image is a checker of two colours chosen from the name, with a border, so
// that every texture looks different. Names are stored as typed (up to 16
// characters), in archive order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
  std::fprintf(stderr, "usage: wadtool out.wad name:WxH [name:WxH ...]\n");
  std::exit(1);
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: wadtool out.wad name:WxH [name:WxH ...]\n");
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

  FILE *f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %zu textures, %zu bytes\n", argv[1], textures.size(), out.size());
  return 0;
}
