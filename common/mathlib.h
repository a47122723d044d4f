// Vector math shared by every program. Values stored in a Vector3 are 32-bit
// floats; sums and products are formed in double and rounded when stored.
#pragma once

#include <cmath>

// Largest per-component difference at which two vectors count as equal.
inline constexpr double VEC_EQUAL_TOLERANCE = 0.001;

struct Vector3 {
  float v[3];
  float &operator[](int i) { return v[i]; }
  const float &operator[](int i) const { return v[i]; }
};
static_assert(sizeof(Vector3) == 12, "Vector3 is three packed floats");

// sqrt(x*x + y*y + z*z), summed in order in double; not rounded to float.
double VecLength(const Vector3 &v);
// 1 when every component differs by at most 0.001, else 0 (NaN differs).
int VecEqual(const Vector3 &a, const Vector3 &b);
// floor(x + 0.5) formed in double, returned as float.
float RoundNearest(float x);
// A coordinate closer than this to a whole number is snapped to it (the
// compiler's brush face points and BSP vertices).
inline constexpr double POINT_SNAP_EPSILON = 0.001;
// RoundNearest(x) when x lies less than 0.001 from it (difference formed in
// double), else x.
inline float SnapToInteger(float x) {
  const float r = RoundNearest(x);
  return std::fabs((double)x - r) < POINT_SNAP_EPSILON ? r : x;
}
// out[i] = a[i] + scale * b[i], each rounded to float.
void VecMulAdd(const Vector3 &a, double scale, const Vector3 &b, Vector3 &out);
// out = a x b; out must not be a or b.
void VecCross(const Vector3 &a, const Vector3 &b, Vector3 &out);
// a.x*b.x + a.y*b.y + a.z*b.z in double; not rounded to float.
inline double VecDot(const Vector3 &a, const Vector3 &b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}
inline void VecSubtract(const Vector3 &a, const Vector3 &b, Vector3 &out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline void VecAdd(const Vector3 &a, const Vector3 &b, Vector3 &out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}
inline void VecCopy(const Vector3 &in, Vector3 &out) { out = in; }
// Divides by the length (left unchanged when it is exactly 0); returns the
// length rounded to float.
float VecNormalize(Vector3 &v);
inline void VecNegate(Vector3 &v) {
  v[0] = -v[0];
  v[1] = -v[1];
  v[2] = -v[2];
}
// out[i] = v[i] * scale.
void VecScale(const Vector3 &v, float scale, Vector3 &out);
