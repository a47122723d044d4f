// The check of texture entries, shared by the compiler (before it copies an
// archive entry) and by every program that reads a BSP file.
#include "common/miptex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"

namespace {

int32_t Word(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, 4);
  return LeLong(v);
}

// The name of an entry's head, printable: at most 16 characters up to the
// first zero, every byte outside the printable ASCII range shown as '?'.
std::string HeadName(const uint8_t *head) {
  std::string name;
  for (int i = 0; i < 16 && head[i]; i++)
    name += head[i] >= 32 && head[i] < 127 ? (char)head[i] : '?';
  return name;
}

}  // namespace

std::string MipTexFault(const uint8_t *entry, int64_t size) {
  char why[160];
  if (size <= 0) return "it is empty";
  if (size < MIPTEX_HEAD_BYTES) {
    snprintf(why, sizeof why, "its %lld bytes cannot hold the %i-byte head", (long long)size,
             MIPTEX_HEAD_BYTES);
    return why;
  }
  const int32_t width = Word(entry + 16), height = Word(entry + 20);
  if (width <= 0 || height <= 0 || width % MIPTEX_SIDE_STEP || height % MIPTEX_SIDE_STEP) {
    snprintf(why, sizeof why, "its size %i x %i is not made of positive multiples of %i", width,
             height, MIPTEX_SIDE_STEP);
    return why;
  }
  // The four images hold 1 + 1/4 + 1/16 + 1/64 of the full image's texels.
  const int64_t texels = (int64_t)width * height;
  if (MIPTEX_HEAD_BYTES + texels + texels / 4 + texels / 16 + texels / 64 >= MAX_MAP_MIPTEX) {
    snprintf(why, sizeof why, "its size %i x %i does not fit the textures lump (MAX_MAP_MIPTEX)",
             width, height);
    return why;
  }
  for (int level = 0; level < MIPTEX_LEVELS; level++) {
    const uint32_t offset = (uint32_t)Word(entry + 24 + 4 * level);
    const int64_t bytes = (int64_t)(width >> level) * (height >> level);
    if (offset < (uint32_t)MIPTEX_HEAD_BYTES || (int64_t)offset + bytes > size) {
      snprintf(why, sizeof why,
               "image %i (%lld bytes at %u) does not lie inside the entry of %lld bytes", level,
               (long long)bytes, offset, (long long)size);
      return why;
    }
  }
  return "";
}

void CheckTextureLump(const char *bsp_name) {
  const int size = bsp.texdatasize;
  if (size == 0) return;
  if (size < 4)
    FatalError("%s: the textures lump of %i bytes has no texture count", bsp_name, size);
  const int32_t count = Word(bsp.texdata);
  if (count < 0 || 4 + 4 * (int64_t)count > size)
    FatalError("%s: the textures lump of %i bytes cannot hold %i texture offsets", bsp_name, size,
               count);
  const int list_end = 4 + 4 * count;
  std::vector<int32_t> starts;
  for (int i = 0; i < count; i++) {
    const int32_t offset = Word(bsp.texdata + 4 + 4 * i);
    if (offset == -1) continue;
    if (offset < list_end || offset >= size)
      FatalError("%s: texture %i of the textures lump lies at %i, outside its entries (%i to %i)",
                 bsp_name, i, offset, list_end, size);
    starts.push_back(offset);
  }
  std::sort(starts.begin(), starts.end());
  for (int i = 0; i < count; i++) {
    const int32_t offset = Word(bsp.texdata + 4 + 4 * i);
    if (offset == -1) continue;
    // The entry runs to the next one's start, or to the lump's end.
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const int64_t end = next == starts.end() ? size : *next;
    const uint8_t *entry = bsp.texdata + offset;
    const std::string fault = MipTexFault(entry, end - offset);
    if (fault.empty()) continue;
    const std::string name =
        end - offset >= MIPTEX_HEAD_BYTES ? " (" + HeadName(entry) + ")" : std::string();
    FatalError("%s: texture %i%s of the textures lump is damaged: %s", bsp_name, i, name.c_str(),
               fault.c_str());
  }
}
