// glowen end to end on the corner cases of lighting: files built by the test
// are lit by the real program and the stored bytes, styles, offsets, entity
// text and console lines are compared with values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/settings.h"
#include "support/bspbuild.h"
#include "support/testkit.h"

using namespace bspbuild;
namespace fs = std::filesystem;

namespace {

const char kBanner[] = "glowen beta2 -- lighting for morva levels\n----- LightFaces ----\n";
const char kWorld[] = "{\n\"classname\" \"worldspawn\"\n}\n";

// What a run of glowen left behind.
struct Lit {
  testkit::RunResult run;
  std::vector<BspFace> faces;
  std::vector<uint8_t> light;
  std::string entities;
  int entdatasize = 0;

  // Byte `sample` of light map `map` of a face whose maps hold size bytes.
  int Byte(int face, int map, int sample, int size) const {
    int offset = faces[face].light_offset;
    if (offset < 0) return -1;
    return light.at(offset + map * size + sample);
  }
  std::vector<int> Styles(int face) const {
    return {faces[face].styles[0], faces[face].styles[1], faces[face].styles[2],
            faces[face].styles[3]};
  }
};

// Writes the tables built by the test as maps/edge.bsp, lights the file with
// the options and reads back what glowen wrote.
Lit LightTables(const testkit::GameTree &tree, const std::vector<std::string> &options) {
  fs::path path = tree.maps() / "edge.bsp";
  WriteBsp(path.string());
  std::vector<std::string> args = options;
  args.push_back("maps/edge");
  Lit lit;
  lit.run = testkit::Run(testkit::GlowenPath(), args, tree.game(), 120);
  EXPECT_EQ(lit.run.exit_code, 0) << lit.run.out;
  ResetLight();
  LoadBSPFile(path.string().c_str());
  lit.faces.assign(bsp.faces, bsp.faces + bsp.numfaces);
  lit.light.assign(bsp.lightdata, bsp.lightdata + bsp.lightdatasize);
  lit.entities.assign(bsp.entdata);
  lit.entdatasize = bsp.entdatasize;
  return lit;
}

std::string Progress(int faces) {
  std::string out;
  for (int i = 0; i <= faces; i++)
    out += "LightFace: (" + std::to_string(i) + "/" + std::to_string(faces) + ")\r";
  return out;
}

std::string WithoutTime(const std::string &out) {
  return std::regex_replace(out, std::regex(" *[0-9]+\\.[0-9] seconds elapsed\n"), "<time>\n");
}

// ---- Point lights -----------------------------------------------------------
// A room from -128 to 128 on every axis; face 0 is the wall x = -128, with
// s = y and t = -z, 17 x 17 samples one unit in front of it (x = -127).
// Sample 144 is its middle (y = z = 0); 146, 147 and 148 lie at y = 32, 48
// and 64. A light at (-27, 0, 0) is 100 units straight in front of the
// middle sample and 101 from the wall's plane.
constexpr int kWallSize = 289;
constexpr int kMiddle = 144;

struct PointCase {
  const char *what;
  std::string entities;  // after the worldspawn
  std::vector<std::string> options;
  int face;
  std::vector<int> samples;  // bytes of samples kMiddle, 146, 147, 148; -1: the face has no map
};

TEST(EdgePointLights, StoredBytesFollowDistanceScalesRangeAndCone) {
  const std::string at = "\"origin\" \"-27 0 0\"\n";
  auto light = [&](const std::string &keys) {
    return "{\n\"classname\" \"light\"\n" + at + keys + "}\n";
  };
  // Off the middle: r = 104.995, 110.923, 118.727, cosine 0.952, 0.902,
  // 0.842: adds 190.37, 179.77, 166.98, stored halved.
  const std::vector<int> plain = {100, 95, 89, 83};
  const std::vector<int> none = {-1, -1, -1, -1};
  PointCase cases[] = {
      {"300 at 100 units adds 200, stored as 100", light("\"light\" \"300\"\n"), {}, 0, plain},
      {"64 units in front: sample 147 is 80 away at a cosine of 0.8, adding 220 x 0.9 = 198",
       "{\n\"classname\" \"light\"\n\"origin\" \"-63 0 0\"\n}\n",
       {},
       0,
       {118, 108, 99, 89}},
      {"-range 1 stores 200",
       light("\"light\" \"300\"\n"),
       {"-range", "1"},
       0,
       {200, 190, 179, 166}},
      {"-dist 2 adds (300 - 200)",
       light("\"light\" \"300\"\n"),
       {"-dist", "2"},
       0,
       {50, -2, -2, -2}},
      {"wait 0.5 adds (300 - 50)",
       light("\"light\" \"300\"\n\"wait\" \"0.5\"\n"),
       {},
       0,
       {125, -2, -2, -2}},
      {"wait 0.5 and -range 1",
       light("\"light\" \"300\"\n\"wait\" \"0.5\"\n"),
       {"-range", "1"},
       0,
       {250, -2, -2, -2}},
      {"600 adds 500, clipped to 255",
       light("\"light\" \"600\"\n"),
       {"-range", "1"},
       0,
       {255, 255, 255, 255}},
      {"600 adds 500, halved to 250", light("\"light\" \"600\"\n"), {}, 0, {250, -2, -2, -2}},
      {"-dist 4 puts the plane beyond the reach",
       light("\"light\" \"300\"\n"),
       {"-dist", "4"},
       0,
       none},
      {"a light without the key shines with 300", light(""), {}, 0, plain},
      {"a longer light class shines with 300",
       "{\n\"classname\" \"light_torch\"\n" + at + "}\n",
       {},
       0,
       plain},
      {"any other class without the key stays dark",
       "{\n\"classname\" \"info_null\"\n" + at + "}\n",
       {},
       0,
       none},
      {"_light 150 adds 50",
       "{\n\"classname\" \"info_null\"\n" + at + "\"_light\" \"150\"\n}\n",
       {},
       0,
       {25, -2, -2, -2}},
      {"light 200.9 is 200", light("\"light\" \"200.9\"\n"), {}, 0, {50, -2, -2, -2}},
      {"light -50.5 is -50 and adds nothing", light("\"light\" \"-50.5\"\n"), {}, 0, none},
      {"-nopointlights adds nothing", light("\"light\" \"300\"\n"), {"-nopointlights"}, 0, none},
      {"a spot of 60 degrees lights within 30",
       light("\"mangle\" \"180 0 0\"\n\"angle\" \"60\"\n"),
       {},
       0,
       {100, 95, 89, 0}},
      {"a spot of angle 0 lights within 20",
       light("\"mangle\" \"180 0 0\"\n"),
       {},
       0,
       {100, 95, 0, 0}},
      {"a spot turned away lights nothing",
       light("\"mangle\" \"0 0 0\"\n\"angle\" \"60\"\n"),
       {},
       0,
       none},
      {"a target wins over the mangle",
       light("\"mangle\" \"0 -90 0\"\n\"target\" \"t\"\n") +
           "{\n\"classname\" \"info_null\"\n\"targetname\" \"t\"\n\"origin\" \"-127 0 0\"\n}\n",
       {},
       0,
       {100, 95, 0, 0}},
      // The floor (face 4, z = -128, s = x): sample 147 lies at x = 48.
      {"mangle 0 -90 0 points straight down",
       "{\n\"classname\" \"light\"\n\"origin\" \"0 0 -27\"\n\"mangle\" \"0 -90 5\"\n}\n",
       {},
       4,
       {100, 95, 0, 0}},
      {"the mangled light does not reach the wall",
       "{\n\"classname\" \"light\"\n\"origin\" \"-27 0 0\"\n\"mangle\" \"0 -90 0\"\n}\n",
       {},
       0,
       none},
  };
  testkit::GameTree tree;
  for (const PointCase &c : cases) {
    SCOPED_TRACE(c.what);
    ResetLight();
    BuildBoxRoom(Vec(-128, -128, -128), Vec(128, 128, 128));
    SetEntityText(kWorld + c.entities);
    Lit lit = LightTables(tree, c.options);
    const int picks[4] = {kMiddle, 146, 147, 148};
    for (int k = 0; k < 4; k++) {
      if (c.samples[k] == -2) continue;  // not worked out
      if (c.samples[k] == -1) {
        EXPECT_EQ(lit.faces[c.face].light_offset, -1);
        EXPECT_EQ(lit.Styles(c.face), (std::vector<int>{255, 255, 255, 255}));
        continue;
      }
      EXPECT_EQ(lit.Byte(c.face, 0, picks[k], kWallSize), c.samples[k]) << "sample " << picks[k];
      EXPECT_EQ(lit.Styles(c.face), (std::vector<int>{0, 255, 255, 255}));
    }
  }
}

// A point light whose plane distance is 0 (in the wall's plane) or negative
// lights no sample of that wall and takes no space for it; the other walls
// are lit.
TEST(EdgePointLights, ALightInOrBehindThePlaneOfAFaceTakesNoSlotOnIt) {
  testkit::GameTree tree;
  for (const char *origin : {"-128 0 0", "-200 0 0"}) {
    SCOPED_TRACE(origin);
    ResetLight();
    BuildBoxRoom(Vec(-128, -128, -128), Vec(128, 128, 128));
    SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"" + origin +
                  "\"\n}\n");
    Lit lit = LightTables(tree, {"-novis"});
    EXPECT_EQ(lit.faces[0].light_offset, -1);
    EXPECT_EQ(lit.Styles(0), (std::vector<int>{255, 255, 255, 255}));
  }
}

// A light of 2 two units in front of the -x wall of the 64-unit room adds
// exactly 1 to the nearest sample (r = 1) and less elsewhere: it hits
// nothing, so the slot it opened is opened afresh, and cleared, by the next
// light, whose style the face then carries alone.
TEST(EdgePointLights, ALightThatAddsAtMostOneOpensNoSlotAndLeavesNothingBehind) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(
      std::string(kWorld) +
      "{\n\"classname\" \"light\"\n\"origin\" \"-30 0 0\"\n\"light\" \"2\"\n\"style\" \"5\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"-30 0 0\"\n}\n");
  Lit lit = LightTables(tree, {});
  EXPECT_EQ(lit.Styles(0), (std::vector<int>{0, 255, 255, 255}));
  EXPECT_EQ(lit.Byte(0, 0, 12, 25), 149) << "(300 - 1) halved, without the weak light's 1";
  EXPECT_EQ(lit.light.size(), 6u * 28 - 3);
}

// ---- Styles and the lighting space ---------------------------------------------
// A room from -32 to 32: six faces of 5 x 5 samples (grid_size 4, 4), the
// middle sample 12 is 31 units from the room's middle.
constexpr int kSmallSize = 25;

TEST(EdgeStyles, ASwitchableLightAndASteadyOneGiveTwoMapsInTheOrderTheyCame) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32), true);
  SetEntityText(std::string(kWorld) +
                "{\n\"classname\" \"light\"\n\"targetname\" \"a\"\n\"origin\" \"0 0 0\"\n}\n"
                "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"light\" \"200\"\n}\n"
                "{\n\"classname\" \"trigger_once\"\n\"target\" \"a\"\n}\n");
  Lit lit = LightTables(tree, {});
  for (int f = 0; f < 6; f++) {
    SCOPED_TRACE(f);
    EXPECT_EQ(lit.Styles(f), (std::vector<int>{32, 0, 255, 255}));
    EXPECT_EQ(lit.faces[f].light_offset, 52 * f)
        << "two maps of 25 bytes, blocks on multiples of 4";
    EXPECT_EQ(lit.Byte(f, 0, 12, kSmallSize), 134) << "(300 - 31) halved, the style-32 map first";
    EXPECT_EQ(lit.Byte(f, 1, 12, kSmallSize), 84) << "(200 - 31) halved";
  }
  EXPECT_EQ(lit.light.size(), 5u * 52 + 50);
  EXPECT_EQ(WithoutTime(lit.run.out),
            std::string(kBanner) + "4 entities read\n" + Progress(6) +
                "\nlightdatasize: 310\n1 switchable light styles\n<time>\n"
                "Skipped 36 faces\nArea lights lit 0 pixels\n");
  EXPECT_EQ(lit.entities,
            std::string(kWorld) +
                "{\n\"style\" \"32\"\n\"origin\" \"0 0 0\"\n\"targetname\" \"a\"\n\"classname\" "
                "\"light\"\n}\n"
                "{\n\"light\" \"200\"\n\"origin\" \"0 0 0\"\n\"classname\" \"light\"\n}\n"
                "{\n\"style\" \"32\"\n\"target\" \"a\"\n\"classname\" \"trigger_once\"\n}\n");
  EXPECT_EQ(lit.entdatasize, (int)lit.entities.size() + 1);
}

TEST(EdgeStyles, AFifthStyleWarnsOncePerFaceAndTheFaceKeepsFourMaps) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  std::string text = kWorld;
  for (int style = 1; style <= 5; style++)
    text += "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"style\" \"" +
            std::to_string(style) + "\"\n}\n";
  SetEntityText(text);
  Lit lit = LightTables(tree, {});
  // Several workers print the same lines in the same order and store the same bytes.
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(text);
  Lit threaded = LightTables(tree, {"-threads", "3"});
  EXPECT_EQ(WithoutTime(threaded.run.out), WithoutTime(lit.run.out));
  EXPECT_EQ(threaded.light, lit.light);
  std::string progress;
  for (int f = 0; f < 6; f++)
    progress +=
        "LightFace: (" + std::to_string(f) + "/6)\rWARNING: Too many light styles on a face\n";
  progress += "LightFace: (6/6)\r";
  EXPECT_EQ(WithoutTime(lit.run.out),
            std::string(kBanner) +
                "Warning: Map is not vised, fast lighting disabled\n6 entities read\n" + progress +
                "\nlightdatasize: 600\n0 switchable light styles\n<time>\n"
                "Area lights lit 0 pixels\n");
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(lit.Styles(f), (std::vector<int>{1, 2, 3, 4})) << f;
    EXPECT_EQ(lit.faces[f].light_offset, 100 * f) << f;
    for (int k = 0; k < 4; k++) EXPECT_EQ(lit.Byte(f, k, 12, kSmallSize), 134) << f << " map " << k;
  }
}

TEST(EdgeStyles, SpecialFacesAndFacesNoLightReachesTakeNoSpace) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  // The ceiling becomes sky: special, never lit.
  bsp.faces[5].texinfo_index = (int16_t)AddAxialTexInfo(2, TEXFLAG_SPECIAL);
  // A light of 20 ten units in front of the -x wall reaches no other wall.
  SetEntityText(std::string(kWorld) +
                "{\n\"classname\" \"light\"\n\"origin\" \"-22 0 0\"\n\"light\" \"20\"\n}\n");
  Lit lit = LightTables(tree, {});
  EXPECT_EQ(lit.Byte(0, 0, 12, kSmallSize), 5) << "(20 - 9) halved";
  EXPECT_EQ(lit.Styles(0), (std::vector<int>{0, 255, 255, 255}));
  for (int f = 1; f < 6; f++) {
    EXPECT_EQ(lit.faces[f].light_offset, -1) << f;
    EXPECT_EQ(lit.Styles(f), (std::vector<int>{255, 255, 255, 255})) << f;
  }
  EXPECT_EQ(lit.light.size(), 25u);
  EXPECT_NE(lit.run.out.find("\nlightdatasize: 25\n"), std::string::npos) << lit.run.out;
}

// While fast lighting is on, a world face that no leaf lists is culled from
// every light that has a leaf; a light without an origin (leaf 0) still
// reaches it.
TEST(EdgeStyles, AnUnlistedWorldFaceGetsLightOnlyFromLightsWithoutALeaf) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32), true);
  // Face 6: a copy of the -x wall that no leaf lists.
  const BspFace wall = bsp.faces[0];
  std::vector<Vector3> corners;
  for (int e = 0; e < wall.edge_count; e++)
    corners.push_back(
        bsp.vertexes[bsp.edges[bsp.surfedges[wall.first_edge + e]].vertices[0]].point);
  AddFace(wall.plane_index, wall.side, wall.texinfo_index, corners);
  SetWorldModel(bsp.numfaces, Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(std::string(kWorld) +
                "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n"
                "{\n\"classname\" \"light\"\n\"style\" \"7\"\n}\n");
  Lit lit = LightTables(tree, {});
  EXPECT_EQ(lit.Styles(0), (std::vector<int>{0, 7, 255, 255}));
  EXPECT_EQ(lit.Styles(6), (std::vector<int>{7, 255, 255, 255}));
  EXPECT_EQ(lit.Byte(6, 0, 12, kSmallSize), 134) << "the light without origin lies at (0, 0, 0)";
  // 7 faces x 7 faces that emit nothing, and the one culled light.
  EXPECT_NE(lit.run.out.find("\nSkipped 50 faces\n"), std::string::npos) << lit.run.out;

  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32), true);
  AddFace(wall.plane_index, wall.side, wall.texinfo_index, corners);
  SetWorldModel(bsp.numfaces, Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n");
  lit = LightTables(tree, {"-novis"});
  EXPECT_EQ(lit.Styles(6), (std::vector<int>{0, 255, 255, 255}))
      << "without culling the face is lit";
  EXPECT_EQ(lit.run.out.find("Skipped"), std::string::npos);
}

// ---- Visibility culling -------------------------------------------------------
// The 64-unit room with a row for its leaf that does not see the leaf itself
// (byte 0x02: only leaf 2, which does not exist, is seen).
TEST(EdgeVisibility, ALightInALeafThatTheFaceCannotSeeIsCulledUnlessTheTestCannotDecide) {
  struct Case {
    const char *what;
    int contents;
    const char *origin;
    std::vector<std::string> options;
    bool lit;             // the floor (face 4) gets a map
    const char *skipped;  // the "Skipped" line, or "" for none
  } cases[] = {
      {"a light in the room's leaf is culled from every face",
       LEAF_EMPTY,
       "0 0 0",
       {},
       false,
       "Skipped 42 faces\n"},
      {"a light on the root's plane (leaf -1) is never culled",
       LEAF_EMPTY,
       "-32 0 0",
       {},
       true,
       "Skipped 36 faces\n"},
      {"-novis lights and prints no Skipped line", LEAF_EMPTY, "0 0 0", {"-novis"}, true, ""},
      {"a light in water is culled without -water",
       LEAF_WATER,
       "0 0 0",
       {},
       false,
       "Skipped 42 faces\n"},
      {"with -water a light in water is never culled",
       LEAF_WATER,
       "0 0 0",
       {"-water"},
       true,
       "Skipped 36 faces\n"},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetLight();
    BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32), true, c.contents);
    bsp.visdata[bsp.leafs[1].vis_offset] = 0x02;
    SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"" + c.origin +
                  "\"\n}\n");
    Lit lit = LightTables(tree, c.options);
    if (c.lit) {
      EXPECT_EQ(lit.Styles(4), (std::vector<int>{0, 255, 255, 255}));
      EXPECT_GT(lit.Byte(4, 0, 12, kSmallSize), 0);
    } else {
      EXPECT_EQ(lit.faces[4].light_offset, -1);
      EXPECT_EQ(lit.light.size(), 0u);
    }
    const size_t at = lit.run.out.find("Skipped");
    if (*c.skipped) {
      ASSERT_NE(at, std::string::npos) << lit.run.out;
      EXPECT_EQ(lit.run.out.substr(at, strlen(c.skipped)), c.skipped);
    } else {
      EXPECT_EQ(at, std::string::npos) << lit.run.out;
    }
  }
}

// ---- Extra sampling -------------------------------------------------------------

TEST(EdgeExtraSampling, TheMapKeepsItsSizeAndEachByteIsTheMeanOfFourSamples) {
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n");
  Lit plain = LightTables(tree, {});
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n");
  Lit extra = LightTables(tree, {"-extra"});
  EXPECT_NE(extra.run.out.find("Extra sampling enabled\n"), std::string::npos);
  ASSERT_EQ(extra.light.size(), plain.light.size());
  EXPECT_EQ(extra.light.size(), 5u * 28 + 25);
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(extra.faces[f].light_offset, plain.faces[f].light_offset);
    EXPECT_EQ(plain.Byte(f, 0, 12, kSmallSize), 134);
    // The middle byte is the mean of the samples 8 texels back on each axis:
    // adds 269, 263.734, 263.734 and 258.909, mean 263.844, halved 131.92.
    EXPECT_EQ(extra.Byte(f, 0, 12, kSmallSize), 131) << f;
  }
}

// ---- Entity errors and warnings on the console --------------------------------------

TEST(EdgeEntityConsole, BadEntityTextEndsTheRunWithItsMessageAndAnUnmatchedTargetWarns) {
  struct Case {
    std::string text;
    int exit_code;
    std::string tail;  // the output after the banner and the visibility warning
  } cases[] = {
      {"{\n\"style\" \"255\"\n}\n", 1,
       "************ ERROR ************\nBad light style 255 (must be 0-254)\n"},
      {"{\n\"style\" \"-1\"\n}\n", 1,
       "************ ERROR ************\nBad light style -1 (must be 0-254)\n"},
      {"{\n\"origin\" \"1 2\"\n}\n", 1,
       "************ ERROR ************\nLoadEntities: not 3 values for origin\n"},
      {"{\n\"mangle\" \"1 2\"\n}\n", 1,
       "************ ERROR ************\nLoadEntities: not 3 values for mangle\n"},
      {"x\n", 1, "************ ERROR ************\nLoadEntities: found x when expecting {\n"},
      {"{\n\"a\" \"b\"\n", 1,
       "************ ERROR ************\nLoadEntities: EOF without closing brace\n"},
      {"{\n\"a\" }\n", 1,
       "************ ERROR ************\nLoadEntities: closing brace without data\n"},
      {"{\n\"style\" \"254\"\n}\n", 0, "1 entities read\n"},
      {"{\n\"classname\" \"trigger_once\"\n\"origin\" \"-10.7 0 5.9\"\n\"target\" \"nowhere\"\n}\n",
       0, "1 entities read\nWARNING: entity at (-10,0,5) (trigger_once) has unmatched target\n"},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ResetLight();
    BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
    SetEntityText(c.text);
    fs::path path = tree.maps() / "edge.bsp";
    WriteBsp(path.string());
    const std::string before = testkit::ReadFile(path);
    testkit::RunResult r = testkit::Run(testkit::GlowenPath(), {"maps/edge"}, tree.game(), 120);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    const std::string head =
        std::string(kBanner) + "Warning: Map is not vised, fast lighting disabled\n";
    if (c.exit_code) {
      EXPECT_EQ(r.out, head + c.tail);
      EXPECT_EQ(testkit::ReadFile(path), before) << "the file is left as it was";
    } else {
      EXPECT_EQ(r.out.substr(0, head.size() + c.tail.size()), head + c.tail);
    }
  }
}

// ---- Limits that end the run -------------------------------------------------------

// Adds copies of the -x wall (face 0) of a room; they lie on its plane and
// take its texture, and no leaf lists them.
void AddWallCopies(int copies) {
  const BspFace wall = bsp.faces[0];
  std::vector<Vector3> corners;
  for (int e = 0; e < wall.edge_count; e++)
    corners.push_back(
        bsp.vertexes[bsp.edges[bsp.surfedges[wall.first_edge + e]].vertices[0]].point);
  for (int i = 0; i < copies; i++)
    AddFace(wall.plane_index, wall.side, wall.texinfo_index, corners);
}

// A room whose -x wall (face 0) is named by the room leaf and by `extra`
// further leafs, with a light in the middle of the room (leaf 1). Only the
// last leaf of face 0's list sees the light's leaf when last_sees is set;
// every other leaf sees nothing.
void BuildWallInManyLeafs(int extra, bool last_sees) {
  ResetLight();
  BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
  const int sees_light = AddVisRow({0x01});    // bit 0: leaf 1
  const int sees_nothing = AddVisRow({0, 8});  // leafs 1 to 64 are not seen
  bsp.leafs[1].vis_offset = sees_nothing;
  for (int i = 0; i < extra; i++)
    AddLeaf(LEAF_EMPTY, {0}, i == extra - 1 && last_sees ? sees_light : sees_nothing);
  SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n");
}

TEST(EdgeLimits, AFaceInTwentyLeafsIsCulledOverItsWholeListAndLitAsWithoutCulling) {
  // Face 0 is named by 16 or 20 leafs; the light is seen from the last one
  // only, so the face is lit exactly as when nothing is culled. The other
  // five walls (listed by the room leaf alone) skip the light, and every
  // wall counts the six faces, none of which emits, as skipped emitters.
  testkit::GameTree tree;
  for (int leafs : {16, 20}) {
    SCOPED_TRACE(leafs);
    BuildWallInManyLeafs(leafs - 1, false);
    const Lit dark = LightTables(tree, {});
    EXPECT_EQ(dark.faces[0].light_offset, -1) << "no leaf of the list sees the light";
    BuildWallInManyLeafs(leafs - 1, true);
    const Lit lit = LightTables(tree, {});
    BuildWallInManyLeafs(leafs - 1, true);
    const Lit unculled = LightTables(tree, {"-novis"});
    EXPECT_EQ(WithoutTime(lit.run.out),
              std::string(kBanner) + "2 entities read\n" + Progress(6) +
                  "\nlightdatasize: " + std::to_string(lit.light.size()) +
                  "\n0 switchable light styles\n<time>\nSkipped 41 faces\n"
                  "Area lights lit 0 pixels\n");
    ASSERT_EQ(lit.faces[0].light_offset, 0);
    EXPECT_EQ(lit.Styles(0), (std::vector<int>{0, 255, 255, 255}));
    for (int f = 1; f < 6; f++) EXPECT_EQ(lit.faces[f].light_offset, -1) << f;
    // The same map as the unculled run's face 0, which is stored first too.
    ASSERT_EQ(unculled.faces[0].light_offset, 0);
    ASSERT_FALSE(lit.light.empty());
    ASSERT_GE(unculled.light.size(), lit.light.size());
    EXPECT_TRUE(std::equal(lit.light.begin(), lit.light.end(), unculled.light.begin()));
  }
}

TEST(EdgeLimits, LightMapsBeyondTheLightingLumpEndTheRunAtTheFaceThatOverruns) {
  // Every face of 17 x 17 samples gets four maps: 1156 bytes, a multiple of
  // 4. 907 faces fit into 1048576 bytes; face 907 overruns.
  testkit::GameTree tree;
  ResetLight();
  BuildBoxRoom(Vec(-128, -128, -128), Vec(128, 128, 128));
  AddWallCopies(1000);
  SetWorldModel(bsp.numfaces, Vec(-128, -128, -128), Vec(128, 128, 128));
  std::string text = kWorld;
  for (int style = 1; style <= 4; style++)
    text += "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"style\" \"" +
            std::to_string(style) + "\"\n}\n";
  SetEntityText(text);
  fs::path path = tree.maps() / "edge.bsp";
  WriteBsp(path.string());
  const std::string before = testkit::ReadFile(path);
  testkit::RunResult r = testkit::Run(testkit::GlowenPath(), {"maps/edge"}, tree.game(), 300);
  EXPECT_EQ(r.exit_code, 1);
  std::string expected =
      std::string(kBanner) + "Warning: Map is not vised, fast lighting disabled\n5 entities read\n";
  for (int f = 0; f <= 907; f++) expected += "LightFace: (" + std::to_string(f) + "/1006)\r";
  expected += "************ ERROR ************\nGetFileSpace: overrun\n";
  EXPECT_TRUE(r.out == expected) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  EXPECT_EQ(testkit::ReadFile(path), before);
}

// A face whose extents stay at their start values (no edges, or texture
// axes that are no numbers) has a negative grid size on both axes: the
// extents pass, and the size of its light map, (grid_size + 1) squared, is
// far above 1296. A special face without edges is passed over.
TEST(EdgeLimits, AFaceWithoutExtentsEndsTheRunWithBadLightmapSize) {
  struct Case {
    const char *what;
    std::function<void()> spoil;
    const char *message;  // nullptr: the run succeeds
  } cases[] = {
      {"a face without edges", [] { bsp.faces[3].edge_count = 0; }, "Bad lightmap size"},
      {"a face of a negative edge count", [] { bsp.faces[3].edge_count = -4; },
       "Bad lightmap size"},
      {"texture axes that are no numbers",
       [] {
         const int tex = AddAxialTexInfo(1);  // face 2 shares the wall's own
         bsp.faces[3].texinfo_index = (int16_t)tex;
         bsp.texinfo[tex].s_vector[0] = bsp.texinfo[tex].s_vector[1] =
             bsp.texinfo[tex].s_vector[2] = NAN;
         bsp.texinfo[tex].t_vector[0] = bsp.texinfo[tex].t_vector[1] =
             bsp.texinfo[tex].t_vector[2] = NAN;
       },
       "Bad lightmap size"},
      {"a special face without edges",
       [] {
         bsp.faces[3].edge_count = 0;
         bsp.faces[3].texinfo_index = (int16_t)AddAxialTexInfo(1, TEXFLAG_SPECIAL);
       },
       nullptr},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetLight();
    BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
    SetEntityText(std::string(kWorld) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n");
    c.spoil();
    fs::path path = tree.maps() / "edge.bsp";
    WriteBsp(path.string());
    const std::string before = testkit::ReadFile(path);
    testkit::RunResult r = testkit::Run(testkit::GlowenPath(), {"maps/edge"}, tree.game(), 120);
    const std::string head = std::string(kBanner) +
                             "Warning: Map is not vised, fast lighting disabled\n2 entities read\n";
    if (c.message) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out,
                head +
                    "LightFace: (0/6)\rLightFace: (1/6)\rLightFace: (2/6)\rLightFace: (3/6)\r"
                    "************ ERROR ************\n" +
                    c.message + "\n");
      EXPECT_EQ(testkit::ReadFile(path), before);
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      ResetLight();
      LoadBSPFile(path.string().c_str());
      EXPECT_EQ(bsp.faces[3].light_offset, -1);
      EXPECT_EQ(bsp.faces[4].light_offset, 3 * 28);
    }
  }
}

// ---- Area lights --------------------------------------------------------------
// A room x, y from -64 to 64, z from 0 to 100, with sky (or lava) above the
// ceiling up to z = 164. The ceiling is two special faces, x from -64 to 0
// and from 0 to 64, listed in the sky leaf (leaf 1) and in the room (leaf 2):
// their first leaf is the sky. Their samples, moved one unit behind them,
// lie at z = 101 on the 16-texel grid shifted back one step: both have a
// sample above x = -16, y = 0, exactly 100 units over the floor sample 39
// (floor: s = x, t = -y, 9 x 9 samples at z = 1).
void BuildSkyRoom(int above) {
  AddLeaf(LEAF_SOLID);
  const int x0 = AddPlane(Vec(1, 0, 0), -64), x1 = AddPlane(Vec(1, 0, 0), 64);
  const int y0 = AddPlane(Vec(0, 1, 0), -64), y1 = AddPlane(Vec(0, 1, 0), 64);
  const int z0 = AddPlane(Vec(0, 0, 1), 0), z1 = AddPlane(Vec(0, 0, 1), 100),
            z2 = AddPlane(Vec(0, 0, 1), 164);
  AddNode(x0, 1, LeafChild(0));
  AddNode(x1, LeafChild(0), 2);
  AddNode(y0, 3, LeafChild(0));
  AddNode(y1, LeafChild(0), 4);
  AddNode(z0, 5, LeafChild(0));
  AddNode(z1, 6, LeafChild(2));
  AddNode(z2, LeafChild(0), LeafChild(1));
  const int floor_tex = AddAxialTexInfo(2);
  const int sky_tex = AddAxialTexInfo(2, TEXFLAG_SPECIAL);
  const int x_tex = AddAxialTexInfo(0), y_tex = AddAxialTexInfo(1);
  AddFace(z0, 0, floor_tex, {Vec(-64, -64, 0), Vec(64, -64, 0), Vec(64, 64, 0), Vec(-64, 64, 0)});
  AddFace(z1, 1, sky_tex,
          {Vec(-64, -64, 100), Vec(-64, 64, 100), Vec(0, 64, 100), Vec(0, -64, 100)});
  AddFace(z1, 1, sky_tex, {Vec(0, -64, 100), Vec(0, 64, 100), Vec(64, 64, 100), Vec(64, -64, 100)});
  AddFace(x0, 0, x_tex, {Vec(-64, -64, 0), Vec(-64, 64, 0), Vec(-64, 64, 100), Vec(-64, -64, 100)});
  AddFace(y0, 0, y_tex, {Vec(-64, -64, 0), Vec(-64, -64, 100), Vec(64, -64, 100), Vec(64, -64, 0)});
  AddLeaf(above, {1, 2});
  AddLeaf(LEAF_EMPTY, {0, 1, 2, 3, 4});
  SetWorldModel(bsp.numfaces, Vec(-64, -64, 0), Vec(64, 64, 164));
  SetEntityText(kWorld);
}

TEST(EdgeAreaLights, TwoSkyFacesAtOneHundredUnitsGiveTheBrightestSingleContribution) {
  struct Case {
    const char *what;
    int above;
    std::vector<std::string> options;
    int floor_byte;   // sample 39 of the floor; -1: no map
    int middle_byte;  // sample 40, under x = 0, y = 0
  } cases[] = {
      {"15250 / 100^2 x 250 = 381.25, halved; two emitters are not summed", LEAF_SKY, {}, 190, 190},
      {"-range 0.25", LEAF_SKY, {"-range", "0.25"}, 95, 95},
      {"-range 1 clips", LEAF_SKY, {"-range", "1"}, 255, 255},
      {"lava: 9250 / 100^2 x 250 = 231.25, halved", LEAF_LAVA, {}, 115, 115},
      // Emitter samples 32 texels apart, the second face's at x = -32 and 0:
      // the nearest to x = -16 is 101.27 away, 15250 / 10256 x 250 = 371.73.
      {"-areadensity 0.5", LEAF_SKY, {"-areadensity", "0.5"}, 185, 190},
      {"-areadensity 2", LEAF_SKY, {"-areadensity", "2"}, 190, 190},
      {"-noarealights", LEAF_SKY, {"-noarealights"}, -1, -1},
      {"water above emits nothing", LEAF_WATER, {}, -1, -1},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetLight();
    BuildSkyRoom(c.above);
    Lit lit = LightTables(tree, c.options);
    for (int f : {1, 2}) {
      EXPECT_EQ(lit.faces[f].light_offset, -1) << "sky faces get no map";
      EXPECT_EQ(lit.Styles(f), (std::vector<int>{255, 255, 255, 255}));
    }
    if (c.floor_byte < 0) {
      EXPECT_EQ(lit.faces[0].light_offset, -1);
      EXPECT_EQ(lit.light.size(), 0u);
    } else {
      EXPECT_EQ(lit.Styles(0), (std::vector<int>{0, 255, 255, 255}));
      EXPECT_EQ(lit.Byte(0, 0, 39, 81), c.floor_byte);
      EXPECT_EQ(lit.Byte(0, 0, 40, 81), c.middle_byte);
    }
    const bool area_line = c.options.empty() || c.options[0] != "-noarealights";
    EXPECT_EQ(lit.run.out.find("Area lights lit ") != std::string::npos, area_line) << lit.run.out;
    EXPECT_EQ(lit.run.out.find("Skipped"), std::string::npos) << "no visibility data";
  }
}

// ---- Entity text as glowen writes it back --------------------------------------

TEST(EdgeEntityText, TheTextIsWrittenPairsReversedWithoutEmptyEntities) {
  struct Case {
    const char *what;
    std::string text;
    std::string written;
  } cases[] = {
      {"one pair of a 9-character key and a 10-character value: 29 characters", kWorld, kWorld},
      {"two pairs of one key: both written, the later first", "{\n\"a\" \"1\"\n\"a\" \"2\"\n}\n",
       "{\n\"a\" \"2\"\n\"a\" \"1\"\n}\n"},
      {"an entity without pairs is left out", std::string("{ }\n") + kWorld + "{\n}\n", kWorld},
      {"keys and values are copied byte for byte", "{\n\"k e y\" \"v\\al{ue\"\n}\n",
       "{\n\"k e y\" \"v\\al{ue\"\n}\n"},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetLight();
    BuildBoxRoom(Vec(-32, -32, -32), Vec(32, 32, 32));
    SetEntityText(c.text);
    Lit lit = LightTables(tree, {});
    EXPECT_EQ(lit.entities, c.written);
    EXPECT_EQ(lit.entdatasize, (int)c.written.size() + 1);
  }
  EXPECT_EQ(std::string(kWorld).size(), 29u);
}

// A map compiled by kilnar: kilnar writes each entity's pairs newest first,
// glowen reads them in that order (so of two "light" pairs the one that came
// first in the map source is read last and wins) and writes them back turned
// round once more, in the order of the source.
std::string RoomBrush(int x0, int y0, int z0, int x1, int y1, int z1) {
  auto side = [](int ax, int ay, int az, int bx, int by, int bz, int cx, int cy, int cz) {
    char line[160];
    snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) wall 0 0 0 1 1\n", ax, ay,
             az, bx, by, bz, cx, cy, cz);
    return std::string(line);
  };
  return "{\n" + side(x0, y0, z0, x0, y0 + 1, z0, x0, y0, z0 + 1) +
         side(x1, y0, z0, x1, y0, z0 + 1, x1, y0 + 1, z0) +
         side(x0, y0, z0, x0, y0, z0 + 1, x0 + 1, y0, z0) +
         side(x0, y1, z0, x0 + 1, y1, z0, x0, y1, z0 + 1) +
         side(x0, y0, z0, x0 + 1, y0, z0, x0, y0 + 1, z0) +
         side(x0, y0, z1, x0, y0 + 1, z1, x0 + 1, y0, z1) + "}\n";
}

TEST(EdgeEntityText, AKilnarFileComesBackInTheOrderOfTheSourceAndTheFirstOfTwoPairsWins) {
  const std::string world_pairs = "\"classname\" \"worldspawn\"\n\"message\" \"a b\"\n";
  const std::string light_pairs =
      "\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n\"light\" \"100\"\n\"light\" \"250\"\n";
  const std::string map =
      "{\n" + world_pairs + RoomBrush(-144, -144, -16, 144, 144, 0) +
      RoomBrush(-144, -144, 128, 144, 144, 144) + RoomBrush(-144, -144, 0, -128, 144, 128) +
      RoomBrush(128, -144, 0, 144, 144, 128) + RoomBrush(-128, -144, 0, 128, -128, 128) +
      RoomBrush(-128, 128, 0, 128, 144, 128) + "}\n{\n" + light_pairs + "}\n";
  testkit::GameTree tree;
  tree.WriteMap("room.map", map);
  testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/room.map"}, tree.game(), 120);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  fs::path path = tree.maps() / "room.bsp";
  ResetLight();
  LoadBSPFile(path.string().c_str());
  EXPECT_STREQ(bsp.entdata,
               "{\n\"message\" \"a b\"\n\"classname\" \"worldspawn\"\n}\n"
               "{\n\"light\" \"250\"\n\"light\" \"100\"\n\"origin\" \"0 0 64\"\n\"classname\" "
               "\"light\"\n}\n");

  testkit::RunResult lit = testkit::Run(testkit::GlowenPath(), {"maps/room"}, tree.game(), 120);
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  ResetLight();
  LoadBSPFile(path.string().c_str());
  const std::string written = "{\n" + world_pairs + "}\n{\n" + light_pairs + "}\n";
  EXPECT_EQ(std::string(bsp.entdata), written);
  EXPECT_EQ(bsp.entdatasize, (int)written.size() + 1);
  // The light is 100: the floor and ceiling samples 63 units from it get
  // (100 - 63) halved = 18, the brightest byte of the lump; the walls, 128
  // units away, are out of its reach.
  ASSERT_GT(bsp.lightdatasize, 0);
  int brightest = 0;
  for (int i = 0; i < bsp.lightdatasize; i++)
    brightest = std::max(brightest, (int)bsp.lightdata[i]);
  EXPECT_EQ(brightest, 18);
}

}  // namespace
