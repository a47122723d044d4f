// Texture entries checked at the door: the textures lump of a loaded BSP
// file, and every program that reads a BSP file refusing one whose entry is
// damaged, naming the texture.
#include "common/miptex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ExpectFatal;

// Overwrites four bytes in place and does not grow the string, so at + 4 must not pass its end.
// The memcpy also allows offsets that are not aligned for an int32_t.
void Put(std::string &out, size_t at, int32_t v) { memcpy(out.data() + at, &v, 4); }

// An entry named name of w x h texels with its four images, as wadtool
// writes one.
std::string Entry(const std::string &name, int w, int h) {
  // The head is 40 bytes: the name from 0, width at 16, height at 20 and four image offsets from
  // 24 to 39. The zero fill pads a short name; one longer than 16 bytes would run into the width.
  std::string e(40, '\0');
  memcpy(e.data(), name.data(), name.size());
  Put(e, 16, w);
  Put(e, 20, h);
  // Image offsets count from the start of the entry, so the first image follows the head. For 16 x
  // 16 they are 40, 296, 360 and 376, and the entry ends at 380; a 32 x 16 entry ends at 720.
  int32_t at = 40;
  for (int level = 0; level < 4; level++) {
    Put(e, 24 + 4 * (size_t)level, at);
    at += (w >> level) * (h >> level);
  }
  return e + std::string((size_t)at - 40, 'x');
}

// A textures lump of the entries, with -1 where an entry is empty.
std::string Lump(const std::vector<std::string> &entries) {
  std::string lump(4 + 4 * entries.size(), '\0');
  Put(lump, 0, (int32_t)entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    // The offset is the lump's size before the entry is appended, so it counts from the lump's
    // start. With wall, an empty entry and sky1 the list takes 16 bytes and the offsets are 16, -1
    // and 396.
    Put(lump, 4 + 4 * i, entries[i].empty() ? -1 : (int32_t)lump.size());
    lump += entries[i];
  }
  return lump;
}

// Puts the lump into the global tables that CheckTextureLump reads. The lump has to fit
// bsp.texdata, as nothing here checks its size.
void Load(const std::string &lump) {
  ResetBspTables();
  memcpy(bsp.texdata, lump.data(), lump.size());
  bsp.texdatasize = (int)lump.size();
}

TEST(CheckTextureLump, PassesWholeEntriesAndRefusesDamagedOnesNamingTheTexture) {
  // ExpectFatal needs a fatal error to come back as an exception; the last line of the test puts
  // the exit mode back.
  SetFatalMode(FatalMode::Throw);
  const std::string wall = Entry("wall", 16, 16), sky = Entry("sky1", 32, 16);
  Load("");
  CheckTextureLump("x.bsp");
  Load(Lump({wall, "", sky}));
  CheckTextureLump("x.bsp");

  std::string wide = wall;
  // Both sides are positive multiples of 16, so the size passes that rule and the case reaches the
  // check against the space in the lump.
  Put(wide, 16, 4096);
  Put(wide, 20, 4096);
  std::string negative = wall;
  Put(negative, 16, -16);
  std::string outside = sky;
  // 24 + 8 is the offset of image 2, which for 32 x 16 texels is 8 x 4, the 32 bytes in the
  // message.
  Put(outside, 24 + 8, 100000);
  std::string list_only(8, '\0');
  // A list of 1000 offsets would need 4004 bytes, but the lump has 8.
  Put(list_only, 0, 1000);
  std::string inside_list = Lump({wall});
  // One entry makes a list of 8 bytes and a lump of 8 + 380 = 388, the bounds in the message;
  // offset 2 falls inside the list.
  Put(inside_list, 4, 2);
  struct Case {
    const char *what;
    std::string lump;
    std::string message;
  } cases[] = {
      {"4096 x 4096 in 56 bytes", Lump({wide.substr(0, 56)}),
       "x.bsp: texture 0 (wall) of the textures lump is damaged: its size 4096 x 4096 does not "
       "fit the textures lump (MAX_MAP_MIPTEX)"},
      {"a negative width", Lump({wall, negative}),
       "x.bsp: texture 1 (wall) of the textures lump is damaged: its size -16 x 16 is not made of "
       "positive multiples of 16"},
      {"an image outside the entry", Lump({"", outside}),
       "x.bsp: texture 1 (sky1) of the textures lump is damaged: image 2 (32 bytes at 100000) "
       "does not lie inside the entry of 720 bytes"},
      {"an entry cut short by the next one", Lump({wall.substr(0, 300), sky}),
       "x.bsp: texture 0 (wall) of the textures lump is damaged: image 1 (64 bytes at 296) does "
       "not lie inside the entry of 300 bytes"},
      {"a head cut short at the end", Lump({wall.substr(0, 20)}),
       "x.bsp: texture 0 of the textures lump is damaged: its 20 bytes cannot hold the 40-byte "
       "head"},
      {"a count past the lump", list_only,
       "x.bsp: the textures lump of 8 bytes cannot hold 1000 texture offsets"},
      {"an offset into the list", inside_list,
       "x.bsp: texture 0 of the textures lump lies at 2, outside its entries (8 to 388)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.lump);
    EXPECT_EQ(ExpectFatal([] { CheckTextureLump("x.bsp"); }), c.message);
  }
  SetFatalMode(FatalMode::Exit);
}

// glowen, scryer, bspview and kilnar -onlyents read a compiled level whose
// texture entry was damaged afterwards: each refuses it, naming the texture,
// and leaves the file as it was.
TEST(CheckTextureLump, EveryProgramThatReadsTheFileRefusesADamagedEntry) {
  testkit::GameTree tree;
  fs::create_directories(tree.game() / "gfx");
  ASSERT_EQ(testkit::Run(testkit::ToolPath("wadtool"),
                         {(tree.game() / "gfx/a.wad").string(), "wall:64x64"})
                .exit_code,
            0);
  const fs::path map = tree.WriteMap(
      "room.map",
      mapsource::World(mapsource::RoomBrushes(mapsource::kRoom), "\"wad\" \"gfx/a.wad\"\n") +
          mapsource::PointEntity("info_player_start", "0 0 0") +
          mapsource::PointEntity("light", "0 0 64"));
  ASSERT_EQ(testkit::Run(testkit::KilnarPath(), {map.string()}).exit_code, 0);
  const fs::path bsp_path = tree.maps() / "room.bsp";
  std::string file = testkit::ReadFile(bsp_path);
  BspHeader header;
  memcpy(&header, file.data(), sizeof header);
  const BspLump &textures = header.lumps[BSPLUMP_TEXTURES];
  // Room for a list of one offset and a whole head, so the read and the write below stay inside
  // the lump.
  ASSERT_GE(textures.length, 8 + 40);
  int32_t first;
  memcpy(&first, file.data() + textures.offset + 4, 4);
  ASSERT_EQ(first, 8) << "the level's one texture follows the offset list";
  Put(file, (size_t)textures.offset + 8 + 16, -64);  // a negative width
  testkit::WriteFile(bsp_path, file);

  struct Reader {
    std::string program;
    std::vector<std::string> args;
  };
  // kilnar is given the map's path, yet the message expected from it names the BSP file beside the
  // map.
  std::vector<Reader> readers = {
      {testkit::GlowenPath(), {bsp_path.string()}},
      {SCRYER_PATH, {bsp_path.string()}},
      {testkit::KilnarPath(), {"-onlyents", map.string()}},
  };
#ifdef HAVE_BSPVIEW
  readers.push_back(
      {testkit::ToolPath("bspview"), {bsp_path.string(), (tree.maps() / "room.png").string()}});
#endif
  for (const Reader &r : readers) {
    SCOPED_TRACE(r.program);
    const testkit::RunResult run = testkit::Run(r.program, r.args);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_EQ(testkit::FatalMessage(run.out),
              bsp_path.string() +
                  ": texture 0 (wall) of the textures lump is damaged: its size -64 x 64 is not "
                  "made of positive multiples of 16")
        << run.out;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(testkit::ReadFile(bsp_path) == file);
  }
  // bspview, where it is built, must refuse the level before it writes a picture.
  EXPECT_FALSE(testkit::FileExists(tree.maps() / "room.png"));
}

}  // namespace
