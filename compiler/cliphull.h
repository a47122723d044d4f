// Clip hull side files: the clip nodes of hulls 1 and 2 saved as text.
#pragma once

// Writes the side file of run.hullnum from the BSP tables of the pass.
void WriteClipHull();
// Appends the side file of hull to the BSP tables of the hull 0 pass.
void ReadClipHull(int hull);
