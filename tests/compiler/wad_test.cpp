// The texture lump from WAD2 archives, and the archives that wadtool writes.
#include "compiler/wad.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;
namespace fs = std::filesystem;

// The defaulted overrides let a test list only name and data for a sound entry. Zero means "store
// the real value", so an override can damage a directory record but cannot ask for a stored offset
// or size of 0.
struct Entry {
  std::string name;  // up to 16 bytes, stored as given
  std::string data;
  int32_t offset_override = 0;  // when non-zero, the stored data offset
  int32_t size_override = 0;    // when non-zero, the stored data size
};

// Writes the low byte first. The cast to unsigned keeps the shifts well defined for negative
// values, which the damage tests store: -5 becomes fb ff ff ff.
void Put32(std::string &out, int32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((char)((uint32_t)v >> (8 * i)));
}

// A mip texture entry of w x h texels as wadtool writes one: the head (name,
// size, the offsets of the four images), then the images, every texel fill.
std::string MipTex(const std::string &name, int w, int h, char fill) {
  std::string out = name;
  // Pads with NULs or cuts to the fixed 16-byte field, so a name of 16 characters is stored
  // without a terminator.
  out.resize(16, '\0');
  Put32(out, w);
  Put32(out, h);
  // The head takes 40 bytes: 16 of name, 4 each of width and height, and four offsets of 4 bytes.
  // Offsets count from the start of the entry, so the first image follows at 40.
  int32_t offset = 40;
  for (int level = 0; level < 4; level++) {
    Put32(out, offset);
    // Each level halves both sides. For 16 x 16 the offsets are 40, 296, 360 and 376, and the loop
    // leaves offset at 380, the size of the whole entry.
    offset += (w >> level) * (h >> level);
  }
  out += std::string((size_t)offset - 40, fill);
  return out;
}
// Its size: 40 + w h (1 + 1/4 + 1/16 + 1/64).
int MipTexSize(int w, int h) { return 40 + w * h + w * h / 4 + w * h / 16 + w * h / 64; }

// A WAD2 archive: header, entry data, then the directory.
std::string Archive(const std::vector<Entry> &entries, int32_t count_override = 0,
                    const char *magic = "WAD2") {
  std::string data;
  std::vector<int32_t> offsets;
  for (const Entry &e : entries) {
    // Stored offsets count from the start of the file, hence the 12 bytes for the header: magic,
    // entry count and directory offset.
    offsets.push_back(12 + (int32_t)data.size());
    data += e.data;
  }
  std::string out(magic, 4);
  // Only the count in the header changes with the override; the directory written below still has
  // one record for each entry.
  Put32(out, count_override ? count_override : (int32_t)entries.size());
  Put32(out, 12 + (int32_t)data.size());
  out += data;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[i];
    // A record is 32 bytes: data offset, data size, eight filler bytes and the 16-byte name. The
    // overrides change only what is stored here, while the data stays where offsets[i] says.
    Put32(out, e.offset_override ? e.offset_override : offsets[i]);
    Put32(out, e.size_override ? e.size_override : (int32_t)e.data.size());
    out += std::string(8, '\x44');
    std::string name = e.name;
    name.resize(16, '\0');
    out += name;
  }
  return out;
}

// Fixture that gives each test reset compiler state, its own game directory and fatal errors that
// are thrown instead of ending the process. The helpers set up the input of a texture lump build:
// archives on disk, the table of used textures and the keys of the world entity.
class Wad : public ::testing::Test {
 protected:
  // Tests with several cases call this again to start over in the middle of a test. Such a call
  // leaves the files below tree_ and the contents of pairs_ in place.
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
    // The compiler's game directory is stored with a trailing slash, which shows up in the paths
    // of expected messages.
    std::snprintf(gamedir, sizeof gamedir, "%s/", tree_.game().c_str());
  }
  void TearDown() override {
    // The archives are let go while the directory they came from still exists, since tree_ is
    // destroyed only after TearDown. The exit mode is restored for tests outside this fixture.
    work.wad.Reset();
    SetFatalMode(FatalMode::Exit);
  }

  // Creates the parent directories too, so names such as gfx/a.wad work. The returned full path is
  // what the expected messages quote.
  std::string WriteWad(const std::string &name, const std::string &bytes) {
    const fs::path p = tree_.game() / name;
    fs::create_directories(p.parent_path());
    testkit::WriteFile(p, bytes);
    return p.string();
  }

  // Appends to the table, so a second call adds to the names of the first. At most 15 bytes are
  // copied, and strncpy writes no terminator for a name that long: the slot must hold a zero after
  // them.
  void UseTextures(std::vector<std::string> names) {
    for (const std::string &n : names) {
      std::strncpy(registry.miptex_table[registry.nummiptex], n.c_str(), 15);
      registry.nummiptex++;
    }
  }

  // Adds a key to the world entity (newest first, as the parser links them).
  void WorldKey(const char *key, const char *value) {
    // The old head of the list becomes the link of the new pair. The pairs point at each other, so
    // they live in a deque, whose push_back leaves the addresses of existing elements unchanged; a
    // growing vector would move them.
    pairs_.push_back(
        EntityPair{registry.entities[0].pairs, DuplicateString(key), DuplicateString(value)});
    registry.entities[0].pairs = &pairs_.back();
    // Makes the world entity count as present without lowering a count that is already higher.
    if (registry.num_entities == 0) registry.num_entities = 1;
  }

  // Reads the i-th 32-bit word of the lump: word 0 is the number of textures, and words from 1 on
  // are their offsets. The copy avoids reading an int through a byte pointer.
  int32_t LumpWord(int i) {
    int32_t v;
    std::memcpy(&v, bsp.texdata + 4 * i, 4);
    return v;
  }

  testkit::GameTree tree_;
  std::deque<EntityPair> pairs_;
};

TEST_F(Wad, EntriesAreFoundIgnoringCaseAndCopiedByteForByte) {
  // The names in the heads differ in case from the requests below, so the byte comparison also
  // shows that the copied head keeps its own spelling. The entries are 380 and 720 bytes, both
  // within buf.
  const std::string wall = MipTex("wall", 16, 16, 'w'), floor = MipTex("Floor_1", 32, 16, 'f');
  const std::string path = WriteWad("gfx/a.wad", Archive({{"wall", wall}, {"Floor_1", floor}}));
  TEX_InitFromWad(path.c_str());
  uint8_t buf[2048] = {};
  EXPECT_EQ(ReadWadTexture("WALL", buf, sizeof buf), (int)wall.size());
  EXPECT_EQ(std::string((char *)buf, wall.size()), wall);
  EXPECT_EQ(ReadWadTexture("floor_1", buf, sizeof buf), (int)floor.size());
  EXPECT_EQ(std::string((char *)buf, floor.size()), floor);
}

TEST_F(Wad, AMissingEntryWarnsWithTheNameAsWrittenAndCopiesNothing) {
  TEX_InitFromWad(WriteWad("a.wad", Archive({{"WALL", "x"}})).c_str());
  // The nines are markers: a 9 left in the first byte shows that the failed lookup did not write
  // there.
  uint8_t buf[4] = {9, 9, 9, 9};
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadWadTexture("door_Top", buf, sizeof buf), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: texture door_Top not found\n");
  EXPECT_EQ(buf[0], 9);
}

// The second name is the first without its last character, so a comparison over 15 bytes would
// confuse the two. The names inside the heads, "16" and "15", tell which entry was copied.
TEST_F(Wad, SixteenCharacterNamesCompareOverSixteenBytes) {
  TEX_InitFromWad(WriteWad("a.wad", Archive({{"abcdefghijklmnop", MipTex("16", 16, 16, '6')},
                                             {"abcdefghijklmno", MipTex("15", 16, 16, '5')}}))
                      .c_str());
  uint8_t buf[512] = {};
  EXPECT_EQ(ReadWadTexture("ABCDEFGHIJKLMNOP", buf, sizeof buf), MipTexSize(16, 16));
  // The entry begins with its head's name, so buf[0] and buf[1] are the characters of "16", not
  // texels.
  EXPECT_EQ(buf[0], '1');
  EXPECT_EQ(buf[1], '6');
  EXPECT_EQ(ReadWadTexture("abcdefghijklmno", buf, sizeof buf), MipTexSize(16, 16));
  EXPECT_EQ(buf[1], '5');
}

TEST_F(Wad, DamagedArchivesAreFatalWithAClearMessage) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string want;  // "" : the message starts with the path
  } cases[] = {
      {"not a WAD2", Archive({{"A", "x"}}, 0, "WAD3"), " isn't a wadfile"},
      {"negative entry count", Archive({{"A", "x"}}, -3), " has a negative entry count (-3)"},
      {"directory past the end", Archive({{"A", "x"}}, 1000000), "File read failure"},
      {"header cut short", std::string("WAD2\x01\x00", 6), "File read failure"},
  };
  // A count of 1000000 asks for 32,000,000 bytes of directory from a file of 45, and the short
  // header has 6 of its 12 bytes. Both end in the general read error, which is compared whole; the
  // other messages carry the function and the path in front of the listed text.
  for (const Case &c : cases) {
    const std::string path = WriteWad("bad.wad", c.bytes);
    const std::string msg = ExpectFatal([&] { TEX_InitFromWad(path.c_str()); });
    if (c.want == "File read failure") {
      EXPECT_EQ(msg, c.want) << c.what;
    } else {
      EXPECT_EQ(msg, "TEX_InitFromWad: " + path + c.want) << c.what;
    }
  }
  // An empty directory may lie anywhere: nothing is read from it.
  std::string empty = Archive({});
  // Byte 8 is the low byte of the directory offset, which becomes 112 in a file of 12 bytes. With
  // a count of zero that must do no harm.
  empty[8] = '\x70';
  const std::string empty_path = WriteWad("empty.wad", empty);
  TEX_InitFromWad(empty_path.c_str());
  uint8_t one[1];
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadWadTexture("a", one, 1), 0);
  testing::internal::GetCapturedStdout();

  std::string negative_dir = Archive({{"A", "x"}});
  // The offset was 13, stored as 0d 00 00 00. It becomes f0 00 00 ff, and the high byte ff is what
  // makes it negative.
  negative_dir[8] = '\xf0';
  negative_dir[11] = '\xff';
  const std::string path = WriteWad("bad.wad", negative_dir);
  EXPECT_NE(ExpectFatal([&] { TEX_InitFromWad(path.c_str()); }).find("negative directory offset"),
            std::string::npos);
}

TEST_F(Wad, DamagedEntriesAreFatalWhenCopied) {
  const std::string ok = MipTex("ok", 16, 16, 'o');
  const std::string path = WriteWad(
      "bad.wad",
      Archive({{"NEG", ok, -5, 0}, {"HUGE", ok, 0, -2}, {"PAST", ok, 0, 5000}, {"OK", ok}}));
  // Opening succeeds although three records are damaged: offsets and sizes of entries are checked
  // when an entry is copied, so one bad entry does not block the others.
  TEX_InitFromWad(path.c_str());
  uint8_t buf[8192];
  EXPECT_EQ(ExpectFatal([&] { ReadWadTexture("neg", buf, sizeof buf); }),
            "ReadWadTexture: entry NEG of " + path + " has a negative offset or size");
  EXPECT_EQ(ExpectFatal([&] { ReadWadTexture("huge", buf, sizeof buf); }),
            "ReadWadTexture: entry HUGE of " + path + " has a negative offset or size");
  // The stored size of 5000 fits the 8192 bytes of buf, so it is the end of the 1660-byte file
  // that stops the copy, not the space check.
  EXPECT_EQ(ExpectFatal([&] { ReadWadTexture("past", buf, sizeof buf); }), "File read failure");
  // One byte too little is fatal, and the exact size of 380 in the last check is accepted, which
  // pins down the limit on both sides.
  EXPECT_EQ(ExpectFatal([&] { ReadWadTexture("ok", buf, (int)ok.size() - 1); }),
            "Textures exceeded MAX_MAP_MIPTEX");
  EXPECT_EQ(ReadWadTexture("ok", buf, (int)ok.size()), (int)ok.size());
}

// An entry whose head does not describe images inside it, or an empty one,
// is passed over with a warning that names the archive: the texture counts
// as not found there, and the next archive of the list is searched.
TEST_F(Wad, AnEmptyOrDamagedEntryIsPassedOverAndTheNextArchiveSearched) {
  // Overwrites one 32-bit word of the head in a copy, since entry is passed by value and good must
  // stay intact for the other cases. Width is at 16, height at 20, and the four image offsets
  // start at 24.
  auto with = [](std::string entry, int at, int32_t value) {
    for (int i = 0; i < 4; i++) entry[(size_t)at + i] = (char)((uint32_t)value >> (8 * i));
    return entry;
  };
  // The sound entry has 380 bytes, with images of 256, 64, 16 and 4 bytes at 40, 296, 360 and 376.
  // Moving the last image to 377 makes it end at 381, one byte too far; cutting off the last byte
  // leaves it ending at 380 in 379 bytes.
  const std::string good = MipTex("wall", 16, 16, 'g');
  struct Case {
    const char *what;
    std::string entry;
    std::string fault;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"shorter than its head", good.substr(0, 30), "its 30 bytes cannot hold the 40-byte head"},
      {"4096 x 4096 in 56 bytes", with(with(good, 16, 4096), 20, 4096).substr(0, 56),
       "its size 4096 x 4096 does not fit the textures lump (MAX_MAP_MIPTEX)"},
      {"a negative width", with(good, 16, -16),
       "its size -16 x 16 is not made of positive multiples of 16"},
      {"a width of no multiple of 16", with(good, 16, 24),
       "its size 24 x 16 is not made of positive multiples of 16"},
      {"an image past the end", with(good, 24 + 12, 40 + 256 + 64 + 16 + 1),
       "image 3 (4 bytes at 377) does not lie inside the entry of 380 bytes"},
      {"an image inside the head", with(good, 24, 8),
       "image 0 (256 bytes at 8) does not lie inside the entry of 380 bytes"},
      {"cut short", good.substr(0, good.size() - 1),
       "image 3 (4 bytes at 376) does not lie inside the entry of 379 bytes"},
  };
  // At 32 x 32 this entry is 1400 bytes with another fill, so both the returned size and the
  // content show that the second archive supplied it.
  const std::string other = MipTex("wall", 32, 32, 'n');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs fresh compiler state, because the fixture runs SetUp only once for the whole
    // test.
    SetUp();
    const std::string first = WriteWad("gfx/first.wad", Archive({{"WALL", c.entry}}));
    const std::string second = WriteWad("gfx/second.wad", Archive({{"WALL", other}}));
    // The order of these two calls is the search order: the damaged entry must be met first for
    // its warning to appear before the second archive is tried.
    TEX_InitFromWad(first.c_str());
    TEX_AddWad(second.c_str());
    std::vector<uint8_t> buf(4096);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadWadTexture("Wall", buf.data(), (int)buf.size()), (int)other.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: texture Wall in " + first + " is passed over: " + c.fault + "\n");
    EXPECT_EQ(std::string((char *)buf.data(), other.size()), other);
    // Alone, the archive gives no texture.
    work.wad.Reset();
    TEX_InitFromWad(first.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadWadTexture("Wall", buf.data(), (int)buf.size()), 0);
    // Two warnings are expected, in this order: one for the entry that was passed over, then one
    // for the texture once no archive is left.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: texture Wall in " + first +
                                                          " is passed over: " + c.fault +
                                                          "\nWARNING: texture Wall not found\n");
    work.wad.Reset();
  }
}

TEST_F(Wad, TheLumpListsEveryTextureWithMinusOneForAMissingOne) {
  const std::string stone = MipTex("STONE", 16, 16, 'S'), metal = MipTex("metal", 16, 32, 'M');
  WriteWad("gfx/walls.wad", Archive({{"STONE", stone}, {"metal", metal}}));
  WorldKey("wad", "gfx/walls.wad");
  // "stone" and "Stone" match the same entry but are two slots of the table, so the lump holds
  // that texture twice.
  UseTextures({"stone", "nothere", "METAL", "Stone"});
  testing::internal::CaptureStdout();
  BuildTextureLump();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "added 0 texture frames\nWARNING: texture nothere not found\n");
  // The data begins after the count and one offset for each of the four textures, at byte 20. With
  // entries of 380 and 720 bytes the offsets are 20, -1, 400 and 1120, and the lump ends at 1500.
  // The missing texture takes a slot but no data.
  const int start = 4 + 4 * 4;
  EXPECT_EQ(LumpWord(0), 4);
  EXPECT_EQ(LumpWord(1), start);
  EXPECT_EQ(LumpWord(2), -1);
  const int s = (int)stone.size(), m = (int)metal.size();
  EXPECT_EQ(LumpWord(3), start + s);  // where the missing one would have been
  EXPECT_EQ(LumpWord(4), start + s + m);
  EXPECT_EQ(bsp.texdatasize, start + 2 * s + m);
  EXPECT_EQ(std::string((char *)bsp.texdata + start, (size_t)2 * s + m), stone + metal + stone);
}

// Both archives hold the same texture name at different sizes, so the size of the lump alone tells
// which archive was read.
TEST_F(Wad, TheUnderscoreWadKeyWinsUnlessItIsEmpty) {
  WriteWad("one.wad", Archive({{"T", MipTex("t", 16, 16, '1')}}));
  WriteWad("two.wad", Archive({{"T", MipTex("t", 32, 16, '2')}}));
  UseTextures({"t"});
  WorldKey("wad", "one.wad");
  WorldKey("_wad", "two.wad");
  testing::internal::CaptureStdout();
  BuildTextureLump();
  testing::internal::GetCapturedStdout();
  // The 8 bytes are the count and a single offset. Reading two.wad gives 8 + 720 = 728, while
  // one.wad would give 388.
  EXPECT_EQ(bsp.texdatasize, 8 + MipTexSize(32, 16));

  // Starts over within the same test, so that the table and the texture count do not carry over
  // from the first half.
  SetUp();
  WriteWad("one.wad", Archive({{"T", MipTex("t", 16, 16, '1')}}));
  UseTextures({"t"});
  WorldKey("wad", "one.wad");
  WorldKey("_wad", "");
  testing::internal::CaptureStdout();
  BuildTextureLump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bsp.texdatasize, 8 + MipTexSize(16, 16));
}

TEST_F(Wad, NoWadKeyGivesAWarningAndAnEmptyLump) {
  UseTextures({"wall"});
  WorldKey("classname", "worldspawn");
  // A leftover size that the build must clear: without it, a build that returned early and left
  // the size alone could pass.
  bsp.texdatasize = 77;
  testing::internal::CaptureStdout();
  BuildTextureLump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: no wadfile specified\n");
  EXPECT_EQ(bsp.texdatasize, 0);
}

TEST_F(Wad, TheArchiveIsLookedUpBelowTheGameDirectory) {
  WorldKey("wad", "gfx/missing.wad");
  UseTextures({"wall"});
  const std::string msg = ExpectFatal([] { BuildTextureLump(); });
  // gamedir already ends in a slash, so the expected path has two in a row. Searching backwards
  // from position 0 tests for a prefix, which leaves the system's reason after the colon open.
  EXPECT_EQ(msg.rfind("Error opening " + std::string(gamedir) + "/gfx/missing.wad: ", 0), 0u)
      << msg;
}

// The cases show that a gap does not end the search (+3X is found without +2X), that digit and
// letter frames are both looked for whichever kind is used, and that frames already in the table
// are not added again. New frames go to the end, so the indices of used textures stay valid.
TEST_F(Wad, AnimationFramesAreAddedOnlyForUpperCaseFrameNames) {
  struct Case {
    std::vector<std::string> used;
    std::vector<std::string> archive;
    int added;
    std::vector<std::string> table;
  } cases[] = {
      {{"+0lava"}, {"+0LAVA", "+1LAVA", "+2LAVA"}, 0, {"+0lava"}},
      {{"+0LAVA"}, {"+0LAVA", "+1LAVA", "+2LAVA"}, 2, {"+0LAVA", "+1LAVA", "+2LAVA"}},
      {{"+0X"}, {"+0X", "+1X", "+3X"}, 2, {"+0X", "+1X", "+3X"}},
      {{"+AX", "wall"}, {"+0X", "+AX", "+JX", "wall"}, 2, {"+AX", "wall", "+0X", "+JX"}},
      {{"+1X", "+0X"}, {"+0X", "+1X"}, 0, {"+1X", "+0X"}},
  };
  for (const Case &c : cases) {
    SetUp();
    std::vector<Entry> entries;
    // One byte of data is enough: it could not pass as a mip texture, yet no warning is expected,
    // because frames are looked up by name without reading their images.
    for (const std::string &n : c.archive) entries.push_back({n, "d"});
    TEX_InitFromWad(WriteWad("anim.wad", Archive(entries)).c_str());
    UseTextures(c.used);
    testing::internal::CaptureStdout();
    AddTextureFrames();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "added " + std::to_string(c.added) + " texture frames\n");
    // A wrong count must stop the test here, since the loop below reads as many slots as the case
    // lists.
    ASSERT_EQ(registry.nummiptex, (int)c.table.size()) << c.used[0];
    for (size_t i = 0; i < c.table.size(); i++)
      EXPECT_STREQ(registry.miptex_table[i], c.table[i].c_str());
    work.wad.Reset();
  }
}

TEST_F(Wad, ALumpThatWouldReachTheLimitIsFatal) {
  // Two entries of over 1 MiB: the second would end past MAX_MAP_MIPTEX.
  const std::string big = MipTex("a", 1024, 784, 'x');
  // Guards the premise of the test: two such entries must exceed the limit together. Each is
  // 1066280 bytes, and its sides are multiples of 16, so it is not passed over as damaged.
  ASSERT_GT(big.size(), (size_t)MAX_MAP_MIPTEX / 2);
  WriteWad("big.wad", Archive({{"A", big}, {"B", big}}));
  WorldKey("wad", "big.wad");
  UseTextures({"a"});
  testing::internal::CaptureStdout();
  BuildTextureLump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bsp.texdatasize, 8 + (int)big.size());
  // Adds to the table, so the second build copies "a" again and then fails on "b".
  UseTextures({"b"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExpectFatal([] { BuildTextureLump(); }), "Textures exceeded MAX_MAP_MIPTEX");
  testing::internal::GetCapturedStdout();
}

TEST_F(Wad, WadtoolWritesMipTexturesOfTheGivenNamesAndSizes) {
  const fs::path out = tree_.game() / "tool.wad";
  // Runs the real tool as a separate process, so that the archive it writes is read back by the
  // compiler's own reader.
  const auto r =
      testkit::Run(testkit::ToolPath("wadtool"), {out.string(), "brick:64x32", "*water:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  TEX_InitFromWad(out.string().c_str());
  std::vector<uint8_t> buf(1 << 16);
  const int n = ReadWadTexture("BRICK", buf.data(), (int)buf.size());
  // The head plus four images: 40 + 2048 + 512 + 128 + 32 = 2760 bytes.
  ASSERT_EQ(n, 40 + 64 * 32 + 32 * 16 + 16 * 8 + 8 * 4);
  BspMipTex head;
  std::memcpy(&head, buf.data(), sizeof head);
  EXPECT_STREQ(head.name, "brick");
  EXPECT_EQ(head.width, 64u);
  EXPECT_EQ(head.height, 32u);
  EXPECT_EQ(head.offsets[0], 40u);
  EXPECT_EQ(head.offsets[1], 40u + 64 * 32);
  EXPECT_EQ(head.offsets[2], 40u + 64 * 32 + 32 * 16);
  EXPECT_EQ(head.offsets[3], 40u + 64 * 32 + 32 * 16 + 16 * 8);
  EXPECT_EQ(ReadWadTexture("*WATER", buf.data(), (int)buf.size()), 40 + 256 + 64 + 16 + 4);

  // A width of 20 is not a multiple of 16, a size the compiler would pass over, so the tool has to
  // refuse it.
  const auto bad = testkit::Run(testkit::ToolPath("wadtool"), {out.string(), "odd:20x16"});
  EXPECT_EQ(bad.exit_code, 1);
}

}  // namespace

namespace {

TEST(WadtoolPalette, IsWrittenBesideTheArchiveWithAGreyRowAndRowsOfDistinctHues) {
  testkit::GameTree tree;
  fs::create_directories(tree.game() / "gfx");
  const fs::path archive = tree.game() / "gfx/base.wad";
  const auto r = testkit::Run(testkit::ToolPath("wadtool"), {archive.string(), "wall:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path palette = tree.game() / "gfx/palette.lmp";
  EXPECT_NE(r.out.find(palette.string() + ": 256 colours, 768 bytes\n"), std::string::npos)
      << r.out;
  const std::string bytes = testkit::ReadFile(palette);
  ASSERT_EQ(bytes.size(), 768u);
  // Colour i is the three bytes from 3 * i. The casts matter where char is signed: a full channel
  // would otherwise read as -1 instead of 255.
  auto colour = [&](int i) {
    return std::array<int, 3>{(uint8_t)bytes[i * 3], (uint8_t)bytes[i * 3 + 1],
                              (uint8_t)bytes[i * 3 + 2]};
  };
  // Row 0: grey from black to white.
  EXPECT_EQ(colour(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(colour(15), (std::array<int, 3>{255, 255, 255}));
  // Rows 1 to 15: coloured, each row brighter to the right, and the
  // brightest shades of the rows all different.
  std::set<std::array<int, 3>> brightest;
  // A row is 16 colours. Only its two ends are compared, with the sum of the three channels as
  // brightness, and the bright end must not be grey.
  for (int row = 1; row < 16; row++) {
    const auto dark = colour(row * 16), light = colour(row * 16 + 15);
    EXPECT_FALSE(light[0] == light[1] && light[1] == light[2]) << row;
    EXPECT_LT(dark[0] + dark[1] + dark[2], light[0] + light[1] + light[2]) << row;
    brightest.insert(light);
  }
  // The set drops duplicates, so 15 members mean that no two coloured rows share their brightest
  // shade.
  EXPECT_EQ(brightest.size(), 15u);
}

TEST(WadtoolList, PrintsEveryTextureNameAndSizeAndRefusesWhatIsNoArchive) {
  testkit::GameTree tree;
  const fs::path archive = tree.game() / "t.wad";
  ASSERT_EQ(testkit::Run(testkit::ToolPath("wadtool"),
                         {archive.string(), "brick1:64x32", "*water1:16x16", "+0btn:32x32"})
                .exit_code,
            0);
  const auto list = testkit::Run(testkit::ToolPath("wadtool"), {"-list", archive.string()});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // The listing follows the order of the command line that made the archive and keeps the leading
  // * and + of the names.
  EXPECT_EQ(list.out, "brick1 64x32\n*water1 16x16\n+0btn 32x32\n");

  std::string bytes = testkit::ReadFile(archive);
  struct Case {
    const char *what;
    std::string bytes;
    std::string message;
  };
  std::string far_dir = bytes;
  // Setting the second byte puts the offset at 0x7f00 = 32512 or more, while the three textures
  // take only 2760 + 380 + 1400 bytes.
  far_dir[9] = '\x7f';  // directory offset beyond the file
  std::string far_entry = bytes;
  // Puts the directory offset together from its low three bytes, which is enough for a file this
  // small. The casts keep bytes of 0x80 and above from turning negative.
  const size_t dir = (uint8_t)bytes[8] | (uint8_t)bytes[9] << 8 | (uint8_t)bytes[10] << 16;
  // This is the high byte of the first record's data offset. 0x7f keeps the sign bit clear, so the
  // offset is huge but not negative.
  far_entry[dir + 3] = '\x7f';  // first texture's offset beyond the file
  // The directory is the last part of the file, so cutting off 5 bytes damages it and not a
  // texture. "PACK" is shorter than a header, yet the complaint expected is about the kind of
  // file.
  const Case cases[] = {
      {"not an archive", "PACK", "not a WAD2 archive"},
      {"directory", far_dir, "directory outside the file"},
      {"entry", far_entry, "texture brick1 lies outside the file"},
      {"cut short", bytes.substr(0, bytes.size() - 5), "directory outside the file"},
  };
  const fs::path bad = tree.game() / "bad.wad";
  for (const Case &c : cases) {
    testkit::WriteFile(bad, c.bytes);
    const auto r = testkit::Run(testkit::ToolPath("wadtool"), {"-list", bad.string()});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "wadtool: " + bad.string() + ": " + c.message + "\n") << c.what;
  }
}

}  // namespace
