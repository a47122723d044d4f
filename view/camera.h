// The viewer's camera: where the picture is taken from, the ray of every
// pixel and the projection of world points onto the picture.
#pragma once

#include <cmath>
#include <string>

// A point or direction in double precision; the viewer forms all its
// geometry in double and never writes it back into the BSP tables.
struct DVec3 {
  double x = 0, y = 0, z = 0;
};
inline DVec3 operator+(DVec3 a, DVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline DVec3 operator-(DVec3 a, DVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline DVec3 operator*(DVec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Dot(DVec3 a, DVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline bool IsFinite(DVec3 a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// Limits of the command-line camera settings.
inline constexpr int MAX_VIEW_SIZE = 4096;   // largest picture width or height
inline constexpr double MIN_VIEW_FOV = 1.0;  // degrees, horizontal
inline constexpr double MAX_VIEW_FOV = 170.0;
inline constexpr double MAX_VIEW_PITCH = 89.0;  // degrees up or down
// Distance of the near clipping plane in front of a perspective camera.
inline constexpr double VIEW_NEAR_DISTANCE = 0.5;
// Height of the top-down camera above the level's highest point, and the
// share of the picture left free around the level.
inline constexpr double TOP_VIEW_LIFT = 64.0;
inline constexpr double TOP_VIEW_MARGIN = 0.02;

struct Camera {
  int width = 0, height = 0;  // picture size in pixels
  bool orthographic = false;
  DVec3 eye;                 // perspective: the eye; orthographic: the picture's centre
  DVec3 forward, right, up;  // unit axes of the camera
  // Perspective: half width and half height of the picture plane at
  // distance 1. Orthographic: half width and half height in world units.
  double half_x = 1, half_y = 1;
};

// A perspective camera at eye, turned yaw degrees from +X toward +Y and
// pitch degrees up (negative looks down), with a horizontal field of view
// of fov degrees. The caller keeps the values within the limits above.
Camera MakePerspectiveCamera(DVec3 eye, double yaw, double pitch, double fov, int width,
                             int height);

// A camera that looks straight down on the box mins..maxs from above it,
// with +X to the right and +Y up in the picture, scaled so that the whole box
// fits the picture.
Camera MakeTopCamera(DVec3 mins, DVec3 maxs, int width, int height);

// Camera coordinates of a world point: x to the right, y up, z the distance
// along the view direction.
inline DVec3 ToCameraSpace(const Camera &c, DVec3 p) {
  const DVec3 d = p - c.eye;
  return {Dot(d, c.right), Dot(d, c.up), Dot(d, c.forward)};
}

// Picture position (pixels, y down, pixel centres at .5) of a point in
// camera coordinates; a perspective camera needs z > 0.
void ProjectToPicture(const Camera &c, DVec3 cam, double &px, double &py);

// The ray through picture position (px, py): origin and direction. The
// direction's component along the view direction is 1, so the ray parameter
// of a hit is its distance along the view direction.
void PixelRay(const Camera &c, double px, double py, DVec3 &origin, DVec3 &dir);

// The default viewpoint of a level: the "origin" of the first entity in the
// entity text that has one and whose class name does not begin with "light",
// looking along its "angle" (yaw in degrees, 0 when absent). Returns false
// when no entity qualifies. Malformed text ends the search quietly.
bool FindEntityViewpoint(const std::string &entity_text, DVec3 &eye, double &yaw);
