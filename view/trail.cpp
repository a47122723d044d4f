/*
 * Reads a trail of points from a text file and draws it as straight segments into a picture. Each
 * segment is taken to camera space, cut at the near plane in a perspective view, projected, cut to
 * the picture's box and stepped pixel by pixel. The box cut must come before the stepping, as it
 * bounds the number of steps.
 */
#include "view/trail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/cmdlib.h"

std::vector<DVec3> LoadPointFile(const char *name) {
  char *buffer = nullptr;
  const long length = LoadWholeFile(name, &buffer);
  std::vector<DVec3> points;
  std::string text(buffer, length);
  free(buffer);
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    start = end + 1;
    line++;
    if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
    DVec3 p;
    int used = 0;
    // The blank before %n also eats trailing spaces and a carriage return; "1 2 3 x" leaves used
    // at 6, where the x is found and refused. IsFinite is needed because %lf accepts inf and nan.
    if (sscanf(row.c_str(), "%lf %lf %lf %n", &p.x, &p.y, &p.z, &used) != 3 ||
        row.find_first_not_of(" \t\r", used) != std::string::npos || !IsFinite(p))
      FatalError("%s line %i: expected a point \"x y z\"", name, line);
    points.push_back(p);
  }
  return points;
}

namespace {

// Keeps the part of the segment a..b (camera space) at or beyond the near
// plane; false when nothing is left.
bool ClipSegmentToNear(DVec3 &a, DVec3 &b) {
  const bool a_in = a.z >= VIEW_NEAR_DISTANCE, b_in = b.z >= VIEW_NEAR_DISTANCE;
  if (!a_in && !b_in) return false;
  if (a_in != b_in) {
    // The ends lie on different sides of the plane here, so the divisor is not zero.
    const DVec3 cut = a + (b - a) * ((VIEW_NEAR_DISTANCE - a.z) / (b.z - a.z));
    (a_in ? b : a) = cut;
  }
  return true;
}

// Keeps the part of the picture-space segment inside the box lo..hi on both
// axes (Liang-Barsky); false when nothing is left.
bool ClipSegmentToBox(double &x0, double &y0, double &x1, double &y1, double lo_x, double lo_y,
                      double hi_x, double hi_y) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lo_x, hi_x - x0, y0 - lo_y, hi_y - y0};
  for (int i = 0; i < 4; i++) {
    // The segment runs along this side of the box: it is wholly outside or this side cuts nothing.
    // A single point takes this way on all four sides.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // Negative p enters the box and raises t0, positive p leaves it and lowers t1. From x = -50 to
    // 150 in a width of 100, t0 becomes 0.25 and t1 0.75, giving 0 to 100.
    const double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const double sx = x0, sy = y0;
  x0 = sx + t0 * dx;
  y0 = sy + t0 * dy;
  x1 = sx + t1 * dx;
  y1 = sy + t1 * dy;
  return true;
}

void DrawSegment(const Camera &camera, DVec3 a, DVec3 b, Picture &picture) {
  a = ToCameraSpace(camera, a);
  b = ToCameraSpace(camera, b);
  if (!camera.orthographic && !ClipSegmentToNear(a, b)) return;
  double x0, y0, x1, y1;
  ProjectToPicture(camera, a, x0, y0);
  ProjectToPicture(camera, b, x1, y1);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  if (!ClipSegmentToBox(x0, y0, x1, y1, 0, 0, picture.width, picture.height)) return;
  // One pixel per step along the longer axis; the clipped segment is at most
  // the picture's diagonal long.
  const int steps = (int)std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
  for (int i = 0; i <= steps; i++) {
    const double k = (double)i / steps;
    const int x = (int)std::floor(x0 + (x1 - x0) * k), y = (int)std::floor(y0 + (y1 - y0) * k);
    // A clipped end may lie exactly on the right or bottom border, where floor gives width or
    // height, one past the last pixel.
    if (x >= 0 && x < picture.width && y >= 0 && y < picture.height)
      picture.Set(x, y, TRAIL_COLOUR);
  }
}

}  // namespace

void DrawTrail(const Camera &camera, const std::vector<DVec3> &points, Picture &picture) {
  // The loop below needs two points, so a lone point is drawn as a segment of no length.
  if (points.size() == 1) DrawSegment(camera, points[0], points[0], picture);
  for (size_t i = 1; i < points.size(); i++) DrawSegment(camera, points[i - 1], points[i], picture);
}
