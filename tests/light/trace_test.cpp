// Face leafs, leaf lookup, visibility rows, input checks and the occlusion
// test, on small BSP tables built in the test.
#include "light/trace.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/pair_lanes.h"
#include "light/settings.h"
#include "light/state.h"
#include "support/bspbuild.h"
#include "support/testkit.h"

using namespace bspbuild;
using testkit::ExpectFatal;

namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLight();
    SetFatalMode(FatalMode::Throw);
  }
  void TearDown() override { SetFatalMode(FatalMode::Exit); }
};

// ---- Face leafs ----------------------------------------------------------

TEST_F(TraceTest, AFaceListedByManyLeafsKeepsEveryLeafInIncreasingOrder) {
  // Face 1 is named by every leaf, face 0 by every other one, face 2 by the
  // last leaf only.
  for (int leafs : {1, 15, 16, 20, 300}) {
    SCOPED_TRACE(leafs);
    ResetLight();
    AddLeaf(LEAF_SOLID);  // leaf 0 lists nothing
    for (int i = 1; i <= leafs; i++) {
      std::vector<int> faces = {1};
      if (i % 2) faces.insert(faces.begin(), 0);
      if (i == leafs) faces.push_back(2);
      AddLeaf(LEAF_EMPTY, faces);
    }
    BuildFaceLeafLists();
    ASSERT_EQ(light_work.face_leafs[1].count, leafs);
    for (int i = 0; i < leafs; i++) EXPECT_EQ(light_work.face_leafs[1].leafs[i], i + 1);
    ASSERT_EQ(light_work.face_leafs[0].count, (leafs + 1) / 2);
    for (int i = 0; i < light_work.face_leafs[0].count; i++)
      EXPECT_EQ(light_work.face_leafs[0].leafs[i], 2 * i + 1);
    ASSERT_EQ(light_work.face_leafs[2].count, 1);
    EXPECT_EQ(light_work.face_leafs[2].leafs[0], leafs);
    EXPECT_EQ(light_work.face_leafs[3].count, 0);
  }
}

TEST_F(TraceTest, LeafsThatShareMarksurfacesBeyondTheEntryLimitAreFatal) {
  // Every leaf names the same run of 65535 marksurfaces: the 17th leaf
  // brings the entries past MAX_FACE_LEAF_ENTRIES; 16 such leafs fit.
  for (int leafs : {16, 17}) {
    SCOPED_TRACE(leafs);
    ResetLight();
    bsp.nummarksurfaces = MAX_MAP_MARKSURFACES;
    for (int m = 0; m < MAX_MAP_MARKSURFACES; m++) bsp.marksurfaces[m] = (uint16_t)(m % 7);
    for (int l = 0; l < leafs; l++) {
      const int leaf = AddLeaf(LEAF_EMPTY);
      bsp.leafs[leaf].first_marksurface = 0;
      bsp.leafs[leaf].marksurface_count = MAX_MAP_MARKSURFACES;
    }
    if (leafs == 17) {
      EXPECT_EQ(ExpectFatal([] { BuildFaceLeafLists(); }),
                "BuildFaceLeafLists: leafs 0 to 16 name faces 1114095 times, more than "
                "MAX_FACE_LEAF_ENTRIES (1048560)");
      continue;
    }
    BuildFaceLeafLists();
    // 65535 = 7 x 9362 + 1: face 0 is named once more per leaf than face 6.
    EXPECT_EQ(light_work.face_leafs[0].count, 16 * 9363);
    EXPECT_EQ(light_work.face_leafs[6].count, 16 * 9362);
    EXPECT_EQ(light_work.face_leafs[6].leafs[9362], 1) << "leaf 0's entries come first";
  }
}

TEST_F(TraceTest, ALeafThatNamesAFaceTwiceIsListedTwiceAndOtherFacesKeepTheirOwnLists) {
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY, {2, 0, 2});
  AddLeaf(LEAF_WATER, {2});
  BuildFaceLeafLists();
  EXPECT_EQ(light_work.face_leafs[0].count, 1);
  EXPECT_EQ(light_work.face_leafs[1].count, 0);
  ASSERT_EQ(light_work.face_leafs[2].count, 3);
  EXPECT_EQ(light_work.face_leafs[2].leafs[0], 1);
  EXPECT_EQ(light_work.face_leafs[2].leafs[1], 1);
  EXPECT_EQ(light_work.face_leafs[2].leafs[2], 2);
}

TEST_F(TraceTest, BuildingTheListsAgainStartsFromEmptyLists) {
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY, {0});
  BuildFaceLeafLists();
  BuildFaceLeafLists();
  EXPECT_EQ(light_work.face_leafs[0].count, 1);
}

// ---- LeafForPoint --------------------------------------------------------

TEST_F(TraceTest, LeafForPointFindsTheRoomTheSolidAndMinusOneOnAPlane) {
  BuildBoxRoom(Vec(0, 0, 0), Vec(64, 64, 64));
  EXPECT_EQ(LeafForPoint(Vec(32, 32, 32)), 1);
  EXPECT_EQ(LeafForPoint(Vec(-10, 32, 32)), 0);
  EXPECT_EQ(LeafForPoint(Vec(32, 32, 100)), 0);
  EXPECT_EQ(LeafForPoint(Vec(0, 32, 32)), -1) << "on the root node's plane";
  EXPECT_EQ(LeafForPoint(Vec(32, 64, 32)), -1) << "on a deeper node's plane";
  EXPECT_EQ(LeafForPoint(Vec(32, 32, 0.001f)), 1);
}

// ---- Visibility rows -----------------------------------------------------

// Leafs 0 .. count-1; leaf 1 holds the row, leaf 2 is water.
void BuildVisLeafs(int count, const std::vector<unsigned char> &row) {
  AddLeaf(LEAF_SOLID, {}, 0);
  int offset = AddVisRow(row);
  AddLeaf(LEAF_EMPTY, {}, offset);
  AddLeaf(LEAF_WATER, {}, -1);
  while (bsp.numleafs < count) AddLeaf(LEAF_EMPTY, {}, -1);
}

TEST_F(TraceTest, VisibilityRowsAreDecodedBitByBitAndRunByRun) {
  struct Case {
    const char *what;
    std::vector<unsigned char> row;
    int leaf;
    int seen;
  } cases[] = {
      {"run of 3 zero bytes hides leaf 1", {0, 3, 0xff}, 1, 0},
      {"run of 3 zero bytes hides leaf 24", {0, 3, 0xff}, 24, 0},
      {"the byte after the run decides leaf 25", {0, 3, 0xff}, 25, 1},
      {"the byte after the run decides leaf 26", {0, 3, 0xfd}, 26, 0},
      {"byte 5 shows leaf 1", {5}, 1, 1},
      {"byte 5 hides leaf 2", {5}, 2, 0},
      {"byte 5 shows leaf 3", {5}, 3, 1},
      {"byte 5 hides leaf 4", {5}, 4, 0},
      {"byte 5 hides leaf 8", {5}, 8, 0},
      {"second byte holds leafs 9 to 16", {0x01, 0x80}, 16, 1},
      {"a zero count byte is a run of nothing", {0, 0, 0x02}, 2, 1},
      {"leaf 0 has no bit", {0xff}, 0, 0},
      {"a row shorter than the leafs hides the rest", {0xff}, 20, 0},
  };
  for (const Case &c : cases) {
    ResetLight();
    BuildVisLeafs(40, c.row);
    EXPECT_EQ(LeafCanSeeLeaf(1, c.leaf), c.seen) << c.what;
  }
}

TEST_F(TraceTest, TheRowEndsAtTheNumberOfLeafs) {
  // Five leafs: the row covers leafs 1 to 4; a second byte is never read.
  BuildVisLeafs(5, {0x00, 0x01, 0xff});
  EXPECT_EQ(LeafCanSeeLeaf(1, 4), 0);
  EXPECT_EQ(LeafCanSeeLeaf(1, 9), 0) << "beyond the leafs";
}

TEST_F(TraceTest, UndecidableQuestionsAnswerSeen) {
  BuildVisLeafs(8, {0x00, 0x01});
  EXPECT_EQ(LeafCanSeeLeaf(1, 3), 0);
  EXPECT_EQ(LeafCanSeeLeaf(-1, 3), 1) << "a light on a plane";
  EXPECT_EQ(LeafCanSeeLeaf(1, -1), 1);
  EXPECT_EQ(LeafCanSeeLeaf(3, 1), 1) << "leaf without a row";
  light_settings.fast_lighting = 0;
  EXPECT_EQ(LeafCanSeeLeaf(1, 3), 1) << "fast lighting off";
}

TEST_F(TraceTest, TransparentWaterNeverCullsALeafThatIsNotEmpty) {
  BuildVisLeafs(8, {0x00, 0x01});
  EXPECT_EQ(LeafCanSeeLeaf(1, 2), 0) << "water leaf 2 hidden by the row";
  light_settings.transparent_water = 1;
  EXPECT_EQ(LeafCanSeeLeaf(1, 2), 1) << "b in water";
  EXPECT_EQ(LeafCanSeeLeaf(1, 3), 0) << "both empty: the row decides";
  bsp.leafs[1].contents = LEAF_SLIME;
  EXPECT_EQ(LeafCanSeeLeaf(1, 3), 1) << "a in slime";
}

TEST_F(TraceTest, ARowThatLeadsPastTheLumpStopsAtItsEnd) {
  BuildVisLeafs(40, {0xff});
  struct Case {
    const char *what;
    int offset;
    std::vector<unsigned char> lump;
    int leaf;
  } cases[] = {
      {"offset at the lump's end", 1, {0xff}, 1},
      {"offset far past the lump", 1000000, {0xff}, 1},
      {"negative offset", -7, {0xff}, 1},
      {"run count byte missing", 0, {0x00}, 1},
      {"run past the end", 0, {0x00, 0x01}, 9},
      {"bytes run out before the leaf", 0, {0xff, 0xff}, 30},
  };
  for (const Case &c : cases) {
    bsp.visdatasize = 0;
    AddVisRow(c.lump);
    bsp.leafs[1].vis_offset = c.offset;
    EXPECT_EQ(LeafCanSeeLeaf(1, c.leaf), 0) << c.what;
  }
}

// ---- Input checks --------------------------------------------------------

TEST_F(TraceTest, AWellFormedRoomPassesTheInputChecks) {
  BuildBoxRoom(Vec(0, 0, 0), Vec(64, 64, 64), true);
  ValidateLightInput();
  SUCCEED();
}

TEST_F(TraceTest, EveryBadIndexOfTheFileIsAFatalErrorThatNamesIt) {
  struct Case {
    const char *what;
    std::function<void()> spoil;
    const char *message;
  } cases[] = {
      {"no nodes", [] { bsp.numnodes = 0; }, "no nodes"},
      {"child node outside", [] { bsp.nodes[2].children[0] = 40; },
       "node 2 has child node 40, outside the 6 nodes"},
      {"child leaf outside", [] { bsp.nodes[5].children[1] = ~7; },
       "node 5 has child leaf 7, outside the 2 leafs"},
      {"leaf contents not negative", [] { bsp.leafs[1].contents = 3; },
       "leaf 1 has contents 3, which is no contents code"},
      {"node plane outside", [] { bsp.nodes[3].plane_index = 6; },
       "node 3 uses plane 6, outside the 6 planes"},
      {"negative node plane", [] { bsp.nodes[0].plane_index = -1; }, "node 0 uses plane -1"},
      {"cycle to the root", [] { bsp.nodes[5].children[1] = 0; }, "node 0 is reached twice"},
      {"self loop", [] { bsp.nodes[4].children[0] = 4; }, "node 4 is reached twice"},
      {"shared node", [] { bsp.nodes[2].children[1] = 4; }, "node 4 is reached twice"},
      {"marksurfaces outside", [] { bsp.leafs[1].marksurface_count = 9; },
       "leaf 1 lists marksurfaces 0 to 8, outside the 6 marksurfaces"},
      {"marksurface names a missing face", [] { bsp.marksurfaces[3] = 65535; },
       "marksurface 3 of leaf 1 names face 65535, outside the 6 faces"},
      {"face plane outside", [] { bsp.faces[1].plane_index = 99; }, "face 1 uses plane 99"},
      {"face texinfo outside", [] { bsp.faces[2].texinfo_index = 3; },
       "face 2 uses texinfo 3, outside the 3 texinfo"},
      {"negative texinfo", [] { bsp.faces[2].texinfo_index = -1; }, "face 2 uses texinfo -1"},
      {"surfedges outside", [] { bsp.faces[5].first_edge = 22; },
       "face 5 uses surfedges 22 to 25, outside the 24"},
      {"negative first edge", [] { bsp.faces[5].first_edge = -2; }, "face 5 uses surfedges -2"},
      {"edge outside", [] { bsp.surfedges[7] = -900; },
       "surfedge 7 of face 1 names edge 900, outside the 25 edges"},
      {"vertex outside", [] { bsp.edges[1].vertices[0] = 5000; },
       "names vertex 5000, outside the 24 vertexes"},
  };
  for (const Case &c : cases) {
    ResetLight();
    BuildBoxRoom(Vec(0, 0, 0), Vec(64, 64, 64));
    c.spoil();
    std::string message = ExpectFatal([] { ValidateLightInput(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(message.rfind("ValidateLightInput: ", 0), 0u) << c.what;
  }
}

// ---- Occlusion test ------------------------------------------------------

// Space along x: x < 0 empty (leaf 1); 0 < x < 16 a slab of `slab` contents
// (leaf 3); x > 16 empty (leaf 2). The file's nodes are stored out of walk
// order (the root's front child is node 2) so that the flat copy must number
// them itself.
void BuildSlab(int slab) {
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY);
  AddLeaf(LEAF_EMPTY);
  AddLeaf(slab);
  int x0 = AddPlane(Vec(1, 0, 0), 0);
  int x16 = AddPlane(Vec(1, 0, 0), 16);
  AddNode(x0, 2, LeafChild(1));
  AddNode(x16, LeafChild(0), LeafChild(0));  // not in the world tree
  AddNode(x16, LeafChild(2), LeafChild(3));
  BuildTraceTree();
}

TEST_F(TraceTest, ASegmentThroughSolidIsBlockedAndThroughOtherContentsClear) {
  struct Case {
    int contents;
    int clear;
  } cases[] = {{LEAF_SOLID, 0}, {LEAF_EMPTY, 1}, {LEAF_WATER, 1},
               {LEAF_SLIME, 1}, {LEAF_LAVA, 1},  {LEAF_SKY, 1}};
  for (const Case &c : cases) {
    ResetLight();
    BuildSlab(c.contents);
    EXPECT_EQ(LineIsClear(Vec(-10, 3, 4), Vec(30, -2, 1)), c.clear) << "contents " << c.contents;
    EXPECT_EQ(LineIsClear(Vec(30, -2, 1), Vec(-10, 3, 4)), c.clear)
        << "backwards, contents " << c.contents;
    EXPECT_EQ(LineIsClear(Vec(20, 0, 0), Vec(40, 5, 5)), 1) << "beside the slab";
    EXPECT_EQ(LineIsClear(Vec(-20, 0, 0), Vec(-1, 5, 5)), 1) << "on the other side";
  }
}

TEST_F(TraceTest, ASegmentThatEndsInsideSolidIsBlocked) {
  BuildSlab(LEAF_SOLID);
  EXPECT_EQ(LineIsClear(Vec(-10, 0, 0), Vec(8, 0, 0)), 0);
  EXPECT_EQ(LineIsClear(Vec(8, 0, 0), Vec(9, 0, 0)), 0);
}

// One plane at x = 0 (axial) or on a slanted normal: front empty, back solid.
void BuildHalfSpace(const Vector3 &normal) {
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY);
  AddNode(AddPlane(normal, 0), LeafChild(1), LeafChild(0));
  BuildTraceTree();
}

TEST_F(TraceTest, ASegmentWithinTheTolerance0f0_1OfAPlaneIsWalkedOnTheFrontSide) {
  for (Vector3 normal : {Vec(1, 0, 0), Vec(0.6f, 0.8f, 0)}) {
    ResetLight();
    BuildHalfSpace(normal);
    Vector3 in_front, behind, far_behind;
    for (int i = 0; i < 3; i++) {
      in_front[i] = 0.05f * normal[i];
      behind[i] = -0.05f * normal[i];
      far_behind[i] = -0.2f * normal[i];
    }
    EXPECT_EQ(LineIsClear(in_front, behind), 1) << "0.05 on either side";
    EXPECT_EQ(LineIsClear(behind, in_front), 1);
    EXPECT_EQ(LineIsClear(in_front, far_behind), 0) << "0.2 behind crosses";
    EXPECT_EQ(LineIsClear(far_behind, far_behind), 0) << "wholly behind";
  }
}

// A damaged file may give a plane a type outside 0..5; the walk reads any
// type but the three axial ones as a general plane, and so must every
// answer known before the walk.
TEST_F(TraceTest, APlaneOfAnUnknownTypeIsReadAsAGeneralPlaneByEveryShortcut) {
  for (int type : {-5, -1, 6, 100}) {
    ResetLight();
    AddLeaf(LEAF_SOLID);
    AddLeaf(LEAF_EMPTY);
    // Front (empty) is x < 0, back (solid) x > 0.
    AddNode(AddPlane(Vec(-1, 0, 0), 0, type), LeafChild(1), LeafChild(0));
    BuildTraceTree();
    EXPECT_EQ(PointInSolid(Vec(5, 1, 2)), 1) << "type " << type;
    EXPECT_EQ(PointInSolid(Vec(-5, 1, 2)), 0) << "type " << type;
    EXPECT_EQ(
        BoxSegmentsBlocked(Vec(-20, -1, -1), Vec(-10, 1, 1), Vec(-30, -1, -1), Vec(-25, 1, 1)), 0)
        << "type " << type;
    EXPECT_EQ(BoxSegmentsBlocked(Vec(10, -1, -1), Vec(20, 1, 1), Vec(25, -1, -1), Vec(30, 1, 1)), 1)
        << "type " << type;
    // A box of ends that straddles the plane: the walks from the common
    // part answer as the plain walk.
    WalkStart from;
    FindWalkStart(Vec(-20, 0, 0), Vec(-6, -2, -2), Vec(6, 2, 2), from);
    for (float x = -6; x <= 6; x += 0.5f) {
      const Vector3 end = Vec(x, 1, -1);
      EXPECT_EQ(LineIsClearFrom(from, end), LineIsClear(Vec(-20, 0, 0), end))
          << "type " << type << " x " << x;
    }
  }
}

TEST_F(TraceTest, ADeepTreeNeedsMorePendingHalvesThanTheSmallStackHolds) {
  // Planes x = 0, 1, ... 499; node i: front node i + 1, back an empty leaf
  // (leaf 1) or, for node 300, the solid leaf. A segment from x = 600 toward
  // x = -1 keeps its far half pending at every node.
  const int depth = 500;
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY);
  for (int i = 0; i < depth; i++) {
    int front = i + 1 < depth ? i + 1 : LeafChild(1);
    AddNode(AddPlane(Vec(1, 0, 0), (float)i), front, LeafChild(i == 300 ? 0 : 1));
  }
  ValidateLightInput();
  BuildTraceTree();
  EXPECT_EQ(LineIsClear(Vec(600, 0, 0), Vec(300.5f, 0, 0)), 1);
  EXPECT_EQ(LineIsClear(Vec(600, 0, 0), Vec(-1, 0, 0)), 0)
      << "crosses the solid half-slab behind x = 300";
  int clear_a = -1, clear_b = -1;
  LinesAreClear(Vec(600, 0, 0), Vec(-1, 0, 0), Vec(600, 0, 0), Vec(300.5f, 0, 0), clear_a, clear_b);
  EXPECT_EQ(clear_a, 0);
  EXPECT_EQ(clear_b, 1);
  bsp.nodes[300].children[1] = LeafChild(1);
  BuildTraceTree();
  EXPECT_EQ(LineIsClear(Vec(600, 0, 0), Vec(-1, 0, 0)), 1);
}

TEST_F(TraceTest, TheTraceTreeIsBuiltFromTheRoomAndSeesWithinIt) {
  BuildBoxRoom(Vec(0, 0, 0), Vec(64, 64, 64));
  BuildTraceTree();
  EXPECT_EQ(LineIsClear(Vec(1, 1, 1), Vec(63, 63, 63)), 1);
  EXPECT_EQ(LineIsClear(Vec(32, 32, 32), Vec(32, 32, 80)), 0);
  EXPECT_EQ(LineIsClear(Vec(-10, 32, 32), Vec(32, 32, 32)), 0);
}

// ---- The occlusion test as a plain transcription -----------------------------
// The trace tree converted by the literal recursion, and the walk with its
// 64-entry stack, to check the real ones on random trees whose node records
// are not in the walk's order.
struct RefTrace {
  std::vector<TraceNode> nodes;
  int Convert(int node) {
    int r = (int)nodes.size();
    nodes.push_back(TraceNode{});
    const BspPlane &plane = bsp.planes[bsp.nodes[node].plane_index];
    nodes[r].type = plane.type;
    nodes[r].normal = plane.normal;
    nodes[r].distance = plane.distance;
    for (int side = 0; side < 2; side++) {
      int child = bsp.nodes[node].children[side];
      nodes[r].children[side] = child < 0 ? bsp.leafs[~child].contents : Convert(child);
    }
    return r;
  }
  int Clear(const Vector3 &start, const Vector3 &end) {
    struct Entry {
      Vector3 point;
      int side;
      int node;
    } stack[64];
    int depth = 0;
    int node = 0;
    Vector3 front = start, back = end;
    for (;;) {
      while (node < 0) {
        if (node == LEAF_SOLID) return 0;
        if (depth == 0) return 1;
        depth--;
        front = back;
        back = stack[depth].point;
        node = nodes[stack[depth].node].children[stack[depth].side ? 0 : 1];
      }
      const TraceNode &t = nodes[node];
      double fd, bd;
      if (t.type < 3) {
        fd = (double)front[t.type] - t.distance;
        bd = (double)back[t.type] - t.distance;
      } else {
        fd = VecDot(front, t.normal) - t.distance;
        bd = VecDot(back, t.normal) - t.distance;
      }
      if (fd > -0.1 && bd > -0.1) {
        node = t.children[0];
        continue;
      }
      if (fd < 0.1 && bd < 0.1) {
        node = t.children[1];
        continue;
      }
      int side = fd < 0 ? 1 : 0;
      double frac = fd / (fd - bd);
      Vector3 mid;
      for (int i = 0; i < 3; i++) mid[i] = (float)(front[i] + frac * ((double)back[i] - front[i]));
      EXPECT_LT(depth, 64);
      stack[depth++] = {back, side, node};
      back = mid;
      node = t.children[side];
    }
  }
};

// A random tree over the box -64..64: axial and slanted planes, leafs mostly
// empty, some solid, water or sky. Node records are allocated as the tree is
// built, back subtree first, so their order is not the walk's.
// With uniform_chance, a subtree is now and then made of solid leafs only or
// of leafs that are never solid (only: 0 any leaf, 1 never solid, 2 solid).
int RandomTraceNode(std::mt19937 &rng, int depth, int leaf_chance = 25, int max_depth = 9,
                    int uniform_chance = 0, int only = 0) {
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  if (only == 0 && depth > 0 && pick(100) < uniform_chance) only = 1 + pick(2);
  if (depth >= max_depth || (depth > 0 && pick(100) < leaf_chance)) {
    if (only == 2) return LeafChild(AddLeaf(LEAF_SOLID));
    int r = pick(100);
    if (only == 1 && r >= 65 && r < 85) r = 90;
    return LeafChild(AddLeaf(r < 65   ? LEAF_EMPTY
                             : r < 85 ? LEAF_SOLID
                             : r < 93 ? LEAF_WATER
                                      : LEAF_SKY));
  }
  int plane;
  if (pick(100) < 70) {
    Vector3 n = Vec(0, 0, 0);
    n[pick(3)] = 1;
    plane = AddPlane(n, (float)(pick(129) - 64));
  } else {
    static const float normals[][3] = {{0.6f, 0.8f, 0}, {0, -0.6f, 0.8f}, {0.48f, 0.6f, 0.64f}};
    const float *n = normals[pick(3)];
    plane = AddPlane(Vec(n[0], n[1], n[2]), (float)(pick(97) - 48), 3 + pick(3));
  }
  int node = AddNode(plane, 0, 0);
  int back = RandomTraceNode(rng, depth + 1, leaf_chance, max_depth, uniform_chance, only);
  int front = RandomTraceNode(rng, depth + 1, leaf_chance, max_depth, uniform_chance, only);
  bsp.nodes[node].children[0] = (int16_t)front;
  bsp.nodes[node].children[1] = (int16_t)back;
  return node;
}

// A random world tree of RandomTraceNode's default shape, with the trace
// tree built and its plain transcription in ref; false when the tree came
// out as one leaf.
bool RandomWorld(std::mt19937 &rng, RefTrace &ref) {
  ResetLight();
  AddLeaf(LEAF_SOLID);
  RandomTraceNode(rng, 0);
  if (bsp.numnodes == 0) return false;
  ValidateLightInput();
  BuildTraceTree();
  ref.Convert(0);
  return true;
}

TEST_F(TraceTest, RandomTreesAndSegmentsGiveTheAnswersOfThePlainWalk) {
  int blocked = 0, clear = 0;
  for (unsigned seed = 1; seed <= 60; seed++) {
    std::mt19937 rng(seed);
    RefTrace ref;
    if (!RandomWorld(rng, ref)) continue;
    auto coord = [&] {
      // Whole units, with now and then an offset inside the 0.1 tolerance.
      static const float offsets[] = {0, 0, 0, 0.05f, -0.05f, 0.5f, 0.1f};
      return (float)((int)(rng() % 161) - 80) + offsets[rng() % 7];
    };
    for (int i = 0; i < 400; i++) {
      Vector3 a = Vec(coord(), coord(), coord());
      Vector3 b = Vec(coord(), coord(), coord());
      if (i % 10 == 0) b[rng() % 3] = a[rng() % 3];
      int expected = ref.Clear(a, b);
      ASSERT_EQ(LineIsClear(a, b), expected)
          << "seed " << seed << " from " << a[0] << " " << a[1] << " " << a[2] << " to " << b[0]
          << " " << b[1] << " " << b[2];
      (expected ? clear : blocked)++;
    }
  }
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(clear, 1000);
}

// Random trees of several shapes (leafy ones, where most crossings have a
// leaf child, and bushy ones), and segments whose ends lie exactly on node
// planes or just inside or outside the walk's 0.1 tolerance of them, axial
// and slanted: the walk gives the plain walk's answer on every one, one
// segment or two at a time.
TEST_F(TraceTest, SegmentsOnAndNearThePlanesOfRandomTreesGiveTheAnswersOfThePlainWalk) {
  int blocked = 0, clear = 0;
  for (unsigned seed = 1; seed <= 80; seed++) {
    ResetLight();
    std::mt19937 rng(seed * 7919u);
    AddLeaf(LEAF_SOLID);
    static const int leaf_chances[] = {10, 25, 45, 60};
    RandomTraceNode(rng, 0, leaf_chances[seed % 4], seed % 3 == 0 ? 13 : 9);
    if (bsp.numnodes == 0) continue;
    ValidateLightInput();
    BuildTraceTree();
    RefTrace ref;
    ref.Convert(0);
    static const float offsets[] = {0,        0,       0.1f,     -0.1f, 0.05f,  -0.05f, 0.0999f,
                                    -0.0999f, 0.1001f, -0.1001f, 1e-6f, -1e-6f, 0.15f,  0.5f};
    const int noffsets = (int)(sizeof offsets / sizeof offsets[0]);
    auto point = [&] {
      Vector3 p;
      for (int k = 0; k < 3; k++)
        p[k] = (float)((int)(rng() % 161) - 80) + offsets[rng() % 4 + 2] * (rng() % 2);
      // Onto (or next to) the plane of a random node.
      if (rng() % 4 != 0) {
        const BspPlane &plane = bsp.planes[bsp.nodes[rng() % bsp.numnodes].plane_index];
        const double off = offsets[rng() % noffsets];
        if (plane.type < 3) {
          p[plane.type] = (float)((double)plane.distance + off);
        } else {
          const double d = VecDot(p, plane.normal) - plane.distance - off;
          for (int k = 0; k < 3; k++) p[k] = (float)(p[k] - d * plane.normal[k]);
        }
      }
      return p;
    };
    Vector3 previous_a = point(), previous_b = point();
    for (int i = 0; i < 600; i++) {
      Vector3 a = point(), b = point();
      if (i % 7 == 0) b[rng() % 3] = a[rng() % 3];
      if (i % 11 == 0) b = a;
      const int expected = ref.Clear(a, b);
      ASSERT_EQ(LineIsClear(a, b), expected)
          << "seed " << seed << " from " << a[0] << " " << a[1] << " " << a[2] << " to " << b[0]
          << " " << b[1] << " " << b[2];
      ASSERT_EQ(LineIsClear(b, a), ref.Clear(b, a)) << "seed " << seed << " reversed";
      // Two at a time: with the segment before, and with one from the same
      // start to a point near the end (as the samples of a face lie).
      int clear_a = -1, clear_b = -1;
      LinesAreClear(a, b, previous_a, previous_b, clear_a, clear_b);
      ASSERT_EQ(clear_a, expected) << "seed " << seed << " segment " << i << " as the first of two";
      ASSERT_EQ(clear_b, ref.Clear(previous_a, previous_b))
          << "seed " << seed << " segment " << i - 1 << " as the second of two";
      Vector3 near_b = b;
      near_b[rng() % 3] += offsets[rng() % noffsets] * (float)(rng() % 5);
      LinesAreClear(a, near_b, a, b, clear_a, clear_b);
      ASSERT_EQ(clear_a, ref.Clear(a, near_b))
          << "seed " << seed << " segment " << i << " beside one like it";
      ASSERT_EQ(clear_b, expected)
          << "seed " << seed << " segment " << i << " as the second of two";
      previous_a = a, previous_b = b;
      (expected ? clear : blocked)++;
    }
  }
  EXPECT_GT(blocked, 3000);
  EXPECT_GT(clear, 3000);
}

// A random point of the box -80..80, now and then on (or beside) the plane
// of a random node, as the segment tests above pick them.
Vector3 PointOnOrNearAPlane(std::mt19937 &rng) {
  static const float offsets[] = {0,        0,       0.1f,     -0.1f, 0.05f,  -0.05f, 0.0999f,
                                  -0.0999f, 0.1001f, -0.1001f, 1e-6f, -1e-6f, 0.15f,  0.5f};
  const int noffsets = (int)(sizeof offsets / sizeof offsets[0]);
  Vector3 p;
  for (int k = 0; k < 3; k++)
    p[k] = (float)((int)(rng() % 161) - 80) + offsets[rng() % 4 + 2] * (rng() % 2);
  if (rng() % 3 != 0) {
    const BspPlane &plane = bsp.planes[bsp.nodes[rng() % bsp.numnodes].plane_index];
    const double off = offsets[rng() % noffsets];
    if (plane.type < 3) {
      p[plane.type] = (float)((double)plane.distance + off);
    } else {
      const double d = VecDot(p, plane.normal) - plane.distance - off;
      for (int k = 0; k < 3; k++) p[k] = (float)(p[k] - d * plane.normal[k]);
    }
  }
  return p;
}

// The walk tree cuts every subtree of solid leafs only, and every subtree
// without a solid leaf, down to a leaf: on random trees with many such
// subtrees (down to trees that are one leaf as a whole) the walks give the
// answers of the plain walk of the whole tree, one or two at a time.
TEST_F(TraceTest, TheCutWalkTreeGivesTheAnswersOfTheWholeTree) {
  int blocked = 0, clear = 0, cut_trees = 0, whole_leaf = 0;
  for (unsigned seed = 1; seed <= 80; seed++) {
    ResetLight();
    std::mt19937 rng(seed * 104729u);
    AddLeaf(LEAF_SOLID);
    RandomTraceNode(rng, 0, 20 + (int)(seed % 3) * 15, seed % 4 == 0 ? 13 : 9,
                    seed % 5 == 0 ? 100 : 12);
    ValidateLightInput();
    BuildTraceTree();
    ASSERT_LE(light_work.walk_depth, light_work.trace_depth);
    ASSERT_LE(light_work.walk_nodes.size(), light_work.trace_nodes.size());
    cut_trees += light_work.walk_nodes.size() < light_work.trace_nodes.size();
    whole_leaf += light_work.walk_root < 0;
    // No record of the walk tree has a subtree that could have been cut.
    for (const TraceNode &t : light_work.walk_nodes)
      ASSERT_FALSE(t.children[0] < 0 && t.children[1] < 0 &&
                   (t.children[0] == LEAF_SOLID) == (t.children[1] == LEAF_SOLID));
    RefTrace ref;
    ref.Convert(0);
    Vector3 previous_a = PointOnOrNearAPlane(rng), previous_b = PointOnOrNearAPlane(rng);
    for (int i = 0; i < 300; i++) {
      const Vector3 a = PointOnOrNearAPlane(rng), b = PointOnOrNearAPlane(rng);
      const int expected = ref.Clear(a, b);
      ASSERT_EQ(LineIsClear(a, b), expected) << "seed " << seed << " segment " << i;
      int clear_a = -1, clear_b = -1;
      LinesAreClear(a, b, previous_a, previous_b, clear_a, clear_b);
      ASSERT_EQ(clear_a, expected) << "seed " << seed << " segment " << i;
      ASSERT_EQ(clear_b, ref.Clear(previous_a, previous_b)) << "seed " << seed << " segment " << i;
      previous_a = a, previous_b = b;
      (expected ? clear : blocked)++;
    }
  }
  EXPECT_GT(cut_trees, 40);
  EXPECT_GT(whole_leaf, 3);
  EXPECT_GT(blocked, 3000);
  EXPECT_GT(clear, 3000);
}

// A tree of solid leafs only answers 0 and one without solid leafs 1, also
// when the whole tree is cut down to one leaf.
TEST_F(TraceTest, ATreeCutDownToOneLeafAnswersAsThatLeaf) {
  for (int contents : {LEAF_SOLID, LEAF_WATER}) {
    ResetLight();
    AddLeaf(contents);
    AddLeaf(contents == LEAF_SOLID ? LEAF_SOLID : LEAF_EMPTY);
    const int inner = AddNode(AddPlane(Vec(0, 1, 0), 8), LeafChild(0), LeafChild(1));
    AddNode(AddPlane(Vec(1, 0, 0), 0), inner, LeafChild(1));
    // Node 0 must be the root: swap the two records.
    std::swap(bsp.nodes[0], bsp.nodes[1]);
    bsp.nodes[0].children[0] = 1;
    ValidateLightInput();
    BuildTraceTree();
    EXPECT_EQ(light_work.walk_root, contents == LEAF_SOLID ? LEAF_SOLID : LEAF_EMPTY);
    const int expected = contents == LEAF_SOLID ? 0 : 1;
    EXPECT_EQ(LineIsClear(Vec(-5, -5, 0), Vec(5, 20, 3)), expected);
    int clear_a = -1, clear_b = -1;
    LinesAreClear(Vec(-5, -5, 0), Vec(5, 20, 3), Vec(1, 1, 1), Vec(1, 1, 1), clear_a, clear_b);
    EXPECT_EQ(clear_a, expected);
    EXPECT_EQ(clear_b, expected);
    WalkStart from;
    FindWalkStart(Vec(-5, -5, 0), Vec(0, 0, 0), Vec(4, 4, 4), from);
    EXPECT_EQ(LineIsClearFrom(from, Vec(2, 3, 4)), expected);
  }
}

// Walks that start below the part shared by all segments from one point to
// a box: every end in the box (corners, faces and inside, on and beside the
// planes) and ends outside it give the plain walk's answer, one or two at a
// time, and the shared part is often more than the root.
TEST_F(TraceTest, WalksFromTheSharedPartOfAGroupGiveTheAnswersOfThePlainWalk) {
  int blocked = 0, clear = 0, below_root = 0, to_a_leaf = 0, groups = 0;
  long long settled = 0;
  for (unsigned seed = 1; seed <= 60; seed++) {
    ResetLight();
    std::mt19937 rng(seed * 31337u);
    AddLeaf(LEAF_SOLID);
    RandomTraceNode(rng, 0, 10 + (int)(seed % 4) * 15, seed % 3 == 0 ? 13 : 9, seed % 2 ? 10 : 0);
    ValidateLightInput();
    BuildTraceTree();
    RefTrace ref;
    ref.Convert(0);
    for (int g = 0; g < 30; g++) {
      Vector3 start = PointOnOrNearAPlane(rng);
      Vector3 low = PointOnOrNearAPlane(rng), high = low;
      // Boxes from a point to 40 units, flat ones as a face's samples lie.
      for (int k = 0; k < 3; k++)
        if (rng() % 4 != 0) high[k] = low[k] + (float)(rng() % 41) * 0.5f;
      if (g % 3 == 0) {
        // The start within the tolerance of the root's plane (or another
        // node's) and a box that reaches across -0.1 or 0.1 from it, so that
        // the walk's two tests split the box's ends between them.
        const BspPlane &plane = bsp.planes[bsp.nodes[g % 2 ? 0 : rng() % bsp.numnodes].plane_index];
        static const float start_offsets[] = {0, 0.05f, -0.05f, 0.0999f, -0.0999f, 0.1f, -0.1f};
        static const float box_offsets[] = {-0.15f, -0.1f,   -0.1001f, -0.05f,  0,
                                            0.05f,  0.0999f, 0.1f,     0.1001f, 0.15f};
        auto onto = [&](Vector3 &p, double off) {
          if (plane.type < 3) {
            p[plane.type] = (float)((double)plane.distance + off);
          } else {
            const double d = VecDot(p, plane.normal) - plane.distance - off;
            for (int k = 0; k < 3; k++) p[k] = (float)(p[k] - d * plane.normal[k]);
          }
        };
        onto(start, start_offsets[rng() % 7]);
        onto(low, box_offsets[rng() % 10]);
        high = low;
        onto(high, box_offsets[rng() % 10]);
        for (int k = 0; k < 3; k++) {
          if (high[k] < low[k]) std::swap(high[k], low[k]);
          if (plane.type != k && rng() % 2) high[k] += (float)(rng() % 9);
        }
      }
      WalkStart from, cached, cached_pairs;
      FindWalkStart(start, low, high, from);
      FindWalkStart(start, low, high, cached);
      FindWalkStart(start, low, high, cached_pairs);
      groups++;
      below_root += from.node != light_work.walk_root;
      to_a_leaf += from.node < 0;
      for (int i = 0; i < 24; i++) {
        Vector3 end;
        for (int k = 0; k < 3; k++) {
          const int where = (int)(rng() % 4);
          end[k] = where == 0   ? low[k]
                   : where == 1 ? high[k]
                                : (float)(low[k] + (high[k] - low[k]) * (rng() % 1001) / 1000.0);
        }
        // Now and then just outside the box.
        if (i % 8 == 7) end[rng() % 3] += rng() % 2 ? 0.01f : -0.01f;
        const int expected = ref.Clear(start, end);
        ASSERT_EQ(LineIsClearFrom(from, end), expected) << "seed " << seed << " group " << g;
        // LineIsClear replays the path to its own last blocker first.
        ASSERT_EQ(LineIsClear(start, end), expected) << "seed " << seed << " group " << g;
        Vector3 other = end;
        other[rng() % 3] = low[rng() % 3];
        int clear_a = -1, clear_b = -1;
        LinesAreClearFrom(from, end, other, clear_a, clear_b);
        ASSERT_EQ(clear_a, expected) << "seed " << seed << " group " << g;
        ASSERT_EQ(clear_b, ref.Clear(start, other)) << "seed " << seed << " group " << g;
        // With the path to the last blocker tried first, carried through
        // the group.
        ASSERT_EQ(LineIsClearFromCached(cached, end), expected)
            << "seed " << seed << " group " << g;
        LinesAreClearFromCached(cached_pairs, other, end, clear_a, clear_b);
        ASSERT_EQ(clear_a, ref.Clear(start, other)) << "seed " << seed << " group " << g;
        ASSERT_EQ(clear_b, expected) << "seed " << seed << " group " << g;
        (expected ? clear : blocked)++;
      }
      settled += cached.settled + cached_pairs.settled;
    }
  }
  // The remembered path answers many of the blocked ones.
  EXPECT_GT(settled, blocked / 2);
  EXPECT_GT(below_root, groups / 4);
  EXPECT_GT(to_a_leaf, 20);
  EXPECT_GT(blocked, 3000);
  EXPECT_GT(clear, 3000);
}

// A level of the benchmark generator, compiled: the cut walk tree and the
// walks from a group's shared part give the plain walk's answers on
// segments between points of the level and from points to the boxes of its
// faces' corners.
TEST_F(TraceTest, OnACompiledLevelTheCutTreeAndTheGroupStartsAnswerAsTheWholeTree) {
  testkit::GameTree tree;
  std::filesystem::create_directories(tree.game() / "gfx");
  const testkit::RunResult wad =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(wad.exit_code, 0) << wad.err;
  const std::filesystem::path map = tree.maps() / "gen.map";
  const testkit::RunResult gen =
      testkit::Run(testkit::ToolPath("levelgen"), {"-brushes", "80", "-seed", "2", map.string()});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  const testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/gen.map"}, tree.game(), 300);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  LoadBSPFile((tree.maps() / "gen.bsp").string().c_str());
  ValidateLightInput();
  BuildTraceTree();
  ASSERT_GE(light_work.walk_root, 0);
  RefTrace ref;
  ref.Convert(0);
  std::mt19937 rng(17);
  const BspModel &world = bsp.models[0];
  auto inside = [&] {
    Vector3 p;
    for (int k = 0; k < 3; k++)
      p[k] = (float)(world.bounds_min[k] +
                     (world.bounds_max[k] - world.bounds_min[k]) * (rng() % 10001) / 10000.0);
    return p;
  };
  // A corner of a face, moved off it by up to 2 units in a random direction
  // (some land in solid space, some on or near the face's plane).
  auto near_a_corner = [&](int face) {
    const BspFace &f = bsp.faces[face];
    const int e = bsp.surfedges[f.first_edge + (int)(rng() % f.edge_count)];
    Vector3 p = bsp.vertexes[e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1]].point;
    static const float moves[] = {0, 0, 0.05f, -0.05f, 0.5f, -0.5f, 2, -2};
    for (int k = 0; k < 3; k++) p[k] += moves[rng() % 8];
    return p;
  };
  int blocked = 0, clear = 0, below_root = 0;
  long long settled = 0;
  for (int i = 0; i < 3000; i++) {
    const int face = (int)(rng() % world.face_count);
    const Vector3 a = i % 2 ? inside() : near_a_corner(face);
    const Vector3 b = near_a_corner((int)(rng() % world.face_count));
    const int expected = ref.Clear(a, b);
    ASSERT_EQ(LineIsClear(a, b), expected) << "segment " << i;
    // The segments from a to the box of the face's corners.
    PointBox box;
    const BspFace &f = bsp.faces[face];
    for (int k = 0; k < f.edge_count; k++) {
      const int e = bsp.surfedges[f.first_edge + k];
      box.Add(bsp.vertexes[e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1]].point);
    }
    WalkStart from;
    FindWalkStart(a, box.low, box.high, from);
    below_root += from.node != light_work.walk_root;
    Vector3 ends[2];
    for (Vector3 &end : ends)
      for (int k = 0; k < 3; k++)
        end[k] = (float)(box.low[k] + (box.high[k] - box.low[k]) * (rng() % 101) / 100.0);
    const int expected_0 = ref.Clear(a, ends[0]), expected_1 = ref.Clear(a, ends[1]);
    ASSERT_EQ(LineIsClearFrom(from, ends[0]), expected_0) << "segment " << i;
    int clear_a = -1, clear_b = -1;
    LinesAreClearFrom(from, ends[0], ends[1], clear_a, clear_b);
    ASSERT_EQ(clear_a, expected_0) << "segment " << i;
    ASSERT_EQ(clear_b, expected_1) << "segment " << i;
    // A row of ends across the box, as a face's samples, with the path to
    // the last blocker tried first.
    WalkStart cached;
    FindWalkStart(a, box.low, box.high, cached);
    for (int k = 0; k <= 16; k++) {
      Vector3 end;
      for (int x = 0; x < 3; x++)
        end[x] = (float)(box.low[x] + (box.high[x] - box.low[x]) * k / 16.0);
      const int row_expected = ref.Clear(a, end);
      ASSERT_EQ(LineIsClearFromCached(cached, end), row_expected)
          << "segment " << i << " row " << k;
      (row_expected ? clear : blocked)++;
    }
    settled += cached.settled;
    LinesAreClear(a, b, a, ends[1], clear_a, clear_b);
    ASSERT_EQ(clear_a, expected) << "segment " << i;
    ASSERT_EQ(clear_b, expected_1) << "segment " << i;
    (expected ? clear : blocked)++;
    (expected_0 ? clear : blocked)++;
  }
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(clear, 500);
  EXPECT_GT(below_root, 1500);
  EXPECT_GT(settled, blocked / 2);
}

// The answers known before the walk, on the same random trees: a point that
// PointInSolid finds in solid space blocks every segment from or to it, and
// the blocker cache, carried from segment to segment as a light pass carries
// it (one start, ends that move a little at a time), answers as the plain
// walk does, one segment or two at a time.
TEST_F(TraceTest, PointsInSolidBlockEverySegmentAndTheBlockerCacheAnswersAsThePlainWalk) {
  long long solid_points = 0, blocked = 0, clear = 0, settled = 0, hulls_clear = 0,
            boxes_blocked = 0;
  for (unsigned seed = 1; seed <= 60; seed++) {
    std::mt19937 rng(seed);
    RefTrace ref;
    if (!RandomWorld(rng, ref)) continue;
    auto coord = [&] {
      static const float offsets[] = {0, 0, 0, 0.05f, -0.05f, 0.5f, 0.1f, 0.15f};
      return (float)((int)(rng() % 161) - 80) + offsets[rng() % 8];
    };
    for (int i = 0; i < 40; i++) {
      const Vector3 a = Vec(coord(), coord(), coord());
      const bool in_solid = PointInSolid(a);
      solid_points += in_solid;
      BlockerCache cache;
      // A row of ends 0.5 apart, as the samples of a face lie.
      const Vector3 corner = Vec(coord(), coord(), coord());
      const int axis = (int)(rng() % 3);
      for (int k = 0; k < 40; k += 2) {
        Vector3 b = corner, c = corner;
        b[axis] += 0.5f * k;
        c[axis] += 0.5f * (k + 1);
        const int expected_b = ref.Clear(a, b), expected_c = ref.Clear(a, c);
        if (in_solid) {
          ASSERT_EQ(expected_b, 0) << "seed " << seed << " from a point in solid space";
          ASSERT_EQ(ref.Clear(b, a), 0) << "seed " << seed << " to a point in solid space";
        }
        ASSERT_EQ(LineIsClearCached(a, b, cache), expected_b)
            << "seed " << seed << " segment " << k;
        int clear_b = -1, clear_c = -1;
        LinesAreClearCached(a, b, c, cache, clear_b, clear_c);
        ASSERT_EQ(clear_b, expected_b) << "seed " << seed << " segment " << k;
        ASSERT_EQ(clear_c, expected_c) << "seed " << seed << " segment " << k + 1;
        (expected_b ? clear : blocked)++;
      }
      settled += cache.settled;

      // A box of ends and the point a: when their hull is known clear, so is
      // every segment between points of it.
      Vector3 hull[9];
      const float size = (float)(rng() % 20);
      for (int c = 0; c < 8; c++)
        for (int k = 0; k < 3; k++) hull[c][k] = corner[k] + ((c >> k) & 1 ? size : 0);
      hull[8] = a;
      // When every segment from a to the box is known blocked, so is each.
      Vector3 box_high;
      for (int k = 0; k < 3; k++) box_high[k] = corner[k] + size;
      if (BoxSegmentsBlocked(a, a, corner, box_high)) {
        boxes_blocked++;
        for (int k = 0; k < 30; k++) {
          Vector3 to;
          for (int x = 0; x < 3; x++) to[x] = corner[x] + size * (float)(rng() % 11) / 10;
          ASSERT_EQ(ref.Clear(a, to), 0) << "seed " << seed << " into a box known blocked";
        }
      }
      if (HullIsClear(hull, 9)) {
        hulls_clear++;
        for (int k = 0; k < 30; k++) {
          Vector3 from, to;
          const float u = (float)(rng() % 11) / 10, v = (float)(rng() % 11) / 10;
          for (int x = 0; x < 3; x++) {
            from[x] = hull[rng() % 9][x] * u + hull[rng() % 9][x] * (1 - u);
            to[x] = hull[k % 9][x] * v + a[x] * (1 - v);
          }
          // Points inside the box or on the way to a.
          for (int x = 0; x < 3; x++)
            from[x] = std::fmin(std::fmax(from[x], corner[x]), corner[x] + size);
          ASSERT_EQ(ref.Clear(from, to), 1) << "seed " << seed << " inside a clear hull";
          ASSERT_EQ(ref.Clear(a, from), 1) << "seed " << seed << " inside a clear hull";
        }
      }
    }
  }
  EXPECT_GT(solid_points, 100);
  EXPECT_GT(hulls_clear, 50);
  EXPECT_GT(boxes_blocked, 50);
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(clear, 1000);
  // The remembered path settles most blocked segments of a row.
  EXPECT_GT(settled, blocked);
}

// Family trees on the same random trees: when BuildFamilyTree finds no
// solid leaf within reach, every segment from a point of the first box to a
// point of the second (corners, points on the faces and inside) is clear for
// the plain walk; else the walks on the family tree, one or two at a time,
// answer as the plain walk for every such segment. It finds the family clear
// whenever HullIsClear does for the boxes' sixteen corners.
TEST_F(TraceTest, WalksOnAFamilyTreeAnswerAsThePlainWalkForSegmentsBetweenTheBoxes) {
  long long proven = 0, hull_proven = 0, walked = 0, blocked = 0, clear = 0, tried = 0;
  for (unsigned seed = 1; seed <= 60; seed++) {
    std::mt19937 rng(seed);
    RefTrace ref;
    if (!RandomWorld(rng, ref)) continue;
    auto coord = [&] {
      static const float offsets[] = {0, 0, 0, 0.05f, -0.05f, 0.5f, 0.1f, 0.15f};
      return (float)((int)(rng() % 161) - 80) + offsets[rng() % 8];
    };
    for (int i = 0; i < 60; i++) {
      // Boxes of a few units up to flat ones, as clusters of samples are.
      Vector3 low[2], high[2];
      for (int b = 0; b < 2; b++)
        for (int k = 0; k < 3; k++) {
          low[b][k] = coord();
          high[b][k] = low[b][k] + (float)(rng() % 4 == 0 ? 0 : rng() % 12);
        }
      tried++;
      Vector3 corners[16];
      for (int c = 0; c < 16; c++)
        for (int k = 0; k < 3; k++) corners[c][k] = (c >> k) & 1 ? high[c / 8][k] : low[c / 8][k];
      const int hull = HullIsClear(corners, 16);
      FamilyTree tree;
      const int family = BuildFamilyTree(low[0], high[0], low[1], high[1], tree);
      ASSERT_NE(family, -1) << "seed " << seed << " box pair " << i;
      hull_proven += hull;
      if (hull) {
        ASSERT_EQ(family, 1) << "seed " << seed << " box pair " << i;
      }
      proven += family == 1;
      walked += family == 0;
      // Points of the boxes: each coordinate is an end of its side half of
      // the time, so corners and faces come up often.
      auto point = [&](int b) {
        Vector3 p;
        for (int x = 0; x < 3; x++) {
          const float u = rng() % 2 ? (float)(rng() % 2) : (float)(rng() % 11) / 10;
          p[x] = std::fmin(low[b][x] + u * (high[b][x] - low[b][x]), high[b][x]);
        }
        return p;
      };
      for (int k = 0; k < 40; k += 2) {
        const Vector3 from = point(0), to_a = point(1), to_b = point(1);
        const int expected_a = ref.Clear(from, to_a), expected_b = ref.Clear(from, to_b);
        if (family == 1) {
          ASSERT_EQ(expected_a, 1) << "seed " << seed << " box pair " << i;
          continue;
        }
        ASSERT_EQ(LineIsClearOnFamily(tree, from, to_a), expected_a)
            << "seed " << seed << " box pair " << i << " segment " << k;
        int clear_a = -1, clear_b = -1;
        LinesAreClearOnFamily(tree, from, to_a, from, to_b, clear_a, clear_b);
        ASSERT_EQ(clear_a, expected_a) << "seed " << seed << " box pair " << i << " segment " << k;
        ASSERT_EQ(clear_b, expected_b) << "seed " << seed << " box pair " << i << " segment " << k;
        (expected_a ? clear : blocked)++;
      }
    }
  }
  // Both answers come up often, and the family is found clear more often
  // than the hull of the corners.
  EXPECT_GT(proven, tried / 10);
  EXPECT_GT(proven, hull_proven);
  EXPECT_GT(walked, tried / 10);
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(clear, 1000);
}

// ---- Pair lanes --------------------------------------------------------------

// Every way of working the pair lanes that this processor has; the widest
// one is chosen again when the test ends.
struct LaneKinds {
  std::vector<LaneKind> kinds;
  LaneKinds() {
    for (LaneKind kind : {LaneKind::SCALAR, LaneKind::VECTOR_256, LaneKind::VECTOR_512})
      if (LaneKindAvailable(kind)) kinds.push_back(kind);
  }
  ~LaneKinds() {
    for (LaneKind kind : {LaneKind::VECTOR_512, LaneKind::VECTOR_256, LaneKind::SCALAR})
      if (UseLaneKind(kind)) break;
  }
};

// Points around a centre, now and then moved onto (or beside) the plane of a
// random node, as the samples of a face lie on the planes of the walls
// around it.
std::vector<Vector3> PointsAround(std::mt19937 &rng, int count) {
  static const float offsets[] = {0,        0.1f,    -0.1f,    0.05f, -0.05f, 0.0999f,
                                  -0.0999f, 0.1001f, -0.1001f, 1e-6f, -1e-6f, 0.5f};
  const Vector3 centre = Vec((float)((int)(rng() % 141) - 70), (float)((int)(rng() % 141) - 70),
                             (float)((int)(rng() % 141) - 70));
  const float spread = (float)(rng() % 3 == 0 ? 1 : 8 + rng() % 16);
  std::vector<Vector3> points;
  for (int k = 0; k < count; k++) {
    Vector3 p;
    for (int a = 0; a < 3; a++) p[a] = centre[a] + spread * ((float)(rng() % 201) / 100 - 1);
    if (rng() % 3 == 0) {
      const BspPlane &plane = bsp.planes[bsp.nodes[rng() % bsp.numnodes].plane_index];
      const double off = offsets[rng() % (sizeof offsets / sizeof offsets[0])];
      if (plane.type < 3) {
        p[plane.type] = (float)((double)plane.distance + off);
      } else {
        const double d = VecDot(p, plane.normal) - plane.distance - off;
        for (int a = 0; a < 3; a++) p[a] = (float)(p[a] - d * plane.normal[a]);
      }
    }
    points.push_back(p);
  }
  return points;
}

// All the pairs of two clusters of points (up to 16 x 16, so that the last
// group of eight lanes is often a part one) walked together on their family
// tree, in every lane kind: each answer is the plain walk's.
TEST_F(TraceTest, TheSegmentsOfAFamilyWalkedTogetherAnswerAsThePlainWalkInEveryLaneKind) {
  LaneKinds lanes;
  long long blocked = 0, clear = 0, mixed = 0, walked = 0;
  for (unsigned seed = 1; seed <= 50; seed++) {
    std::mt19937 rng(seed);
    RefTrace ref;
    if (!RandomWorld(rng, ref)) continue;
    for (int i = 0; i < 40; i++) {
      const std::vector<Vector3> from = PointsAround(rng, 1 + (int)(rng() % 16));
      const std::vector<Vector3> to = PointsAround(rng, i == 0 ? 16 : 1 + (int)(rng() % 16));
      PointBox boxes[2];
      for (const Vector3 &p : from) boxes[0].Add(p);
      for (const Vector3 &p : to) boxes[1].Add(p);
      FamilyTree tree;
      ASSERT_NE(BuildFamilyTree(boxes[0].low, boxes[0].high, boxes[1].low, boxes[1].high, tree), -1)
          << "seed " << seed << " family " << i;
      FamilySegments segments;
      std::vector<int> expected;
      for (const Vector3 &a : from)
        for (const Vector3 &b : to) {
          segments.Add(a, b);
          expected.push_back(ref.Clear(a, b));
        }
      for (LaneKind kind : lanes.kinds) {
        ASSERT_TRUE(UseLaneKind(kind));
        FamilySegments walked_segments = segments;
        FamilySegmentsAreClear(tree, walked_segments);
        for (int k = 0; k < segments.count; k++)
          ASSERT_EQ(walked_segments.clear[k], expected[k])
              << "seed " << seed << " family " << i << " segment " << k << " lane kind "
              << (int)kind;
      }
      int clear_here = 0;
      for (int e : expected) clear_here += e;
      clear += clear_here;
      blocked += segments.count - clear_here;
      mixed += clear_here > 0 && clear_here < segments.count;
      walked += tree.root >= 0;
    }
  }
  EXPECT_GT(blocked, 10000);
  EXPECT_GT(clear, 10000);
  EXPECT_GT(mixed, 200);
  EXPECT_GT(walked, 500);
}

// The values of an emitter point and up to 16 samples, in every lane kind,
// are those of the pair loop to the last bit: far and near points, a sample
// on the emitter point itself (a length of 0 counts as 1) and differences
// below a thousandth.
TEST_F(TraceTest, PairValuesInEveryLaneKindAreThoseOfThePairLoop) {
  LaneKinds lanes;
  std::mt19937 rng(7);
  auto coordinate = [&] {
    switch (rng() % 3) {
      case 0:
        return (float)((int)(rng() % 8193) - 4096) + (float)(rng() % 1000) / 1000;
      case 1:
        return (float)((int)(rng() % 129) - 64);
      default:
        return (float)(rng() % 1000) / 997;
    }
  };
  int zero_lengths = 0;
  for (int trial = 0; trial < 2000; trial++) {
    const Vector3 e = Vec(coordinate(), coordinate(), coordinate());
    LanePoints lit;
    lit.count = 1 + (int)(rng() % LanePoints::MAX);
    for (int k = 0; k < LanePoints::MAX; k++) {
      Vector3 p = Vec(coordinate(), coordinate(), coordinate());
      if (rng() % 5 == 0) p = e;
      if (rng() % 5 == 0) p = Vec(e[0] + 1e-3f, e[1], e[2] - 2e-4f);
      for (int a = 0; a < 3; a++) lit.at[a][k] = p[a];
    }
    const float intensity = trial % 2 ? 15250.0f : 9250.0f;
    float expected[LanePoints::MAX];
    for (int k = 0; k < lit.count; k++) {
      const float d0 = lit.at[0][k] - e[0], d1 = lit.at[1][k] - e[1], d2 = lit.at[2][k] - e[2];
      double sum = 0;
      sum += (double)d0 * d0;
      sum += (double)d1 * d1;
      sum += (double)d2 * d2;
      double r = std::sqrt(sum);
      if (r == 0) {
        r = 1;
        zero_lengths++;
      }
      expected[k] = (float)(intensity / (r * r) * 250);
    }
    for (LaneKind kind : lanes.kinds) {
      ASSERT_TRUE(UseLaneKind(kind));
      float values[LanePoints::MAX];
      AreaPairValues(lit, e, intensity, 250, values);
      for (int k = 0; k < lit.count; k++)
        ASSERT_EQ(std::bit_cast<uint32_t>(values[k]), std::bit_cast<uint32_t>(expected[k]))
            << "trial " << trial << " point " << k << " lane kind " << (int)kind;
    }
  }
  EXPECT_GT(zero_lengths, 100);
}

}  // namespace
