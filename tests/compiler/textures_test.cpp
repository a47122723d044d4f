// Texture name table and texture info records.
#include "compiler/textures.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

// Checks the two lookup tables that number texture names and texture info records. MiptexIndex
// turns a name into an index, Tex puts that index in a record, and TexinfoIndex finds an equal
// record in bsp.texinfo or appends it. Both tables are global state, so the fixture resets the
// compiler before each test. Fatal errors are set to throw so that a test can check the message
// and go on.
class TextureRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
  }
};

BspTexInfo Tex(int miptex, float sx, float ty, float soffset = 0) {
  BspTexInfo t{};
  t.s_vector[0] = sx;
  t.s_vector[3] = soffset;
  t.t_vector[1] = ty;
  t.texture_index = miptex;
  return t;
}

TEST_F(TextureRegistry, NamesAreCaseSensitiveAndKeepTheirFirstIndex) {
  EXPECT_EQ(MiptexIndex("wall"), 0);
  EXPECT_EQ(MiptexIndex("WALL"), 1);
  EXPECT_EQ(MiptexIndex("wall"), 0);
  EXPECT_EQ(registry.nummiptex, 2);
  EXPECT_STREQ(registry.miptex_table[1], "WALL");
}

TEST_F(TextureRegistry, TheNameTableEndsAt4096) {
  for (int i = 0; i < MAX_MAP_TEXINFO; i++)
    ASSERT_EQ(MiptexIndex(std::string("n").append(std::to_string(i)).c_str()), i);
  // A full table still answers for a name it holds; only a new name is fatal.
  EXPECT_EQ(MiptexIndex("n17"), 17);
  EXPECT_EQ(testkit::ExpectFatal([] { MiptexIndex("new"); }), "nummiptex == MAX_MAP_TEXINFO");
}

TEST_F(TextureRegistry, SkyAndLiquidNamesAreSpecial) {
  struct {
    const char *name;
    int special;
  } cases[] = {{"sky4", 1}, {"SKY4", 1}, {"Skyline", 1}, {"*water1", 1},
               {"asky", 0}, {"sk", 0},   {"wall", 0},    {"+0sky", 0}};
  for (const auto &c : cases) {
    // The record must be a modifiable variable, because TexinfoIndex also writes the flags back
    // into it. The match is on the first three letters in either case, so "Skyline" counts while
    // "sk" and "asky" do not.
    BspTexInfo t = Tex(MiptexIndex(c.name), 1, 1);
    const int index = TexinfoIndex(t);
    EXPECT_EQ(bsp.texinfo[index].flags, c.special ? TEXFLAG_SPECIAL : 0) << c.name;
    EXPECT_EQ(t.flags, bsp.texinfo[index].flags) << c.name;
  }
}

TEST_F(TextureRegistry, EqualRecordsShareAnEntryAndAnyDifferenceMakesANewOne) {
  const int wall = MiptexIndex("wall"), floor = MiptexIndex("floor");
  BspTexInfo a = Tex(wall, 1, -1);
  EXPECT_EQ(TexinfoIndex(a), 0);
  BspTexInfo same = Tex(wall, 1, -1);
  EXPECT_EQ(TexinfoIndex(same), 0);
  BspTexInfo offset = Tex(wall, 1, -1, 1);
  EXPECT_EQ(TexinfoIndex(offset), 1);
  BspTexInfo other_texture = Tex(floor, 1, -1);
  EXPECT_EQ(TexinfoIndex(other_texture), 2);
  BspTexInfo flagged = Tex(wall, 1, -1);
  // Only the flags differ from entry 0 here, so they must take part in the comparison.
  flagged.flags = 2;
  EXPECT_EQ(TexinfoIndex(flagged), 3);
  BspTexInfo scaled = Tex(wall, 0.5f, -1);
  EXPECT_EQ(TexinfoIndex(scaled), 4);
  // -0 and +0 are equal as floating-point values.
  BspTexInfo negzero = Tex(wall, 1, -1);
  negzero.s_vector[1] = -0.0f;
  EXPECT_EQ(TexinfoIndex(negzero), 0);
  EXPECT_EQ(bsp.numtexinfo, 5);
}

TEST_F(TextureRegistry, TheTexinfoTableEndsAt4096) {
  const int wall = MiptexIndex("wall");
  for (int i = 0; i < MAX_MAP_TEXINFO; i++) {
    // Only the s offset varies, so the record with offset 100 must be entry 100 when looked up
    // again below.
    BspTexInfo t = Tex(wall, 1, 1, (float)i);
    ASSERT_EQ(TexinfoIndex(t), i);
  }
  BspTexInfo old = Tex(wall, 1, 1, 100);
  EXPECT_EQ(TexinfoIndex(old), 100);
  BspTexInfo fresh = Tex(wall, 1, 1, -5);
  EXPECT_EQ(testkit::ExpectFatal([&] { TexinfoIndex(fresh); }), "numtexinfo == MAX_MAP_TEXINFO");
}

}  // namespace
