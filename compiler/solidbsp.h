// The solid BSP tree of one entity and hull.
#pragma once

#include "compiler/records.h"

// Builds the tree from surfaces (consumed); midsplit asks for splits near the
// middle of the bounds.
Node *SolidBSP(Surface *surfaces, int midsplit);
// SIDE_FRONT, SIDE_BACK or SIDE_CROSS of face against plane.
int FacePlaneSide(const Face *face, const Plane &plane);
// The faces that remain in a finished tree (consumed), as new surfaces.
Surface *CollectTreeFaces(Node *headnode);
