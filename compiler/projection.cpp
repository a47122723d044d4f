// The checks of a given (bracketed-form) texture projection against its face,
// made while the map is read so that the warning can name the map line.
#include "compiler/projection.h"

#include <cmath>

namespace {

// A projection whose texture plane is perpendicular to the face is named by
// its axis that lies within this cosine of the face's normal, when it has one.
constexpr double AXIS_ALONG_NORMAL_COSINE = 0.999;

bool FitsFloat(double v) { return std::isfinite((float)v); }

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

const char *ProjectionFault(const Plane &plane, const BspTexInfo &tex, const Vector3 *points,
                            int numpoints) {
  const float *vecs[2] = {tex.s_vector, tex.t_vector};
  for (const float *v : vecs)
    for (int k = 0; k < 4; k++)
      if (!std::isfinite(v[k])) return "an axis that is not a finite number";
  const double n[3] = {plane.normal[0], plane.normal[1], plane.normal[2]};
  double axis[2][3], length[2];
  for (int i = 0; i < 2; i++) {
    for (int k = 0; k < 3; k++) axis[i][k] = vecs[i][k];
    length[i] = std::sqrt(Dot(axis[i], axis[i]));
    if (!(length[i] > 0)) return "an axis of length zero";
  }
  auto perpendicular = [&] {
    for (int i = 0; i < 2; i++)
      if (std::fabs(Dot(axis[i], n)) >= AXIS_ALONG_NORMAL_COSINE * length[i])
        return "an axis along the face's normal";
    return "a texture plane perpendicular to the face";
  };
  // The texture plane's normal, t x s as the lighting tool forms it.
  const double *s = axis[0], *t = axis[1];
  double tn[3] = {t[1] * s[2] - t[2] * s[1], t[2] * s[0] - t[0] * s[2], t[0] * s[1] - t[1] * s[0]};
  const double tn_length = std::sqrt(Dot(tn, tn));
  if (!(tn_length > 0)) return perpendicular();
  for (double &c : tn) c /= tn_length;
  const double d = Dot(tn, n);
  if (!(std::fabs(d) >= TEXTURE_PLANE_MIN_COSINE)) return perpendicular();
  // The world step of one texel along each axis, within the face's plane.
  double steps[2][3];
  for (int i = 0; i < 2; i++) {
    const double h = Dot(axis[i], n) / d;
    const double scale = 1 / (length[i] * length[i]);
    for (int k = 0; k < 3; k++) {
      steps[i][k] = (axis[i][k] - h * tn[k]) * scale;
      if (!FitsFloat(steps[i][k])) return "a texture step that does not fit a float";
    }
  }
  for (int k = 0; k < 3; k++)
    if (!FitsFloat(-(double)tex.s_vector[3] * steps[0][k] - (double)tex.t_vector[3] * steps[1][k]))
      return "texture offsets too large to place the texture";
  for (int p = 0; p < numpoints; p++) {
    const double q[3] = {points[p][0], points[p][1], points[p][2]};
    for (int i = 0; i < 2; i++) {
      const double c = Dot(q, axis[i]) + (double)vecs[i][3];
      if (!(c > TEXTURE_COORD_LOW && c < TEXTURE_COORD_HIGH))
        return "texture coordinates too large to measure the face";
    }
  }
  return nullptr;
}
