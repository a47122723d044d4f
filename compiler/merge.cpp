// Merging of coplanar faces that share an edge into larger convex faces.
#include "compiler/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "compiler/state.h"
#include "compiler/winding.h"

namespace {

// The merge tolerance as it is compared: in its float form, so that points
// stored 0.001 apart (0.001f) still match and a point stored 0.001 out of
// line still counts as straight.
constexpr double MERGE_LIMIT = (double)(float)MERGE_EPSILON;

// Whether the boxes of the two point sets are apart by more than the match
// tolerance on some axis: then no point of one can match a point of the
// other, so the faces share no edge. A quick reject before the edge search.
bool BoxesApart(const Face *f1, const Face *f2) {
  float lo1[3], hi1[3], lo2[3], hi2[3];
  for (int a = 0; a < 3; a++) {
    lo1[a] = hi1[a] = f1->points[0][a];
    lo2[a] = hi2[a] = f2->points[0][a];
  }
  for (int i = 1; i < f1->numpoints; i++)
    for (int a = 0; a < 3; a++) {
      const float v = f1->points[i][a];
      if (v < lo1[a]) lo1[a] = v;
      if (v > hi1[a]) hi1[a] = v;
    }
  for (int i = 1; i < f2->numpoints; i++)
    for (int a = 0; a < 3; a++) {
      const float v = f2->points[i][a];
      if (v < lo2[a]) lo2[a] = v;
      if (v > hi2[a]) hi2[a] = v;
    }
  for (int a = 0; a < 3; a++) {
    // The same test as the point match: a difference above the tolerance.
    if ((double)lo2[a] - hi1[a] > MERGE_LIMIT || (double)lo1[a] - hi2[a] > MERGE_LIMIT) return true;
  }
  return false;
}

}  // namespace

Face *MergePair(Face *f1, Face *f2) {
  if (f1->numpoints == -1 || f2->numpoints == -1) return nullptr;
  if (f1->sideflag != f2->sideflag || f1->texinfo != f2->texinfo ||
      f1->contents[0] != f2->contents[0] || f1->contents[1] != f2->contents[1])
    return nullptr;

  const int m = f1->numpoints;
  const int k = f2->numpoints;
  if (m <= 0 || k <= 0) return nullptr;
  if (BoxesApart(f1, f2)) return nullptr;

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

  // Two faces that share two edges in a row along one straight line (each
  // with a point in the middle of that line) pass both corner tests, but the
  // joined polygon would hold the far end of the line twice, a zero-length
  // edge that later stages cannot handle, and its corner there is never
  // tested. Such a pair is not merged.
  for (int a = 0; a < newf->numpoints; a++) {
    const Vector3 &p = newf->points[a];
    const Vector3 &q = newf->points[(a + 1) % newf->numpoints];
    bool same = true;
    for (int axis = 0; axis < 3 && same; axis++)
      if (std::fabs((double)p[axis] - q[axis]) > MERGE_LIMIT) same = false;
    if (same) {
      ReleaseFace(newf);
      return nullptr;
    }
  }
  return newf;
}

Face *MergeIntoList(Face *face, Face *list) {
  Face *f = list;
  while (f) {
    Face *merged = MergePair(face, f);
    if (!merged) {
      f = f->next;
      continue;
    }
    ReleaseFace(face);
    f->numpoints = -1;  // absorbed; dropped by DropMergedScraps
    face = merged;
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

void MergeAll(Surface *surfaces) {
  printf("---- MergeAll ----\n");
  int total = 0;
  for (Surface *surf = surfaces; surf; surf = surf->next) {
    MergeList merged;
    Face *next;
    for (Face *f = surf->facelist; f; f = next) {
      next = f->next;
      merged.Insert(f);
    }
    merged.DropScraps();
    surf->facelist = merged.Take();
    for (const Face *f = surf->facelist; f; f = f->next) total++;
  }
  printf("%i mergefaces\n", total);
}

// ---- Indexed merge list ---------------------------------------------------------

namespace {

// Side of the cubic cells of the point index, and the margin of a query
// around a point (wider than the match tolerance, so rounding never hides a
// partner; extra candidates only cost a MergePair call).
constexpr double MERGE_CELL = 1.0;
constexpr double MERGE_QUERY_MARGIN = 0.002;
// Cell coordinates are clamped to this range (NaN goes to the low end); a
// clamped cell holds more points but is found by the same queries.
constexpr int64_t MERGE_CELL_LIMIT = (int64_t)1 << 20;

int64_t CellCoord(double v) {
  // The cells are centred on whole coordinates, where most points lie, so
  // that a query around such a point stays in one cell per axis.
  double c = std::floor(v / MERGE_CELL + 0.5);
  if (!(c >= (double)-MERGE_CELL_LIMIT)) return -MERGE_CELL_LIMIT;
  if (c > (double)MERGE_CELL_LIMIT) return MERGE_CELL_LIMIT;
  return (int64_t)c;
}

uint64_t CellKey(int64_t x, int64_t y, int64_t z) {
  const uint64_t mask = ((uint64_t)1 << 21) - 1;
  return ((uint64_t)(x + MERGE_CELL_LIMIT) & mask) << 42 |
         ((uint64_t)(y + MERGE_CELL_LIMIT) & mask) << 21 |
         ((uint64_t)(z + MERGE_CELL_LIMIT) & mask);
}

}  // namespace

struct MergeList::Index {
  // Position (key) of every member: the head is the smallest key when dir is
  // 1, the largest when it is -1, so reversing the list only flips dir. New
  // members go to the head: keys -1, -2, ... while dir is 1, 1, 2, ... while
  // it is -1. below[k] is the member of key -(k + 1), above[k] that of key
  // k + 1, nullptr once it has merged away.
  std::vector<Face *> below, above;
  size_t live = 0;
  int64_t lowest = 0, highest = 0;
  int dir = 1;
  // Members by the cells of their points, each with its position.
  std::unordered_map<uint64_t, std::vector<std::pair<int64_t, Face *>>> cells;
  std::vector<std::pair<int64_t, Face *>> found;
  std::vector<std::pair<int64_t, Face *>> candidates;

  Face *&Slot(int64_t key) {
    return key < 0 ? below[(size_t)(-key - 1)] : above[(size_t)(key - 1)];
  }

  void Add(Face *f) {
    const int64_t key = dir > 0 ? --lowest : ++highest;
    (key < 0 ? below : above).push_back(f);
    live++;
    for (int i = 0; i < f->numpoints; i++) {
      const Vector3 &p = f->points[i];
      std::vector<std::pair<int64_t, Face *>> &cell =
          cells[CellKey(CellCoord(p[0]), CellCoord(p[1]), CellCoord(p[2]))];
      if (cell.empty() || cell.back().second != f) cell.push_back({key, f});
    }
  }

  void Remove(Face *f, int64_t key) {
    Slot(key) = nullptr;
    live--;
    for (int i = 0; i < f->numpoints; i++) {
      const Vector3 &p = f->points[i];
      auto it = cells.find(CellKey(CellCoord(p[0]), CellCoord(p[1]), CellCoord(p[2])));
      if (it == cells.end()) continue;
      std::vector<std::pair<int64_t, Face *>> &cell = it->second;
      cell.erase(std::remove_if(cell.begin(), cell.end(),
                                [f](const std::pair<int64_t, Face *> &e) { return e.second == f; }),
                 cell.end());
      if (cell.empty()) cells.erase(it);
    }
  }

  // Members with a point near a point of f, nearest the head first.
  void Gather(const Face *f) {
    found.clear();
    for (int i = 0; i < f->numpoints; i++) {
      const Vector3 &p = f->points[i];
      int64_t lo[3], hi[3];
      for (int a = 0; a < 3; a++) {
        lo[a] = CellCoord((double)p[a] - MERGE_QUERY_MARGIN);
        hi[a] = CellCoord((double)p[a] + MERGE_QUERY_MARGIN);
      }
      for (int64_t x = lo[0]; x <= hi[0]; x++)
        for (int64_t y = lo[1]; y <= hi[1]; y++)
          for (int64_t z = lo[2]; z <= hi[2]; z++) {
            auto it = cells.find(CellKey(x, y, z));
            if (it == cells.end()) continue;
            found.insert(found.end(), it->second.begin(), it->second.end());
          }
    }
    // Positions are distinct per member, so ordering by position alone puts
    // the copies of one member side by side.
    const int64_t d = dir;
    std::sort(found.begin(), found.end(),
              [d](const std::pair<int64_t, Face *> &a, const std::pair<int64_t, Face *> &b) {
                return d * a.first < d * b.first;
              });
    candidates.clear();
    for (const auto &e : found)
      if (candidates.empty() || candidates.back().second != e.second) candidates.push_back(e);
  }
};

MergeList::~MergeList() { delete index_; }

bool MergeList::Empty() const { return !index_ || index_->live == 0; }

void MergeList::Insert(Face *face) {
  if (!index_) index_ = new Index;
  for (;;) {
    index_->Gather(face);
    Face *merged = nullptr;
    Face *partner = nullptr;
    int64_t partner_key = 0;
    for (const auto &[key, g] : index_->candidates) {
      merged = MergePair(face, g);
      if (merged) {
        partner = g;
        partner_key = key;
        break;
      }
    }
    if (!merged) break;
    ReleaseFace(face);
    index_->Remove(partner, partner_key);
    ReleaseFace(partner);
    face = merged;  // the merged face may merge again
  }
  index_->Add(face);
}

void MergeList::DropScraps() {
  if (index_) index_->dir = -index_->dir;
}

Face *MergeList::Take() {
  if (!index_) return nullptr;
  // The members from the tail to the head (the head holds the smallest key
  // times dir), each linked in front of the list built so far.
  Index &x = *index_;
  Face *head = nullptr;
  auto link = [&head](Face *f) {
    if (!f) return;
    f->next = head;
    head = f;
  };
  if (x.dir > 0) {
    for (size_t k = x.above.size(); k-- > 0;) link(x.above[k]);
    for (Face *f : x.below) link(f);
  } else {
    for (size_t k = x.below.size(); k-- > 0;) link(x.below[k]);
    for (Face *f : x.above) link(f);
  }
  delete index_;
  index_ = nullptr;
  return head;
}
