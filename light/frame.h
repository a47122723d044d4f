// The light-map frame of a face: texture axes, extents and sample points.
#pragma once

#include "common/bspfile.h"
#include "common/mathlib.h"

// Sample points of a face: as many as a light map may have samples.
inline constexpr int MAX_SAMPLE_POINTS = MAX_LIGHTMAP_SIZE;

struct FaceLightInfo {
  int face_number;
  const BspFace *face;
  Vector3 face_normal;
  float face_distance;
  Vector3 tex_axes[2];
  Vector3 tex_steps[2];
  Vector3 tex_origin;
  float coord_min[2];
  float coord_max[2];
  int grid_min[2];
  int grid_size[2];
  Vector3 sample_points[MAX_SAMPLE_POINTS];
  int sample_count;
  float light_maps[MAX_FACE_STYLES][MAX_SAMPLE_POINTS];
  int map_styles[MAX_FACE_STYLES];
  int map_count;
};

// Fills face_number, face, face_normal and face_distance.
void SetupFaceInfo(FaceLightInfo &info, int face_number);
void BuildTextureFrame(FaceLightInfo &info);
void MeasureFaceExtents(FaceLightInfo &info);
// density 0 for a face being lit, area_density for an emitter.
void PlaceSamplePoints(FaceLightInfo &info, float density);
