// The solid BSP build: statistics, the choosers' tie rules, dealing of
// coplanar faces, leaf contents, child bounds, deep trees and
// CollectTreeFaces.
#include "compiler/solidbsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compiler/brush.h"
#include "compiler/csg.h"
#include "compiler/merge.h"
#include "compiler/planes.h"
#include "compiler/winding.h"
#include "geometry_fixtures.h"
#include "testkit.h"

namespace {

using namespace geomtest;

class SolidBspTest : public GeometryTest {
 protected:
  // Hull 0 brushes, CSG and the tree, keeping the tree's statistics.
  Node *Build(Entity &e, int midsplit) {
    BrushSet *set = Brush_LoadEntity(&e, 0);
    Surface *s = CSGFaces(set);
    testing::internal::CaptureStdout();
    Node *head = SolidBSP(s, midsplit, *set);
    out = testing::internal::GetCapturedStdout();
    return head;
  }
  std::string out;
};

std::string Stats(int split, int solid, int empty, int water, int leaffaces, int nodefaces) {
  char buf[512];
  snprintf(buf, sizeof buf,
           "----- SolidBSP -----\n%5i split nodes\n%5i solid leafs\n%5i empty leafs\n"
           "%5i water leafs\n%5i leaffaces\n%5i nodefaces\n",
           split, solid, empty, water, leaffaces, nodefaces);
  return buf;
}

void CollectLeaves(Node *n, std::vector<Node *> &leaves) {
  if (n->planeindex == -1) {
    leaves.push_back(n);
    return;
  }
  CollectLeaves(n->child[0], leaves);
  CollectLeaves(n->child[1], leaves);
}

int LeafFaceCount(const Node *leaf) {
  int n = 0;
  while (leaf->leaffaces[n]) n++;
  return n;
}

TEST_F(SolidBspTest, ASingleBoxGivesSixEmptyLeavesAroundASolidOne) {
  for (int midsplit = 0; midsplit < 2; midsplit++) {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
    run.is_world = 1;
    Entity e{};
    AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, AddTexture("wall")));
    Node *head = Build(e, midsplit);
    EXPECT_EQ(out, Stats(6, 1, 6, 0, 6, 6)) << "midsplit " << midsplit;

    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(head->boxmin[i], -24);
      EXPECT_EQ(head->boxmax[i], 88);
    }
    std::vector<Node *> leaves;
    CollectLeaves(head, leaves);
    ASSERT_EQ(leaves.size(), 7u);
    int solid = 0;
    for (Node *leaf : leaves) {
      if (leaf->contents == LEAF_SOLID) {
        solid++;
        EXPECT_EQ(LeafFaceCount(leaf), 0);
      } else {
        EXPECT_EQ(leaf->contents, LEAF_EMPTY);
        ASSERT_EQ(LeafFaceCount(leaf), 1);
        // The leaf face is a node face copy.
        EXPECT_EQ(leaf->leaffaces[0]->contents[0], LEAF_EMPTY);
      }
    }
    EXPECT_EQ(solid, 1);
  }
}

TEST_F(SolidBspTest, AWaterBoxGivesAWaterLeafWithFacesSeenFromInside) {
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, AddTexture("*water")));
  Build(e, 0);
  EXPECT_EQ(out, Stats(6, 0, 6, 1, 12, 12));
}

TEST_F(SolidBspTest, AFaceInTheCandidatePlaneIsBehindIt) {
  Face *f = NewFace();
  const Vector3 pts[4] = {{{0, 0, 5}}, {{0, 9, 5}}, {{9, 9, 5}}, {{9, 0, 5}}};
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;
  struct Case {
    Vector3 normal;
    float dist;
    int type;
    int side;
  } cases[] = {
      {{{0, 0, 1}}, 5, PLANE_AXIAL_Z, SIDE_BACK},
      {{{0, 0, 1}}, 5.046875f, PLANE_AXIAL_Z, SIDE_BACK},  // 5 lies 0.046875 below: on
      {{{0, 0, 1}}, 4.953125f, PLANE_AXIAL_Z, SIDE_BACK},  // 0.046875 above: on
      {{{0, 0, 1}}, 4.9375f, PLANE_AXIAL_Z, SIDE_FRONT},   // 0.0625 above: front
      {{{1, 0, 0}}, 4, PLANE_AXIAL_X, SIDE_CROSS},
      {{{1, 0, 0}}, 9, PLANE_AXIAL_X, SIDE_BACK},
      {{{0.6f, 0.8f, 0}}, 0, PLANE_MOSTLY_Y, SIDE_FRONT},
      {{{0.6f, 0.8f, 0}}, 5, PLANE_MOSTLY_Y, SIDE_CROSS},
      {{{0.6f, 0.8f, 0}}, 20, PLANE_MOSTLY_Y, SIDE_BACK},
  };
  for (const Case &c : cases) {
    Plane p{};
    p.normal = c.normal;
    p.distance = c.dist;
    p.type = c.type;
    EXPECT_EQ(FacePlaneSide(f, p), c.side) << c.dist;
  }
}

// Registers the plane and returns its index.
int PlaneIndex(Vector3 n, float d) {
  Plane p{};
  p.normal = n;
  p.distance = d;
  int side;
  return FindPlane(p, &side);
}

// A one-face surface on plane index pi with the given points.
Surface *MakeSurface(int pi, int sideflag, const std::vector<Vector3> &pts,
                     int contents = LEAF_EMPTY) {
  Face *f = NewFace();
  f->planeindex = pi;
  f->sideflag = sideflag;
  f->texinfo = 0;
  f->contents[0] = contents;
  f->contents[1] = LEAF_SOLID;
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;
  Surface *s = NewSurface();
  s->planeindex = pi;
  s->facelist = f;
  CalcSurfaceInfo(s);
  return s;
}

class ChooserTest : public SolidBspTest {
 protected:
  void SetUp() override {
    SolidBspTest::SetUp();
    AddTexture("wall", {{1, 0, 0}}, {{0, 1, 0}});
    set.mins = {{0, 0, 0}};
    set.maxs = {{64, 64, 64}};
  }
  Node *Solid(Surface *list, int midsplit) {
    testing::internal::CaptureStdout();
    Node *n = SolidBSP(list, midsplit, set);
    out = testing::internal::GetCapturedStdout();
    return n;
  }
  BrushSet set{};
};

TEST_F(ChooserTest, EqualCandidatesGoToTheLaterOne) {
  for (int midsplit = 0; midsplit < 2; midsplit++) {
    // Walls x = 0 and x = 64 of a 64 box: no splits, equal balance.
    const int x0 = PlaneIndex({{1, 0, 0}}, 0);
    const int x64 = PlaneIndex({{1, 0, 0}}, 64);
    Surface *a = MakeSurface(x0, 1, {{{0, 0, 0}}, {{0, 0, 64}}, {{0, 64, 64}}, {{0, 64, 0}}});
    Surface *b = MakeSurface(x64, 0, {{{64, 0, 0}}, {{64, 64, 0}}, {{64, 64, 64}}, {{64, 0, 64}}});
    a->next = b;
    Node *head = Solid(a, midsplit);
    EXPECT_EQ(head->planeindex, x64) << "midsplit " << midsplit;
  }
}

TEST_F(ChooserTest, FewestSplitsBeatsBalance) {
  // A floor z = 0 spanning x 0..64 and two walls: the wall at x = 32 crosses
  // nothing, but a slab z = 32 across the whole box splits the wall at x = 32.
  const int z32 = PlaneIndex({{0, 0, 1}}, 32);
  const int x32 = PlaneIndex({{1, 0, 0}}, 32);
  const int x0 = PlaneIndex({{1, 0, 0}}, 0);
  Surface *slab = MakeSurface(z32, 0, {{{0, 0, 32}}, {{0, 64, 32}}, {{64, 64, 32}}, {{64, 0, 32}}});
  Surface *wall = MakeSurface(x32, 0, {{{32, 0, 0}}, {{32, 64, 0}}, {{32, 64, 64}}, {{32, 0, 64}}});
  Surface *side = MakeSurface(x0, 1, {{{0, 0, 0}}, {{0, 0, 64}}, {{0, 64, 64}}, {{0, 64, 0}}});
  slab->next = wall;
  wall->next = side;
  // Every candidate splits exactly one face of the others apart from x = 0,
  // which splits none: fewest splits takes it although it is unbalanced.
  Node *head = Solid(slab, 0);
  EXPECT_EQ(head->planeindex, x0);
}

TEST_F(ChooserTest, TheMidSplitRuleTakesTheMostCentralAxialPlane) {
  const int x0 = PlaneIndex({{1, 0, 0}}, 0);
  const int x32 = PlaneIndex({{1, 0, 0}}, 32);
  const int x64 = PlaneIndex({{1, 0, 0}}, 64);
  Surface *a = MakeSurface(x0, 1, {{{0, 0, 0}}, {{0, 0, 64}}, {{0, 64, 64}}, {{0, 64, 0}}});
  Surface *b = MakeSurface(x32, 0, {{{32, 0, 0}}, {{32, 64, 0}}, {{32, 64, 64}}, {{32, 0, 64}}});
  Surface *c = MakeSurface(x64, 0, {{{64, 0, 0}}, {{64, 64, 0}}, {{64, 64, 64}}, {{64, 0, 64}}});
  a->next = b;
  b->next = c;
  Node *head = Solid(a, 1);
  EXPECT_EQ(head->planeindex, x32);
  // Axial planes bound the children on their axis.
  EXPECT_EQ(head->child[0]->boxmin[0], 32);
  EXPECT_EQ(head->child[0]->boxmax[0], 88);
  EXPECT_EQ(head->child[1]->boxmax[0], 32);
  EXPECT_EQ(head->child[1]->boxmin[0], -24);
}

TEST_F(ChooserTest, NonAxialNodePlanesLeaveTheChildBoundsAlone) {
  const float s = (float)(1 / std::sqrt(2.0));
  const int diag = PlaneIndex({{s, s, 0}}, 32);
  Surface *a = MakeSurface(diag, 0,
                           {{{22.627417f, 22.627417f, 0}},
                            {{22.627417f, 22.627417f, 64}},
                            {{45.254834f, 0, 64}},
                            {{45.254834f, 0, 0}}});
  Node *head = Solid(a, 0);
  ASSERT_EQ(head->planeindex, diag);
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(head->child[c]->boxmin[i], head->boxmin[i]);
      EXPECT_EQ(head->child[c]->boxmax[i], head->boxmax[i]);
    }
}

TEST_F(ChooserTest, FacesLookingBothWaysAreDealtToBothSides) {
  // Two faces on z = 32, one looking up (into empty) and one looking down
  // (into water): the front leaf is empty, the back leaf water.
  const int z32 = PlaneIndex({{0, 0, 1}}, 32);
  Surface *s = MakeSurface(z32, 0, {{{0, 0, 32}}, {{0, 64, 32}}, {{64, 64, 32}}, {{64, 0, 32}}});
  Face *down = NewFace();
  *down = *s->facelist;
  down->sideflag = 1;
  down->contents[0] = LEAF_WATER;
  s->facelist->next = down;
  Node *head = Solid(s, 0);
  ASSERT_EQ(head->planeindex, z32);
  EXPECT_EQ(head->child[0]->contents, LEAF_EMPTY);
  EXPECT_EQ(head->child[1]->contents, LEAF_WATER);
  EXPECT_EQ(out, Stats(1, 0, 1, 1, 2, 2));
}

TEST_F(ChooserTest, MixedContentsInALeafAreFatal) {
  const int z32 = PlaneIndex({{0, 0, 1}}, 32);
  Surface *s = MakeSurface(z32, 0, {{{0, 0, 32}}, {{0, 64, 32}}, {{64, 64, 32}}, {{64, 0, 32}}});
  Face *other = NewFace();
  *other = *s->facelist;
  other->contents[0] = LEAF_WATER;
  s->facelist->next = other;
  testing::internal::CaptureStdout();
  const std::string msg = testkit::ExpectFatal([&] { SolidBSP(s, 0, set); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(msg, "Mixed face contents in leafnode");
}

TEST_F(ChooserTest, ADeepTreeIsBuiltAndCollectedWithoutRecursion) {
  // 6000 parallel non-axial walls: each node takes the first unused one, so
  // the tree is one long chain.
  const int n = 6000;
  Surface *list = nullptr;
  std::vector<int> planes;
  for (int i = 0; i < n; i++) {
    const int pi = PlaneIndex({{0.6f, 0.8f, 0}}, (float)i);
    // A small face on the plane 0.6x + 0.8y = i.
    const float x = 0.6f * i, y = 0.8f * i;
    Surface *s = MakeSurface(pi, 0,
                             {{{x + 0.8f, y - 0.6f, 0}},
                              {{x + 0.8f, y - 0.6f, 1}},
                              {{x - 0.8f, y + 0.6f, 1}},
                              {{x - 0.8f, y + 0.6f, 0}}});
    s->next = list;
    list = s;
  }
  set.mins = {{-10, -10, 0}};
  set.maxs = {{4000, 5000, 1}};
  Node *head = Solid(list, 1);
  EXPECT_NE(out.find(" 6000 split nodes\n"), std::string::npos) << out;
  int depth = 0;
  // Each node keeps one wall in a leaf and hands the rest to its other child.
  for (Node *node = head; node->planeindex != -1;
       node = node->child[0]->planeindex != -1 ? node->child[0] : node->child[1])
    depth++;
  EXPECT_EQ(depth, n);

  Surface *again = CollectTreeFaces(head);
  EXPECT_EQ(CountSurfaces(again), n);
}

TEST_F(ChooserTest, CollectTreeFacesDropsFacesRemovedByTheFill) {
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, AddTexture("wall2")));
  BrushSet *bs = Brush_LoadEntity(&e, 0);
  testing::internal::CaptureStdout();
  Node *head = SolidBSP(CSGFaces(bs), 0, *bs);
  testing::internal::GetCapturedStdout();
  // Mark the head node's faces as removed.
  ASSERT_NE(head->facelist, nullptr);
  for (Face *f = head->facelist; f; f = f->next) f->numpoints = 0;
  const int live = work.record_counts.faces;
  const int removed = CountFaces(head->facelist);
  Surface *s = CollectTreeFaces(head);
  EXPECT_EQ(CountSurfaces(s), 5);
  EXPECT_EQ(work.record_counts.faces, live - removed);
  for (Surface *p = s; p; p = p->next) EXPECT_EQ(CountFaces(p->facelist), 1);
}

}  // namespace

namespace {

// ---- End to end ----------------------------------------------------------------

// A box brush in map text: six sides, each three points whose normal
// (p0 - p1) x (p2 - p1) points out of the box.
std::string BoxText(int x0, int y0, int z0, int x1, int y1, int z1, const char *tex = "wall") {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "{\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
           "}\n",
           x0, y0, z0, x0, y0 + 1, z0, x0, y0, z0 + 1, tex,   // -x
           x1, y0, z0, x1, y0, z0 + 1, x1, y0 + 1, z0, tex,   // +x
           x0, y0, z0, x0, y0, z0 + 1, x0 + 1, y0, z0, tex,   // -y
           x0, y1, z0, x0 + 1, y1, z0, x0, y1, z0 + 1, tex,   // +y
           x0, y0, z0, x0 + 1, y0, z0, x0, y0 + 1, z0, tex,   // -z
           x0, y0, z1, x0, y0 + 1, z1, x0 + 1, y0, z1, tex);  // +z
  return buf;
}

// An octagonal pillar around (cx, cy): non-axial sides.
std::string PillarText(int cx, int cy, int r, int z0, int z1) {
  std::string s = "{\n";
  char buf[256];
  snprintf(buf, sizeof buf, "( 0 0 %d ) ( 1 0 %d ) ( 0 1 %d ) stone 0 0 0 1 1\n", z0, z0, z0);
  s += buf;
  snprintf(buf, sizeof buf, "( 0 0 %d ) ( 0 1 %d ) ( 1 0 %d ) stone 0 0 0 1 1\n", z1, z1, z1);
  s += buf;
  for (int i = 0; i < 8; i++) {
    const double a0 = 2 * M_PI * i / 8, a1 = 2 * M_PI * (i + 1) / 8;
    const int x0 = (int)std::lround(cx + r * std::cos(a0)),
              y0 = (int)std::lround(cy + r * std::sin(a0));
    const int x1 = (int)std::lround(cx + r * std::cos(a1)),
              y1 = (int)std::lround(cy + r * std::sin(a1));
    snprintf(buf, sizeof buf, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) stone 0 0 0 1 1\n", x0, y0,
             z0, x0, y0, z1, x1, y1, z0);
    s += buf;
  }
  return s + "}\n";
}

// Two rooms joined by a corridor, a sky ceiling over the first, an
// octagonal pillar, a water pool, a ramp and a door entity.
std::string RoomsMap() {
  std::string m = "{\n\"classname\" \"worldspawn\"\n";
  // Room 1: x 0..512, room 2: x 640..1152, both y 0..512, z 0..256.
  for (int x0 : {0, 640}) {
    const int x1 = x0 + 512;
    m += BoxText(x0 - 16, -16, -16, x1 + 16, 528, 0);
    m += BoxText(x0 - 16, -16, 256, x1 + 16, 528, 272, x0 == 0 ? "sky1" : "wall");
    m += BoxText(x0, -16, 0, x1, 0, 256);
    m += BoxText(x0, 512, 0, x1, 528, 256);
  }
  m += BoxText(-16, -16, 0, 0, 528, 256);
  m += BoxText(1152, -16, 0, 1168, 528, 256);
  // The walls between the rooms, each with a door gap y 192..320, z 0..128.
  for (int x0 : {512, 624}) {
    m += BoxText(x0, 0, 0, x0 + 16, 192, 256);
    m += BoxText(x0, 320, 0, x0 + 16, 512, 256);
    m += BoxText(x0, 192, 128, x0 + 16, 320, 256);
  }
  m += BoxText(528, 176, -16, 624, 336, 0);
  m += BoxText(528, 176, 128, 624, 336, 144);
  m += BoxText(528, 176, 0, 624, 192, 128);
  m += BoxText(528, 320, 0, 624, 336, 128);
  m += BoxText(700, 64, 0, 900, 300, 48, "*water1");
  m += PillarText(256, 256, 48, 0, 200);
  m += "{\n( 1100 400 0 ) ( 1100 400 1 ) ( 1100 401 0 ) wall 0 0 0 1 1\n"
       "( 900 400 0 ) ( 900 400 1 ) ( 901 400 0 ) wall 0 0 0 1 1\n"
       "( 900 500 0 ) ( 901 500 0 ) ( 900 500 1 ) wall 0 0 0 1 1\n"
       "( 900 400 0 ) ( 901 400 0 ) ( 900 401 0 ) wall 0 0 0 1 1\n"
       "( 1100 400 100 ) ( 900 400 0 ) ( 900 401 0 ) wall 0 0 0 1 1\n}\n";
  m += "}\n";
  m += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
  m += "{\n\"classname\" \"func_door\"\n" + BoxText(560, 200, 0, 592, 312, 128, "door") + "}\n";
  return m;
}

TEST(GeometryEndToEnd, ARoomsMapGetsThroughEveryHullWithoutError) {
  testkit::GameTree tree;
  const auto map = tree.WriteMap("rooms.map", RoomsMap());
  const testkit::RunResult r = testkit::Run(testkit::KilnarPath(), {"-verbose", map.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "ERROR"), 0) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "WARNING: couldn't create brush faces"), 0) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "Warning"), 0) << r.out;
  // Three hulls of the world (two builds each: before and after the fill)
  // and of the door.
  EXPECT_EQ(testkit::CountOf(r.out, "---- CSGFaces ----\n"), 6);
  EXPECT_EQ(testkit::CountOf(r.out, "----- SolidBSP -----\n"), 9);
  EXPECT_EQ(testkit::CountOf(r.out, "\n23 brushes read\n"), 1);  // hull 0: with the water
  EXPECT_EQ(testkit::CountOf(r.out, "\n22 brushes read\n"), 2);  // clip hulls: without
  // The door is a lone box in every hull.
  EXPECT_EQ(testkit::CountOf(r.out, "    6 split nodes\n    1 solid leafs\n    6 empty leafs\n"),
            3);
  // Water and sky leaves only in hull 0.
  EXPECT_EQ(testkit::CountOf(r.out, "    0 water leafs\n"), 7);
  EXPECT_TRUE(testkit::FileExists(tree.maps() / "rooms.bsp"));
}

}  // namespace

namespace {

using namespace geomtest;

// ---- Reference choosers: a plain reading, one face at a time ---------------------

int RefFacePlaneSide(const Face *f, const Plane &plane) {
  bool front = false, back = false;
  for (int i = 0; i < f->numpoints; i++) {
    double d;
    if (plane.type < 3) {
      const double v = f->points[i][plane.type];
      if (v > (double)plane.distance + ON_PLANE_LIMIT)
        front = true;
      else if (v < (double)plane.distance - ON_PLANE_LIMIT)
        back = true;
    } else {
      d = (double)f->points[i][0] * plane.normal[0] + (double)f->points[i][1] * plane.normal[1] +
          (double)f->points[i][2] * plane.normal[2] - plane.distance;
      if (d > ON_PLANE_LIMIT)
        front = true;
      else if (d < -ON_PLANE_LIMIT)
        back = true;
    }
    if (front && back) return SIDE_CROSS;
  }
  return front ? SIDE_FRONT : SIDE_BACK;
}

double RefBalance(const Plane &plane, const Vector3 &mins, const Vector3 &maxs) {
  const int t = plane.type;
  const double mid = (double)plane.distance * plane.normal[t];
  double value = 0;
  for (int j = 0; j < 3; j++) {
    if (j == t) {
      value += (maxs[t] - mid) * (maxs[t] - mid);
      value += (mid - mins[t]) * (mid - mins[t]);
    } else {
      value += 2 * ((double)maxs[j] - mins[j]) * ((double)maxs[j] - mins[j]);
    }
  }
  return value;
}

Surface *RefFewestSplits(Surface *list, const Vector3 &mins, const Vector3 &maxs) {
  Surface *best = nullptr;
  int bestcount = 99999;
  double bestvalue = 9e30f;
  for (Surface *p = list; p; p = p->next) {
    if (p->planeused) continue;
    const Plane &plane = registry.plane_table[p->planeindex];
    int count = 0;
    for (Surface *s = list; s; s = s->next) {
      if (s == p || s->planeused) continue;
      for (const Face *f = s->facelist; f; f = f->next)
        if (RefFacePlaneSide(f, plane) == SIDE_CROSS) count++;
    }
    if (count > bestcount) continue;
    const bool axial = plane.type < 3;
    if (count < bestcount) {
      best = p;
      bestcount = count;
      if (axial) bestvalue = RefBalance(plane, mins, maxs);
      continue;
    }
    if (!axial) continue;
    const double value = RefBalance(plane, mins, maxs);
    if (value <= bestvalue) {
      bestvalue = value;
      best = p;
    }
  }
  return best;
}

Surface *RefMidPlane(Surface *list, const Vector3 &mins, const Vector3 &maxs) {
  Surface *best = nullptr;
  double bestvalue = 402653184.0;
  for (Surface *p = list; p; p = p->next) {
    const Plane &plane = registry.plane_table[p->planeindex];
    if (p->planeused || plane.type >= 3) continue;
    const double value = RefBalance(plane, mins, maxs);
    if (value <= bestvalue) {
      bestvalue = value;
      best = p;
    }
  }
  for (Surface *p = list; p && !best; p = p->next)
    if (!p->planeused) best = p;
  return best;
}

// Two axial candidates that split nothing, with balance values that are no
// 32-bit floats: a tie goes to the later one, and a later one that is worse
// by less than a float step loses, in both choosers.
TEST_F(ChooserTest, BalanceTiesAreDecidedAtFullPrecision) {
  const Vector3 mins = {{-263.925934f, 0, 0}}, maxs = {{0, 64, 64}};
  struct {
    const char *what;
    float first, second;
    bool later_wins;
  } cases[] = {
      // Both walls of the box: the same value, 86040.89855..., which a float
      // rounds down to 86040.898437.
      {"equal values", -263.925934f, 0, true},
      // 54413.93992... against 54413.94114..., both of which a float rounds
      // to 54413.941406.
      {"later slightly worse", -91.9536514f, -171.97229f, false},
  };
  for (const auto &c : cases) {
    const int a = PlaneIndex({{1, 0, 0}}, c.first);
    const int b = PlaneIndex({{1, 0, 0}}, c.second);
    const double va = RefBalance(registry.plane_table[a], mins, maxs);
    const double vb = RefBalance(registry.plane_table[b], mins, maxs);
    ASSERT_NE((double)(float)va, va) << c.what;
    ASSERT_EQ(c.later_wins, vb == va) << c.what;
    // A best balance rounded to float would decide the other way.
    ASSERT_NE(vb <= (double)(float)va, c.later_wins) << c.what;
    Surface *first = MakeSurface(
        a, 0, {{{c.first, 0, 0}}, {{c.first, 64, 0}}, {{c.first, 64, 64}}, {{c.first, 0, 64}}});
    Surface *second = MakeSurface(
        b, 0, {{{c.second, 0, 0}}, {{c.second, 64, 0}}, {{c.second, 64, 64}}, {{c.second, 0, 64}}});
    first->next = second;
    Surface *expected = c.later_wins ? second : first;
    EXPECT_EQ(ChooseFewestSplits(first, mins, maxs), expected) << c.what;
    EXPECT_EQ(ChooseMidPlaneFromList(first, mins, maxs), expected) << c.what;
  }
}

// Random surfaces on a small grid, so that many faces touch, lie in or just
// beside the candidate planes (offsets around the 0.05 tolerance) and many
// candidates tie on split counts and balance.
struct RandomSurfaces {
  unsigned state;
  explicit RandomSurfaces(unsigned seed) : state(seed) {}
  unsigned Next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  }
  float Coord() {
    static const float offsets[] = {0, 0, 0, 0, 0.05f, -0.05f, 0.04f, -0.06f, 0.5f};
    return (float)(Next() % 9) + offsets[Next() % 9];
  }
  Surface *Make(std::vector<int> &planes, Vector3 &mins, Vector3 &maxs) {
    Surface *list = nullptr;
    const int n = 2 + Next() % 12;
    for (int i = 0; i < n; i++) {
      Surface *s = NewSurface();
      s->planeindex = planes[Next() % planes.size()];
      s->planeused = Next() % 4 == 0;
      const int nf = 1 + Next() % 3;
      for (int k = 0; k < nf; k++) {
        Face *f = NewFace();
        f->planeindex = s->planeindex;
        f->contents[0] = LEAF_EMPTY;
        f->contents[1] = LEAF_SOLID;
        const int np = 3 + Next() % 4;
        for (int p = 0; p < np; p++) f->points[f->numpoints++] = {{Coord(), Coord(), Coord()}};
        f->next = s->facelist;
        s->facelist = f;
      }
      CalcSurfaceInfo(s);
      s->next = list;
      list = s;
    }
    if (Next() % 3) {
      // The cube of the grid: axial planes at mirrored distances, and the
      // same distance on different axes, have equal balance values.
      mins = {{0, 0, 0}};
      maxs = {{8, 8, 8}};
      return list;
    }
    mins = {{99999, 99999, 99999}};
    maxs = {{-99999, -99999, -99999}};
    for (const Surface *s = list; s; s = s->next)
      for (int j = 0; j < 3; j++) {
        if (s->boxmin[j] < mins[j]) mins[j] = s->boxmin[j];
        if (s->boxmax[j] > maxs[j]) maxs[j] = s->boxmax[j];
      }
    return list;
  }
};

TEST_F(ChooserTest, TheFewestSplitsChooserPicksWhatAPlainCountPicks) {
  std::vector<int> planes;
  for (int a = 0; a < 3; a++)
    for (int d = 0; d <= 8; d += 2) {
      Vector3 n = {{0, 0, 0}};
      n[a] = 1;
      planes.push_back(PlaneIndex(n, (float)d));
    }
  const Vector3 slanted[] = {{{1, 1, 0}}, {{1, 2, 3}}, {{-2, 1, 1}}, {{0, 1, -1}}};
  for (const Vector3 &v : slanted) {
    const double len = std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
    const Vector3 n = {{(float)(v[0] / len), (float)(v[1] / len), (float)(v[2] / len)}};
    for (int d = 1; d <= 7; d += 3) planes.push_back(PlaneIndex(n, (float)d));
  }
  int nonfirst = 0;
  for (unsigned seed = 1; seed <= 4000; seed++) {
    RandomSurfaces gen(seed);
    Vector3 mins, maxs;
    Surface *list = gen.Make(planes, mins, maxs);
    Surface *expected = RefFewestSplits(list, mins, maxs);
    Surface *got = ChooseFewestSplits(list, mins, maxs);
    ASSERT_EQ(got, expected) << "seed " << seed;
    if (expected && expected != list) nonfirst++;
  }
  EXPECT_GT(nonfirst, 1000);  // the choice is seldom simply the first surface
}

TEST_F(ChooserTest, TheMidSplitChooserPicksWhatAPlainReadingPicks) {
  std::vector<int> planes;
  for (int a = 0; a < 3; a++)
    for (int d = 0; d <= 8; d++) {
      Vector3 n = {{0, 0, 0}};
      n[a] = 1;
      planes.push_back(PlaneIndex(n, (float)d + (d % 3 ? 0.3f : 0)));
    }
  const Vector3 slanted = {{0.6f, 0.8f, 0}};
  planes.push_back(PlaneIndex(slanted, 2));
  int nonfirst = 0;
  for (unsigned seed = 1; seed <= 4000; seed++) {
    RandomSurfaces gen(seed);
    Vector3 mins, maxs;
    Surface *list = gen.Make(planes, mins, maxs);
    Surface *expected = RefMidPlane(list, mins, maxs);
    if (!expected) continue;  // no unused surface: a leaf, never asked
    ASSERT_EQ(ChooseMidPlaneFromList(list, mins, maxs), expected) << "seed " << seed;
    if (expected != list) nonfirst++;
  }
  EXPECT_GT(nonfirst, 1000);
}

}  // namespace
