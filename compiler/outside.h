// Outside fill, leak report and leak trail.
#pragma once

#include <cstdio>

#include "compiler/records.h"

// 1 when the outside was filled; 0 when skipped, nothing placed, or leaking.
// The hull 0 pass (hullnum 0) also writes the leak trail.
int FillOutside(Node *headnode, int hullnum);

// Exit status of a run whose world leaks, with -leakfail.
inline constexpr int EXIT_WORLD_LEAKS = 2;

// When the hull 0 fill of the world found a leak: prints "WARNING: the world
// leaks: entity N (CLASSNAME) at (X Y Z) reaches the void; leak trail in
// FILE.pts; no portal file written" (N the entity reached, its class name
// and its origin rounded as in the leak report, the trail's path) and
// returns true. Otherwise prints nothing and returns false.
bool ReportWorldLeak();

// The point used for a portal in the leak trail: the winding's first point,
// then each further point halves the way from the running point to it (not
// the centroid, but always inside the polygon).
Vector3 PortalTrailPoint(const Winding *w);

// Writes the trail segment from a towards b to file: one "%f %f %f" line every
// 2 units, a written, b left out; a segment of 2 units or less writes nothing.
void WriteTrailSegment(FILE *file, Vector3 a, const Vector3 &b);
