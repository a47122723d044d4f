#include "common/mathlib.h"

#include <cmath>

double VecLength(const Vector3 &v) {
  double sum = 0;
  for (int i = 0; i < 3; i++) sum += (double)v[i] * v[i];
  return std::sqrt(sum);
}

int VecEqual(const Vector3 &a, const Vector3 &b) {
  // The tolerance is compared in its float form, so that components that
  // differ by a stored 0.001 (0.001f) still count as equal. Written so that a
  // NaN difference counts as different.
  const double tolerance = (float)VEC_EQUAL_TOLERANCE;
  for (int i = 0; i < 3; i++) {
    if (!(std::fabs((double)a[i] - b[i]) <= tolerance)) return 0;
  }
  return 1;
}

float RoundNearest(float x) { return (float)std::floor((double)x + 0.5); }

void VecMulAdd(const Vector3 &a, double scale, const Vector3 &b, Vector3 &out) {
  for (int i = 0; i < 3; i++) out[i] = (float)(a[i] + scale * b[i]);
}

void VecCross(const Vector3 &a, const Vector3 &b, Vector3 &out) {
  out[0] = (float)((double)a[1] * b[2] - (double)a[2] * b[1]);
  out[1] = (float)((double)a[2] * b[0] - (double)a[0] * b[2]);
  out[2] = (float)((double)a[0] * b[1] - (double)a[1] * b[0]);
}

float VecNormalize(Vector3 &v) {
  const double length = VecLength(v);
  if (length == 0) return 0;
  for (int i = 0; i < 3; i++) v[i] = (float)(v[i] / length);
  return (float)length;
}

void VecScale(const Vector3 &v, float scale, Vector3 &out) {
  for (int i = 0; i < 3; i++) out[i] = (float)((double)v[i] * scale);
}
