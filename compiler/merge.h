// Merging of coplanar faces into larger convex faces.
#pragma once

#include "compiler/records.h"

inline constexpr double MERGE_EPSILON = 0.001;

// A new face that joins f1 and f2, or nullptr; neither input is changed.
Face *MergePair(Face *f1, Face *f2);
// Merges face (consumed) into list; returns the new head of the list.
Face *MergeIntoList(Face *face, Face *list);
// The list without the faces marked as absorbed (numpoints -1).
Face *DropMergedScraps(Face *list);
// Merges the faces of every surface of the list.
void MergeAll(Surface *surfaces);
