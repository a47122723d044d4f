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

// A face list that behaves exactly as a list run through MergeIntoList and
// DropMergedScraps (same merges, same order), but finds merge partners
// through an index of face points instead of walking the whole list: a face
// can only merge with a member that has a point within MERGE_EPSILON of one
// of its own, and among those the member nearest the head is tried first.
// CSG and MergeAll keep their per-plane lists in it.
class MergeList {
 public:
  MergeList() = default;
  MergeList(const MergeList &) = delete;
  MergeList &operator=(const MergeList &) = delete;
  ~MergeList();

  // MergeIntoList of face (consumed); absorbed members are released at once.
  void Insert(Face *face);
  // DropMergedScraps: the order of the members is reversed.
  void DropScraps();
  // The members as a linked list from the head; the list is then empty.
  Face *Take();
  bool Empty() const;

 private:
  struct Index;
  Index *index_ = nullptr;
};
