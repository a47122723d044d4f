// Finding the world's texture archives on disk: the places each entry is
// looked for, in order, and names that differ in letter case.
#include "compiler/wadsearch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

class WadSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    std::snprintf(gamedir, sizeof gamedir, "%s/", tree_.game().c_str());
    for (const char *file : {"gfx/walls.wad", "Upper.WAD", "a/Set2.WAD", "a/set2.wad",
                             "b/other.wad", "b/Mixed.wad", "b/MIXED.WAD", "c/Mixed.wad"})
      testkit::WriteFile(folder(file), "WAD2");
    fs::create_directories(folder("b/folder.wad"));
    run.wadpaths = {folder("a").string(), folder("b").string()};
  }
  void TearDown() override { ResetCompiler(); }

  // A file below the game directory ("a" and "b" are the -wadpath folders).
  fs::path folder(const std::string &name) const { return tree_.game() / name; }
  std::string game(const std::string &rest) const { return std::string(gamedir) + "/" + rest; }

  testkit::GameTree tree_;
};

TEST_F(WadSearchTest, EachEntryIsLookedForWhereItPointsThenByFileNameWhateverItsCase) {
  struct Case {
    const char *value;
    std::vector<std::string> found;  // per entry; "" when found nowhere
    std::vector<bool> as_named;
  } cases[] = {
      // Where the name points: exactly as a single name was always read.
      {"gfx/walls.wad", {game("gfx/walls.wad")}, {true}},
      // The name's own folder, another letter case.
      {"gfx/WALLS.wad", {game("gfx/walls.wad")}, {false}},
      // By file name: the game directory, then -wadpath in order; an exact
      // name wins over a case variant in the same folder.
      {"C:\\levels\\wads\\set2.wad", {folder("a/set2.wad").string()}, {false}},
      {"C:/levels/wads/SET2.wad", {folder("a/Set2.WAD").string()}, {false}},
      {"../../../../texture-wads/upper.wad", {folder("Upper.WAD").string()}, {false}},
      // Two case variants and no exact name: the first in byte order.
      {"mixed.wad", {folder("b/MIXED.WAD").string()}, {false}},
      // A folder is no archive; a list keeps its entries in order.
      {"folder.wad; other.wad ;;nowhere.wad",
       {"", folder("b/other.wad").string(), ""},
       {false, false, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const WadSearch s = FindWadArchives(c.value);
    ASSERT_EQ(s.entries.size(), c.found.size());
    for (size_t i = 0; i < c.found.size(); i++) {
      EXPECT_EQ(s.entries[i].path, c.found[i]) << i;
      EXPECT_EQ(s.entries[i].as_named, c.as_named[i]) << i;
    }
  }
}

TEST_F(WadSearchTest, AValueFoundNowhereNamesItsFirstPlaceInTheRunsError) {
  SetFatalMode(FatalMode::Throw);
  for (const char *value : {"x/none.wad", "x/none.wad;y.wad", "  x/none.wad;"}) {
    SCOPED_TRACE(value);
    const WadSearch s = FindWadArchives(value);
    EXPECT_EQ(s.FoundCount(), 0);
    const std::string first =
        std::string(value).find(';') == std::string::npos ? game(value) : game("x/none.wad");
    EXPECT_EQ(s.first_place, first);
    testing::internal::CaptureStdout();
    EXPECT_EQ(testkit::ExpectFatal([&] { FailMissingWads(s); }),
              "Error opening " + first + ": No such file or directory");
    const std::string out = testing::internal::GetCapturedStdout();
    // A list warns of each entry; a single name ends as it always did.
    EXPECT_EQ(testkit::CountOf(out, "WARNING: wadfile "), s.is_list ? (int)s.entries.size() : 0)
        << out;
  }
  SetFatalMode(FatalMode::Exit);
}

}  // namespace
