// Many-sided brushes end to end: round pillars, cones and cut rock with more
// sides, corners, edges and face points than the working lists of old held
// compile in all three hulls, and the compiled hulls hold what the brushes
// grown by the hull boxes hold.
//
// The reference of a grown brush is worked out here from its corners alone:
// a point q lies in the brush B grown by the box H when the box q - H meets
// B, which the separating axis test decides over the face normals of B, the
// three axes, and the products of the axes with the edges of B. The compiler
// adds only the bevels of edges that are perpendicular to an axis, so its
// grown brush may reach beyond the exact sum near slanted edges: a point is
// expected empty only when one of the planes the compiler has to build (the
// brush's sides, the axial planes, the bevels of axis-perpendicular edges)
// keeps it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::GameTree;
using testkit::RunResult;

struct P {
  long x, y, z;
};

struct D3 {
  double v[3];
  double operator[](int i) const { return v[i]; }
};

D3 ToD(P p) { return {{(double)p.x, (double)p.y, (double)p.z}}; }
D3 Sub(D3 a, D3 b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
D3 Cross(D3 a, D3 b) {
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
double Dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length(D3 a) { return std::sqrt(Dot(a, a)); }
D3 Unit(D3 a) {
  const double l = Length(a);
  return {{a[0] / l, a[1] / l, a[2] / l}};
}

// A convex brush given by its corners (integers, so that the map text holds
// them exactly): each side goes through three corners of a face of their
// convex hull.
struct Shape {
  std::string name;
  std::vector<P> corners;
};

struct Face3 {
  int a, b, c;  // corners, wound so that (a - b) x (c - b) points out
  D3 normal;    // unit, outward
  double dist;
};

// The faces of the convex hull of the corners, one per plane (coplanar
// triangles are one face). Brute force: the shapes are small.
std::vector<Face3> HullFaces(const std::vector<P> &pts) {
  std::vector<Face3> faces;
  const int n = (int)pts.size();
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      for (int k = j + 1; k < n; k++) {
        const D3 a = ToD(pts[i]), b = ToD(pts[j]), c = ToD(pts[k]);
        D3 nrm = Cross(Sub(a, b), Sub(c, b));
        if (Length(nrm) < 1e-9) continue;
        nrm = Unit(nrm);
        double d = Dot(nrm, b);
        int front = 0, back = 0;
        for (const P &p : pts) {
          const double s = Dot(nrm, ToD(p)) - d;
          if (s > 1e-6) front++;
          if (s < -1e-6) back++;
        }
        if (front && back) continue;
        Face3 f{i, j, k, nrm, d};
        if (front) {  // turn it so that every corner lies behind
          f = {k, j, i, {{-nrm[0], -nrm[1], -nrm[2]}}, -d};
        }
        bool seen = false;
        for (const Face3 &g : faces)
          if (Dot(g.normal, f.normal) > 1 - 1e-9 && std::fabs(g.dist - f.dist) < 1e-6) seen = true;
        if (!seen) faces.push_back(f);
      }
  return faces;
}

std::string MapSide(P a, P b, P c, const std::string &tex) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "( %ld %ld %ld ) ( %ld %ld %ld ) ( %ld %ld %ld ) %s 0 0 0 1 1\n",
                a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, tex.c_str());
  return buf;
}

std::string ShapeBrush(const Shape &s, const std::vector<Face3> &faces) {
  std::string out = "{\n";
  for (const Face3 &f : faces)
    out += MapSide(s.corners[f.a], s.corners[f.b], s.corners[f.c], "rock1");
  return out + "}\n";
}

std::string Box(long x0, long y0, long z0, long x1, long y1, long z1) {
  std::vector<P> c = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                      {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  Shape s{"box", c};
  return ShapeBrush(s, HullFaces(c));
}

// A round pillar: an n-gon of radius r from z0 to z1.
Shape Cylinder(int n, double r, long z0, long z1) {
  Shape s{"cylinder" + std::to_string(n), {}};
  for (int i = 0; i < n; i++) {
    const double a = 2 * M_PI * i / n;
    const long x = std::lround(r * std::cos(a)), y = std::lround(r * std::sin(a));
    s.corners.push_back({x, y, z0});
    s.corners.push_back({x, y, z1});
  }
  return s;
}

// A cone: an n-gon of radius r at z0 under an apex at z1.
Shape Cone(int n, double r, long z0, long z1) {
  Shape s{"cone" + std::to_string(n), {}};
  for (int i = 0; i < n; i++) {
    const double a = 2 * M_PI * i / n;
    s.corners.push_back({std::lround(r * std::cos(a)), std::lround(r * std::sin(a)), z0});
  }
  s.corners.push_back({0, 0, z1});
  return s;
}

// Cut rock: corners scattered over a squashed sphere, so that the sides lie
// at irregular angles and no two are parallel. With 22 corners on the hull
// and triangles only, the brush has 2 * 22 - 4 = 40 sides.
Shape Rock(int corners, uint64_t seed) {
  Shape s{"rock", {}};
  uint64_t state = seed;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (double)(state >> 11) / (double)(1ull << 53);
  };
  for (int i = 0; i < corners; i++) {
    const double z = 2 * next() - 1, a = 2 * M_PI * next(), r = std::sqrt(1 - z * z);
    s.corners.push_back({std::lround(200 * r * std::cos(a)), std::lround(150 * r * std::sin(a)),
                         std::lround(100 + 90 * z)});
  }
  return s;
}

// ---- The reference ---------------------------------------------------------------

const double kHullBox[3][2][3] = {
    {{0, 0, 0}, {0, 0, 0}}, {{-16, -16, -32}, {16, 16, 24}}, {{-32, -32, -64}, {32, 32, 24}}};

struct Axis {
  D3 dir;                   // unit
  double lo, hi;            // the brush's extent along it
  bool built_lo, built_hi;  // a plane the compiler must build facing -dir, +dir
};

std::vector<Axis> Axes(const Shape &s, const std::vector<Face3> &faces) {
  std::vector<Axis> axes;
  // The axis of d (either sense), added when new; its index and whether d
  // runs along it (true) or against it.
  auto find = [&](D3 d, bool *along) {
    d = Unit(d);
    for (size_t i = 0; i < axes.size(); i++) {
      const double c = Dot(axes[i].dir, d);
      if (std::fabs(c) > 1 - 1e-9) {
        *along = c > 0;
        return (int)i;
      }
    }
    Axis a{d, 1e30, -1e30, false, false};
    for (const P &p : s.corners) {
      const double v = Dot(d, ToD(p));
      a.lo = std::min(a.lo, v);
      a.hi = std::max(a.hi, v);
    }
    axes.push_back(a);
    *along = true;
    return (int)axes.size() - 1;
  };
  bool along;
  for (int k = 0; k < 3; k++) {
    D3 e{{0, 0, 0}};
    e.v[k] = 1;
    Axis &a = axes[(size_t)find(e, &along)];
    a.built_lo = a.built_hi = true;  // the axial planes of the grown bounds
  }
  for (const Face3 &f : faces) {
    Axis &a = axes[(size_t)find(f.normal, &along)];
    (along ? a.built_hi : a.built_lo) = true;  // the side, pushed out
  }
  // Edges: corner pairs that share two faces.
  const int n = (int)s.corners.size();
  for (size_t i = 0; i < faces.size(); i++)
    for (size_t j = i + 1; j < faces.size(); j++) {
      std::vector<int> on;
      for (int c = 0; c < n; c++) {
        const D3 p = ToD(s.corners[c]);
        if (std::fabs(Dot(faces[i].normal, p) - faces[i].dist) < 1e-6 &&
            std::fabs(Dot(faces[j].normal, p) - faces[j].dist) < 1e-6)
          on.push_back(c);
      }
      if (on.size() < 2) continue;
      const D3 p = ToD(s.corners[on[0]]);
      const D3 edge = Unit(Sub(p, ToD(s.corners[on[1]])));
      for (int k = 0; k < 3; k++) {
        D3 axis{{0, 0, 0}};
        axis.v[k] = 1;
        const D3 c = Cross(axis, edge);
        if (Length(c) < 1e-9) continue;
        Axis &a = axes[(size_t)find(c, &along)];
        // The compiler bevels edges perpendicular to an axis only, on the
        // side where the edge is outermost.
        if (std::fabs(edge[k]) >= 1e-5) continue;
        const double v = Dot(a.dir, p);
        if (std::fabs(v - a.hi) < 1e-6) a.built_hi = true;
        if (std::fabs(v - a.lo) < 1e-6) a.built_lo = true;
      }
    }
  return axes;
}

// Where q lies against the brush grown by the box of the hull: +1 well inside
// the exact sum, -1 well outside the planes the compiler must build, 0 near a
// boundary or in between.
int Reference(const std::vector<Axis> &axes, D3 q, int hull, double margin) {
  bool inside = true;
  for (const Axis &a : axes) {
    // Extent of the box q - H along the axis.
    double lo = 0, hi = 0;
    for (int k = 0; k < 3; k++) {
      const double u = -a.dir[k] * kHullBox[hull][0][k], v = -a.dir[k] * kHullBox[hull][1][k];
      lo += std::min(u, v);
      hi += std::max(u, v);
    }
    const double c = Dot(a.dir, q);
    const double below = a.lo - (c + hi), above = (c + lo) - a.hi;
    if ((below > margin && a.built_lo) || (above > margin && a.built_hi)) return -1;
    if (std::max(below, above) > -margin) inside = false;
  }
  return inside ? 1 : 0;
}

// ---- The compiled hulls ------------------------------------------------------------

int ClipContents(const bspcheck::BspData &d, int hull, D3 q) {
  int node = d.models[0].head_nodes[hull];
  while (node >= 0) {
    const BspClipNode &c = d.clipnodes[(size_t)node];
    const BspPlane &p = d.planes[(size_t)c.plane_index];
    const double dist = p.normal[0] * q[0] + p.normal[1] * q[1] + p.normal[2] * q[2] - p.distance;
    node = dist < 0 ? c.children[1] : c.children[0];
  }
  return node;
}

int DrawContents(const bspcheck::BspData &d, D3 q) {
  int node = d.models[0].head_nodes[0];
  while (node >= 0) {
    const BspNode &n = d.nodes[(size_t)node];
    const BspPlane &p = d.planes[(size_t)n.plane_index];
    const double dist = p.normal[0] * q[0] + p.normal[1] * q[1] + p.normal[2] * q[2] - p.distance;
    node = dist < 0 ? n.children[1] : n.children[0];
  }
  return d.leafs[(size_t)~node].contents;
}

class ManySided : public ::testing::TestWithParam<int> {};

Shape ShapeOf(int which) {
  switch (which) {
    case 0:
      return Cylinder(24, 256, 0, 192);
    case 1:
      return Cone(32, 512, 0, 256);
    case 2:
      return Rock(22, 11);
    // The prisms of the limits of old: 15 sides (17 planes with the axial
    // ones), 17 sides (34 corners), 40 sides (40 points on a face).
    case 3:
      return Cylinder(15, 512, 0, 64);
    case 4:
      return Cylinder(17, 512, 0, 64);
    default:
      return Cylinder(40, 512, 0, 64);
  }
}

// A sealed room around the brush, a player start in a corner; the brush in
// the middle, kilnar with no options; then the three hulls sampled on a grid
// over the grown brush and around it.
TEST_P(ManySided, CompilesInEveryHullAndTheHullsHoldTheGrownBrush) {
  const Shape shape = ShapeOf(GetParam());
  const std::vector<Face3> faces = HullFaces(shape.corners);
  const size_t sides[] = {26, 33, 40, 17, 19, 42};  // the rock's seed is chosen for its 40
  ASSERT_EQ(faces.size(), sides[GetParam()]) << shape.name;

  GameTree tree;
  fs::create_directories(tree.game() / "gfx");
  const RunResult w =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/test.wad").string(), "wall1:64x64", "rock1:64x64"});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  const long R = 1024, Z0 = -256, Z1 = 512, T = 16;
  std::string world = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"gfx/test.wad\"\n";
  world += Box(-R - T, -R - T, Z0 - T, R + T, R + T, Z0) +
           Box(-R - T, -R - T, Z1, R + T, R + T, Z1 + T) + Box(-R - T, -R - T, Z0, -R, R + T, Z1) +
           Box(R, -R - T, Z0, R + T, R + T, Z1) + Box(-R, -R - T, Z0, R, -R, Z1) +
           Box(-R, R, Z0, R, R + T, Z1);
  world += ShapeBrush(shape, faces) + "}\n";
  const std::string map =
      world +
      "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-900 -900 -100\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"-800 -800 300\"\n\"light\" \"300\"\n}\n";
  const fs::path path = tree.WriteMap("many.map", map);
  const RunResult k = testkit::Run(testkit::KilnarPath(), {path.string()});
  ASSERT_EQ(k.exit_code, 0) << k.out << k.err;
  EXPECT_EQ(k.out.find("WARNING"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("Warning"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("leak file written"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("No entities in empty space"), std::string::npos) << k.out;

  bspcheck::BspData d;
  std::string error;
  ASSERT_TRUE(bspcheck::ReadBsp((tree.maps() / "many.bsp").string(), d, &error)) << error;
  const auto faults = bspcheck::Check(d);
  ASSERT_TRUE(faults.empty()) << bspcheck::Join(faults);
  ASSERT_FALSE(d.models.empty());

  const std::vector<Axis> axes = Axes(shape, faces);
  double mn[3] = {1e30, 1e30, 1e30}, mx[3] = {-1e30, -1e30, -1e30};
  for (const P &p : shape.corners) {
    const D3 q = ToD(p);
    for (int k2 = 0; k2 < 3; k2++)
      mn[k2] = std::min(mn[k2], q[k2]), mx[k2] = std::max(mx[k2], q[k2]);
  }
  for (int hull = 0; hull < 3; hull++) {
    int solid = 0, empty = 0;
    const double step = 7.7;  // off the 1-unit grid, so that samples rarely sit on a plane
    for (double x = mn[0] - 48; x <= mx[0] + 48; x += step)
      for (double y = mn[1] - 48; y <= mx[1] + 48; y += step)
        for (double z = mn[2] - 80; z <= mx[2] + 40; z += step) {
          const D3 q{{x, y, z}};
          const int want = Reference(axes, q, hull, 0.5);
          if (want == 0) continue;
          const int got = hull == 0 ? DrawContents(d, q) : ClipContents(d, hull, q);
          if (want > 0) {
            solid++;
            ASSERT_EQ(got, LEAF_SOLID)
                << shape.name << " hull " << hull << " at " << x << " " << y << " " << z;
          } else {
            empty++;
            ASSERT_EQ(got, LEAF_EMPTY)
                << shape.name << " hull " << hull << " at " << x << " " << y << " " << z;
          }
        }
    EXPECT_GT(solid, 500) << shape.name << " hull " << hull;
    EXPECT_GT(empty, 500) << shape.name << " hull " << hull;
  }
}

INSTANTIATE_TEST_SUITE_P(Brushes, ManySided, ::testing::Range(0, 6),
                         [](const auto &info) { return ShapeOf(info.param).name; });

}  // namespace
