// The full flow: for every passage P a depth-first walk through the portal
// graph from the leaf P leads into, carrying the source polygon (P's, cut down
// as the walk narrows), the polygon of the last passage gone through (the
// pass), and the leafs that may still be seen. Entering a passage Q, Q's
// polygon is clipped to the front of P's plane and of the pass's plane, and
// then by the separating planes of the source and the pass; what is left is
// seen, and the walk goes on through it.
//
// Every clip keeps a margin of VIS_CLIP_EPSILON on the side of what is kept,
// and a separating plane is only used when the source and the pass lie
// wholly on its two sides, so the walk never removes a true sight line.
//
// Two walks: the first steps from group to group of leafs (clusters.cpp),
// crossing a group at once (CrossGroup), which is cheap and a little loose;
// its sets bound the second, over single leafs, in place of the coarse
// sets. Both are conservative, so the second's sets are never looser than
// the first's nor than a walk bounded by the coarse sets alone.
//
// Sight goes both ways, and the sets of other passages bound the walk from
// the other end: a leaf is not looked for when the sets of all its passages
// that face P lack P's leaf, and a passage Q is not entered when the set of
// the way back through Q lacks a leaf of the path. A frame is not walked when
// one walked before through the same passage covers it (Covered).
//
// Open levels (courtyards under one sky) make walks of millions of frames,
// most of them looking for the few leafs of the bounding set that the walk
// never sees: every path goes on while such a leaf is still in its set.
// So the leafs not yet seen that lie wholly outside the sight lines of a
// frame (behind a separating plane, the pass's plane or P's) are dropped
// from its set, and a first round of the walk that enters each passage only
// a few times finds most of the leafs before the whole walk starts, which
// then goes on only where a leaf not yet found may still be seen.
//
// Determinism: the passages are taken in a fixed order (by the size of their
// coarse sets, then by number). The passage at place i of the order uses the
// full sets of the passages at places below i - W (waiting, should one of
// them still be running) and the bounding sets of all others, where the
// window W depends only on the number of passages (FlowWindow). Which sets a
// passage uses thus depends only on the order, so the sets do not depend on
// the number of workers or on which worker finishes first; the window keeps
// the workers from waiting on each other.
#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "vis/vis.h"

namespace {

// The window of the flow order (see above): at least VIS_FLOW_WINDOW places,
// and one place in VIS_FLOW_WINDOW_SHARE of all. A walk can take hundreds
// of times as long as most; a window that is a fixed share of the order
// lets the other workers go on past such a walk (on a level of tens of
// thousands of passages, a window of a hundred places left most of 15
// workers waiting on one long walk at a time), at the price of a few more
// passages that lend only their bounding sets.
//
// Between those, the window grows to one place in VIS_FLOW_WINDOW_PART of
// the order, up to VIS_FLOW_WINDOW_OPEN places: on an open level a few walks
// take a hundred times the average, and with a window of a hundred places
// the walks that follow one of them in the order soon wait for it, so 15
// workers did the work of 8 on the 500-brush sky-box level; 512 places keep
// them going (and lend a few more bounding sets in place of full ones). A
// level of fewer than 1024 passages keeps the smallest window.
constexpr int VIS_FLOW_WINDOW = 2 * MAX_VIS_WORKERS;
constexpr int VIS_FLOW_WINDOW_SHARE = 64;
constexpr int VIS_FLOW_WINDOW_PART = 8;
constexpr int VIS_FLOW_WINDOW_OPEN = 8 * MAX_VIS_WORKERS;
// The round of a walk that looks for leafs (FlowPassage) enters a passage
// into a leaf already seen at most this often.
constexpr int VIS_DISCOVER_ENTRIES = 8;
// How far the source and the pass may overlap across a candidate separating
// plane (rounding of planes built through their own points).
constexpr double VIS_SEPARATOR_TOLERANCE = 1e-6;
// Shortest normal of a candidate separating plane before normalizing.
constexpr double VIS_SEPARATOR_MIN_NORMAL = 1e-6;
// Two planes are the same plane facing the other way when their normals are
// opposite to within this and their distances are opposite to within
// VIS_CLIP_EPSILON.
constexpr double VIS_COPLANAR_DOT = 0.99999;

struct Winding {
  int numpoints = 0;
  VisPoint points[MAX_FLOW_POINTS];
};

inline double Dot(const double *n, const VisPoint &p) {
  return n[0] * p.v[0] + n[1] * p.v[1] + n[2] * p.v[2];
}

enum class ClipResult { Empty, Unchanged, Clipped };

// Keeps the part of in where normal . x >= level - VIS_CLIP_EPSILON. out gets
// the clipped polygon when the result is Clipped. A result that would not
// fit MAX_FLOW_POINTS leaves the polygon unchanged (looser, never tighter).
ClipResult ClipWinding(const Winding &in, const double *normal, double level, Winding &out) {
  const double cut = level - VIS_CLIP_EPSILON;
  double dists[MAX_FLOW_POINTS + 1];
  int behind = 0;
  for (int i = 0; i < in.numpoints; i++) {
    dists[i] = Dot(normal, in.points[i]) - cut;
    if (dists[i] < 0) behind++;
  }
  if (behind == 0) return ClipResult::Unchanged;
  if (behind == in.numpoints) return ClipResult::Empty;
  dists[in.numpoints] = dists[0];
  int n = 0;
  for (int i = 0; i < in.numpoints; i++) {
    const VisPoint &p = in.points[i];
    const bool keep = dists[i] >= 0;
    if (keep) {
      if (n == MAX_FLOW_POINTS) return ClipResult::Unchanged;
      out.points[n++] = p;
    }
    // An edge with one end strictly on each side of the cut gets the
    // crossing point (an end on the cut is a point of its own).
    if (!((dists[i] > 0 && dists[i + 1] < 0) || (dists[i] < 0 && dists[i + 1] > 0))) continue;
    const VisPoint &q = in.points[i + 1 == in.numpoints ? 0 : i + 1];
    if (n == MAX_FLOW_POINTS) return ClipResult::Unchanged;
    const double t = dists[i] / (dists[i] - dists[i + 1]);
    VisPoint &m = out.points[n++];
    for (int k = 0; k < 3; k++) {
      // An axial plane gives its exact coordinate.
      if (normal[k] == 1.0)
        m.v[k] = cut;
      else if (normal[k] == -1.0)
        m.v[k] = -cut;
      else
        m.v[k] = p.v[k] + t * (q.v[k] - p.v[k]);
    }
  }
  out.numpoints = n;
  if (n < 3) return ClipResult::Empty;
  return ClipResult::Clipped;
}

// Clips w in place; false when nothing is left.
bool ClipInPlace(Winding &w, const double *normal, double level, Winding &scratch) {
  switch (ClipWinding(w, normal, level, scratch)) {
    case ClipResult::Empty:
      return false;
    case ClipResult::Unchanged:
      return true;
    case ClipResult::Clipped:
      w.numpoints = scratch.numpoints;
      memcpy(w.points, scratch.points, sizeof(VisPoint) * (size_t)scratch.numpoints);
      return true;
  }
  return true;
}

// A ball that holds the polygon: its centre and a radius a little larger than
// the farthest point's distance (so that rounding never lets a point out).
void Bound(const Winding &w, double *centre, double &radius) {
  for (int k = 0; k < 3; k++) centre[k] = 0;
  for (int i = 0; i < w.numpoints; i++)
    for (int k = 0; k < 3; k++) centre[k] += w.points[i].v[k];
  for (int k = 0; k < 3; k++) centre[k] /= w.numpoints;
  double most = 0;
  for (int i = 0; i < w.numpoints; i++) {
    const double d[3] = {w.points[i].v[0] - centre[0], w.points[i].v[1] - centre[1],
                         w.points[i].v[2] - centre[2]};
    most = std::max(most, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  radius = sqrt(most) * (1 + 1e-9) + 1e-9;
}

// Most separating planes kept for one frame; dropping the rest only makes
// the result looser.
constexpr int MAX_SEPARATORS = 256;

// A clip: keep normal . x >= level - VIS_CLIP_EPSILON.
struct Separator {
  double normal[3];
  double level;
};

// Most points of a polygon the separator search looks at: a polygon is
// never larger than MAX_FLOW_POINTS.
constexpr int MAX_CORNERS = MAX_FLOW_POINTS;

// Adds the plane through edge a-b of the edges' polygon and the corner at
// (x, y) of the other in the cross-section of the edge (axes r and s, the
// edges' polygon along +r at rlength from the edge) when it has the source
// and the pass on opposite sides. xs, ys are the cross-section coordinates
// of all the corners.
void TrySeparator(const VisPoint &a, const VisPoint &b, const double *r, const double *s,
                  double rlength, double x, double y, const double *xs, const double *ys,
                  int corners, bool edges_from_source, Separator *out, int &count) {
  // The plane holds the edge and the corner: its normal is the cross-section
  // direction across (x, y), turned away from +r (where the edges' polygon
  // lies). Within the cross-section every distance is a 2D cross product.
  const double h = sqrt(x * x + y * y);
  if (h < VIS_SEPARATOR_MIN_NORMAL) return;
  // The edges' polygon's centre lies rlength along r: a corner in that
  // polygon's own plane gives no separator.
  if (fabs(y) * rlength <= VIS_SEPARATOR_TOLERANCE * h) return;
  const double sign = y > 0 ? 1.0 : -1.0;
  // The corners' polygon must lie wholly in front.
  double low = 0;  // the corner (x, y) lies on the plane
  for (int k = 0; k < corners; k++) {
    const double d = sign * (x * ys[k] - y * xs[k]);
    if (d < -VIS_SEPARATOR_TOLERANCE * h) return;
    low = std::min(low, d);
  }
  const double scale = sign / h;
  double n[3];
  for (int k = 0; k < 3; k++) n[k] = (x * s[k] - y * r[k]) * scale;
  const double base = Dot(n, a);
  Separator &sep = out[count++];
  if (edges_from_source) {
    // The pass in front: keep at or above its lowest point.
    for (int k = 0; k < 3; k++) sep.normal[k] = n[k];
    sep.level = low / h + base;
  } else {
    // The pass behind (its edge on the plane up to rounding): turn the plane
    // towards it.
    const double edge_high = std::max(0.0, Dot(n, b) - base);
    for (int k = 0; k < 3; k++) sep.normal[k] = -n[k];
    sep.level = -(edge_high + base);
  }
}

// Finds the planes through an edge of one of the two polygons and a point of
// the other that have the source and the pass on opposite sides (edges from
// the source when edges_from_source, else from the pass). A sight line from
// the source through the pass stays, beyond the pass, on the pass's side of
// such a plane: at or above the pass's lowest point along the plane's normal
// turned towards the pass.
//
// A plane through an edge of a convex polygon has the whole polygon on one
// side, the side of its centre, so only the other polygon needs every point
// tested. Seen along the edge, the planes through it that touch the other
// polygon without cutting it pass through the corners of least and of
// greatest turn from the edge's own polygon; only those two are tried (a
// plane not found only makes the result looser).
// The axes of the cross-section of each edge of a polygon: r across the
// edge towards the polygon's centre, s = u x r (u along the edge); ok is
// false for an edge too short, or too close to the centre, to have them.
struct EdgeAxes {
  bool ok;
  double r[3], s[3];
  double rlength;  // the centre's distance from the edge's line
};

void FindEdgeAxes(const Winding &edges, EdgeAxes *axes) {
  double centre[3] = {0, 0, 0};
  for (int i = 0; i < edges.numpoints; i++)
    for (int k = 0; k < 3; k++) centre[k] += edges.points[i].v[k];
  for (int k = 0; k < 3; k++) centre[k] /= edges.numpoints;
  for (int i = 0; i < edges.numpoints; i++) {
    EdgeAxes &x = axes[i];
    x.ok = false;
    const VisPoint &a = edges.points[i];
    const VisPoint &b = edges.points[i + 1 == edges.numpoints ? 0 : i + 1];
    const double e[3] = {b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]};
    const double elength = sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (elength < VIS_SEPARATOR_MIN_NORMAL) continue;
    const double inverse = 1 / elength;
    const double u[3] = {e[0] * inverse, e[1] * inverse, e[2] * inverse};
    double *r = x.r;
    for (int k = 0; k < 3; k++) r[k] = centre[k] - a.v[k];
    const double along = r[0] * u[0] + r[1] * u[1] + r[2] * u[2];
    for (int k = 0; k < 3; k++) r[k] -= along * u[k];
    x.rlength = sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (x.rlength < VIS_SEPARATOR_MIN_NORMAL) continue;
    const double rinverse = 1 / x.rlength;
    for (int k = 0; k < 3; k++) r[k] *= rinverse;
    x.s[0] = u[1] * r[2] - u[2] * r[1];
    x.s[1] = u[2] * r[0] - u[0] * r[2];
    x.s[2] = u[0] * r[1] - u[1] * r[0];
    x.ok = true;
  }
}

// known: the axes of the edges' polygon when already found (FindEdgeAxes),
// else null.
void FindSeparators(const Winding &source, const Winding &pass, bool edges_from_source,
                    const EdgeAxes *known, Separator *out, int &count) {
  const Winding &edges = edges_from_source ? source : pass;
  const Winding &corners = edges_from_source ? pass : source;
  EdgeAxes found[MAX_FLOW_POINTS];
  if (!known) {
    FindEdgeAxes(edges, found);
    known = found;
  }
  double xs[MAX_CORNERS], ys[MAX_CORNERS];
  for (int i = 0; i < edges.numpoints; i++) {
    if (count + 2 > MAX_SEPARATORS) return;
    if (!known[i].ok) continue;
    const VisPoint &a = edges.points[i];
    const VisPoint &b = edges.points[i + 1 == edges.numpoints ? 0 : i + 1];
    const double *r = known[i].r, *s = known[i].s;
    const double rlength = known[i].rlength;
    // In the cross-section, the polygon of the edge lies along +r. A
    // separator above it (+s side) touches the corner of least turn from +r
    // among the corners above; one below, the corner of least turn the
    // other way among the corners below. Within a half-plane the turn
    // compares by a cross product.
    int least = -1, greatest = -1;
    double lx = 0, ly = 0, gx = 0, gy = 0;
    for (int j = 0; j < corners.numpoints; j++) {
      const VisPoint &c = corners.points[j];
      const double w[3] = {c.v[0] - a.v[0], c.v[1] - a.v[1], c.v[2] - a.v[2]};
      const double x = w[0] * r[0] + w[1] * r[1] + w[2] * r[2];
      const double y = w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
      xs[j] = x;
      ys[j] = y;
      if (y > VIS_SEPARATOR_MIN_NORMAL) {
        if (least < 0 || lx * y - ly * x < 0) {
          least = j;
          lx = x;
          ly = y;
        }
      } else if (y < -VIS_SEPARATOR_MIN_NORMAL) {
        if (greatest < 0 || gx * y - gy * x > 0) {
          greatest = j;
          gx = x;
          gy = y;
        }
      }
    }
    if (least >= 0)
      TrySeparator(a, b, r, s, rlength, lx, ly, xs, ys, corners.numpoints, edges_from_source, out,
                   count);
    if (greatest >= 0)
      TrySeparator(a, b, r, s, rlength, gx, gy, xs, ys, corners.numpoints, edges_from_source, out,
                   count);
  }
}

// One level of the walk: a group of leafs entered through one passage.
struct Frame {
  int leaf;          // the leaf entered (at the head: the leaf P leads into)
  int cluster;       // its group
  uint64_t reached;  // leafs of the group the sight lines of the frame reach (local bits)
  int next;          // next entry of cluster_exits to try
  int end;
  VisPlane plane;  // the pass's plane (at the head: the source passage's)
  Winding source;
  // The edge axes of the source while it is the whole of P's polygon (found
  // once per walk), else null.
  const EdgeAxes *source_axes;
  Winding pass;  // empty at the head
  // Separating planes of this frame's source and pass, found when the first
  // passage out of the frame needs them.
  int separator_count;  // -1: not yet found
  // Of them, the planes through the source's edges; -1 once the planes
  // through the pass's edges are found too.
  int source_separators;
  // The might-see set of the frame has no bit outside words [low, high).
  int low, high;
  Separator separators[MAX_SEPARATORS];
};

// The scratch space of one worker, kept from passage to passage.
struct FlowWorker {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<uint64_t> might;  // one set per depth
  std::vector<uint64_t> path;   // the leafs entered on the current path, one bit each
  Winding scratch;
  Winding trial;                          // a passage inside the group being crossed
  EdgeAxes source_axes[MAX_FLOW_POINTS];  // of the walked passage's polygon
  // The frames walked so far in this passage's walk, a few per passage
  // entered (see Covered).
  struct Record {
    int next;  // next record of the same passage, -1: none
    int source, source_points;
    int pass, pass_points;
    int might, low, high;
    int path, path_leafs;
  };
  std::vector<int> record_head;   // per passage: first record, valid when stamped
  std::vector<int> record_stamp;  // per passage: the walk its head belongs to
  std::vector<uint8_t> record_count;
  // Per passage: how often the current walk's round that looks for leafs
  // entered it (valid when enter_stamp holds the round's stamp).
  std::vector<int> enter_stamp, enter_count;
  // Per passage, its part in front of the walked passage's plane (valid when
  // stamped with the walk), in clipped_points.
  struct Clipped {
    int stamp = 0;
    int first = 0, numpoints = 0;
  };
  std::vector<Clipped> clipped;
  std::vector<VisPoint> clipped_points;
  int clip_stamp = 0;
  int stamp = 0;
  std::vector<Record> records;
  std::vector<VisPoint> record_points;
  std::vector<uint64_t> record_words;
  std::vector<int> record_leafs;
};

// A ball: every point of what it holds is within radius of centre.
struct Ball {
  VisPoint centre;
  double radius;
};

// True when the ball lies wholly behind the clip that keeps normal . x >=
// level - VIS_CLIP_EPSILON: a clip of what it holds by it leaves nothing.
inline bool BallBehind(const Ball &ball, const double *normal, double level) {
  return Dot(normal, ball.centre) - (level - VIS_CLIP_EPSILON) < -ball.radius;
}

// A passage out of a group: its number, the leaf it leads into and the
// group's bit of the leaf it leaves.
struct Exit {
  int passage;
  int to;
  uint64_t from_bit;
};

struct FlowContext {
  VisGraph *graph;
  // The first bound of every passage's set (the coarse sets, or the sets of
  // a first walk over groups of leafs).
  const uint64_t *bound;
  bool count_progress;
  std::vector<FlowWorker> workers;
  const int *order;
  std::vector<int> place;  // place of each passage in the order
  // VisGraph::cluster_exits with what the walk tests first, side by side.
  std::vector<Exit> exits;
  int window;
  // A ball around each leaf's passages and around each passage (FindBalls).
  std::vector<Ball> leaf_balls;
  std::vector<Ball> passage_balls;
  // Whether each walk begins with a round that looks for leafs (see
  // FlowPassage).
  bool discover = false;
  // Places below `finished` are all done; done[] marks places done beyond.
  std::mutex lock;
  std::condition_variable advanced;
  int finished = 0;
  std::vector<uint8_t> done;
};

void LoadWinding(const VisGraph &graph, const Passage &p, Winding &w) {
  w.numpoints = p.numpoints;
  memcpy(w.points, graph.points.data() + p.first_point, sizeof(VisPoint) * (size_t)p.numpoints);
}

// True when some point of the polygon lies more than VIS_FRONT_EPSILON in
// front of plane (the coarse flood's test).
bool PointBeyond(const VisGraph &graph, const Passage &polygon, const VisPlane &plane) {
  const VisPoint *points = graph.points.data() + polygon.first_point;
  for (int i = 0; i < polygon.numpoints; i++)
    if (Dot(plane.normal, points[i]) - plane.dist > VIS_FRONT_EPSILON) return true;
  return false;
}

Frame &FrameAt(FlowWorker &worker, int depth, int words) {
  while ((int)worker.frames.size() <= depth) worker.frames.push_back(std::make_unique<Frame>());
  if (worker.might.size() < (size_t)(depth + 1) * words)
    worker.might.resize((size_t)(depth + 1) * words * 2);
  return *worker.frames[depth];
}

// Finds the separating planes through the source's edges of frame f when
// they are not yet found.
void FindSourceSeparators(Frame &f) {
  if (f.separator_count >= 0) return;
  f.separator_count = 0;
  FindSeparators(f.source, f.pass, true, f.source_axes, f.separators, f.separator_count);
  f.source_separators = f.separator_count;
}

// Finds every separating plane of frame f (those through the source's edges
// first) when not yet found.
void FindAllSeparators(Frame &f) {
  FindSourceSeparators(f);
  if (f.source_separators < 0) return;
  FindSeparators(f.source, f.pass, false, nullptr, f.separators, f.separator_count);
  f.source_separators = -1;  // both found
}

// Clips w by the separating planes of frame f (found on first use); false
// when nothing is left. A ball around w settles most planes without a clip:
// wholly in front keeps the polygon as it is, wholly behind ends it.
bool ClipToSeparators(Frame &f, Winding &w, Winding &scratch) {
  // The planes that separate the frame's source and pass also bound the
  // lines from any part of that source, so one set serves every passage out
  // of the frame. The planes through the source's edges come first; those
  // through the pass's edges are only looked for when a polygon is still
  // left after the first.
  FindSourceSeparators(f);
  double centre[3], radius;
  Bound(w, centre, radius);
  for (int k = 0;; k++) {
    if (k == f.separator_count) {
      if (f.separator_count != f.source_separators || k != f.source_separators) break;
      FindSeparators(f.source, f.pass, false, nullptr, f.separators, f.separator_count);
      f.source_separators = -1;  // both found
      if (k == f.separator_count) break;
    }
    const Separator &sep = f.separators[k];
    const double d = sep.normal[0] * centre[0] + sep.normal[1] * centre[1] +
                     sep.normal[2] * centre[2] - (sep.level - VIS_CLIP_EPSILON);
    if (d >= radius) continue;
    if (d < -radius) return false;
    if (!ClipInPlace(w, sep.normal, sep.level, scratch)) return false;
  }
  return true;
}

// True when the full set of the way back through passage qi (when it lends
// one) holds P's leaf, every leaf entered on the path down to depth, and the
// leaf `from` the line leaves through qi: a line through the path into qi's
// leaf comes back out through qi the other way and crosses all of them.
// (Passages 2i and 2i + 1 are the two ways through portal line i.)
bool WayBackHolds(const FlowContext &context, const FlowWorker &worker, int qi, int from,
                  int source_leaf, int depth, int ready) {
  const int reverse = qi ^ 1;
  const uint64_t *seen_back = context.place[reverse] < ready
                                  ? context.graph->FullSet(reverse)
                                  : context.bound + (size_t)reverse * context.graph->leaf_words;
  if (!LeafBit(seen_back, source_leaf) || !LeafBit(seen_back, from)) return false;
  for (int d = 0; d <= depth; d++)
    if (!LeafBit(seen_back, worker.frames[d]->leaf)) return false;
  return true;
}

// Out through a polygon on the pass's own plane, facing back: no line.
bool FacesBack(const Passage &q, const VisPlane &plane) {
  const double facing = q.plane.normal[0] * plane.normal[0] + q.plane.normal[1] * plane.normal[1] +
                        q.plane.normal[2] * plane.normal[2];
  return facing < -VIS_COPLANAR_DOT && fabs(q.plane.dist + plane.dist) < VIS_CLIP_EPSILON;
}

// The leafs of frame f's group that its sight lines reach, from the leaf
// entered: a line that reaches a leaf of the group crosses into it through
// one of the group's own passages, and where it crosses it lies in front of
// P's plane and of the pass's and on the pass's side of every separating
// plane of the source and the pass. So every passage of the group is
// clipped by those planes (not by the narrower planes of the leafs crossed
// on the way, which only tighten); the leafs behind what is left are seen.
// The group's union being convex, its passages out are then all reachable
// by straight lines; a group that is not merely makes the walk try more.
void CrossGroup(FlowContext &context, FlowWorker &worker, const Passage &p, int depth,
                uint64_t *vis, int &seen, int ready) {
  VisGraph &graph = *context.graph;
  Frame &f = *worker.frames[depth];
  const int first = graph.cluster_first[f.cluster];
  f.reached = 1ull << graph.leaf_local[f.leaf];
  if (graph.cluster_first[f.cluster + 1] - first == 1) return;
  const uint64_t *might = worker.might.data() + (size_t)depth * graph.leaf_words;
  const uint64_t *path = worker.path.data();
  int stack[MAX_CLUSTER_LEAFS];
  int count = 0;
  stack[count++] = f.leaf;
  while (count > 0) {
    const int leaf = stack[--count];
    for (int k = graph.leaf_inner_first[leaf]; k < graph.leaf_inner_first[leaf + 1]; k++) {
      const int qi = graph.leaf_inner[k];
      const Passage &q = graph.passages[qi];
      const uint64_t bit = 1ull << graph.leaf_local[q.to];
      if (f.reached & bit) continue;
      if (LeafBit(path, q.to) || !LeafBit(might, q.to)) continue;
      if (FacesBack(q, f.plane)) continue;
      if (!WayBackHolds(context, worker, qi, q.from, p.from, depth, ready)) continue;
      Winding &w = worker.trial;
      LoadWinding(graph, q, w);
      if (!ClipInPlace(w, p.plane.normal, p.plane.dist, worker.scratch)) continue;
      if (depth > 0) {
        if (!ClipInPlace(w, f.plane.normal, f.plane.dist, worker.scratch)) continue;
        if (!ClipToSeparators(f, w, worker.scratch)) continue;
      }
      f.reached |= bit;
      stack[count++] = q.to;
      if (!LeafBit(vis, q.to)) {
        SetLeafBit(vis, q.to);
        seen++;
      }
    }
  }
}

// False when no sight line of frame f can reach leaf `leaf`: the ball
// around the leaf's portals lies wholly behind the source passage's plane,
// the plane of the frame's pass, or one of the frame's separating planes.
bool LeafInCone(const FlowContext &context, int leaf, const Frame &f, const VisPlane &source) {
  const Ball &ball = context.leaf_balls[leaf];
  if (BallBehind(ball, source.normal, source.dist)) return false;
  if (BallBehind(ball, f.plane.normal, f.plane.dist)) return false;
  for (int k = 0; k < f.separator_count; k++)
    if (BallBehind(ball, f.separators[k].normal, f.separators[k].level)) return false;
  return true;
}

// The part of passage qi in front of the walked passage p's plane, into w
// (false when nothing is left), as LoadWinding and ClipInPlace give it; kept
// for the rest of the walk, which meets the same passage many times.
bool InFrontOfSource(const VisGraph &graph, FlowWorker &worker, int qi, const Passage &p,
                     Winding &w) {
  FlowWorker::Clipped &c = worker.clipped[qi];
  if (c.stamp != worker.clip_stamp) {
    c.stamp = worker.clip_stamp;
    LoadWinding(graph, graph.passages[qi], w);
    if (!ClipInPlace(w, p.plane.normal, p.plane.dist, worker.scratch)) {
      c.numpoints = 0;
      return false;
    }
    c.first = (int)worker.clipped_points.size();
    c.numpoints = w.numpoints;
    worker.clipped_points.insert(worker.clipped_points.end(), w.points, w.points + w.numpoints);
    return true;
  }
  if (c.numpoints == 0) return false;
  w.numpoints = c.numpoints;
  memcpy(w.points, worker.clipped_points.data() + c.first, sizeof(VisPoint) * (size_t)c.numpoints);
  return true;
}

// False when the ball around passage qi's polygon lies wholly behind the
// source passage's plane, the plane of frame f's pass or one of f's
// separating planes (those through the source's edges are found here when
// not yet found): the clips of the polygon by those planes would leave
// nothing, so the passage is not entered, as it would not be after them.
bool PassageMayBeSeen(const FlowContext &context, int qi, Frame &f, const VisPlane &source) {
  const Ball &ball = context.passage_balls[qi];
  if (BallBehind(ball, source.normal, source.dist)) return false;
  if (BallBehind(ball, f.plane.normal, f.plane.dist)) return false;
  FindSourceSeparators(f);
  for (int k = 0; k < f.separator_count; k++)
    if (BallBehind(ball, f.separators[k].normal, f.separators[k].level)) return false;
  return true;
}

// Records kept per passage entered, and in all, in one walk; frames past
// these are walked without being recorded.
constexpr int MAX_RECORDS_PER_PASSAGE = 8;
constexpr int MAX_RECORDS = 1 << 16;
// A point lies in a polygon when it is at most this outside an edge.
constexpr double VIS_CONTAIN_EPSILON = 1e-9;

// True when every point of inner lies in the convex polygon outer, both on
// the plane with the given normal.
bool Contains(const VisPoint *outer, int outer_points, const Winding &inner, const double *normal) {
  double centre[3] = {0, 0, 0};
  for (int i = 0; i < outer_points; i++)
    for (int k = 0; k < 3; k++) centre[k] += outer[i].v[k];
  for (int k = 0; k < 3; k++) centre[k] /= outer_points;
  for (int i = 0; i < outer_points; i++) {
    const VisPoint &a = outer[i];
    const VisPoint &b = outer[i + 1 == outer_points ? 0 : i + 1];
    const double e[3] = {b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]};
    // Across the edge within the plane.
    double c[3] = {normal[1] * e[2] - normal[2] * e[1], normal[2] * e[0] - normal[0] * e[2],
                   normal[0] * e[1] - normal[1] * e[0]};
    const double length = sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (length < VIS_SEPARATOR_MIN_NORMAL) continue;
    for (int k = 0; k < 3; k++) c[k] /= length;
    const double level = Dot(c, a);
    const double inside = c[0] * centre[0] + c[1] * centre[1] + c[2] * centre[2] - level;
    if (inside == 0) return false;
    const double sign = inside > 0 ? 1.0 : -1.0;
    for (int j = 0; j < inner.numpoints; j++)
      if (sign * (Dot(c, inner.points[j]) - level) < -VIS_CONTAIN_EPSILON) return false;
  }
  return true;
}

// A frame about to be walked through passage qi is covered by one walked
// before in the same walk through the same passage when that one's source,
// pass and might-see set hold this one's and the leafs entered on its path
// are all on this one's path: every sight line of this frame is a line of
// that one, which met no rule this one is spared, so its walk beyond qi
// found every leaf this one could.
bool Covered(const FlowWorker &worker, int qi, const Frame &next, const uint64_t *might,
             const VisPlane &source_plane) {
  if (worker.record_stamp[qi] != worker.stamp) return false;
  const uint64_t *path = worker.path.data();
  for (int r = worker.record_head[qi]; r >= 0; r = worker.records[r].next) {
    const FlowWorker::Record &rec = worker.records[r];
    bool holds = true;
    for (int w = next.low; w < next.high && holds; w++) {
      const uint64_t theirs =
          w >= rec.low && w < rec.high ? worker.record_words[(size_t)rec.might + w - rec.low] : 0;
      holds = (might[w] & ~theirs) == 0;
    }
    if (!holds) continue;
    for (int i = 0; i < rec.path_leafs && holds; i++)
      holds = LeafBit(path, worker.record_leafs[(size_t)rec.path + i]);
    if (!holds) continue;
    if (!Contains(worker.record_points.data() + rec.pass, rec.pass_points, next.pass,
                  next.plane.normal))
      continue;
    if (!Contains(worker.record_points.data() + rec.source, rec.source_points, next.source,
                  source_plane.normal))
      continue;
    return true;
  }
  return false;
}

void Record(FlowWorker &worker, int qi, const Frame &next, const uint64_t *might, int depth) {
  if (worker.record_stamp[qi] != worker.stamp) {
    worker.record_stamp[qi] = worker.stamp;
    worker.record_head[qi] = -1;
    worker.record_count[qi] = 0;
  }
  if (worker.record_count[qi] >= MAX_RECORDS_PER_PASSAGE) return;
  if (worker.records.size() >= (size_t)MAX_RECORDS) return;
  worker.record_count[qi]++;
  FlowWorker::Record rec;
  rec.next = worker.record_head[qi];
  rec.source = (int)worker.record_points.size();
  rec.source_points = next.source.numpoints;
  worker.record_points.insert(worker.record_points.end(), next.source.points,
                              next.source.points + next.source.numpoints);
  rec.pass = (int)worker.record_points.size();
  rec.pass_points = next.pass.numpoints;
  worker.record_points.insert(worker.record_points.end(), next.pass.points,
                              next.pass.points + next.pass.numpoints);
  rec.might = (int)worker.record_words.size();
  rec.low = next.low;
  rec.high = std::max(next.low, next.high);
  worker.record_words.insert(worker.record_words.end(), might + rec.low, might + rec.high);
  rec.path = (int)worker.record_leafs.size();
  rec.path_leafs = depth + 1;
  for (int d = 0; d <= depth; d++) worker.record_leafs.push_back(worker.frames[d]->leaf);
  worker.record_head[qi] = (int)worker.records.size();
  worker.records.push_back(rec);
}

// Starts a new set of records of walked frames (see Covered).
void NewRecords(FlowWorker &worker) {
  worker.stamp++;
  worker.records.clear();
  worker.record_points.clear();
  worker.record_words.clear();
  worker.record_leafs.clear();
}

// True when a line from leaf `leaf` may come back through the path of the
// walk (P's leaf, the leafs entered, and `entered`, the leaf about to be
// entered): it leaves the leaf through one of its passages, whose set (full
// when it lends one) then holds every leaf of the path.
bool WayBackFromLeaf(const FlowContext &context, const FlowWorker &worker, int leaf, int entered,
                     int ready) {
  VisGraph &graph = *context.graph;
  const int words = graph.leaf_words;
  const uint64_t *path = worker.path.data();
  for (int k = graph.leaf_first[leaf]; k < graph.leaf_first[leaf + 1]; k++) {
    const int r = graph.leaf_passages[k];
    const uint64_t *set =
        context.place[r] < ready ? graph.FullSet(r) : context.bound + (size_t)r * words;
    if (!LeafBit(set, entered)) continue;
    bool holds = true;
    for (int w = 0; w < words && holds; w++) holds = (path[w] & ~set[w]) == 0;
    if (holds) return true;
  }
  return false;
}

// One round of the walk of passage p from its head frame (worker.frames[0],
// its set and its group crossed anew), marking what it finds in vis; ends
// once `limit` leafs are seen. With discover, the round only looks for
// leafs: a passage into a leaf already seen is entered a few times only, so
// the round is short and finds most of what the whole walk finds.
void WalkRound(FlowContext &context, FlowWorker &worker, const Passage &p, int ready, uint64_t *vis,
               int &seen, int limit, bool discover) {
  VisGraph &graph = *context.graph;
  const int words = graph.leaf_words;
  uint64_t *path = worker.path.data();
  Frame &head = *worker.frames[0];
  head.next = graph.cluster_exit_first[head.cluster];
  SetLeafBit(path, p.to);
  int depth = 0;
  CrossGroup(context, worker, p, 0, vis, seen, ready);
  for (;;) {
    if (seen >= limit) {
      for (int d = depth; d > 0; d--) ClearLeafBit(path, worker.frames[d]->leaf);
      ClearLeafBit(path, head.leaf);
      break;
    }
    Frame &f = *worker.frames[depth];
    if (f.next == f.end) {
      ClearLeafBit(path, f.leaf);
      if (depth == 0) break;
      depth--;
      continue;
    }
    const Exit &exit = context.exits[f.next++];
    if (!(f.reached & exit.from_bit)) continue;
    if (LeafBit(path, exit.to)) continue;
    const uint64_t *might = worker.might.data() + (size_t)depth * words;
    if ((exit.to >> 6) < f.low || (exit.to >> 6) >= f.high || !LeafBit(might, exit.to)) continue;
    const int qi = exit.passage;
    const Passage &q = graph.passages[qi];
    // (The way back, in another passage's set, is looked up last.)
    if (FacesBack(q, f.plane)) continue;
    if (!WayBackHolds(context, worker, qi, q.from, p.from, depth, ready)) continue;

    Frame &next = FrameAt(worker, depth + 1, words);
    Frame &cur = *worker.frames[depth];  // FrameAt may have moved the list
    might = worker.might.data() + (size_t)depth * words;
    uint64_t *next_might = worker.might.data() + (size_t)(depth + 1) * words;
    const uint64_t *test =
        context.place[qi] < ready ? graph.FullSet(qi) : context.bound + (size_t)qi * words;
    // A leaf already seen is only worth entering again when a leaf not yet
    // seen may be seen beyond it. (The new set itself is only formed once
    // Q is found open.)
    const bool known = LeafBit(vis, q.to);
    // Looking for leafs, a passage into a leaf already seen is entered at
    // most VIS_DISCOVER_ENTRIES times.
    if (discover && known && worker.enter_stamp[qi] == worker.stamp &&
        worker.enter_count[qi] >= VIS_DISCOVER_ENTRIES)
      continue;
    if (known) {
      uint64_t more = 0;
      for (int w = cur.low; w < cur.high && !more; w++) more = might[w] & test[w] & ~vis[w];
      if (!more) continue;
    }

    if (depth > 0 && !PassageMayBeSeen(context, qi, cur, p.plane)) continue;
    // The part of Q in front of the source and of the pass.
    if (!InFrontOfSource(graph, worker, qi, p, next.pass)) continue;
    if (depth > 0 && !ClipInPlace(next.pass, cur.plane.normal, cur.plane.dist, worker.scratch))
      continue;
    // The part of the source behind Q.
    next.source.numpoints = cur.source.numpoints;
    memcpy(next.source.points, cur.source.points, sizeof(VisPoint) * (size_t)cur.source.numpoints);
    const double back[3] = {-q.plane.normal[0], -q.plane.normal[1], -q.plane.normal[2]};
    switch (ClipWinding(next.source, back, -q.plane.dist, worker.scratch)) {
      case ClipResult::Empty:
        continue;
      case ClipResult::Unchanged:
        next.source_axes = cur.source_axes;
        break;
      case ClipResult::Clipped:
        next.source.numpoints = worker.scratch.numpoints;
        memcpy(next.source.points, worker.scratch.points,
               sizeof(VisPoint) * (size_t)worker.scratch.numpoints);
        next.source_axes = nullptr;
        break;
    }
    if (depth > 0 && !ClipToSeparators(cur, next.pass, worker.scratch)) continue;
    if (!known) {
      SetLeafBit(vis, q.to);
      seen++;
    }
    // Beyond Q only leafs already seen may be seen: no need to go on.
    uint64_t beyond = 0;
    int low = cur.high, high = cur.low;  // words of the new set not zero
    for (int w = cur.low; w < cur.high; w++) {
      next_might[w] = might[w] & test[w];
      if (next_might[w]) {
        low = std::min(low, w);
        high = w + 1;
      }
      beyond |= next_might[w] & ~vis[w];
    }
    if (!beyond) continue;
    next.leaf = q.to;
    next.cluster = graph.leaf_cluster[q.to];
    next.next = graph.cluster_exit_first[next.cluster];
    next.end = graph.cluster_exit_first[next.cluster + 1];
    next.plane = q.plane;
    next.separator_count = -1;
    next.low = low;
    next.high = high;
    // The leafs not yet seen that no sight line of the new frame can reach,
    // or that no line could come back from through the path and Q, are
    // dropped from its set: what is left beyond Q may all be seen already,
    // and the walk beyond Q carries fewer leafs that keep it going.
    // (All its separating planes are found for it: they drop more leafs
    // than those through the source's edges alone, 25 % fewer frames on an
    // open level.)
    FindAllSeparators(next);
    beyond = 0;
    for (int w = low; w < high; w++) {
      for (uint64_t bits = next_might[w] & ~vis[w]; bits; bits &= bits - 1) {
        const int leaf = w * 64 + std::countr_zero(bits);
        if (!LeafInCone(context, leaf, next, p.plane) ||
            !WayBackFromLeaf(context, worker, leaf, q.to, ready))
          next_might[w] &= ~(1ull << (leaf & 63));
      }
      beyond |= next_might[w] & ~vis[w];
    }
    if (!beyond) continue;
    if (Covered(worker, qi, next, next_might, p.plane)) continue;
    if (discover) {
      if (worker.enter_stamp[qi] != worker.stamp) {
        worker.enter_stamp[qi] = worker.stamp;
        worker.enter_count[qi] = 0;
      }
      worker.enter_count[qi]++;
    }
    Record(worker, qi, next, next_might, depth);
    SetLeafBit(path, q.to);
    depth++;
    CrossGroup(context, worker, p, depth, vis, seen, ready);
  }
}

// Walks passage `index`; passages at places below `ready` lend their full sets.
void FlowPassage(FlowContext &context, FlowWorker &worker, int index, int ready) {
  VisGraph &graph = *context.graph;
  const int words = graph.leaf_words;
  const Passage &p = graph.passages[index];
  uint64_t *vis = graph.FullSet(index);
  for (int w = 0; w < words; w++) vis[w] = 0;
  SetLeafBit(vis, p.to);
  if (worker.path.size() < (size_t)words) worker.path.assign(words, 0);
  uint64_t *path = worker.path.data();
  if (worker.record_stamp.size() != graph.passages.size()) {
    worker.record_stamp.assign(graph.passages.size(), 0);
    worker.record_head.assign(graph.passages.size(), -1);
    worker.record_count.assign(graph.passages.size(), 0);
    worker.enter_stamp.assign(graph.passages.size(), 0);
    worker.enter_count.assign(graph.passages.size(), 0);
    worker.clipped.assign(graph.passages.size(), FlowWorker::Clipped());
    worker.stamp = 0;
  }
  worker.clip_stamp++;
  worker.clipped_points.clear();

  Frame &head = FrameAt(worker, 0, words);
  head.leaf = p.to;
  head.cluster = graph.leaf_cluster[p.to];
  head.next = graph.cluster_exit_first[head.cluster];
  head.end = graph.cluster_exit_first[head.cluster + 1];
  head.plane = p.plane;
  LoadWinding(graph, p, head.source);
  FindEdgeAxes(head.source, worker.source_axes);
  head.source_axes = worker.source_axes;
  head.pass.numpoints = 0;
  head.separator_count = -1;
  memcpy(worker.might.data(), context.bound + (size_t)index * words,
         sizeof(uint64_t) * (size_t)words);
  // A straight line enters a convex leaf once: no leaf entered twice on one
  // path, and never back into the leaf the source lies in.
  SetLeafBit(path, p.from);
  SetLeafBit(path, p.to);

  // Sight goes both ways: a leaf seen through P sees P's own leaf back, out
  // through one of its passages that faces P. A leaf none of whose passages
  // facing P has a set that holds P's leaf (nor leads into it) is not looked
  // for.
  uint64_t *might = worker.might.data();
  for (int w = 0; w < words; w++) {
    for (uint64_t bits = might[w]; bits; bits &= bits - 1) {
      const int leaf = w * 64 + std::countr_zero(bits);
      if (leaf == p.to) continue;
      bool keep = false;
      for (int k = graph.leaf_first[leaf]; k < graph.leaf_first[leaf + 1] && !keep; k++) {
        const int r = graph.leaf_passages[k];
        const Passage &out = graph.passages[r];
        if (out.to == p.from) {
          keep = true;
          break;
        }
        // The line back leaves through a passage whose set holds P's leaf,
        // in front of P and with P in front of it.
        const uint64_t *back =
            context.place[r] < ready ? graph.FullSet(r) : context.bound + (size_t)r * words;
        keep = LeafBit(back, p.from) && PointBeyond(graph, out, p.plane) &&
               PointBeyond(graph, p, out.plane);
      }
      if (!keep) might[w] &= ~(1ull << (leaf & 63));
    }
  }
  head.low = 0;
  head.high = words;
  // The walk can stop once every leaf that may be seen is seen.
  const int limit = CountLeafBits(might, words);
  int seen = 1;
  // Both rounds are walks of P: every leaf they mark is a leaf the walk
  // marks. The first finds most of them at a small cost; the second, the
  // whole walk, then goes on only where a leaf not yet found may still be
  // seen, which leaves it far fewer paths to try on open levels. (Each round
  // keeps its own records of the frames it walked.)
  for (int round = context.discover ? 0 : 1; round < 2; round++) {
    NewRecords(worker);
    WalkRound(context, worker, p, ready, vis, seen, limit, round == 0);
  }
  ClearLeafBit(path, p.from);
  graph.full_count[index] = CountLeafBits(vis, words);
}

void FlowWork(void *raw, int item, int worker) {
  FlowContext &context = *static_cast<FlowContext *>(raw);
  const int ready = item - context.window;
  if (ready > 0) {
    std::unique_lock<std::mutex> guard(context.lock);
    context.advanced.wait(guard, [&] { return context.finished >= ready; });
  }
  // Marks the place done on every way out (an exception too), so that no
  // worker waits for it forever.
  struct Done {
    FlowContext &context;
    int item;
    ~Done() {
      {
        std::lock_guard<std::mutex> guard(context.lock);
        context.done[item] = 1;
        while (context.finished < (int)context.done.size() && context.done[context.finished])
          context.finished++;
      }
      context.advanced.notify_all();
    }
  } done{context, item};
  FlowPassage(context, context.workers[worker], context.order[item], ready);
  if (context.count_progress) ProgressStep();
}

}  // namespace

namespace {

int FlowWindow(int passages) {
  return std::max({VIS_FLOW_WINDOW, std::min(VIS_FLOW_WINDOW_OPEN, passages / VIS_FLOW_WINDOW_PART),
                   passages / VIS_FLOW_WINDOW_SHARE});
}

// A ball around the points of each leaf's passages (every sight line into
// a leaf crosses one of them) and one around each passage's polygon.
void FindBalls(const VisGraph &graph, FlowContext &context) {
  const int n = (int)graph.passages.size();
  context.passage_balls.assign((size_t)n, Ball());
  for (int i = 0; i < n; i++) {
    Winding w;
    LoadWinding(graph, graph.passages[i], w);
    Bound(w, context.passage_balls[i].centre.v, context.passage_balls[i].radius);
  }
  context.leaf_balls.assign((size_t)graph.numleafs, Ball());
  for (int l = 0; l < graph.numleafs; l++) {
    Ball &ball = context.leaf_balls[l];
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int k = graph.leaf_first[l]; k < graph.leaf_first[l + 1]; k++) {
      const Passage &q = graph.passages[graph.leaf_passages[k]];
      for (int i = 0; i < q.numpoints; i++)
        for (int a = 0; a < 3; a++) {
          low[a] = std::min(low[a], graph.points[(size_t)q.first_point + i].v[a]);
          high[a] = std::max(high[a], graph.points[(size_t)q.first_point + i].v[a]);
        }
    }
    if (!(low[0] <= high[0])) {
      ball.radius = HUGE_VAL;  // no passage: never dropped
      continue;
    }
    for (int a = 0; a < 3; a++) ball.centre.v[a] = 0.5 * (low[a] + high[a]);
    double most = 0;
    for (int k = graph.leaf_first[l]; k < graph.leaf_first[l + 1]; k++) {
      const Passage &q = graph.passages[graph.leaf_passages[k]];
      for (int i = 0; i < q.numpoints; i++) {
        const VisPoint &pt = graph.points[(size_t)q.first_point + i];
        const double d[3] = {pt.v[0] - ball.centre.v[0], pt.v[1] - ball.centre.v[1],
                             pt.v[2] - ball.centre.v[2]};
        most = std::max(most, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      }
    }
    // As Bound: a little larger than the farthest point, so that rounding
    // never lets a point out.
    ball.radius = sqrt(most) * (1 + 1e-9) + 1e-9;
  }
}

void WalkAll(VisGraph &graph, int threads, const uint64_t *bound, bool count_progress,
             bool discover) {
  const int n = (int)graph.passages.size();
  if ((int)graph.leaf_cluster.size() != graph.numleafs) BuildClusters(graph, false);
  graph.full.assign((size_t)n * graph.leaf_words, 0);
  graph.full_count.assign(n, 0);
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return graph.coarse_count[a] < graph.coarse_count[b]; });
  FlowContext context;
  context.graph = &graph;
  context.bound = bound;
  context.count_progress = count_progress;
  context.workers.resize(threads < 1 ? 1 : threads);
  context.order = order.data();
  context.window = FlowWindow(n);
  context.exits.resize(graph.cluster_exits.size());
  for (size_t k = 0; k < graph.cluster_exits.size(); k++) {
    const Passage &q = graph.passages[graph.cluster_exits[k]];
    context.exits[k] = {graph.cluster_exits[k], q.to, 1ull << graph.leaf_local[q.from]};
  }
  context.place.assign(n, 0);
  for (int i = 0; i < n; i++) context.place[order[i]] = i;
  context.done.assign(n, 0);
  context.discover = discover;
  FindBalls(graph, context);
  RunParallel(threads, 0, n, FlowWork, &context);
}

}  // namespace

void WalkPassages(VisGraph &graph, int threads, const uint64_t *bound) {
  WalkAll(graph, threads, bound, false, true);
}

void PortalFlow(VisGraph &graph, int threads) {
  ProgressStart("PortalFlow", (int)graph.passages.size());
  // First a walk over groups of leafs, bounded by the coarse sets; its sets
  // (as conservative as the coarse ones, and much tighter) bound the walk
  // over single leafs.
  std::vector<uint64_t> bound;
  if (BuildClusters(graph, true)) {
    WalkAll(graph, threads, graph.coarse.data(), false, false);
    bound.swap(graph.full);
    BuildClusters(graph, false);
  }
  WalkAll(graph, threads, bound.empty() ? graph.coarse.data() : bound.data(), true, true);
  ProgressEnd();
}
