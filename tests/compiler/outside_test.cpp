// Outside fill and leak trail on small hand-built, portalized trees.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/outside.h"
#include "compiler/planes.h"
#include "compiler/portals.h"
#include "compiler/state.h"
#include "compiler/winding.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

Node *Leaf(int contents) {
  Node *n = NewNode();
  n->planeindex = -1;
  n->contents = contents;
  // One face seen by the leaf, to watch DropFilledLeafFaces.
  Face *f = NewFace();
  f->numpoints = 4;
  n->leaffaces = new Face *[2]{f, nullptr};
  return n;
}

int AxialPlane(int axis, float dist) {
  Plane p{};
  p.normal[axis] = 1;
  p.distance = dist;
  p.type = axis;
  int side = 0;
  return FindPlane(p, &side);
}

Node *Split(int planeindex, Node *front, Node *back) {
  Node *n = NewNode();
  n->planeindex = planeindex;
  n->child[0] = front;
  n->child[1] = back;
  return n;
}

// Slabs in the order +x, -x, +y, -y, +z, -z.
struct Shell {
  std::vector<Node *> slabs;
};

// A room: an outer shell of empty slabs beyond +-80 (the space between the
// walls and the outside box), a shell of solid walls between 64 and 80, and
// the empty room inside.
struct Room {
  Node *head;
  Node *inside;
  Shell outer, walls;
};

Node *AddShell(Node *inner, float d, int contents, Shell &shell) {
  for (int step = 5; step >= 0; step--) {
    int axis = step / 2;
    bool positive = step % 2 == 0;
    Node *slab = Leaf(contents);
    shell.slabs.insert(shell.slabs.begin(), slab);
    int plane = AxialPlane(axis, positive ? d : -d);
    inner = positive ? Split(plane, slab, inner) : Split(plane, inner, slab);
  }
  return inner;
}

Room BuildRoom() {
  Room room;
  room.inside = Leaf(LEAF_EMPTY);
  Node *walls = AddShell(room.inside, 64, LEAF_SOLID, room.walls);
  room.head = AddShell(walls, 80, LEAF_EMPTY, room.outer);
  return room;
}

std::vector<Vector3> ReadTrail(const fs::path &path) {
  std::vector<Vector3> points;
  std::istringstream in(testkit::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    Vector3 v;
    EXPECT_EQ(sscanf(line.c_str(), "%f %f %f", &v[0], &v[1], &v[2]), 3) << line;
    points.push_back(v);
  }
  return points;
}

double Distance(const Vector3 &a, const Vector3 &b) {
  Vector3 d;
  VecSubtract(a, b, d);
  return VecLength(d);
}

class FillOutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    set_.mins = {{-80, -80, -80}};
    set_.maxs = {{80, 80, 80}};
    run.cur_brushset = &set_;
    leak_ = tree_.maps() / "room.pts";
    std::strcpy(run.leak_path, leak_.c_str());
    registry.num_entities = 2;
    registry.entities[1].origin = {{10, 20, 30}};
  }
  // Portalizes head and runs FillOutside, capturing the console.
  int Fill(Node *head) {
    testing::internal::CaptureStdout();
    portalize(head);
    int result = FillOutside(head);
    fflush(stdout);
    out_ = testing::internal::GetCapturedStdout();
    return result;
  }
  BrushSet set_{};
  testkit::GameTree tree_;
  fs::path leak_;
  std::string out_;
};

const char BANG[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

TEST_F(FillOutsideTest, ASealedRoomHasItsOutsideFilledAndTheOutwardFacesDropped) {
  Room room = BuildRoom();
  EXPECT_EQ(Fill(room.head), 1);
  EXPECT_NE(out_.find("----- FillOutside ----\n"), std::string::npos);
  EXPECT_NE(out_.find("   6 outleafs\n"), std::string::npos) << out_;
  for (Node *n : room.outer.slabs) {
    EXPECT_EQ(n->contents, LEAF_SOLID);
    EXPECT_EQ(n->leaffaces[0]->numpoints, 0);
  }
  for (Node *n : room.walls.slabs) EXPECT_EQ(n->leaffaces[0]->numpoints, 0);
  EXPECT_EQ(room.inside->contents, LEAF_EMPTY);
  EXPECT_EQ(room.inside->leaffaces[0]->numpoints, 4);
  EXPECT_EQ(room.inside->occupant, 1);
  ASSERT_TRUE(testkit::FileExists(leak_));
  EXPECT_EQ(testkit::ReadFile(leak_), "");
}

TEST_F(FillOutsideTest, AGapInAWallLeaksWithTheReportAndATrailToTheEntity) {
  Room room = BuildRoom();
  room.walls.slabs[0]->contents = LEAF_EMPTY;  // the +x wall is open
  EXPECT_EQ(Fill(room.head), 0);
  std::string expected = std::string(BANG) + "reached occupant at: (  10,  20,  30)\n" +
                         "no filling performed\n" + "leak file written to " + leak_.string() + "\n" + BANG;
  EXPECT_NE(out_.find(expected), std::string::npos) << out_;
  EXPECT_EQ(out_.find("outleafs"), std::string::npos);
  // Nothing changed.
  for (Node *n : room.outer.slabs) {
    EXPECT_EQ(n->contents, LEAF_EMPTY);
    EXPECT_EQ(n->leaffaces[0]->numpoints, 4);
  }
  // The trail: the segment nearest the room is written first; it starts on
  // the portal into the open wall slab (x = 80) and steps 2 units towards the
  // portal into the room (x = 64), leaving its end out.
  std::vector<Vector3> trail = ReadTrail(leak_);
  ASSERT_GE(trail.size(), 2u);
  EXPECT_FLOAT_EQ(trail[0][0], 80);
  EXPECT_NEAR(Distance(trail[0], trail[1]), 2, 1e-4);
  for (size_t i = 1; i < trail.size() && trail[i][0] < trail[i - 1][0]; i++) {
    EXPECT_GT(trail[i][0], 64) << i;
    EXPECT_NEAR(Distance(trail[i - 1], trail[i]), 2, 1e-4) << i;
  }
}

TEST_F(FillOutsideTest, AnOpeningClosedBySkyDoesNotLeak) {
  Room room = BuildRoom();
  room.walls.slabs[4]->contents = LEAF_SKY;
  EXPECT_EQ(Fill(room.head), 1);
  EXPECT_EQ(room.walls.slabs[4]->contents, LEAF_SKY);
  EXPECT_EQ(room.inside->contents, LEAF_EMPTY);
}

TEST_F(FillOutsideTest, WaterDoesNotStopTheFlood) {
  Room room = BuildRoom();
  room.walls.slabs[2]->contents = LEAF_WATER;
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("reached occupant at:"), std::string::npos);
}

TEST_F(FillOutsideTest, EntitiesInSolidOrAtTheOriginAreNoOccupants) {
  Room room = BuildRoom();
  registry.num_entities = 3;
  registry.entities[1].origin = {{72, 0, 0}};  // inside the +x wall
  registry.entities[2].origin = {{0, 0, 0}};   // no origin key
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("Hullnum 0: No entities in empty space -- no filling performed\n"), std::string::npos)
      << out_;
  EXPECT_FALSE(testkit::FileExists(leak_));
  EXPECT_EQ(room.inside->occupant, 0);
}

TEST_F(FillOutsideTest, TheLastEntityInALeafIsItsOccupant) {
  Room room = BuildRoom();
  registry.num_entities = 4;
  registry.entities[2].origin = {{-10, -20, 5}};
  registry.entities[3].origin = {{72, 0, 0}};  // in solid, ignored
  EXPECT_EQ(Fill(room.head), 1);
  EXPECT_EQ(room.inside->occupant, 2);
}

TEST_F(FillOutsideTest, NofillPrintsSkipped) {
  run.nofill = 1;
  Room room = BuildRoom();
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_EQ(out_, "----- portalize ----\n----- FillOutside ----\nskipped\n");
  EXPECT_FALSE(testkit::FileExists(leak_));
}

TEST_F(FillOutsideTest, AnOccupantInTheStartLeafLeaksWithAnEmptyTrail) {
  Room room = BuildRoom();
  testing::internal::CaptureStdout();
  portalize(room.head);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  Portal *first = void_node.portals;
  Node *start = first->sidenode[1] != &void_node ? first->sidenode[1] : first->sidenode[0];
  // A point inside each outer slab, in slab order.
  const Vector3 inside[6] = {{{90, 0, 0}}, {{-90, 0, 0}}, {{0, 90, 0}},
                             {{0, -90, 0}}, {{0, 0, 90}}, {{0, 0, -90}}};
  int found = -1;
  for (int i = 0; i < 6; i++) {
    if (room.outer.slabs[i] == start) found = i;
  }
  ASSERT_NE(found, -1);
  registry.entities[1].origin = inside[found];
  testing::internal::CaptureStdout();
  int result = FillOutside(room.head);
  fflush(stdout);
  out_ = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out_.find("reached occupant at:"), std::string::npos);
  EXPECT_EQ(testkit::ReadFile(leak_), "");
}

TEST_F(FillOutsideTest, AClipHullLeakReportsButWritesNoFile) {
  run.hullnum = 1;
  Room room = BuildRoom();
  room.walls.slabs[0]->contents = LEAF_EMPTY;
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("leak file written to " + leak_.string() + "\n"), std::string::npos);
  EXPECT_FALSE(testkit::FileExists(leak_));
}

TEST_F(FillOutsideTest, ClipHullLeaksEarlierInTheRunDoNotShortenTheDrawHullTrail) {
  std::string fresh;
  {
    Room room = BuildRoom();
    room.walls.slabs[0]->contents = LEAF_EMPTY;
    Fill(room.head);
    fresh = testkit::ReadFile(leak_);
    ReleaseTreePortals(room.head);
  }
  ResetOutsideState();
  for (int hull : {1, 2, 0}) {
    run.hullnum = hull;
    Room room = BuildRoom();
    room.walls.slabs[0]->contents = LEAF_EMPTY;
    EXPECT_EQ(Fill(room.head), 0);
    ReleaseTreePortals(room.head);
  }
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(testkit::ReadFile(leak_), fresh);
}

// Four slabs along x, cut at x = 10, 20, 30: L0 | L1 | L2 | L3.
struct Chain {
  Node *head;
  std::vector<Node *> leafs;
};

Chain BuildChain(int count, float spacing) {
  Chain chain;
  for (int i = 0; i < count; i++) chain.leafs.push_back(Leaf(LEAF_EMPTY));
  Node *inner = chain.leafs[count - 1];
  for (int i = count - 2; i >= 0; i--) {
    inner = Split(AxialPlane(0, spacing * (i + 1)), inner, chain.leafs[i]);
  }
  chain.head = inner;
  return chain;
}

Vector3 TrailPoint(const Winding *w) {
  Vector3 m = w->points[0];
  for (int i = 1; i < w->numpoints; i++) {
    for (int k = 0; k < 3; k++) m[k] = ((double)m[k] + w->points[i][k]) * 0.5;
  }
  return m;
}

Portal *PortalBetween(Node *a, Node *b) {
  for (Portal *p = a->portals; p; p = p->sidenode[0] == a ? p->sidenext[0] : p->sidenext[1]) {
    if (p->sidenode[0] == b || p->sidenode[1] == b) return p;
  }
  return nullptr;
}

TEST_F(FillOutsideTest, TrailSegmentsStepTwoUnitsFromTheNewerPortalAndLeaveTheEndOut) {
  set_.mins = {{0, 0, 0}};
  set_.maxs = {{40, 40, 40}};
  Chain chain = BuildChain(4, 10);
  testing::internal::CaptureStdout();
  portalize(chain.head);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  Portal *first = void_node.portals;
  Node *start = first->sidenode[1] != &void_node ? first->sidenode[1] : first->sidenode[0];
  int s = -1;
  for (int i = 0; i < 4; i++) {
    if (chain.leafs[i] == start) s = i;
  }
  ASSERT_NE(s, -1);
  // The occupant two slabs from the start: the path crosses two portals.
  int o = s + 2 < 4 ? s + 2 : s - 2;
  int m = (s + o) / 2;
  registry.entities[1].origin = {{10.0f * o + 5, 20, 20}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(FillOutside(chain.head), 0);
  fflush(stdout);
  testing::internal::GetCapturedStdout();

  Vector3 a = TrailPoint(PortalBetween(chain.leafs[s], chain.leafs[m])->winding);
  Vector3 b = TrailPoint(PortalBetween(chain.leafs[m], chain.leafs[o])->winding);
  ASSERT_NEAR(Distance(a, b), 10, 1e-4);
  std::vector<Vector3> trail = ReadTrail(leak_);
  ASSERT_EQ(trail.size(), 4u);  // 0, 2, 4, 6 units from a; none at 8 or 10
  for (int i = 0; i < 4; i++) EXPECT_NEAR(Distance(trail[i], a), 2.0 * i, 1e-4) << i;
  EXPECT_NEAR(Distance(trail[3], b), 4, 1e-4);
}

// Runs fn on a thread with a small stack.
void RunOnSmallStack(void (*fn)(void *), void *arg, size_t stack_bytes) {
  struct Call {
    void (*fn)(void *);
    void *arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *p) -> void * {
                  Call *c = static_cast<Call *>(p);
                  c->fn(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(FillOutsideTest, ALongChainOfLeafsIsWalkedWithoutDeepRecursion) {
  // 2700 slabs three units apart (the plane table holds 8192 planes and the
  // base squares reach 8192 units): the tree is 2700 nodes deep and the leak
  // path crosses thousands of portals. All of it runs on a 64 KiB stack.
  constexpr int count = 2700;
  set_.mins = {{0, 0, 0}};
  set_.maxs = {{3.0f * count, 40, 40}};
  struct Work {
    Chain chain;
    int result = -1;
  } work;
  work.chain = BuildChain(count, 3);
  registry.entities[1].origin = {{1.5f, 20, 20}};
  stat_output = 0;
  RunOnSmallStack(
      [](void *p) {
        Work *w = static_cast<Work *>(p);
        portalize(w->chain.head);
        w->result = FillOutside(w->chain.head);
      },
      &work, 64 * 1024);
  EXPECT_EQ(work.result, 0);
  // One point per 3-unit segment, written from the occupant's end outwards:
  // the first at the portal x = 6, then 9, 12 and so on.
  std::vector<Vector3> trail = ReadTrail(leak_);
  ASSERT_GT(trail.size(), 100u);
  EXPECT_FLOAT_EQ(trail[0][0], 6);
  for (size_t i = 1; i < trail.size(); i++) ASSERT_FLOAT_EQ(trail[i][0], trail[i - 1][0] + 3) << i;
}

}  // namespace
