// T-junction mending: every face edge of the world tree is entered as a point
// pair on the straight line it lies on; then every face gets the points that
// other faces put inside its edges, so that neighbours share all vertices.
// Faces that grow beyond TJUNC_MAX_POINTS are cut into pieces.
#include "compiler/tjunc.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "compiler/winding.h"

// Origins and directions of two lines match within this, per component.
inline constexpr double LINE_MATCH_EPSILON = 0.001;
// Direction components within this of zero are set to zero.
inline constexpr double CANONICAL_EPSILON = 0.001;
// Two points on a line closer than this along it are one point; an edge point
// counts as inside an edge only when it is this far from both ends.
inline constexpr double POINT_EPSILON = 0.01;
// Two unit directions are straight on when their dot product lies in here.
inline constexpr double STRAIGHT_MIN = 0.9999;
inline constexpr double STRAIGHT_MAX = 1.00001;
// Parameter of the sentinel of every point ring.
inline constexpr float SENTINEL_T = 99999;

namespace {

void CopyFaceToMend(const Face *f, MendFace &w) {
  w.planeindex = f->planeindex;
  w.sideflag = f->sideflag;
  w.texinfo = f->texinfo;
  w.contents[0] = f->contents[0];
  w.contents[1] = f->contents[1];
  w.original = f->original;
  w.fileface = f->fileface;
  w.numpoints = f->numpoints;
  for (int i = 0; i < f->numpoints; i++) w.points[i] = f->points[i];
}

// Copies the working face (at most TJUNC_MAX_POINTS points) into f.
void CopyMendToFace(const MendFace &w, Face *f) {
  f->planeindex = w.planeindex;
  f->sideflag = w.sideflag;
  f->texinfo = w.texinfo;
  f->contents[0] = w.contents[0];
  f->contents[1] = w.contents[1];
  f->original = w.original;
  f->fileface = w.fileface;
  f->numpoints = w.numpoints;
  for (int i = 0; i < w.numpoints; i++) f->points[i] = w.points[i];
}

int HashBucket(const Vector3 &origin) {
  double b = ((double)origin[0] - work.tjunc.hash_origin[0]) * work.tjunc.hash_factor[0] *
                 work.tjunc.hash_factor[2] +
             ((double)origin[1] - work.tjunc.hash_origin[1]) * work.tjunc.hash_factor[1];
  b = std::trunc(b);
  if (!(b >= 0 && b <= TJUNC_NUM_HASH - 1)) return TJUNC_NUM_HASH - 1;
  return (int)b;
}

// The first ring point at or after t, or nullptr when only the sentinel is
// left. The walk stops at the sentinel itself, so a parameter beyond the
// sentinel's (a line far from the origin) can neither loop nor be taken as
// a point.
EdgePoint *FirstPointFrom(WorldEdge *e, double t) {
  for (EdgePoint *p = e->head.next; p != &e->head; p = p->next) {
    if (p->t >= t) return p;
  }
  return nullptr;
}

// One step of the point search of MendFaceEdges: inserts the first point
// found inside an edge and returns 1, or returns 0 when no edge has one.
int InsertInnerPoint(MendFace &w) {
  for (int i = 0; i < w.numpoints; i++) {
    int j = (i + 1) % w.numpoints;
    float t1, t2;
    WorldEdge *e = FindEdge(w.points[i], w.points[j], &t1, &t2);
    EdgePoint *p = FirstPointFrom(e, (double)t1 + POINT_EPSILON);
    if (!p || !(p->t < (double)t2 - POINT_EPSILON)) continue;
    if (w.numpoints == MAX_MEND_POINTS) FatalError("MendFaceEdges: numpoints == MAX_MEND_POINTS");
    work.tjunc.edges_added++;
    for (int k = w.numpoints; k > j; k--) w.points[k] = w.points[k - 1];
    VecMulAdd(e->origin, p->t, e->dir, w.points[j]);
    w.numpoints++;
    return 1;
  }
  return 0;
}

// Normalized b - a.
Vector3 Direction(const Vector3 &a, const Vector3 &b) {
  Vector3 d;
  VecSubtract(b, a, d);
  VecNormalize(d);
  return d;
}

bool Straight(const Vector3 &e, const Vector3 &d) {
  double dot = VecDot(e, d);
  return !(dot < STRAIGHT_MIN || dot > STRAIGHT_MAX);
}

// Cuts pieces of at most TJUNC_MAX_POINTS points off the working face w until
// the rest fits into f's record. The pieces go to mended_list and hang from f
// through original.
void SplitFaceForTjunc(MendFace &w, Face *f) {
  Face *chain = nullptr;
  for (;;) {
    int n = w.numpoints;
    if (n <= TJUNC_MAX_POINTS) {
      CopyMendToFace(w, f);
      f->original = chain;
      f->next = work.tjunc.mended_list;
      work.tjunc.mended_list = f;
      return;
    }
    work.tjunc.faces_added++;

    int firstcorner = 0, lastcorner = 0;
    // Rotate until the first corner leaves room for a piece. Every turn of a
    // polygon gives a start point one place before a corner, so n turns are
    // enough; running out of them means a face without corners.
    int rotations = 0;
    for (;;) {
      Vector3 d = Direction(w.points[0], w.points[n - 1]);
      int c = n - 1;
      while (c > 0) {
        Vector3 e = Direction(w.points[c], w.points[c - 1]);
        if (!Straight(e, d)) break;
        c--;
      }
      lastcorner = c;

      d = Direction(w.points[0], w.points[1]);
      c = 1;
      while (c < n - 1) {
        Vector3 e = Direction(w.points[c], w.points[c + 1]);
        if (!Straight(e, d)) break;
        c++;
      }
      firstcorner = c;

      if (firstcorner + 2 < TJUNC_MAX_POINTS) break;
      if (++rotations > n) FatalError("SplitFaceForTjunc: no corner to cut at");
      Vector3 first = w.points[0];
      for (int k = 0; k < n - 1; k++) w.points[k] = w.points[k + 1];
      w.points[n - 1] = first;
    }

    // The piece from point 0 to the cut.
    Face header{};
    header.planeindex = w.planeindex;
    header.sideflag = w.sideflag;
    header.texinfo = w.texinfo;
    header.contents[0] = w.contents[0];
    header.contents[1] = w.contents[1];
    header.original = w.original;
    Face *piece = DeriveFace(&header);
    if (w.original) FatalError("SplitFaceForTjunc: f->original");
    piece->original = chain;
    piece->next = work.tjunc.mended_list;
    work.tjunc.mended_list = piece;
    chain = piece;

    int k;
    if (n - firstcorner <= TJUNC_MAX_POINTS) {
      k = firstcorner + 2;
    } else if (lastcorner + 2 <= TJUNC_MAX_POINTS - 1 && n - lastcorner <= TJUNC_MAX_POINTS) {
      k = lastcorner + 2;
    } else {
      k = TJUNC_MAX_POINTS;
    }
    piece->numpoints = k;
    for (int i = 0; i < k; i++) piece->points[i] = w.points[i];
    // The rest keeps point 0 and points k-1 ... n-1.
    for (int i = k - 1; i < n; i++) w.points[i - (k - 1) + 1] = w.points[i];
    w.numpoints = n + 2 - k;
  }
}

void MendFaceEdges(Face *f) {
  CopyFaceToMend(f, work.tjunc.mend_face);
  while (InsertInnerPoint(work.tjunc.mend_face)) {
  }
  if (work.tjunc.mend_face.numpoints <= TJUNC_MAX_POINTS) {
    CopyMendToFace(work.tjunc.mend_face, f);
    f->next = work.tjunc.mended_list;
    work.tjunc.mended_list = f;
    return;
  }
  SplitFaceForTjunc(work.tjunc.mend_face, f);
}

// Pre-order walk of the decision nodes (node, front subtree, back subtree).
template <typename Visit>
void WalkDecisionNodes(Node *headnode, Visit visit) {
  std::vector<Node *> stack{headnode};
  while (!stack.empty()) {
    Node *node = stack.back();
    stack.pop_back();
    if (node->planeindex == -1) continue;
    visit(node);
    stack.push_back(node->child[1]);
    stack.push_back(node->child[0]);
  }
}

}  // namespace

void CanonicalVector(Vector3 &dir) {
  VecNormalize(dir);
  for (int i = 0; i < 3; i++) {
    if (dir[i] > CANONICAL_EPSILON) return;
    if (dir[i] < -CANONICAL_EPSILON) {
      // The components before i are exactly 0 and stay so.
      for (int k = i; k < 3; k++) dir[k] = -dir[k];
      return;
    }
    dir[i] = 0;
  }
  FatalError("CanonicalVector: degenerate");
}

void InitWorldEdges(const Vector3 &mins, const Vector3 &maxs) {
  float radius[3];
  for (int i = 0; i < 3; i++) {
    float a = std::fabs(mins[i]);
    float b = std::fabs(maxs[i]);
    radius[i] = a > b ? a : b;
    work.tjunc.hash_origin[i] = -radius[i];
  }
  float size0 = radius[0] - work.tjunc.hash_origin[0];
  float size1 = radius[1] - work.tjunc.hash_origin[1];
  std::memset(work.tjunc.edge_hash, 0, sizeof work.tjunc.edge_hash);
  float cell = (float)std::sqrt((double)size0 * size1 / TJUNC_NUM_HASH);
  if (cell > 0) {
    int c0 = (int)((double)size0 / cell);
    int c1 = (int)((double)size1 / cell);
    work.tjunc.hash_factor[0] = (float)(c0 / (double)size0);
    work.tjunc.hash_factor[1] = (float)(c1 / (double)size1);
    work.tjunc.hash_factor[2] = (float)c1;
  } else {
    // A world without extent on x or y: every line lands in one bucket.
    work.tjunc.hash_factor[0] = work.tjunc.hash_factor[1] = work.tjunc.hash_factor[2] = 0;
  }
  work.tjunc.numwedges = 0;
  work.tjunc.numwverts = 0;
}

WorldEdge *FindEdge(const Vector3 &p1, const Vector3 &p2, float *t1, float *t2) {
  Vector3 dir;
  VecSubtract(p2, p1, dir);
  CanonicalVector(dir);
  *t1 = (float)VecDot(p1, dir);
  *t2 = (float)VecDot(p2, dir);
  Vector3 origin;
  VecMulAdd(p1, -*t1, dir, origin);
  if (*t1 > *t2) {
    float tmp = *t1;
    *t1 = *t2;
    *t2 = tmp;
  }

  int bucket = HashBucket(origin);
  for (WorldEdge *e = work.tjunc.edge_hash[bucket]; e; e = e->next) {
    bool match = true;
    for (int k = 0; k < 3 && match; k++) {
      if (std::fabs((double)e->origin[k] - origin[k]) > LINE_MATCH_EPSILON) match = false;
    }
    for (int k = 0; k < 3 && match; k++) {
      if (std::fabs((double)e->dir[k] - dir[k]) > LINE_MATCH_EPSILON) match = false;
    }
    if (match) return e;
  }

  if (work.tjunc.numwedges == MAXWEDGES) FatalError("FindEdge: numwedges == MAXWEDGES");
  WorldEdge *e = &work.tjunc.wedges[work.tjunc.numwedges++];
  e->origin = origin;
  e->dir = dir;
  e->head.t = SENTINEL_T;
  e->head.next = e->head.prev = &e->head;
  e->next = work.tjunc.edge_hash[bucket];
  work.tjunc.edge_hash[bucket] = e;
  return e;
}

void AddVert(WorldEdge *edge, float t) {
  EdgePoint *p = edge->head.next;
  for (;;) {
    // The sentinel ends the walk: a new point goes before it, at the end of
    // the ring, even for a parameter beyond its own.
    if (p != &edge->head) {
      if (std::fabs((double)p->t - t) < POINT_EPSILON) return;
      if (!(p->t > t)) {
        p = p->next;
        continue;
      }
    }
    if (work.tjunc.numwverts == MAXWVERTS) FatalError("AddVert: numwverts == MAXWVERTS");
    EdgePoint *n = &work.tjunc.wverts[work.tjunc.numwverts++];
    n->t = t;
    n->next = p;
    n->prev = p->prev;
    p->prev->next = n;
    p->prev = n;
    return;
  }
}

void RecordEdge(const Vector3 &p1, const Vector3 &p2) {
  float t1, t2;
  WorldEdge *e = FindEdge(p1, p2, &t1, &t2);
  AddVert(e, t1);
  AddVert(e, t2);
}

int NumWorldEdges() { return work.tjunc.numwedges; }
int NumEdgePoints() { return work.tjunc.numwverts; }

void tjunc(Node *headnode, const BrushSet &brushes) {
  VerbosePrintf("---- tjunc ----\n");
  if (run.notjunc) return;

  InitWorldEdges(brushes.mins, brushes.maxs);

  WalkDecisionNodes(headnode, [](Node *node) {
    for (Face *f = node->facelist; f; f = f->next) {
      for (int i = 0; i < f->numpoints; i++) {
        RecordEdge(f->points[i], f->points[(i + 1) % f->numpoints]);
      }
    }
  });
  VerbosePrintf("%i world edges  %i edge points\n", work.tjunc.numwedges, work.tjunc.numwverts);

  work.tjunc.edges_added = 0;
  work.tjunc.faces_added = 0;
  WalkDecisionNodes(headnode, [](Node *node) {
    work.tjunc.mended_list = nullptr;
    for (Face *f = node->facelist; f;) {
      Face *next = f->next;
      MendFaceEdges(f);
      f = next;
    }
    node->facelist = work.tjunc.mended_list;
  });

  VerbosePrintf("%i edges added by tjunctions\n", work.tjunc.edges_added);
  VerbosePrintf("%i faces added by tjunctions\n", work.tjunc.faces_added);
}
