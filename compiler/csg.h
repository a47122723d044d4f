// Constructive solid geometry of brush faces.
#pragma once

#include "compiler/records.h"

// Clips the faces of the brush set against each other and returns the
// surviving faces grouped by plane.
Surface *CSGFaces(BrushSet *brushset);
// Splits in by split into *front and *back (either may be nullptr); in is
// consumed when it is cut in two.
void SplitFace(Face *in, const Plane &split, Face **front, Face **back);
// Bounds of all points of the surface's faces.
void CalcSurfaceInfo(Surface *surf);
// Surfaces from the per-plane face lists (which it empties).
Surface *MakeSurfaceList();
// The per-plane face lists shared by CSG and CollectTreeFaces.
Face **PlaneFaces();
