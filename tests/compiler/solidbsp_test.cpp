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
    Node *head = SolidBSP(s, midsplit);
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
Surface *MakeSurface(int pi, int sideflag, const std::vector<Vector3> &pts, int contents = LEAF_EMPTY) {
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
    run.cur_brushset = &set;
  }
  Node *Solid(Surface *list, int midsplit) {
    testing::internal::CaptureStdout();
    Node *n = SolidBSP(list, midsplit);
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
  Surface *a = MakeSurface(diag, 0, {{{22.627417f, 22.627417f, 0}}, {{22.627417f, 22.627417f, 64}},
                                     {{45.254834f, 0, 64}}, {{45.254834f, 0, 0}}});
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
  const std::string msg = testkit::ExpectFatal([&] { SolidBSP(s, 0); });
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
    Surface *s = MakeSurface(pi, 0, {{{x + 0.8f, y - 0.6f, 0}}, {{x + 0.8f, y - 0.6f, 1}},
                                     {{x - 0.8f, y + 0.6f, 1}}, {{x - 0.8f, y + 0.6f, 0}}});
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
  Node *head = SolidBSP(CSGFaces(bs), 0);
  testing::internal::GetCapturedStdout();
  // Mark the head node's faces as removed.
  ASSERT_NE(head->facelist, nullptr);
  for (Face *f = head->facelist; f; f = f->next) f->numpoints = 0;
  const int live = record_counts.faces;
  const int removed = CountFaces(head->facelist);
  Surface *s = CollectTreeFaces(head);
  EXPECT_EQ(CountSurfaces(s), 5);
  EXPECT_EQ(record_counts.faces, live - removed);
  for (Surface *p = s; p; p = p->next) EXPECT_EQ(CountFaces(p->facelist), 1);
}

}  // namespace
