// Subdivision of faces to the largest texture extent of a light map.
#include "compiler/subdivide.h"

#include "common/cmdlib.h"
#include "compiler/csg.h"
#include "compiler/state.h"

// Each cut goes on with the low piece, along s and then t; the front piece is linked behind it
// uncut, for the caller to reach by following the list. With limit 240, coordinates 0 to 600 leave
// 0 to 224 here, and a call on the rest cuts at 448.
void SubdivideFace(Face *face, Face **link) {
  const BspTexInfo &tex = bsp.texinfo[face->texinfo];
  const double limit = run.subdivide_limit;

  for (int axis = 0; axis < 2; axis++) {
    const float *vec = axis == 0 ? tex.s_vector : tex.t_vector;
    // The offset vec[3] is left out because it cancels in maxs - mins.
    const Vector3 texaxis = {{vec[0], vec[1], vec[2]}};
    for (;;) {
      double mins = TEXTURE_EXTENT_SEARCH_START, maxs = -TEXTURE_EXTENT_SEARCH_START;
      for (int i = 0; i < face->numpoints; i++) {
        const double v = VecDot(face->points[i], texaxis);
        if (v < mins) mins = v;
        if (v > maxs) maxs = v;
      }
      if (maxs - mins <= limit) break;

      // Cut limit - margin texels above the lowest coordinate.
      Plane plane{};
      plane.normal = texaxis;
      const double length = VecLength(plane.normal);
      VecNormalize(plane.normal);
      // Coordinates are scaled by the axis length, but the plane has a unit normal: at length 2,
      // coordinate 224 is distance 112.
      plane.distance = (float)((mins + limit - SUBDIVIDE_MARGIN) / length);

      Face *next = face->next;
      Face *front = nullptr, *back = nullptr;
      SplitFace(face, plane, &front, &back);
      if (!front || !back) FatalError("SubdivideFace: didn't split the polygon");

      *link = back;
      back->next = front;
      front->next = next;
      face = back;
    }
  }
}
