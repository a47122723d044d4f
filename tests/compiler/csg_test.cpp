// CSG: carving brush faces by each other, liquids, mirrored faces, the
// per-plane surfaces and SplitFace.
#include "compiler/csg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compiler/brush.h"
#include "compiler/planes.h"
#include "compiler/winding.h"
#include "geometry_fixtures.h"
#include "testkit.h"

namespace {

using namespace geomtest;

class CsgTest : public GeometryTest {
 protected:
  // Builds the entity's brushes for hull 0 and runs CSG on them, keeping
  // the printed statistics.
  Surface *Run(Entity &e) {
    testing::internal::CaptureStdout();
    BrushSet *set = Brush_LoadEntity(&e, 0);
    Surface *s = CSGFaces(set);
    out = testing::internal::GetCapturedStdout();
    return s;
  }
  std::string out;
};

// The surface of the plane with the given outward normal and distance.
Surface *FindSurface(Surface *list, Vector3 n, float d) {
  Plane p{};
  p.normal = n;
  p.distance = d;
  int side;
  const int index = FindPlane(p, &side);
  for (Surface *s = list; s; s = s->next)
    if (s->planeindex == index) return s;
  return nullptr;
}

void FaceBounds(const Face *f, Vector3 &mins, Vector3 &maxs) {
  mins = {{99999, 99999, 99999}};
  maxs = {{-99999, -99999, -99999}};
  for (int i = 0; i < f->numpoints; i++)
    for (int j = 0; j < 3; j++) {
      mins[j] = std::min(mins[j], f->points[i][j]);
      maxs[j] = std::max(maxs[j], f->points[i][j]);
    }
}

TEST_F(CsgTest, ALoneBoxKeepsAllItsFaces) {
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, AddTexture("wall")));
  Surface *s = Run(e);
  EXPECT_EQ(out,
            "--- Brush_LoadEntity ---\n1 brushes read\n---- CSGFaces ----\n"
            "    6 brushfaces\n    6 csgfaces\n    6 mergedfaces\n");
  EXPECT_EQ(CountSurfaces(s), 6);
  // From the highest plane index down, one face each, looking out of solid.
  int last = MAX_MAP_PLANES;
  for (Surface *p = s; p; p = p->next) {
    EXPECT_LT(p->planeindex, last);
    last = p->planeindex;
    ASSERT_EQ(CountFaces(p->facelist), 1);
    EXPECT_EQ(p->facelist->contents[0], LEAF_EMPTY);
    EXPECT_EQ(p->facelist->contents[1], LEAF_SOLID);
  }
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->boxmin[0], 0);
  EXPECT_EQ(top->boxmax[0], 64);
  EXPECT_EQ(top->boxmin[2], 64);
  EXPECT_EQ(top->boxmax[2], 64);
}

TEST_F(CsgTest, OverlappingBoxesKeepOneTopFaceOverTheOverlap) {
  // A [0,64]^3 parsed first, B [32,96]x[0,64]x[0,64] second; different
  // textures keep their top faces from merging. The set runs A, B.
  Entity e{};
  const int ta = AddTexture("a");
  const int tb = AddTexture("b");
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, ta));
  AddBrush(e, BoxBrush({{32, 0, 0}}, {{96, 64, 64}}, tb));
  Surface *s = Run(e);
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 2);
  for (const Face *f = top->facelist; f; f = f->next) {
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    if (f->texinfo == ta) {
      EXPECT_EQ(mins[0], 0);
      EXPECT_EQ(maxs[0], 32);
    } else {
      EXPECT_EQ(f->texinfo, tb);
      EXPECT_EQ(mins[0], 32);
      EXPECT_EQ(maxs[0], 96);
    }
  }
  // Nothing is left inside the union.
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 32), nullptr);
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 64), nullptr);
  EXPECT_NE(out.find("   12 brushfaces\n"), std::string::npos);
}

TEST_F(CsgTest, TouchingBoxesLoseTheFacesBetweenThemAndMerge) {
  Entity e{};
  const int tex = AddTexture("wall");
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex));
  AddBrush(e, BoxBrush({{64, 0, 0}}, {{128, 64, 64}}, tex));
  Surface *s = Run(e);
  EXPECT_NE(out.find("   12 brushfaces\n   10 csgfaces\n    6 mergedfaces\n"), std::string::npos)
      << out;
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 64), nullptr);
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 1);
  EXPECT_EQ(top->facelist->numpoints, 4);  // both corners on the seam dropped
  EXPECT_EQ(top->boxmin[0], 0);
  EXPECT_EQ(top->boxmax[0], 128);
}

TEST_F(CsgTest, ASolidBrushInWaterKeepsItsWetFacesAndTheWaterShowsBothSides) {
  // Water [0,128]^3, a solid pillar [32,96]^2 x [-32,32] sticking out of its
  // bottom.
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{128, 128, 128}}, AddTexture("*water")));
  AddBrush(e, BoxBrush({{32, 32, -32}}, {{96, 96, 32}}, AddTexture("wall")));
  Surface *s = Run(e);

  // The pillar's top lies inside the water and looks into it.
  Surface *top = FindSurface(s, {{0, 0, 1}}, 32);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 1);
  EXPECT_EQ(top->facelist->contents[0], LEAF_WATER);
  EXPECT_EQ(top->facelist->contents[1], LEAF_SOLID);

  // A pillar side is cut at the water's bottom: wet above, dry below.
  Surface *side = FindSurface(s, {{1, 0, 0}}, 96);
  ASSERT_NE(side, nullptr);
  ASSERT_EQ(CountFaces(side->facelist), 2);
  for (const Face *f = side->facelist; f; f = f->next) {
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    if (mins[2] >= 0)
      EXPECT_EQ(f->contents[0], LEAF_WATER);
    else
      EXPECT_EQ(f->contents[0], LEAF_EMPTY);
  }

  // The water's bottom lost the pillar's cross-section but appears from both
  // sides; its outer wall appears twice, once per facing.
  Surface *bottom = FindSurface(s, {{0, 0, 1}}, 0);
  ASSERT_NE(bottom, nullptr);
  int facing[2] = {0, 0};
  for (const Face *f = bottom->facelist; f; f = f->next) {
    facing[f->sideflag]++;
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    // No piece lies inside the pillar.
    EXPECT_FALSE(mins[0] >= 32 && maxs[0] <= 96 && mins[1] >= 32 && maxs[1] <= 96);
    if (f->sideflag == 1) {
      EXPECT_EQ(f->contents[0], LEAF_EMPTY);
      EXPECT_EQ(f->contents[1], LEAF_WATER);
    } else {
      EXPECT_EQ(f->contents[0], LEAF_WATER);
      EXPECT_EQ(f->contents[1], LEAF_EMPTY);
    }
  }
  EXPECT_GT(facing[0], 0);
  EXPECT_EQ(facing[0], facing[1]);
  Surface *wall = FindSurface(s, {{1, 0, 0}}, 128);
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(CountFaces(wall->facelist), 2);
  EXPECT_NE(wall->facelist->sideflag, wall->facelist->next->sideflag);
}

TEST_F(CsgTest, SplitFaceCutsAndKeepsEverythingElse) {
  Face *f = NewFace();
  f->planeindex = 3;
  f->texinfo = 2;
  f->contents[0] = LEAF_EMPTY;
  f->contents[1] = LEAF_SOLID;
  const Vector3 pts[4] = {{{0, 0, 0}}, {{0, 64, 0}}, {{64, 64, 0}}, {{64, 0, 0}}};
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;

  Plane cut{};
  cut.normal = {{1, 0, 0}};
  cut.distance = 16;
  Face *front, *back;
  SplitFace(f, cut, &front, &back);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(front->numpoints, 4);
  EXPECT_EQ(back->numpoints, 4);
  EXPECT_EQ(back->planeindex, 3);
  EXPECT_EQ(front->texinfo, 2);
  for (int i = 0; i < 4; i++) {
    EXPECT_GE(front->points[i][0], 16);
    EXPECT_LE(back->points[i][0], 16);
  }

  // Wholly on one side: the face itself comes back.
  Face *f2, *b2;
  cut.distance = -10;
  SplitFace(front, cut, &f2, &b2);
  EXPECT_EQ(f2, front);
  EXPECT_EQ(b2, nullptr);
  cut.distance = 0;  // back lies on x in [0, 16]: touching, not crossing
  SplitFace(back, cut, &f2, &b2);
  EXPECT_EQ(f2, back);
  cut.normal = {{0, 0, 1}};
  SplitFace(back, cut, &f2, &b2);  // in the plane: goes to the back
  EXPECT_EQ(f2, nullptr);
  EXPECT_EQ(b2, back);
}

TEST_F(CsgTest, SplitFaceRefusesFreedFacesAndTooManyPoints) {
  Face *f = NewFace();
  f->numpoints = -1;
  Plane cut{};
  cut.normal = {{1, 0, 0}};
  Face *a, *b;
  EXPECT_EQ(testkit::ExpectFatal([&] { SplitFace(f, cut, &a, &b); }), "SplitFace: freed face");

  // A 32-gon cut just inside its point at angle 0: the front keeps 31
  // points and both crossings, 33 in all, more than the face record holds
  // of its own; the piece gets room of its own.
  Face *g = NewFace();
  g->contents[0] = LEAF_EMPTY;
  g->contents[1] = LEAF_SOLID;
  for (int i = 0; i < MAXEDGES; i++) {
    const double ang = 2 * M_PI * i / MAXEDGES;
    g->points[g->numpoints++] = {{(float)(100 * std::cos(ang)), (float)(100 * std::sin(ang)), 0}};
  }
  cut.normal = {{-1, 0, 0}};
  cut.distance = -99;
  SplitFace(g, cut, &a, &b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->numpoints, 33);
  EXPECT_EQ(b->numpoints, 3);
  for (int i = 0; i < a->numpoints; i++) EXPECT_LE(a->points[i][0], 99.0f + 1e-3f);

  // Beyond MAX_FACE_POINTS a piece is fatal.
  Face *h = NewFace();
  h->Reserve(MAX_FACE_POINTS);
  for (int i = 0; i < MAX_FACE_POINTS; i++) {
    const double ang = 2 * M_PI * i / MAX_FACE_POINTS;
    h->points[h->numpoints++] = {
        {(float)(10000 * std::cos(ang)), (float)(10000 * std::sin(ang)), 0}};
  }
  cut.distance = -9999.9f;  // the point at angle 0 is behind, all others in front
  EXPECT_EQ(testkit::ExpectFatal([&] { SplitFace(h, cut, &a, &b); }),
            "SplitFace: numpoints > MAX_FACE_POINTS");
}

TEST_F(CsgTest, SurfacesNeedFacesWithNegativeContents) {
  Surface *s = NewSurface();
  EXPECT_EQ(testkit::ExpectFatal([&] { CalcSurfaceInfo(s); }),
            "CalcSurfaceInfo: surface without a face");
  s->facelist = NewFace();
  s->facelist->contents[0] = LEAF_EMPTY;
  s->facelist->contents[1] = 0;
  EXPECT_EQ(testkit::ExpectFatal([&] { CalcSurfaceInfo(s); }), "Bad contents");
}

}  // namespace
