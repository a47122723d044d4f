// Plane registry: canonical forms, plane types, sharing of nearly equal
// planes, and the index behind FindPlane against a plain linear search.
#include "compiler/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// A literal reading of the whole registry, for the differential tests below:
// length check, canonical form, side, first match from index 0, append.
struct LiteralRegistry {
  std::vector<Plane> table;

  static int Rank(const Vector3 &n) {
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (ax >= ay && ax >= az) return 3;
    if (ax > ay) return 5;
    if (ay >= az) return 4;
    return 5;
  }
  static void Canonical(Plane &p) {
    for (int i = 0; i < 3; i++)
      if (p.normal[i] == -1.0f) {
        p.normal[i] = 1.0f;
        p.distance = -p.distance;
      }
    for (int i = 0; i < 3; i++)
      if (p.normal[i] == 1.0f) {
        p.type = i;
        return;
      }
    p.type = Rank(p.normal);
    if (p.normal[p.type - 3] < 0) {
      for (int i = 0; i < 3; i++) p.normal[i] = 0 - p.normal[i];
      p.distance = -p.distance;
    }
  }
  // -2: normalization error; -3: table full.
  int Find(const Plane &given, int *side) {
    const double len2 = (double)given.normal[0] * given.normal[0] +
                        (double)given.normal[1] * given.normal[1] +
                        (double)given.normal[2] * given.normal[2];
    const float length = (float)std::sqrt(len2);
    if (length < 0.99999 || length > 1.00001 || length != length) return -2;
    Plane c = given;
    Canonical(c);
    const double facing = (double)c.normal[0] * given.normal[0] +
                          (double)c.normal[1] * given.normal[1] +
                          (double)c.normal[2] * given.normal[2];
    *side = facing > 0 ? 0 : 1;
    for (size_t i = 0; i < table.size(); i++) {
      const Plane &e = table[i];
      const double dot = (double)e.normal[0] * c.normal[0] + (double)e.normal[1] * c.normal[1] +
                         (double)e.normal[2] * c.normal[2];
      if (dot > 0.99999 && std::fabs((double)e.distance - (double)c.distance) < 0.01) return (int)i;
    }
    if (table.size() == (size_t)MAX_MAP_PLANES) return -3;
    table.push_back(c);
    return (int)table.size() - 1;
  }
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs FindPlane and the literal registry on the same queries: index, side,
// the stored entry bit for bit, and the fatal errors must all agree.
void ExpectSameAsLiteral(const std::vector<Plane> &queries) {
  LiteralRegistry literal;
  int refused = 0;
  for (size_t q = 0; q < queries.size(); q++) {
    int want_side = -1, got_side = -1;
    const int want = literal.Find(queries[q], &want_side);
    if (want == -2) {
      // The refusal prints its error: a few are enough to compare.
      if (++refused > 12) continue;
      ASSERT_EQ(testkit::ExpectFatal([&] { FindPlane(queries[q], &got_side); }),
                "FindPlane: normalization error")
          << "query " << q;
      continue;
    }
    if (want == -3) {
      ASSERT_EQ(testkit::ExpectFatal([&] { FindPlane(queries[q], &got_side); }),
                "numbrushplanes == MAX_MAP_PLANES")
          << "query " << q;
      continue;
    }
    const int got = FindPlane(queries[q], &got_side);
    ASSERT_EQ(got, want) << "query " << q;
    ASSERT_EQ(got_side, want_side) << "query " << q;
    ASSERT_EQ(registry.numbrushplanes, (int)literal.table.size()) << "query " << q;
    const Plane &e = registry.plane_table[got], &l = literal.table[want];
    for (int i = 0; i < 3; i++) ASSERT_TRUE(SameBits(e.normal[i], l.normal[i])) << "query " << q;
    ASSERT_TRUE(SameBits(e.distance, l.distance) ||
                (e.distance != e.distance && l.distance != l.distance))
        << "query " << q;
    ASSERT_EQ(e.type, l.type) << "query " << q;
  }
}

// Normal v rotated by angle in the plane of v and w (both unit, orthogonal),
// scaled to the given length.
Vector3 Tilted(const double v[3], const double w[3], double angle, double length) {
  Vector3 n;
  for (int i = 0; i < 3; i++)
    n[i] = (float)((v[i] * std::cos(angle) + w[i] * std::sin(angle)) * length);
  return n;
}

TEST_F(PlaneRegistry, IndexedSearchEqualsALiteralReadingOnAdversarialPlanes) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Plane> queries;
  auto push = [&](const Vector3 &n, double d) {
    Plane p{};
    p.normal = n;
    p.distance = (float)d;
    p.type = -1;
    queries.push_back(p);
  };
  // Distances straddling whole numbers (cell edges of any unit-sized grid),
  // and far away, including the edges of the float range.
  const double far[] = {1e6,  1e9 + 0.5, 1e11,   999999995904.0, 1e12,  1000000065536.0,
                        1e13, 1e20,      3.4e38, -3.4e38,        -1e12, -999999995904.0};
  // Lengths at and just past both ends of the accepted range.
  const double lengths[] = {1.0, 0.99999, 0.999990001, 1.00001, 1.0000099, 0.9999899, 1.0000101};
  for (int round = 0; round < 2500; round++) {
    // A base direction with one component put on a multiple of 0.05 (a cell
    // edge of a grid of that size) and a direction w at right angles to it.
    double v[3] = {unit(rng), unit(rng), unit(rng)};
    const int edge = (int)(rng() % 3);
    v[edge] = std::round(v[edge] * 20) / 20;
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < 0.1) continue;
    for (double &c : v) c /= len;
    double r[3] = {unit(rng), unit(rng), unit(rng)};
    const double along = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    for (int i = 0; i < 3; i++) r[i] -= along * v[i];
    len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (len < 0.1) continue;
    for (double &c : r) c /= len;

    double d;
    switch (rng() % 4) {
      case 0:
        d = std::round(unit(rng) * 300) + unit(rng) * 0.012;
        break;
      case 1:
        d = std::round(unit(rng) * 300) + ((rng() % 2) ? 1 : -1) * (0.0099 + unit(rng) * 1e-4);
        break;
      case 2:
        d = far[rng() % 12] * (1 + unit(rng) * 1e-7);
        break;
      default:
        d = unit(rng) * 0.02;
        break;  // around zero, both signs
    }
    // A pair of normals up to about 0.0078 apart (the widest a match allows
    // at the longest accepted length), on both sides of the cell edge.
    const double spread = 0.0078 * unit(rng);
    const double length = lengths[rng() % 7];
    push(Tilted(v, r, spread / 2, length), d);
    push(Tilted(v, r, -spread / 2, lengths[rng() % 7]), d + unit(rng) * 0.011);
    // The opposite plane maps onto the same entry.
    Vector3 n = Tilted(v, r, spread / 3, length);
    VecNegate(n);
    push(n, -d);
  }
  // The widest matches: two normals of the longest accepted length, about
  // 0.0075 apart along the axis whose component sits on a cell edge, so that
  // the matching entry lies in the neighbouring cell of any 0.05 grid.
  for (int round = 0; round < 1500; round++) {
    double v[3] = {unit(rng), unit(rng), unit(rng)};
    const int edge = (int)(rng() % 3);
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < 0.1) continue;
    for (double &c : v) c /= len;
    v[edge] = std::round(v[edge] * 20) / 20;
    const double rest = std::sqrt(std::max(0.0, 1 - v[edge] * v[edge]));
    const double others =
        std::sqrt(v[(edge + 1) % 3] * v[(edge + 1) % 3] + v[(edge + 2) % 3] * v[(edge + 2) % 3]);
    if (others < 0.05 || rest < 0.05) continue;
    v[(edge + 1) % 3] *= rest / others;
    v[(edge + 2) % 3] *= rest / others;
    double r[3] = {0, 0, 0};
    r[edge] = 1;
    for (int i = 0; i < 3; i++) r[i] -= v[edge] * v[i];
    len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double &c : r) c /= len;
    const double spread = 0.0060 + 0.0018 * (unit(rng) + 1) / 2;
    const double d = std::round(unit(rng) * 100) + unit(rng) * 0.004;
    // The entry just beside the edge, the query the whole spread away.
    const double sign = (rng() % 2) ? 1 : -1, near = sign * 1e-5 * (unit(rng) + 1);
    push(Tilted(v, r, near, 1.0000099), d);
    push(Tilted(v, r, near - sign * spread, 1.0000099), d);
    // Likewise across a whole-number distance.
    const double k = std::round(unit(rng) * 100);
    push(Tilted(v, r, 0, 1), k + sign * 1e-4);
    push(Tilted(v, r, 0, 1), k + sign * (1e-4 - 0.0099));
  }
  // Negative zero in every place, axis normals with and without tiny
  // companions, components of exactly -1, and non-finite distances.
  const float z = -0.0f;
  for (float d : {0.0f, -0.0f, 0.004f, -0.004f, 64.0f, 63.995f, 64.005f, -64.0f}) {
    push(Vector3{{z, z, 1}}, d);
    push(Vector3{{0, 0, -1}}, d);
    push(Vector3{{z, -1, z}}, d);
    push(Vector3{{-1, 1e-4f, 0}}, d);
    push(Vector3{{1, -1e-4f, z}}, d);
    push(Vector3{{0.99999994f, z, 3e-4f}}, d);
    push(Vector3{{-0.99999994f, 3e-4f, z}}, d);
  }
  for (double d : {(double)INFINITY, -(double)INFINITY, (double)NAN}) {
    push(Vector3{{0, 0, 1}}, d);
    push(Vector3{{0, 0, 1}}, d);
  }
  ExpectSameAsLiteral(queries);
  EXPECT_GT(registry.numbrushplanes, 1000);
  EXPECT_LT(registry.numbrushplanes, MAX_MAP_PLANES);
}

}  // namespace
