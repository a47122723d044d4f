// The shortest leak trail: the way from a leaking entity to the void through
// the portals of the world tree that is shortest in length.
#pragma once

#include <cstdio>

#include "compiler/records.h"

// Writes to file the trail from origin (the entity that the leaking flood
// reached, standing in occupant_leaf) to void_node: the path through portals,
// each taken at its trail point (PortalTrailPoint), whose length (from origin
// through the points) is least, searched over every leaf that the flood may
// enter (all but solid and sky). Each leg from origin to the first portal's
// point and from point to point is written with the step rule of
// WriteTrailSegment, from the entity outward, so the file's first point is
// the entity's origin and its points run through the hole to the outside.
// Among paths of equal length the first found in portal-list order wins.
// Writes nothing when no path exists.
void WriteShortestLeakTrail(FILE *file, Node *occupant_leaf, const Vector3 &origin,
                            Node *void_node);
