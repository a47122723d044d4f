// BSP vertices, edges, faces and surfedges of a hull 0 tree.
#pragma once

#include "compiler/records.h"

// Gives every node face its edges, then runs GrowRegions.
void MakeFaceEdges(Node *headnode);
// Writes the BSP faces of the tree and prints their statistics.
void GrowRegions(Node *headnode);
void ResetFaceEdgeState();
