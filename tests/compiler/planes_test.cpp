// Plane registry: canonical forms, plane types, sharing of nearly equal
// planes, and the index behind FindPlane against a plain linear search.
#include "compiler/planes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

Plane MakePlane(float x, float y, float z, float d) {
  Plane p{};
  p.normal[0] = x;
  p.normal[1] = y;
  p.normal[2] = z;
  p.distance = d;
  p.type = -1;
  return p;
}

class PlaneRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
  }
};

// The search FindPlane must agree with: first entry in index order.
int LinearFind(const std::vector<Plane> &table, const Plane &p) {
  for (size_t i = 0; i < table.size(); i++) {
    if (VecDot(table[i].normal, p.normal) > 0.99999 &&
        std::fabs((double)table[i].distance - (double)p.distance) < 0.01)
      return (int)i;
  }
  return -1;
}

// Runs FindPlane and a reference registry side by side on the same queries.
void ExpectSameAsLinear(const std::vector<Plane> &queries) {
  std::vector<Plane> table;
  for (size_t q = 0; q < queries.size(); q++) {
    Plane canonical = queries[q];
    CanonicalizePlane(canonical);
    int expected = LinearFind(table, canonical);
    if (expected == -1) {
      expected = (int)table.size();
      table.push_back(canonical);
    }
    int side = -1;
    int got = FindPlane(queries[q], &side);
    ASSERT_EQ(got, expected) << "query " << q;
    ASSERT_EQ(registry.numbrushplanes, (int)table.size()) << "query " << q;
  }
}

TEST_F(PlaneRegistry, DownwardFloorIsStoredUpwardWithSideOne) {
  int side = -1;
  int a = FindPlane(MakePlane(0, 0, -1, 64), &side);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(side, 1);
  const Plane &e = registry.plane_table[0];
  EXPECT_EQ(e.normal[0], 0.0f);
  EXPECT_EQ(e.normal[1], 0.0f);
  EXPECT_EQ(e.normal[2], 1.0f);
  EXPECT_EQ(e.distance, -64.0f);
  EXPECT_EQ(e.type, PLANE_AXIAL_Z);
  int b = FindPlane(MakePlane(0, 0, 1, -64), &side);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(side, 0);
  EXPECT_EQ(registry.numbrushplanes, 1);
}

struct CanonicalCase {
  const char *name;
  Plane in;
  float nx, ny, nz, dist;
  int type;
  int side;
};

TEST_F(PlaneRegistry, CanonicalFormsAndSidesFollowTheDominantComponent) {
  const float s = (float)(1 / std::sqrt(2.0));
  const CanonicalCase cases[] = {
      {"mostly y, negative x kept", MakePlane(-0.6f, 0.8f, 0, 10), -0.6f, 0.8f, 0, 10,
       PLANE_MOSTLY_Y, 0},
      {"mostly x negative flipped", MakePlane(-0.8f, 0.6f, 0, 10), 0.8f, -0.6f, 0, -10,
       PLANE_MOSTLY_X, 1},
      {"y and z tie: y wins", MakePlane(0, -s, s, 5), 0, s, -s, -5, PLANE_MOSTLY_Y, 1},
      {"x and y tie: x wins", MakePlane(s, s, 0, 5), s, s, 0, 5, PLANE_MOSTLY_X, 0},
      {"x and z tie: x wins", MakePlane(-s, 0, s, 5), s, 0, -s, -5, PLANE_MOSTLY_X, 1},
      {"axial x negative", MakePlane(-1, 0, 0, 3), 1, 0, 0, -3, PLANE_AXIAL_X, 1},
      {"axial y", MakePlane(0, 1, 0, 3), 0, 1, 0, 3, PLANE_AXIAL_Y, 0},
      {"mostly z negative", MakePlane(0.6f, 0, -0.8f, 7), -0.6f, 0, 0.8f, -7, PLANE_MOSTLY_Z, 1},
  };
  for (const auto &c : cases) {
    ResetCompiler();
    int side = -1;
    int index = FindPlane(c.in, &side);
    const Plane &e = registry.plane_table[index];
    EXPECT_EQ(e.normal[0], c.nx) << c.name;
    EXPECT_EQ(e.normal[1], c.ny) << c.name;
    EXPECT_EQ(e.normal[2], c.nz) << c.name;
    EXPECT_EQ(e.distance, c.dist) << c.name;
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(side, c.side) << c.name;
  }
}

TEST_F(PlaneRegistry, CanonicalizeReplacesComponentsByZeroMinusThemselves) {
  // 0 - (-0) is +0, where a plain negation would give -0.
  Plane p = MakePlane(-0.8f, -0.6f, -0.0f, 1);
  CanonicalizePlane(p);
  EXPECT_EQ(p.normal[0], 0.8f);
  EXPECT_EQ(p.normal[1], 0.6f);
  EXPECT_FALSE(std::signbit(p.normal[2]));
  EXPECT_EQ(p.distance, -1.0f);
}

TEST_F(PlaneRegistry, NearDistancesShareTheFirstEntryAndOneHundredthDoesNot) {
  int side;
  EXPECT_EQ(FindPlane(MakePlane(1, 0, 0, 10.0f), &side), 0);
  EXPECT_EQ(FindPlane(MakePlane(1, 0, 0, 10.009f), &side), 0);
  EXPECT_EQ(registry.plane_table[0].distance, 10.0f);
  EXPECT_EQ(FindPlane(MakePlane(1, 0, 0, 20.0f), &side), 1);
  EXPECT_EQ(FindPlane(MakePlane(1, 0, 0, 20.01f), &side), 2);
  EXPECT_EQ(registry.numbrushplanes, 3);
}

TEST_F(PlaneRegistry, FatalErrorsNameTheirCause) {
  int side;
  EXPECT_EQ(testkit::ExpectFatal([&] { FindPlane(MakePlane(0.9999f, 0, 0, 0), &side); }),
            "FindPlane: normalization error");
  EXPECT_EQ(testkit::ExpectFatal([&] { FindPlane(MakePlane(NAN, 0, 0, 0), &side); }),
            "FindPlane: normalization error");
  Vector3 n{{0, -1, 0}};
  EXPECT_EQ(testkit::ExpectFatal([&] { PlaneTypeForNormal(n); }),
            "PlaneTypeForNormal: not a canonical vector");
}

TEST_F(PlaneRegistry, TheTableEndsAt8192Planes) {
  int side;
  for (int i = 0; i < MAX_MAP_PLANES; i++) ASSERT_EQ(FindPlane(MakePlane(0, 0, 1, i), &side), i);
  // A plane already present is still found; a new one is refused.
  EXPECT_EQ(FindPlane(MakePlane(0, 0, 1, 100), &side), 100);
  EXPECT_EQ(testkit::ExpectFatal([&] { FindPlane(MakePlane(0, 0, 1, 9000), &side); }),
            "numbrushplanes == MAX_MAP_PLANES");
}

TEST_F(PlaneRegistry, PlaneTypeForNormalRanksWithoutLookingAtTheSign) {
  struct {
    Vector3 n;
    int type;
  } cases[] = {
      {{{1, 0, 0}}, PLANE_AXIAL_X},           {{{0, 1, 0}}, PLANE_AXIAL_Y},
      {{{0, 0, 1}}, PLANE_AXIAL_Z},           {{{-0.8f, 0.6f, 0}}, PLANE_MOSTLY_X},
      {{{0.6f, -0.8f, 0}}, PLANE_MOSTLY_Y},   {{{0.0f, 0.6f, -0.8f}}, PLANE_MOSTLY_Z},
      {{{0.6f, 0.0f, 0.8f}}, PLANE_MOSTLY_Z}, {{{0.5f, 0.5f, 0.5f}}, PLANE_MOSTLY_X},
      {{{0.0f, 0.5f, 0.5f}}, PLANE_MOSTLY_Y},
  };
  for (const auto &c : cases) EXPECT_EQ(PlaneTypeForNormal(c.n), c.type);
}

// Normals near a base direction, within the tolerances and just outside them,
// with distances clustered around the 0.01 edge and around cell boundaries.
TEST_F(PlaneRegistry, IndexedSearchEqualsLinearSearchOnManyNearEqualPlanes) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Plane> queries;
  auto normal_near = [&](double bx, double by, double bz, double spread) {
    double x = bx + unit(rng) * spread, y = by + unit(rng) * spread, z = bz + unit(rng) * spread;
    double len = std::sqrt(x * x + y * y + z * z);
    return Vector3{{(float)(x / len), (float)(y / len), (float)(z / len)}};
  };
  const double bases[][3] = {
      {1, 0, 0},     {0, 0, -1},          {0.7071, 0.7071, 0}, {0.577, -0.577, 0.577},
      {0.6, 0.8, 0}, {0.05, 0.999, 0.01}, {0, 0.025, 0.9997}};
  const double dist_centres[] = {0, 0.5, 1.0, -1.0, 63.995, 64.0, 127.99, -4096.005};
  while (queries.size() < 6000) {
    const double *b = bases[rng() % 7];
    const double spread = (rng() % 3 == 0) ? 0.01 : 0.004;
    Vector3 n = normal_near(b[0], b[1], b[2], spread);
    double d = dist_centres[rng() % 8] + unit(rng) * 0.03;
    if (rng() % 5 == 0) d = std::round(d * 100) / 100 + ((rng() % 2) ? 0.01 : -0.01);
    Plane p{};
    p.normal = n;
    p.distance = (float)d;
    if (rng() % 2) {  // the opposite plane maps onto the same entry
      VecNegate(p.normal);
      p.distance = -p.distance;
    }
    queries.push_back(p);
  }
  ExpectSameAsLinear(queries);
  EXPECT_GT(registry.numbrushplanes, 500);
  EXPECT_LT(registry.numbrushplanes, 6000);
}

TEST_F(PlaneRegistry, IndexedSearchEqualsLinearSearchAtTheToleranceEdges) {
  // Pairs just inside and just outside both tolerances, registered in an
  // order that makes a later entry match where an earlier one narrowly fails.
  std::vector<Plane> queries;
  for (int k = 0; k < 400; k++) {
    const float base = (float)(k * 0.5 - 100);
    for (float delta : {0.0f, 0.0099f, -0.0099f, 0.01f, 0.0101f, 0.0199f, 0.005f, -0.015f}) {
      queries.push_back(MakePlane(0, 1, 0, base + delta));
    }
    // Normals tilted to a dot product of about 0.99999 with the axis.
    for (double angle : {0.0044, 0.00447, 0.0045, 0.009, -0.00447}) {
      Plane p = MakePlane((float)std::sin(angle), (float)std::cos(angle), 0, base);
      queries.push_back(p);
      Plane q = MakePlane(0, (float)std::cos(angle), (float)std::sin(angle), base + 0.006f);
      queries.push_back(q);
    }
  }
  ExpectSameAsLinear(queries);
}

}  // namespace
