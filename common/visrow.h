// Visibility rows: the bit rows of the visibility lump and their run-length
// compression of zero bytes. Bit j of a row (bit j mod 8 of byte j div 8,
// least significant first) stands for leaf j + 1; a row of a file with
// numleafs leafs covers leafs 1 to numleafs - 1, in VisRowBytes(numleafs)
// bytes.
#pragma once

#include <cstdint>
#include <vector>

// Longest run of zero bytes that one pair (0, count) stands for.
inline constexpr int VIS_ZERO_RUN_MAX = 255;

// Bytes of an uncompressed row for a file of numleafs leafs (0 when the file
// has no leaf but the shared solid leaf 0).
int VisRowBytes(int numleafs);

// Appends the compressed form of row (bytes bytes) to out: every byte that
// is not 0 stands for itself; a run of zero bytes becomes pairs (0, n) of at
// most VIS_ZERO_RUN_MAX bytes each. A row that ends in zeros ends with its
// pairs, so the decoder can tell where it ends.
void CompressVisRow(const uint8_t *row, int bytes, std::vector<uint8_t> &out);

// Decodes a compressed row starting at data[offset] (size bytes of data in
// all) into row (bytes bytes, zero-filled first). Returns the number of
// compressed bytes read, or -1 when the data end before the row does or a run
// of zeros goes past the row's end.
int DecompressVisRow(const uint8_t *data, int size, int offset, uint8_t *row, int bytes);
