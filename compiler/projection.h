// Whether a given texture projection can light its face: the lighting tool
// lays its light-map grid in texture space, and refuses (far from the map
// line at fault) a projection whose axes cannot span the face or whose
// texture coordinates it cannot measure.
#pragma once

#include "common/bspfile.h"
#include "compiler/records.h"

// The texture plane (spanned by the two axes) must make at least this cosine
// with the face's plane normal; below it the texture is stretched over the
// face by more than a thousand times, and at 0 the lighting tool stops.
inline constexpr double TEXTURE_PLANE_MIN_COSINE = 0.001;
// The texture coordinates of every corner of the face must lie strictly
// between these: the lighting tool measures a face's extents from these
// starting values, so a face whose coordinates all lie beyond one of them
// gets no extents.
inline constexpr double TEXTURE_COORD_LOW = -99999;
inline constexpr double TEXTURE_COORD_HIGH = 999999;

// Why the projection tex cannot light a face on plane whose corners are the
// numpoints points (none when the side was clipped away), or nullptr when it
// can: an axis not finite or of length zero, an axis along the plane's
// normal, a texture plane perpendicular to the face, a texture step (the
// world length of one texel along the face) that does not fit a float, or
// texture coordinates outside the measurable range.
const char *ProjectionFault(const Plane &plane, const BspTexInfo &tex, const Vector3 *points,
                            int numpoints);
