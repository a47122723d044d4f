// kilnar end to end on small maps, one test per corner of the input that the
// other suites check only in-process or only in part: repeated brush sides,
// repeated keys, the leak report's number format, the stages a world goes
// through, the console output of a default run, a BSP file of another version
// under -onlyents; and, in-process, the edge bevels of a slanted prism.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "common/bspfile.h"
#include "compiler/brush.h"
#include "compiler/driver.h"
#include "compiler/state.h"
#include "geometry_fixtures.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::GameTree;
using testkit::ReadFile;
using testkit::RunResult;
namespace fs = std::filesystem;

using testkit::kFatalBanner;
const char kBang[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

using mapsource::Box;
using mapsource::BoxBrush;
using mapsource::BoxSide;
using mapsource::BrushEntity;
using mapsource::kRoom;
using mapsource::PointEntity;
using mapsource::RoomBrushes;
using mapsource::World;

RunResult Kilnar(const std::vector<std::string> &args, const fs::path &cwd) {
  return testkit::Run(testkit::KilnarPath(), args, cwd, 120);
}

using testkit::ExpectFatalEnd;

bspcheck::BspData ReadBspOrFail(const fs::path &path) {
  bspcheck::BspData data;
  std::string error;
  EXPECT_TRUE(bspcheck::ReadBsp(path.string(), data, &error)) << error;
  return data;
}

class EdgeCases : public ::testing::Test {
 protected:
  GameTree tree_;
  fs::path Map(const std::string &name) const { return tree_.maps() / name; }
};

// ---- Map parser ------------------------------------------------------------

TEST_F(EdgeCases, ASideGivenTwiceWarnsOnceAndTheBrushKeepsSixFaces) {
  // The top side repeated word for word, and a collinear side after it: the
  // sides after both dropped ones are still read. The dropped sides' texture
  // names stay in the name table (3 names), in order of first use.
  const Box b = {{0, 0, 0}, {64, 64, 64}};
  std::string brush = "{\n" + BoxSide(b, 2, 1, "wall") + BoxSide(b, 2, 1, "again") +
                      "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) degen 0 0 0 1 1\n";
  for (int axis = 0; axis < 3; axis++)
    for (int sign : {1, -1})
      if (!(axis == 2 && sign == 1)) brush += BoxSide(b, axis, sign, "wall");
  brush += "}\n";
  tree_.WriteMap("x.map", World(brush) + PointEntity("info_player_start", "32 32 100"));
  RunResult r = Kilnar({"-nofill", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "WARNING: brush with duplicate plane\n"), 1) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "WARNING: brush plane with no normal\n"), 1) << r.out;
  EXPECT_NE(r.out.find("--- LoadMapFile ---\nmaps/x.map\n    1 brushes\n    2 entities\n"
                       "    3 miptex\n    3 texinfo\n"),
            std::string::npos)
      << r.out;
  // A lone box: its six faces pass CSG untouched and each becomes a node
  // plane with an empty leaf in front; the inside is the one solid leaf.
  EXPECT_NE(r.out.find("    6 brushfaces\n    6 csgfaces\n    6 mergedfaces\n"
                       "----- SolidBSP -----\n    6 split nodes\n    1 solid leafs\n"
                       "    6 empty leafs\n    0 water leafs\n    6 leaffaces\n    6 nodefaces\n"),
            std::string::npos)
      << r.out;
}

TEST_F(EdgeCases, RepeatedKeysAreBothWrittenTheLaterOneFirst) {
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom)) +
                              "{\n\"classname\" \"info_null\"\n\"origin\" \"0 0 24\"\n"
                              "\"target\" \"first\"\n\"target\" \"second\"\n}\n");
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ASSERT_TRUE(FileExists(Map("x.bsp"))) << r.out;
  auto data = ReadBspOrFail(Map("x.bsp"));
  EXPECT_EQ(data.entities,
            "{\n\"classname\" \"worldspawn\"\n}\n"
            "{\n\"target\" \"second\"\n\"target\" \"first\"\n\"origin\" \"0 0 24\"\n"
            "\"classname\" \"info_null\"\n}\n");
}

TEST_F(EdgeCases, KeysOfThirtyCharactersLoadAndThirtyOneEndTheRun) {
  const std::string key30(30, 'k'), key31(31, 'k');
  tree_.WriteMap("ok.map", World(RoomBrushes(kRoom), "\"" + key30 + "\" \"v\"\n") +
                               PointEntity("info_player_start", "0 0 24"));
  RunResult ok = Kilnar({"maps/ok"}, tree_.game());
  ASSERT_TRUE(FileExists(Map("ok.bsp"))) << ok.out;
  EXPECT_NE(ReadBspOrFail(Map("ok.bsp")).entities.find("\"" + key30 + "\" \"v\"\n"),
            std::string::npos);
  tree_.WriteMap("bad.map", World(RoomBrushes(kRoom), "\"" + key31 + "\" \"v\"\n"));
  ExpectFatalEnd(Kilnar({"maps/bad"}, tree_.game()),
                 "ParseEpar: token too long\nin maps/bad.map, line 3");
}

// ---- Leak report -------------------------------------------------------------

TEST_F(EdgeCases, TheLeakReportRoundsTheOccupantsOriginIntoFourColumns) {
  struct Case {
    const char *origin;
    const char *printed;
  } cases[] = {
      {"100 -64 24", "( 100, -64,  24)"},
      {"-100.6 -0.4 99.5", "(-101,  -0, 100)"},
      {"7 8.49 -9.5", "(   7,   8, -10)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.origin);
    tree_.WriteMap("leak.map",
                   World(RoomBrushes(kRoom, true)) + PointEntity("info_player_start", c.origin));
    // The report goes through the verbose switch, which the drawing hull
    // pass (not the first) reaches only with -verbose.
    RunResult r = Kilnar({"-verbose", "maps/leak"}, tree_.game());
    const std::string report = std::string(kBang) + "reached occupant at: " + c.printed +
                               "\nno filling performed\nleak file written to maps/leak.pts\n" +
                               kBang;
    // Hull 1 and hull 2 close the gap with their grown walls; the drawing
    // hull leaks once.
    EXPECT_EQ(testkit::CountOf(r.out, report), 1) << r.out;
    EXPECT_FALSE(FileExists(Map("leak.prt")));
    EXPECT_TRUE(FileExists(Map("leak.pts")));
  }
}

TEST_F(EdgeCases, OnlyEntitiesAtTheOriginOrWithoutOneGiveNoLeakCheck) {
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom, true)) +
                              PointEntity("info_player_start", "0 0 0") +
                              "{\n\"classname\" \"info_null\"\n}\n");
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  EXPECT_EQ(testkit::CountOf(r.out,
                             "Hullnum 0: No entities in empty space -- no filling "
                             "performed\n"),
            1)
      << r.out;
  EXPECT_EQ(r.out.find("reached occupant"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(Map("x.prt")));
  EXPECT_FALSE(FileExists(Map("x.pts")));  // no leak file is opened
}

// ---- Pipeline ------------------------------------------------------------------

std::string SealedRoom() {
  return World(RoomBrushes(kRoom)) + PointEntity("info_player_start", "0 0 24");
}

TEST_F(EdgeCases, OnlyASealedWorldIsMergedMendedAndGetsAPortalFile) {
  struct Case {
    const char *what;
    std::vector<std::string> options;
    std::string map;
    bool sealed;
    int solidbsp;  // SolidBSP runs of the three passes
  } cases[] = {
      {"sealed", {}, SealedRoom(), true, 6},
      {"leaking",
       {},
       World(RoomBrushes(kRoom, true)) + PointEntity("info_player_start", "0 0 24"),
       false,
       5},
      {"nofill", {"-nofill"}, SealedRoom(), false, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tree_.WriteMap("x.map", c.map);
    std::vector<std::string> args = c.options;
    args.push_back("-verbose");
    args.push_back("maps/x");
    RunResult r = Kilnar(args, tree_.game());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(FileExists(Map("x.bsp")));
    // MergeAll and tjunc run in the drawing hull pass of a filled world only.
    EXPECT_EQ(testkit::CountOf(r.out, "---- MergeAll ----\n"), c.sealed ? 1 : 0) << r.out;
    EXPECT_EQ(testkit::CountOf(r.out, "---- tjunc ----\n"), c.sealed ? 1 : 0) << r.out;
    EXPECT_EQ(FileExists(Map("x.prt")), c.sealed);
    if (c.options.empty()) {
      EXPECT_TRUE(FileExists(Map("x.pts")));
      EXPECT_EQ(ReadFile(Map("x.pts")).empty(), c.sealed);
    } else {
      // The world is neither portalized nor filled at all.
      EXPECT_EQ(r.out.find("----- portalize ----\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("----- FillOutside ----\n"), std::string::npos) << r.out;
    }
    // A filled tree is rebuilt: the grown walls of the clip hulls close the
    // gap of the leaking room, so only its drawing hull is built once.
    EXPECT_EQ(testkit::CountOf(r.out, "----- SolidBSP -----\n"), c.solidbsp) << r.out;
    fs::remove(Map("x.prt"));
    fs::remove(Map("x.pts"));
  }
}

TEST_F(EdgeCases, TheMergeLinesPrintWithoutVerbose) {
  tree_.WriteMap("x.map", SealedRoom());
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const size_t at = r.out.find("---- MergeAll ----\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t line = at + strlen("---- MergeAll ----\n");
  const size_t end = r.out.find('\n', line);
  const std::string next = r.out.substr(line, end - line + 1);
  EXPECT_NE(next.find(" mergefaces\n"), std::string::npos) << next;
  EXPECT_EQ(next, std::to_string(std::stoi(next)) + " mergefaces\n");
}

TEST_F(EdgeCases, AHullnumRunRemovesEveryStaleOutputAndWritesOnlyItsSideFile) {
  tree_.WriteMap("x.map", SealedRoom());
  for (const char *ext : {"bsp", "prt", "pts", "h1", "h2"})
    testkit::WriteFile(Map(std::string("x.") + ext), "stale");
  RunResult r = Kilnar({"-hullnum", "2", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char *ext : {"bsp", "prt", "pts", "h1"})
    EXPECT_FALSE(FileExists(Map(std::string("x.") + ext))) << ext;
  ASSERT_TRUE(FileExists(Map("x.h2")));
  EXPECT_NE(ReadFile(Map("x.h2")), "stale");
}

TEST_F(EdgeCases, AHullnumRunReturnsFromTheDriverWithTheProgramsOutput) {
  tree_.WriteMap("x.map", SealedRoom());
  const std::string source = Map("x").string();
  RunResult r = Kilnar({"-hullnum", "1", source}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string side_file = ReadFile(Map("x.h1"));
  ASSERT_EQ(std::remove(Map("x.h1").string().c_str()), 0);

  // The same run in this process: the driver returns to its caller.
  ResetCompiler();
  std::vector<std::string> args = {"kilnar", "-hullnum", "1", source};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  const int status = KilnarMain((int)argv.size(), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  ResetCompiler();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, r.out);
  EXPECT_EQ(out.find("seconds elapsed"), std::string::npos);
  EXPECT_EQ(ReadFile(Map("x.h1")), side_file);
  EXPECT_FALSE(FileExists(Map("x.bsp")));
}

TEST_F(EdgeCases, ADefaultRunPrintsTheFirstEntityOfTheFirstPassAndThenOnlyThePlainLines) {
  tree_.WriteMap("x.map", SealedRoom() + "{\n\"classname\" \"func_door\"\n" +
                              BoxBrush({{-16, -16, -48}, {16, 16, 0}}, "door") + "}\n");
  RunResult r = Kilnar({"maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Everything after the first line of statistics, with the numbers taken out.
  std::string lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("mroot: ", 0) == 0 || line.rfind("gamedir: ", 0) == 0) continue;
    // Whole-second clock: a run may cross one second.
    if (line == "  1.0 seconds elapsed") line = "  0.0 seconds elapsed";
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && isdigit((unsigned char)line[first]) &&
        line.find("seconds elapsed") == std::string::npos &&
        line.find(" textures ") == std::string::npos)
      line = "#" + line.substr(line.find_first_not_of("0123456789. ", first) - 1);
    lines += line + "\n";
  }
  EXPECT_EQ(lines,
            "outputfile: maps/x.bsp\n"
            "--- LoadMapFile ---\nmaps/x.map\n# brushes\n# entities\n# miptex\n# texinfo\n"
            "building hulls sequentially...\n"
            "--- Brush_LoadEntity ---\n# brushes read\n"
            "---- CSGFaces ----\n# brushfaces\n# csgfaces\n# mergedfaces\n"
            "----- SolidBSP -----\n# split nodes\n# solid leafs\n# empty leafs\n# water leafs\n"
            "# leaffaces\n# nodefaces\n"
            "----- portalize ----\n----- FillOutside ----\n# outleafs\n"
            "----- SolidBSP -----\n# split nodes\n# solid leafs\n# empty leafs\n# water leafs\n"
            "# leaffaces\n# nodefaces\n"
            // The side file is written after the pass, when the switch is off.
            "---- MergeAll ----\n# mergefaces\n"
            "writing maps/x.prt\n"
            "MODEL: *1\n"
            "--- FinishBSPFile ---\nWriteBSPFile: maps/x.bsp\nWARNING: no wadfile specified\n"
            "# planes          680\n# vertexes        192\n# nodes           288\n"
            "# texinfo         240\n# faces           240\n# clipnodes       192\n"
            "# leafs           224\n# marksurfaces     24\n# surfedges       192\n"
            "# edges           100\n    0 textures          0\n      lightdata         0\n"
            "      visdata           0\n      entdata         125\n  0.0 seconds elapsed\n")
      << r.out;
}

TEST_F(EdgeCases, ASourceAndADestinationWithoutExtensionWriteAllFiveOutputs) {
  tree_.WriteMap("a.map", SealedRoom());
  RunResult r = Kilnar({"a.map", "out"}, tree_.maps());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("outputfile:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WriteBSPFile: out.bsp\n"), std::string::npos) << r.out;
  for (const char *name : {"out.bsp", "out.prt", "out.pts", "out.h1", "out.h2"})
    EXPECT_TRUE(FileExists(Map(name))) << name;
  EXPECT_EQ(ReadFile(Map("out.pts")), "");  // sealed: the trail is empty
  EXPECT_FALSE(FileExists(Map("out")));
  EXPECT_FALSE(FileExists(Map("a.bsp")));
}

TEST_F(EdgeCases, AClipBrushInCapitalsIsSolidInTheClipHullsAndAbsentFromTheDrawingHull) {
  tree_.WriteMap("plain.map", SealedRoom());
  tree_.WriteMap("clip.map",
                 World(RoomBrushes(kRoom) + BoxBrush({{32, 32, -48}, {64, 64, 0}}, "CLIP")) +
                     PointEntity("info_player_start", "0 0 24"));
  for (const char *name : {"maps/plain", "maps/clip"})
    ASSERT_EQ(Kilnar({name}, tree_.game()).exit_code, 0) << name;
  const auto plain = ReadBspOrFail(Map("plain.bsp"));
  const auto clip = ReadBspOrFail(Map("clip.bsp"));
  // The drawing tables are those of the room alone.
  EXPECT_EQ(clip.faces.size(), plain.faces.size());
  EXPECT_EQ(clip.nodes.size(), plain.nodes.size());
  EXPECT_EQ(clip.leafs.size(), plain.leafs.size());
  // Each clip hull holds the box standing on the floor: more clip nodes in both.
  EXPECT_GE(clip.clipnodes.size(), plain.clipnodes.size() + 2 * 4) << plain.clipnodes.size();
  EXPECT_NE(ReadFile(Map("clip.h1")), ReadFile(Map("plain.h1")));
  EXPECT_NE(ReadFile(Map("clip.h2")), ReadFile(Map("plain.h2")));
}

TEST_F(EdgeCases, ASealedBoxRoomWritesSixQuadFacesSeenFromItsOneLeaf) {
  tree_.WriteMap("x.map", SealedRoom());
  RunResult r = Kilnar({"-verbose", "maps/x"}, tree_.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("---- GrowRegions ----\n    6 regions\n   24 real marksurfaces\n"
                       "   12 real edges\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    6 faces           120\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   24 surfedges        96\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    6 marksurfaces     12\n"), std::string::npos) << r.out;
  // The portal file of one empty leaf and no portal (all lead to solid).
  EXPECT_EQ(ReadFile(Map("x.prt")), "PRT1\n1\n0\n");
  const auto data = ReadBspOrFail(Map("x.bsp"));
  ASSERT_EQ(data.leafs.size(), 2u);
  EXPECT_EQ(data.leafs[0].contents, LEAF_SOLID);
  EXPECT_EQ(data.leafs[0].vis_offset, 0);
  EXPECT_EQ(data.leafs[1].contents, LEAF_EMPTY);
  EXPECT_EQ(data.leafs[1].vis_offset, -1);
  EXPECT_EQ(data.leafs[1].marksurface_count, 6);
  for (const BspFace &f : data.faces) {
    EXPECT_EQ(f.edge_count, 4);
    EXPECT_EQ(f.light_offset, -1);
    for (int s = 0; s < 4; s++) EXPECT_EQ(f.styles[s], 255);
  }
}

// ---- Hull expansion (in-process) ----------------------------------------------

class EdgeBevels : public geomtest::GeometryTest {};

TEST_F(EdgeBevels, AnEdgeAlongTheSpaceDiagonalGivesNoBevelCandidate) {
  // A triangular prism around the axis (1, 1, 1) through (32, 32, 32): its
  // three long edges run along (1, 1, 1), which is perpendicular to no axis;
  // the edges of the two caps run along (1, 1, -2), (-2, 1, 1) and (1, -2, 1),
  // none perpendicular to an axis either. So the grown brush holds only its
  // five pushed-out sides and the six axial planes, no edge bevel.
  using namespace geomtest;
  const int tex = AddTexture("wall");
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
  MapBrush *mb = new MapBrush{};
  AddSide(mb, {{1, -1, 0}}, 16, tex);
  AddSide(mb, {{0, 1, -1}}, 16, tex);
  AddSide(mb, {{-1, 0, 1}}, 16, tex);
  AddSide(mb, {{1, 1, 1}}, (float)(32 * r3 + 40), tex);
  AddSide(mb, {{-1, -1, -1}}, (float)(-32 * r3 + 40), tex);
  Brush *hull0 = BuildBrush(mb, 0);
  ASSERT_NE(hull0, nullptr);
  EXPECT_EQ(CountFaces(hull0->faces), 5);

  Brush *b = BuildBrush(mb, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountFaces(b->faces), 11);
  int axial = 0, sides = 0;
  for (const Face *f = b->faces; f; f = f->next) {
    const Vector3 &n = registry.plane_table[f->planeindex].normal;
    int zeros = 0;
    for (int i = 0; i < 3; i++) zeros += n[i] == 0;
    if (zeros == 2) {
      axial++;
    } else {
      // Every other plane is one of the five sides, whose normals have two
      // components of equal size (1/sqrt2) or all three (1/sqrt3).
      const double a = std::fabs(n[0]), bb = std::fabs(n[1]), c = std::fabs(n[2]);
      const bool prism_side = (zeros == 1 && std::fabs(a + bb + c - 2 / r2) < 1e-5);
      const bool cap = (zeros == 0 && std::fabs(a - 1 / r3) < 1e-5 &&
                        std::fabs(bb - 1 / r3) < 1e-5 && std::fabs(c - 1 / r3) < 1e-5);
      EXPECT_TRUE(prism_side || cap) << n[0] << " " << n[1] << " " << n[2];
      sides++;
    }
  }
  EXPECT_EQ(axial, 6);
  EXPECT_EQ(sides, 5);
}

// ---- BSP file ----------------------------------------------------------------

TEST_F(EdgeCases, OnlyentsOnAFileOfVersion30NamesTheFileAndBothVersions) {
  tree_.WriteMap("x.map", World(RoomBrushes(kRoom)) + PointEntity("info_player_start", "0 0 24"));
  std::string file(4 + 8 * BSPLUMP_COUNT, '\0');
  const int32_t version = 30;
  memcpy(&file[0], &version, 4);
  testkit::WriteFile(Map("x.bsp"), file);
  RunResult r = Kilnar({"-onlyents", "maps/x"}, tree_.game());
  ExpectFatalEnd(r, "maps/x.bsp is version 30, not 29");
  EXPECT_EQ(ReadFile(Map("x.bsp")), file);
}

}  // namespace
