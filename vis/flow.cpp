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
// Sight goes both ways, and the full sets of passages done earlier (see
// below) bound the walk from the other end: a leaf is not looked for when
// the full sets of all its passages that face P lack P's leaf, and a passage
// Q is not entered when the full set of the way back through Q lacks a leaf
// of the path.
//
// Determinism: the passages are taken in a fixed order (by the size of their
// coarse sets, then by number). The passage at place i of the order narrows
// its walk by the full sets of the passages at places below
// i - VIS_FLOW_WINDOW (waiting, should one of them still be running) and by
// the coarse sets of all others. Which sets a passage uses thus depends only
// on the order, so the sets do not depend on the number of workers or on
// which worker finishes first; the window keeps the workers from waiting on
// each other.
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

// Blocks of the flow order (see above).
constexpr int VIS_FLOW_WINDOW = 2 * MAX_VIS_WORKERS;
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

// Adds the plane through edge a-b of the edges' polygon and corner c of the
// other when it has the source and the pass on opposite sides. centre lies
// inside the edges' polygon.
void TrySeparator(const VisPoint &a, const VisPoint &b, const double *e, const VisPoint &c,
                  const double *centre, const Winding &corners, bool edges_from_source,
                  Separator *out, int &count) {
  const double f[3] = {c.v[0] - a.v[0], c.v[1] - a.v[1], c.v[2] - a.v[2]};
  double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length < VIS_SEPARATOR_MIN_NORMAL) return;
  for (int k = 0; k < 3; k++) n[k] /= length;
  double base = Dot(n, a);
  // Turn the normal so that the edge's polygon lies behind the plane; a
  // corner in that polygon's own plane gives no separator.
  const double side = n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] - base;
  if (fabs(side) <= VIS_SEPARATOR_TOLERANCE) return;
  if (side > 0) {
    for (int k = 0; k < 3; k++) n[k] = -n[k];
    base = -base;
  }
  // The corners' polygon must lie wholly in front.
  double low = 0;  // the corner c lies on the plane
  for (int k = 0; k < corners.numpoints; k++) {
    const double d = Dot(n, corners.points[k]) - base;
    if (d < -VIS_SEPARATOR_TOLERANCE) return;
    low = std::min(low, d);
  }
  Separator &sep = out[count++];
  if (edges_from_source) {
    // The pass in front: keep at or above its lowest point.
    for (int k = 0; k < 3; k++) sep.normal[k] = n[k];
    sep.level = low + base;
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
void FindSeparators(const Winding &source, const Winding &pass, bool edges_from_source,
                    Separator *out, int &count) {
  const Winding &edges = edges_from_source ? source : pass;
  const Winding &corners = edges_from_source ? pass : source;
  double centre[3] = {0, 0, 0};
  for (int i = 0; i < edges.numpoints; i++)
    for (int k = 0; k < 3; k++) centre[k] += edges.points[i].v[k];
  for (int k = 0; k < 3; k++) centre[k] /= edges.numpoints;
  for (int i = 0; i < edges.numpoints; i++) {
    if (count + 2 > MAX_SEPARATORS) return;
    const VisPoint &a = edges.points[i];
    const VisPoint &b = edges.points[i + 1 == edges.numpoints ? 0 : i + 1];
    const double e[3] = {b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]};
    const double elength = sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (elength < VIS_SEPARATOR_MIN_NORMAL) continue;
    const double u[3] = {e[0] / elength, e[1] / elength, e[2] / elength};
    // Axes across the edge: r towards the centre, s = u x r.
    double r[3] = {centre[0] - a.v[0], centre[1] - a.v[1], centre[2] - a.v[2]};
    const double along = r[0] * u[0] + r[1] * u[1] + r[2] * u[2];
    for (int k = 0; k < 3; k++) r[k] -= along * u[k];
    const double rlength = sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (rlength < VIS_SEPARATOR_MIN_NORMAL) continue;
    for (int k = 0; k < 3; k++) r[k] /= rlength;
    const double s[3] = {u[1] * r[2] - u[2] * r[1], u[2] * r[0] - u[0] * r[2],
                         u[0] * r[1] - u[1] * r[0]};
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
      TrySeparator(a, b, e, corners.points[least], centre, corners, edges_from_source, out, count);
    if (greatest >= 0)
      TrySeparator(a, b, e, corners.points[greatest], centre, corners, edges_from_source, out,
                   count);
  }
}

// One level of the walk.
struct Frame {
  int leaf;
  int next;  // next entry of leaf_passages to try
  int end;
  VisPlane plane;  // the pass's plane (at the head: the source passage's)
  Winding source;
  Winding pass;  // empty at the head
  // Separating planes of this frame's source and pass, found when the first
  // passage out of the frame needs them.
  int separator_count;  // -1: not yet found
  // The might-see set of the frame has no bit outside words [low, high).
  int low, high;
  Separator separators[MAX_SEPARATORS];
};

// The scratch space of one worker, kept from passage to passage.
struct FlowWorker {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<uint64_t> might;  // one set per depth
  std::vector<uint64_t> path;   // the leafs on the current path, one bit each
  Winding scratch;
};

struct FlowContext {
  VisGraph *graph;
  std::vector<FlowWorker> workers;
  const int *order;
  std::vector<int> place;  // place of each passage in the order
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

  Frame &head = FrameAt(worker, 0, words);
  head.leaf = p.to;
  head.next = graph.leaf_first[p.to];
  head.end = graph.leaf_first[p.to + 1];
  head.plane = p.plane;
  LoadWinding(graph, p, head.source);
  head.pass.numpoints = 0;
  head.separator_count = -1;
  memcpy(worker.might.data(), graph.CoarseSet(index), sizeof(uint64_t) * (size_t)words);
  // A straight line enters a convex leaf once: no leaf twice on one path,
  // and never back into the leaf the source lies in.
  SetLeafBit(path, p.from);
  SetLeafBit(path, p.to);

  // Sight goes both ways: a leaf seen through P sees P's own leaf back, out
  // through one of its passages that faces P. A leaf whose passages facing
  // P all lend their full sets, none of which holds P's leaf (nor leads
  // into it), is not looked for.
  uint64_t *might = worker.might.data();
  if (ready > 0) {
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
          // The line back leaves through a passage in front of P that has
          // P in front of it.
          if (!PointBeyond(graph, out, p.plane) || !PointBeyond(graph, p, out.plane)) continue;
          keep = context.place[r] >= ready || LeafBit(graph.FullSet(r), p.from);
        }
        if (!keep) might[w] &= ~(1ull << (leaf & 63));
      }
    }
  }
  head.low = 0;
  head.high = words;
  // The walk can stop once every leaf that may be seen is seen.
  const int limit = CountLeafBits(might, words);
  int seen = 1;
  int depth = 0;
  for (;;) {
    if (seen == limit) {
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
    const int qi = graph.leaf_passages[f.next++];
    const Passage &q = graph.passages[qi];
    if (LeafBit(path, q.to)) continue;
    // Sight goes both ways: a line through the path into Q's leaf comes back
    // out through Q the other way and crosses every leaf of the path, so
    // when the way back lends its full set, that set holds the whole path.
    // (Passages 2i and 2i + 1 are the two ways through portal line i.)
    const int reverse = qi ^ 1;
    if (context.place[reverse] < ready) {
      const uint64_t *seen_back = graph.FullSet(reverse);
      bool holds = LeafBit(seen_back, p.from);
      for (int d = 0; d <= depth && holds; d++) holds = LeafBit(seen_back, worker.frames[d]->leaf);
      if (!holds) continue;
    }
    const uint64_t *might = worker.might.data() + (size_t)depth * words;
    if ((q.to >> 6) < f.low || (q.to >> 6) >= f.high || !LeafBit(might, q.to)) continue;
    // Out through a polygon on the pass's own plane, facing back: no line.
    const double facing = q.plane.normal[0] * f.plane.normal[0] +
                          q.plane.normal[1] * f.plane.normal[1] +
                          q.plane.normal[2] * f.plane.normal[2];
    if (facing < -VIS_COPLANAR_DOT && fabs(q.plane.dist + f.plane.dist) < VIS_CLIP_EPSILON)
      continue;

    Frame &next = FrameAt(worker, depth + 1, words);
    Frame &cur = *worker.frames[depth];  // FrameAt may have moved the list
    might = worker.might.data() + (size_t)depth * words;
    uint64_t *next_might = worker.might.data() + (size_t)(depth + 1) * words;
    const uint64_t *test = context.place[qi] < ready ? graph.FullSet(qi) : graph.CoarseSet(qi);
    uint64_t more = 0;
    int low = cur.high, high = cur.low;  // words of the new set not zero
    for (int w = cur.low; w < cur.high; w++) {
      next_might[w] = might[w] & test[w];
      if (next_might[w]) {
        low = std::min(low, w);
        high = w + 1;
      }
      more |= next_might[w] & ~vis[w];
    }
    if (!more && LeafBit(vis, q.to)) continue;

    // The part of Q in front of the source and of the pass.
    LoadWinding(graph, q, next.pass);
    if (!ClipInPlace(next.pass, p.plane.normal, p.plane.dist, worker.scratch)) continue;
    if (depth > 0 && !ClipInPlace(next.pass, cur.plane.normal, cur.plane.dist, worker.scratch))
      continue;
    // The part of the source behind Q.
    next.source.numpoints = cur.source.numpoints;
    memcpy(next.source.points, cur.source.points, sizeof(VisPoint) * (size_t)cur.source.numpoints);
    const double back[3] = {-q.plane.normal[0], -q.plane.normal[1], -q.plane.normal[2]};
    if (!ClipInPlace(next.source, back, -q.plane.dist, worker.scratch)) continue;
    if (depth > 0) {
      // The planes that separate this frame's source and pass also bound the
      // lines from any part of that source, so one set serves every passage
      // out of the frame.
      if (cur.separator_count < 0) {
        cur.separator_count = 0;
        FindSeparators(cur.source, cur.pass, true, cur.separators, cur.separator_count);
        FindSeparators(cur.source, cur.pass, false, cur.separators, cur.separator_count);
      }
      // A ball around Q's polygon settles most planes without a clip: wholly
      // in front keeps the polygon as it is, wholly behind ends it.
      double centre[3], radius;
      Bound(next.pass, centre, radius);
      bool open = true;
      for (int k = 0; k < cur.separator_count && open; k++) {
        const Separator &sep = cur.separators[k];
        const double d = sep.normal[0] * centre[0] + sep.normal[1] * centre[1] +
                         sep.normal[2] * centre[2] - (sep.level - VIS_CLIP_EPSILON);
        if (d >= radius) continue;
        if (d < -radius) {
          open = false;
          break;
        }
        open = ClipInPlace(next.pass, sep.normal, sep.level, worker.scratch);
      }
      if (!open) continue;
    }
    if (!LeafBit(vis, q.to)) {
      SetLeafBit(vis, q.to);
      seen++;
    }
    // Beyond Q only leafs already seen may be seen: no need to go on.
    bool beyond = false;
    for (int w = low; w < high && !beyond; w++) beyond = (next_might[w] & ~vis[w]) != 0;
    if (!beyond) continue;
    next.leaf = q.to;
    next.next = graph.leaf_first[q.to];
    next.end = graph.leaf_first[q.to + 1];
    next.plane = q.plane;
    next.separator_count = -1;
    next.low = low;
    next.high = high;
    SetLeafBit(path, q.to);
    depth++;
  }
  ClearLeafBit(path, p.from);
  graph.full_count[index] = CountLeafBits(vis, words);
}

void FlowWork(void *raw, int item, int worker) {
  FlowContext &context = *static_cast<FlowContext *>(raw);
  const int ready = item - VIS_FLOW_WINDOW;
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
  ProgressStep();
}

}  // namespace

void PortalFlow(VisGraph &graph, int threads) {
  const int n = (int)graph.passages.size();
  graph.full.assign((size_t)n * graph.leaf_words, 0);
  graph.full_count.assign(n, 0);
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return graph.coarse_count[a] < graph.coarse_count[b]; });

  FlowContext context;
  context.graph = &graph;
  context.workers.resize(threads < 1 ? 1 : threads);
  context.order = order.data();
  context.place.assign(n, 0);
  for (int i = 0; i < n; i++) context.place[order[i]] = i;
  context.done.assign(n, 0);
  ProgressStart("PortalFlow", n);
  RunParallel(threads, 0, n, FlowWork, &context);
  ProgressEnd();
}
