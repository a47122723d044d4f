// Brush construction: contents from texture names, faces from sides, hull
// expansion with axial and edge bevel planes, CheckFace and the limits.
#include "compiler/brush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "compiler/planes.h"
#include "compiler/winding.h"
#include "geometry_fixtures.h"
#include "testkit.h"

namespace {

using namespace geomtest;

class BrushTest : public GeometryTest {};

// Outward normal of a built face.
Vector3 FaceNormal(const Face *f) {
  Vector3 n = registry.plane_table[f->planeindex].normal;
  if (f->sideflag) VecNegate(n);
  return n;
}

const Face *FindFaceWithNormal(const Brush *b, Vector3 n) {
  for (const Face *f = b->faces; f; f = f->next)
    if (VecEqual(FaceNormal(f), n)) return f;
  return nullptr;
}

double FaceDistance(const Face *f) {
  const Plane &p = registry.plane_table[f->planeindex];
  return f->sideflag ? -p.distance : p.distance;
}

void ExpectBounds(const Brush *b, Vector3 mins, Vector3 maxs) {
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(b->mins[i], mins[i]) << "axis " << i;
    EXPECT_FLOAT_EQ(b->maxs[i], maxs[i]) << "axis " << i;
  }
}

TEST_F(BrushTest, A64UnitBoxGetsSixSquareFacesOnThreePlanes) {
  const int tex = AddTexture("wall");
  Brush *b = BuildBrush(BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->contents, LEAF_SOLID);
  EXPECT_EQ(CountFaces(b->faces), 6);
  EXPECT_EQ(registry.numbrushplanes, 6);  // x=0, x=64, ... all distinct
  ExpectBounds(b, {{0, 0, 0}}, {{64, 64, 64}});
  for (const Face *f = b->faces; f; f = f->next) {
    EXPECT_EQ(f->numpoints, 4);
    EXPECT_EQ(f->texinfo, tex);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 3; j++) EXPECT_TRUE(f->points[i][j] == 0 || f->points[i][j] == 64);
  }
  // The -z side is stored on the canonical +z plane, looking against it.
  const Face *bottom = FindFaceWithNormal(b, {{0, 0, -1}});
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->sideflag, 1);
  EXPECT_FLOAT_EQ(registry.plane_table[bottom->planeindex].distance, 0);
}

TEST_F(BrushTest, ContentsComeFromTheFirstSidesTextureName) {
  struct Case {
    const char *name;
    int world;
    int hull;
    int contents;  // 0: dropped
  } cases[] = {
      {"wall", 1, 0, LEAF_SOLID},     {"CLIP", 1, 0, 0},
      {"CLIP", 1, 1, LEAF_SOLID},     {"clip", 0, 2, LEAF_SOLID},
      {"*lava1", 1, 0, LEAF_LAVA},    {"*SLIME", 1, 0, LEAF_SLIME},
      {"*04water", 1, 0, LEAF_WATER}, {"*lava1", 0, 0, LEAF_SOLID},
      {"*slime", 0, 0, LEAF_SOLID},   {"*water", 1, 1, 0},
      {"sky4", 1, 0, LEAF_SKY},       {"SKYline", 1, 1, LEAF_SOLID},
      {"sky4", 0, 0, LEAF_SOLID},     {"asky", 1, 0, LEAF_SOLID},
  };
  for (const Case &c : cases) {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
    run.is_world = c.world;
    const int tex = AddTexture(c.name);
    MapBrush *mb = BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex);
    Brush *b = BuildBrush(mb, c.hull);
    if (c.contents == 0) {
      EXPECT_EQ(b, nullptr) << c.name << " hull " << c.hull;
    } else {
      ASSERT_NE(b, nullptr) << c.name << " hull " << c.hull;
      EXPECT_EQ(b->contents, c.contents) << c.name << " world " << c.world << " hull " << c.hull;
    }
  }
}

TEST_F(BrushTest, OnlyTheFirstSideNamesTheBrush) {
  const int wall = AddTexture("wall");
  const int water = AddTexture("*water");
  MapBrush *mb = BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, wall);
  mb->faces->texinfo = water;  // the last side parsed comes first
  Brush *b = BuildBrush(mb, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->contents, LEAF_WATER);
}

TEST_F(BrushTest, ClipHullFacesUseTextureInfoZero) {
  AddTexture("first");
  const int tex = AddTexture("wall");
  Brush *b = BuildBrush(BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex), 1);
  ASSERT_NE(b, nullptr);
  for (const Face *f = b->faces; f; f = f->next) EXPECT_EQ(f->texinfo, 0);
}

TEST_F(BrushTest, A64CubeForHull1GrowsByTheBoxWithNoExtraPlanes) {
  const int tex = AddTexture("wall");
  Brush *b = BuildBrush(BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex), 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountFaces(b->faces), 6);
  ExpectBounds(b, {{-16, -16, -32}}, {{80, 80, 88}});
}

TEST_F(BrushTest, A64CubeForHull2GrowsByTheLargeBox) {
  const int tex = AddTexture("wall");
  Brush *b = BuildBrush(BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex), 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountFaces(b->faces), 6);
  ExpectBounds(b, {{-32, -32, -64}}, {{96, 96, 88}});
}

TEST_F(BrushTest, ATriangularPrismGetsTheMissingAxialPlanes) {
  // Triangle (0,0) (64,0) (0,64) extruded over z 0..64: sides -x, -y, the
  // slope x+y=64, bottom and top. Grown for hull 1 it needs +x and +y planes.
  const int tex = AddTexture("wall");
  MapBrush *mb = new MapBrush{};
  AddSide(mb, {{-1, 0, 0}}, 0, tex);
  AddSide(mb, {{0, -1, 0}}, 0, tex);
  AddSide(mb, {{0, 0, -1}}, 0, tex);
  AddSide(mb, {{0, 0, 1}}, 64, tex);
  AddSide(mb, {{1, 1, 0}}, (float)(64 / std::sqrt(2.0)), tex);
  Brush *b = BuildBrush(mb, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountFaces(b->faces), 7);
  const Face *px = FindFaceWithNormal(b, {{1, 0, 0}});
  const Face *py = FindFaceWithNormal(b, {{0, 1, 0}});
  ASSERT_NE(px, nullptr);
  ASSERT_NE(py, nullptr);
  EXPECT_FLOAT_EQ(FaceDistance(px), 80);
  EXPECT_FLOAT_EQ(FaceDistance(py), 80);
  // The slope is pushed by the box corner (16, 16): 64/sqrt2 + 32/sqrt2.
  const float s = (float)(1 / std::sqrt(2.0));
  const Face *slope = FindFaceWithNormal(b, {{s, s, 0}});
  ASSERT_NE(slope, nullptr);
  EXPECT_NEAR(FaceDistance(slope), 96 / std::sqrt(2.0), 0.01);
  ExpectBounds(b, {{-16, -16, -32}}, {{80, 80, 88}});
}

TEST_F(BrushTest, AHorizontalKnifeEdgeGetsAnEdgeBevel) {
  // A wedge whose sharp edge runs along (1, 1, 0) and points towards
  // u = (-1, 1, 0)/sqrt2: upper and lower slopes meet at the edge, a back
  // face at u = -32 and two end caps along the edge. The edge is
  // perpendicular to z only, so the bevel candidates have normal +-u; the one
  // through the box corner (-16, 16) is added.
  const int tex = AddTexture("wall");
  const double s = 1 / std::sqrt(2.0);
  const Vector3 u = {{(float)-s, (float)s, 0}};
  const Vector3 e = {{(float)s, (float)s, 0}};
  MapBrush *mb = new MapBrush{};
  AddSide(mb, {{u[0], u[1], 1}}, 0, tex);     // upper slope through the edge
  AddSide(mb, {{u[0], u[1], -1}}, 0, tex);    // lower slope
  AddSide(mb, {{-u[0], -u[1], 0}}, 32, tex);  // back face at u = -32
  AddSide(mb, e, 32, tex);
  AddSide(mb, {{-e[0], -e[1], 0}}, 32, tex);
  Brush *hull0 = BuildBrush(mb, 0);
  ASSERT_NE(hull0, nullptr);
  EXPECT_EQ(CountFaces(hull0->faces), 5);
  EXPECT_EQ(FindFaceWithNormal(hull0, u), nullptr);

  Brush *b = BuildBrush(mb, 1);
  ASSERT_NE(b, nullptr);
  const Face *bevel = FindFaceWithNormal(b, u);
  ASSERT_NE(bevel, nullptr);
  EXPECT_NEAR(FaceDistance(bevel), 32 * s, 0.01);
  // Every point of the grown brush lies behind or on the bevel.
  for (const Face *f = b->faces; f; f = f->next)
    for (int i = 0; i < f->numpoints; i++)
      EXPECT_LE(VecDot(f->points[i], u), FaceDistance(bevel) + 0.05);
}

TEST_F(BrushTest, AnEdgeBevelCandidateOfLengthJustBelowTheRangeIsSkipped) {
  // A slab 447 long on x, 64 deep on y (far from the origin, at y = 6000)
  // with its top rising from z = 8 to z = 10 along x. Its top edges run along
  // (447, 0, 2): z x the unit edge has the float length 0.99999f, which lies
  // just below 0.99999, so the z candidates of those edges are skipped. Kept,
  // the one at y = 5984 (normal (0, -0.99999f, 0), 0.06 from the pushed-out
  // side by its distance) would enter the plane list as a second, unscaled
  // copy of that side, which clips the side's face away.
  const int tex = AddTexture("wall");
  MapBrush *mb = new MapBrush{};
  AddSide(mb, {{-1, 0, 0}}, 0, tex);
  AddSide(mb, {{1, 0, 0}}, 447, tex);
  AddSide(mb, {{0, -1, 0}}, -6000, tex);
  AddSide(mb, {{0, 1, 0}}, 6064, tex);
  AddSide(mb, {{0, 0, -1}}, 0, tex);
  const double len = std::sqrt(447.0 * 447.0 + 4.0);
  AddSide(mb, {{-2, 0, 447}}, (float)(8 * 447 / len), tex);  // through (0, y, 8) and (447, y, 10)

  Vector3 edge = {{447, 0, 2}};
  VecNormalize(edge);
  const Vector3 z = {{0, 0, 1}};
  Vector3 cross;
  VecCross(z, edge, cross);
  ASSERT_EQ((float)VecLength(cross), 0.99999f);  // the case at hand
  ASSERT_LT((float)VecLength(cross), 0.99999);

  Brush *b = BuildBrush(mb, 1);
  ASSERT_NE(b, nullptr);
  // The six pushed-out sides and the axial plane z = 34 above the top.
  EXPECT_EQ(CountFaces(b->faces), 7);
  const Face *side = FindFaceWithNormal(b, {{0, -1, 0}});
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(FaceDistance(side), -5984);
  for (const Face *f = b->faces; f; f = f->next) {
    const double length = VecLength(registry.plane_table[f->planeindex].normal);
    EXPECT_NEAR(length, 1, 1e-6);
  }
  ExpectBounds(b, {{-16, 5984, -32}}, {{463, 6080, 34}});
}

TEST_F(BrushTest, ASideClippedAwayYieldsNoFace) {
  const int tex = AddTexture("wall");
  MapBrush *mb = BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex);
  AddSide(mb, {{1, 0, 0}}, 100, tex);
  Brush *b = BuildBrush(mb, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountFaces(b->faces), 6);
}

TEST_F(BrushTest, CoordinatesNearAnIntegerAreSnapped) {
  const int tex = AddTexture("wall");
  // 63.9995 lies less than 0.001 below 64; 32.002 lies 0.002 above 32.
  Brush *b = BuildBrush(BoxBrush({{0, 0, 32.002f}}, {{63.9995f, 64, 64}}, tex), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->maxs[0], 64.0f);
  EXPECT_EQ(b->mins[2], 32.002f);
}

TEST_F(BrushTest, ABrushWithoutFacesIsDroppedWithAWarning) {
  const int tex = AddTexture("wall");
  MapBrush *mb = new MapBrush{};
  AddSide(mb, {{1, 0, 0}}, 0, tex);     // x <= 0
  AddSide(mb, {{-1, 0, 0}}, -10, tex);  // x >= 10
  testing::internal::CaptureStdout();
  Brush *b = BuildBrush(mb, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(out, "WARNING: couldn't create brush faces\n");
}

TEST_F(BrushTest, ABrushWithNoSidesIsDroppedWithAWarning) {
  MapBrush *mb = new MapBrush{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(BuildBrush(mb, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: couldn't create brush faces\n");
}

// The box added to every brush of a clip hull, lower then upper corner.
const float kHullBox[3][2][3] = {
    {{0, 0, 0}, {0, 0, 0}}, {{-16, -16, -32}, {16, 16, 24}}, {{-32, -32, -64}, {32, 32, 24}}};

// A brush grown for a clip hull holds every corner of the hull 0 brush moved
// by every corner of the hull's box, and each of its faces touches one of
// these points (no face stands off the grown shape); its bounds are the hull
// 0 bounds grown by the box.
void ExpectGrownBrush(const Brush *hull0, const Brush *grown, int hull) {
  std::vector<Vector3> corners;
  for (const Face *f = hull0->faces; f; f = f->next) {
    for (int i = 0; i < f->numpoints; i++) {
      for (int c = 0; c < 8; c++) {
        Vector3 p = f->points[i];
        for (int k = 0; k < 3; k++) p[k] += kHullBox[hull][(c >> k) & 1][k];
        corners.push_back(p);
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(grown->mins[k], hull0->mins[k] + kHullBox[hull][0][k]) << "axis " << k;
    EXPECT_FLOAT_EQ(grown->maxs[k], hull0->maxs[k] + kHullBox[hull][1][k]) << "axis " << k;
  }
  for (const Face *f = grown->faces; f; f = f->next) {
    const Vector3 n = FaceNormal(f);
    const double d = FaceDistance(f);
    double highest = -1e9;
    for (const Vector3 &p : corners) highest = std::max(highest, VecDot(p, n) - d);
    EXPECT_LE(highest, 0.05) << "a grown corner lies outside a face";
    EXPECT_GE(highest, -0.05) << "a face stands off the grown corners";
  }
}

// Brushes beyond the limits of old (16 planes with the bevels, 32 corners,
// 64 edges, 32 points on a face) build in every hull; the working lists grow.
TEST_F(BrushTest, ManySidedBrushesBuildInEveryHull) {
  struct Case {
    int sides;
    float r;
    int faces;  // of the hull 0 brush
  } cases[] = {{14, 64, 16}, {17, 256, 19}, {24, 128, 26}, {33, 512, 35}, {40, 512, 42}};
  for (const Case &c : cases) {
    SetUp();
    const int tex = AddTexture("wall");
    MapBrush *mb = PrismBrush(c.sides, c.r, 0, 64, tex);
    Brush *b0 = BuildBrush(mb, 0);
    ASSERT_NE(b0, nullptr) << c.sides;
    EXPECT_EQ(CountFaces(b0->faces), c.faces) << c.sides;
    const Face *top = FindFaceWithNormal(b0, {{0, 0, 1}});
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->numpoints, c.sides);
    for (int hull = 1; hull <= 2; hull++) {
      Brush *b = BuildBrush(mb, hull);
      ASSERT_NE(b, nullptr) << c.sides << " sides, hull " << hull;
      // Every side pushed out, the bevels on top.
      EXPECT_GE(CountFaces(b->faces), c.faces) << c.sides;
      ExpectGrownBrush(b0, b, hull);
      const Face *grown_top = FindFaceWithNormal(b, {{0, 0, 1}});
      ASSERT_NE(grown_top, nullptr);
      EXPECT_GE(grown_top->numpoints, c.sides);
      EXPECT_LE(grown_top->numpoints, c.sides + 4);
    }
  }
}

// A brush within the old limits gets exactly the planes it always got, in
// the same order: a box grown for hull 1 gets its six pushed-out sides only,
// a wedge its sides, the axial planes and the edge bevels.
TEST_F(BrushTest, BrushesWithinTheOldLimitsGetTheSamePlanes) {
  const int tex = AddTexture("wall");
  Brush *box = BuildBrush(BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex), 1);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(CountFaces(box->faces), 6);
  ExpectBounds(box, {{-16, -16, -32}}, {{80, 80, 88}});

  // A column turned by 45 degrees: four upright sides, top and bottom.
  MapBrush *column = new MapBrush{};
  AddSide(column, {{0, 0, -1}}, 0, tex);
  AddSide(column, {{0, 0, 1}}, 64, tex);
  const float h = (float)std::sqrt(0.5);
  AddSide(column, {{h, h, 0}}, 32 * h, tex);
  AddSide(column, {{-h, h, 0}}, 32 * h, tex);
  AddSide(column, {{-h, -h, 0}}, 32 * h, tex);
  AddSide(column, {{h, -h, 0}}, 32 * h, tex);
  Brush *c0 = BuildBrush(column, 0);
  Brush *c1 = BuildBrush(column, 1);
  ASSERT_NE(c0, nullptr);
  ASSERT_NE(c1, nullptr);
  // Six sides and the four axial planes that cut the corners of the grown
  // square; nothing else.
  EXPECT_EQ(CountFaces(c1->faces), 10);
  ExpectGrownBrush(c0, c1, 1);
}

// A face beyond the largest winding ends the run with a message naming the
// limit: the cap of a prism is clipped by every side in turn, and the
// winding of a cap that would hold more than MAX_WINDING_POINTS - 4 points
// asks for more than a winding may have.
TEST_F(BrushTest, AFaceBeyondTheWindingLimitIsFatal) {
  const int tex = AddTexture("wall");
  MapBrush *mb = PrismBrush(MAX_WINDING_POINTS - 3, 8192, 0, 64, tex);
  const std::string message = testkit::ExpectFatal([&] { BuildBrush(mb, 0); });
  EXPECT_EQ(message, "NewWinding: " + std::to_string(MAX_WINDING_POINTS + 1) + " points");
}

// The face record: room for more points than its own on request, copied
// whole, and a fatal error beyond MAX_FACE_POINTS.
TEST_F(BrushTest, FacesGrowTheirRoomAndCopyItWhole) {
  Face *f = NewFace();
  EXPECT_EQ(f->capacity, FACE_INLINE_POINTS);
  for (int i = 0; i < 3; i++) f->points[f->numpoints++] = {{(float)i, 1, 2}};
  f->Reserve(40);
  EXPECT_GE(f->capacity, 40);
  for (int i = 0; i < 3; i++) EXPECT_EQ(f->points[i][0], (float)i);  // kept
  for (int i = 3; i < 40; i++) f->points[f->numpoints++] = {{(float)i, 1, 2}};
  f->edges[39] = 77;
  Face *copy = NewFace();
  *copy = *f;
  ReleaseFace(f);  // the copy has room of its own
  ASSERT_EQ(copy->numpoints, 40);
  for (int i = 0; i < 40; i++) EXPECT_EQ(copy->points[i][0], (float)i);
  EXPECT_EQ(copy->edges[39], 77);
  EXPECT_EQ(testkit::ExpectFatal([&] { copy->Reserve(MAX_FACE_POINTS + 1); }),
            "f->numpoints > MAX_FACE_POINTS");
  ReleaseFace(copy);
}

TEST_F(BrushTest, ABrushWithMoreSidesThanTheWorkingListHoldsIsRefused) {
  const int tex = AddTexture("wall");
  MapBrush *mb = BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex);
  for (int i = 0; i < MAX_BRUSH_SIDES; i++) AddSide(mb, {{1, 0, 0}}, 100.0f + i, tex);
  EXPECT_EQ(testkit::ExpectFatal([&] { BuildBrush(mb, 0); }),
            "BuildBrush: numbrushfaces == MAX_BRUSH_SIDES");
}

TEST_F(BrushTest, LoadEntityPutsNonSolidBrushesFirstNewestFirst) {
  const int wall = AddTexture("wall");
  const int water = AddTexture("*water");
  Entity e{};
  // Parsed in the order S1, W1, S2, W2 (the list runs newest first).
  MapBrush *s1 = BoxBrush({{0, 0, 0}}, {{8, 8, 8}}, wall);
  MapBrush *w1 = BoxBrush({{10, 0, 0}}, {{18, 8, 8}}, water);
  MapBrush *s2 = BoxBrush({{20, 0, 0}}, {{28, 8, 8}}, wall);
  MapBrush *w2 = BoxBrush({{30, -5, 0}}, {{38, 8, 8}}, water);
  AddBrush(e, s1);
  AddBrush(e, w1);
  AddBrush(e, s2);
  AddBrush(e, w2);
  testing::internal::CaptureStdout();
  BrushSet *set = Brush_LoadEntity(&e, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "--- Brush_LoadEntity ---\n4 brushes read\n");
  // Expected order: W2, W1, S1, S2, told apart by their lower x.
  const float order[] = {30, 10, 0, 20};
  int i = 0;
  for (const Brush *b = set->brushes; b; b = b->next, i++) {
    ASSERT_LT(i, 4);
    EXPECT_EQ(b->mins[0], order[i]);
  }
  EXPECT_EQ(i, 4);
  EXPECT_EQ(set->mins[0], 0);
  EXPECT_EQ(set->mins[1], -5);
  EXPECT_EQ(set->maxs[0], 38);
  EXPECT_EQ(set->maxs[2], 8);
}

TEST_F(BrushTest, LoadEntityForAClipHullSkipsLiquids) {
  const int wall = AddTexture("wall");
  const int water = AddTexture("*water");
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{8, 8, 8}}, wall));
  AddBrush(e, BoxBrush({{10, 0, 0}}, {{18, 8, 8}}, water));
  testing::internal::CaptureStdout();
  BrushSet *set = Brush_LoadEntity(&e, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- Brush_LoadEntity ---\n1 brushes read\n");
  ASSERT_NE(set->brushes, nullptr);
  EXPECT_EQ(set->brushes->next, nullptr);
}

// ---- CheckFace ---------------------------------------------------------------

class CheckFaceTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    Plane p{};
    p.normal = {{0, 0, 1}};
    p.distance = 0;
    int side;
    planeindex = FindPlane(p, &side);
  }
  // A face on z = 0 looking up, with the given points.
  Face *MakeFace(std::initializer_list<Vector3> pts) {
    Face *f = NewFace();
    f->planeindex = planeindex;
    for (const Vector3 &p : pts) f->points[f->numpoints++] = p;
    return f;
  }
  int planeindex = 0;
};

TEST_F(CheckFaceTest, AGoodFacePassesSilently) {
  // Faces run clockwise seen from the side they look to.
  Face *f = MakeFace({{{0, 0, 0}}, {{0, 64, 0}}, {{64, 64, 0}}, {{64, 0, 0}}});
  testing::internal::CaptureStdout();
  CheckFace(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CheckFaceTest, MalformedFacesAreFatal) {
  struct Case {
    std::vector<Vector3> pts;
    const char *message;
  } cases[] = {
      {{{{0, 0, 0}}, {{64, 0, 0}}}, "CheckFace: 2 points"},
      {{{{18001, 0, 0}}, {{0, 0, 0}}, {{0, 64, 0}}}, "CheckFace: BUGUS_RANGE: 18001.000000"},
      {{{{0, 0, 0}}, {{0, 0.01f, 0}}, {{0, 64, 0}}, {{64, 0, 0}}}, "CheckFace: degenerate edge"},
      // Counter-clockwise seen from above: the rest of the face lies outside
      // every edge.
      {{{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}}, "CheckFace: non-convex"},
      // A dart: clockwise, but bent inwards at (32, 48).
      {{{{0, 0, 0}}, {{0, 64, 0}}, {{64, 64, 0}}, {{64, 0, 0}}, {{32, 48, 0}}},
       "CheckFace: non-convex"},
  };
  for (const Case &c : cases) {
    Face *f = NewFace();
    f->planeindex = planeindex;
    for (const Vector3 &p : c.pts) f->points[f->numpoints++] = p;
    EXPECT_EQ(testkit::ExpectFatal([&] { CheckFace(f); }), c.message);
  }
}

TEST_F(CheckFaceTest, APointOffThePlaneOnlyWarns) {
  Face *f = MakeFace({{{0, 0, 0}}, {{0, 64, 0.2f}}, {{64, 64, 0}}, {{64, 0, 0}}});
  testing::internal::CaptureStdout();
  CheckFace(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: CheckFace: point off plane\n");
}

}  // namespace
