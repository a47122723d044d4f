// Subdivision of faces to the largest texture extent of a light map.
#pragma once

#include "compiler/records.h"

inline constexpr int SUBDIVIDE_MARGIN = 16;

// Replaces the face that *link points to by its pieces; *link then points to
// the first piece and the last piece keeps the old successor.
void SubdivideFace(Face *face, Face **link);
