// kilnar end to end: the command line, output names, stale outputs, the
// hull modes, model numbering, map parse errors and -onlyents, each run as a
// real process on map sources written into a temporary game tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "common/bspfile.h"
#include "common/platform.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::GameTree;
using testkit::ReadFile;
using testkit::RunResult;
namespace fs = std::filesystem;

using testkit::kFatalBanner;
// Compared by equality after the fatal banner, so any change to the tool's usage text, even a
// space, has to be made here too.
const char kUsage[] =
    "usage: kilnar [options] sourcefile [destfile]\n"
    "options: -nojunc -nofill -threads[124] -draw -onlyents -verbose -proj <projectpath>\n";

// ---- Map sources ----------------------------------------------------------

using mapsource::Box;
using mapsource::BoxBrush;
using mapsource::BrushEntity;
using mapsource::kRoom;
using mapsource::PointEntity;
using mapsource::RoomBrushes;
using mapsource::World;

// A sealed room with a player start and one door.
std::string RoomMap() {
  // The order fixes the entity indexes: world 0, player start 1, door 2. The door is the first
  // brush entity after the world, so it becomes model *1, and the -verbose test counts on index 1
  // having no brushes.
  return World(RoomBrushes(kRoom)) + PointEntity("info_player_start", "0 0 24") +
         BrushEntity("func_door", {{-16, -16, -48}, {16, 16, 0}});
}

// ---- Running ----------------------------------------------------------------

RunResult Kilnar(const std::vector<std::string> &args, const fs::path &cwd) {
  // Relative names in args resolve against cwd, which is why most tests run from the game
  // directory and name the map as maps/x.
  return testkit::Run(testkit::KilnarPath(), args, cwd, 120);
}

using testkit::ExpectFatalEnd;

// Checks that the pieces appear in order in text.
void ExpectInOrder(const std::string &text, const std::vector<std::string> &pieces) {
  // The search resumes behind the last match, so a piece listed twice needs two occurrences.
  // ASSERT_NE leaves this helper alone: the calling test is marked failed but carries on.
  size_t at = 0;
  for (const auto &piece : pieces) {
    size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << text;
    at = found + piece.size();
  }
}

// ASSERT macros need a void function, so a failed read is recorded with EXPECT_TRUE and the test
// goes on with whatever data then holds.
bspcheck::BspData ReadBspOrFail(const fs::path &path) {
  bspcheck::BspData data;
  std::string error;
  EXPECT_TRUE(bspcheck::ReadBsp(path.string(), data, &error)) << error;
  return data;
}

// Goes further than a successful read: CheckFile returns a list of faults, and an empty list is
// the pass condition.
void ExpectSoundBsp(const fs::path &path) {
  auto faults = bspcheck::CheckFile(path.string());
  EXPECT_TRUE(faults.empty()) << bspcheck::Join(faults);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own GameTree
// and the tests can reuse the name x.map without seeing another test's outputs.
class KilnarRun : public ::testing::Test {
 protected:
  GameTree tree_;
  fs::path Map(const std::string &name) const { return tree_.maps() / name; }
};

// ---- Command line -----------------------------------------------------------

TEST_F(KilnarRun, OneRelativeArgumentCompilesIntoTheMapsFolderFromTheGameDirectory) {
  tree_.WriteMap("x.map", RoomMap());
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The working directory and the relative path are joined with the host's
  // separator.
  const std::string root = tree_.root().string() + PATH_SEPARATOR,
                    game = tree_.game().string() + PATH_SEPARATOR;
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // these three lines. The output name stays relative, as given, with .bsp added.
  EXPECT_EQ(r.out.rfind("mroot: " + root + "\ngamedir: " + game + "\noutputfile: maps/x.bsp\n", 0),
            0u)
      << r.out;
  ExpectInOrder(r.out, {"--- LoadMapFile ---\nmaps/x.map\n", "building hulls sequentially...\n",
                        "MODEL: *1\n", "--- FinishBSPFile ---\n", "WriteBSPFile: maps/x.bsp\n"});
  // The door's hulls are built in several passes, yet its model line shows once. The world gets no
  // such line.
  EXPECT_EQ(testkit::CountOf(r.out, "MODEL: "), 1);
  // The time differs from run to run, so its shape is matched instead: one decimal, and this line
  // last in the output.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n *[0-9]+\\.[0-9] seconds elapsed\n$")))
      << r.out;
  // A plain run leaves the side files of both clip hulls on disk beside the BSP file. Later tests
  // use them as input for -usehulls.
  for (const char *ext : {".bsp", ".prt", ".h1", ".h2"})
    EXPECT_TRUE(FileExists(Map(std::string("x") + ext))) << ext;
  ExpectSoundBsp(Map("x.bsp"));
  auto data = ReadBspOrFail(Map("x.bsp"));
  // Model 0 is the world and model 1 the door; the player start adds none.
  EXPECT_EQ(data.models.size(), 2u);
  // The model key is added by the compiler and stands ahead of the classname in the written text.
  EXPECT_NE(data.entities.find("{\n\"model\" \"*1\"\n\"classname\" \"func_door\"\n}\n"),
            std::string::npos)
      << data.entities;
}

TEST_F(KilnarRun, ADestinationNamesAllOutputsAndPrintsNoOutputfileLine) {
  tree_.WriteMap("a.map", RoomMap());
  // The destination resolves against the working directory and not the map's folder, and its
  // extension is replaced: out.xyz becomes out.bsp, out.prt, out.h1 and out.h2.
  RunResult r = Kilnar({"maps/a.map", "out.xyz"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("outputfile:"), std::string::npos);
  EXPECT_NE(r.out.find("WriteBSPFile: out.bsp\n"), std::string::npos) << r.out;
  for (const char *name : {"out.bsp", "out.prt", "out.h1", "out.h2"})
    EXPECT_TRUE(FileExists(tree_.game() / name)) << name;
  EXPECT_FALSE(FileExists(tree_.game() / "out.xyz"));
  EXPECT_FALSE(FileExists(Map("a.bsp")));
}

TEST_F(KilnarRun, AbsolutePathsWork) {
  tree_.WriteMap("abs.map", RoomMap());
  // Run from outside the game directory, so the outputs can land beside the map only by way of the
  // absolute path.
  RunResult r = Kilnar({Map("abs").string()}, tree_.base());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("outputfile: " + Map("abs.bsp").string() + "\n"), std::string::npos);
  ExpectSoundBsp(Map("abs.bsp"));
}

TEST_F(KilnarRun, OptionsMatchOnlyAsWholeNames) {
  // Near misses of real options: longer, cut short, a bare dash, another letter case, a doubled
  // dash. No map is written, and the output must equal the error exactly, so the refusal has to
  // come before any path or map is handled.
  for (const char *arg : {"-drawing", "-nofil", "-", "-Draw", "-hull", "-verbosex", "--draw"}) {
    RunResult r = Kilnar({arg, "maps/x"}, tree_.game());
    EXPECT_EQ(r.exit_code, 1) << arg;
    EXPECT_EQ(r.out, std::string(kFatalBanner) + "kilnar: Unknown option '" + arg + "'\n") << arg;
  }
}

TEST_F(KilnarRun, WrongArgumentCountsAndValuelessOptionsGiveTheUsageText) {
  // Three ways to reach the same text: no source name (also after a complete -hullnum 1), three
  // names, or an option whose value is missing, alone or behind a valid option.
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"-draw"},
                                                       {"a", "b", "c"},
                                                       {"-hullnum"},
                                                       {"-subdivide"},
                                                       {"-verbose", "-subdivide"},
                                                       {"-hullnum", "1"}};
  for (const auto &args : cases) {
    RunResult r = Kilnar(args, tree_.game());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, std::string(kFatalBanner) + kUsage) << (args.empty() ? "" : args[0]);
  }
  // Options end at the source name: what follows is the destination, so a
  // third argument is one too many.
  tree_.WriteMap("x.map", RoomMap());
  // After maps/x both -subdivide and 120 count as plain names, which makes three. The same option
  // ahead of the source would have taken 120 as its value.
  RunResult r = Kilnar({"maps/x", "-subdivide", "120"}, tree_.game());
  EXPECT_EQ(r.out, std::string(kFatalBanner) + kUsage);
  // A leading dash has no meaning after the source name, so -dest is the destination and the run
  // succeeds with -dest.bsp.
  r = Kilnar({"maps/x", "-dest"}, tree_.game());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(FileExists(tree_.game() / "-dest.bsp"));
}

TEST_F(KilnarRun, HullNumbersOutsideTheClipHullsAreRefused) {
  tree_.WriteMap("x.map", RoomMap());
  // -1 starts with a dash but still has to be read as the value of -hullnum, not as an unknown
  // option.
  for (const char *value : {"3", "-1"}) {
    RunResult r = Kilnar({"-hullnum", value, "maps/x"}, tree_.game());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, std::string(kFatalBanner) + "kilnar: -hullnum " + value +
                         " is not a clip hull (1 or 2)\n");
  }
}

TEST_F(KilnarRun, NamesThatDoNotFitTheNameBuffersAreRefused) {
  tree_.WriteMap("x.map", RoomMap());
  const std::string long_dest(1030, 'd');
  // 1030 characters exceed the limit of 1023 before any extension is handled.
  RunResult r = Kilnar({"maps/x", long_dest}, tree_.game());
  ExpectFatalEnd(r, "kilnar: path longer than 1023 characters: " + long_dest);
  // Fits as given, but not once the extension is replaced.
  const std::string near_limit(1021, 'n');
  // 1021 characters fit, but with the four of .bsp the name has 1025. The error quotes the name as
  // it was given, without the extension.
  r = Kilnar({"maps/x", near_limit}, tree_.game());
  ExpectFatalEnd(r, "kilnar: path longer than 1023 characters: " + near_limit);
}

TEST_F(KilnarRun, APathWithoutTheGameRootIsRefused) {
  testkit::WriteFile(tree_.base() / "loose.map", RoomMap());
  RunResult r = Kilnar({(tree_.base() / "loose").string()}, tree_.base());
  // The temporary folder's name must not hold the root name for this case.
  if (tree_.base().string().find("morva") != std::string::npos) GTEST_SKIP();
  // Checked after the skip, because a temporary path that holds the root name would not bring
  // about this error. The quoted path has no .map extension, just like the argument.
  ExpectFatalEnd(r, "SeetMrootFromPath: no 'morva' in " + (tree_.base() / "loose").string());
}

TEST_F(KilnarRun, DrawIsAcceptedAndChangesNothing) {
  tree_.WriteMap("x.map", RoomMap());
  // Two destinations keep the second run from overwriting the first, so the files can be compared
  // byte for byte. This also requires that two compiles of one map give identical output.
  ASSERT_EQ(Kilnar({"maps/x", "plain"}, tree_.game()).exit_code, 0);
  RunResult r = Kilnar({"-draw", "maps/x", "drawn"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(tree_.game() / "plain.bsp"), ReadFile(tree_.game() / "drawn.bsp"));
  EXPECT_EQ(ReadFile(tree_.game() / "plain.prt"), ReadFile(tree_.game() / "drawn.prt"));
}

TEST_F(KilnarRun, VerboseKeepsStageOutputForEveryEntityAndPass) {
  tree_.WriteMap("x.map", RoomMap());
  RunResult quiet = Kilnar({"maps/x"}, tree_.game());
  RunResult loud = Kilnar({"-verbose", "maps/x"}, tree_.game());
  ASSERT_EQ(loud.exit_code, 0) << loud.out;
  // Three passes of two brush entities each load their brushes.
  EXPECT_EQ(testkit::CountOf(loud.out, "--- Brush_LoadEntity ---"), 6);
  // Without -verbose just one of the six load banners is printed, though the same work is done.
  EXPECT_EQ(testkit::CountOf(quiet.out, "--- Brush_LoadEntity ---"), 1);
  EXPECT_EQ(testkit::CountOf(loud.out, "--- Internal Entities ---\n"), 0);  // entity 1 has no brush
  // The door's pairs are printed once in each of the three passes.
  EXPECT_EQ(testkit::CountOf(loud.out, "           classname : func_door\n"), 3);
  EXPECT_EQ(ReadFile(tree_.game() / "maps/x.bsp").size() > 0, true);
}

// ---- Stale outputs and hull modes ------------------------------------------

void WriteStaleOutputs(const GameTree &tree, const std::string &base) {
  // The word stale is a marker: tests mostly check whether the files still exist, and where one is
  // written anew its content can be told from this.
  for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
    testkit::WriteFile(tree.maps() / (base + ext), "stale");
}

TEST_F(KilnarRun, StaleOutputsAreRemovedBeforeTheMapIsRead) {
  tree_.WriteMap("x.map", "{\n\"classname\"\n");  // fails while loading
  WriteStaleOutputs(tree_, "x");
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ExpectFatalEnd(r, "Line 2 is incomplete\nin maps/x.map, line 2");
  for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
    EXPECT_FALSE(FileExists(Map(std::string("x") + ext))) << ext;

  // -usehulls keeps the side files; -onlyents removes nothing.
  WriteStaleOutputs(tree_, "x");
  // A -usehulls run takes the .h1 and .h2 files as input, so clearing them would destroy what it
  // needs. The other three are outputs and still go.
  ExpectFatalEnd(Kilnar({"-usehulls", "maps/x"}, tree_.game()),
                 "Line 2 is incomplete\nin maps/x.map, line 2");
  EXPECT_FALSE(FileExists(Map("x.bsp")));
  EXPECT_FALSE(FileExists(Map("x.prt")));
  EXPECT_FALSE(FileExists(Map("x.pts")));
  EXPECT_TRUE(FileExists(Map("x.h1")));
  EXPECT_TRUE(FileExists(Map("x.h2")));
  // Written again because the run before deleted three of them. -onlyents edits an existing BSP
  // file, so it must leave that file in place even when the map fails to load.
  WriteStaleOutputs(tree_, "x");
  ExpectFatalEnd(Kilnar({"-onlyents", "maps/x"}, tree_.game()),
                 "Line 2 is incomplete\nin maps/x.map, line 2");
  for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
    EXPECT_TRUE(FileExists(Map(std::string("x") + ext))) << ext;
}

TEST_F(KilnarRun, HullnumWritesOneSideFileAndEndsWithoutABspFile) {
  tree_.WriteMap("x.map", RoomMap());
  WriteStaleOutputs(tree_, "x");
  RunResult r = Kilnar({"-hullnum", "2", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("seconds elapsed"), std::string::npos);
  EXPECT_EQ(r.out.find("building hulls"), std::string::npos);
  EXPECT_EQ(r.out.find("MODEL:"), std::string::npos);
  EXPECT_FALSE(FileExists(Map("x.bsp")));
  // The side file of the other hull is cleared too, although this run writes hull 2 alone.
  // Building the hulls one at a time therefore needs -usehulls from the second run on.
  EXPECT_FALSE(FileExists(Map("x.h1")));
  EXPECT_FALSE(FileExists(Map("x.prt")));
  const std::string side = ReadFile(Map("x.h2"));
  // The first line of a side file is its model count. Finding 2 there also shows that the stale
  // text was replaced.
  EXPECT_EQ(side.rfind("2\n", 0), 0u) << side;  // world and door
}

TEST_F(KilnarRun, SeparateHullRunsAreJoinedByAUsehullsRun) {
  tree_.WriteMap("x.map", RoomMap());
  ASSERT_EQ(Kilnar({"-hullnum", "1", "maps/x"}, tree_.game()).exit_code, 0);
  // -usehulls is here to keep x.h1 from the run before; without it this run would delete that file
  // before writing x.h2.
  ASSERT_EQ(Kilnar({"-hullnum", "2", "-usehulls", "maps/x"}, tree_.game()).exit_code, 0);
  ASSERT_TRUE(FileExists(Map("x.h1")));
  ASSERT_TRUE(FileExists(Map("x.h2")));
  RunResult r = Kilnar({"-usehulls", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("building hulls sequentially"), std::string::npos);
  ExpectSoundBsp(Map("x.bsp"));

  // The clip nodes are those of the two side files, hull 1 first.
  auto count_of = [&](const std::string &text) {
    // In a side file the clip node count is the first number after the first blank line. stoi
    // stops at the character behind the number, so the rest of the text does no harm.
    size_t blank = text.find("\n\n");
    return std::stoi(text.substr(blank + 2));
  };
  const int n1 = count_of(ReadFile(Map("x.h1"))), n2 = count_of(ReadFile(Map("x.h2")));
  auto data = ReadBspOrFail(Map("x.bsp"));
  // Joining neither drops nor shares nodes: the total is exactly the sum of both files.
  EXPECT_EQ((int)data.clipnodes.size(), n1 + n2);
  ASSERT_EQ(data.models.size(), 2u);
  // Hull 1 fills indexes 0 to n1 - 1 and hull 2 follows. If n1 were 40, the hull 2 roots of both
  // models would have to be 40 or higher, and the world's hull 1 root below 40.
  EXPECT_GE(data.models[0].head_nodes[2], n1);
  EXPECT_GE(data.models[1].head_nodes[2], n1);
  EXPECT_LT(data.models[0].head_nodes[1], n1);
}

TEST_F(KilnarRun, UsehullsWithoutSideFilesCannotOpenThem) {
  tree_.WriteMap("x.map", RoomMap());
  RunResult r = Kilnar({"-usehulls", "maps/x"}, tree_.game());
  // The hull 1 file is the first one opened, so its name appears in the error although x.h2 is
  // absent as well.
  ExpectFatalEnd(r, "Couldn't open maps/x.h1");
  EXPECT_FALSE(FileExists(Map("x.bsp")));
}

TEST_F(KilnarRun, SideFilesOfAMapWithOtherModelsAreRefused) {
  tree_.WriteMap("x.map", RoomMap());
  // This run is made for its side files, which describe two models: the world and the door.
  ASSERT_EQ(Kilnar({"maps/x"}, tree_.game()).exit_code, 0);
  // The added wall makes a third model, so the side files kept by -usehulls no longer match the
  // map. The model count is what gives the mismatch away.
  tree_.WriteMap("x.map", RoomMap() + BrushEntity("func_wall", {{32, 32, -48}, {64, 64, -16}}));
  ExpectFatalEnd(Kilnar({"-usehulls", "maps/x"}, tree_.game()),
                 "ReadClipHull: hull had 2 models, base had 3");
}

TEST_F(KilnarRun, NoclipReadsNoSideFilesAndStillGivesValidClipHulls) {
  tree_.WriteMap("x.map", RoomMap());
  // The side files hold no usable hull data. The run must succeed and remove them, which shows
  // that it did not depend on them.
  WriteStaleOutputs(tree_, "x");
  RunResult r = Kilnar({"-noclip", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("building hulls sequentially"), std::string::npos);
  EXPECT_FALSE(FileExists(Map("x.h1")));
  EXPECT_FALSE(FileExists(Map("x.h2")));
  ExpectSoundBsp(Map("x.bsp"));
  auto data = ReadBspOrFail(Map("x.bsp"));
  ASSERT_EQ(data.models.size(), 2u);
  // Even without built clip hulls the lump may not be empty, since the models' hull roots have to
  // point at something.
  EXPECT_FALSE(data.clipnodes.empty());
  for (const auto &m : data.models)
    for (int h = 1; h <= 2; h++) {
      // Both clip hull roots of each model must be real indexes into the clip node list, from 0 up
      // to its size less one.
      EXPECT_GE(m.head_nodes[h], 0);
      EXPECT_LT(m.head_nodes[h], (int)data.clipnodes.size());
    }
}

TEST_F(KilnarRun, NoclipWithUsehullsStillJoinsTheSideFiles) {
  tree_.WriteMap("x.map", RoomMap());
  // Supplies both the side files and the node count to compare with.
  ASSERT_EQ(Kilnar({"maps/x"}, tree_.game()).exit_code, 0);
  const auto full = ReadBspOrFail(Map("x.bsp"));
  // -noclip alone would delete the side files. With -usehulls they are kept and joined, so the
  // clip node count must equal that of the full compile.
  RunResult r = Kilnar({"-noclip", "-usehulls", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto joined = ReadBspOrFail(Map("x.bsp"));
  EXPECT_EQ(joined.clipnodes.size(), full.clipnodes.size());
  ExpectSoundBsp(Map("x.bsp"));
}

TEST_F(KilnarRun, InternalEntitiesBannerMarksABrushModelAtIndexOne) {
  // Unlike in RoomMap, the door comes before the player start and so takes entity index 1, the
  // index at which the banner is printed.
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom)) +
                              BrushEntity("func_door", {{-16, -16, -48}, {16, 16, 0}}) +
                              PointEntity("info_player_start", "0 0 24"));
  RunResult loud = Kilnar({"-verbose", "maps/x"}, tree_.game());
  ASSERT_EQ(loud.exit_code, 0) << loud.out;
  // Once for each of the three passes.
  EXPECT_EQ(testkit::CountOf(loud.out, "--- Internal Entities ---\n"), 3);
  RunResult quiet = Kilnar({"maps/x"}, tree_.game());
  EXPECT_EQ(testkit::CountOf(quiet.out, "--- Internal Entities ---\n"), 0);
  EXPECT_EQ(testkit::CountOf(quiet.out, "MODEL: *1\n"), 1);
}

// ---- Model numbering and entities ------------------------------------------

std::string MapWithModelsAt3And7() {
  // Entities 1 to 8 follow the world. Each point entity carries its own index as the x of its
  // origin, so a test can tell from the entity text where in the order it stands.
  std::string text = World(RoomBrushes(kRoom));
  for (int i = 1; i < 9; i++) {
    // Index 3 gives a box from x -36 to -20 and index 7 one from 44 to 60: both 16 wide and well
    // apart.
    if (i == 3 || i == 7)
      text += BrushEntity("func_wall", {{-16 + 20 * i - 80, -16, -48}, {20 * i - 80, 16, -16}});
    else
      text += PointEntity("info_null", std::to_string(i) + " 0 0");
  }
  return text;
}

TEST_F(KilnarRun, BrushModelsAreNumberedInEntityOrderAndPointEntitiesGetNoModel) {
  tree_.WriteMap("x.map", MapWithModelsAt3And7());
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ExpectInOrder(r.out, {"MODEL: *1\n", "MODEL: *2\n"});
  auto data = ReadBspOrFail(Map("x.bsp"));
  // The world plus the two walls. The six point entities add no model.
  EXPECT_EQ(data.models.size(), 3u);
  EXPECT_EQ(testkit::CountOf(data.entities, "\"model\""), 2);
  // The wall at entity 3 is *1 and the one at entity 7 is *2: numbers count brush entities, not
  // entity indexes. The origins between them show that the point entities kept their places.
  ExpectInOrder(data.entities, {"\"origin\" \"2 0 0\"", "\"model\" \"*1\"", "\"origin\" \"4 0 0\"",
                                "\"model\" \"*2\"", "\"origin\" \"8 0 0\""});
}

TEST_F(KilnarRun, AnEntityWhoseBrushesAllFailEndsTheRunWithItsPairs) {
  // A brush whose only side has collinear points keeps no side at all.
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom)) +
                              "{\n\"classname\" \"func_wall\"\n{\n"
                              "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) door 0 0 0 1 1\n}\n}\n");
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ExpectFatalEnd(r, "Entity with no valid brushes");
  // The entity's pairs come directly before the fatal banner, so the last thing printed tells
  // which entity failed.
  EXPECT_NE(r.out.find("           classname : func_wall\n" + std::string(kFatalBanner)),
            std::string::npos)
      << r.out;
}

TEST_F(KilnarRun, ALeakingWorldGetsALeakTrailAndNoPortalFile) {
  tree_.WriteMap("x.map",
                 World(RoomBrushes(kRoom, true)) + PointEntity("info_player_start", "0 0 24"));
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  // A leak does not fail the run: the exit code is 0 and the BSP file still has to pass the
  // checks. What tells the two outcomes apart is a .pts file in place of the .prt file.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(FileExists(Map("x.prt")));
  EXPECT_TRUE(FileExists(Map("x.pts")));
  EXPECT_FALSE(ReadFile(Map("x.pts")).empty());
  ExpectSoundBsp(Map("x.bsp"));
}

TEST_F(KilnarRun, NofillWritesNoPortalFile) {
  tree_.WriteMap("x.map", RoomMap());
  RunResult r = Kilnar({"-nofill", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The map is sealed, so the missing portal file is due to -nofill and not to a leak.
  EXPECT_FALSE(FileExists(Map("x.prt")));
  ExpectSoundBsp(Map("x.bsp"));
}

// ---- Map parse errors ---------------------------------------------------------

TEST_F(KilnarRun, MapParseErrorsEndTheRunWithTheirMessages) {
  // A complete, valid brush side on one line, so that the case using it fails for the absent brace
  // alone.
  const std::string side = "( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) wall 0 0 0 1 1\n";
  // 128 characters is already too many for one token.
  const std::string long_token(128, 't');
  struct Case {
    const char *what;
    std::string text;
    std::string message;
    int line;  // the tokenizer's line, named after the message
  } cases[] = {
      {"value on the next line", "{\n\"classname\"\n\"worldspawn\"\n}\n", "Line 2 is incomplete",
       2},
      {"texture name on the next line",
       "{\n{\n( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 )\nwall 0 0 0 1 1\n}\n}\n", "Line 3 is incomplete",
       3},
      {"text ends inside a pair", "{\n\"classname\"", "Line 2 is incomplete", 2},
      {"comment between coordinates",
       "{\n{\n( 0 0 // x\n64 ) ( 0 64 64 ) ( 64 64 64 ) w 0 0 0 1 1\n}\n}\n",
       "Line 3 is incomplete\n", 3},
      {"end of text in quotes", "{\n\"classname\" \"world", "EOF inside quoted token", 2},
      {"token too large", "{\n\"k\" " + long_token + "\n}\n", "Token too large on line 2", 2},
      {"no opening brace", "\"classname\" \"worldspawn\"\n", "ParseEntity: { not found", 1},
      {"no closing brace", "{\n\"classname\" \"worldspawn\"\n",
       "ParseEntity: EOF without closing brace", 3},
      {"brush without closing brace", "{\n{\n" + side, "ParseEntity: EOF without closing brace", 4},
      {"key too long", "{\n\"" + std::string(31, 'k') + "\" \"v\"\n}\n",
       "ParseEpar: token too long", 2},
      {"point without (", "{\n{\n0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) w 0 0 0 1 1\n}\n}\n",
       "parsing brush", 3},
      {"point without )", "{\n{\n( 0 0 64 ( 0 64 64 ) ( 64 64 64 ) w 0 0 0 1 1\n}\n}\n",
       "parsing brush", 3},
      {"brace glued to a number", "{\n{\n(0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) w 0 0 0 1 1\n}\n}\n",
       "parsing brush", 3},
      {"text ends after two points", "{\n{\n( 0 0 64 ) ( 0 64 64 )\n", "parsing brush", 4},
      {"scale missing", "{\n{\n( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) w 0 0 0 1\n}\n}\n",
       "Line 3 is incomplete", 3},
      {"quote inside an unquoted key", "{\nclass\"name worldspawn\n}\n",
       "Line 2: a key or value may not contain a double-quote character", 2},
      {"texture name too long",
       "{\n{\n( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) abcdefghijklmnop 0 0 0 1 1\n}\n}\n",
       "Line 3: texture name 'abcdefghijklmnop' is longer than 15 characters", 3},
  };
  for (const auto &c : cases) {
    // The cases share one file name, and each overwrites the map of the case before.
    tree_.WriteMap("bad.map", c.text);
    RunResult r = Kilnar({"maps/bad"}, tree_.game());
    SCOPED_TRACE(c.what);
    // The message is unchanged; a second line names the file and the line.
    ExpectFatalEnd(r, c.message + "\nin maps/bad.map, line " + std::to_string(c.line));
    // A message that names a line itself must still get the location line just once.
    EXPECT_EQ(testkit::CountOf(r.out, "in maps/bad.map, line "), 1) << r.out;
    EXPECT_FALSE(FileExists(Map("bad.bsp")));
  }
}

TEST_F(KilnarRun, AMissingMapCannotBeOpened) {
  RunResult r = Kilnar({"maps/none"}, tree_.game());
  EXPECT_EQ(r.exit_code, 1);
  // Matched up to the colon only, as the reason behind it comes from the system and its wording
  // can vary.
  EXPECT_NE(r.out.find(std::string(kFatalBanner) + "Error opening maps/none.map: "),
            std::string::npos)
      << r.out;
}

// ---- -onlyents ----------------------------------------------------------------

// A BSP file built by hand: every lump holds recognisable bytes.
std::string HandMadeBsp(const std::string &entities) {
  // Lumps not assigned below stay empty, such as nodes, faces and leafs, so the file also covers
  // lumps of length zero.
  std::vector<std::string> lumps(BSPLUMP_COUNT);
  // Byte i is seed + 7 * i, cut to eight bits: seed 5 gives 5, 12, 19 and so on. Neighbouring
  // bytes differ, so data that was shifted or cut would show in a comparison.
  auto fill = [](size_t n, uint8_t seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(seed + 7 * i);
    return s;
  };
  // The entity text is stored with its closing zero byte, and the lump length counts it.
  lumps[BSPLUMP_ENTITIES] = entities + std::string(1, '\0');
  lumps[BSPLUMP_VERTEXES] = std::string(24, '\0');  // two vertices at the origin
  // 13 bytes here and 37 in the next lump are not multiples of four, so both need padding when the
  // file is put together.
  lumps[BSPLUMP_VISIBILITY] = fill(13, 5);
  lumps[BSPLUMP_LIGHTING] = fill(37, 9);
  lumps[BSPLUMP_EDGES] = fill(8, 0);
  lumps[BSPLUMP_SURFEDGES] = fill(12, 3);
  lumps[BSPLUMP_MARKSURFACES] = fill(6, 1);
  BspPlane plane{};
  plane.normal[2] = 1;
  plane.distance = 64;
  plane.type = 2;
  lumps[BSPLUMP_PLANES].assign((const char *)&plane, sizeof plane);
  BspModel model{};
  model.bounds_max[0] = 10;
  lumps[BSPLUMP_MODELS].assign((const char *)&model, sizeof model);
  lumps[BSPLUMP_CLIPNODES] = fill(16, 11);
  BspHeader header{};
  header.version = BSP_FILE_VERSION;
  std::string body;
  // The first lump starts right behind the header.
  int32_t offset = sizeof header;
  for (int i = 0; i < BSPLUMP_COUNT; i++) {
    header.lumps[i].offset = offset;
    // The length is the true size without padding, while the offset moves on by the padded size.
    header.lumps[i].length = (int32_t)lumps[i].size();
    std::string padded = lumps[i];
    // Rounds up to a multiple of four: 13 becomes 16, 37 becomes 40, and 16 stays 16.
    padded.resize((padded.size() + 3) & ~size_t(3), '\0');
    body += padded;
    offset += (int32_t)padded.size();
  }
  return std::string((const char *)&header, sizeof header) + body;
}

void ExpectOnlyEntitiesDiffer(const bspcheck::BspData &a, const bspcheck::BspData &b) {
  // Compares raw bytes, so floats must match bit for bit. The empty check comes first because
  // data() of an empty vector may be null, which memcmp does not allow even for zero bytes.
  auto same = [](const auto &x, const auto &y) {
    return x.size() == y.size() &&
           (x.empty() || !memcmp(x.data(), y.data(), x.size() * sizeof x[0]));
  };
  // The entity text is left out on purpose: callers check it themselves, since it is the one part
  // meant to change.
  EXPECT_TRUE(same(a.planes, b.planes));
  EXPECT_TRUE(same(a.vertexes, b.vertexes));
  EXPECT_TRUE(same(a.nodes, b.nodes));
  EXPECT_TRUE(same(a.texinfo, b.texinfo));
  EXPECT_TRUE(same(a.faces, b.faces));
  EXPECT_TRUE(same(a.clipnodes, b.clipnodes));
  EXPECT_TRUE(same(a.leafs, b.leafs));
  EXPECT_TRUE(same(a.marksurfaces, b.marksurfaces));
  EXPECT_TRUE(same(a.edges, b.edges));
  EXPECT_TRUE(same(a.surfedges, b.surfedges));
  EXPECT_TRUE(same(a.models, b.models));
  EXPECT_TRUE(same(a.textures, b.textures));
  EXPECT_TRUE(same(a.visibility, b.visibility));
  EXPECT_TRUE(same(a.lighting, b.lighting));
}

TEST_F(KilnarRun, OnlyentsReplacesTheEntityLumpOfAHandMadeFile) {
  const std::string old_bsp = HandMadeBsp("{\n\"classname\" \"old\"\n}\n");
  testkit::WriteFile(Map("x.bsp"), old_bsp);
  testkit::WriteFile(Map("x.prt"), "keep");
  // The map has two brush models while the hand-made file holds a single model. -onlyents still
  // numbers them *1 and *2 and leaves the model lump as it was.
  tree_.WriteMap("x.map", MapWithModelsAt3And7());
  RunResult r = Kilnar({"-onlyents", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ExpectInOrder(r.out,
                {"--- LoadMapFile ---\n", "Updating entities lump...\n", "seconds elapsed\n"});
  // Models are numbered in the entity text, but none is built, so no model line is printed.
  EXPECT_EQ(r.out.find("MODEL:"), std::string::npos);
  EXPECT_EQ(ReadFile(Map("x.prt")), "keep");

  bspcheck::BspData before, after;
  std::string error;
  // x.bsp has been overwritten by now, so the old bytes go to a second file for ReadBsp. It lies
  // outside the maps folder so as not to upset the file count at the end.
  testkit::WriteFile(tree_.base() / "before.bsp", old_bsp);
  ASSERT_TRUE(bspcheck::ReadBsp((tree_.base() / "before.bsp").string(), before, &error)) << error;
  ASSERT_TRUE(bspcheck::ReadBsp(Map("x.bsp").string(), after, &error)) << error;
  ExpectOnlyEntitiesDiffer(before, after);
  // The new text: the world first, the models numbered in entity order.
  EXPECT_EQ(after.entities.rfind("{\n\"classname\" \"worldspawn\"\n}\n", 0), 0u) << after.entities;
  ExpectInOrder(after.entities, {"{\n\"origin\" \"2 0 0\"\n\"classname\" \"info_null\"\n}\n",
                                 "{\n\"model\" \"*1\"\n\"classname\" \"func_wall\"\n}\n",
                                 "{\n\"model\" \"*2\"\n\"classname\" \"func_wall\"\n}\n"});
  // The extra one is the closing zero byte, which the lump length includes and the text read back
  // does not.
  EXPECT_EQ(after.lumps[BSPLUMP_ENTITIES].length, (int)after.entities.size() + 1);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &entry : fs::directory_iterator(tree_.maps())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3);  // x.map, x.bsp, x.prt
}

TEST_F(KilnarRun, OnlyentsAfterACompileChangesOnlyTheEntityText) {
  tree_.WriteMap("x.map", RoomMap());
  ASSERT_EQ(Kilnar({"maps/x"}, tree_.game()).exit_code, 0);
  // Read into memory before the second run, because that run changes the same file in place.
  auto before = ReadBspOrFail(Map("x.bsp"));
  // A new world key and a moved player start change the text, while the brushes and their order
  // stay the same, so the door remains *1 and still fits the compiled models.
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom), "\"message\" \"renamed\"\n") +
                              PointEntity("info_player_start", "0 0 8") +
                              BrushEntity("func_door", {{-16, -16, -48}, {16, 16, 0}}));
  RunResult r = Kilnar({"-onlyents", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto after = ReadBspOrFail(Map("x.bsp"));
  ExpectOnlyEntitiesDiffer(before, after);
  EXPECT_NE(after.entities, before.entities);
  EXPECT_NE(after.entities.find("\"message\" \"renamed\""), std::string::npos);
  EXPECT_NE(after.entities.find("\"model\" \"*1\""), std::string::npos);
  ExpectSoundBsp(Map("x.bsp"));
}

TEST_F(KilnarRun, OnlyentsWithoutABspFileFailsToOpenIt) {
  tree_.WriteMap("x.map", RoomMap());
  // With -onlyents the BSP file is an input. The map itself loads, and the run then fails since
  // there is no file to update; none is created from scratch.
  RunResult r = Kilnar({"-onlyents", "maps/x"}, tree_.game());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find(std::string(kFatalBanner) + "Error opening maps/x.bsp: "), std::string::npos)
      << r.out;
}

}  // namespace
