// Clip hull side files: the clip nodes of hulls 1 and 2 saved as text.
#pragma once

// Writes the side file of hull from the BSP tables of its pass.
void WriteClipHull(int hull);
// Appends the side file of hull to the BSP tables of the hull 0 pass.
void ReadClipHull(int hull);
