// The texture entries that the texture lump carries, each the bytes of one
// WAD2 archive entry: a 40-byte head (name, width, height and the offsets of
// four images, each half the size of the one before) and the images. The
// compiler copies an entry only when its head describes images that lie
// inside it, and the programs that read a BSP file refuse a lump whose
// entries do not.
#pragma once

#include <cstdint>
#include <string>

// Bytes of the head of an entry (BspMipTex).
inline constexpr int MIPTEX_HEAD_BYTES = 40;
// Images of an entry: full size, half, quarter, eighth.
inline constexpr int MIPTEX_LEVELS = 4;
// Width and height are multiples of this, so that every image has whole
// texels.
inline constexpr int MIPTEX_SIDE_STEP = 16;

// Why the entry of size bytes at entry cannot be a texture, or "" when it
// can: it is shorter than its head; its width or height is not a positive
// multiple of MIPTEX_SIDE_STEP, or its images (with the head) would not fit
// the texture lump's MAX_MAP_MIPTEX bytes; an image's offset lies within the
// head or the image runs past the entry's end. Reads at most the first
// MIPTEX_HEAD_BYTES bytes of entry (all of them when size is at least that).
std::string MipTexFault(const uint8_t *entry, int64_t size);

// Checks the texture lump of the loaded BSP file: its count and offset list
// fit the lump, every offset is -1 or leads into the lump past the list, and
// every entry (from its offset to the next entry's, or the lump's end) passes
// MipTexFault. Fatal, naming bsp_name and the texture (its number, and its
// name when its head lies in the lump), on the first that does not. An empty
// lump passes.
void CheckTextureLump(const char *bsp_name);
