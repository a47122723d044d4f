// Row compression of the visibility lump: the encoding of zero runs and
// round trips through the decoder.
#include "common/visrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct RowCase {
  const char *what;
  std::vector<uint8_t> row;
  std::vector<uint8_t> packed;
};

std::vector<uint8_t> Zeros(int n) { return std::vector<uint8_t>((size_t)n, 0); }

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CompressVisRow, EncodesZeroRunsAsPairsOfAtMost255) {
  const RowCase cases[] = {
      {"bytes that are not zero stand for themselves", {5, 255, 1}, {5, 255, 1}},
      {"a zero run in the middle", {7, 0, 0, 0, 9}, {7, 0, 3, 9}},
      {"a row that ends in zeros ends with its pair", {1, 0, 0}, {1, 0, 2}},
      {"a row of one zero byte", {0}, {0, 1}},
      {"a run of exactly 255", Join({3}, Zeros(255)), {3, 0, 255}},
      {"a run of 256 needs two pairs", Zeros(256), {0, 255, 0, 1}},
      {"a run of 600 at the end", Join({8}, Zeros(600)), {8, 0, 255, 0, 255, 0, 90}},
      {"an empty row", {}, {}},
  };
  for (const RowCase &c : cases) {
    std::vector<uint8_t> out;
    CompressVisRow(c.row.data(), (int)c.row.size(), out);
    EXPECT_EQ(out, c.packed) << c.what;
    // And back.
    std::vector<uint8_t> row(c.row.size() + 1, 0xAA);
    // The buffer starts as 0xAA, so a byte the decoder fails to write shows up in the comparison.
    // Its one extra byte gives the empty row a valid pointer, and is cut off before comparing.
    // Decoding from offset 0 must return the full packed size.
    EXPECT_EQ(DecompressVisRow(out.data(), (int)out.size(), 0, row.data(), (int)c.row.size()),
              (int)out.size())
        << c.what;
    row.resize(c.row.size());
    EXPECT_EQ(row, c.row) << c.what;
  }
}

TEST(DecompressVisRow, RoundTripsRowsAtAnOffsetInALump) {
  // Rows of 37 bytes with runs of every length from 0 to 36, packed one
  // after the other, decode from their offsets.
  std::vector<uint8_t> lump = {0xEE, 0xEE};
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int> offsets;
  for (int run = 0; run < 37; run++) {
    std::vector<uint8_t> row(37, 0);
    // The zeros fill bytes 36 - run to 35: for run 3, bytes 33 to 35. The other values run from 1
    // to 36 * 7 + 1 = 253, so none is zero or overflows a byte. For run 36 the last byte is
    // cleared too, which leaves a row of zeros only.
    for (int i = 0; i < 37; i++)
      if (i < 37 - run - 1 || i == 36) row[(size_t)i] = (uint8_t)(i * 7 + 1);
    if (run == 36) row[36] = 0;
    // The offset is noted before packing, since CompressVisRow appends to the lump. The two bytes
    // already there make the first offset 2.
    offsets.push_back((int)lump.size());
    CompressVisRow(row.data(), 37, lump);
    rows.push_back(row);
  }
  // Decoding waits until the whole lump is built, so the decoder has to stop after 37 bytes with
  // other rows still following.
  for (size_t k = 0; k < rows.size(); k++) {
    std::vector<uint8_t> row(37, 0);
    EXPECT_GT(DecompressVisRow(lump.data(), (int)lump.size(), offsets[k], row.data(), 37), 0) << k;
    EXPECT_EQ(row, rows[k]) << k;
  }
}

TEST(DecompressVisRow, RefusesDataThatEndsEarlyOrRunsPastTheRow) {
  struct Bad {
    const char *what;
    std::vector<uint8_t> data;
    int bytes;
  };
  const Bad cases[] = {
      {"the data end inside the row", {1, 2}, 3},
      {"the count byte of a pair is missing", {1, 0}, 3},
      {"a run longer than the rest of the row", {1, 0, 5}, 3},
      {"no data at all", {}, 1},
  };
  for (const Bad &c : cases) {
    std::vector<uint8_t> row((size_t)c.bytes, 0);
    EXPECT_EQ(DecompressVisRow(c.data.data(), (int)c.data.size(), 0, row.data(), c.bytes), -1)
        << c.what;
  }
  uint8_t row[2];
  // These two bytes are a complete row from offset 0, so only the offset can be the reason for the
  // refusal.
  const uint8_t data[2] = {1, 1};
  EXPECT_EQ(DecompressVisRow(data, 2, -1, row, 2), -1) << "a negative offset";
  EXPECT_EQ(DecompressVisRow(data, 2, 2, row, 2), -1) << "an offset at the end";
}

TEST(VisRowBytes, CoversLeafsOneToTheLastLeaf) {
  // Leaf 0 has no bit, so n leafs need n - 1 bits, rounded up to whole bytes: 9 leafs fit in 8
  // bits, while 10 need a second byte.
  EXPECT_EQ(VisRowBytes(1), 0);
  EXPECT_EQ(VisRowBytes(2), 1);
  EXPECT_EQ(VisRowBytes(9), 1);
  EXPECT_EQ(VisRowBytes(10), 2);
  EXPECT_EQ(VisRowBytes(32767), 4096);
}

}  // namespace
