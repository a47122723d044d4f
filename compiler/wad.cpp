// The texture lump: every texture the map uses, with the remaining frames of
// its animated textures, copied byte for byte out of one WAD2 archive.
#include "compiler/wad.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/state.h"
#include "compiler/textures.h"

namespace {

// Animation frames replace the second character of a '+' name with these,
// in this order.
constexpr char FRAME_CHARS[] = "0123456789ABCDEFGHIJ";
constexpr int FRAME_COUNT = 20;

struct WadEntry {
  int32_t dataoffset;
  int32_t datasize;
  char entryname[16];  // upper case, zero-padded; no terminator at 16 characters
};

// The archive stays open from TEX_InitFromWad to the end of the run.
FILE *wad_file = nullptr;
std::string wad_path;
std::vector<WadEntry> wad_directory;

void ResetState() {
  if (wad_file) std::fclose(wad_file);
  wad_file = nullptr;
  wad_path.clear();
  wad_directory.clear();
}

CompilerResetHook reset_hook(&ResetState);

// A 16-byte upper-case copy of name: the characters up to its first zero, at
// most 16, through toupper, the rest zero.
void UpperName16(const char *name, char out[16]) {
  std::memset(out, 0, 16);
  for (int i = 0; i < 16 && name[i]; i++) out[i] = (char)std::toupper((unsigned char)name[i]);
}

int32_t ReadLe32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return LeLong(v);
}

long FileLength(FILE *f, const char *path) {
  if (std::fseek(f, 0, SEEK_END) != 0) FatalError("TEX_InitFromWad: can't seek in %s", path);
  const long length = std::ftell(f);
  if (length < 0) FatalError("TEX_InitFromWad: can't seek in %s", path);
  return length;
}

}  // namespace

void ResetWadState() { ResetState(); }

void TEX_InitFromWad(const char *path) {
  ResetState();
  wad_file = OpenForRead(path);
  wad_path = path;

  uint8_t header[WAD_HEADER_SIZE];
  ReadExact(wad_file, header, sizeof header);
  if (std::memcmp(header, "WAD2", 4) != 0) FatalError("TEX_InitFromWad: %s isn't a wadfile", path);
  const int32_t entrycount = ReadLe32(header + 4);
  const int32_t diroffset = ReadLe32(header + 8);
  if (entrycount < 0)
    FatalError("TEX_InitFromWad: %s has a negative entry count (%i)", path, entrycount);
  if (diroffset < 0)
    FatalError("TEX_InitFromWad: %s has a negative directory offset (%i)", path, diroffset);

  // A directory that runs past the end of the file is a short read; it is
  // reported before the directory block is allocated, so that a damaged
  // count cannot ask for gigabytes.
  const long length = FileLength(wad_file, path);
  std::vector<uint8_t> raw;
  if (entrycount > 0) {
    if ((int64_t)diroffset + (int64_t)entrycount * WAD_ENTRY_SIZE > (int64_t)length)
      FatalError("File read failure");
    if (std::fseek(wad_file, diroffset, SEEK_SET) != 0) FatalError("File read failure");
    raw.resize((size_t)entrycount * WAD_ENTRY_SIZE);
    ReadExact(wad_file, raw.data(), raw.size());
  }

  wad_directory.resize((size_t)entrycount);
  for (int i = 0; i < entrycount; i++) {
    const uint8_t *r = raw.data() + (size_t)i * WAD_ENTRY_SIZE;
    WadEntry &e = wad_directory[(size_t)i];
    e.dataoffset = ReadLe32(r);
    e.datasize = ReadLe32(r + 4);
    char name[17] = {};
    std::memcpy(name, r + 16, 16);
    UpperName16(name, e.entryname);
  }
}

void AddTextureFrames() {
  const int start = registry.nummiptex;
  for (int i = 0; i < start; i++) {
    if (registry.miptex_table[i][0] != '+') continue;
    char frame[17] = {};
    for (int c = 0; c < 16 && registry.miptex_table[i][c]; c++)
      frame[c] = registry.miptex_table[i][c];
    for (int k = 0; k < FRAME_COUNT; k++) {
      frame[1] = FRAME_CHARS[k];
      for (const WadEntry &e : wad_directory) {
        if (std::strncmp(frame, e.entryname, 16) == 0) {
          MiptexIndex(frame);
          break;
        }
      }
    }
  }
  printf("added %i texture frames\n", registry.nummiptex - start);
}

int ReadWadTexture(const char *name, uint8_t *dest, int capacity) {
  char upper[16];
  UpperName16(name, upper);
  for (const WadEntry &e : wad_directory) {
    if (std::memcmp(upper, e.entryname, 16) != 0) continue;
    if (e.dataoffset < 0 || e.datasize < 0)
      FatalError("ReadWadTexture: entry %.16s of %s has a negative offset or size", e.entryname,
                 wad_path.c_str());
    if (e.datasize > capacity) FatalError("Textures exceeded MAX_MAP_MIPTEX");
    if (std::fseek(wad_file, e.dataoffset, SEEK_SET) != 0) FatalError("File read failure");
    ReadExact(wad_file, dest, (size_t)e.datasize);
    return e.datasize;
  }
  printf("WARNING: texture %s not found\n", name);
  return 0;
}

void BuildTextureLump() {
  const Entity *world = &registry.entities[0];
  const char *value = LookupKey(world, "_wad");
  if (!value[0]) value = LookupKey(world, "wad");
  if (!value[0]) {
    printf("WARNING: no wadfile specified\n");
    bsp.texdatasize = 0;
    return;
  }

  const std::string path = std::string(gamedir) + "/" + value;
  TEX_InitFromWad(path.c_str());
  AddTextureFrames();

  const int count = registry.nummiptex;
  int32_t word = count;
  std::memcpy(bsp.texdata, &word, 4);
  int position = 4 + 4 * count;
  for (int i = 0; i < count; i++) {
    int32_t offset = position;
    // The entry must end below MAX_MAP_MIPTEX: at most MAX - 1 - position bytes.
    const int n = ReadWadTexture(registry.miptex_table[i], bsp.texdata + position,
                                 MAX_MAP_MIPTEX - 1 - position);
    position += n;
    if (n == 0) offset = -1;
    std::memcpy(bsp.texdata + 4 + 4 * i, &offset, 4);
  }
  bsp.texdatasize = position;
}
