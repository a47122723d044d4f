// Plane registry: every plane of the compiler is an index into
// registry.plane_table, stored in canonical orientation.
#pragma once

#include "compiler/records.h"

// Normal dot product above which two plane normals match.
inline constexpr double PLANE_NORMAL_EPSILON = 0.99999;
// Distance difference below which two planes match.
inline constexpr double PLANE_DIST_EPSILON = 0.01;

// Index of the entry equal to plane (adding it when new); *side is 0 when the
// plane faces the entry's way, 1 when it faces the other way.
int FindPlane(const Plane &plane, int *side);
// Turns plane into its canonical form and sets its type.
void CanonicalizePlane(Plane &plane);
// Type of an already canonical normal; fatal on a component of exactly -1.
int PlaneTypeForNormal(const Vector3 &normal);
// Empties the plane index that speeds up FindPlane (with the table).
