// Windings (free convex polygons) and the allocation of every compiler record.
#pragma once

#include "compiler/records.h"

// Half the side of the square made by BaseWindingForPlane.
inline constexpr double BASE_WINDING_HALF = 8192.0;

// A 4-point square of half side 8192 on the plane, facing along its normal.
Winding *BaseWindingForPlane(const Plane &plane);
// The part of in (consumed) in front of plane; in itself when wholly in front
// (or, with keepon, wholly on the plane); nullptr when nothing is in front.
Winding *ClipWinding(Winding *in, const Plane &plane, int keepon);
// Splits in (kept) by plane into *front and *back (either may be nullptr).
void SplitWinding(Winding *in, const Plane &plane, Winding **front, Winding **back);

Winding *NewWinding(int points);
void ReleaseWinding(Winding *w);
Face *NewFace();
void ReleaseFace(Face *f);
// A new face with f's planeindex, sideflag, texinfo, contents and original.
Face *DeriveFace(const Face *f);
Surface *NewSurface();
void ReleaseSurface(Surface *s);
Portal *NewPortal();
void ReleasePortal(Portal *p);
Node *NewNode();
Brush *NewBrush();

// Live and peak counts of the allocated records (verbose statistics).
struct RecordCounts {
  int windings, peak_windings;
  int faces, peak_faces;
  int surfaces, peak_surfaces;
  int portals, peak_portals;
};
extern RecordCounts record_counts;
