/*
 * Builds the two kinds of camera and converts between camera space, picture pixels and world rays.
 * Both makers fill the same axes and half extents, which ProjectToPicture and PixelRay then read
 * in opposite directions, so a projected point lies on the ray of its own pixel position. A change
 * to one mapping needs the matching change in the other, or a face would be outlined in one place
 * and shaded from another. FindEntityViewpoint stands apart and scans entity text for a starting
 * eye and yaw.
 */
#include "view/camera.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/cmdlib.h"

namespace {

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

// Three finite numbers separated by white space, nothing else but spaces.
bool ParseOrigin(const std::string &text, DVec3 &out) {
  double v[3];
  int used = 0;
  // The final space skips trailing blanks before %n stores the count, so "1 2 3 " is used up
  // whole, while "1 2 3 4" stops after 6 of its 7 characters and fails the size test.
  if (sscanf(text.c_str(), "%lf %lf %lf %n", &v[0], &v[1], &v[2], &used) != 3) return false;
  if ((size_t)used != text.size()) return false;
  out = {v[0], v[1], v[2]};
  return IsFinite(out);
}

}  // namespace

Camera MakePerspectiveCamera(DVec3 eye, double yaw, double pitch, double fov, int width,
                             int height) {
  Camera c;
  c.width = width;
  c.height = height;
  c.eye = eye;
  const double cy = cos(yaw * DEG_TO_RAD), sy = sin(yaw * DEG_TO_RAD);
  const double cp = cos(pitch * DEG_TO_RAD), sp = sin(pitch * DEG_TO_RAD);
  c.forward = {cp * cy, cp * sy, sp};
  // Right has no z part whatever the pitch, which keeps the horizon level. Yaw 0 and pitch 0 give
  // forward (1,0,0), right (0,-1,0) and up (0,0,1).
  c.right = {sy, -cy, 0};
  // up = right x forward
  c.up = {c.right.y * c.forward.z - c.right.z * c.forward.y,
          c.right.z * c.forward.x - c.right.x * c.forward.z,
          c.right.x * c.forward.y - c.right.y * c.forward.x};
  c.half_x = tan(fov * 0.5 * DEG_TO_RAD);
  // Scaling by the aspect ratio keeps pixels square: 90 degrees at 640x480 gives half_x 1 and
  // half_y 0.75.
  c.half_y = c.half_x * height / width;
  return c;
}

Camera MakeTopCamera(DVec3 mins, DVec3 maxs, int width, int height) {
  Camera c;
  c.width = width;
  c.height = height;
  c.orthographic = true;
  c.forward = {0, 0, -1};
  c.right = {1, 0, 0};
  c.up = {0, 1, 0};
  c.eye = {(mins.x + maxs.x) * 0.5, (mins.y + maxs.y) * 0.5, maxs.z + TOP_VIEW_LIFT};
  // World units per pixel: the larger of the two ratios, so both axes fit.
  double sx = (maxs.x - mins.x) / width, sy = (maxs.y - mins.y) / height;
  // The margin counts twice, once for each side: a 1000x500 box in 640x480 needs 1.5625 units per
  // pixel, widened to 1.625.
  double scale = (sx > sy ? sx : sy) * (1.0 + 2 * TOP_VIEW_MARGIN);
  if (!(scale > 0)) scale = 1.0;  // a flat or empty box: one unit per pixel
  c.half_x = scale * width * 0.5;
  c.half_y = scale * height * 0.5;
  return c;
}

void ProjectToPicture(const Camera &c, DVec3 cam, double &px, double &py) {
  double x = cam.x, y = cam.y;
  if (!c.orthographic) {
    x /= cam.z;
    y /= cam.z;
  }
  px = (x / c.half_x + 1.0) * 0.5 * c.width;
  py = (1.0 - y / c.half_y) * 0.5 * c.height;
}

void PixelRay(const Camera &c, double px, double py, DVec3 &origin, DVec3 &dir) {
  const double x = (px / c.width * 2.0 - 1.0) * c.half_x;
  const double y = (1.0 - py / c.height * 2.0) * c.half_y;
  if (c.orthographic) {
    origin = c.eye + c.right * x + c.up * y;
    dir = c.forward;
  } else {
    origin = c.eye;
    dir = c.forward + c.right * x + c.up * y;
  }
}

bool FindEntityViewpoint(const std::string &entity_text, DVec3 &eye, double &yaw) {
  const char *data = entity_text.c_str();
  std::map<std::string, std::string> pairs;
  bool inside = false;
  while ((data = ParseToken(data)) != nullptr) {
    // Copied because the next ParseToken call puts its own token in token_text.
    const std::string tok = token_text;
    if (!inside) {
      if (tok != "{") return false;
      inside = true;
      pairs.clear();
      continue;
    }
    if (tok == "}") {
      inside = false;
      auto origin = pairs.find("origin");
      if (origin == pairs.end()) continue;
      auto classname = pairs.find("classname");
      // This is a prefix test, and an entity without a classname still qualifies.
      if (classname != pairs.end() && classname->second.compare(0, 5, "light") == 0) continue;
      DVec3 where;
      if (!ParseOrigin(origin->second, where)) continue;
      // Nothing is written to eye or yaw before this point, so a false return leaves the caller's
      // values alone.
      eye = where;
      yaw = 0;
      auto angle = pairs.find("angle");
      if (angle != pairs.end()) {
        char *end = nullptr;
        const double a = strtod(angle->second.c_str(), &end);
        // When no number can be read, strtod leaves end at the start of the text and yaw stays 0.
        if (end != angle->second.c_str() && std::isfinite(a)) yaw = a;
      }
      return true;
    }
    const std::string key = tok;
    if ((data = ParseToken(data)) == nullptr) return false;
    // A brace where a value belongs means the text is malformed.
    if (std::string(token_text) == "}" || std::string(token_text) == "{") return false;
    pairs.emplace(key, token_text);  // the first value of a repeated key counts
  }
  return false;
}
