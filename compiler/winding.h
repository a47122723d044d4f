// Windings (free convex polygons) and the allocation of every compiler record.
#pragma once

#include "compiler/records.h"

// The on-plane tolerance as it is compared: in its float form, so that a point
// stored 0.05 off a plane (0.05f) still counts as on the plane, as the stated
// "within +-0.05 inclusive" rule asks for distances formed from floats.
inline constexpr double ON_PLANE_LIMIT = (double)(float)PLANESIDE_EPSILON;

// Side of a point from its signed distance d (formed at full precision):
// POINT_FRONT beyond +0.05, POINT_BACK beyond -0.05, else POINT_ON.
inline constexpr int POINT_FRONT = 0;
inline constexpr int POINT_BACK = 1;
inline constexpr int POINT_ON = 2;
inline int PointPlaneSide(double d) {
  if (d > ON_PLANE_LIMIT) return POINT_FRONT;
  if (d < -ON_PLANE_LIMIT) return POINT_BACK;
  return POINT_ON;
}
// The same test for a point of an axial plane (type 0, 1 or 2) given its
// coordinate v on the plane's axis: v against the distance +- the limit, both
// formed in double. The tree build classifies this way (it needs no dot
// product); it is not the same arithmetic as PointPlaneSide(v - distance).
inline int AxialPointSide(double v, const Plane &plane) {
  if (v > (double)plane.distance + ON_PLANE_LIMIT) return POINT_FRONT;
  if (v < (double)plane.distance - ON_PLANE_LIMIT) return POINT_BACK;
  return POINT_ON;
}

// Side of a list of points against plane: SIDE_CROSS as soon as the points
// seen hold one in front and one behind; otherwise SIDE_FRONT when one lies in
// front, else SIDE_BACK (so a list wholly on the plane is SIDE_BACK). Axial
// planes classify through AxialPointSide, the others through PointPlaneSide.
template <class SideOfPoint>
inline int CombinePointSides(int n, SideOfPoint side_of_point) {
  bool front = false, back = false;
  for (int i = 0; i < n; i++) {
    const int side = side_of_point(i);
    if (side == POINT_FRONT)
      front = true;
    else if (side == POINT_BACK)
      back = true;
    if (front && back) return SIDE_CROSS;
  }
  return front ? SIDE_FRONT : SIDE_BACK;
}
inline int PointsPlaneSide(const Vector3 *points, int n, const Plane &plane) {
  if (plane.type < PLANE_MOSTLY_X) {
    const int t = plane.type;
    return CombinePointSides(n, [&](int i) { return AxialPointSide(points[i][t], plane); });
  }
  return CombinePointSides(
      n, [&](int i) { return PointPlaneSide(VecDot(points[i], plane.normal) - plane.distance); });
}

// Signed distances (rounded to float) and sides of n points against a plane,
// with the first point's values repeated after the last; counts[] is indexed
// by POINT_FRONT, POINT_BACK, POINT_ON. n is at most MAX_WINDING_POINTS.
struct PointClassification {
  float dists[MAX_WINDING_POINTS + 1];
  int sides[MAX_WINDING_POINTS + 1];
  int counts[3];
};
void ClassifyPoints(const Vector3 *points, int n, const Plane &plane, PointClassification &c);
// The point where the edge p1 -> p2 (distances d1, d2) crosses plane: t =
// d1 / (d1 - d2); an axis whose normal component is exactly +-1 gets the
// plane's coordinate (or its negative) without rounding error.
void PlaneCrossingPoint(const Vector3 &p1, const Vector3 &p2, float d1, float d2,
                        const Plane &plane, Vector3 &mid);
// The cut of a classified polygon (points, n, c) by plane, shared by
// ClipWinding, SplitWinding and SplitFace: every point of the front part goes
// to front(p) and every point of the back part to back(p), in order. An on
// point goes to both; a front (back) point to front (back); where the next
// point lies on the other side, the crossing point goes to both.
template <class FrontSink, class BackSink>
inline void SplitClassifiedPoints(const Vector3 *points, int n, const PointClassification &c,
                                  const Plane &plane, FrontSink &&front, BackSink &&back) {
  for (int i = 0; i < n; i++) {
    const Vector3 &p1 = points[i];
    if (c.sides[i] == POINT_ON) {
      front(p1);
      back(p1);
      continue;
    }
    if (c.sides[i] == POINT_FRONT)
      front(p1);
    else
      back(p1);
    if (c.sides[i + 1] == POINT_ON || c.sides[i + 1] == c.sides[i]) continue;

    Vector3 mid;
    PlaneCrossingPoint(p1, points[(i + 1) % n], c.dists[i], c.dists[i + 1], plane, mid);
    front(mid);
    back(mid);
  }
}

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
