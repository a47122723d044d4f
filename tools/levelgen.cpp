// levelgen: writes a sealed benchmark level of a requested size.
//
//   levelgen [-brushes N] [-seed S] [-sky K] [-lava K] [-wad path] [-skybox] [-real]
//            [-hall] [-bracket] out.map
//
// The level is a grid of rooms, each a floor slab, a ceiling slab and walls,
// joined by openings in the walls between neighbouring rooms. The rooms are
// then furnished, round by round over all rooms, until the map holds exactly
// N brushes (world and brush entities together): pillars, steps, ramps
// (wedges with a sloped side given by three integer points), diagonal
// columns, crates, pools of water, slime and lava, sky lights in the ceiling
// of a few rooms, doors in openings, buttons, walls and plats as brush
// entities, and a trigger that switches lights. Every room has lights of one
// of the kinds the lighting tool reads ("light", "_light", "style", spot
// lights aimed at an info_null through "target"/"targetname" or by
// "mangle", "wait", switchable lights with a "targetname", and the light_*
// classes without a brightness key). Room 0 holds the info_player_start.
//
// The same seed gives the same file on every machine: the generator uses its
// own random numbers and integer coordinates only. Everything lies on a
// 16-unit grid so that the planes of neighbouring rooms coincide and the
// plane table stays far below its limit even at 4000 brushes. The number of
// rooms grows with N, so the density per room (and the cost per brush of the
// tools) stays about the same at every size.
//
// Limits kept: at most 4096 brushes (the map brush table), at most 255 brush
// models, at most 32 switchable light names, fewer than 1024 entities and an
// entity text well under 64 KB, and a lighting lump under 1 MB (the rooms
// are furnished densely, about 30 brushes each, so that 4096 brushes need no
// more light map than fits). Sky lights and lava pools, the area light
// emitters, are few (-sky and -lava, default 2 and 1 whatever the size) since
// every emitter lights every face of the level.
//
// -skybox writes an outdoor level instead: a grid of courtyards without
// ceilings, all under one box of sky (sky walls on the outer walls and a sky
// lid over the whole grid), with low walls between the courtyards, gates
// with lintels, towers with battlements, crenellated wall tops, parapets and
// the smaller furnishings of the rooms. Every face of such a level sees the
// sky, which is what makes it costly to light.
//
// -real (with either layout) makes what maps from editors have: round
// pillars of 12 to 32 sides (on an outline of integer corners, so that the
// plain form holds them exactly), arches of six slices over the openings,
// slanted rocks of irregular planes (the convex hull of a few grid points),
// tiled floors and ceilings, and func_detail and func_group entities holding
// the pillars and rocks of some rooms. Sloped and round sides are budgeted so
// that the plane table holds the largest level.
//
// The world of a -real level carries what editors write into it: a "wad"
// list of a dozen archives named by paths of the designer's machine
// (absolute with either slash, relative ones that climb out of the game
// tree, names in mixed letter case), of which only the last, the -wad
// archive with its file name in another letter case, lies where kilnar
// finds it; a long "message" and a long list of texture collections. With
// -onewad the "wad" value names that one archive alone, by a Windows path of
// another machine, so that only -wadpath with the archive's folder finds it.
//
// -hall writes one hall instead of a grid of rooms: N - 6 round pillars of
// 16 sides on a grid, standing on one floor brush and under one ceiling
// brush that span the whole hall, inside four walls. Every pillar touches
// the floor and the ceiling, so the compiler carves those two against all
// of them: the case of a few large brushes touched by very many.
//
// -bracket writes every side in the bracketed texture form
// "( x y z ) ( x y z ) ( x y z ) NAME [ ux uy uz uoff ] [ vx vy vz voff ] rot
// uscale vscale", through points of the same plane with fractional
// coordinates and with the texture axes the plain form derives.
//
// The output without these options is unchanged by them.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/progopts.h"

namespace {

constexpr int MAX_BRUSHES = 4096;
constexpr int MIN_BRUSHES = 16;
constexpr int MAX_BRUSH_MODELS = 200;  // the model table holds 256, world included
constexpr int MAX_SWITCH_NAMES = 24;   // the lighting tool has room for 32
// Below the 1024 entities kilnar's table once held; kept so that every level
// stays the same.
constexpr int MAX_ENTITIES = 900;
constexpr size_t MAX_ENTITY_TEXT = 56000;  // the entity lump holds 65536 bytes

// Room layout: interior size, wall thickness, wall top, slab thickness.
constexpr int ROOM = 384;
constexpr int WALL = 16;
constexpr int PITCH = ROOM + WALL;
constexpr int WALL_TOP = 272;
constexpr int SLAB = 16;
constexpr int WAINSCOT = 96;
// Items stand in a 4 x 4 grid of 64-unit slots; the middle four stay free
// of anything solid so that the lights and the player start are in the open.
constexpr int SLOT = 64;
constexpr int SLOT_STEP = 80;
constexpr int SLOT_MARGIN = 32;
constexpr int AVERAGE_ROOM_BRUSHES = 30;
// With -real the floors and ceilings are tiled, 28 brushes more a room.
constexpr int AVERAGE_REAL_ROOM_BRUSHES = 60;
// Area light emitters light every face of the level, so their cost grows
// with the level times their number: a fixed few keep it linear.
constexpr int DEFAULT_SKY_ROOMS = 2;
constexpr int DEFAULT_LAVA_POOLS = 1;

// Outdoor (sky box) layout: the perimeter wall top, the sky lid, the low
// walls between courtyards and their merlons.
constexpr int OUT_WALL_TOP = 256;
constexpr int SKY_LID = 512;
constexpr int COURT_WALL = 160;
constexpr int MERLON = 16;
constexpr int MERLON_STEP = 48;

// -real: planes of their own. Every round, slanted or sloped side is a plane
// of its own in each of the three hulls (the clip hulls push it out), and the
// plane table holds 8192; a plain level of 4096 brushes uses about 3300. So
// the sides of arches and of round pillars and rocks are budgeted, and past
// the budget the plain lintels and items take their place.
constexpr int REAL_ARCH_SIDES = 360;
constexpr int REAL_DETAIL_SIDES = 900;

// -hall: pillar sides, pitch of the pillar grid, height of the hall. The
// shell is the floor, the ceiling and four walls.
constexpr int HALL_PILLAR_SIDES = 16;
constexpr int HALL_PITCH = 128;
constexpr int HALL_HEIGHT = 192;
constexpr int HALL_SHELL_BRUSHES = 6;

[[noreturn]] void Usage(const char *message) {
  if (message) std::fprintf(stderr, "levelgen: %s\n", message);
  std::fprintf(stderr,
               "usage: levelgen [-brushes N] [-seed S] [-sky K] [-lava K] [-wad path] [-skybox] "
               "[-real] [-onewad] [-hall] [-bracket] "
               "out.map\n"
               "  N: total brushes, %d to %d (default 500)\n"
               "  -skybox: an outdoor level of courtyards and towers under one sky box\n"
               "  -real: round pillars, arches, rocks, func_detail and func_group entities\n"
               "  -onewad: with -real, one archive named by another machine's path\n"
               "  -hall: one hall of N - 6 round pillars on one floor and under one ceiling\n"
               "  -bracket: sides in the bracketed texture form, fractional coordinates\n",
               MIN_BRUSHES, MAX_BRUSHES);
  std::exit(1);
}

const char HELP_TEXT[] =
    "usage: levelgen [-brushes N] [-seed S] [-sky K] [-lava K] [-wad path] [-skybox] [-real]\n"
    "                [-onewad] [-hall] [-bracket] out.map\n"
    "Writes a sealed benchmark level of exactly N brushes; the same seed gives the\n"
    "same file.\n"
    "options:\n"
    "  -brushes N         total brushes, 16 to 4096 (default 500)\n"
    "  -seed S            seed of the level's random numbers (default 1)\n"
    "  -sky K             number of sky lights (default 2)\n"
    "  -lava K            number of lava pools (default 1)\n"
    "  -wad PATH          texture archive the map names (default gfx/base.wad)\n"
    "  -skybox            an outdoor level of courtyards and towers under one sky box\n"
    "  -real              round pillars, arches, rocks, func_detail and func_group entities,\n"
    "                     a long archive list of other machines' paths, long values\n"
    "  -onewad            with -real: one archive, named by another machine's path\n"
    "  -hall              one hall of N - 6 round pillars of 16 sides on a grid, one floor\n"
    "                     brush under and one ceiling brush over all of them\n"
    "  -bracket           sides in the bracketed texture form, fractional coordinates\n"
    "  -help, --help, -h  print this help and exit\n"
    "  -version, --version  print the version and exit\n";

// The file name of path (after its last '/' or '\\') with its first letter
// and its extension in capitals, as a designer's machine that ignores case
// may have written it.
std::string MixedCaseName(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!name.empty()) name[0] = (char)std::toupper((unsigned char)name[0]);
  const size_t dot = name.rfind('.');
  for (size_t i = dot == std::string::npos ? name.size() : dot; i < name.size(); i++)
    name[i] = (char)std::toupper((unsigned char)name[i]);
  return name;
}

// A "wad" list of twelve archives: eleven that lie nowhere here, named as
// the designer's machine knows them, then the real archive (its folder as
// given, its file name in mixed case).
std::string RealWadList(const std::string &wad) {
  static const char *const others[] = {
      "C:\\Users\\designer\\Documents\\Levels\\Wads\\Set1_Spring.wad",
      "C:/Users/designer/Documents/levels/wads/Set2_Fall.wad",
      "../../../../texture-wads/dev.wad",
      "D:\\Editor\\Game Textures\\Detail\\Detail_Metal.WAD",
      "/home/designer/projects/level-textures/wads/base_extra.wad",
      "..\\..\\shared\\texture archives\\Trims.wad",
      "C:/Program Files/Level Editor/Wads/Editor.wad",
      "textures/animated/Liquids_Anim.wad",
      "E:\\projects\\keep\\wads\\KEEP_Walls.wad",
      "../../../wads/skies/Sky_Boxes.wad",
      "C:/Users/designer/Documents/levels/wads/set3_winter.WAD"};
  std::string list;
  for (const char *other : others) list += std::string(other) + ";";
  const size_t cut = wad.find_last_of("/\\");
  return list + (cut == std::string::npos ? "" : wad.substr(0, cut + 1)) + MixedCaseName(wad);
}

// The one archive named by a path of another machine.
std::string RealSingleWad(const std::string &wad) {
  return "C:\\Levels\\Wads\\" + MixedCaseName(wad);
}

std::string RealMessage() {
  std::string text = "levelgen benchmark level.";
  while (text.size() < 400)
    text += " The rooms were built from round pillars, arches and rocks, as an editor saves them.";
  return text;
}

std::string RealTextureSets() {
  std::string sets;
  for (int i = 0; i < 24; i++)
    sets += (i ? ";" : "") + std::string("textures/collection_") + std::to_string(i) + "/walls";
  return sets;
}

// splitmix64: small, fast and the same everywhere.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) { return lo + (int)(Next() % (uint64_t)(hi - lo + 1)); }
  bool Chance(int percent) { return Range(0, 99) < percent; }
};

struct Point {
  int x, y, z;
};

struct Side {
  Point p[3];
  std::string texture;
};

struct Brush {
  std::vector<Side> sides;
};

struct Entity {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<Brush> brushes;
};

// A side through three points, wound so that its normal points away from
// inside (a point of the brush's interior).
Side MakeSide(Point a, Point b, Point c, const double inside[3], const std::string &texture) {
  const long t1[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
  const long t2[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
  const long n[3] = {t1[1] * t2[2] - t1[2] * t2[1], t1[2] * t2[0] - t1[0] * t2[2],
                     t1[0] * t2[1] - t1[1] * t2[0]};
  const double toward =
      n[0] * (inside[0] - b.x) + n[1] * (inside[1] - b.y) + n[2] * (inside[2] - b.z);
  Side s;
  if (toward > 0) {
    s.p[0] = c, s.p[1] = b, s.p[2] = a;
  } else {
    s.p[0] = a, s.p[1] = b, s.p[2] = c;
  }
  s.texture = texture;
  return s;
}

// A convex brush from its corner points and its faces, each face named by
// three of its corners.
Brush Polyhedron(const std::vector<Point> &corners, const std::vector<std::array<int, 3>> &faces,
                 const std::vector<std::string> &textures) {
  double inside[3] = {0, 0, 0};
  for (const Point &p : corners) {
    inside[0] += p.x, inside[1] += p.y, inside[2] += p.z;
  }
  for (double &v : inside) v /= (double)corners.size();
  Brush b;
  for (size_t i = 0; i < faces.size(); i++)
    b.sides.push_back(MakeSide(corners[faces[i][0]], corners[faces[i][1]], corners[faces[i][2]],
                               inside, textures[i < textures.size() ? i : textures.size() - 1]));
  return b;
}

// Axis-aligned box; top and bottom may carry their own textures.
Brush Box(int x0, int y0, int z0, int x1, int y1, int z1, const std::string &side,
          const std::string &top = "", const std::string &bottom = "") {
  const std::vector<Point> c = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const std::vector<std::array<int, 3>> f = {{0, 3, 7}, {1, 2, 6}, {0, 1, 5},
                                             {3, 2, 6}, {4, 5, 6}, {0, 1, 2}};
  return Polyhedron(
      c, f, {side, side, side, side, top.empty() ? side : top, bottom.empty() ? side : bottom});
}

// A ramp over the box [x0,x1] x [y0,y1] rising from z0 to z0 + h towards the
// side given by dir (0 +x, 1 -x, 2 +y, 3 -y): five sides, one of them sloped.
Brush Ramp(int x0, int y0, int x1, int y1, int z0, int h, int dir, const std::string &texture) {
  // Low edge and high edge of the slope.
  std::vector<Point> c;
  if (dir == 0 || dir == 1) {
    const int lo = dir == 0 ? x0 : x1, hi = dir == 0 ? x1 : x0;
    c = {{lo, y0, z0}, {lo, y1, z0},     {hi, y0, z0},
         {hi, y1, z0}, {hi, y0, z0 + h}, {hi, y1, z0 + h}};
  } else {
    const int lo = dir == 2 ? y0 : y1, hi = dir == 2 ? y1 : y0;
    c = {{x0, lo, z0}, {x1, lo, z0},     {x0, hi, z0},
         {x1, hi, z0}, {x0, hi, z0 + h}, {x1, hi, z0 + h}};
  }
  // bottom, slope, high end, the two triangular ends
  const std::vector<std::array<int, 3>> f = {{0, 1, 3}, {0, 1, 5}, {2, 3, 5}, {0, 2, 4}, {1, 3, 5}};
  return Polyhedron(c, f, {texture});
}

// A square column turned by 45 degrees: four sloped sides.
Brush DiagonalColumn(int cx, int cy, int r, int z0, int z1, const std::string &texture) {
  const std::vector<Point> c = {{cx + r, cy, z0}, {cx, cy + r, z0}, {cx - r, cy, z0},
                                {cx, cy - r, z0}, {cx + r, cy, z1}, {cx, cy + r, z1},
                                {cx - r, cy, z1}, {cx, cy - r, z1}};
  const std::vector<std::array<int, 3>> f = {{0, 1, 5}, {1, 2, 6}, {2, 3, 7},
                                             {3, 0, 4}, {4, 5, 6}, {0, 1, 2}};
  return Polyhedron(c, f, {texture});
}

// The corners, counter-clockwise, of the convex hull of the integer points
// within radius r of the origin: a round outline whose corners are all
// integers and strictly convex (no three in a line), so that a pillar built
// on it has exact sides in the plain map form.
std::vector<std::array<int, 2>> LatticeRing(int r) {
  std::vector<std::array<int, 2>> pts;
  for (int x = -r; x <= r; x++) {
    int y = 0;
    while ((long)x * x + (long)(y + 1) * (y + 1) <= (long)r * r) y++;
    pts.push_back({x, -y});
    if (y) pts.push_back({x, y});
  }
  std::sort(pts.begin(), pts.end());
  auto cross = [](const std::array<int, 2> &o, const std::array<int, 2> &a,
                  const std::array<int, 2> &b) {
    return (long)(a[0] - o[0]) * (b[1] - o[1]) - (long)(a[1] - o[1]) * (b[0] - o[0]);
  };
  std::vector<std::array<int, 2>> hull(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) k--;
    hull[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, t = k + 1; i > 0; i--) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) k--;
    hull[k++] = pts[i - 1];
  }
  hull.resize(k - 1);
  return hull;
}

// Radius of the lattice outline of round pillars: its hull has more than 32
// corners, so that pillars of 12 to 32 sides take every few of them. Two
// units wider than a slot's half; the 16 units between slots leave room.
constexpr int PILLAR_RADIUS = 34;

// A round pillar of `sides` sides (at most the outline's corner count) around
// (cx, cy) from z0 to z1.
Brush RoundPillar(int cx, int cy, int sides, int z0, int z1, const std::string &texture) {
  static const std::vector<std::array<int, 2>> ring = LatticeRing(PILLAR_RADIUS);
  const int m = (int)ring.size();
  const int n = std::min(sides, m);
  std::vector<Point> c;
  for (int z : {z0, z1})
    for (int k = 0; k < n; k++) {
      const std::array<int, 2> &p = ring[(size_t)(k * m / n)];
      c.push_back({cx + p[0], cy + p[1], z});
    }
  std::vector<std::array<int, 3>> f = {{0, 1, 2}, {n, n + 1, n + 2}};
  for (int k = 0; k < n; k++) f.push_back({k, (k + 1) % n, n + k});
  return Polyhedron(c, f, {texture});
}

// -hall: a round pillar of 16 sides around (cx, cy) from z0 to z1, on an
// outline of integer corners with the symmetry of the square (the corners of
// one eighth mirrored), so that pillars of one row, column or diagonal of
// the grid share their side planes.
Brush HallPillar(int cx, int cy, int z0, int z1, const std::string &texture) {
  static const int eighth[2][2] = {{31, 6}, {27, 18}};
  std::vector<std::array<int, 2>> ring;
  for (int q = 0; q < 4; q++)
    for (int k = 0; k < 4; k++) {
      // The corners of the quarter from angle 0 to 90 degrees, turned by q
      // quarters: (x, y), then mirrored over the diagonal for the upper half.
      const int *c = k < 2 ? eighth[k] : eighth[3 - k];
      int x = k < 2 ? c[0] : c[1], y = k < 2 ? c[1] : c[0];
      for (int t = 0; t < q; t++) {
        const int nx = -y, ny = x;
        x = nx, y = ny;
      }
      ring.push_back({x, y});
    }
  const int n = (int)ring.size();
  std::vector<Point> c;
  for (int z : {z0, z1})
    for (int k = 0; k < n; k++) c.push_back({cx + ring[(size_t)k][0], cy + ring[(size_t)k][1], z});
  std::vector<std::array<int, 3>> f = {{0, 1, 2}, {n, n + 1, n + 2}};
  for (int k = 0; k < n; k++) f.push_back({k, (k + 1) % n, n + k});
  return Polyhedron(c, f, {texture});
}

// The faces of the convex hull of integer points, each named by three of
// them; empty when the hull is flat, has a sliver face, two faces so close
// in direction that they would pass for one plane, or two neighbouring faces
// at a shallow angle.
std::vector<std::array<int, 3>> HullFaces(const std::vector<Point> &p) {
  struct F {
    int a, b, c;
    long n[3];
    long d;
  };
  auto on = [&](const F &f, const Point &q) {
    return f.n[0] * q.x + f.n[1] * q.y + f.n[2] * q.z == f.d;
  };
  // Two faces are neighbours when two of the points lie on both.
  auto SharesEdge = [&](const F &f, const F &g) {
    int shared = 0;
    for (const Point &q : p) shared += on(f, q) && on(g, q);
    return shared >= 2;
  };
  std::vector<F> faces;
  const int count = (int)p.size();
  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++)
      for (int k = j + 1; k < count; k++) {
        const long u[3] = {p[j].x - p[i].x, p[j].y - p[i].y, p[j].z - p[i].z};
        const long v[3] = {p[k].x - p[i].x, p[k].y - p[i].y, p[k].z - p[i].z};
        long n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                     u[0] * v[1] - u[1] * v[0]};
        if (!n[0] && !n[1] && !n[2]) continue;
        long d = n[0] * p[i].x + n[1] * p[i].y + n[2] * p[i].z;
        int front = 0, back = 0;
        for (const Point &q : p) {
          const long s = n[0] * q.x + n[1] * q.y + n[2] * q.z - d;
          front += s > 0;
          back += s < 0;
        }
        if (front && back) continue;
        if (front) {
          for (long &x : n) x = -x;
          d = -d;
        }
        bool seen = false;
        for (const F &g : faces) {
          const long e = g.n[0] * p[i].x + g.n[1] * p[i].y + g.n[2] * p[i].z - g.d;
          const long e2 = g.n[0] * p[j].x + g.n[1] * p[j].y + g.n[2] * p[j].z - g.d;
          const long e3 = g.n[0] * p[k].x + g.n[1] * p[k].y + g.n[2] * p[k].z - g.d;
          if (!e && !e2 && !e3) seen = true;
        }
        if (!seen) faces.push_back({i, j, k, {n[0], n[1], n[2]}, d});
      }
  std::vector<std::array<int, 3>> out;
  if (faces.size() < 4) return out;
  for (size_t a = 0; a < faces.size(); a++) {
    const double la =
        std::sqrt((double)faces[a].n[0] * faces[a].n[0] + (double)faces[a].n[1] * faces[a].n[1] +
                  (double)faces[a].n[2] * faces[a].n[2]);
    for (size_t b = a + 1; b < faces.size(); b++) {
      const double lb =
          std::sqrt((double)faces[b].n[0] * faces[b].n[0] + (double)faces[b].n[1] * faces[b].n[1] +
                    (double)faces[b].n[2] * faces[b].n[2]);
      const double dot =
          ((double)faces[a].n[0] * faces[b].n[0] + (double)faces[a].n[1] * faces[b].n[1] +
           (double)faces[a].n[2] * faces[b].n[2]) /
          (la * lb);
      if (dot > 0.999) return {};
      // Faces that meet at a shallow angle make their shared corners
      // ill-conditioned (the compiler finds them by clipping, in floats):
      // kept well apart in direction.
      if (dot > 0.95 && SharesEdge(faces[a], faces[b])) return {};
    }
  }
  for (const F &f : faces) out.push_back({f.a, f.b, f.c});
  return out;
}

std::string Str(int v) { return std::to_string(v); }

std::string Vec(int x, int y, int z) { return Str(x) + " " + Str(y) + " " + Str(z); }

struct Room {
  int i, j;    // grid cell
  int x0, y0;  // interior corner
  int height;  // ceiling height above the floor (the floor top is z = 0)
  bool sky = false;
  bool pool = false;
  bool slots[16] = {};  // perimeter slots taken
  int merlon_rows = 0;  // outdoor: crenellated wall tops added (west, south)
  int detail = -1;      // -real: the room's func_detail entity, when it has one
  int group = -1;       // -real: the room's func_group entity, when it has one
};

struct Opening {
  int room_a, room_b;  // the rooms it joins
  bool along_x;        // true: in a wall of constant x
  int line;            // x (or y) of the wall's low side
  int from, to;        // extent along the wall
  int height;
  bool door = false;
};

class LevelBuilder {
 public:
  LevelBuilder(int brushes, uint64_t seed, int sky, int lava, std::string wad, bool outdoor = false,
               bool real = false, bool hall = false, bool one_wad = false)
      : target_(brushes),
        wad_(std::move(wad)),
        outdoor_(outdoor),
        real_(real),
        hall_(hall),
        one_wad_(one_wad) {
    rng_.state = seed * 0x2545f4914f6cdd1dull + 1;
    const int per_room = real ? AVERAGE_REAL_ROOM_BRUSHES : AVERAGE_ROOM_BRUSHES;
    const int rooms = std::max(1, (brushes + per_room / 2) / per_room);
    nx_ = 1;
    while (nx_ * nx_ < rooms) nx_++;
    ny_ = (rooms + nx_ - 1) / nx_;
    sky_rooms_ = sky >= 0 ? sky : DEFAULT_SKY_ROOMS;
    lava_pools_ = lava >= 0 ? lava : DEFAULT_LAVA_POOLS;
  }

  void Build();
  // Writes the map; with bracket, every side in the bracketed texture form.
  bool Write(const char *path, bool bracket = false) const;
  int BrushCount() const;
  int RoomCount() const { return (int)rooms_.size(); }
  int EntityCount() const { return (int)entities_.size(); }
  size_t EntityTextSize() const;
  int nx() const { return nx_; }
  int ny() const { return ny_; }

 private:
  void AddWorld(Brush b) { entities_[0].brushes.push_back(std::move(b)); }
  Entity &AddEntity(const std::string &classname) {
    entities_.emplace_back();
    entities_.back().pairs.push_back({"classname", classname});
    return entities_.back();
  }
  int Remaining() const { return target_ - BrushCount(); }
  // -hall: the whole level (shell, pillars, lights and the player start).
  void BuildHall();
  void BuildShell();
  void BuildOutdoorShell();
  void AddLights(Room &room, int index);
  void AddOutdoorLights(Room &room, int index);
  // Outdoor counterpart of Furnish: towers, battlements and the ground items.
  bool FurnishCourtyard(Room &room, int index, int round, int budget);
  // -real: the lintel over an opening as an arch of slices whose undersides
  // rise from spring at the jambs to crown in the middle; false (nothing
  // added) when the plane budget of arches is spent.
  bool AddArch(bool along_x, int w0, int w1, int from, int to, int spring, int crown, int top,
               const std::string &tex);
  // -real: a floor (up: its top shows) or ceiling slab of the room at
  // (x0, y0), over its walls, laid as 4 x 4 tiles of two textures in a
  // checkerboard so that merging cannot join them again: round pillars and
  // rocks cut the space beside them into many leafs, and a smaller face is
  // seen by fewer of them.
  void Tiles(int x0, int y0, int z0, int z1, const std::string &a, const std::string &b, bool up) {
    const int side = ROOM + 2 * WALL;
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++) {
        const std::string &t = ((i + j) & 1) ? b : a;
        AddWorld(Box(x0 - WALL + side * i / 4, y0 - WALL + side * j / 4, z0,
                     x0 - WALL + side * (i + 1) / 4, y0 - WALL + side * (j + 1) / 4, z1, "stone1",
                     up ? t : "", up ? "" : t));
      }
  }
  // -real: whether a detail item of this many sides still fits the plane
  // budget of detail items (and counts it).
  bool DetailFits(int sides);
  // -real: a slanted rock of irregular planes standing in the slot at (x, y).
  Brush Rock(int x, int y, int height);
  // -real: where a detail item of the room goes: the room's func_detail (or,
  // for rocks, func_group) entity in some rooms, else the world.
  void AddDetail(Room &room, int index, Brush b, bool rock);
  // One furnishing item for the room in round `round`; false when the room
  // has no room left for it. Never adds more than `budget` brushes.
  bool Furnish(Room &room, int index, int round, int budget);
  int TakeSlot(Room &room);
  void SlotBox(const Room &room, int slot, int &x, int &y) const {
    static const int ring[12] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
    const int s = ring[slot];
    x = room.x0 + SLOT_MARGIN + (s % 4) * SLOT_STEP;
    y = room.y0 + SLOT_MARGIN + (s / 4) * SLOT_STEP;
  }

  int target_;
  std::string wad_;
  bool outdoor_ = false;
  bool real_ = false;
  bool hall_ = false;
  bool one_wad_ = false;                   // -onewad
  int arch_sides_ = 0, detail_sides_ = 0;  // -real: sloped and round sides made so far
  Random rng_{};
  int nx_ = 1, ny_ = 1;
  int sky_rooms_ = 1, lava_pools_ = 1;
  int brush_models_ = 0;
  int switch_names_ = 0;
  std::vector<Room> rooms_;
  std::vector<Opening> openings_;
  std::vector<Entity> entities_;
};

int LevelBuilder::BrushCount() const {
  int n = 0;
  for (const Entity &e : entities_) n += (int)e.brushes.size();
  return n;
}

size_t LevelBuilder::EntityTextSize() const {
  size_t n = 1;
  for (const Entity &e : entities_) {
    n += 4;
    for (const auto &p : e.pairs) n += p.first.size() + p.second.size() + 6;
  }
  return n;
}

int LevelBuilder::TakeSlot(Room &room) {
  int free = 0;
  for (int s = 0; s < 12; s++) free += room.slots[s] ? 0 : 1;
  if (free == 0) return -1;
  int pick = rng_.Range(0, free - 1);
  for (int s = 0; s < 12; s++) {
    if (room.slots[s]) continue;
    if (pick-- == 0) {
      room.slots[s] = true;
      return s;
    }
  }
  return -1;
}

// Floors, ceilings, the outer walls and the walls between rooms with their
// openings: the sealed part of the level.
void LevelBuilder::BuildShell() {
  static const int heights[3] = {192, 224, 256};
  for (int j = 0; j < ny_; j++) {
    for (int i = 0; i < nx_; i++) {
      Room r;
      r.i = i, r.j = j;
      r.x0 = i * PITCH + WALL;
      r.y0 = j * PITCH + WALL;
      r.height = heights[rng_.Range(0, 2)];
      rooms_.push_back(r);
    }
  }
  // Sky lights: spread over the grid, never in room 0.
  for (int k = 0; k < sky_rooms_ && (int)rooms_.size() > 1; k++) {
    const int index = 1 + (int)(((long)k * 7919 + 13) % (long)(rooms_.size() - 1));
    rooms_[index].sky = true;
  }

  for (Room &r : rooms_) {
    const int ax = r.x0 - WALL, ay = r.y0 - WALL, bx = r.x0 + ROOM + WALL, by = r.y0 + ROOM + WALL;
    // Floor and ceiling are laid in two slabs each that meet over the
    // room's middle; the joints are inside solid, so they cost the clip
    // hulls nothing (the clip node table, 32767 records for both clip hulls,
    // is the limit that the largest levels come closest to).
    const int mid = r.x0 + ROOM / 2;
    const int cz = r.height;
    if (real_) {
      // Tiled floor and ceiling (see Tiles).
      Tiles(r.x0, r.y0, -SLAB, 0, "floor1", "stone1", true);
      if (!r.sky) {
        Tiles(r.x0, r.y0, cz, cz + SLAB, "ceil1", "metal1", false);
        continue;
      }
    } else {
      AddWorld(Box(ax, ay, -SLAB, mid, by, 0, "stone1", "floor1"));
      AddWorld(Box(mid, ay, -SLAB, bx, by, 0, "stone1", "floor1"));
    }
    if (r.sky) {
      // A 128-unit sky light in the middle of the ceiling, framed by four slabs.
      const int sx0 = r.x0 + ROOM / 2 - 64, sx1 = sx0 + 128, sy0 = r.y0 + ROOM / 2 - 64,
                sy1 = sy0 + 128;
      AddWorld(Box(ax, ay, cz, sx0, by, cz + SLAB, "ceil1"));
      AddWorld(Box(sx1, ay, cz, bx, by, cz + SLAB, "ceil1"));
      AddWorld(Box(sx0, ay, cz, sx1, sy0, cz + SLAB, "ceil1"));
      AddWorld(Box(sx0, sy1, cz, sx1, by, cz + SLAB, "ceil1"));
      AddWorld(Box(sx0, sy0, cz, sx1, sy1, cz + SLAB, "sky1"));
    } else {
      AddWorld(Box(ax, ay, cz, mid, by, cz + SLAB, "ceil1"));
      AddWorld(Box(mid, ay, cz, bx, by, cz + SLAB, "ceil1"));
    }
  }

  // Walls of constant x (lines i = 0..nx) and of constant y (j = 0..ny), one
  // segment per cell; the segments run over the corners so that they overlap.
  for (int pass = 0; pass < 2; pass++) {
    const bool along_x = pass == 0;
    const int lines = along_x ? nx_ : ny_;
    const int cells = along_x ? ny_ : nx_;
    for (int line = 0; line <= lines; line++) {
      for (int cell = 0; cell < cells; cell++) {
        const int w0 = line * PITCH, w1 = w0 + WALL;
        const int s0 = cell * PITCH, s1 = s0 + PITCH + WALL;
        const std::string tex = ((line + cell) & 1) ? "brick1" : "ceil1";
        // A wall stands on a lower band of another texture up to
        // WAINSCOT; the two brushes meet inside the wall, so the band costs
        // the clip hulls nothing.
        auto band = [&](int from, int to, int z0, int z1, const std::string &t) {
          if (along_x)
            AddWorld(Box(w0, from, z0, w1, to, z1, t));
          else
            AddWorld(Box(from, w0, z0, to, w1, z1, t));
        };
        auto wall = [&](int from, int to, int z0, int z1) {
          if (z0 < WAINSCOT && z1 > WAINSCOT) {
            band(from, to, z0, WAINSCOT, "stone1");
            band(from, to, WAINSCOT, z1, tex);
          } else {
            band(from, to, z0, z1, tex);
          }
        };
        const bool inner = line > 0 && line < lines;
        if (!inner) {
          wall(s0, s1, -SLAB, WALL_TOP);
          continue;
        }
        Opening o;
        const int cell_a = along_x ? cell * nx_ + (line - 1) : (line - 1) * nx_ + cell;
        const int cell_b = along_x ? cell * nx_ + line : line * nx_ + cell;
        o.room_a = cell_a, o.room_b = cell_b;
        o.along_x = along_x;
        o.line = w0;
        const int width = 16 * rng_.Range(6, 8);
        o.from = s0 + WALL + 48 + 16 * rng_.Range(0, (ROOM - 96 - width) / 16);
        o.to = o.from + width;
        o.height = 16 * rng_.Range(8, 10);
        wall(s0, o.from, -SLAB, WALL_TOP);
        wall(o.to, s1, -SLAB, WALL_TOP);
        // An arch under the opening's top (the ceilings of low rooms lie
        // not far above it), springing from the jambs.
        if (!real_ ||
            !AddArch(along_x, w0, w1, o.from, o.to, o.height - 48, o.height, WALL_TOP, tex))
          wall(o.from, o.to, o.height, WALL_TOP);
        openings_.push_back(o);
      }
    }
  }
}

void LevelBuilder::AddLights(Room &room, int index) {
  const int cx = room.x0 + ROOM / 2, cy = room.y0 + ROOM / 2;
  const int top = room.height - 40;
  {
    Entity &e = AddEntity("light");
    e.pairs.push_back(
        {"origin", Vec(cx + 16 * rng_.Range(-2, 2), cy + 16 * rng_.Range(-2, 2), top)});
    e.pairs.push_back({"light", Str(250 + 10 * rng_.Range(0, 10))});
  }
  // A second light of one of the other kinds, in turn.
  const int ox = cx + 16 * rng_.Range(3, 5) * (rng_.Chance(50) ? 1 : -1);
  const int oy = cy + 16 * rng_.Range(3, 5) * (rng_.Chance(50) ? 1 : -1);
  switch (index % 8) {
    case 0: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, top - 32)});
      e.pairs.push_back({"_light", Str(200 + 10 * rng_.Range(0, 8))});
      break;
    }
    case 1: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, top - 16)});
      e.pairs.push_back({"light", "220"});
      e.pairs.push_back({"style", Str(rng_.Range(1, 11))});
      break;
    }
    case 2: {
      // Spot light aimed at an info_null on the floor.
      const std::string name = "spot" + Str(index);
      Entity &t = AddEntity("info_null");
      t.pairs.push_back({"origin", Vec(ox, oy, 8)});
      t.pairs.push_back({"targetname", name});
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox + 16, oy - 16, top)});
      e.pairs.push_back({"light", "300"});
      e.pairs.push_back({"target", name});
      e.pairs.push_back({"angle", Str(30 + 10 * rng_.Range(0, 3))});
      break;
    }
    case 3: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, top)});
      e.pairs.push_back({"light", "280"});
      e.pairs.push_back({"mangle", Str(45 * rng_.Range(0, 7)) + " -60 0"});
      break;
    }
    case 4: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, top - 24)});
      e.pairs.push_back({"light", "200"});
      e.pairs.push_back({"wait", rng_.Chance(50) ? "0.5" : "1.5"});
      break;
    }
    case 5: {
      // Switchable: lights of a few rooms share a name, and a button or
      // trigger somewhere targets it.
      if (switch_names_ >= MAX_SWITCH_NAMES) break;
      const std::string name = "lamp" + Str(switch_names_);
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, top)});
      e.pairs.push_back({"light", "240"});
      e.pairs.push_back({"targetname", name});
      Entity &s = AddEntity("light");
      s.pairs.push_back({"origin", Vec(2 * cx - ox, 2 * cy - oy, top)});
      s.pairs.push_back({"targetname", name});
      switch_names_++;
      break;
    }
    case 6: {
      Entity &e = AddEntity(rng_.Chance(50) ? "light_torch" : "light_flame");
      e.pairs.push_back({"origin", Vec(ox, oy, 96)});
      break;
    }
    default:
      break;  // one light only
  }
}

bool LevelBuilder::Furnish(Room &room, int index, int round, int budget) {
  const int kind = (round + index) % 10;
  const int h = room.height;
  int x, y, slot;
  auto models_left = [&] {
    return brush_models_ < MAX_BRUSH_MODELS && entities_.size() + 2 < MAX_ENTITIES;
  };
  switch (kind) {
    case 0:  // full-height pillar, round with -real
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      if (real_ && DetailFits(34))
        AddDetail(room, index, RoundPillar(x + 32, y + 32, rng_.Range(12, 32), 0, h, "stone1"),
                  false);
      else
        AddWorld(Box(x + 16, y + 16, 0, x + 48, y + 48, h, "stone1"));
      return true;
    case 1:  // ramp
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      AddWorld(
          Ramp(x, y, x + SLOT, y + SLOT, 0, 16 * rng_.Range(2, 4), rng_.Range(0, 3), "floor1"));
      return true;
    case 2: {  // steps: up to four boxes, each 16 higher
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      const int n = std::min(4, budget);
      for (int k = 0; k < n; k++)
        AddWorld(Box(x + 16 * k, y, 0, x + 16 * k + 16, y + SLOT, 16 * (k + 1), "floor1"));
      return true;
    }
    case 3: {  // liquid pool in the middle
      if (room.pool || index == 0) return false;
      room.pool = true;
      std::string tex = (index % 3 == 0) ? "*slime1" : "*water1";
      if (lava_pools_ > 0 && index % 5 == 3) {
        tex = "*lava1";
        lava_pools_--;
      }
      // Lava pools are small: all their faces light the whole level.
      const int cx = room.x0 + ROOM / 2, cy = room.y0 + ROOM / 2, r = tex == "*lava1" ? 32 : 64;
      AddWorld(Box(cx - r, cy - r, 0, cx + r, cy + r, 16 * rng_.Range(1, 3), tex));
      return true;
    }
    case 4:  // diagonal column, a rock with -real
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      if (real_ && DetailFits(16))
        AddDetail(room, index, Rock(x, y, 16 * rng_.Range(3, 6)), true);
      else
        AddWorld(DiagonalColumn(x + 32, y + 32, 32, 0, 16 * rng_.Range(4, 8), "metal1"));
      return true;
    case 5: {  // a door in one of the room's openings
      if (!models_left()) return false;
      for (Opening &o : openings_) {
        if (o.door || (o.room_a != index && o.room_b != index)) continue;
        o.door = true;
        Entity &e = AddEntity("func_door");
        e.pairs.push_back({"angle", "-1"});
        e.pairs.push_back({"speed", "100"});
        if (o.along_x)
          e.brushes.push_back(
              Box(o.line + 4, o.from, 0, o.line + WALL - 4, o.to, o.height, "door1"));
        else
          e.brushes.push_back(
              Box(o.from, o.line + 4, 0, o.to, o.line + WALL - 4, o.height, "door1"));
        brush_models_++;
        return true;
      }
      return false;
    }
    case 6: {  // button on the west wall, switching a light name when there is one
      if (!models_left()) return false;
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      Entity &e = AddEntity("func_button");
      e.pairs.push_back({"angle", "180"});
      if (switch_names_ > 0) e.pairs.push_back({"target", "lamp" + Str(index % switch_names_)});
      e.brushes.push_back(Box(x + 24, y + 24, 48, x + 40, y + 40, 64, "+0BTN"));
      brush_models_++;
      return true;
    }
    case 7: {  // crate, sometimes a func_wall
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      const int s = 16 * rng_.Range(2, 4);
      Brush b = Box(x, y, 0, x + s, y + s, s, "metal1");
      if (rng_.Chance(20) && models_left()) {
        Entity &e = AddEntity("func_wall");
        e.brushes.push_back(std::move(b));
        brush_models_++;
      } else {
        AddWorld(std::move(b));
      }
      return true;
    }
    case 8: {  // trigger over an opening, switching a light name, or a plat
      if (!models_left()) return false;
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      if (switch_names_ > 0 && rng_.Chance(50)) {
        Entity &e = AddEntity(rng_.Chance(50) ? "trigger_multiple" : "trigger_once");
        e.pairs.push_back({"target", "lamp" + Str((index / 2) % switch_names_)});
        e.brushes.push_back(Box(x, y, 0, x + SLOT, y + SLOT, 64, "trigger"));
      } else {
        Entity &e = AddEntity("func_plat");
        e.brushes.push_back(Box(x, y, 0, x + SLOT, y + SLOT, 16, "metal1"));
      }
      brush_models_++;
      return true;
    }
    default: {  // plinth with a crate on top; with -real, a short round pillar on it
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      AddWorld(Box(x, y, 0, x + SLOT, y + SLOT, 32, "stone1"));
      if (real_ && budget >= 2 && DetailFits(34)) {
        AddDetail(room, index,
                  RoundPillar(x + 32, y + 32, rng_.Range(12, 32), 32, 32 + 16 * rng_.Range(2, 5),
                              "metal1"),
                  false);
        return true;
      }
      if (budget >= 2) AddWorld(Box(x + 16, y + 16, 32, x + 48, y + 48, 64, "metal1"));
      return true;
    }
  }
}

// The outdoor shell: the ground of every courtyard, the low walls between
// courtyards with their gates (each gate under a lintel, so that the wall
// tops run unbroken), the outer walls and, on them, the sky walls, and the
// sky lid over everything. Sealed: the sky is solid in the clip hulls and
// stops the outside fill in the drawing hull.
void LevelBuilder::BuildOutdoorShell() {
  for (int j = 0; j < ny_; j++) {
    for (int i = 0; i < nx_; i++) {
      Room r;
      r.i = i, r.j = j;
      r.x0 = i * PITCH + WALL;
      r.y0 = j * PITCH + WALL;
      r.height = SKY_LID;
      rooms_.push_back(r);
    }
  }
  for (Room &r : rooms_) {
    const int ax = r.x0 - WALL, ay = r.y0 - WALL, bx = r.x0 + ROOM + WALL, by = r.y0 + ROOM + WALL;
    const int mid = r.x0 + ROOM / 2;
    if (real_) {
      Tiles(r.x0, r.y0, -SLAB, 0, "floor1", "stone1", true);
    } else {
      AddWorld(Box(ax, ay, -SLAB, mid, by, 0, "stone1", "floor1"));
      AddWorld(Box(mid, ay, -SLAB, bx, by, 0, "stone1", "floor1"));
    }
    AddWorld(Box(ax, ay, SKY_LID, bx, by, SKY_LID + SLAB, "sky1"));
  }
  for (int pass = 0; pass < 2; pass++) {
    const bool along_x = pass == 0;
    const int lines = along_x ? nx_ : ny_;
    const int cells = along_x ? ny_ : nx_;
    for (int line = 0; line <= lines; line++) {
      for (int cell = 0; cell < cells; cell++) {
        const int w0 = line * PITCH, w1 = w0 + WALL;
        const int s0 = cell * PITCH, s1 = s0 + PITCH + WALL;
        const std::string tex = ((line + cell) & 1) ? "brick1" : "stone1";
        auto wall = [&](int from, int to, int z0, int z1, const std::string &t) {
          if (along_x)
            AddWorld(Box(w0, from, z0, w1, to, z1, t));
          else
            AddWorld(Box(from, w0, z0, to, w1, z1, t));
        };
        if (line == 0 || line == lines) {
          wall(s0, s1, -SLAB, OUT_WALL_TOP, tex);
          wall(s0, s1, OUT_WALL_TOP, SKY_LID, "sky1");
          continue;
        }
        Opening o;
        o.room_a = along_x ? cell * nx_ + (line - 1) : (line - 1) * nx_ + cell;
        o.room_b = along_x ? cell * nx_ + line : line * nx_ + cell;
        o.along_x = along_x;
        o.line = w0;
        const int width = 16 * rng_.Range(5, 8);
        o.from = s0 + WALL + 48 + 16 * rng_.Range(0, (ROOM - 96 - width) / 16);
        o.to = o.from + width;
        o.height = 16 * rng_.Range(6, 8);
        wall(s0, o.from, -SLAB, COURT_WALL, tex);
        wall(o.to, s1, -SLAB, COURT_WALL, tex);
        // Open to the sky: the arch rises above the gate's top.
        if (!real_ ||
            !AddArch(along_x, w0, w1, o.from, o.to, o.height,
                     o.height + std::min(width / 2, COURT_WALL - o.height - 16), COURT_WALL, tex))
          wall(o.from, o.to, o.height, COURT_WALL, tex);
        openings_.push_back(o);
      }
    }
  }
}

void LevelBuilder::AddOutdoorLights(Room &room, int index) {
  const int cx = room.x0 + ROOM / 2, cy = room.y0 + ROOM / 2;
  {
    Entity &e = AddEntity("light");
    e.pairs.push_back(
        {"origin", Vec(cx + 16 * rng_.Range(-2, 2), cy + 16 * rng_.Range(-2, 2), 200)});
    e.pairs.push_back({"light", Str(250 + 10 * rng_.Range(0, 10))});
  }
  const int ox = cx + 16 * rng_.Range(3, 5) * (rng_.Chance(50) ? 1 : -1);
  const int oy = cy + 16 * rng_.Range(3, 5) * (rng_.Chance(50) ? 1 : -1);
  switch (index % 4) {
    case 0: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, 120)});
      e.pairs.push_back({"_light", Str(200 + 10 * rng_.Range(0, 8))});
      break;
    }
    case 1: {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(ox, oy, 136)});
      e.pairs.push_back({"light", "220"});
      e.pairs.push_back({"style", Str(rng_.Range(1, 11))});
      break;
    }
    case 2: {
      Entity &e = AddEntity(rng_.Chance(50) ? "light_torch" : "light_flame");
      e.pairs.push_back({"origin", Vec(ox, oy, 96)});
      break;
    }
    default:
      break;
  }
}

bool LevelBuilder::FurnishCourtyard(Room &room, int index, int round, int budget) {
  const int kind = (round + index) % 8;
  int x, y, slot;
  switch (kind) {
    case 0: {  // tower with a merlon on each corner of its top
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      const int top = 16 * rng_.Range(12, 22);
      AddWorld(Box(x + 8, y + 8, 0, x + 56, y + 56, top, "brick1", "stone1"));
      const int n = std::min(4, budget - 1);
      for (int k = 0; k < n; k++) {
        const int mx = x + 8 + (k & 1) * 32, my = y + 8 + (k >> 1) * 32;
        AddWorld(Box(mx, my, top, mx + MERLON, my + MERLON, top + MERLON, "stone1"));
      }
      return true;
    }
    case 1:  // ramp
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      AddWorld(
          Ramp(x, y, x + SLOT, y + SLOT, 0, 16 * rng_.Range(2, 4), rng_.Range(0, 3), "floor1"));
      return true;
    case 2: {  // steps
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      const int n = std::min(4, budget);
      for (int k = 0; k < n; k++)
        AddWorld(Box(x + 16 * k, y, 0, x + 16 * k + 16, y + SLOT, 16 * (k + 1), "floor1"));
      return true;
    }
    case 3: {  // pool in the middle
      if (room.pool || index == 0) return false;
      room.pool = true;
      std::string tex = (index % 3 == 0) ? "*slime1" : "*water1";
      if (lava_pools_ > 0 && index % 5 == 3) {
        tex = "*lava1";
        lava_pools_--;
      }
      const int cx = room.x0 + ROOM / 2, cy = room.y0 + ROOM / 2, r = tex == "*lava1" ? 32 : 64;
      AddWorld(Box(cx - r, cy - r, 0, cx + r, cy + r, 16 * rng_.Range(1, 3), tex));
      return true;
    }
    case 4:  // diagonal column, a round pillar with -real
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      if (real_ && DetailFits(34))
        AddDetail(
            room, index,
            RoundPillar(x + 32, y + 32, rng_.Range(12, 32), 0, 16 * rng_.Range(6, 14), "stone1"),
            false);
      else
        AddWorld(DiagonalColumn(x + 32, y + 32, 32, 0, 16 * rng_.Range(4, 10), "metal1"));
      return true;
    case 5: {  // merlons along the top of the west wall, else of the south wall
      const bool west = room.i > 0 && !(room.merlon_rows & 1);
      const bool south = room.j > 0 && !(room.merlon_rows & 2);
      if (!west && !south) return false;
      room.merlon_rows |= west ? 1 : 2;
      int n = 0;
      for (int s = 8; s + MERLON <= ROOM - 8 && n < budget; s += MERLON_STEP, n++) {
        if (west)
          AddWorld(Box(room.x0 - WALL, room.y0 + s, COURT_WALL, room.x0, room.y0 + s + MERLON,
                       COURT_WALL + MERLON, "stone1"));
        else
          AddWorld(Box(room.x0 + s, room.y0 - WALL, COURT_WALL, room.x0 + s + MERLON, room.y0,
                       COURT_WALL + MERLON, "stone1"));
      }
      return true;
    }
    case 6: {  // parapet: a low wall with three merlons
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      AddWorld(Box(x, y + 24, 0, x + SLOT, y + 40, 48, "stone1"));
      const int n = std::min(3, budget - 1);
      for (int k = 0; k < n; k++)
        AddWorld(Box(x + 24 * k, y + 24, 48, x + 24 * k + MERLON, y + 40, 64, "stone1"));
      return true;
    }
    default: {  // crate, sometimes a func_wall; a rock with -real
      if ((slot = TakeSlot(room)) < 0) return false;
      SlotBox(room, slot, x, y);
      if (real_ && DetailFits(16)) {
        AddDetail(room, index, Rock(x, y, 16 * rng_.Range(3, 6)), true);
        return true;
      }
      const int s = 16 * rng_.Range(2, 4);
      Brush b = Box(x, y, 0, x + s, y + s, s, "metal1");
      if (rng_.Chance(20) && brush_models_ < MAX_BRUSH_MODELS &&
          entities_.size() + 2 < MAX_ENTITIES) {
        Entity &e = AddEntity("func_wall");
        e.brushes.push_back(std::move(b));
        brush_models_++;
      } else {
        AddWorld(std::move(b));
      }
      return true;
    }
  }
}

bool LevelBuilder::AddArch(bool along_x, int w0, int w1, int from, int to, int spring, int crown,
                           int top, const std::string &tex) {
  constexpr int SLICES = 6;
  if (arch_sides_ + SLICES > REAL_ARCH_SIDES) return false;
  arch_sides_ += SLICES;
  const int width = to - from;
  auto under = [&](int k) {
    const double u = 2.0 * k / SLICES - 1;
    return spring + (int)std::lround((crown - spring) * std::sqrt(1 - u * u));
  };
  for (int k = 0; k < SLICES; k++) {
    const int a0 = from + width * k / SLICES, a1 = from + width * (k + 1) / SLICES;
    const int h0 = under(k), h1 = under(k + 1);
    std::vector<Point> c;
    if (along_x)
      c = {{w0, a0, h0},  {w1, a0, h0},  {w1, a1, h1},  {w0, a1, h1},
           {w0, a0, top}, {w1, a0, top}, {w1, a1, top}, {w0, a1, top}};
    else
      c = {{a0, w0, h0},  {a1, w0, h1},  {a1, w1, h1},  {a0, w1, h0},
           {a0, w0, top}, {a1, w0, top}, {a1, w1, top}, {a0, w1, top}};
    const std::vector<std::array<int, 3>> f = {{0, 3, 7}, {1, 2, 6}, {0, 1, 5},
                                               {3, 2, 6}, {4, 5, 6}, {0, 1, 2}};
    AddWorld(Polyhedron(c, f, {tex}));
  }
  return true;
}

bool LevelBuilder::DetailFits(int sides) {
  if (detail_sides_ + sides > REAL_DETAIL_SIDES) return false;
  detail_sides_ += sides;
  return true;
}

Brush LevelBuilder::Rock(int x, int y, int height) {
  for (int tries = 0;;) {
    // Four corners on the floor, a few more above, on an 8-unit grid.
    std::vector<Point> p;
    p.push_back({x + 8 * rng_.Range(0, 2), y + 8 * rng_.Range(0, 2), 0});
    p.push_back({x + SLOT - 8 * rng_.Range(0, 2), y + 8 * rng_.Range(0, 2), 0});
    p.push_back({x + SLOT - 8 * rng_.Range(0, 2), y + SLOT - 8 * rng_.Range(0, 2), 0});
    p.push_back({x + 8 * rng_.Range(0, 2), y + SLOT - 8 * rng_.Range(0, 2), 0});
    const int upper = rng_.Range(3, 5);
    for (int k = 0; k < upper; k++)
      p.push_back(
          {x + 8 * rng_.Range(1, 7), y + 8 * rng_.Range(1, 7), 8 * rng_.Range(2, height / 8)});
    // No two corners on a line along an axis: an edge along an axis, found
    // by clipping with a rounding error, would give a bevel plane a hair
    // off the axis in the clip hulls.
    bool axial = false;
    for (size_t i = 0; i < p.size(); i++)
      for (size_t j = i + 1; j < p.size(); j++)
        axial |= (p[i].x == p[j].x) + (p[i].y == p[j].y) + (p[i].z == p[j].z) >= 2;
    const std::vector<std::array<int, 3>> faces =
        axial ? std::vector<std::array<int, 3>>() : HullFaces(p);
    if (faces.size() >= 6) return Polyhedron(p, faces, {"stone1"});
    if (++tries == 100) return Box(x + 8, y + 8, 0, x + SLOT - 8, y + SLOT - 8, height, "stone1");
  }
}

void LevelBuilder::AddDetail(Room &room, int index, Brush b, bool rock) {
  int &slot = rock ? room.group : room.detail;
  const bool wanted = rock ? index % 2 == 0 : index % 2 == 1;
  if (slot < 0 && wanted && brush_models_ < MAX_BRUSH_MODELS &&
      entities_.size() + 2 < MAX_ENTITIES) {
    AddEntity(rock ? "func_group" : "func_detail");
    slot = (int)entities_.size() - 1;
    brush_models_++;
  }
  if (slot >= 0)
    entities_[(size_t)slot].brushes.push_back(std::move(b));
  else
    AddWorld(std::move(b));
}

void LevelBuilder::Build() {
  entities_.clear();
  Entity &world = AddEntity("worldspawn");
  if (real_) {
    world.pairs.push_back({"wad", one_wad_ ? RealSingleWad(wad_) : RealWadList(wad_)});
    world.pairs.push_back({"message", RealMessage()});
    world.pairs.push_back({"_texture_sets", RealTextureSets()});
  } else {
    world.pairs.push_back({"wad", wad_});
    world.pairs.push_back({"message", "levelgen benchmark level"});
  }
  if (hall_) {
    BuildHall();
    return;
  }

  auto shell = [&] {
    if (outdoor_)
      BuildOutdoorShell();
    else
      BuildShell();
  };
  shell();
  while (BrushCount() > target_ && (nx_ > 1 || ny_ > 1)) {
    // The shell alone is too large: fewer rooms.
    if (nx_ >= ny_)
      nx_--;
    else
      ny_--;
    entities_.resize(1);
    entities_[0].brushes.clear();
    rooms_.clear();
    openings_.clear();
    shell();
  }

  {
    const Room &r = rooms_[0];
    Entity &e = AddEntity("info_player_start");
    e.pairs.push_back({"origin", Vec(r.x0 + ROOM / 2, r.y0 + ROOM / 2, 40)});
    e.pairs.push_back({"angle", "90"});
  }
  for (size_t k = 0; k < rooms_.size(); k++) {
    if (outdoor_)
      AddOutdoorLights(rooms_[k], (int)k);
    else
      AddLights(rooms_[k], (int)k);
  }

  // Furnish round by round until the brush count is reached.
  for (int round = 0; Remaining() > 0 && round < 64; round++) {
    for (size_t k = 0; k < rooms_.size() && Remaining() > 0; k++) {
      if (outdoor_)
        FurnishCourtyard(rooms_[k], (int)k, round, Remaining());
      else
        Furnish(rooms_[k], (int)k, round, Remaining());
    }
  }
  // Every slot taken: small crates stacked on what stands in the middle of
  // each slot ring, one above the other.
  for (int level = 0; Remaining() > 0; level++) {
    for (size_t k = 0; k < rooms_.size() && Remaining() > 0; k++) {
      const Room &r = rooms_[k];
      const int x = r.x0 + 8 + (level % 6) * 16, y = r.y0 + ROOM - 24, z = 16 * (level / 6);
      AddWorld(Box(x, y, z, x + 16, y + 16, z + 16, "metal1"));
    }
  }
}

void LevelBuilder::BuildHall() {
  const int pillars = target_ - HALL_SHELL_BRUSHES;
  nx_ = 1;
  while (nx_ * nx_ < pillars) nx_++;
  ny_ = (pillars + nx_ - 1) / nx_;
  const int x1 = nx_ * HALL_PITCH, y1 = ny_ * HALL_PITCH, top = HALL_HEIGHT;
  AddWorld(Box(-WALL, -WALL, -SLAB, x1 + WALL, y1 + WALL, 0, "stone1", "floor1"));
  AddWorld(Box(-WALL, -WALL, top, x1 + WALL, y1 + WALL, top + SLAB, "stone1", "", "ceil1"));
  AddWorld(Box(-WALL, -WALL, 0, 0, y1 + WALL, top, "brick1"));
  AddWorld(Box(x1, -WALL, 0, x1 + WALL, y1 + WALL, top, "brick1"));
  AddWorld(Box(0, -WALL, 0, x1, 0, top, "brick1"));
  AddWorld(Box(0, y1, 0, x1, y1 + WALL, top, "brick1"));
  for (int k = 0; k < pillars; k++) {
    const int i = k % nx_, j = k / nx_;
    AddWorld(HallPillar(HALL_PITCH / 2 + i * HALL_PITCH, HALL_PITCH / 2 + j * HALL_PITCH, 0, top,
                        (i + j) & 1 ? "stone1" : "brick1"));
  }

  // The player and the lights stand where four pillars' gaps meet (the
  // corners of the grid cells inside the hall); lights at every few of
  // them, fewer than the entity table holds.
  {
    Entity &e = AddEntity("info_player_start");
    e.pairs.push_back({"origin", Vec(HALL_PITCH, HALL_PITCH, 40)});
    e.pairs.push_back({"angle", "0"});
  }
  int step = 2;
  while (((nx_ - 1) / step + 1) * ((ny_ - 1) / step + 1) > MAX_ENTITIES / 4) step++;
  for (int j = 1; j < ny_; j += step)
    for (int i = 1; i < nx_; i += step) {
      Entity &e = AddEntity("light");
      e.pairs.push_back({"origin", Vec(i * HALL_PITCH, j * HALL_PITCH, top - 48)});
      e.pairs.push_back({"light", Str(250 + 10 * rng_.Range(0, 10))});
    }
}

// The texture axes the compiler derives for a plane of this normal: the
// first of the six base directions closest to the normal.
void BaseTextureAxes(const double normal[3], int u[3], int v[3]) {
  static const int axes[6][3][3] = {
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
  };
  double best = 0;
  int pick = 0;
  for (int i = 0; i < 6; i++) {
    const double d =
        normal[0] * axes[i][0][0] + normal[1] * axes[i][0][1] + normal[2] * axes[i][0][2];
    if (d > best) {
      best = d;
      pick = i;
    }
  }
  for (int k = 0; k < 3; k++) u[k] = axes[pick][1][k], v[k] = axes[pick][2][k];
}

// A coordinate as editors write it: one decimal, none when it is whole.
std::string Coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  if (s == "-0") s = "0";
  return s;
}

bool LevelBuilder::Write(const char *path, bool bracket) const {
  FILE *f = std::fopen(path, "w");
  if (!f) return false;
  std::fprintf(f, "// Benchmark level written by levelgen\n");
  if (bracket) std::fprintf(f, "// Format: bracketed texture axes (mapversion 220)\n");
  for (size_t ei = 0; ei < entities_.size(); ei++) {
    const Entity &e = entities_[ei];
    std::fprintf(f, "{\n");
    for (const auto &p : e.pairs)
      std::fprintf(f, "\"%s\" \"%s\"\n", p.first.c_str(), p.second.c_str());
    if (bracket && ei == 0) std::fprintf(f, "\"mapversion\" \"220\"\n");
    for (const Brush &b : e.brushes) {
      std::fprintf(f, "{\n");
      for (const Side &s : b.sides) {
        if (!bracket) {
          std::fprintf(f, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n", s.p[0].x,
                       s.p[0].y, s.p[0].z, s.p[1].x, s.p[1].y, s.p[1].z, s.p[2].x, s.p[2].y,
                       s.p[2].z, s.texture.c_str());
          continue;
        }
        // The same plane through other points of it, as editors write them:
        // the middle point and the points 0.4 of the way from it to the two
        // others, which keeps the side's facing. Their coordinates have one
        // decimal (multiples of 3.2 on the 8-unit grid).
        const Point &a = s.p[0], &m = s.p[1], &c = s.p[2];
        const double p0[3] = {m.x + 0.4 * (a.x - m.x), m.y + 0.4 * (a.y - m.y),
                              m.z + 0.4 * (a.z - m.z)};
        const double p2[3] = {m.x + 0.4 * (c.x - m.x), m.y + 0.4 * (c.y - m.y),
                              m.z + 0.4 * (c.z - m.z)};
        const double t1[3] = {(double)a.x - m.x, (double)a.y - m.y, (double)a.z - m.z};
        const double t2[3] = {(double)c.x - m.x, (double)c.y - m.y, (double)c.z - m.z};
        double n[3] = {t1[1] * t2[2] - t1[2] * t2[1], t1[2] * t2[0] - t1[0] * t2[2],
                       t1[0] * t2[1] - t1[1] * t2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double &x : n) x /= len;
        int u[3], v[3];
        BaseTextureAxes(n, u, v);
        std::fprintf(
            f, "( %s %s %s ) ( %d %d %d ) ( %s %s %s ) %s [ %d %d %d 0 ] [ %d %d %d 0 ] 0 1 1\n",
            Coord(p0[0]).c_str(), Coord(p0[1]).c_str(), Coord(p0[2]).c_str(), m.x, m.y, m.z,
            Coord(p2[0]).c_str(), Coord(p2[1]).c_str(), Coord(p2[2]).c_str(), s.texture.c_str(),
            u[0], u[1], u[2], v[0], v[1], v[2]);
      }
      std::fprintf(f, "}\n");
    }
    std::fprintf(f, "}\n");
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int brushes = 500;
  uint64_t seed = 1;
  int sky = -1, lava = -1;
  std::string wad = "gfx/base.wad";
  bool outdoor = false, real = false, hall = false, bracket = false, one_wad = false;
  const char *out = nullptr;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "-brushes") {
      brushes = std::atoi(value());
    } else if (a == "-seed") {
      seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "-sky") {
      sky = std::atoi(value());
    } else if (a == "-lava") {
      lava = std::atoi(value());
    } else if (a == "-wad") {
      wad = value();
    } else if (a == "-skybox") {
      outdoor = true;
    } else if (a == "-real") {
      real = true;
    } else if (a == "-onewad") {
      one_wad = true;
    } else if (a == "-hall") {
      hall = true;
    } else if (a == "-bracket") {
      bracket = true;
    } else if (IsHelpOption(argv[i])) {
      PrintHelpAndExit(HELP_TEXT);
    } else if (IsVersionOption(argv[i])) {
      PrintVersionAndExit("levelgen");
    } else if (!a.empty() && a[0] == '-') {
      Usage(("unknown option " + a).c_str());
    } else if (!out) {
      out = argv[i];
    } else {
      Usage("more than one output file");
    }
  }
  if (!out) Usage("no output file");
  if (brushes < MIN_BRUSHES || brushes > MAX_BRUSHES) Usage("brush count out of range");
  if (sky < -1 || lava < -1) Usage("negative sky or lava count");

  if (hall && (outdoor || real)) Usage("-hall takes neither -skybox nor -real");
  LevelBuilder level(brushes, seed, sky, lava, wad, outdoor, real, hall, one_wad);
  level.Build();
  if (level.EntityTextSize() > MAX_ENTITY_TEXT || level.EntityCount() > MAX_ENTITIES) {
    std::fprintf(stderr, "levelgen: entity text too large (%zu bytes, %d entities)\n",
                 level.EntityTextSize(), level.EntityCount());
    return 1;
  }
  if (!level.Write(out, bracket)) {
    std::fprintf(stderr, "levelgen: cannot write %s\n", out);
    return 1;
  }
  std::printf("levelgen: %s: %d brushes, %d rooms (%d x %d), %d entities, seed %llu\n", out,
              level.BrushCount(), level.RoomCount(), level.nx(), level.ny(), level.EntityCount(),
              (unsigned long long)seed);
  return 0;
}
