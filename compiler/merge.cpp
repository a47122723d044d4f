// Merging of coplanar faces that share an edge into larger convex faces.
#include "compiler/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <vector>

#include "compiler/state.h"
#include "compiler/winding.h"

namespace {

// The merge tolerance as it is compared: in its float form, so that points
// stored 0.001 apart (0.001f) still match and a point stored 0.001 out of
// line still counts as straight.
constexpr double MERGE_LIMIT = (double)(float)MERGE_EPSILON;

// Bounds of a face's points, formed as the apart test below needs them.
struct PointBox {
  float lo[3], hi[3];
};

PointBox FaceBox(const Face *f) {
  PointBox box;
  for (int a = 0; a < 3; a++) box.lo[a] = box.hi[a] = f->points[0][a];
  for (int i = 1; i < f->numpoints; i++)
    for (int a = 0; a < 3; a++) {
      const float v = f->points[i][a];
      if (v < box.lo[a]) box.lo[a] = v;
      if (v > box.hi[a]) box.hi[a] = v;
    }
  return box;
}

// Whether the boxes of the two point sets are apart by more than the match
// tolerance on some axis: then no point of one can match a point of the
// other, so the faces share no edge. A quick reject before the edge search.
// box1 is the box of f1 (kept by MergeIntoList while f1 does not change);
// f2's bounds are formed one axis at a time and the test stops at the first
// axis on which the faces are apart. Each axis is bounded and compared
// exactly as a whole-box test would, so the answer is the same.
bool BoxesApart(const PointBox &box1, const Face *f2) {
  for (int a = 0; a < 3; a++) {
    float lo2 = f2->points[0][a], hi2 = lo2;
    for (int i = 1; i < f2->numpoints; i++) {
      const float v = f2->points[i][a];
      if (v < lo2) lo2 = v;
      if (v > hi2) hi2 = v;
    }
    // The same test as the point match: a difference above the tolerance.
    if ((double)lo2 - box1.hi[a] > MERGE_LIMIT || (double)box1.lo[a] - hi2 > MERGE_LIMIT) return true;
  }
  return false;
}

Face *MergePairWithBox(Face *f1, const PointBox &box1, Face *f2);

}  // namespace

Face *MergePair(Face *f1, Face *f2) {
  if (f1->numpoints <= 0) return nullptr;
  return MergePairWithBox(f1, FaceBox(f1), f2);
}

namespace {

Face *MergePairWithBox(Face *f1, const PointBox &box1, Face *f2) {
  if (f1->numpoints == -1 || f2->numpoints == -1) return nullptr;
  if (f1->sideflag != f2->sideflag || f1->texinfo != f2->texinfo ||
      f1->contents[0] != f2->contents[0] || f1->contents[1] != f2->contents[1])
    return nullptr;

  const int m = f1->numpoints;
  const int k = f2->numpoints;
  if (m <= 0 || k <= 0) return nullptr;
  if (BoxesApart(box1, f2)) return nullptr;

  // A shared edge: f2 runs p1-p2 the other way.
  int i = 0, j = 0;
  bool found = false;
  for (i = 0; i < m && !found; i++) {
    const Vector3 &p1 = f1->points[i];
    const Vector3 &p2 = f1->points[(i + 1) % m];
    for (j = 0; j < k; j++) {
      const Vector3 &p3 = f2->points[j];
      const Vector3 &p4 = f2->points[(j + 1) % k];
      int axis;
      for (axis = 0; axis < 3; axis++) {
        if (std::fabs((double)p1[axis] - p4[axis]) > MERGE_LIMIT) break;
        if (std::fabs((double)p2[axis] - p3[axis]) > MERGE_LIMIT) break;
      }
      if (axis == 3) {
        found = true;
        break;
      }
    }
  }
  if (!found) return nullptr;
  i--;  // the loop stepped past the matching edge

  const Vector3 &p1 = f1->points[i];
  const Vector3 &p2 = f1->points[(i + 1) % m];

  Vector3 facenormal = registry.plane_table[f1->planeindex].normal;
  if (f1->sideflag) VecNegate(facenormal);

  Vector3 delta, normal;
  // Convexity at p1: the corner between f1's edge into p1 and f2's edge out.
  VecSubtract(p1, f1->points[(i + m - 1) % m], delta);
  VecCross(facenormal, delta, normal);
  VecNormalize(normal);
  VecSubtract(f2->points[(j + 2) % k], p1, delta);
  double dot = VecDot(delta, normal);
  if (dot > MERGE_LIMIT) return nullptr;
  const bool keep1 = dot < -MERGE_LIMIT;

  // Convexity at p2.
  VecSubtract(f1->points[(i + 2) % m], p2, delta);
  VecCross(facenormal, delta, normal);
  VecNormalize(normal);
  VecSubtract(f2->points[(j + k - 1) % k], p2, delta);
  dot = VecDot(delta, normal);
  if (dot > MERGE_LIMIT) return nullptr;
  const bool keep2 = dot < -MERGE_LIMIT;

  if (m + k > MAXEDGES) return nullptr;

  Face *newf = DeriveFace(f1);
  for (int a = (i + 1) % m; a != i; a = (a + 1) % m) {
    if (a == (i + 1) % m && !keep2) continue;
    newf->points[newf->numpoints++] = f1->points[a];
  }
  for (int b = (j + 1) % k; b != j; b = (b + 1) % k) {
    if (b == (j + 1) % k && !keep1) continue;
    newf->points[newf->numpoints++] = f2->points[b];
  }
  return newf;
}

}  // namespace

Face *MergeIntoList(Face *face, Face *list) {
  Face *f = list;
  // The box of face, formed again only when a merge replaces face.
  PointBox box{};
  if (face->numpoints > 0) box = FaceBox(face);
  while (f) {
    Face *merged = face->numpoints > 0 ? MergePairWithBox(face, box, f) : nullptr;
    if (!merged) {
      f = f->next;
      continue;
    }
    ReleaseFace(face);
    f->numpoints = -1;  // absorbed; dropped by DropMergedScraps
    face = merged;
    if (face->numpoints > 0) box = FaceBox(face);
    f = list;  // the merged face may merge again
  }
  face->next = list;
  return face;
}

Face *DropMergedScraps(Face *list) {
  Face *result = nullptr;
  Face *next;
  for (Face *f = list; f; f = next) {
    next = f->next;
    if (f->numpoints == -1) {
      ReleaseFace(f);
    } else {
      f->next = result;
      result = f;
    }
  }
  return result;
}

namespace {

constexpr double INDEX_CELL = 128.0;
constexpr int64_t MAX_FACE_CELLS = 256;
constexpr int64_t MAX_QUERY_CELLS = 4096;
// Coordinates beyond this (or not finite) are kept out of the cells.
constexpr double INDEX_LIMIT = 1.0e7;

// The cells covered by a face's box grown by pad; false when the face has no
// usable box (no points, coordinates not finite or out of range).
bool CellRange(const Face *f, double pad, int lo[3], int hi[3]) {
  if (f->numpoints <= 0 || f->numpoints > MAXEDGES) return false;
  const PointBox box = FaceBox(f);
  for (int a = 0; a < 3; a++) {
    if (!(std::fabs(box.lo[a]) < INDEX_LIMIT && std::fabs(box.hi[a]) < INDEX_LIMIT)) return false;
    lo[a] = (int)std::floor(((double)box.lo[a] - pad) / INDEX_CELL);
    hi[a] = (int)std::floor(((double)box.hi[a] + pad) / INDEX_CELL);
  }
  return true;
}

int64_t CellCount(const int lo[3], const int hi[3]) {
  int64_t n = 1;
  for (int a = 0; a < 3; a++) n *= (int64_t)hi[a] - lo[a] + 1;
  return n;
}

uint64_t CellKey(int x, int y, int z) {
  return ((uint64_t)(uint32_t)(x + (1 << 20)) << 42) | ((uint64_t)(uint32_t)(y + (1 << 20)) << 21) |
         (uint64_t)(uint32_t)(z + (1 << 20));
}

}  // namespace

void IndexedFaceList::Index(Face *face, int64_t pos) {
  // A face without points never merges with anything: it needs no cell.
  if (face->numpoints <= 0) return;
  int lo[3], hi[3];
  // Grown by twice the match tolerance, so that every face within the
  // tolerance shares a cell even after the rounding of the division.
  if (!CellRange(face, 2 * MERGE_LIMIT, lo, hi) || CellCount(lo, hi) > MAX_FACE_CELLS) {
    wide_.push_back(pos);
    return;
  }
  for (int x = lo[0]; x <= hi[0]; x++)
    for (int y = lo[1]; y <= hi[1]; y++)
      for (int z = lo[2]; z <= hi[2]; z++) cells_[CellKey(x, y, z)].push_back(pos);
}

void IndexedFaceList::Gather(std::vector<int64_t> &cell) {
  // Released faces never come back: they leave the cell for good.
  size_t keep = 0;
  for (int64_t pos : cell) {
    if (!At(pos).alive) continue;
    cell[keep++] = pos;
    found_.push_back(pos);
  }
  cell.resize(keep);
}

const std::vector<int64_t> &IndexedFaceList::Candidates(const Face *face) {
  found_.clear();
  int lo[3], hi[3];
  if (!CellRange(face, 0, lo, hi) || CellCount(lo, hi) > MAX_QUERY_CELLS) {
    for (size_t i = 0; i < entries_.size(); i++) found_.push_back(front_pos_ + (int64_t)i);
  } else {
    for (int x = lo[0]; x <= hi[0]; x++)
      for (int y = lo[1]; y <= hi[1]; y++)
        for (int z = lo[2]; z <= hi[2]; z++) {
          auto it = cells_.find(CellKey(x, y, z));
          if (it != cells_.end()) Gather(it->second);
        }
    Gather(wide_);
  }
  std::sort(found_.begin(), found_.end(), [this](int64_t a, int64_t b) { return Rank(a) < Rank(b); });
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
  size_t keep = 0;
  for (int64_t pos : found_) {
    const Entry &e = At(pos);
    if (e.alive && e.face->numpoints != -1) found_[keep++] = pos;
  }
  found_.resize(keep);
  return found_;
}

void IndexedFaceList::MergeIn(Face *face) {
  if (face->numpoints > 0) {
    PointBox box = FaceBox(face);
    for (;;) {
      Face *merged = nullptr;
      int64_t taken = 0;
      for (int64_t pos : Candidates(face)) {
        merged = MergePairWithBox(face, box, At(pos).face);
        if (merged) {
          taken = pos;
          break;
        }
      }
      if (!merged) break;
      ReleaseFace(face);
      At(taken).face->numpoints = -1;  // absorbed; released by DropScraps
      pending_.push_back(taken);
      face = merged;
      box = FaceBox(face);
    }
  }
  int64_t pos;
  if (dir_ == 1) {
    entries_.push_front({face, true});
    pos = --front_pos_;
  } else {
    entries_.push_back({face, true});
    pos = front_pos_ + (int64_t)entries_.size() - 1;
  }
  if (face->numpoints == -1) pending_.push_back(pos);
  Index(face, pos);
}

void IndexedFaceList::DropScraps() {
  // DropMergedScraps releases the marked faces in list order and reverses
  // the survivors.
  std::sort(pending_.begin(), pending_.end(), [this](int64_t a, int64_t b) { return Rank(a) < Rank(b); });
  for (int64_t pos : pending_) {
    Entry &e = At(pos);
    ReleaseFace(e.face);
    e.alive = false;
  }
  pending_.clear();
  dir_ = -dir_;
}

Face *IndexedFaceList::TakeList() {
  Face *head = nullptr;
  // Linked from the tail towards the head.
  const size_t n = entries_.size();
  for (size_t k = 0; k < n; k++) {
    const Entry &e = dir_ == 1 ? entries_[n - 1 - k] : entries_[k];
    if (!e.alive) continue;
    e.face->next = head;
    head = e.face;
  }
  entries_.clear();
  front_pos_ = 0;
  dir_ = 1;
  cells_.clear();
  wide_.clear();
  pending_.clear();
  return head;
}

void MergeAll(Surface *surfaces) {
  printf("---- MergeAll ----\n");
  int total = 0;
  IndexedFaceList list;
  for (Surface *surf = surfaces; surf; surf = surf->next) {
    Face *next;
    for (Face *f = surf->facelist; f; f = next) {
      next = f->next;
      list.MergeIn(f);
    }
    list.DropScraps();
    surf->facelist = list.TakeList();
    for (const Face *f = surf->facelist; f; f = f->next) total++;
  }
  printf("%i mergefaces\n", total);
}
