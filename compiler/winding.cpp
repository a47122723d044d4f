// Windings (free convex polygons) and the allocation of every compiler record.
#include "compiler/winding.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/cmdlib.h"
#include "compiler/state.h"

namespace {

// Start value of the search for the dominant axis of a normal.
constexpr double INITIAL_AXIS_VALUE = -18000.0;

// The peak is a high-water mark: the release functions lower only the live count, so it keeps the
// largest number of records alive at one time.
void CountUp(int &live, int &peak) {
  live++;
  if (live > peak) peak = live;
}

void *AllocZeroed(size_t size) {
  void *p = std::calloc(1, size);
  if (!p) FatalError("Out of memory");
  return p;
}

// Appends p to w, whose capacity is capacity; fatal when it is full.
void AppendPoint(Winding *w, int capacity, const Vector3 &p) {
  if (w->numpoints >= capacity) FatalError("ClipWinding: points exceeded estimate");
  w->points[w->numpoints++] = p;
}

}  // namespace

// c.sides and c.dists need room for n + 1 entries, because the first point's values are repeated
// at index n. That lets a caller look at edge i as entries i and i + 1 without wrapping the index.
void ClassifyPoints(const Vector3 *points, int n, const Plane &plane, PointClassification &c) {
  c.counts[0] = c.counts[1] = c.counts[2] = 0;
  for (int i = 0; i < n; i++) {
    // The side is chosen from the double distance, before the value is rounded to float for
    // storage.
    const double d = VecDot(points[i], plane.normal) - plane.distance;
    c.dists[i] = (float)d;
    const int side = PointPlaneSide(d);
    c.sides[i] = side;
    c.counts[side]++;
  }
  if (n > 0) {  // an empty list has no first point to repeat (and no successor to read)
    c.sides[n] = c.sides[0];
    c.dists[n] = c.dists[0];
  }
}

// d1 and d2 are the signed plane distances of p1 and p2 and must differ, or the division has a
// zero divisor. With d1 = 3 and d2 = -1, t is 3 / 4, so x values 0 and 8 give 6.
void PlaneCrossingPoint(const Vector3 &p1, const Vector3 &p2, float d1, float d2,
                        const Plane &plane, Vector3 &mid) {
  const double t = (double)d1 / ((double)d1 - d2);
  for (int j = 0; j < 3; j++) {
    // On an axial plane the coordinate comes straight from the plane distance, so interpolation
    // rounding cannot move the point off the plane.
    if (plane.normal[j] == 1)
      mid[j] = plane.distance;
    else if (plane.normal[j] == -1)
      mid[j] = -plane.distance;
    else
      mid[j] = (float)(p1[j] + t * ((double)p2[j] - p1[j]));
  }
}

Winding *BaseWindingForPlane(const Plane &plane) {
  double best = INITIAL_AXIS_VALUE;
  int axis = -1;
  for (int i = 0; i < 3; i++) {
    const double v = std::fabs((double)plane.normal[i]);
    if (v > best) {
      best = v;
      axis = i;
    }
  }
  if (axis == -1) FatalError("BaseWindingForPlane: no axis found");

  // The start vector lies along an axis that is not the dominant one, so it can't be parallel to
  // the normal and something is left to normalize after the projection.
  Vector3 up = {{0, 0, 0}};
  if (axis == 2)
    up[0] = 1;
  else
    up[2] = 1;

  // Removes the part of up that runs along the normal. For normal (0.6, 0, 0.8), up starts as (1,
  // 0, 0), v is 0.6, and (0.64, 0, -0.48) normalizes to (0.8, 0, -0.6).
  const double v = VecDot(up, plane.normal);
  VecMulAdd(up, -v, plane.normal, up);
  VecNormalize(up);

  Vector3 org, right;
  VecScale(plane.normal, plane.distance, org);
  VecCross(up, plane.normal, right);
  VecScale(up, (float)BASE_WINDING_HALF, up);
  VecScale(right, (float)BASE_WINDING_HALF, right);

  Winding *w = NewWinding(4);
  // The corners run clockwise seen from the side the normal points to.
  VecSubtract(org, right, w->points[0]);
  VecAdd(w->points[0], up, w->points[0]);
  VecAdd(org, right, w->points[1]);
  VecAdd(w->points[1], up, w->points[1]);
  VecAdd(org, right, w->points[2]);
  VecSubtract(w->points[2], up, w->points[2]);
  VecSubtract(org, right, w->points[3]);
  VecSubtract(w->points[3], up, w->points[3]);
  w->numpoints = 4;
  return w;
}

// Takes over in: the result is in itself, a new winding with in released, or nullptr with in
// released. The caller must go on with the result only.
Winding *ClipWinding(Winding *in, const Plane &plane, int keepon) {
  PointClassification c;
  ClassifyPoints(in->points, in->numpoints, plane, c);

  // A winding lying wholly on the plane has no front points either, so without keepon the next
  // test would drop it.
  if (keepon && !c.counts[POINT_FRONT] && !c.counts[POINT_BACK]) return in;
  if (!c.counts[POINT_FRONT]) {
    ReleaseWinding(in);
    return nullptr;
  }
  if (!c.counts[POINT_BACK]) return in;

  const int n = in->numpoints;
  const int capacity = n + 4;
  Winding *neww = NewWinding(capacity);
  SplitClassifiedPoints(
      in->points, n, c, plane, [&](const Vector3 &p) { AppendPoint(neww, capacity, p); },
      [](const Vector3 &) {});
  ReleaseWinding(in);
  return neww;
}

// Unlike ClipWinding, this never releases in. An uncut winding is handed back as one of the two
// outputs, and one lying wholly on the plane goes to back; after a real cut, in still belongs to
// the caller.
void SplitWinding(Winding *in, const Plane &plane, Winding **front, Winding **back) {
  PointClassification c;
  ClassifyPoints(in->points, in->numpoints, plane, c);

  *front = *back = nullptr;
  if (!c.counts[POINT_FRONT]) {
    *back = in;
    return;
  }
  if (!c.counts[POINT_BACK]) {
    *front = in;
    return;
  }

  const int n = in->numpoints;
  const int capacity = n + 4;
  Winding *f = NewWinding(capacity);
  Winding *b = NewWinding(capacity);
  SplitClassifiedPoints(
      in->points, n, c, plane, [&](const Vector3 &p) { AppendPoint(f, capacity, p); },
      [&](const Vector3 &p) { AppendPoint(b, capacity, p); });
  *front = f;
  *back = b;
}

// ---- Record allocation --------------------------------------------------------

Winding *NewWinding(int points) {
  if (points > MAX_WINDING_POINTS) FatalError("NewWinding: %i points", points);
  if (points < 0) points = 0;
  // Only the requested points are allocated, so the block can be smaller than sizeof(Winding) and
  // must not be copied as a whole struct. numpoints starts at 0.
  Winding *w = (Winding *)AllocZeroed(offsetof(Winding, points) + (size_t)points * sizeof(Vector3));
  CountUp(work.record_counts.windings, work.record_counts.peak_windings);
  return w;
}

void ReleaseWinding(Winding *w) {
  if (!w) return;
  work.record_counts.windings--;
  std::free(w);
}

// The point and edge arrays are copied, but next and original are copied as plain pointers, so
// both faces then link to the same records.
Face &Face::operator=(const Face &other) {
  if (this == &other) return *this;
  if (other.capacity > capacity) Reserve(other.capacity);
  next = other.next;
  planeindex = other.planeindex;
  sideflag = other.sideflag;
  texinfo = other.texinfo;
  contents[0] = other.contents[0];
  contents[1] = other.contents[1];
  original = other.original;
  fileface = other.fileface;
  numpoints = other.numpoints;
  for (int i = 0; i < other.capacity; i++) {
    points[i] = other.points[i];
    edges[i] = other.edges[i];
  }
  return *this;
}

Face::~Face() {
  // Grow replaces points and edges together, so this one test covers both arrays.
  if (points != inline_points_) {
    std::free(points);
    std::free(edges);
  }
}

void Face::Grow(int n) {
  if (n > MAX_FACE_POINTS) FatalError("f->numpoints > MAX_FACE_POINTS");
  // Grow by doubling, so that a face filled point by point is copied a few
  // times only.
  int room = capacity * 2;
  if (room < n) room = n;
  // n has already passed the limit check, so the cap can't push room below n. From capacity 8, a
  // request for 9 gives 16 and a request for 20 gives 20, before the cap.
  if (room > MAX_FACE_POINTS) room = MAX_FACE_POINTS;
  Vector3 *p = (Vector3 *)AllocZeroed((size_t)room * sizeof(Vector3));
  int32_t *e = (int32_t *)AllocZeroed((size_t)room * sizeof(int32_t));
  // Copies the full capacity instead of numpoints entries, so values stored ahead of the count
  // survive. Pointers into the old arrays are invalid afterwards.
  for (int i = 0; i < capacity; i++) {
    p[i] = points[i];
    e[i] = edges[i];
  }
  if (points != inline_points_) {
    std::free(points);
    std::free(edges);
  }
  points = p;
  edges = e;
  capacity = room;
}

Face *NewFace() {
  Face *f = new (AllocZeroed(sizeof(Face))) Face();
  f->planeindex = -1;
  CountUp(work.record_counts.faces, work.record_counts.peak_faces);
  return f;
}

void ReleaseFace(Face *f) {
  if (!f) return;
  work.record_counts.faces--;
  // The block came from calloc with placement new, so the destructor is run by hand to free grown
  // arrays before the block itself goes to free.
  f->~Face();
  std::free(f);
}

// Points, edges, fileface and next are not taken over; the caller fills in the outline, as
// SplitFaceForTjunc does.
Face *DeriveFace(const Face *f) {
  Face *n = NewFace();
  n->planeindex = f->planeindex;
  n->texinfo = f->texinfo;
  n->sideflag = f->sideflag;
  n->original = f->original;
  n->contents[0] = f->contents[0];
  n->contents[1] = f->contents[1];
  return n;
}

Surface *NewSurface() {
  Surface *s = (Surface *)AllocZeroed(sizeof(Surface));
  CountUp(work.record_counts.surfaces, work.record_counts.peak_surfaces);
  return s;
}

void ReleaseSurface(Surface *s) {
  if (!s) return;
  work.record_counts.surfaces--;
  std::free(s);
}

Portal *NewPortal() {
  Portal *p = (Portal *)AllocZeroed(sizeof(Portal));
  CountUp(work.record_counts.portals, work.record_counts.peak_portals);
  return p;
}

void ReleasePortal(Portal *p) {
  if (!p) return;
  work.record_counts.portals--;
  std::free(p);
}

// Nodes and brushes are not entered in record_counts, unlike the records above.
Node *NewNode() { return (Node *)AllocZeroed(sizeof(Node)); }

Brush *NewBrush() { return (Brush *)AllocZeroed(sizeof(Brush)); }
