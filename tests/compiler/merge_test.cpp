// Face merging: shared edges, convexity, the point limit and list order.
#include "compiler/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compiler/winding.h"
#include "geometry_fixtures.h"

namespace {

using namespace geomtest;

class MergeTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // Plane 0: z = 0, faces looking up (clockwise seen from above).
    registry.plane_table[0].normal = {{0, 0, 1}};
    registry.plane_table[0].distance = 0;
    registry.plane_table[0].type = PLANE_AXIAL_Z;
    registry.numbrushplanes = 1;
  }
};

Face *MakeFace(const std::vector<Vector3> &pts, int texinfo = 0) {
  Face *f = NewFace();
  f->planeindex = 0;
  f->texinfo = texinfo;
  f->contents[0] = LEAF_EMPTY;
  f->contents[1] = LEAF_SOLID;
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;
  return f;
}

// The square [x, x+1] x [y, y+1], clockwise seen from above.
Face *Square(float x, float y, int texinfo = 0) {
  return MakeFace({{{x, y, 0}}, {{x, y + 1, 0}}, {{x + 1, y + 1, 0}}, {{x + 1, y, 0}}}, texinfo);
}

void ExpectBox(const Face *f, float x0, float y0, float x1, float y1) {
  for (int i = 0; i < f->numpoints; i++) {
    EXPECT_TRUE(f->points[i][0] == x0 || f->points[i][0] == x1) << i;
    EXPECT_TRUE(f->points[i][1] == y0 || f->points[i][1] == y1) << i;
  }
}

TEST_F(MergeTest, TwoSquaresSideBySideBecomeARectangle) {
  Face *a = Square(0, 0);
  Face *b = Square(1, 0);
  Face *m = MergePair(a, b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->numpoints, 4);
  ExpectBox(m, 0, 0, 2, 1);
  // Neither input is changed.
  EXPECT_EQ(a->numpoints, 4);
  EXPECT_EQ(b->numpoints, 4);
}

TEST_F(MergeTest, FacesThatDifferOrOnlyTouchDoNotMerge) {
  struct Case {
    const char *what;
    void (*change)(Face *);
    float bx, by;
  } cases[] = {
      {"corner only", [](Face *) {}, 1, 1},
      {"texinfo", [](Face *f) { f->texinfo = 1; }, 1, 0},
      {"front contents", [](Face *f) { f->contents[0] = LEAF_WATER; }, 1, 0},
      {"back contents", [](Face *f) { f->contents[1] = LEAF_WATER; }, 1, 0},
      {"facing", [](Face *f) { f->sideflag = 1; }, 1, 0},
      {"absorbed", [](Face *f) { f->numpoints = -1; }, 1, 0},
  };
  for (const Case &c : cases) {
    Face *a = Square(0, 0);
    Face *b = Square(c.bx, c.by);
    c.change(b);
    EXPECT_EQ(MergePair(a, b), nullptr) << c.what;
  }
}

TEST_F(MergeTest, AnLShapeIsRefused) {
  // A 2x1 rectangle and a unit square on top of its left half.
  Face *a = MakeFace({{{0, 0, 0}}, {{0, 1, 0}}, {{2, 1, 0}}, {{2, 0, 0}}});
  Face *b = Square(0, 1);
  EXPECT_EQ(MergePair(a, b), nullptr);
  EXPECT_EQ(MergePair(b, a), nullptr);
}

TEST_F(MergeTest, APointOutOfLineByAtMostTheEpsilonIsDropped) {
  struct Case {
    float bump;
    int points;
  } cases[] = {{0.001f, 4}, {-0.001f, 4}, {0.0f, 4}, {0.01f, 5}, {0.002f, 5}};
  for (const Case &c : cases) {
    // The right square's far corner is pulled off the line y = 0.
    Face *a = Square(0, 0);
    Face *b = MakeFace({{{1, 0, 0}}, {{1, 1, 0}}, {{2, 1, 0}}, {{2, c.bump, 0}}});
    Face *m = MergePair(a, b);
    ASSERT_NE(m, nullptr) << c.bump;
    EXPECT_EQ(m->numpoints, c.points) << c.bump;
  }
  // Bent inwards at (1, 0) by more than the tolerance: not convex.
  Face *a = Square(0, 0);
  Face *b = MakeFace({{{1, 0, 0}}, {{1, 1, 0}}, {{2, 1, 0}}, {{2, -0.002f, 0}}});
  EXPECT_EQ(MergePair(a, b), nullptr);
}

TEST_F(MergeTest, FacesSharingTwoEdgesOnALineAreNotMerged) {
  // Both faces carry the point (1, 1) in the middle of their common side
  // x = 1. Joining them along (1,2)-(1,1) would list (1, 0) twice.
  Face *a = MakeFace({{{0, 0, 0}}, {{0, 2, 0}}, {{1, 2, 0}}, {{1, 1, 0}}, {{1, 0, 0}}});
  Face *b = MakeFace({{{1, 0, 0}}, {{1, 1, 0}}, {{1, 2, 0}}, {{2, 2, 0}}, {{2, 0, 0}}});
  const int live = work.record_counts.faces;
  EXPECT_EQ(MergePair(a, b), nullptr);
  EXPECT_EQ(MergePair(b, a), nullptr);
  EXPECT_EQ(work.record_counts.faces, live);  // the refused result is released
}

TEST_F(MergeTest, SixteenAndSeventeenPointsNeverMerge) {
  // Two halves of a disc split along x = 0, with 15 and 16 arc points plus
  // the two ends of the cut: 16 + 17 points.
  auto half = [](int arc, bool right) {
    std::vector<Vector3> pts;
    pts.push_back({{0, right ? 100.0f : -100.0f, 0}});
    for (int i = 1; i <= arc; i++) {
      const double a = M_PI * i / (arc + 1);
      const float x = (float)(100 * std::sin(a)) * (right ? 1 : -1);
      const float y = (float)(100 * std::cos(a)) * (right ? 1 : -1);
      pts.push_back({{x, y, 0}});
    }
    pts.push_back({{0, right ? -100.0f : 100.0f, 0}});
    return pts;
  };
  Face *a = MakeFace(half(14, true));
  Face *b = MakeFace(half(15, false));
  ASSERT_EQ(a->numpoints, 16);
  ASSERT_EQ(b->numpoints, 17);
  EXPECT_EQ(MergePair(a, b), nullptr);
  // One point fewer and they merge.
  Face *c = MakeFace(half(14, false));
  EXPECT_NE(MergePair(a, c), nullptr);
}

TEST_F(MergeTest, AStripOfThreeSquaresMergesInTheStatedOrder) {
  Face *left = Square(0, 0);
  Face *middle = Square(1, 0);
  Face *right = Square(2, 0);
  Face *list = nullptr;
  list = MergeIntoList(left, list);
  list = MergeIntoList(right, list);
  ASSERT_EQ(list, right);
  ASSERT_EQ(list->next, left);
  list = MergeIntoList(middle, list);
  // The merged face heads the list, followed by the two absorbed faces.
  ASSERT_EQ(CountFaces(list), 3);
  EXPECT_EQ(list->numpoints, 4);
  ExpectBox(list, 0, 0, 3, 1);
  EXPECT_EQ(list->next, right);
  EXPECT_EQ(right->numpoints, -1);
  EXPECT_EQ(list->next->next, left);
  EXPECT_EQ(left->numpoints, -1);
  Face *merged = list;
  list = DropMergedScraps(list);
  EXPECT_EQ(list, merged);
  EXPECT_EQ(list->next, nullptr);
}

TEST_F(MergeTest, DropMergedScrapsReversesTheSurvivors) {
  Face *a = Square(0, 0);
  Face *b = Square(5, 0);
  Face *c = Square(9, 0);
  b->numpoints = -1;
  a->next = b;
  b->next = c;
  Face *list = DropMergedScraps(a);
  EXPECT_EQ(list, c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(a->next, nullptr);
}

TEST_F(MergeTest, MergeAllMergesEverySurfaceAndPrintsTheTotal) {
  Surface *s1 = NewSurface();
  Surface *s2 = NewSurface();
  s1->next = s2;
  Face *a = Square(0, 0), *b = Square(1, 0), *c = Square(5, 5);
  a->next = b;
  b->next = c;
  s1->facelist = a;
  s2->facelist = Square(0, 0);
  testing::internal::CaptureStdout();
  const int saved = stat_output;
  stat_output = 0;  // printed even when statistics are off
  MergeAll(s1);
  stat_output = saved;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "---- MergeAll ----\n3 mergefaces\n");
  EXPECT_EQ(CountFaces(s1->facelist), 2);
  EXPECT_EQ(CountFaces(s2->facelist), 1);
}

}  // namespace

namespace {

using namespace geomtest;

// Random grid fragments: rectangles of a 8 x 8 grid of unit cells, some cut
// diagonally, in two textures and both facings, in random order.
std::vector<Face *> RandomFragments(unsigned seed) {
  std::vector<Face *> faces;
  unsigned state = seed;
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      if (next() % 5 == 0) continue;
      const int tex = next() % 4 == 0 ? 1 : 0;
      const int side = next() % 6 == 0 ? 1 : 0;
      const float x0 = (float)x, y0 = (float)y, x1 = x0 + 1, y1 = y0 + 1;
      std::vector<std::vector<Vector3>> polys;
      if (next() % 4 == 0) {
        polys.push_back({{{x0, y0, 0}}, {{x0, y1, 0}}, {{x1, y1, 0}}});
        polys.push_back({{{x0, y0, 0}}, {{x1, y1, 0}}, {{x1, y0, 0}}});
      } else {
        polys.push_back({{{x0, y0, 0}}, {{x0, y1, 0}}, {{x1, y1, 0}}, {{x1, y0, 0}}});
      }
      for (auto &poly : polys) {
        if (side) std::reverse(poly.begin(), poly.end());
        Face *f = MakeFace(poly, tex);
        f->sideflag = side;
        faces.push_back(f);
      }
    }
  for (size_t i = faces.size(); i > 1; i--) std::swap(faces[i - 1], faces[next() % i]);
  return faces;
}

Face *CopyFace(const Face *f) {
  Face *c = NewFace();
  *c = *f;
  c->next = nullptr;
  return c;
}

void ExpectSameLists(const Face *a, const Face *b) {
  int i = 0;
  for (; a && b; a = a->next, b = b->next, i++) {
    ASSERT_EQ(a->numpoints, b->numpoints) << "face " << i;
    EXPECT_EQ(a->texinfo, b->texinfo) << "face " << i;
    EXPECT_EQ(a->sideflag, b->sideflag) << "face " << i;
    for (int p = 0; p < a->numpoints; p++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(a->points[p][k], b->points[p][k]) << "face " << i;
  }
  EXPECT_EQ(a, nullptr) << "the plain list is longer";
  EXPECT_EQ(b, nullptr) << "the indexed list is longer";
}

TEST_F(MergeTest, TheIndexedListMergesExactlyAsThePlainOne) {
  int merges = 0;
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::vector<Face *> faces = RandomFragments(seed);
    // As CSG saves faces: merge each, drop the scraps after each.
    Face *plain = nullptr;
    MergeList indexed;
    for (Face *f : faces) {
      Face *copy = CopyFace(f);
      plain = DropMergedScraps(MergeIntoList(f, plain));
      indexed.Insert(copy);
      indexed.DropScraps();
    }
    merges += (int)faces.size() - CountFaces(plain);
    ExpectSameLists(plain, indexed.Take());
  }
  EXPECT_GT(merges, 100);  // the fragments do merge a lot
}

TEST_F(MergeTest, TheIndexedListMatchesMergeAllsOrder) {
  for (unsigned seed = 100; seed <= 120; seed++) {
    std::vector<Face *> faces = RandomFragments(seed);
    Face *plain = nullptr;
    MergeList indexed;
    for (Face *f : faces) {
      Face *copy = CopyFace(f);
      plain = MergeIntoList(f, plain);
      indexed.Insert(copy);
    }
    plain = DropMergedScraps(plain);
    indexed.DropScraps();
    ExpectSameLists(plain, indexed.Take());
  }
}

}  // namespace
