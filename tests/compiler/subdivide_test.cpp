// Face subdivision to the texture extent limit.
#include "compiler/subdivide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compiler/winding.h"
#include "geometry_fixtures.h"
#include "testkit.h"

namespace {

using namespace geomtest;

class SubdivideTest : public GeometryTest {};

// A face on z = 0 over [0, w] x [0, h], with texture info tex.
Face *Rect(float w, float h, int tex) {
  Face *f = NewFace();
  f->planeindex = 0;
  f->texinfo = tex;
  f->contents[0] = LEAF_EMPTY;
  f->contents[1] = LEAF_SOLID;
  const Vector3 pts[4] = {{{0, 0, 0}}, {{0, h, 0}}, {{w, h, 0}}, {{w, 0, 0}}};
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;
  return f;
}

// Subdivides every face of the list as the node face builder walks it.
Face *SubdivideList(Face *list) {
  Face **link = &list;
  while (*link) {
    SubdivideFace(*link, link);
    link = &(*link)->next;
  }
  return list;
}

struct Extent {
  float x0, x1, y0, y1;
};

std::vector<Extent> Extents(const Face *list) {
  std::vector<Extent> out;
  for (const Face *f = list; f; f = f->next) {
    Extent e = {99999, -99999, 99999, -99999};
    for (int i = 0; i < f->numpoints; i++) {
      e.x0 = std::min(e.x0, f->points[i][0]);
      e.x1 = std::max(e.x1, f->points[i][0]);
      e.y0 = std::min(e.y0, f->points[i][1]);
      e.y1 = std::max(e.y1, f->points[i][1]);
    }
    out.push_back(e);
  }
  return out;
}

TEST_F(SubdivideTest, AFaceExactlyAtTheLimitIsNotCut) {
  const int tex = AddTexture("wall", {{1, 0, 0}}, {{0, 1, 0}});
  Face *f = Rect(240, 240, tex);
  Face *list = SubdivideList(f);
  EXPECT_EQ(list, f);
  EXPECT_EQ(CountFaces(list), 1);

  Face *g = Rect(241, 10, tex);
  Face *next = Rect(5, 5, tex);
  g->next = next;
  list = SubdivideList(g);
  std::vector<Extent> e = Extents(list);
  ASSERT_EQ(e.size(), 3u);
  // The low piece first, then the remainder, then the old successor.
  EXPECT_EQ(e[0].x0, 0);
  EXPECT_EQ(e[0].x1, 224);
  EXPECT_EQ(e[1].x0, 224);
  EXPECT_EQ(e[1].x1, 241);
  EXPECT_EQ(list->next->next, next);
}

TEST_F(SubdivideTest, A512SquareBecomesThreeByThreePieces) {
  // t runs along -y, as on a floor: its low end is y = 512.
  const int tex = AddTexture("floor", {{1, 0, 0}}, {{0, -1, 0}});
  Face *list = SubdivideList(Rect(512, 512, tex));
  std::vector<Extent> e = Extents(list);
  ASSERT_EQ(e.size(), 9u);
  int cells[3][3] = {};
  for (const Extent &x : e) {
    const float xs[] = {0, 224, 448, 512};
    const float ys[] = {512, 288, 64, 0};  // t cuts at 224 and 448 texels
    int cx = -1, cy = -1;
    for (int i = 0; i < 3; i++) {
      if (x.x0 == xs[i] && x.x1 == xs[i + 1]) cx = i;
      if (x.y1 == ys[i] && x.y0 == ys[i + 1]) cy = i;
    }
    ASSERT_NE(cx, -1) << x.x0 << " " << x.x1;
    ASSERT_NE(cy, -1) << x.y0 << " " << x.y1;
    cells[cx][cy]++;
  }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(cells[i][j], 1);
  // The first piece is the corner with the lowest s and t.
  EXPECT_EQ(e[0].x0, 0);
  EXPECT_EQ(e[0].y1, 512);
}

TEST_F(SubdivideTest, ASmallerLimitCutsEvery48Texels) {
  run.subdivide_limit = 64;
  const int tex = AddTexture("wall", {{1, 0, 0}}, {{0, 1, 0}});
  std::vector<Extent> e = Extents(SubdivideList(Rect(150, 10, tex)));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].x1, 48);
  EXPECT_EQ(e[1].x0, 48);
  EXPECT_EQ(e[1].x1, 96);
  EXPECT_EQ(e[2].x0, 96);
  EXPECT_EQ(e[2].x1, 150);
}

TEST_F(SubdivideTest, ScaledTextureAxesCutInTexelsNotUnits) {
  // Two texels per unit: 130 units are 260 texels, cut at 224 texels = 112.
  const int tex = AddTexture("wall", {{2, 0, 0}}, {{0, 2, 0}});
  std::vector<Extent> e = Extents(SubdivideList(Rect(130, 10, tex)));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x1, 112);
  EXPECT_EQ(e[1].x0, 112);
}

TEST_F(SubdivideTest, ACutThatLeavesNothingOnOneSideIsFatal) {
  // A limit below the margin puts the cut below the face.
  run.subdivide_limit = 8;
  const int tex = AddTexture("wall", {{1, 0, 0}}, {{0, 1, 0}});
  Face *f = Rect(20, 4, tex);
  EXPECT_EQ(testkit::ExpectFatal([&] { SubdivideList(f); }),
            "SubdivideFace: didn't split the polygon");
}

}  // namespace
