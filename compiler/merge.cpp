// Merging of coplanar faces that share an edge into larger convex faces.
#include "compiler/merge.h"

#include <cmath>
#include <cstdio>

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

void MergeAll(Surface *surfaces) {
  printf("---- MergeAll ----\n");
  int total = 0;
  for (Surface *surf = surfaces; surf; surf = surf->next) {
    Face *merged = nullptr;
    Face *next;
    for (Face *f = surf->facelist; f; f = next) {
      next = f->next;
      merged = MergeIntoList(f, merged);
    }
    surf->facelist = DropMergedScraps(merged);
    for (const Face *f = surf->facelist; f; f = f->next) total++;
  }
  printf("%i mergefaces\n", total);
}
