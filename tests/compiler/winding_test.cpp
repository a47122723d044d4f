// Windings: base squares, clipping and splitting, and record allocation.
#include "compiler/winding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "compiler/state.h"
#include "testkit.h"

namespace {

// Polygons are built by hand, cut by planes and compared point by point, with the order of points
// and the identity of the returned pointer included. Ownership is part of what is checked:
// ClipWinding takes over its input and returns it, a new winding or null, while SplitWinding
// leaves the input to the caller and may hand back that same pointer as one side. Live and peak
// numbers of records come from work.record_counts, which is global, so the compiler is reset
// before each test.
class WindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
  }
};

// The normal is stored as given, without scaling to unit length, and the type stays 0.
Plane MakePlane(float x, float y, float z, float dist) {
  Plane p{};
  p.normal = {{x, y, z}};
  p.distance = dist;
  return p;
}

// A square in the plane z = 0 from (x0, y0) to (x1, y1), counter-clockwise
// seen from above.
Winding *Square(float x0, float y0, float x1, float y1, float z = 0) {
  Winding *w = NewWinding(4);
  w->points[0] = {{x0, y0, z}};
  w->points[1] = {{x1, y0, z}};
  w->points[2] = {{x1, y1, z}};
  w->points[3] = {{x0, y1, z}};
  // NewWinding's argument is room for points, not their number: numpoints starts at 0 and has to
  // be set by whoever fills them in.
  w->numpoints = 4;
  return w;
}

// Allows a few units in the last place; where a coordinate must match to the bit, a test uses
// EXPECT_EQ.
void ExpectPoint(const Vector3 &p, float x, float y, float z) {
  EXPECT_FLOAT_EQ(p[0], x);
  EXPECT_FLOAT_EQ(p[1], y);
  EXPECT_FLOAT_EQ(p[2], z);
}

TEST_F(WindingTest, BaseWindingForAnUpwardPlaneHasTheFourCornersInOrder) {
  Winding *w = BaseWindingForPlane(MakePlane(0, 0, 1, 64));
  ASSERT_EQ(w->numpoints, 4);
  // up = (8192, 0, 0), right = up x normal = (0, -8192, 0).
  ExpectPoint(w->points[0], 8192, 8192, 64);
  // With the centre at (0, 0, 64), the corners are centre - right + up, + right + up, + right - up
  // and - right - up.
  ExpectPoint(w->points[1], 8192, -8192, 64);
  ExpectPoint(w->points[2], -8192, -8192, 64);
  ExpectPoint(w->points[3], -8192, 8192, 64);
  ReleaseWinding(w);
}

TEST_F(WindingTest, BaseWindingTiesFavourTheXAxis) {
  const float s = (float)(1 / std::sqrt(2.0));
  // The plane contains the z axis, so up grows to (0, 0, 8192) and right has no z part. That
  // leaves 8192 or -8192 as the z of each corner.
  Winding *w = BaseWindingForPlane(MakePlane(s, s, 0, 0));
  // Dominant axis x: up starts as (0, 0, 1) and is already perpendicular.
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(std::fabs(w->points[i][2]), 8192);
  ReleaseWinding(w);
}

TEST_F(WindingTest, BaseWindingOfANanNormalIsFatal) {
  const float nan = std::nanf("");
  // Comparisons with NaN are false, so no component ever counts as the largest and the search ends
  // without an axis.
  EXPECT_EQ(testkit::ExpectFatal([&] { BaseWindingForPlane(MakePlane(nan, nan, nan, 0)); }),
            "BaseWindingForPlane: no axis found");
}

TEST_F(WindingTest, PointsWithinTheEpsilonCountAsOnThePlane) {
  // A square at z = h against the plane z = 0, split: where it goes tells the
  // side of its points.
  struct Case {
    float h;
    int where;  // 0 front, 1 back
  } cases[] = {{0.05f, 1}, {-0.05f, 1}, {0.0f, 1}, {0.0501f, 0}, {-0.0501f, 1}};
  // The epsilon is 0.05 and belongs to the plane: a square at exactly 0.05 is still on it, and on
  // squares go to the back. At 0.0501 the square is in front.
  for (const Case &c : cases) {
    Winding *w = Square(0, 0, 1, 1, c.h);
    Winding *front = nullptr, *back = nullptr;
    // A polygon that is not cut comes back as the same pointer, so w can go on to ClipWinding
    // below.
    SplitWinding(w, MakePlane(0, 0, 1, 0), &front, &back);
    EXPECT_EQ(c.where == 0 ? front : back, w) << c.h;
    // With keepon, only the "on" squares come back unchanged when on.
    Winding *kept = ClipWinding(w, MakePlane(0, 0, 1, 0), 1);
    if (c.h == 0.0501f)
      EXPECT_EQ(kept, w);
    else if (c.h == -0.0501f)
      EXPECT_EQ(kept, nullptr);
    else
      EXPECT_EQ(kept, w) << c.h;
    // A null result means ClipWinding has already released w, so releasing it here would free it
    // twice.
    if (kept) ReleaseWinding(kept);
  }
}

TEST_F(WindingTest, ClipWindingOfACoplanarPolygonDependsOnKeepon) {
  Winding *w = Square(0, 0, 1, 1);
  EXPECT_EQ(ClipWinding(w, MakePlane(0, 0, 1, 0), 1), w);
  // Taken before the call, because the winding is gone afterwards and w must not be used again.
  const int live = work.record_counts.windings;
  EXPECT_EQ(ClipWinding(w, MakePlane(0, 0, 1, 0), 0), nullptr);
  EXPECT_EQ(work.record_counts.windings, live - 1);  // released
}

TEST_F(WindingTest, ClipWindingKeepsTheFrontPartWithExactAxialCrossings) {
  Winding *w = Square(0, 0, 3, 3);
  // The plane x = 0.3 (not exactly representable): the crossing gets the
  // plane's own float coordinate on the axis.
  const float cut = 0.3f;
  Winding *front = ClipWinding(w, MakePlane(1, 0, 0, cut), 0);
  ASSERT_NE(front, nullptr);
  ASSERT_EQ(front->numpoints, 4);
  // Order: (0,0) back, crossing on edge to (3,0), (3,0), (3,3), crossing back.
  ExpectPoint(front->points[0], cut, 0, 0);
  ExpectPoint(front->points[1], 3, 0, 0);
  ExpectPoint(front->points[2], 3, 3, 0);
  ExpectPoint(front->points[3], cut, 3, 0);
  EXPECT_EQ(front->points[0][0], cut);  // bit exact
  // The result is the one to release; after a cut, w no longer belongs to the caller.
  ReleaseWinding(front);

  // Facing -x: the coordinate is minus the distance.
  Winding *w2 = Square(0, 0, 3, 3);
  // Keeps the part with x up to 0.3, the opposite side of the same cut.
  Winding *back = ClipWinding(w2, MakePlane(-1, 0, 0, -cut), 0);
  ASSERT_EQ(back->numpoints, 4);
  // Here (0, 0) is in front and stays point 0, so the first crossing is point 1 and not point 0 as
  // above.
  EXPECT_EQ(back->points[1][0], cut);
  ReleaseWinding(back);
}

TEST_F(WindingTest, ClipWindingReturnsTheInputWhenNothingIsBehind) {
  Winding *w = Square(2, 0, 3, 3);
  // The square spans x from 2 to 3, at least 1 in front of the plane, so no copy is made and one
  // release is enough.
  EXPECT_EQ(ClipWinding(w, MakePlane(1, 0, 0, 1), 0), w);
  ReleaseWinding(w);
}

TEST_F(WindingTest, SplitWindingOfAPolygonInThePlaneGivesItAsTheBack) {
  Winding *w = Square(0, 0, 1, 1);
  Winding *front = nullptr, *back = nullptr;
  SplitWinding(w, MakePlane(0, 0, 1, 0), &front, &back);
  EXPECT_EQ(front, nullptr);
  EXPECT_EQ(back, w);
  // The square lies 5 in front of this plane. Both outputs are written, so back loses the pointer
  // it held from the first split.
  SplitWinding(w, MakePlane(0, 0, 1, -5), &front, &back);
  EXPECT_EQ(front, w);
  EXPECT_EQ(back, nullptr);
  ReleaseWinding(w);
}

TEST_F(WindingTest, SplitWindingSharesOnPointsAndCrossings) {
  // Triangle with one vertex on the plane x = 1.
  Winding *w = NewWinding(3);
  w->points[0] = {{0, 0, 0}};
  w->points[1] = {{2, 0, 0}};
  w->points[2] = {{1, 2, 0}};
  w->numpoints = 3;
  Winding *front = nullptr, *back = nullptr;
  // The distances are -1, 1 and 0. The edge between the first two crosses at (1, 0, 0), and that
  // point goes to both sides, as does the vertex on the plane. The edges that end at this vertex
  // add no crossing, which leaves three points a side.
  SplitWinding(w, MakePlane(1, 0, 0, 1), &front, &back);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(front->numpoints, 3);
  ASSERT_EQ(back->numpoints, 3);
  ExpectPoint(back->points[0], 0, 0, 0);
  ExpectPoint(back->points[1], 1, 0, 0);
  ExpectPoint(back->points[2], 1, 2, 0);
  ExpectPoint(front->points[0], 1, 0, 0);
  ExpectPoint(front->points[1], 2, 0, 0);
  ExpectPoint(front->points[2], 1, 2, 0);
  // The input is kept.
  EXPECT_EQ(w->numpoints, 3);
  // Three releases, as a real split makes two new windings and leaves the input to the caller.
  ReleaseWinding(w);
  ReleaseWinding(front);
  ReleaseWinding(back);
}

TEST_F(WindingTest, ClippingAWindingAtTheLimitHitsTheWindingLimit) {
  // A full winding clipped through the middle asks for four points more.
  const int n = MAX_WINDING_POINTS;
  Winding *w = NewWinding(n);
  for (int i = 0; i < n; i++) {
    const double a = 2 * M_PI * i / n;
    w->points[i] = {{(float)(10000 * std::cos(a)), (float)(10000 * std::sin(a)), 0}};
  }
  w->numpoints = n;
  // The half that remains would fit, but the limit applies to the room asked for, which is the
  // input's number of points plus 4.
  EXPECT_EQ(testkit::ExpectFatal([&] { ClipWinding(w, MakePlane(1, 0, 0, 0.5f), 0); }),
            "NewWinding: " + std::to_string(n + 4) + " points");
}

TEST_F(WindingTest, ClippingA64PointWindingKeepsTheHalf) {
  // A 64-gon (the largest winding of old) clipped through the middle.
  Winding *w = NewWinding(64);
  for (int i = 0; i < 64; i++) {
    // The half step keeps corners off the plane x = 0; the nearest are about 4.9 away. Without it
    // two corners would lie on the plane and the result would have 33 points instead of 34.
    const double a = 2 * M_PI * (i + 0.5) / 64;
    w->points[i] = {{(float)(100 * std::cos(a)), (float)(100 * std::sin(a)), 0}};
  }
  w->numpoints = 64;
  Winding *front = ClipWinding(w, MakePlane(1, 0, 0, 0), 0);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->numpoints, 34);  // 32 corners and two crossings
  for (int i = 0; i < front->numpoints; i++) EXPECT_GE(front->points[i][0], 0.0f);
  ReleaseWinding(front);
}

TEST_F(WindingTest, NewWindingAllowsAtMostTheWindingLimit) {
  Winding *w = NewWinding(MAX_WINDING_POINTS);
  EXPECT_EQ(w->numpoints, 0);
  // Walks to the last slot, to show that the whole capacity is allocated and starts at zero.
  for (int i = 0; i < MAX_WINDING_POINTS; i++) EXPECT_EQ(w->points[i][0], 0);
  ReleaseWinding(w);
  EXPECT_EQ(testkit::ExpectFatal([] { NewWinding(MAX_WINDING_POINTS + 1); }),
            "NewWinding: " + std::to_string(MAX_WINDING_POINTS + 1) + " points");
}

TEST_F(WindingTest, RecordAllocationZeroesAndCountsLiveAndPeak) {
  Face *a = NewFace();
  Face *b = NewFace();
  EXPECT_EQ(a->planeindex, -1);
  EXPECT_EQ(a->numpoints, 0);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(work.record_counts.faces, 2);
  ReleaseFace(a);
  EXPECT_EQ(work.record_counts.faces, 1);
  // The peak stays at 2 after the release, since it records the highest live count.
  EXPECT_EQ(work.record_counts.peak_faces, 2);

  // Values unlike those of a new face, so that a copied field can be told from a fresh one.
  b->planeindex = 7;
  b->sideflag = 1;
  b->texinfo = 3;
  b->contents[0] = -1;
  b->contents[1] = -3;
  b->original = b;
  b->numpoints = 5;
  b->fileface = 9;
  // The derived face takes over plane, side, texinfo, contents and original, but starts without
  // points and with fileface 0.
  Face *d = DeriveFace(b);
  EXPECT_EQ(d->planeindex, 7);
  EXPECT_EQ(d->sideflag, 1);
  EXPECT_EQ(d->texinfo, 3);
  EXPECT_EQ(d->contents[0], -1);
  EXPECT_EQ(d->contents[1], -3);
  EXPECT_EQ(d->original, b);
  EXPECT_EQ(d->numpoints, 0);
  EXPECT_EQ(d->fileface, 0);
  ReleaseFace(b);
  ReleaseFace(d);

  Surface *s = NewSurface();
  Portal *p = NewPortal();
  Node *n = NewNode();
  Brush *br = NewBrush();
  EXPECT_EQ(s->facelist, nullptr);
  EXPECT_EQ(p->winding, nullptr);
  // A new node starts at plane 0, unlike a face at -1, so a leaf has to be given its -1
  // explicitly.
  EXPECT_EQ(n->planeindex, 0);
  EXPECT_EQ(br->faces, nullptr);
  EXPECT_EQ(work.record_counts.surfaces, 1);
  EXPECT_EQ(work.record_counts.portals, 1);
  ReleaseSurface(s);
  ReleasePortal(p);
  EXPECT_EQ(work.record_counts.surfaces, 0);
  EXPECT_EQ(work.record_counts.peak_portals, 1);
  // Nodes and brushes are handed straight to free, so NewNode and NewBrush have to allocate with
  // malloc or calloc.
  std::free(n);
  std::free(br);
}

}  // namespace
