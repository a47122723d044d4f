// Small levels for the visibility tests, drawn as a plan of 64-unit cells
// ('#' solid, anything else open; '+' marks a door brush entity in an
// opening, '~' a cell of water: sight goes through water, but its leafs are
// leafs of their own), compiled by kilnar in a temporary game tree; and what the tests
// read back from the compiled files: the leaf of a point, and decoded rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/visrow.h"
#include "compiler/mapsource.h"
#include "support/testkit.h"

namespace vislevels {

inline constexpr int CELL = 64;
inline constexpr int HEIGHT = 128;

// The centre of cell (column, row) of a plan, halfway up.
inline Vector3 CellCentre(int column, int row) {
  Vector3 p;
  p.v[0] = (float)(column * CELL + CELL / 2);
  p.v[1] = (float)(-row * CELL - CELL / 2);
  p.v[2] = (float)(HEIGHT / 2);
  return p;
}

// Map source of a plan: one brush per run of '#' cells in a row, a floor and
// a ceiling slab under and over the whole plan, a light in the first open
// cell of the first open row (and one in every cell marked 'L'), the player
// start beside it. The outer ring of the plan must be solid.
inline std::string PlanMap(const std::vector<std::string> &plan) {
  using mapsource::Box;
  std::string brushes, doors, lights;
  const int rows = (int)plan.size();
  const int columns = (int)plan[0].size();
  auto cell_box = [&](int c0, int c1, int r) {
    return Box{{c0 * CELL, -(r + 1) * CELL, 0}, {c1 * CELL, -r * CELL, HEIGHT}};
  };
  bool start = false;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns;) {
      if (plan[r][c] == '#') {
        int e = c;
        while (e < columns && plan[r][e] == '#') e++;
        brushes += mapsource::BoxBrush(cell_box(c, e, r), "wall");
        c = e;
        continue;
      }
      const Vector3 centre = CellCentre(c, r);
      char origin[64];
      snprintf(origin, sizeof origin, "%d %d %d", (int)centre.v[0], (int)centre.v[1],
               (int)centre.v[2]);
      if (plan[r][c] == '~') {
        brushes += mapsource::BoxBrush(cell_box(c, c + 1, r), "*water1");
      } else if (plan[r][c] == '+') {
        doors += "{\n\"classname\" \"func_door\"\n" +
                 mapsource::BoxBrush(cell_box(c, c + 1, r), "wall") + "}\n";
      } else if (!start) {
        start = true;
        lights += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + std::string(origin) +
                  "\"\n}\n";
        lights += "{\n\"classname\" \"light\"\n\"origin\" \"" + std::string(origin) +
                  "\"\n\"light\" \"300\"\n}\n";
      } else if (plan[r][c] == 'L') {
        lights += "{\n\"classname\" \"light\"\n\"origin\" \"" + std::string(origin) +
                  "\"\n\"light\" \"300\"\n}\n";
      }
      c++;
    }
  }
  brushes += mapsource::BoxBrush(Box{{0, -rows * CELL, -16}, {columns * CELL, 0, 0}}, "wall");
  brushes +=
      mapsource::BoxBrush(Box{{0, -rows * CELL, HEIGHT}, {columns * CELL, 0, HEIGHT + 16}}, "wall");
  return "{\n\"classname\" \"worldspawn\"\n\"wad\" \"gfx/test.wad\"\n" + brushes + "}\n" + lights +
         doors;
}

// Writes the texture archive that the plans name.
inline void WriteWad(const testkit::GameTree &tree) {
  std::filesystem::create_directories(tree.game() / "gfx");
  const auto r =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/test.wad").string(), "wall:64x64", "*water1:64x64"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Compiles maps/<name>.map; returns the path of the BSP file.
inline std::string Compile(const testkit::GameTree &tree, const std::string &name,
                           const std::string &text) {
  const auto map = tree.WriteMap(name + ".map", text);
  const auto r = testkit::Run(testkit::KilnarPath(), {map.string()}, tree.game(), 300);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(testkit::FileExists(tree.maps() / (name + ".prt"))) << r.out;
  return (tree.maps() / (name + ".bsp")).string();
}

inline testkit::RunResult Scryer(const std::vector<std::string> &args,
                                 const testkit::fs::path &cwd = {}) {
  return testkit::Run(SCRYER_EXE, args, cwd, 600);
}

// The leaf of the loaded world tree that holds p (walks from node 0; a point
// on a plane goes to the front).
inline int LeafAt(const Vector3 &p) {
  int node = 0;
  for (;;) {
    const BspNode &n = bsp.nodes[node];
    const BspPlane &plane = bsp.planes[n.plane_index];
    const double d = VecDot(p, plane.normal) - plane.distance;
    const int child = n.children[d >= 0 ? 0 : 1];
    if (child < 0) return ~child;
    node = child;
  }
}

// The world leaf of the loaded file that holds p, or -1 in solid.
inline int OpenLeaf(const Vector3 &p) {
  const int leaf = LeafAt(p);
  return bsp.leafs[leaf].contents == LEAF_SOLID ? -1 : leaf;
}

// True when the segment crosses no solid leaf of the loaded world tree (split
// at every plane it crosses, exactly).
inline bool SegmentIsOpen(int node, const double *a, const double *b, int depth = 0) {
  if (node < 0) return bsp.leafs[~node].contents != LEAF_SOLID;
  if (depth > 200) return false;
  const BspNode &n = bsp.nodes[node];
  const BspPlane &plane = bsp.planes[n.plane_index];
  const double da = plane.normal.v[0] * a[0] + plane.normal.v[1] * a[1] + plane.normal.v[2] * a[2] -
                    plane.distance;
  const double db = plane.normal.v[0] * b[0] + plane.normal.v[1] * b[1] + plane.normal.v[2] * b[2] -
                    plane.distance;
  if (da >= 0 && db >= 0) return SegmentIsOpen(n.children[0], a, b, depth + 1);
  if (da < 0 && db < 0) return SegmentIsOpen(n.children[1], a, b, depth + 1);
  const double t = da / (da - db);
  const double m[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]),
                       a[2] + t * (b[2] - a[2])};
  return SegmentIsOpen(n.children[da >= 0 ? 0 : 1], a, m, depth + 1) &&
         SegmentIsOpen(n.children[da >= 0 ? 1 : 0], m, b, depth + 1);
}

// The decoded row of BSP leaf `leaf` of the loaded file, as one flag per leaf
// (index = leaf number); empty when the leaf has no row.
inline std::vector<bool> DecodedRow(int leaf) {
  std::vector<bool> seen((size_t)bsp.numleafs, false);
  const int offset = bsp.leafs[leaf].vis_offset;
  if (offset < 0) return {};
  const int bytes = VisRowBytes(bsp.numleafs);
  std::vector<uint8_t> row((size_t)bytes + 1, 0);
  EXPECT_GT(DecompressVisRow(bsp.visdata, bsp.visdatasize, offset, row.data(), bytes), 0);
  for (int j = 0; j + 1 < bsp.numleafs; j++)
    seen[(size_t)j + 1] = (row[(size_t)j >> 3] >> (j & 7)) & 1;
  return seen;
}

}  // namespace vislevels
