// Portalization of a solid BSP tree.
#pragma once

#include "compiler/records.h"

// Stands for all space outside the map; never part of a tree.

// Gives every pair of touching leafs a portal, starting from the box of the
// brush set's bounds grown by BOUNDS_PAD.
void portalize(Node *headnode, const BrushSet &brushes);
void BuildOutsidePortals(Node *headnode, const BrushSet &brushes);
void CutNodePortals_r(Node *node);
void AddPortalToNode(Portal *p, Node *front, Node *back);
void RemovePortalFromNode(Portal *p, Node *node);
// Unlinks and frees every portal of the tree.
void ReleaseTreePortals(Node *headnode);
