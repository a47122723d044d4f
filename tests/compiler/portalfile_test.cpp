// The portal file: coordinate formatting, leaf numbering and portal lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/portalfile.h"

namespace {

std::string Coord(float c) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  WritePortalCoord(f, c);
  fclose(f);
  std::string s(buffer, size);
  free(buffer);
  return s;
}

struct CoordCase {
  float value;
  const char *text;
};

TEST(WritePortalCoord, WritesNearIntegersAsIntegersAndOthersWithSixDecimals) {
  const CoordCase cases[] = {
      {128.0f, "128 "},
      {128.0004f, "128 "},    // less than 0.001 above
      {127.9996f, "128 "},    // less than 0.001 below
      {128.25f, "128.250000 "},
      {128.002f, "128.001999 "},  // the float nearest 128.002
      {-0.0004f, "0 "},       // less than 0.001 below 0
      {-64.0f, "-64 "},
      {-64.5f, "-64.500000 "},
      {0.0f, "0 "},
      {3000.75f, "3000.750000 "},
  };
  for (const CoordCase &c : cases) EXPECT_EQ(Coord(c.value), c.text) << c.value;
}

}  // namespace
