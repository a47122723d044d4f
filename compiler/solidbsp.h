// The solid BSP tree of one entity and hull.
#pragma once

#include "compiler/records.h"
#include "compiler/winding.h"

// Builds the tree from surfaces (consumed); midsplit asks for splits near the
// middle of the bounds. The head node's box is the brush set's bounds grown
// by BOUNDS_PAD.
Node *SolidBSP(Surface *surfaces, int midsplit, const BrushSet &brushes);
// SIDE_FRONT, SIDE_BACK or SIDE_CROSS of face against plane (PointsPlaneSide
// of its points); the partition chooser counts the faces that cross.
inline int FacePlaneSide(const Face *face, const Plane &plane) {
  return PointsPlaneSide(face->points, face->numpoints, plane);
}
// The partition choosers of a node, given the node's surface list and the
// bounds of all its surfaces: the most central axial plane, or the plane that
// splits the fewest faces of the other unused surfaces (ties to the better
// balanced axial plane, the later one on equal balance).
Surface *ChooseMidPlaneFromList(Surface *surfaces, const Vector3 &mins, const Vector3 &maxs);
Surface *ChooseFewestSplits(Surface *surfaces, const Vector3 &mins, const Vector3 &maxs);
// The faces that remain in a finished tree (consumed), as new surfaces.
Surface *CollectTreeFaces(Node *headnode);
