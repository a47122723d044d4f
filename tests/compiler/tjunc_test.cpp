// T-junction mending: canonical directions, the world edge table, and the
// mending and cutting of faces on small hand-built trees.
#include "compiler/tjunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "compiler/winding.h"
#include "testkit.h"

namespace {

// Tests the mending of T-junctions, where a corner of one face lies inside an edge of another.
// Edges are filed under the infinite line they lie on, each line keeps a sorted ring of corner
// parameters, and a face then takes in the ring points that fall inside its edges; faces that grow
// too long are cut. The first tests take these steps singly, the next run the whole stage on small
// trees, and the last compares it with a second implementation on random trees. The edge table is
// global and sized from the bounds, so SetUp resets the compiler before initialising it.
class Tjunc : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    set_.mins = {{-1024, -1024, -1024}};
    set_.maxs = {{1024, 1024, 1024}};
    InitWorldEdges(set_.mins, set_.maxs);
  }
  BrushSet set_{};
};

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

// The points are copied in the given order and their number is not checked, so a caller must stay
// within the capacity of a Face.
Face *MakeFace(const std::vector<Vector3> &points) {
  Face *f = NewFace();
  f->planeindex = 0;
  f->numpoints = (int)points.size();
  for (size_t i = 0; i < points.size(); i++) f->points[i] = points[i];
  return f;
}

Node *Leaf() {
  Node *n = NewNode();
  // A plane index of -1 marks a leaf and is what ends the recursive walks below.
  n->planeindex = -1;
  n->contents = LEAF_EMPTY;
  return n;
}

// A decision node holding faces (first given first in the list) over two leafs.
Node *FaceNode(const std::vector<Face *> &faces, Node *front = nullptr) {
  Node *n = NewNode();
  n->planeindex = 0;
  n->child[0] = front ? front : Leaf();
  n->child[1] = Leaf();
  // Each face is pushed at the head, so going backwards leaves the first one in front. Testing
  // before the decrement lets the unsigned index end at zero and copes with an empty list.
  for (size_t i = faces.size(); i-- > 0;) {
    faces[i]->next = n->facelist;
    n->facelist = faces[i];
  }
  return n;
}

// Area of a planar face on z = 0 (shoelace formula).
double Area(const Face *f) {
  // The sum is twice the signed area, so a 1000 x 100 rectangle gives 200000 before halving. The
  // absolute value makes the winding direction irrelevant.
  double a = 0;
  for (int i = 0; i < f->numpoints; i++) {
    const Vector3 &p = f->points[i];
    const Vector3 &q = f->points[(i + 1) % f->numpoints];
    a += (double)p[0] * q[1] - (double)q[0] * p[1];
  }
  return std::fabs(a) / 2;
}

struct CanonicalCase {
  Vector3 in;
  Vector3 out;
};

TEST_F(Tjunc, CanonicalVectorTurnsEveryDirectionToItsCanonicalForm) {
  // The first component that is not near zero must end up positive. (3, -4, 0) has length 5 and
  // already leads with +0.6, so it is only scaled; (-3, 4, 0) is also negated and meets it.
  const CanonicalCase cases[] = {
      {V(1, 0, 0), V(1, 0, 0)},         {V(-1, 0, 0), V(1, 0, 0)},
      {V(-5, 0, 0), V(1, 0, 0)},        {V(0, -3, 0), V(0, 1, 0)},
      {V(0, 0, -2), V(0, 0, 1)},        {V(3, -4, 0), V(0.6f, -0.8f, 0)},
      {V(-3, 4, 0), V(0.6f, -0.8f, 0)}, {V(0, 3, -4), V(0, 0.6f, -0.8f)},
  };
  for (const CanonicalCase &c : cases) {
    Vector3 d = c.in;
    CanonicalVector(d);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(d[k], c.out[k], 1e-6) << k;
  }
}

TEST_F(Tjunc, CanonicalVectorZeroesASmallLeadingComponentAndNegatesTheRest) {
  // After scaling, the first component is just under 0.001, so it is set to zero and the -1 behind
  // it decides the sign. The result is not scaled again, which is why d[1] stays slightly below 1.
  // The zeroed component must be +0, not a negated zero.
  Vector3 d = V(0.001f, -1, 0);
  CanonicalVector(d);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_FALSE(std::signbit(d[0]));
  EXPECT_GT(d[1], 0.999f);
  EXPECT_LT(d[1], 1.0f);
  EXPECT_EQ(d[2], 0.0f);
}

TEST_F(Tjunc, CanonicalVectorOfAZeroDirectionIsFatal) {
  // With every component zero there is none that could decide the sign.
  Vector3 d = V(0, 0, 0);
  EXPECT_EQ(testkit::ExpectFatal([&] { CanonicalVector(d); }), "CanonicalVector: degenerate");
}

TEST_F(Tjunc, OppositeEdgesOfOneLineShareOneWorldEdge) {
  float t1, t2, u1, u2;
  WorldEdge *a = FindEdge(V(0, 10, 5), V(64, 10, 5), &t1, &t2);
  // This edge runs towards -x, so its direction is turned to (1, 0, 0) and its ends have
  // parameters 128 and 32. Taking 128 units of that direction off (128, 10, 5) gives the origin
  // (0, 10, 5), the same as for the first edge.
  WorldEdge *b = FindEdge(V(128, 10, 5), V(32, 10, 5), &u1, &u2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(NumWorldEdges(), 1);
  EXPECT_FLOAT_EQ(t1, 0);
  EXPECT_FLOAT_EQ(t2, 64);
  EXPECT_FLOAT_EQ(u1, 32);  // exchanged so that u1 <= u2
  EXPECT_FLOAT_EQ(u2, 128);
  EXPECT_FLOAT_EQ(a->origin[0], 0);
  EXPECT_FLOAT_EQ(a->origin[1], 10);
  EXPECT_FLOAT_EQ(a->origin[2], 5);
  // A parallel line one unit away is another edge.
  WorldEdge *c = FindEdge(V(0, 11, 5), V(64, 11, 5), &t1, &t2);
  EXPECT_NE(a, c);
  EXPECT_EQ(NumWorldEdges(), 2);
}

// Starts behind the sentinel and stops on coming back to it, so the sentinel's own value is left
// out and an empty ring gives an empty vector.
std::vector<float> RingOf(const WorldEdge *e) {
  std::vector<float> ts;
  for (const EdgePoint *p = e->head.next; p != &e->head; p = p->next) ts.push_back(p->t);
  return ts;
}

TEST_F(Tjunc, AddVertKeepsTheRingSortedAndMergesPointsCloserThanAHundredth) {
  float t1, t2;
  WorldEdge *e = FindEdge(V(0, 0, 0), V(1, 0, 0), &t1, &t2);
  // 10.005 and 29.995 are 0.005 away from a point already there and are dropped, so the earlier
  // value stays. 50.02 is 0.02 away from 50 and gets its own entry.
  for (float t : {50.0f, 10.0f, 30.0f, 10.005f, 29.995f, 70.0f, -20.0f, 50.02f}) AddVert(e, t);
  std::vector<float> expected = {-20, 10, 30, 50, 50.02f, 70};
  EXPECT_EQ(RingOf(e), expected);
  EXPECT_EQ(NumEdgePoints(), 6);
  // The ring is doubly linked back to the sentinel.
  EXPECT_EQ(e->head.prev->t, 70.0f);
  EXPECT_EQ(e->head.t, 99999.0f);
}

TEST_F(Tjunc, AParameterBeyondTheSentinelIsAddedAtTheEndInsteadOfLooping) {
  float t1, t2;
  WorldEdge *e = FindEdge(V(0, 0, 0), V(1, 0, 0), &t1, &t2);
  AddVert(e, 5);
  // This is greater than the sentinel's 99999, so no entry is larger and the search has to stop on
  // reaching the sentinel itself. The second call must then merge with the stored point.
  AddVert(e, 150000);
  AddVert(e, 150000);
  std::vector<float> expected = {5, 150000};
  EXPECT_EQ(RingOf(e), expected);
}

TEST_F(Tjunc, TheEdgeAndPointTablesStopAtTheirLimits) {
  // 65536 vertical lines on a grid of origins, two points each: both tables
  // are full. One line more, or one point more, is fatal.
  for (int i = 0; i < MAXWEDGES; i++) {
    // Origins four units apart are far beyond the matching tolerance, so every pass makes a new
    // line, and its ends at parameters 0 and 8 make two new points.
    float x = (float)(i % 256) * 4 - 512;
    float y = (float)(i / 256) * 4 - 512;
    RecordEdge(V(x, y, 0), V(x, y, 8));
  }
  EXPECT_EQ(NumWorldEdges(), MAXWEDGES);
  EXPECT_EQ(NumEdgePoints(), MAXWVERTS);
  float t1, t2;
  // Looking up a line that exists takes no new record, so this works with both tables full.
  // Parameter 4 lies between the stored 0 and 8 and would need one.
  WorldEdge *first = FindEdge(V(-512, -512, 0), V(-512, -512, 1), &t1, &t2);
  EXPECT_EQ(testkit::ExpectFatal([&] { AddVert(first, 4); }), "AddVert: numwverts == MAXWVERTS");
  AddVert(first, 8.005f);  // already there: no new record needed
  EXPECT_EQ(testkit::ExpectFatal([&] { FindEdge(V(700, 700, 0), V(700, 700, 1), &t1, &t2); }),
            "FindEdge: numwedges == MAXWEDGES");
}

TEST_F(Tjunc, CornersOfABoxOnAFloorEdgeAreInsertedIntoTheFloor) {
  // Floor 0..256 on z = 0; a box side on y = 0 standing on the floor's edge
  // from x = 64 to 128.
  Face *floor = MakeFace({V(0, 0, 0), V(256, 0, 0), V(256, 256, 0), V(0, 256, 0)});
  Face *side = MakeFace({V(64, 0, 0), V(128, 0, 0), V(128, 0, 64), V(64, 0, 64)});
  Node *head = FaceNode({floor}, FaceNode({side}));
  testing::internal::CaptureStdout();
  tjunc(head, set_);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("---- tjunc ----\n"), std::string::npos);
  // The floor has four lines and the side adds three, since its bottom edge lies on the floor's
  // line y = 0. That line holds 0, 64, 128 and 256, the other six hold two points each: 4 + 12 =
  // 16.
  EXPECT_NE(out.find("7 world edges  16 edge points\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 edges added by tjunctions\n0 faces added by tjunctions\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(head->facelist, floor);
  ASSERT_EQ(floor->numpoints, 6);
  const float xs[] = {0, 64, 128, 256, 256, 0};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(floor->points[i][0], xs[i]) << i;
  // The side's bottom edge spans 64 to 128, and the floor's corners at 0 and 256 lie outside it,
  // so nothing is inserted.
  EXPECT_EQ(side->numpoints, 4);
}

TEST_F(Tjunc, MendingReversesTheFaceOrderOfANode) {
  Face *a = MakeFace({V(0, 0, 0), V(64, 0, 0), V(64, 64, 0)});
  Face *b = MakeFace({V(0, 0, 8), V(64, 0, 8), V(64, 64, 8)});
  Node *head = FaceNode({a, b});
  tjunc(head, set_);
  // Each mended face is pushed at the head of a new list, so visiting a and then b leaves b in
  // front. The two lie at different heights and do not touch each other.
  EXPECT_EQ(head->facelist, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, nullptr);
}

TEST_F(Tjunc, NotjuncPrintsTheBannerAndLeavesFacesAlone) {
  // These are the faces of the box test above, which would otherwise gain two points. The exact
  // output comparison also shows that no counts are printed.
  run.notjunc = 1;
  Face *floor = MakeFace({V(0, 0, 0), V(256, 0, 0), V(256, 256, 0), V(0, 256, 0)});
  Face *side = MakeFace({V(64, 0, 0), V(128, 0, 0), V(128, 0, 64), V(64, 0, 64)});
  Node *head = FaceNode({floor}, FaceNode({side}));
  testing::internal::CaptureStdout();
  tjunc(head, set_);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "---- tjunc ----\n");
  EXPECT_EQ(floor->numpoints, 4);
  EXPECT_EQ(head->facelist, floor);
}

TEST_F(Tjunc, AFaceThatGrowsPastTwentyEightPointsIsCutIntoPiecesThatTileIt) {
  // A 1000 x 100 rectangle whose bottom edge gets the 36 corners of a comb of
  // triangles standing on it at x = 20, 40, ... 720.
  Face *rect = MakeFace({V(0, 0, 0), V(1000, 0, 0), V(1000, 100, 0), V(0, 100, 0)});
  std::vector<Face *> comb;
  for (int i = 1; i <= 36; i++) {
    float x = 20.0f * i;
    comb.push_back(MakeFace({V(x, 0, 0), V(x + 10, 0, 0), V(x, 0, 10)}));
  }
  // The comb hangs in a child node while the rectangle sits in the parent, so corners must be
  // collected from the whole tree before any face is mended.
  Node *head = FaceNode({rect}, FaceNode(comb));
  testing::internal::CaptureStdout();
  tjunc(head, set_);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The comb's own corners at x + 10 also land inside the rectangle's edge.
  EXPECT_NE(out.find("72 edges added by tjunctions\n"), std::string::npos) << out;

  // The node's list now holds the rest (the original record) and the pieces;
  // the rest heads the chain of pieces through original.
  ASSERT_EQ(head->facelist, rect);
  int total = 0;
  int pieces = 0;
  for (Face *f = head->facelist; f; f = f->next) {
    EXPECT_LE(f->numpoints, TJUNC_MAX_POINTS);
    EXPECT_GE(f->numpoints, 3);
    total += f->numpoints;
    if (f != rect) pieces++;
  }
  int chained = 0;
  for (Face *f = rect->original; f; f = f->original) chained++;
  EXPECT_EQ(chained, pieces);
  // The pieces tile the rectangle: their areas add up to its area.
  double area = 0;
  for (Face *f = head->facelist; f; f = f->next) area += Area(f);
  EXPECT_NEAR(area, 1000.0 * 100.0, 0.5);
  EXPECT_GE(pieces, 2);
  // Each cut adds two points (both ends of the cut edge are shared).
  EXPECT_EQ(total, 4 + 72 + 2 * pieces);
  EXPECT_NE(out.find(std::to_string(pieces) + " faces added by tjunctions\n"), std::string::npos)
      << out;
}

TEST_F(Tjunc, AFaceOfFortyPointsIsCutAtItsFirstCornerAfterRotating) {
  // 36 corners at x = 20 ... 720 on the bottom edge of a 1000 x 100
  // rectangle make 40 points. The straight run from point 0 is too long, so
  // the points are rotated twelve times until it starts at x = 240; the piece
  // from there to the corner (1000, 100) has 27 points, the rest 15.
  Face *rect = MakeFace({V(0, 0, 0), V(1000, 0, 0), V(1000, 100, 0), V(0, 100, 0)});
  std::vector<Face *> comb;
  for (int i = 1; i <= 35; i++) {
    float x = 20.0f * i;
    comb.push_back(MakeFace({V(x, 0, 0), V(x + 20, 0, 0), V(x, 0, 10)}));
  }
  Node *head = FaceNode({rect}, FaceNode(comb));
  testing::internal::CaptureStdout();
  tjunc(head, set_);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("36 edges added by tjunctions\n1 faces added by tjunctions\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(head->facelist, rect);
  Face *piece = rect->original;
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->original, nullptr);
  // Pieces are pushed on the node's list as they are cut and the rest goes on last, so the rest
  // comes directly before the newest piece.
  EXPECT_EQ(rect->next, piece);
  ASSERT_EQ(piece->numpoints, 27);
  for (int i = 0; i < 25; i++) {
    EXPECT_FLOAT_EQ(piece->points[i][0], 240.0f + 20 * i) << i;
    EXPECT_FLOAT_EQ(piece->points[i][1], 0) << i;
  }
  EXPECT_TRUE(VecEqual(piece->points[25], V(1000, 0, 0)));
  EXPECT_TRUE(VecEqual(piece->points[26], V(1000, 100, 0)));
  ASSERT_EQ(rect->numpoints, 15);
  // The rest starts with the cut edge from (240, 0) to (1000, 100), which is also the closing edge
  // of the piece. Both keep the two ends.
  EXPECT_TRUE(VecEqual(rect->points[0], V(240, 0, 0)));
  EXPECT_TRUE(VecEqual(rect->points[1], V(1000, 100, 0)));
  EXPECT_TRUE(VecEqual(rect->points[2], V(0, 100, 0)));
  for (int i = 3; i < 15; i++)
    EXPECT_TRUE(VecEqual(rect->points[i], V(20.0f * (i - 3), 0, 0))) << i;
}

TEST_F(Tjunc, AFaceThatAlreadyHeadsAChainCannotBeCut) {
  Face *rect = MakeFace({V(0, 0, 0), V(1000, 0, 0), V(1000, 100, 0), V(0, 100, 0)});
  // The original field carries the chain of pieces, so it must be free when a face is cut. The
  // comb's 60 corners bring the face to 64 points, which forces a cut.
  rect->original = NewFace();
  std::vector<Face *> comb;
  for (int i = 1; i <= 30; i++) {
    float x = 20.0f * i;
    comb.push_back(MakeFace({V(x, 0, 0), V(x + 10, 0, 0), V(x, 0, 10)}));
  }
  Node *head = FaceNode({rect}, FaceNode(comb));
  EXPECT_EQ(testkit::ExpectFatal([&] { tjunc(head, set_); }), "SplitFaceForTjunc: f->original");
}

TEST_F(Tjunc, AWorkingFaceBeyondItsCapacityIsFatal) {
  // 1100 tiny triangles along one edge of a long face give it more points
  // than the working face holds.
  Face *rect = MakeFace({V(0, 0, 0), V(4000, 0, 0), V(4000, 100, 0), V(0, 100, 0)});
  std::vector<Face *> comb;
  for (int i = 1; i <= 1100; i++) {
    // The corners are at least one unit apart, so none are merged, and the last one at 3301 still
    // lies inside the 4000 unit edge.
    float x = 3.0f * i;
    comb.push_back(MakeFace({V(x, 0, 0), V(x + 1, 0, 0), V(x, 0, 1)}));
  }
  Node *head = FaceNode({rect}, FaceNode(comb));
  EXPECT_EQ(testkit::ExpectFatal([&] { tjunc(head, set_); }),
            "MendFaceEdges: numpoints == MAX_MEND_POINTS");
}

// ---- T-junction mending as a plain transcription ---------------------------
// Literal rings with their sentinel, a recursive tree walk and the cutting
// step by step, to check the real stage on random face sets.
struct RefTjunc {
  struct Point {
    float t;
    Point *prev, *next;
  };
  // The ring's sentinel is part of the line and an empty ring points to itself, so a Line must not
  // move once it is set up.
  struct Line {
    Line *next;
    Vector3 dir, origin;
    Point head;
  };
  // Holds a face while it grows, with room for far more than the 28 points a finished face may
  // have, as cutting starts only after all insertions.
  struct Work {
    Face header;  // fields other than the points
    int numpoints;
    Vector3 points[1024];
  };
  // Rings and hash chains hold raw pointers to these records. Owning each through its own pointer
  // keeps the addresses valid when the vectors grow.
  std::vector<std::unique_ptr<Line>> lines;
  std::vector<std::unique_ptr<Point>> points;
  Line *hash[1024] = {};
  Vector3 hash_origin;
  float hash_factor[3];
  Work work;
  // The list being built for the current node. MendTree clears it, Mend and Split push on it, and
  // MendTree then hands it to the node.
  Face *mended = nullptr;
  int edges_added = 0, faces_added = 0;
  std::string out;

  static void Canonical(Vector3 &v) {
    VecNormalize(v);
    for (int i = 0; i < 3; i++) {
      if (v[i] > 0.001) return;
      if (v[i] < -0.001) {
        for (int k = i; k < 3; k++) v[k] = -v[k];
        return;
      }
      v[i] = 0;
    }
    ADD_FAILURE() << "degenerate";
  }
  int Bucket(const Vector3 &o) {
    // The x term picks a column of hash_factor[2] cells and the y term a cell within it; z takes
    // no part. With the bounds of the random test, origin (0, 0) gives 200 * 0.09 * 27 + 150 *
    // 0.09 = 499.5, so bucket 499.
    double b = ((double)o[0] - hash_origin[0]) * hash_factor[0] * hash_factor[2] +
               ((double)o[1] - hash_origin[1]) * hash_factor[1];
    int i = (int)b;
    // Origins beyond the bounds share the last bucket, which keeps the index within the array.
    if (i < 0 || i > 1023) i = 1023;
    return i;
  }
  Line *Find(const Vector3 &p1, const Vector3 &p2, float &t1, float &t2) {
    Vector3 dir, origin;
    VecSubtract(p2, p1, dir);
    Canonical(dir);
    t1 = (float)VecDot(p1, dir);
    t2 = (float)VecDot(p2, dir);
    // The origin needs p1 together with its own parameter, so it must be computed before the
    // parameters are exchanged.
    VecMulAdd(p1, -t1, dir, origin);
    if (t1 > t2) std::swap(t1, t2);
    int b = Bucket(origin);
    for (Line *e = hash[b]; e; e = e->next) {
      bool same = true;
      for (int k = 0; k < 3; k++)
        same = same && std::fabs((double)e->origin[k] - origin[k]) <= 0.001;
      for (int k = 0; k < 3; k++) same = same && std::fabs((double)e->dir[k] - dir[k]) <= 0.001;
      if (same) return e;
    }
    lines.push_back(std::make_unique<Line>());
    Line *e = lines.back().get();
    e->origin = origin;
    e->dir = dir;
    e->head.t = 99999;
    e->head.next = e->head.prev = &e->head;
    e->next = hash[b];
    hash[b] = e;
    return e;
  }
  void Add(Line *e, float t) {
    Point *p = e->head.next;
    for (;;) {
      // The test for a near match comes before the test for a larger one. Otherwise 29.995 would
      // stop at 30 as larger and be inserted instead of merged.
      if (std::fabs((double)p->t - t) < 0.01) return;
      if (p->t > t) break;
      p = p->next;
    }
    points.push_back(std::make_unique<Point>());
    Point *n = points.back().get();
    n->t = t;
    n->next = p;
    n->prev = p->prev;
    // The old predecessor is reached through p->prev, so it has to be linked before p->prev is
    // overwritten.
    p->prev->next = n;
    p->prev = n;
  }
  void Gather(Node *node) {
    if (node->planeindex == -1) return;
    for (Face *f = node->facelist; f; f = f->next)
      for (int i = 0; i < f->numpoints; i++) {
        float t1, t2;
        Line *e = Find(f->points[i], f->points[(i + 1) % f->numpoints], t1, t2);
        // Each edge records both of its ends, so a corner is entered on the lines of both edges
        // that meet there. A lone rectangle gives four lines and eight points.
        Add(e, t1);
        Add(e, t2);
      }
    Gather(node->child[0]);
    Gather(node->child[1]);
  }
  void ToFace(Face *f) {
    // Copying the header replaces every field of f, so the two that belong to this record are
    // saved and put back.
    Face *next = f->next;
    int fileface = f->fileface;
    *f = work.header;
    f->next = next;
    f->fileface = fileface;
    f->numpoints = work.numpoints;
    for (int i = 0; i < work.numpoints; i++) f->points[i] = work.points[i];
  }
  static Vector3 Dir(const Vector3 &from, const Vector3 &to) {
    Vector3 d;
    VecSubtract(to, from, d);
    VecNormalize(d);
    return d;
  }
  // Cuts pieces off the working polygon until 28 points or fewer are left, which go back into the
  // face's own record. Each new piece points to the one before it through original, and the face
  // itself finally points to the newest.
  void Split(Face *f) {
    Face *chain = nullptr;
    for (;;) {
      int n = work.numpoints;
      if (n <= 28) {
        ToFace(f);
        f->original = chain;
        f->next = mended;
        mended = f;
        return;
      }
      faces_added++;
      int firstcorner, lastcorner;
      for (;;) {
        // Walks backwards from point 0 while the edges keep one direction. lastcorner is the index
        // where that straight run ends, and firstcorner below is the same for the forward run.
        Vector3 d = Dir(work.points[0], work.points[n - 1]);
        int c;
        for (c = n - 1; c > 0; c--) {
          Vector3 e = Dir(work.points[c], work.points[c - 1]);
          double dot = VecDot(e, d);
          if (dot < 0.9999 || dot > 1.00001) break;
        }
        lastcorner = c;
        d = Dir(work.points[0], work.points[1]);
        for (c = 1; c < n - 1; c++) {
          Vector3 e = Dir(work.points[c], work.points[c + 1]);
          double dot = VecDot(e, d);
          if (dot < 0.9999 || dot > 1.00001) break;
        }
        firstcorner = c;
        // A piece must hold the whole straight run from point 0 and one point beyond its corner,
        // or it would have no area. If that does not fit, the start moves one point along the run,
        // which shortens it by one.
        if (firstcorner + 2 < 28) break;
        Vector3 first = work.points[0];
        for (int k = 0; k < n - 1; k++) work.points[k] = work.points[k + 1];
        work.points[n - 1] = first;
      }
      Face *piece = DeriveFace(&work.header);
      piece->original = chain;
      piece->next = mended;
      mended = piece;
      chain = piece;
      int k;
      // Taking k points leaves n - k + 2. With k = firstcorner + 2 the rest has n - firstcorner
      // points, so this choice finishes the face in one cut: 40 points with the corner at 25 give
      // 27 and 15. The next choice does the same for lastcorner, and the last cuts off a full 28.
      if (n - firstcorner <= 28)
        k = firstcorner + 2;
      else if (lastcorner + 2 <= 27 && n - lastcorner <= 28)
        k = lastcorner + 2;
      else
        k = 28;
      piece->numpoints = k;
      for (int i = 0; i < k; i++) piece->points[i] = work.points[i];
      // The rest keeps point 0 and the piece's last point, so both sides share the two ends of the
      // cut edge.
      std::vector<Vector3> rest{work.points[0]};
      for (int i = k - 1; i < n; i++) rest.push_back(work.points[i]);
      work.numpoints = (int)rest.size();
      for (int i = 0; i < work.numpoints; i++) work.points[i] = rest[i];
    }
  }
  void Mend(Face *f) {
    work.header = *f;
    work.numpoints = f->numpoints;
    for (int i = 0; i < f->numpoints; i++) work.points[i] = f->points[i];
  restart:
    for (int i = 0; i < work.numpoints; i++) {
      // The last edge wraps round to point 0. A point inserted there goes to index 0 and becomes
      // the new start, which keeps the cyclic order.
      int j = (i + 1) % work.numpoints;
      float t1, t2;
      Line *e = Find(work.points[i], work.points[j], t1, t2);
      Point *p = e->head.next;
      while (p->t < t1 + 0.01) p = p->next;
      // p is the first ring point more than 0.01 beyond the lower end, and it counts only if it is
      // as far below the upper one. For an edge running from 256 to 0 with points at 64 and 128,
      // 64 goes in first, and the restart then finds 128 between 256 and 64.
      if (p->t < t2 - 0.01) {
        edges_added++;
        for (int k = work.numpoints; k > j; k--) work.points[k] = work.points[k - 1];
        // The point is computed from the line and not taken from the other face, so faces that
        // insert the same ring entry get identical coordinates.
        VecMulAdd(e->origin, p->t, e->dir, work.points[j]);
        work.numpoints++;
        goto restart;
      }
    }
    if (work.numpoints <= 28) {
      ToFace(f);
      f->next = mended;
      mended = f;
    } else {
      Split(f);
    }
  }
  void MendTree(Node *node) {
    if (node->planeindex == -1) return;
    mended = nullptr;
    for (Face *f = node->facelist, *next; f; f = next) {
      // Mend relinks f into the new list, so the successor has to be read first.
      next = f->next;
      Mend(f);
    }
    node->facelist = mended;
    MendTree(node->child[0]);
    MendTree(node->child[1]);
  }
  void Run(Node *head, const BrushSet &set) {
    out += "---- tjunc ----\n";
    float radius[3];
    for (int i = 0; i < 3; i++) {
      // The bounds are widened to be symmetric about zero, so x from -140 to 200 becomes -200 to
      // 200.
      radius[i] = std::max(std::fabs(set.mins[i]), std::fabs(set.maxs[i]));
      hash_origin[i] = 0 - radius[i];
    }
    float size0 = radius[0] - hash_origin[0], size1 = radius[1] - hash_origin[1];
    // Square cells are sized so that about 1024 cover the area. For 400 x 300 the cell is about
    // 10.8 wide, which gives 36 columns of 27 cells, 972 in all, and both scale factors are 0.09.
    float cell = (float)std::sqrt((double)size0 * size1 / 1024);
    int c0 = (int)((double)size0 / cell), c1 = (int)((double)size1 / cell);
    hash_factor[0] = (float)(c0 / (double)size0);
    hash_factor[1] = (float)(c1 / (double)size1);
    hash_factor[2] = (float)c1;
    // Every corner must be on its line before the first face is mended, since any face may touch
    // any other. The counts are printed before mending starts.
    Gather(head);
    char buf[128];
    snprintf(buf, sizeof buf, "%i world edges  %i edge points\n", (int)lines.size(),
             (int)points.size());
    out += buf;
    MendTree(head);
    snprintf(buf, sizeof buf, "%i edges added by tjunctions\n%i faces added by tjunctions\n",
             edges_added, faces_added);
    out += buf;
  }
};

// Random faces on a few planes, with corners on an 8-unit grid so that many
// corners fall inside other faces' edges, long strips with a comb of small
// squares beside them (cut into pieces once mended), and triangles with
// slanted edges. The decision nodes form a chain with a small subtree here
// and there.
Node *RandomFaceTree(unsigned seed) {
  // The same seed must give the same tree twice, because the test builds one for each
  // implementation.
  std::mt19937 rng(seed);
  auto grid = [&](int lo, int hi) {
    // Both limits are included, so grid(1, 4) gives 8, 16, 24 or 32.
    return 8.0f * (float)(lo + (int)(rng() % (unsigned)(hi - lo + 1)));
  };
  auto rect_z = [&](float x0, float y0, float x1, float y1, float z) {
    return MakeFace({V(x0, y0, z), V(x1, y0, z), V(x1, y1, z), V(x0, y1, z)});
  };
  std::vector<std::vector<Face *>> nodes(3 + rng() % 6);
  for (auto &faces : nodes) {
    int count = 1 + (int)(rng() % 6);
    for (int i = 0; i < count; i++) {
      int kind = (int)(rng() % 10);
      float z = (rng() % 2) ? 64.0f : 0.0f;
      if (kind < 5) {
        float x0 = grid(-16, 12), y0 = grid(-16, 12);
        faces.push_back(rect_z(x0, y0, x0 + grid(1, 4), y0 + grid(1, 4), z));
      } else if (kind < 7) {
        float x0 = grid(-16, 12), y0 = grid(-16, 12);
        faces.push_back(
            MakeFace({V(x0, y0, z), V(x0 + grid(1, 4), y0, z), V(x0, y0 + grid(1, 4), z)}));
      } else if (kind < 8) {
        // A wall on x = const.
        float y0 = grid(-16, 12), z0 = grid(-4, 4);
        float x = grid(-16, 16);
        float y1 = y0 + grid(1, 4), z1 = z0 + grid(1, 4);
        faces.push_back(MakeFace({V(x, y0, z0), V(x, y1, z0), V(x, y1, z1), V(x, y0, z1)}));
      } else {
        // A strip with a comb of squares along its lower edge.
        int m = 20 + (int)(rng() % 40);
        float x0 = grid(-16, 0), y0 = grid(-16, 12);
        faces.push_back(rect_z(x0, y0, x0 + 8.0f * m / 2, y0 + 8, z));
        // The comb may land in any node, including the one being filled. That is harmless here,
        // since the loop runs on count and nodes itself does not grow.
        auto &target = nodes[rng() % nodes.size()];
        for (int k = 0; k < m; k++) {
          float x = x0 + 4.0f * k;
          target.push_back(rect_z(x, y0 - 4, x + 4, y0, z));
        }
      }
    }
  }
  Node *head = nullptr;
  for (size_t i = nodes.size(); i-- > 0;) {
    Node *n = FaceNode(nodes[i], head);
    // About one node in three gets a subtree in place of its back leaf, so that the walk through
    // child[1] meets faces too.
    if (rng() % 3 == 0)
      n->child[1] = FaceNode({rect_z(grid(-8, 0), grid(-8, 0), grid(1, 8), grid(1, 8), 0)});
    head = n;
  }
  return head;
}

// Every decision node's faces in pre-order: points, and the place of each
// face's original in the same list (-1 for none).
void DescribeFaces(Node *node, std::string &text) {
  if (node->planeindex == -1) return;
  std::vector<Face *> list;
  for (Face *f = node->facelist; f; f = f->next) list.push_back(f);
  char buf[96];
  for (Face *f : list) {
    int original = -1;
    // Faces of the two trees have different addresses, so the link is written as a position in the
    // list, which can be compared.
    for (size_t k = 0; k < list.size(); k++)
      if (list[k] == f->original) original = (int)k;
    snprintf(buf, sizeof buf, "face %d %d:", f->numpoints, original);
    text += buf;
    for (int i = 0; i < f->numpoints; i++) {
      // Hexadecimal floats are exact, so a difference in the last bit of a coordinate makes the
      // texts differ.
      snprintf(buf, sizeof buf, " (%a %a %a)", f->points[i][0], f->points[i][1], f->points[i][2]);
      text += buf;
    }
    text += "\n";
  }
  text += "--\n";
  DescribeFaces(node->child[0], text);
  DescribeFaces(node->child[1], text);
}

TEST_F(Tjunc, RandomFaceSetsAreMendedAndCutAsByThePlainTranscription) {
  int added = 0, cut = 0;
  for (unsigned seed = 1; seed <= 120; seed++) {
    ResetCompiler();
    // The bounds are uneven on purpose of the hash setup, which uses the larger side, and the
    // longest strips can reach x = 236, past them, where lines fall into the last bucket.
    set_.mins = {{-140, -150, -40}};
    set_.maxs = {{200, 130, 100}};
    stat_output = 1;
    Node *real = RandomFaceTree(seed);
    testing::internal::CaptureStdout();
    tjunc(real, set_);
    fflush(stdout);
    std::string real_out = testing::internal::GetCapturedStdout();
    std::string real_faces;
    DescribeFaces(real, real_faces);

    // Mending rewrites the faces in place, so the second implementation needs a fresh tree from
    // the same seed.
    Node *twin = RandomFaceTree(seed);
    auto ref = std::make_unique<RefTjunc>();
    ref->Run(twin, set_);
    std::string ref_faces;
    DescribeFaces(twin, ref_faces);
    ASSERT_EQ(real_out, ref->out) << "seed " << seed;
    ASSERT_EQ(real_faces, ref_faces) << "seed " << seed;
    added += ref->edges_added;
    cut += ref->faces_added;
  }
  // Guards against a run that passes only because the random trees gave little to mend or cut.
  EXPECT_GT(added, 1000);
  EXPECT_GT(cut, 20);
}

}  // namespace
