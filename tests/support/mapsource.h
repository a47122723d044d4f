// Small map sources for end-to-end tests of both programs: axis-aligned box
// brushes, sealed (or leaking) rooms, and entities.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace mapsource {

struct Box {
  int mn[3], mx[3];
};

// One side of an axis-aligned box: the outward normal is +axis or -axis.
// For the normal +axis, the points c + u, c, c + v with u x v = +axis.
inline std::string BoxSide(const Box &b, int axis, int sign, const std::string &texture) {
  static const int kU[3] = {1, 2, 0}, kV[3] = {2, 0, 1};
  int u = kU[axis], v = kV[axis];
  if (sign < 0) std::swap(u, v);
  int c[3] = {b.mn[0], b.mn[1], b.mn[2]};
  c[axis] = sign > 0 ? b.mx[axis] : b.mn[axis];
  int p0[3] = {c[0], c[1], c[2]}, p2[3] = {c[0], c[1], c[2]};
  p0[u] += 64;
  p2[v] += 64;
  char line[256];
  snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n", p0[0], p0[1],
           p0[2], c[0], c[1], c[2], p2[0], p2[1], p2[2], texture.c_str());
  return line;
}

// One axis-aligned brush; each side's three points give an outward normal.
inline std::string BoxBrush(const Box &b, const std::string &texture = "wall") {
  std::string out = "{\n";
  for (int axis = 0; axis < 3; axis++)
    for (int sign : {1, -1}) out += BoxSide(b, axis, sign, texture);
  return out + "}\n";
}

// A closed room: six walls of thickness 16 around the box r; leak opens a
// gap in the +x wall (two halves that leave a gap in y).
inline std::string RoomBrushes(const Box &r, bool leak = false) {
  std::string out;
  for (int axis = 0; axis < 3; axis++) {
    Box lo = r, hi = r;
    lo.mx[axis] = r.mn[axis] + 16;
    hi.mn[axis] = r.mx[axis] - 16;
    out += BoxBrush(lo);
    if (leak && axis == 0) {
      Box a = hi, b = hi;
      a.mx[1] = -16;
      b.mn[1] = 16;
      out += BoxBrush(a) + BoxBrush(b);
    } else {
      out += BoxBrush(hi);
    }
  }
  return out;
}

inline const Box kRoom = {{-128, -128, -64}, {128, 128, 128}};

inline std::string World(const std::string &brushes, const std::string &extra = "") {
  return "{\n\"classname\" \"worldspawn\"\n" + extra + brushes + "}\n";
}
inline std::string PointEntity(const std::string &classname, const std::string &origin) {
  return "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + origin + "\"\n}\n";
}
inline std::string BrushEntity(const std::string &classname, const Box &b) {
  return "{\n\"classname\" \"" + classname + "\"\n" + BoxBrush(b, "door") + "}\n";
}

}  // namespace mapsource
