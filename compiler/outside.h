// Outside fill, leak report and leak trail.
#pragma once

#include "compiler/records.h"

// 1 when the outside was filled; 0 when skipped, nothing placed, or leaking.
int FillOutside(Node *headnode);
void ResetOutsideState();
