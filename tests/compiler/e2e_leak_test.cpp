// End-to-end runs of kilnar on sealed and leaking rooms: the portal file, the
// leak report and trail, the filled or unfilled tree in the BSP file, and the
// effect of T-junction mending on the world's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/mathlib.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::GameTree;

struct Box {
  int x0, y0, z0, x1, y1, z1;
  const char *texture = "wall";
};

std::string BrushText(const Box &b) {
  return mapsource::BoxBrush({{b.x0, b.y0, b.z0}, {b.x1, b.y1, b.z1}}, b.texture);
}

std::string Light(int x, int y, int z) {
  char text[128];
  snprintf(text, sizeof text, "{\n\"classname\" \"light\"\n\"origin\" \"%d %d %d\"\n}\n", x, y, z);
  return text;
}

std::string MapText(const std::vector<Box> &brushes, const std::string &entities) {
  std::string s = "{\n\"classname\" \"worldspawn\"\n";
  for (const Box &b : brushes) s += BrushText(b);
  s += "}\n";
  return s + entities;
}

// The room: inside -128..128 on x and y, 0..128 on z, walls 16 thick.
std::vector<Box> RoomBrushes() {
  return {
      {-144, -144, -16, 144, 144, 0},    // floor
      {-144, -144, 128, 144, 144, 144},  // ceiling
      {-144, -144, 0, -128, 144, 128},   // west
      {128, -144, 0, 144, 144, 128},     // east
      {-128, -144, 0, 128, -128, 128},   // south
      {-128, 128, 0, 128, 144, 128},     // north
  };
}

// The same room with a one-unit gap through the east wall at 0 <= y <= 1.
std::vector<Box> LeakingRoomBrushes() {
  std::vector<Box> b = RoomBrushes();
  b[3] = {128, -144, 0, 144, 0, 128};
  b.push_back({128, 1, 0, 144, 144, 128});
  return b;
}

// Two rooms of different sizes joined by a doorway through a shared wall.
std::vector<Box> TwoRoomBrushes() {
  return {
      // Room A: inside -256..0, -128..128, 0..128.
      {-272, -144, -16, 0, 144, 0},
      {-272, -144, 128, 0, 144, 144},
      {-272, -144, 0, -256, 144, 128},
      {-256, -144, 0, 0, -128, 128},
      {-256, 128, 0, 0, 144, 128},
      // The shared wall x 0..16 with a doorway -32..32 up to z = 64.
      {0, -144, 0, 16, -32, 128},
      {0, 32, 0, 16, 144, 128},
      {0, -32, 64, 16, 32, 128},
      // Room B: inside 16..272, -64..64, 0..96.
      {0, -80, -16, 288, 80, 0},
      {16, -80, 96, 288, 80, 112},
      {272, -80, 0, 288, 80, 96},
      {16, -80, 0, 272, -64, 96},
      {16, 64, 0, 272, 80, 96},
  };
}

struct Compile {
  testkit::RunResult result;
  fs::path bsp, prt, pts;
};

Compile RunKilnar(const GameTree &tree, const std::string &text,
                  std::vector<std::string> options = {}) {
  fs::path source = tree.WriteMap("room.map", text);
  Compile c;
  c.bsp = tree.maps() / "room.bsp";
  c.prt = tree.maps() / "room.prt";
  c.pts = tree.maps() / "room.pts";
  std::vector<std::string> args;
  for (const std::string &o : options) args.push_back(o);
  args.push_back(source.string());
  c.result = testkit::Run(testkit::KilnarPath(), args, tree.maps(), 300);
  return c;
}

// Contents of the world leaf containing p, walking the loaded BSP tables.
int WorldContentsAt(float x, float y, float z) {
  Vector3 p = {{x, y, z}};
  int node = bsp.models[0].head_nodes[0];
  while (node >= 0) {
    const BspNode &n = bsp.nodes[node];
    const BspPlane &plane = bsp.planes[n.plane_index];
    double d = VecDot(plane.normal, p) - plane.distance;
    node = n.children[d > 0 ? 0 : 1];
  }
  return bsp.leafs[~node].contents;
}

// Index of the world leaf containing p.
int WorldLeafAt(const Vector3 &p) {
  int node = bsp.models[0].head_nodes[0];
  while (node >= 0) {
    const BspNode &n = bsp.nodes[node];
    const BspPlane &plane = bsp.planes[n.plane_index];
    double d = VecDot(plane.normal, p) - plane.distance;
    node = n.children[d > 0 ? 0 : 1];
  }
  return ~node;
}

double Distance(const Vector3 &a, const Vector3 &b) {
  Vector3 d;
  VecSubtract(a, b, d);
  return VecLength(d);
}

struct PortalLine {
  int count, a, b;
  std::vector<Vector3> points;
};

struct PortalFile {
  std::string magic;
  int leafs = -1, portals = -1;
  std::vector<PortalLine> lines;
};

PortalFile ParsePortalFile(const fs::path &path) {
  PortalFile f;
  std::istringstream in(testkit::ReadFile(path));
  in >> f.magic >> f.leafs >> f.portals;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    PortalLine p;
    std::istringstream ls(line);
    ls >> p.count >> p.a >> p.b;
    for (int i = 0; i < p.count; i++) {
      // "(x y z ) ": the parenthesis is written against the first number.
      std::string close;
      Vector3 v;
      ls >> std::ws;
      EXPECT_EQ(ls.get(), '(');
      ls >> v[0] >> v[1] >> v[2] >> close;
      EXPECT_EQ(close, ")");
      p.points.push_back(v);
    }
    EXPECT_EQ(line.back(), ' ') << "a portal line ends with a space";
    f.lines.push_back(p);
  }
  return f;
}

int WorldNonSolidLeafs() {
  // The world's leafs are 1 ... its visible leaf count (leaf 0 is the shared
  // solid leaf).
  int count = 0;
  for (int i = 1; i <= bsp.models[0].vis_leaf_count; i++)
    count += bsp.leafs[i].contents != LEAF_SOLID;
  return count;
}

void LoadBsp(const fs::path &path) {
  ResetBspTables();
  LoadBSPFile(path.string().c_str());
}

TEST(EndToEndFill, ASealedRoomWithALightIsFilledAndGetsAPortalFile) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(RoomBrushes(), Light(0, 0, 40)));
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  // The world's outside was filled in the reported (first) hull pass.
  EXPECT_NE(c.result.out.find(" outleafs\n"), std::string::npos) << c.result.out;
  EXPECT_EQ(c.result.out.find("reached occupant"), std::string::npos);
  EXPECT_NE(c.result.out.find("writing " + c.prt.string() + "\n"), std::string::npos);
  // A convex room: the rebuilt tree has one empty leaf and no portal between
  // two empty leafs.
  EXPECT_EQ(testkit::ReadFile(c.prt), "PRT1\n1\n0\n");
  ASSERT_TRUE(testkit::FileExists(c.pts));
  EXPECT_EQ(testkit::ReadFile(c.pts), "");

  LoadBsp(c.bsp);
  EXPECT_EQ(WorldContentsAt(0, 0, 40), LEAF_EMPTY);
  EXPECT_EQ(WorldContentsAt(100, -100, 10), LEAF_EMPTY);
  EXPECT_EQ(WorldContentsAt(136, 0, 64), LEAF_SOLID);   // in the east wall
  EXPECT_EQ(WorldContentsAt(160, 0, 64), LEAF_SOLID);   // outside the walls
  EXPECT_EQ(WorldContentsAt(0, -160, 64), LEAF_SOLID);  // outside the walls
  EXPECT_EQ(WorldContentsAt(0, 0, 155), LEAF_SOLID);    // above the ceiling
  EXPECT_EQ(WorldContentsAt(-160, 160, -30), LEAF_SOLID);
  EXPECT_EQ(WorldNonSolidLeafs(), 1);
}

TEST(EndToEndFill, TheRoomWithAOneUnitGapLeaks) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(LeakingRoomBrushes(), Light(0, 0, 40)), {"-verbose"});
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  const std::string bang = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
  const std::string report = bang +
                             "reached occupant at: (   0,   0,  40)\nno filling performed\n" +
                             "leak file written to " + c.pts.string() + "\n" + bang;
  // The clip hulls grow the walls over the gap; the draw hull leaks.
  EXPECT_EQ(testkit::CountOf(c.result.out, report), 1) << c.result.out;
  EXPECT_EQ(testkit::CountOf(c.result.out, " outleafs\n"), 2) << c.result.out;
  EXPECT_FALSE(testkit::FileExists(c.prt));
  EXPECT_EQ(c.result.out.find("writing " + c.prt.string()), std::string::npos);

  // The trail follows the flood's path from the void through the gap to the
  // entity. Segments are written nearest the entity first, each stepping 2
  // units from the portal farther out towards the one nearer the entity: the
  // first starts on the portal from the gap into the room and heads inside.
  std::vector<Vector3> trail = testkit::ReadTrail(c.pts);
  ASSERT_GE(trail.size(), 10u);
  EXPECT_FLOAT_EQ(trail[0][0], 128);
  EXPECT_GE(trail[0][1], 0);
  EXPECT_LE(trail[0][1], 1);
  EXPECT_NEAR(Distance(trail[0], trail[1]), 2, 1e-3);
  EXPECT_LT(trail[1][0], trail[0][0]);
  size_t steps = 0;
  for (size_t i = 1; i < trail.size(); i++)
    steps += std::fabs(Distance(trail[i - 1], trail[i]) - 2) < 1e-3;
  EXPECT_GE(steps, trail.size() * 9 / 10) << "segments of 2-unit steps";
  // Everything lies inside the outside box, and the segment farthest from
  // the entity ends out in the void beyond the walls.
  for (const Vector3 &p : trail) {
    for (int k = 0; k < 2; k++) {
      EXPECT_LE(std::fabs(p[k]), 144 + 24);
    }
    EXPECT_GE(p[2], -16 - 24);
    EXPECT_LE(p[2], 144 + 24);
  }
  const Vector3 &last = trail.back();
  EXPECT_TRUE(std::fabs(last[0]) > 144 || std::fabs(last[1]) > 144 || last[2] < -16 ||
              last[2] > 144)
      << last[0] << " " << last[1] << " " << last[2];

  // The first, unfilled tree is in the file: the space outside is empty.
  LoadBsp(c.bsp);
  EXPECT_EQ(WorldContentsAt(0, 0, 40), LEAF_EMPTY);
  EXPECT_EQ(WorldContentsAt(136, -50, 64), LEAF_SOLID);
  EXPECT_EQ(WorldContentsAt(160, 0, 64), LEAF_EMPTY);
  EXPECT_EQ(WorldContentsAt(0, -160, 64), LEAF_EMPTY);
}

TEST(EndToEndFill, ARoomOpenOnlyToTheSkyDoesNotLeak) {
  GameTree tree;
  std::vector<Box> brushes = RoomBrushes();
  // A hole through the ceiling, filled by a sky brush.
  brushes[1] = {-144, -144, 128, 144, -32, 144};
  brushes.push_back({-144, 32, 128, 144, 144, 144});
  brushes.push_back({-144, -32, 128, -32, 32, 144});
  brushes.push_back({32, -32, 128, 144, 32, 144});
  brushes.push_back({-32, -32, 128, 32, 32, 144, "sky1"});
  Compile c = RunKilnar(tree, MapText(brushes, Light(0, 0, 40)), {"-verbose"});
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  EXPECT_EQ(c.result.out.find("reached occupant"), std::string::npos) << c.result.out;
  EXPECT_TRUE(testkit::FileExists(c.prt));
  EXPECT_EQ(testkit::ReadFile(c.pts), "");
}

TEST(EndToEndFill, AnEntityInsideAWallIsIgnored) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(RoomBrushes(), Light(136, 0, 64)));
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  for (int hull : {1, 2, 0}) {
    EXPECT_NE(c.result.out.find("Hullnum " + std::to_string(hull) +
                                ": No entities in empty space -- no filling performed\n"),
              std::string::npos)
        << c.result.out;
  }
  EXPECT_FALSE(testkit::FileExists(c.prt));
  EXPECT_FALSE(testkit::FileExists(c.pts));
  LoadBsp(c.bsp);
  EXPECT_EQ(WorldContentsAt(160, 0, 64), LEAF_EMPTY);  // nothing filled
}

TEST(EndToEndFill, NofillSkipsTheFillAndThePortalFile) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(RoomBrushes(), Light(0, 0, 40)), {"-nofill"});
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  EXPECT_EQ(c.result.out.find("outleafs"), std::string::npos);
  EXPECT_FALSE(testkit::FileExists(c.prt));
  EXPECT_FALSE(testkit::FileExists(c.pts));
}

// Edges of the world model used by exactly one of its faces.
int LonelyWorldEdges() {
  std::map<int, int> uses;
  const BspModel &world = bsp.models[0];
  for (int f = world.first_face; f < world.first_face + world.face_count; f++) {
    const BspFace &face = bsp.faces[f];
    for (int e = 0; e < face.edge_count; e++) uses[std::abs(bsp.surfedges[face.first_edge + e])]++;
  }
  int lonely = 0;
  for (const auto &[edge, count] : uses) lonely += count == 1;
  return lonely;
}

TEST(EndToEndFill, TheTwoRoomMapGetsAConsistentPortalFile) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(TwoRoomBrushes(), Light(-128, 0, 40) + Light(144, 0, 28)));
  ASSERT_EQ(c.result.exit_code, 0) << c.result.out;
  PortalFile prt = ParsePortalFile(c.prt);
  EXPECT_EQ(prt.magic, "PRT1");
  EXPECT_EQ((int)prt.lines.size(), prt.portals);
  EXPECT_GE(prt.leafs, 2);
  EXPECT_GE(prt.portals, 1);

  LoadBsp(c.bsp);
  // Portal-file leaf k is world leaf k + 1.
  EXPECT_EQ(WorldNonSolidLeafs(), prt.leafs);
  for (const PortalLine &p : prt.lines) {
    ASSERT_GE(p.count, 3);
    ASSERT_LT(p.a, prt.leafs);
    ASSERT_LT(p.b, prt.leafs);
    // A point of the polygon, nudged along its normal either way, lies in
    // the two leafs the line names: A in front, B behind.
    Vector3 e1, e2, n, mid = {{0, 0, 0}};
    VecSubtract(p.points[0], p.points[1], e1);
    VecSubtract(p.points[2], p.points[1], e2);
    VecCross(e1, e2, n);
    VecNormalize(n);
    for (const Vector3 &q : p.points) {
      for (int k = 0; k < 3; k++) mid[k] += q[k] / p.count;
    }
    Vector3 front, back;
    VecMulAdd(mid, 0.5, n, front);
    VecMulAdd(mid, -0.5, n, back);
    EXPECT_EQ(WorldLeafAt(front), p.a + 1);
    EXPECT_EQ(WorldLeafAt(back), p.b + 1);
  }
  // Both lights stand in empty leafs that the file numbers.
  int a = WorldLeafAt({{-128, 0, 40}});
  int b = WorldLeafAt({{144, 0, 28}});
  EXPECT_NE(bsp.leafs[a].contents, LEAF_SOLID);
  EXPECT_NE(bsp.leafs[b].contents, LEAF_SOLID);
  EXPECT_EQ(WorldContentsAt(-300, 0, 64), LEAF_SOLID);
  EXPECT_EQ(WorldContentsAt(200, 100, 48), LEAF_SOLID);
}

TEST(EndToEndFill, TjunctionMendingLeavesFewerLonelyEdgesThanNotjunc) {
  GameTree tree;
  std::string text = MapText(TwoRoomBrushes(), Light(-128, 0, 40) + Light(144, 0, 28));
  Compile mended = RunKilnar(tree, text, {"-verbose"});
  ASSERT_EQ(mended.result.exit_code, 0) << mended.result.out;
  EXPECT_NE(mended.result.out.find("---- tjunc ----\n"), std::string::npos);
  EXPECT_NE(mended.result.out.find(" edges added by tjunctions\n"), std::string::npos);
  EXPECT_EQ(mended.result.out.find("\n0 edges added by tjunctions\n"), std::string::npos)
      << "the doorway and the rooms of different heights make T-junctions";
  LoadBsp(mended.bsp);
  int with_tjunc = LonelyWorldEdges();

  Compile plain = RunKilnar(tree, text, {"-verbose", "-notjunc"});
  ASSERT_EQ(plain.result.exit_code, 0) << plain.result.out;
  EXPECT_NE(plain.result.out.find("---- tjunc ----\n"), std::string::npos);
  EXPECT_EQ(plain.result.out.find("edges added by tjunctions"), std::string::npos);
  LoadBsp(plain.bsp);
  int without = LonelyWorldEdges();

  printf("edges used by one face only: %d mended, %d with -notjunc\n", with_tjunc, without);
  EXPECT_LT(with_tjunc, without);
  EXPECT_EQ(with_tjunc, 0) << "a sealed all-solid map has no open edges after mending";
}

}  // namespace

namespace {

// A player start 8 units from the east wall: in the collision hulls the
// grown wall covers it, so the clip hull passes place nothing and only the
// hull 0 pass, whose stage output is off without -verbose, finds the leak.
std::string PlayerStartNearTheWall() {
  return "{\n\"classname\" \"info_player_start\"\n\"origin\" \"120 0 40\"\n}\n";
}

std::string LeakLine(const fs::path &pts) {
  return "WARNING: the world leaks: entity 1 (info_player_start) at (120 0 40) reaches the void; "
         "leak trail in " +
         pts.string() + "; no portal file written\n";
}

TEST(EndToEndLeakWarning, ALeakOnlyTheDrawHullSeesIsReportedLastOnceWhateverTheOptions) {
  struct Case {
    std::vector<std::string> options;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{}, 0}, {{"-verbose"}, 0}, {{"-leakfail"}, 2}, {{"-verbose", "-leakfail"}, 2}};
  for (const Case &k : cases) {
    GameTree tree;
    Compile c = RunKilnar(tree, MapText(LeakingRoomBrushes(), PlayerStartNearTheWall()), k.options);
    const bool verbose = k.options.size() && k.options[0] == "-verbose";
    SCOPED_TRACE(testing::PrintToString(k.options));
    EXPECT_EQ(c.result.exit_code, k.exit_code) << c.result.out;
    for (int hull : {1, 2})
      EXPECT_EQ(testkit::CountOf(c.result.out, "Hullnum " + std::to_string(hull) +
                                                   ": No entities in empty space"),
                1)
          << c.result.out;
    // The fill's own report shows only with -verbose; the warning always,
    // once, as the last line.
    EXPECT_EQ(testkit::CountOf(c.result.out, "reached occupant at: ( 120,   0,  40)\n"),
              verbose ? 1 : 0)
        << c.result.out;
    const std::string line = LeakLine(c.pts);
    EXPECT_EQ(testkit::CountOf(c.result.out, "WARNING: the world leaks"), 1) << c.result.out;
    ASSERT_GE(c.result.out.size(), line.size());
    EXPECT_EQ(c.result.out.substr(c.result.out.size() - line.size()), line) << c.result.out;
    EXPECT_TRUE(testkit::FileExists(c.bsp));
    EXPECT_FALSE(testkit::FileExists(c.prt));
    EXPECT_FALSE(testkit::ReadTrail(c.pts).empty());
  }
}

TEST(EndToEndLeakWarning, ASealedWorldPrintsNoWarningAndExitsZeroEvenWithLeakfail) {
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, std::vector<std::string>{"-leakfail"}}) {
    GameTree tree;
    Compile c = RunKilnar(tree, MapText(RoomBrushes(), PlayerStartNearTheWall()), options);
    EXPECT_EQ(c.result.exit_code, 0) << c.result.out;
    EXPECT_EQ(c.result.out.find("leaks"), std::string::npos) << c.result.out;
    EXPECT_TRUE(testkit::FileExists(c.prt));
    EXPECT_EQ(testkit::ReadFile(c.pts), "");
    // The run ends as it always did, with the elapsed time.
    EXPECT_NE(c.result.out.rfind(" seconds elapsed\n"), std::string::npos);
    EXPECT_EQ(c.result.out.substr(c.result.out.size() - 17), " seconds elapsed\n");
  }
}

// An entity without a class name is named by what its key holds, nothing;
// its origin is rounded to whole units as in the fill's report.
TEST(EndToEndLeakWarning, NamesTheEntityNumberAnEmptyClassNameAndTheRoundedOrigin) {
  GameTree tree;
  Compile c = RunKilnar(tree, MapText(LeakingRoomBrushes(), "{\n\"origin\" \"-20.4 8.6 36\"\n}\n"),
                        {"-verbose"});
  EXPECT_EQ(c.result.exit_code, 0) << c.result.out;
  EXPECT_EQ(testkit::CountOf(c.result.out, "reached occupant at: ( -20,   9,  36)\n"), 1)
      << c.result.out;
  EXPECT_EQ(
      testkit::CountOf(c.result.out,
                       "WARNING: the world leaks: entity 1 () at (-20 9 36) reaches the void"),
      1)
      << c.result.out;
}

}  // namespace
