/*
 * Packs and unpacks visibility rows; packed data hold no row length, so both directions need the
 * same byte count.
 */
#include "common/visrow.h"

#include <cstring>

// Rounds up: 9 leafs need 8 bits, 1 byte; 10 need 2.
int VisRowBytes(int numleafs) { return numleafs <= 1 ? 0 : (numleafs - 1 + 7) / 8; }

void CompressVisRow(const uint8_t *row, int bytes, std::vector<uint8_t> &out) {
  int i = 0;
  while (i < bytes) {
    if (row[i]) {
      out.push_back(row[i++]);
      continue;
    }
    // The cap keeps run within one byte: 300 zeros become (0, 255), (0, 45).
    int run = 1;
    while (i + run < bytes && run < VIS_ZERO_RUN_MAX && row[i + run] == 0) run++;
    out.push_back(0);
    out.push_back((uint8_t)run);
    i += run;
  }
}

int DecompressVisRow(const uint8_t *data, int size, int offset, uint8_t *row, int bytes) {
  if (bytes > 0) memset(row, 0, (size_t)bytes);
  if (offset < 0) return -1;
  int in = offset;
  int at = 0;
  while (at < bytes) {
    if (in >= size) return -1;
    const uint8_t c = data[in++];
    if (c) {
      row[at++] = c;
      continue;
    }
    if (in >= size) return -1;
    const int run = data[in++];
    // Tested before at advances, so at never exceeds bytes.
    if (run > bytes - at) return -1;
    at += run;  // a pair (0, 0) stands for no byte at all
  }
  return in - offset;
}
