// Outside fill, leak report and leak trail.
#pragma once

#include "compiler/records.h"

// 1 when the outside was filled; 0 when skipped, nothing placed, or leaking.
// The hull 0 pass (hullnum 0) also writes the leak trail.
int FillOutside(Node *headnode, int hullnum);
// The same for run.hullnum.
int FillOutside(Node *headnode);
void ResetOutsideState();
