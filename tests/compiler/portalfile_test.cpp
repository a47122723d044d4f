// The portal file: coordinate formatting, leaf numbering and portal lines.
#include "compiler/portalfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/portals.h"
#include "compiler/state.h"
#include "compiler/winding.h"
#include "random_trees.h"
#include "testkit.h"
#include "tree_fixtures.h"

namespace {

// The stream fills in buffer and size reliably only once it is flushed or closed, so fclose comes
// before the string is built. The memory belongs to the caller and is freed here.
std::string Coord(float c) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  WritePortalCoord(f, c);
  fclose(f);
  std::string s(buffer, size);
  free(buffer);
  return s;
}

struct CoordCase {
  float value;
  const char *text;
};

// Each text ends in the space that separates coordinates. For -0.0004 the nearest integer is zero
// and prints without a sign, while 128.002 is 0.002 away from 128, past the 0.001 limit, and keeps
// its decimals.
TEST(WritePortalCoord, WritesNearIntegersAsIntegersAndOthersWithSixDecimals) {
  const CoordCase cases[] = {
      {128.0f, "128 "},         {128.0004f, "128 "},        // less than 0.001 above
      {127.9996f, "128 "},                                  // less than 0.001 below
      {128.25f, "128.250000 "}, {128.002f, "128.001999 "},  // the float nearest 128.002
      {-0.0004f, "0 "},                                     // less than 0.001 below 0
      {-64.0f, "-64 "},         {-64.5f, "-64.500000 "},   {0.0f, "0 "}, {3000.75f, "3000.750000 "},
  };
  for (const CoordCase &c : cases) EXPECT_EQ(Coord(c.value), c.text) << c.value;
}

using treefix::Leaf;
using treefix::Split;

// Joins two leaves by hand, without portalize. The order of the points matters: the first three
// give the winding's normal, which decides whether the front or the back leaf is written first.
Portal *Link(Node *front, Node *back, int planeindex, const std::vector<Vector3> &points) {
  Portal *p = NewPortal();
  p->planeindex = planeindex;
  p->winding = NewWinding((int)points.size());
  p->winding->numpoints = (int)points.size();
  for (size_t i = 0; i < points.size(); i++) p->winding->points[i] = points[i];
  AddPortalToNode(p, front, back);
  return p;
}

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

class SavePortalFileTest : public ::testing::Test {
 protected:
  // The reset comes first because the lines after it write into the global compiler state. The two
  // planes go straight into the table, so tests can name them by index: 0 is x = 128 and 1 is y =
  // 32.5.
  void SetUp() override {
    ResetCompiler();
    path_ = tree_.maps() / "room.prt";
    std::strcpy(run.portal_path, path_.c_str());
    registry.plane_table[0] = Plane{{{1, 0, 0}}, 128, PLANE_AXIAL_X};
    registry.plane_table[1] = Plane{{{0, 1, 0}}, 32.5f, PLANE_AXIAL_Y};
    registry.numbrushplanes = 2;
    // Makes the outside count as solid, so a hand-linked portal to it is neither counted nor
    // written.
    work.void_node.contents = LEAF_SOLID;
  }
  testkit::GameTree tree_;
  std::filesystem::path path_;
};

// Five portals are linked but three are counted, as those to the solid leaf and to the void drop
// out. Leaf A's lines come newest link first, so the degenerate winding, linked last, leads the
// list. Water counts as non-solid just like empty.
TEST_F(SavePortalFileTest, WritesTheNonSolidLeafsAndThePortalsBetweenThem) {
  // head -> (solid S, empty A), empty B: A is leaf 0, B leaf 1.
  Node *s = Leaf(LEAF_SOLID);
  Node *a = Leaf(LEAF_EMPTY);
  Node *b = Leaf(LEAF_WATER);
  Node *inner = Split(1, s, a);
  Node *head = Split(0, inner, b);
  // Facing along plane 0: written front leaf first.
  Link(a, b, 0, {V(128, 0, 0), V(128, 0, 64), V(128, 64, 64), V(128, 64, 0)});
  Link(a, s, 0, {V(128, 0, 0), V(128, 0, 64), V(128, 64, 64)});  // to solid
  // Counted and written at its front leaf B.
  Link(b, a, 1, {V(0, 32.5f, 0), V(64, 32.5f, 0), V(64, 32.5f, 64)});
  Link(a, &work.void_node, 0, {V(128, 0, 0), V(128, 0, 64), V(128, 64, 64)});  // to the void
  // A degenerate winding has no normal: written back leaf first.
  Link(a, b, 0, {V(128, 0, 0), V(128, 10, 0), V(128, 20, 0)});

  testing::internal::CaptureStdout();
  SavePortalFile(head);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing " + path_.string() + "\n");
  EXPECT_EQ(testkit::ReadFile(path_),
            "PRT1\n"
            "2\n"
            "3\n"
            "3 1 0 (128 0 0 ) (128 10 0 ) (128 20 0 ) \n"
            "4 0 1 (128 0 0 ) (128 0 64 ) (128 64 64 ) (128 64 0 ) \n"
            "3 1 0 (0 32.500000 0 ) (64 32.500000 0 ) (64 32.500000 64 ) \n");
  // Inner nodes get -99 and solid leaves -1, so neither uses up a leaf number.
  EXPECT_EQ(head->portalleaf, -99);
  EXPECT_EQ(inner->portalleaf, -99);
  EXPECT_EQ(s->portalleaf, -1);
  EXPECT_EQ(a->portalleaf, 0);
  EXPECT_EQ(b->portalleaf, 1);
}

TEST_F(SavePortalFileTest, AWindingFacingAgainstItsPlaneIsWrittenBackLeafFirst) {
  Node *a = Leaf(LEAF_EMPTY);
  Node *b = Leaf(LEAF_EMPTY);
  Node *head = Split(0, a, b);
  // The first three points give (0, -64, 0) x (0, 0, 64), which points along -x. Its dot product
  // with plane 0 is -1, below the 0.99 limit, so leaf 1 precedes leaf 0.
  Link(a, b, 0, {V(128, 0, 0), V(128, 64, 0), V(128, 64, 64), V(128, 0, 64)});
  testing::internal::CaptureStdout();
  SavePortalFile(head);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testkit::ReadFile(path_),
            "PRT1\n2\n1\n4 1 0 (128 0 0 ) (128 64 0 ) (128 64 64 ) (128 0 64 ) \n");
}

TEST_F(SavePortalFileTest, APortalizedSingleLeafTreeHasOneLeafAndNoPortals) {
  BrushSet set{};
  set.mins = {{-64, -64, -64}};
  set.maxs = {{64, 64, 64}};
  stat_output = 0;
  Node *leaf = Leaf(LEAF_EMPTY);
  portalize(leaf, set);
  testing::internal::CaptureStdout();
  SavePortalFile(leaf);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  // All six portals lead to the outside node, which is solid.
  EXPECT_EQ(testkit::ReadFile(path_), "PRT1\n1\n0\n");
}

TEST_F(SavePortalFileTest, ABackLeafBehindASolidFrontLeafIsLeafZero) {
  BrushSet set{};
  set.mins = {{-64, -64, -64}};
  set.maxs = {{64, 64, 64}};
  stat_output = 0;
  Node *solid = Leaf(LEAF_SOLID);
  Node *empty = Leaf(LEAF_EMPTY);
  Plane plane{{{1, 0, 0}}, 0, PLANE_AXIAL_X};
  int side = 0;
  // The plane x = 0 matches neither fixture plane, so FindPlane appends it. The solid leaf takes
  // the front side and is visited first, yet must not consume number 0.
  Node *head = Split(FindPlane(plane, &side), solid, empty);
  portalize(head, set);
  testing::internal::CaptureStdout();
  SavePortalFile(head);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(empty->portalleaf, 0);
  EXPECT_EQ(solid->portalleaf, -1);
  EXPECT_EQ(testkit::ReadFile(path_), "PRT1\n1\n0\n");
}

TEST_F(SavePortalFileTest, AFileThatCannotBeCreatedIsFatal) {
  // The directory "missing" is never created here, so opening a file inside it fails.
  std::string bad = (tree_.maps() / "missing" / "room.prt").string();
  std::strcpy(run.portal_path, bad.c_str());
  Node *leaf = Leaf(LEAF_EMPTY);
  testing::internal::CaptureStdout();
  std::string message = testkit::ExpectFatal([&] { SavePortalFile(leaf); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "Error opening " + bad);
}

// ---- The portal file as a plain recursion ---------------------------------
// A literal transcription, to check the real writer (which walks the tree on
// an explicit stack) on random trees.
struct RefPortalFile {
  int leafs = 0, portals = 0;
  std::string text;
  // Numbers leaves depth first, front child before back; contents of 0 marks an inner node. Save
  // must follow the same order for the lines to match.
  void Number(Node *node) {
    if (node->contents == 0) {
      node->portalleaf = -99;
      Number(node->child[0]);
      Number(node->child[1]);
      return;
    }
    if (node->contents == LEAF_SOLID) {
      node->portalleaf = -1;
      return;
    }
    node->portalleaf = leafs++;
    for (Portal *p = node->portals; p;) {
      // A portal sits in the lists of both its leaves. Counting it only where this leaf is side 0
      // counts it once, and the side also selects which sidenext continues this leaf's list.
      if (p->sidenode[0] == node) {
        if (p->sidenode[1]->contents != LEAF_SOLID) portals++;
        p = p->sidenext[0];
      } else {
        p = p->sidenext[1];
      }
    }
  }
  void Coord(float c) {
    char buf[64];
    float r = RoundNearest(c);
    if (std::fabs((double)c - r) < 0.001)
      snprintf(buf, sizeof buf, "%i ", (int)r);
    else
      snprintf(buf, sizeof buf, "%f ", c);
    text += buf;
  }
  void Write(Portal *p) {
    Winding *w = p->winding;
    Vector3 a, b, n;
    VecSubtract(w->points[0], w->points[1], a);
    VecSubtract(w->points[2], w->points[1], b);
    VecCross(a, b, n);
    VecNormalize(n);
    int A, B;
    // A degenerate winding has a zero cross product, so the comparison fails and the back leaf
    // goes first, as for a winding that faces the other way.
    if (VecDot(n, registry.plane_table[p->planeindex].normal) >= 0.99) {
      A = p->sidenode[0]->portalleaf;
      B = p->sidenode[1]->portalleaf;
    } else {
      A = p->sidenode[1]->portalleaf;
      B = p->sidenode[0]->portalleaf;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%i %i %i ", w->numpoints, A, B);
    text += buf;
    for (int i = 0; i < w->numpoints; i++) {
      text += "(";
      for (int k = 0; k < 3; k++) Coord(w->points[i][k]);
      text += ") ";
    }
    text += "\n";
  }
  void Save(Node *node) {
    if (node->contents == 0) {
      Save(node->child[0]);
      Save(node->child[1]);
      return;
    }
    if (node->contents == LEAF_SOLID) return;
    for (Portal *p = node->portals; p;) {
      if (p->winding && p->sidenode[0] == node && p->sidenode[1]->contents != LEAF_SOLID) Write(p);
      p = p->sidenode[0] == node ? p->sidenext[0] : p->sidenext[1];
    }
  }
  std::string File(Node *head) {
    // Number must run before Save, because Write reads portalleaf. Save appends to text, so the
    // swaps lend it an empty string and then move the finished lines into body, to follow the
    // counts in the header.
    Number(head);
    std::string body;
    std::swap(body, text);
    Save(head);
    std::swap(body, text);
    return "PRT1\n" + std::to_string(leafs) + "\n" + std::to_string(portals) + "\n" + body;
  }
};

TEST_F(SavePortalFileTest, RandomTreesGiveTheFileOfThePlainRecursion) {
  BrushSet set{};
  size_t lines = 0;
  for (unsigned seed = 1; seed <= 100; seed++) {
    ResetCompiler();
    std::strcpy(run.portal_path, path_.c_str());
    set.mins = {{-128, -128, -128}};
    set.maxs = {{128, 128, 128}};
    stat_output = 0;
    Node *head = randomtree::TreeBuilder(seed).Build(set.mins, set.maxs);
    testing::internal::CaptureStdout();
    portalize(head, set);
    SavePortalFile(head);
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    std::string real = testkit::ReadFile(path_);
    // The reference writes its own numbers into the same portalleaf fields, so the real writer's
    // numbers are copied out before it runs and compared afterwards.
    std::vector<int> numbers;
    std::vector<Node *> nodes;
    randomtree::PreOrder(head, nodes);
    for (Node *n : nodes) numbers.push_back(n->portalleaf);
    std::string expected = RefPortalFile().File(head);
    ASSERT_EQ(real, expected) << "seed " << seed;
    for (size_t i = 0; i < nodes.size(); i++)
      ASSERT_EQ(nodes[i]->portalleaf, numbers[i]) << "seed " << seed;
    lines += std::count(real.begin(), real.end(), '\n');
    ReleaseTreePortals(head);
  }
  // Guards against trees too simple to test much: the three header lines of 100 files give only
  // 300, so over 700 must be portal lines.
  EXPECT_GT(lines, 1000u);
}

TEST_F(SavePortalFileTest, AWriteThatFailsHalfwayIsFatalAndKeepsTheOldFile) {
  BrushSet set{};
  set.mins = {{-128, -128, -128}};
  set.maxs = {{128, 128, 128}};
  stat_output = 0;
  Node *head = randomtree::TreeBuilder(3).Build(set.mins, set.maxs);
  testing::internal::CaptureStdout();
  portalize(head, set);
  SavePortalFile(head);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  const std::string old = testkit::ReadFile(path_);
  // The file size limit stands in for a full disk: it lets the console text
  // of the child through but not the whole portal file.
  constexpr rlim_t kLimit = 600;
  // The complete file must be well over the limit, here more than 1200 bytes against 600, or the
  // write in the child would not be cut short.
  ASSERT_GT(old.size(), 2 * kLimit);
  // The size limit and the signal setting apply to a whole process, and the fatal error ends it,
  // so the second save runs in a child.
  const ChildResult child = RunInChild([&] {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    SavePortalFile(head);
  });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "writing " + path_.string() +
                           "\n************ ERROR ************\nCouldn't write " + path_.string() +
                           "\n");
  EXPECT_EQ(testkit::ReadFile(path_), old);
  // Only the old portal file may remain in the directory, so a partial or temporary file left
  // behind would fail here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.maps()),
                          std::filesystem::directory_iterator()),
            1);
  ReleaseTreePortals(head);
}

}  // namespace
