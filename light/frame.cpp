// The light-map frame of a face: its plane as it looks, the mapping between
// texture space and world space, its extents in light-map samples, and the
// sample points placed one unit in front of it where its middle can see them.
#include "light/frame.h"

#include <cmath>

#include "common/cmdlib.h"
#include "light/settings.h"
#include "light/trace.h"

namespace {

// Texels per light-map sample on each axis.
constexpr double SAMPLE_TEXELS = 16.0;
// How far a blocked sample is moved toward the middle per try, in texels
// along the axis and in world units along the line to the middle.
constexpr double SAMPLE_NUDGE = 8.0;
constexpr int SAMPLE_TRIES = 6;

// The world point with texture coordinates (s, t) one unit in front of the face.
Vector3 TexturePoint(const FaceLightInfo &info, double s, double t) {
  Vector3 p;
  for (int i = 0; i < 3; i++)
    p[i] =
        (float)((double)info.tex_origin[i] + s * info.tex_steps[0][i] + t * info.tex_steps[1][i]);
  return p;
}

// Moves a coordinate toward the middle by SAMPLE_NUDGE, never past it.
double TowardMiddle(double value, double middle) {
  if (value < middle) return std::fmin(value + SAMPLE_NUDGE, middle);
  if (value > middle) return std::fmax(value - SAMPLE_NUDGE, middle);
  return value;
}

}  // namespace

void SetupFaceInfo(FaceLightInfo &info, int face_number) {
  info.face_number = face_number;
  info.face = &bsp.faces[face_number];
  const BspPlane &plane = bsp.planes[(int16_t)info.face->plane_index];
  info.face_normal = plane.normal;
  info.face_distance = plane.distance;
  if (info.face->side) {
    VecNegate(info.face_normal);
    info.face_distance = -info.face_distance;
  }
}

void BuildTextureFrame(FaceLightInfo &info) {
  const BspTexInfo &tex = bsp.texinfo[(int16_t)info.face->texinfo_index];
  for (int i = 0; i < 3; i++) {
    info.tex_axes[0][i] = tex.s_vector[i];
    info.tex_axes[1][i] = tex.t_vector[i];
  }

  Vector3 normal;
  VecCross(info.tex_axes[1], info.tex_axes[0], normal);
  VecNormalize(normal);
  double d = VecDot(normal, info.face_normal);
  if (d == 0) FatalError("Texture axis perpendicular to face");
  if (d < 0) {
    VecNegate(normal);
    d = -d;
  }
  double k = 1.0 / d;

  for (int axis = 0; axis < 2; axis++) {
    const Vector3 &a = info.tex_axes[axis];
    double len = VecLength(a);
    double h = VecDot(a, info.face_normal) * k;
    double scale = (1.0 / len) * (1.0 / len);
    for (int i = 0; i < 3; i++)
      info.tex_steps[axis][i] = (float)(((double)a[i] - h * normal[i]) * scale);
  }

  for (int i = 0; i < 3; i++)
    info.tex_origin[i] = (float)(-(double)tex.s_vector[3] * info.tex_steps[0][i] -
                                 (double)tex.t_vector[3] * info.tex_steps[1][i]);

  double h = (VecDot(info.tex_origin, info.face_normal) - info.face_distance - 1.0) * k;
  for (int i = 0; i < 3; i++)
    info.tex_origin[i] = (float)((double)info.tex_origin[i] - h * normal[i]);
}

void MeasureFaceExtents(FaceLightInfo &info) {
  const BspFace &face = *info.face;
  const BspTexInfo &tex = bsp.texinfo[(int16_t)face.texinfo_index];
  const float *axes[2] = {tex.s_vector, tex.t_vector};
  for (int axis = 0; axis < 2; axis++) {
    info.coord_min[axis] = LIGHTMAP_COORD_MIN_START;
    info.coord_max[axis] = LIGHTMAP_COORD_MAX_START;
  }
  for (int e = 0; e < face.edge_count; e++) {
    int edge = bsp.surfedges[face.first_edge + e];
    int vertex = edge >= 0 ? bsp.edges[edge].vertices[0] : bsp.edges[-edge].vertices[1];
    const Vector3 &p = bsp.vertexes[vertex].point;
    for (int axis = 0; axis < 2; axis++) {
      const float *a = axes[axis];
      float value = (float)((double)p[0] * a[0] + (double)p[1] * a[1] + (double)p[2] * a[2] + a[3]);
      if (value < info.coord_min[axis]) info.coord_min[axis] = value;
      if (value > info.coord_max[axis]) info.coord_max[axis] = value;
    }
  }
  for (int axis = 0; axis < 2; axis++) {
    double low = std::floor(info.coord_min[axis] * (1.0 / SAMPLE_TEXELS));
    double high = std::ceil(info.coord_max[axis] * (1.0 / SAMPLE_TEXELS));
    // A face without vertices (or whose values are all no numbers) keeps the
    // start values: its grid_size is negative, which passes here; the
    // light-map size check of the face rejects it.
    if (!(high - low <= MAX_LIGHTMAP_EXTENT)) FatalError("Bad surface extents");
    info.grid_min[axis] = (int)low;
    info.grid_size[axis] = (int)(high - low);
  }
}

void PlaceSamplePoints(FaceLightInfo &info, float density) {
  double ms = ((double)info.coord_max[0] + info.coord_min[0]) * 0.5;
  double mt = ((double)info.coord_max[1] + info.coord_min[1]) * 0.5;
  Vector3 centre = TexturePoint(info, ms, mt);

  long long w, h;
  double first_s, first_t, step;
  if (density == 0) {
    if (!light_settings.extra_sampling) {
      w = info.grid_size[0] + 1;
      h = info.grid_size[1] + 1;
      step = SAMPLE_TEXELS;
      first_s = info.grid_min[0] * SAMPLE_TEXELS;
      first_t = info.grid_min[1] * SAMPLE_TEXELS;
    } else {
      w = 2LL * (info.grid_size[0] + 1);
      h = 2LL * (info.grid_size[1] + 1);
      step = SAMPLE_TEXELS / 2;
      first_s = (info.grid_min[0] - 0.5) * SAMPLE_TEXELS;
      first_t = (info.grid_min[1] - 0.5) * SAMPLE_TEXELS;
    }
  } else {
    double d = density;
    if (!(d > 0) || !std::isfinite(d))
      FatalError("PlaceSamplePoints: sample density %g of face %i is not a positive number", d,
                 info.face_number);
    double dw = std::fmax(d * (info.grid_size[0] + 1), 0.0);
    double dh = std::fmax(d * (info.grid_size[1] + 1), 0.0);
    // A density above 2 can ask for more points than the record holds; such
    // a grid is refused rather than cut, so that no face is lit from a part
    // of its emitter only.
    if (dw > MAX_SAMPLE_POINTS || dh > MAX_SAMPLE_POINTS ||
        (long long)dw * (long long)dh > MAX_SAMPLE_POINTS)
      FatalError(
          "PlaceSamplePoints: face %i needs %.0f x %.0f emitter samples at density %g, more than "
          "MAX_SAMPLE_POINTS (%i)",
          info.face_number, std::floor(dw), std::floor(dh), d, MAX_SAMPLE_POINTS);
    w = (long long)dw;
    h = (long long)dh;
    first_s = (info.grid_min[0] - 1.0 / d) * SAMPLE_TEXELS;
    first_t = (info.grid_min[1] - 1.0 / d) * SAMPLE_TEXELS;
    double whole_step = SAMPLE_TEXELS / d;
    step = whole_step < 2147483647.0 ? (double)(long long)whole_step : 2147483647.0;
  }

  // The negative grid of a face without vertices has no samples.
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  info.sample_count = (int)(w * h);
  Vector3 *out = info.sample_points;
  for (long long j = 0; j < h; j++) {
    double t = first_t + j * step;
    for (long long i = 0; i < w; i++) {
      double s = first_s + i * step;
      double ss = s, tt = t;
      Vector3 p;
      for (int attempt = 0; attempt < SAMPLE_TRIES; attempt++) {
        p = TexturePoint(info, ss, tt);
        if (LineIsClear(centre, p)) break;
        if (attempt % 2 == 0)
          tt = TowardMiddle(tt, mt);
        else
          ss = TowardMiddle(ss, ms);
        Vector3 dir;
        VecSubtract(centre, p, dir);
        VecNormalize(dir);
        VecMulAdd(p, SAMPLE_NUDGE, dir, p);
      }
      *out++ = p;
    }
  }
}
