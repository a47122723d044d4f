// Portalization on small hand-built trees: the outside box, the cutting of
// portals down the tree, list links, and the fatal paths.
#include "compiler/portals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/state.h"
#include "compiler/winding.h"
#include "random_trees.h"
#include "testkit.h"
#include "tree_fixtures.h"

namespace {

class Portalize : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    stat_output = 0;
    SetBounds(-64, 64);
  }
  void SetBounds(float lo, float hi) {
    set_.mins = {{lo, lo, lo}};
    set_.maxs = {{hi, hi, hi}};
  }
  BrushSet set_{};
};

using treefix::AxialPlane;
using treefix::Leaf;
using treefix::Split;

std::vector<Portal *> PortalsOf(const Node *n) {
  std::vector<Portal *> list;
  for (Portal *p = n->portals; p;) {
    list.push_back(p);
    if (p->sidenode[0] == n) {
      p = p->sidenext[0];
    } else {
      EXPECT_EQ(p->sidenode[1], n) << "portal in a list it does not bound";
      p = p->sidenext[1];
    }
  }
  return list;
}

Node *Other(const Portal *p, const Node *n) {
  return p->sidenode[0] == n ? p->sidenode[1] : p->sidenode[0];
}

void WindingBounds(const Winding *w, Vector3 &lo, Vector3 &hi) {
  lo = {{99999, 99999, 99999}};
  hi = {{-99999, -99999, -99999}};
  for (int i = 0; i < w->numpoints; i++) {
    for (int k = 0; k < 3; k++) {
      lo[k] = std::fmin(lo[k], w->points[i][k]);
      hi[k] = std::fmax(hi[k], w->points[i][k]);
    }
  }
}

// The six-sided room: the six planes at +-64 cut off solid slabs (in the order
// +x, -x, +y, -y, +z, -z), leaving the empty room inside.
struct Room {
  Node *head;
  Node *inside;
  std::vector<Node *> slabs;
  std::vector<Node *> decisions;
};

Room BuildRoom(float d, int slab_contents, int inside_contents) {
  Room room;
  room.inside = Leaf(inside_contents);
  Node *inner = room.inside;
  // Built from the inside out: the last plane is the head.
  for (int step = 5; step >= 0; step--) {
    int axis = step / 2;
    bool positive = step % 2 == 0;
    Node *slab = Leaf(slab_contents);
    room.slabs.insert(room.slabs.begin(), slab);
    int plane = AxialPlane(axis, positive ? d : -d);
    inner = positive ? Split(plane, slab, inner) : Split(plane, inner, slab);
    room.decisions.push_back(inner);
  }
  room.head = inner;
  return room;
}

TEST_F(Portalize, ASingleLeafGetsTheSixBoxPortalsToTheVoid) {
  Node *leaf = Leaf(LEAF_EMPTY);
  portalize(leaf, set_);
  std::vector<Portal *> mine = PortalsOf(leaf);
  ASSERT_EQ(mine.size(), 6u);
  EXPECT_EQ(PortalsOf(&work.void_node).size(), 6u);
  EXPECT_EQ(work.void_node.contents, LEAF_SOLID);
  std::set<std::pair<int, int>> faces;  // (axis, sign of the centre)
  for (Portal *p : mine) {
    EXPECT_EQ(Other(p, leaf), &work.void_node);
    ASSERT_NE(p->winding, nullptr);
    ASSERT_EQ(p->winding->numpoints, 4);
    Vector3 lo, hi;
    WindingBounds(p->winding, lo, hi);
    // A 176-unit square centred on a plane at +-88.
    int flat = -1;
    for (int k = 0; k < 3; k++) {
      if (lo[k] == hi[k]) {
        flat = k;
        EXPECT_FLOAT_EQ(std::fabs(lo[k]), 88);
      } else {
        EXPECT_FLOAT_EQ(lo[k], -88);
        EXPECT_FLOAT_EQ(hi[k], 88);
      }
    }
    ASSERT_NE(flat, -1);
    faces.insert({flat, lo[flat] > 0 ? 1 : -1});
    // sidenode[0] is on the front of the stored plane.
    const Plane &plane = registry.plane_table[p->planeindex];
    Node *front = p->sidenode[0];
    EXPECT_EQ(front == leaf, plane.normal[flat] * lo[flat] < 0) << flat;
  }
  EXPECT_EQ(faces.size(), 6u);
}

TEST_F(Portalize, ARoomOfSolidSlabsHasItsSixPortalsToTheSlabsAndNoneToTheVoid) {
  Room room = BuildRoom(64, LEAF_SOLID, LEAF_EMPTY);
  SetBounds(-80, 80);
  portalize(room.head, set_);

  for (Node *n : room.decisions) EXPECT_EQ(n->portals, nullptr);

  std::vector<Portal *> inside = PortalsOf(room.inside);
  ASSERT_EQ(inside.size(), 6u);
  std::set<Node *> neighbours;
  for (Portal *p : inside) {
    Node *o = Other(p, room.inside);
    EXPECT_NE(o, &work.void_node);
    neighbours.insert(o);
    // Each is a 128-unit square on its wall plane.
    Vector3 lo, hi;
    WindingBounds(p->winding, lo, hi);
    for (int k = 0; k < 3; k++) {
      if (lo[k] == hi[k]) {
        EXPECT_FLOAT_EQ(std::fabs(lo[k]), 64);
      } else {
        EXPECT_FLOAT_EQ(lo[k], -64);
        EXPECT_FLOAT_EQ(hi[k], 64);
      }
    }
  }
  EXPECT_EQ(neighbours, std::set<Node *>(room.slabs.begin(), room.slabs.end()));

  // Every slab borders the void; the x slabs touch four slabs, the y slabs
  // two more than the room, the z slabs only x and y slabs.
  std::set<Portal *> all;
  for (Node *slab : room.slabs) {
    bool to_void = false;
    for (Portal *p : PortalsOf(slab)) {
      to_void |= Other(p, slab) == &work.void_node;
      all.insert(p);
    }
    EXPECT_TRUE(to_void);
  }
  for (Portal *p : inside) all.insert(p);
  // 6 room portals, 12 between slabs, 18 pieces of the box.
  EXPECT_EQ(all.size(), 36u);
  EXPECT_EQ(PortalsOf(&work.void_node).size(), 18u);
  EXPECT_EQ(work.record_counts.portals, 36);

  ReleaseTreePortals(room.head);
  EXPECT_EQ(work.void_node.portals, nullptr);
  EXPECT_EQ(work.record_counts.portals, 0);
  for (Node *slab : room.slabs) EXPECT_EQ(slab->portals, nullptr);
  EXPECT_EQ(room.inside->portals, nullptr);
}

TEST_F(Portalize, LeafListsHoldTheirPortalsNewestFirst) {
  // Head x = 0: the node's own portal is linked first, then the box portals
  // are handed down; so the portal on x = 0 is the last in both leaf lists.
  int plane = AxialPlane(0, 0);
  Node *front = Leaf(LEAF_EMPTY);
  Node *back = Leaf(LEAF_EMPTY);
  Node *head = Split(plane, front, back);
  portalize(head, set_);
  std::vector<Portal *> f = PortalsOf(front);
  std::vector<Portal *> b = PortalsOf(back);
  ASSERT_EQ(f.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(f.back(), b.back());
  EXPECT_EQ(f.back()->planeindex, plane);
  EXPECT_EQ(f.back()->sidenode[0], front);
  EXPECT_EQ(f.back()->sidenode[1], back);
  // The x+ box side went whole to the front, the x- side to the back; the
  // other four were split between both.
  int whole = 0;
  for (Portal *p : f) {
    if (p->planeindex != plane && Other(p, front) == &work.void_node) {
      Vector3 lo, hi;
      WindingBounds(p->winding, lo, hi);
      EXPECT_GE(lo[0], 0);
      if (lo[0] == hi[0]) whole++;
    }
  }
  EXPECT_EQ(whole, 1);
}

TEST_F(Portalize, APortalLyingInTheCuttingPlaneGoesWholeToTheBackChild) {
  // The front child of x = 0 is cut again by x = 0: the head's portal lies in
  // that plane and must go to the inner node's back child.
  int plane = AxialPlane(0, 0);
  Node *front_front = Leaf(LEAF_EMPTY);
  Node *front_back = Leaf(LEAF_EMPTY);
  Node *back = Leaf(LEAF_EMPTY);
  Node *inner = Split(plane, front_front, front_back);
  Node *head = Split(plane, inner, back);
  portalize(head, set_);
  Portal *head_portal = nullptr;
  for (Portal *p : PortalsOf(back)) {
    if (p->planeindex == plane) head_portal = p;
  }
  ASSERT_NE(head_portal, nullptr);
  EXPECT_EQ(head_portal->sidenode[0], front_back);
  EXPECT_EQ(head_portal->sidenode[1], back);
  for (Portal *p : PortalsOf(front_front)) EXPECT_NE(Other(p, front_front), back);
}

TEST_F(Portalize, ANodePlaneOutsideItsRegionGetsNoPortalAndAWarning) {
  // x = 0, and in its front half a node on x = -10, which lies outside it.
  int plane0 = AxialPlane(0, 0);
  int plane1 = AxialPlane(0, -10);
  Node *ff = Leaf(LEAF_EMPTY);
  Node *fb = Leaf(LEAF_EMPTY);
  Node *back = Leaf(LEAF_EMPTY);
  Node *head = Split(plane0, Split(plane1, ff, fb), back);
  testing::internal::CaptureStdout();
  portalize(head, set_);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: CutNodePortals_r:new portal was clipped away\n");
  EXPECT_EQ(fb->portals, nullptr);
  EXPECT_EQ(PortalsOf(ff).size(), 6u);
  // The vanished portal was given back: every live portal is linked.
  std::set<Portal *> all;
  for (Node *n : {ff, back}) {
    for (Portal *p : PortalsOf(n)) all.insert(p);
  }
  EXPECT_EQ((int)all.size(), work.record_counts.portals);
}

TEST_F(Portalize, LinkingAPortalTwiceIsFatal) {
  Node *a = Leaf(LEAF_EMPTY);
  Node *b = Leaf(LEAF_EMPTY);
  Portal *p = NewPortal();
  AddPortalToNode(p, a, b);
  EXPECT_EQ(testkit::ExpectFatal([&] { AddPortalToNode(p, a, b); }),
            "AddPortalToNode: allready included");
}

TEST_F(Portalize, UnlinkingFromANodeThatDoesNotHoldThePortalIsFatal) {
  Node *a = Leaf(LEAF_EMPTY);
  Node *b = Leaf(LEAF_EMPTY);
  Node *c = Leaf(LEAF_EMPTY);
  Portal *p = NewPortal();
  Portal *q = NewPortal();
  AddPortalToNode(p, a, b);
  AddPortalToNode(q, b, c);
  EXPECT_EQ(testkit::ExpectFatal([&] { RemovePortalFromNode(q, a); }),
            "RemovePortalFromNode: portal not in leaf");
  // A list entry that does not bound the node.
  Portal *stray = NewPortal();
  stray->sidenode[0] = b;
  stray->sidenode[1] = c;
  stray->sidenext[0] = nullptr;
  stray->sidenext[1] = nullptr;
  Node *d = Leaf(LEAF_EMPTY);
  d->portals = stray;
  EXPECT_EQ(testkit::ExpectFatal([&] { RemovePortalFromNode(p, d); }),
            "RemovePortalFromNode: portal not bounding leaf");
  // Unlinking in any order leaves both lists consistent.
  RemovePortalFromNode(p, b);
  EXPECT_EQ(PortalsOf(b), std::vector<Portal *>{q});
  EXPECT_EQ(PortalsOf(a), std::vector<Portal *>{p});
  RemovePortalFromNode(p, a);
  EXPECT_EQ(a->portals, nullptr);
  EXPECT_EQ(p->sidenode[0], nullptr);
  EXPECT_EQ(p->sidenode[1], nullptr);
}

TEST_F(Portalize, AMislinkedPortalInANodeBeingCutIsFatal) {
  int plane = AxialPlane(0, 0);
  Node *head = Split(plane, Leaf(LEAF_EMPTY), Leaf(LEAF_EMPTY));
  Node *a = Leaf(LEAF_EMPTY);
  Node *b = Leaf(LEAF_EMPTY);
  Portal *p = NewPortal();
  p->planeindex = plane;
  p->winding = BaseWindingForPlane(registry.plane_table[plane]);
  AddPortalToNode(p, a, b);
  head->portals = p;  // in the head's list, bounding other nodes
  EXPECT_EQ(testkit::ExpectFatal([&] { CutNodePortals_r(head); }),
            "CutNodePortals_r: mislinked portal");
}

TEST_F(Portalize, PrintsItsBannerThroughTheVerboseSwitch) {
  stat_output = 1;
  Node *leaf = Leaf(LEAF_EMPTY);
  testing::internal::CaptureStdout();
  portalize(leaf, set_);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "----- portalize ----\n");
}

// The real walk keeps its pending nodes on an explicit stack; the lists it
// leaves (their order reaches the portal file and the flood) must be those of
// the plain recursion, portal by portal and point by point.
TEST_F(Portalize, RandomTreesGetTheListsOfThePlainRecursion) {
  int warnings = 0;
  for (unsigned seed = 1; seed <= 150; seed++) {
    ResetCompiler();
    stat_output = 1;
    SetBounds(-128, 128);
    const Vector3 lo = {{-128, -128, -128}}, hi = {{128, 128, 128}};

    Node *real = randomtree::TreeBuilder(seed).Build(lo, hi);
    testing::internal::CaptureStdout();
    portalize(real, set_);
    fflush(stdout);
    std::string real_out = testing::internal::GetCapturedStdout();
    std::string real_lists = randomtree::DescribePortals(real);
    ReleaseTreePortals(real);
    EXPECT_EQ(work.void_node.portals, nullptr);
    EXPECT_EQ(work.record_counts.portals, 0) << "seed " << seed;

    Node *twin = randomtree::TreeBuilder(seed).Build(lo, hi);
    std::string ref_out;
    randomtree::RefPortalize(twin, set_, ref_out);
    ASSERT_EQ(real_lists, randomtree::DescribePortals(twin)) << "seed " << seed;
    ASSERT_EQ(real_out, ref_out) << "seed " << seed;
    for (size_t at = ref_out.find("WARNING"); at != std::string::npos;
         at = ref_out.find("WARNING", at + 1))
      warnings++;
    ReleaseTreePortals(twin);
  }
  // The random planes do miss their nodes now and then.
  EXPECT_GT(warnings, 0);
}

}  // namespace
