// Outside fill and leak trail on small hand-built, portalized trees.
#include "compiler/outside.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/cmdlib.h"
#include "compiler/brush.h"
#include "compiler/csg.h"
#include "compiler/merge.h"
#include "compiler/planes.h"
#include "compiler/portalfile.h"
#include "compiler/portals.h"
#include "compiler/solidbsp.h"
#include "compiler/state.h"
#include "compiler/tjunc.h"
#include "compiler/winding.h"
#include "random_trees.h"
#include "testkit.h"
#include "tree_fixtures.h"

namespace {

namespace fs = std::filesystem;

using treefix::AxialPlane;
using treefix::Split;

// A leaf that sees one face, to watch DropFilledLeafFaces.
Node *Leaf(int contents) {
  // The face gets a point count but no coordinates. The tests read just the count: 4 while the
  // leaf keeps its face, 0 once the fill has dropped it.
  Node *n = treefix::Leaf(contents);
  Face *f = NewFace();
  f->numpoints = 4;
  // The face list ends with a null pointer, which is where RefFill::Drop stops walking it.
  n->leaffaces = new Face *[2] { f, nullptr };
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
  // Root of the whole tree, the +x split at 80. The six splits at 80 sit above the six at 64.
  Node *head;
  Node *inside;
  Shell outer, walls;
};

// Wraps inner in six slabs and returns the new root. The loop runs from -z back to +x, so the +x
// split ends up outermost: the +x slab spans the whole region, while the z slabs are cut short by
// the x and y splits above them.
Node *AddShell(Node *inner, float d, int contents, Shell &shell) {
  for (int step = 5; step >= 0; step--) {
    int axis = step / 2;
    bool positive = step % 2 == 0;
    Node *slab = Leaf(contents);
    // Inserting at the front turns the backward loop into the index order of Shell: -z goes in
    // first and ends up at index 5, +x goes in last and ends up at index 0.
    shell.slabs.insert(shell.slabs.begin(), slab);
    int plane = AxialPlane(axis, positive ? d : -d);
    // The slab takes the side facing away from the centre: the front of a plane at +d, the back of
    // a plane at -d.
    inner = positive ? Split(plane, slab, inner) : Split(plane, inner, slab);
  }
  return inner;
}

// The walls must be added before the outer shell, since each call encloses what it is given.
Room BuildRoom() {
  Room room;
  room.inside = Leaf(LEAF_EMPTY);
  Node *walls = AddShell(room.inside, 64, LEAF_SOLID, room.walls);
  room.head = AddShell(walls, 80, LEAF_EMPTY, room.outer);
  return room;
}

using testkit::ReadTrail;

double Distance(const Vector3 &a, const Vector3 &b) {
  Vector3 d;
  VecSubtract(a, b, d);
  return VecLength(d);
}

// The point a trail passes through on a portal. This is a running average, not the centre: each
// new point counts for half, so the order of the points matters. For y values 0, 8, 8, 0 it goes
// 0, 4, 6, 3.
Vector3 TrailPoint(const Winding *w) {
  Vector3 m = w->points[0];
  for (int i = 1; i < w->numpoints; i++) {
    for (int k = 0; k < 3; k++) m[k] = ((double)m[k] + w->points[i][k]) * 0.5;
  }
  return m;
}

// Finds the first portal joining a and b, or null if they do not touch. A portal sits in the lists
// of both its nodes, so the link to follow depends on which side a is on.
Portal *PortalBetween(Node *a, Node *b) {
  for (Portal *p = a->portals; p; p = p->sidenode[0] == a ? p->sidenext[0] : p->sidenext[1]) {
    if (p->sidenode[0] == b || p->sidenode[1] == b) return p;
  }
  return nullptr;
}

// Base for the fill tests: a reset compiler, a box of +-80, a leak file in a temporary game tree
// and one entity inside the room. Tests change hull_, brushes_ or the entities before they call
// Fill.
class FillOutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    set_.mins = {{-80, -80, -80}};
    set_.maxs = {{80, 80, 80}};
    leak_ = tree_.maps() / "room.pts";
    std::strcpy(run.leak_path, leak_.c_str());
    // Entity 0 is the world and is not placed in the tree, so a count of 2 leaves one possible
    // occupant.
    registry.num_entities = 2;
    registry.entities[1].origin = {{10, 20, 30}};
  }
  // Portalizes head and runs FillOutside, capturing the console.
  int Fill(Node *head) {
    testing::internal::CaptureStdout();
    // FillOutside starts from the void node's portals, which portalize links, so this has to run
    // first. Its heading ends up in out_ as well.
    portalize(head, *brushes_);
    int result = FillOutside(head, hull_);
    fflush(stdout);
    out_ = testing::internal::GetCapturedStdout();
    return result;
  }
  BrushSet set_{};
  BrushSet *brushes_ = &set_;  // the brush set of the tree being filled
  int hull_ = 0;               // the hull being built
  testkit::GameTree tree_;
  fs::path leak_;
  std::string out_;
};

const char BANG[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

TEST_F(FillOutsideTest, ASealedRoomHasItsOutsideFilledAndTheOutwardFacesDropped) {
  Room room = BuildRoom();
  EXPECT_EQ(Fill(room.head), 1);
  EXPECT_NE(out_.find("----- FillOutside ----\n"), std::string::npos);
  // One for each outer slab. The walls stop the flood and are not counted.
  EXPECT_NE(out_.find("   6 outleafs\n"), std::string::npos) << out_;
  for (Node *n : room.outer.slabs) {
    EXPECT_EQ(n->contents, LEAF_SOLID);
    EXPECT_EQ(n->leaffaces[0]->numpoints, 0);
  }
  // The walls were solid before the fill, yet their faces go too: the drop looks at the contents
  // of a leaf, not at whether the flood reached it.
  for (Node *n : room.walls.slabs) EXPECT_EQ(n->leaffaces[0]->numpoints, 0);
  EXPECT_EQ(room.inside->contents, LEAF_EMPTY);
  EXPECT_EQ(room.inside->leaffaces[0]->numpoints, 4);
  EXPECT_EQ(room.inside->occupant, 1);
  // The leak file is created even when nothing leaks; it just stays empty.
  ASSERT_TRUE(testkit::FileExists(leak_));
  EXPECT_EQ(testkit::ReadFile(leak_), "");
}

TEST_F(FillOutsideTest, AGapInAWallLeaksWithTheReportAndATrailToTheEntity) {
  Room room = BuildRoom();
  room.walls.slabs[0]->contents = LEAF_EMPTY;  // the +x wall is open
  EXPECT_EQ(Fill(room.head), 0);
  // Coordinates are padded to four characters, so 10 is printed as two spaces and the number.
  std::string expected = std::string(BANG) + "reached occupant at: (  10,  20,  30)\n" +
                         "no filling performed\n" + "leak file written to " + leak_.string() +
                         "\n" + BANG;
  EXPECT_NE(out_.find(expected), std::string::npos) << out_;
  EXPECT_EQ(out_.find("outleafs"), std::string::npos);
  // Nothing changed.
  for (Node *n : room.outer.slabs) {
    EXPECT_EQ(n->contents, LEAF_EMPTY);
    EXPECT_EQ(n->leaffaces[0]->numpoints, 4);
  }
  // The trail: the segment nearest the room is written first. It starts on
  // the portal into the open wall slab and steps 2 units towards the portal
  // from that slab into the room, stopping short of it.
  Portal *into_room = PortalBetween(room.walls.slabs[0], room.inside);
  ASSERT_NE(into_room, nullptr);
  Vector3 end = TrailPoint(into_room->winding);
  std::vector<Vector3> trail = ReadTrail(leak_);
  ASSERT_GE(trail.size(), 2u);
  // Finds the end of the first segment: i stops at the first pair of neighbouring points that are
  // not 2 units apart, so points 0 to i - 1 belong together.
  size_t i = 1;
  while (i < trail.size() && std::fabs(Distance(trail[i - 1], trail[i]) - 2) < 1e-3) i++;
  for (size_t k = 0; k < i; k++) {
    EXPECT_GE(trail[k][0], 64) << k;
    EXPECT_LE(trail[k][0], 80) << k;
    // Losing exactly 2 units of distance per point also shows that the points lie on a straight
    // line to the end.
    EXPECT_NEAR(Distance(trail[k], end), Distance(trail[0], end) - 2.0 * k, 1e-3) << k;
  }
  // The last point written lies more than 2 and at most 4 from the end.
  EXPECT_GT(Distance(trail[i - 1], end), 2);
  EXPECT_LE(Distance(trail[i - 1], end), 4);
}

// Sky blocks the flood as solid does, but it is not turned into solid, because the flood turns
// back before it changes the leaf. Slab 4 is the +z wall.
TEST_F(FillOutsideTest, AnOpeningClosedBySkyDoesNotLeak) {
  Room room = BuildRoom();
  room.walls.slabs[4]->contents = LEAF_SKY;
  EXPECT_EQ(Fill(room.head), 1);
  EXPECT_EQ(room.walls.slabs[4]->contents, LEAF_SKY);
  EXPECT_EQ(room.inside->contents, LEAF_EMPTY);
}

// Slab 2 is the +y wall. A leaf of water is entered like an empty one, so the flood gets through
// to the room.
TEST_F(FillOutsideTest, WaterDoesNotStopTheFlood) {
  Room room = BuildRoom();
  room.walls.slabs[2]->contents = LEAF_WATER;
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("reached occupant at:"), std::string::npos);
}

// Both entities are passed over for different reasons: x = 72 lies in the wall between 64 and 80,
// and an origin of all zeros is skipped although that point is inside the empty room.
TEST_F(FillOutsideTest, EntitiesInSolidOrAtTheOriginAreNoOccupants) {
  Room room = BuildRoom();
  registry.num_entities = 3;
  registry.entities[1].origin = {{72, 0, 0}};  // inside the +x wall
  registry.entities[2].origin = {{0, 0, 0}};   // no origin key
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("Hullnum 0: No entities in empty space -- no filling performed\n"),
            std::string::npos)
      << out_;
  // The check for occupants comes before the leak file is created, so this early return leaves no
  // file, unlike a sealed fill.
  EXPECT_FALSE(testkit::FileExists(leak_));
  EXPECT_EQ(room.inside->occupant, 0);
}

// Entities 1 and 2 both stand in the room and the later one overwrites the earlier. Entity 3 is in
// a wall and must not disturb that.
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
  // The whole output is compared, to show that nothing but the two headings and this word is
  // printed.
  EXPECT_EQ(out_, "----- portalize ----\n----- FillOutside ----\nskipped\n");
  EXPECT_FALSE(testkit::FileExists(leak_));
}

// The start leaf is known only after portalize has run, so this test does the steps of Fill by
// hand and moves the entity in between.
TEST_F(FillOutsideTest, AnOccupantInTheStartLeafLeaksWithAnEmptyTrail) {
  Room room = BuildRoom();
  testing::internal::CaptureStdout();
  portalize(room.head, *brushes_);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  Portal *first = work.void_node.portals;
  // The flood starts in the leaf on the other side of the void's first portal; the void may be on
  // either side of it.
  Node *start = first->sidenode[1] != &work.void_node ? first->sidenode[1] : first->sidenode[0];
  // A point inside each outer slab, in slab order.
  const Vector3 inside[6] = {{{90, 0, 0}},  {{-90, 0, 0}}, {{0, 90, 0}},
                             {{0, -90, 0}}, {{0, 0, 90}},  {{0, 0, -90}}};
  int found = -1;
  for (int i = 0; i < 6; i++) {
    if (room.outer.slabs[i] == start) found = i;
  }
  // Guards the index below: the start leaf has to be one of the six outer slabs.
  ASSERT_NE(found, -1);
  registry.entities[1].origin = inside[found];
  testing::internal::CaptureStdout();
  int result = FillOutside(room.head, hull_);
  fflush(stdout);
  out_ = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out_.find("reached occupant at:"), std::string::npos);
  // The occupant is found before any portal is crossed, so there is no segment to write.
  EXPECT_EQ(testkit::ReadFile(leak_), "");
}

TEST_F(FillOutsideTest, ATreeThatWasNotPortalizedIsAnInternalErrorNotABadMap) {
  Room room = BuildRoom();
  stat_output = 0;
  const std::string message = testkit::ExpectFatal([&] { FillOutside(room.head, hull_); });
  // Searching backwards from position 0 can match at the very start only, so this tests for a
  // prefix.
  EXPECT_EQ(message.rfind("Internal error: portalize links the outside box's portals", 0), 0u)
      << message;
}

// The directory "missing" is not created, so opening the file fails. A sealed room is enough here,
// since the file is created for it too.
TEST_F(FillOutsideTest, ALeakFileThatCannotBeCreatedIsFatal) {
  std::string bad = (tree_.maps() / "missing" / "room.pts").string();
  std::strcpy(run.leak_path, bad.c_str());
  Room room = BuildRoom();
  stat_output = 0;
  portalize(room.head, *brushes_);
  EXPECT_EQ(testkit::ExpectFatal([&] { FillOutside(room.head, hull_); }),
            "Couldn't open " + bad + "\n");
}

TEST_F(FillOutsideTest, ALeakTrailWriteThatFailsHalfwayIsFatalAndKeepsTheOldFile) {
  Room room = BuildRoom();
  room.walls.slabs[0]->contents = LEAF_EMPTY;  // the +x wall is open
  // With statistics off the child prints the error text alone, which is compared in full below.
  stat_output = 0;
  portalize(room.head, *brushes_);
  testkit::WriteFile(leak_, "old trail\n");
  // The file size limit stands in for a full disk: the console text of the
  // child fits under it, the trail does not.
  constexpr rlim_t kLimit = 300;
  const ChildResult child = RunInChild([&] {
    // The default action of this signal would kill the child. Once it is ignored, a write past the
    // limit fails with an error that the code under test can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    FillOutside(room.head, hull_);
  });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nCouldn't write " + leak_.string() + "\n");
  EXPECT_EQ(testkit::ReadFile(leak_), "old trail\n");
  // The old trail is the one entry in the directory, so the failed write left no partial file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree_.maps()), fs::directory_iterator()), 1);
  // Without the limit the same fill writes a trail longer than it.
  EXPECT_EQ(FillOutside(room.head, hull_), 0);
  EXPECT_GT(testkit::ReadFile(leak_).size(), 2 * kLimit);
}

TEST_F(FillOutsideTest, AClipHullLeakReportsButWritesNoFile) {
  hull_ = 1;
  Room room = BuildRoom();
  room.walls.slabs[0]->contents = LEAF_EMPTY;
  EXPECT_EQ(Fill(room.head), 0);
  EXPECT_NE(out_.find("leak file written to " + leak_.string() + "\n"), std::string::npos);
  EXPECT_FALSE(testkit::FileExists(leak_));
}

// State kept between fills must not carry over from one hull to the next. The trail of a lone draw
// hull fill is the yardstick, and the same leak after hulls 1 and 2 has to give the same bytes.
TEST_F(FillOutsideTest, ClipHullLeaksEarlierInTheRunDoNotShortenTheDrawHullTrail) {
  std::string fresh;
  {
    Room room = BuildRoom();
    room.walls.slabs[0]->contents = LEAF_EMPTY;
    Fill(room.head);
    fresh = testkit::ReadFile(leak_);
    // The void node is shared by all trees, so its portals are released before the next tree is
    // portalized.
    ReleaseTreePortals(room.head);
  }
  // Forgets the yardstick fill, so that the loop begins like a new run. There is no reset inside
  // the loop, which is the point of the test.
  work.outside.Reset();
  for (int hull : {1, 2, 0}) {
    hull_ = hull;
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

// Builds from the far end, so the root cuts at x = spacing and each further cut lies in front of
// the one before. Leaf 0 is the lowest in x and hangs from the root; the last leaf is the deepest.
// The tree has count - 1 splits.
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

TEST_F(FillOutsideTest, TrailSegmentsStepTwoUnitsFromTheNewerPortalAndLeaveTheEndOut) {
  // L0 | x = 10 | L1 | x = 20 | L2, linked by hand: the void touches L0 only,
  // the entity stands in L2. The trail points of the two squares are
  // (10, 3, 6) and (20, 3, 6), 10 units apart.
  Node *l0 = Leaf(LEAF_EMPTY);
  Node *l1 = Leaf(LEAF_EMPTY);
  Node *l2 = Leaf(LEAF_EMPTY);
  Node *head = Split(AxialPlane(0, 10), Split(AxialPlane(0, 20), l2, l1), l0);
  // With these points in this order the trail point has y = 0, 4, 6, 3 and z = 0, 0, 4, 6 as they
  // are averaged in, which gives (x, 3, 6).
  auto square = [](float x) {
    Winding *w = NewWinding(4);
    w->numpoints = 4;
    w->points[0] = {{x, 0, 0}};
    w->points[1] = {{x, 8, 0}};
    w->points[2] = {{x, 8, 8}};
    w->points[3] = {{x, 0, 8}};
    return w;
  };
  // The portals are linked by hand here, so the void has to be made solid by hand as well;
  // otherwise the flood could walk into it.
  work.void_node.contents = LEAF_SOLID;
  Portal *to_void = NewPortal();
  to_void->winding = square(-5);
  AddPortalToNode(to_void, l0, &work.void_node);
  Portal *p01 = NewPortal();
  p01->winding = square(10);
  AddPortalToNode(p01, l1, l0);
  Portal *p12 = NewPortal();
  p12->winding = square(20);
  AddPortalToNode(p12, l2, l1);
  registry.entities[1].origin = {{25, 4, 4}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(FillOutside(head, hull_), 0);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("reached occupant at: (  25,   4,   4)\n"), std::string::npos) << out;
  // The portal at x = 20 is traced first and is just remembered. The one at x = 10 then writes
  // points while more than 2 units remain: 10, 8, 6 and 4 left at x = 10, 12, 14 and 16. At x = 18
  // exactly 2 remain and the loop stops.
  EXPECT_EQ(testkit::ReadFile(leak_),
            "10.000000 3.000000 6.000000\n"
            "12.000000 3.000000 6.000000\n"
            "14.000000 3.000000 6.000000\n"
            "16.000000 3.000000 6.000000\n");
}

// Runs fn on a thread with a small stack.
void RunOnSmallStack(void (*fn)(void *), void *arg, size_t stack_bytes) {
  // The call record lives on the caller's stack. That works because the thread is joined before
  // this function returns.
  struct Call {
    void (*fn)(void *);
    void *arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // A failed assertion leaves this helper but not the calling test, which then notices that its
  // result was not set.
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

// Recursion over the tree or along the flood's path would overrun the small stack at this depth.
TEST_F(FillOutsideTest, ALongChainOfLeafsIsWalkedWithoutDeepRecursion) {
  // 2700 slabs three units apart (the plane table holds 8192 planes and the
  // base squares reach 8192 units): the tree is 2700 nodes deep and the leak
  // path crosses thousands of portals. All of it runs on a 64 KiB stack.
  constexpr int count = 2700;
  set_.mins = {{0, 0, 0}};
  set_.maxs = {{3.0f * count, 40, 40}};
  // Within this test the name work means this local record and hides the compiler's global state.
  // The result starts at -1, which is neither of the fill's two answers.
  struct Work {
    Chain chain;
    int result = -1;
    const BrushSet *brushes = nullptr;
  } work;
  work.brushes = brushes_;
  work.chain = BuildChain(count, 3);
  registry.entities[1].origin = {{1.5f, 20, 20}};
  stat_output = 0;
  RunOnSmallStack(
      [](void *p) {
        Work *w = static_cast<Work *>(p);
        portalize(w->chain.head, *w->brushes);
        w->result = FillOutside(w->chain.head, 0);
      },
      &work, 64 * 1024);
  EXPECT_EQ(work.result, 0);
  std::vector<Vector3> trail = ReadTrail(leak_);
  // The whole path is traced: the trail starts at the portal x = 6 next to
  // the occupant's leaf and ends near the far end of the chain, where the
  // flood starts.
  ASSERT_GT(trail.size(), (size_t)count);
  // The portal at x = 3 beside the occupant is remembered without writing, so the first segment
  // begins at x = 6 and heads for it.
  EXPECT_FLOAT_EQ(trail.front()[0], 6);
  EXPECT_GT(trail.back()[0], 0.9f * 3 * count);
  for (const Vector3 &p : trail) {
    ASSERT_GE(p[0], 0);
    ASSERT_LE(p[0], 3.0f * count);
  }
}

// ---- The fill as a plain recursion -------------------------------------------
// A literal transcription of the outside fill, used to check the real one,
// whose flood keeps its path on an explicit stack. It writes its trail and
// console lines into strings.
struct RefFill {
  int hull = 0;  // the hull being built
  // Number of the current flood pass; a leaf whose fillmark equals it has been visited. It is
  // raised before each pass, so the zero marks of new nodes do not count as visited.
  int stamp = 0;
  int outleafs = 0;
  int leak_occupant = 0;
  int budget = INT_MAX;
  Portal *last = nullptr;
  std::string trail;
  std::string out;

  static void TrailPoint(const Winding *w, Vector3 &m) {
    m = w->points[0];
    for (int i = 1; i < w->numpoints; i++)
      for (int k = 0; k < 3; k++) m[k] = ((double)m[k] + w->points[i][k]) * 0.5;
  }
  // Called while the flood unwinds, so portals arrive from the occupant back to the start. Each
  // call writes the segment from its own portal towards the previous one; the first call has no
  // previous portal and writes nothing.
  void Trace(Portal *p) {
    if (hull != 0) return;
    Portal *prev = last;
    last = p;
    if (!prev) return;
    Vector3 a, b, d;
    TrailPoint(p->winding, a);
    TrailPoint(prev->winding, b);
    VecSubtract(b, a, d);
    double len = VecLength(d);
    VecNormalize(d);
    char buf[256];
    // Points are written while more than 2 units remain, so the end point is left out and a
    // segment of 2 units or less writes nothing.
    while (len > 2) {
      snprintf(buf, sizeof buf, "%f %f %f\n", a[0], a[1], a[2]);
      trail += buf;
      VecMulAdd(a, 2, d, a);
      len -= 2;
    }
  }
  // Walks every leaf reachable from node and returns 1 as soon as it meets an occupant. With fill
  // 0 it only marks and counts; with fill 1 it also turns the visited leaves solid.
  int Flood(Node *node, int fill) {
    if (node->contents == LEAF_SOLID || node->contents == LEAF_SKY) return 0;
    if (node->fillmark == stamp) return 0;
    if (node->occupant) {
      leak_occupant = node->occupant;
      return 1;
    }
    // The mark is set before the neighbours are visited. Without it two adjoining leaves would
    // call each other without end.
    node->fillmark = stamp;
    if (fill) node->contents = LEAF_SOLID;
    outleafs++;
    for (Portal *p = node->portals; p;) {
      Node *neighbour;
      Portal *next;
      if (p->sidenode[0] == node) {
        neighbour = p->sidenode[1];
        next = p->sidenext[0];
      } else {
        neighbour = p->sidenode[0];
        next = p->sidenext[1];
      }
      if (Flood(neighbour, fill)) {
        // Tracing on the way out of the recursion covers exactly the portals on the path to the
        // occupant; dead ends returned 0 and leave no trace.
        if (budget > 0) Trace(p);
        budget--;
        return 1;
      }
      p = next;
    }
    return 0;
  }
  void Drop(Node *node) {
    // A plane index of -1 marks a leaf; other nodes pass the call on to both children.
    if (node->planeindex != -1) {
      Drop(node->child[0]);
      Drop(node->child[1]);
      return;
    }
    if (node->contents == LEAF_SOLID)
      for (Face **f = node->leaffaces; *f; f++) (*f)->numpoints = 0;
  }
  // Two passes: the first floods without changing contents to see whether an occupant can be
  // reached, the second fills. A leaking map therefore keeps its contents and faces.
  int Fill(Node *head) {
    char buf[PATH_BUFFER + 64];
    out += "----- FillOutside ----\n";
    bool placed = false;
    for (int i = 1; i < registry.num_entities; i++) {
      const Vector3 &o = registry.entities[i].origin;
      static const Vector3 zero = {{0, 0, 0}};
      if (VecEqual(o, zero)) continue;
      Node *n = head;
      // Contents of 0 mark a node that is split further. A point exactly on a plane goes to the
      // back child.
      while (n->contents == 0) {
        const Plane &pl = registry.plane_table[n->planeindex];
        double d = VecDot(pl.normal, o) - pl.distance;
        n = d > 0 ? n->child[0] : n->child[1];
      }
      if (n->contents != LEAF_SOLID) {
        n->occupant = i;
        placed = true;
      }
    }
    if (!placed) {
      snprintf(buf, sizeof buf, "Hullnum %i: No entities in empty space -- no filling performed\n",
               hull);
      out += buf;
      return 0;
    }
    Portal *first = work.void_node.portals;
    Node *start = first->sidenode[1] != &work.void_node ? first->sidenode[1] : first->sidenode[0];
    outleafs = 0;
    stamp++;
    last = nullptr;
    if (Flood(start, 0)) {
      const Vector3 &o = registry.entities[leak_occupant].origin;
      out += "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
      snprintf(buf, sizeof buf, "reached occupant at: (%4.0f,%4.0f,%4.0f)\n", o[0], o[1], o[2]);
      out += buf;
      out += "no filling performed\n";
      snprintf(buf, sizeof buf, "leak file written to %s\n", run.leak_path);
      out += buf;
      out += "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
      return 0;
    }
    // A new stamp is needed, or the marks of the first pass would stop the second in its first
    // leaf. The count restarts too, so each leaf is counted once.
    stamp++;
    outleafs = 0;
    // The result can be ignored: the first pass covered the same leaves from the same start and
    // met no occupant.
    Flood(start, 1);
    Drop(head);
    snprintf(buf, sizeof buf, "%4i outleafs\n", outleafs);
    out += buf;
    return 1;
  }
};

// Contents, occupant and the seen face's point count of every node in
// pre-order.
std::string DescribeFill(Node *head) {
  std::vector<Node *> nodes;
  randomtree::PreOrder(head, nodes);
  std::string text;
  char buf[64];
  // -9 stands for a node without a face list, to keep it apart from a face whose points were
  // dropped to 0.
  for (Node *n : nodes) {
    snprintf(buf, sizeof buf, "%d %d %d\n", n->contents, n->occupant,
             n->leaffaces ? n->leaffaces[0]->numpoints : -9);
    text += buf;
  }
  return text;
}

// For each seed the same tree is built twice, once for the real fill and once for RefFill, and the
// result, console text, trail and final node state must agree.
TEST_F(FillOutsideTest, RandomTreesAreFilledAndTracedAsByThePlainRecursion) {
  int leaks = 0, fills = 0, trails = 0;
  for (unsigned seed = 1; seed <= 300; seed++) {
    ResetCompiler();
    set_.mins = {{-128, -128, -128}};
    set_.maxs = {{128, 128, 128}};
    std::strcpy(run.leak_path, leak_.c_str());
    stat_output = 1;
    const Vector3 lo = {{-128, -128, -128}}, hi = {{128, 128, 128}};

    // Entities: some at the origin (never occupants), the rest anywhere in
    // the box, off the integer planes of the tree.
    std::mt19937 rng(seed * 7919u);
    // One to four entities. A count of 1 leaves just the world, which covers the case with no
    // occupant.
    registry.num_entities = 1 + (int)(rng() % 4);
    for (int i = 1; i < registry.num_entities; i++) {
      if (rng() % 5 == 0) {
        registry.entities[i].origin = {{0, 0, 0}};
        continue;
      }
      // Values run from -124.75 to 124.25, so they stay inside the box of +-128, and the quarter
      // keeps them off planes at whole numbers.
      for (int k = 0; k < 3; k++)
        registry.entities[i].origin[k] = (float)((int)(rng() % 250) - 125) + 0.25f;
    }
    hull_ = seed % 7 == 0 ? 1 : 0;

    Node *real = randomtree::TreeBuilder(seed).Build(lo, hi);
    // Two captures: the first swallows the text of portalize, the second keeps that of FillOutside
    // alone, to be compared with RefFill's.
    testing::internal::CaptureStdout();
    portalize(real, *brushes_);
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    int real_result = FillOutside(real, hull_);
    fflush(stdout);
    std::string real_out = testing::internal::GetCapturedStdout();
    std::string real_trail =
        hull_ == 0 && testkit::FileExists(leak_) ? testkit::ReadFile(leak_) : "";
    std::string real_state = DescribeFill(real);
    // The twin below links its portals to the same void node, so those of the first tree have to
    // go first.
    ReleaseTreePortals(real);
    // A trail left here could be read as the result of a later seed that writes none.
    if (testkit::FileExists(leak_)) fs::remove(leak_);

    Node *twin = randomtree::TreeBuilder(seed).Build(lo, hi);
    std::string ignored;
    randomtree::RefPortalize(twin, *brushes_, ignored);
    RefFill ref;
    ref.hull = hull_;
    int ref_result = ref.Fill(twin);
    ASSERT_EQ(real_result, ref_result) << "seed " << seed;
    ASSERT_EQ(real_out, ref.out) << "seed " << seed;
    ASSERT_EQ(real_trail, ref.trail) << "seed " << seed;
    ASSERT_EQ(real_state, DescribeFill(twin)) << "seed " << seed;
    ReleaseTreePortals(twin);
    leaks += real_out.find("reached occupant") != std::string::npos;
    fills += real_result;
    trails += !real_trail.empty();
  }
  // The seeds give both outcomes and real trails.
  EXPECT_GT(leaks, 20);
  EXPECT_GT(fills, 20);
  EXPECT_GT(trails, 10);
}

}  // namespace

// ---- Through the real pipeline: brushes, CSG and the solid BSP ----------------

namespace {

struct BoxBrush {
  float lo[3], hi[3];
};

// A map brush of six outward-facing axial sides on texture info 0.
void AddBoxBrush(Entity &e, const BoxBrush &b) {
  MapBrush *mb = &registry.mapbrush_table[registry.mapbrush_count++];
  mb->next = e.brushes;
  e.brushes = mb;
  for (int axis = 0; axis < 3; axis++) {
    for (int sign : {1, -1}) {
      MapFace *f = new MapFace{};
      f->plane.normal[axis] = (float)sign;
      // Points inside satisfy normal * p <= distance. With lo = -144 the lower side has normal -1
      // and distance 144, since -1 * -144 = 144.
      f->plane.distance = sign > 0 ? b.hi[axis] : -b.lo[axis];
      f->texinfo = 0;
      f->next = mb->faces;
      mb->faces = f;
    }
  }
}

// Follows the planes down to the leaf holding p and returns its contents. Points on a plane count
// as behind it, so probes should keep clear of the planes.
int ContentsAt(Node *node, const Vector3 &p) {
  while (node->contents == 0) {
    const Plane &plane = registry.plane_table[node->planeindex];
    node = node->child[VecDot(plane.normal, p) - plane.distance > 0 ? 0 : 1];
  }
  return node->contents;
}

class PipelineFill : public FillOutsideTest {
 protected:
  void SetUp() override {
    // The base set-up resets the compiler, so the texture and world settings have to come after
    // it.
    FillOutsideTest::SetUp();
    std::strcpy(registry.miptex_table[0], "wall");
    registry.nummiptex = 1;
    bsp.numtexinfo = 1;
    bsp.texinfo[0].s_vector[0] = 1;
    bsp.texinfo[0].t_vector[1] = -1;
    run.is_world = 1;
    registry.entities[1].origin = {{0, 0, 96}};
  }
  // The room of the end-to-end tests: inside -128..128 x -128..128 x 0..128.
  void AddRoom(bool gap) {
    Entity &world = registry.entities[0];
    AddBoxBrush(world, {{-144, -144, -16}, {144, 144, 0}});
    AddBoxBrush(world, {{-144, -144, 128}, {144, 144, 144}});
    AddBoxBrush(world, {{-144, -144, 0}, {-128, 144, 128}});
    // The +x wall is made of two brushes that leave a slot open from y = 0 to y = 1 over the full
    // height of the room.
    if (gap) {
      AddBoxBrush(world, {{128, -144, 0}, {144, 0, 128}});
      AddBoxBrush(world, {{128, 1, 0}, {144, 144, 128}});
    } else {
      AddBoxBrush(world, {{128, -144, 0}, {144, 144, 128}});
    }
    AddBoxBrush(world, {{-128, -144, 0}, {128, -128, 128}});
    AddBoxBrush(world, {{-128, 128, 0}, {128, 144, 128}});
  }
  Node *BuildWorld() {
    // Replaces the fixture's hand-made box, so that a later Fill portalizes with the bounds of the
    // real brushes. Call this after the brushes are added and before Fill.
    brushes_ = Brush_LoadEntity(&registry.entities[0], hull_);
    return SolidBSP(CSGFaces(brushes_), 1, *brushes_);
  }
};

TEST_F(PipelineFill, TheBuiltRoomIsSealedAndItsOutsideBecomesSolid) {
  AddRoom(false);
  stat_output = 0;
  Node *head = BuildWorld();
  EXPECT_EQ(ContentsAt(head, {{160, 0, 64}}), LEAF_EMPTY);
  EXPECT_EQ(Fill(head), 1);
  EXPECT_EQ(ContentsAt(head, {{0, 0, 96}}), LEAF_EMPTY);
  // Four probes lie outside the walls in different directions; the last, at x = 136, is inside the
  // +x wall, which has to stay solid.
  for (const Vector3 &p : {Vector3{{160, 0, 64}}, Vector3{{0, -160, 64}}, Vector3{{0, 0, 160}},
                           Vector3{{-160, 160, -30}}, Vector3{{136, 0, 64}}}) {
    EXPECT_EQ(ContentsAt(head, p), LEAF_SOLID) << p[0] << " " << p[1] << " " << p[2];
  }
  EXPECT_EQ(testkit::ReadFile(leak_), "");
  ReleaseTreePortals(head);
  // Releasing one tree's portals must empty the void's list and bring the record count back to
  // zero.
  EXPECT_EQ(work.void_node.portals, nullptr);
  EXPECT_EQ(work.record_counts.portals, 0);
}

TEST_F(PipelineFill, TheBuiltRoomWithAOneUnitGapLeaksThroughIt) {
  AddRoom(true);
  stat_output = 1;
  Node *head = BuildWorld();
  EXPECT_EQ(Fill(head), 0);
  EXPECT_NE(out_.find("reached occupant at: (   0,   0,  96)\n"), std::string::npos) << out_;
  EXPECT_EQ(ContentsAt(head, {{160, 0, 64}}), LEAF_EMPTY);
  std::vector<Vector3> trail = ReadTrail(leak_);
  ASSERT_FALSE(trail.empty());
  bool through_gap = false;
  // Looks for a trail point within the thickness of the wall, 128 to 144 in x, and within the
  // slot, 0 to 1 in y.
  for (const Vector3 &p : trail) through_gap |= p[0] > 128 && p[0] < 144 && p[1] >= 0 && p[1] <= 1;
  EXPECT_TRUE(through_gap);
}

// The same slot that leaks in hull 0 is shut here, because the brushes are grown for hull 1 and
// meet across it.
TEST_F(PipelineFill, InTheClipHullsTheGrownWallsCloseTheGap) {
  AddRoom(true);
  stat_output = 0;
  hull_ = 1;
  Node *head = BuildWorld();
  EXPECT_EQ(Fill(head), 1);
  EXPECT_FALSE(testkit::FileExists(leak_));
}

// Runs the steps after the fill in order: release the portals, collect the remaining faces, merge
// them, build a second tree, portalize it, save the portal file and mend the T-junctions.
TEST_F(PipelineFill, TheFilledRoomRebuiltAndMendedGivesAPortalFileOfOneLeaf) {
  AddRoom(false);
  stat_output = 0;
  Node *head = BuildWorld();
  ASSERT_EQ(Fill(head), 1);
  ReleaseTreePortals(head);
  Surface *surfaces = CollectTreeFaces(head);
  // The total printed by MergeAll appears even with statistics off, so the capture starts before
  // it.
  testing::internal::CaptureStdout();
  MergeAll(surfaces);
  head = SolidBSP(surfaces, 0, *brushes_);
  portalize(head, *brushes_);
  fs::path prt = tree_.maps() / "room.prt";
  std::strcpy(run.portal_path, prt.c_str());
  SavePortalFile(head);
  // Statistics are turned on this late so that the lines of tjunc are printed without those of the
  // earlier steps.
  stat_output = 1;
  tjunc(head, *brushes_);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // After the PRT1 heading come the number of leafs and the number of portals: the room is a
  // single leaf, so there is nothing to connect.
  EXPECT_EQ(testkit::ReadFile(prt), "PRT1\n1\n0\n");
  EXPECT_NE(out.find("---- tjunc ----\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" faces added by tjunctions\n"), std::string::npos) << out;
  EXPECT_EQ(ContentsAt(head, {{0, 0, 96}}), LEAF_EMPTY);
  EXPECT_EQ(ContentsAt(head, {{160, 0, 64}}), LEAF_SOLID);
  ReleaseTreePortals(head);
  EXPECT_EQ(work.record_counts.portals, 0);
}

}  // namespace
