// Merging of coplanar faces into larger convex faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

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

// A face list of one plane kept for merging: MergeIn and DropScraps do what
// MergeIntoList and DropMergedScraps do on the list, with the same merges,
// the same releases in the same order and the same final list, but without
// walking the whole list. A grid index over the faces' boxes finds the only
// faces a new face can merge with (BoxesApart rejects every other), and the
// list order (which DropMergedScraps reverses) is kept as positions and a
// direction, so that these faces are tried in list order.
class IndexedFaceList {
 public:
  // MergeIntoList(face, list): face (consumed) or what it merges into heads
  // the list.
  void MergeIn(Face *face);
  // list = DropMergedScraps(list).
  void DropScraps();
  // The list, linked head first; the object is empty afterwards.
  Face *TakeList();

 private:
  struct Entry {
    Face *face;
    bool alive;
  };
  Entry &At(int64_t pos) { return entries_[(size_t)(pos - front_pos_)]; }
  // Rank of a position from the head of the list.
  int64_t Rank(int64_t pos) const { return pos * dir_; }
  void Index(Face *face, int64_t pos);
  const std::vector<int64_t> &Candidates(const Face *face);
  // Adds the live faces of a cell to found_ and drops the released ones.
  void Gather(std::vector<int64_t> &cell);

  std::deque<Entry> entries_;
  int64_t front_pos_ = 0;  // position of entries_.front()
  int dir_ = 1;            // 1: the head is the front of entries_, -1: the back
  std::unordered_map<uint64_t, std::vector<int64_t>> cells_;
  std::vector<int64_t> wide_;     // faces too large or too far out for cells
  std::vector<int64_t> pending_;  // marked by MergeIn, released by DropScraps
  std::vector<int64_t> found_;
};
