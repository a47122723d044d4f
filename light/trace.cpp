// Face leafs, visibility culling and the occlusion test of the lighting tool.
//
// The BSP file comes from outside: ValidateLightInput checks every index that
// the walks below follow, so that they can trust the tables afterwards.
#include "light/trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/cmdlib.h"
#include "light/settings.h"
#include "light/shadow.h"
#include "light/sky.h"
#include "light/state.h"

namespace {

// Pending halves of a segment that LineIsClear has still to walk.
struct TraceStackEntry {
  Vector3 point;
  int side;
  int node;
};

// The number of pending halves that fit on the walker's own stack frame; a
// deeper tree uses a per-thread buffer sized to the tree's depth.
constexpr int TRACE_STACK_ENTRIES = 64;

// Walks the tree under node 0 and calls visit(node, depth) once per node in
// depth-first order, front child first. Fatal when a child or plane index is
// outside its table, or when a node is reached a second time (a cycle, or a
// node shared by two parents: the world's tree must be a tree).
template <typename Visit>
void WalkWorldTree(Visit visit) {
  if (bsp.numnodes <= 0)
    FatalError("ValidateLightInput: the file has no nodes, so no world tree to light");
  std::vector<unsigned char> seen(bsp.numnodes, 0);
  struct Pending {
    int node;
    int depth;
  };
  std::vector<Pending> stack;
  stack.push_back({0, 1});
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    if (seen[at.node])
      FatalError(
          "ValidateLightInput: node %i is reached twice from the world's root node (the tree has a "
          "cycle "
          "or a shared node)",
          at.node);
    seen[at.node] = 1;
    const BspNode &node = bsp.nodes[at.node];
    if (node.plane_index < 0 || node.plane_index >= bsp.numplanes)
      FatalError("ValidateLightInput: node %i uses plane %i, outside the %i planes", at.node,
                 node.plane_index, bsp.numplanes);
    for (int side = 0; side < 2; side++) {
      int child = node.children[side];
      if (child >= 0) {
        if (child >= bsp.numnodes)
          FatalError("ValidateLightInput: node %i has child node %i, outside the %i nodes", at.node,
                     child, bsp.numnodes);
      } else if (~child >= bsp.numleafs) {
        FatalError("ValidateLightInput: node %i has child leaf %i, outside the %i leafs", at.node,
                   ~child, bsp.numleafs);
      } else if (bsp.leafs[~child].contents >= 0) {
        // The flat tree tells leafs from nodes by the sign of the contents.
        FatalError("ValidateLightInput: leaf %i has contents %i, which is no contents code", ~child,
                   bsp.leafs[~child].contents);
      }
    }
    visit(at.node, at.depth);
    // Back first onto the stack so that the front child is taken next.
    for (int side = 1; side >= 0; side--)
      if (node.children[side] >= 0) stack.push_back({node.children[side], at.depth + 1});
  }
}

}  // namespace

void ValidateLightInput() {
  WalkWorldTree([](int, int) {});

  for (int l = 0; l < bsp.numleafs; l++) {
    const BspLeaf &leaf = bsp.leafs[l];
    int first = leaf.first_marksurface;
    int count = leaf.marksurface_count;
    if (first + count > bsp.nummarksurfaces)
      FatalError(
          "ValidateLightInput: leaf %i lists marksurfaces %i to %i, outside the %i marksurfaces", l,
          first, first + count - 1, bsp.nummarksurfaces);
    for (int m = first; m < first + count; m++)
      if (bsp.marksurfaces[m] >= bsp.numfaces)
        FatalError(
            "ValidateLightInput: marksurface %i of leaf %i names face %i, outside the %i faces", m,
            l, bsp.marksurfaces[m], bsp.numfaces);
  }

  for (int f = 0; f < bsp.numfaces; f++) {
    const BspFace &face = bsp.faces[f];
    if (face.plane_index < 0 || face.plane_index >= bsp.numplanes)
      FatalError("ValidateLightInput: face %i uses plane %i, outside the %i planes", f,
                 face.plane_index, bsp.numplanes);
    if (face.texinfo_index < 0 || face.texinfo_index >= bsp.numtexinfo)
      FatalError("ValidateLightInput: face %i uses texinfo %i, outside the %i texinfo", f,
                 face.texinfo_index, bsp.numtexinfo);
    // A face without edges reads no surfedge; lighting it ends the run with
    // "Bad lightmap size" (its extents are empty), a special one is passed over.
    if (face.edge_count < 1) continue;
    if (face.first_edge < 0 || (long long)face.first_edge + face.edge_count > bsp.numsurfedges)
      FatalError("ValidateLightInput: face %i uses surfedges %i to %lli, outside the %i surfedges",
                 f, face.first_edge, (long long)face.first_edge + face.edge_count - 1,
                 bsp.numsurfedges);
    for (int i = 0; i < face.edge_count; i++) {
      long long e = bsp.surfedges[face.first_edge + i];
      long long edge = e >= 0 ? e : -e;
      if (edge >= bsp.numedges)
        FatalError(
            "ValidateLightInput: surfedge %i of face %i names edge %lli, outside the %i edges",
            face.first_edge + i, f, edge, bsp.numedges);
      int vertex = e >= 0 ? bsp.edges[edge].vertices[0] : bsp.edges[edge].vertices[1];
      if (vertex >= bsp.numvertexes)
        FatalError(
            "ValidateLightInput: edge %lli of face %i names vertex %i, outside the %i vertexes",
            edge, f, vertex, bsp.numvertexes);
    }
  }
}

void BuildFaceLeafLists() {
  // Two passes over the marksurfaces: the first counts the leafs of every
  // face, the second puts each leaf into its face's part of the table. Both
  // walk the leafs in order, so each list is in increasing leaf order.
  std::vector<int> counts(MAX_MAP_FACES, 0);
  long long total = 0;
  for (int l = 0; l < bsp.numleafs; l++) {
    const BspLeaf &leaf = bsp.leafs[l];
    total += leaf.marksurface_count;
    if (total > MAX_FACE_LEAF_ENTRIES)
      FatalError(
          "BuildFaceLeafLists: leafs 0 to %i name faces %lli times, more than "
          "MAX_FACE_LEAF_ENTRIES (%i)",
          l, total, MAX_FACE_LEAF_ENTRIES);
    for (int m = 0; m < leaf.marksurface_count; m++) {
      int face = bsp.marksurfaces[leaf.first_marksurface + m];
      if (face >= MAX_MAP_FACES) FatalError("BuildFaceLeafLists: face %i, MAX_MAP_FACES", face);
      counts[face]++;
    }
  }
  std::vector<int> first(MAX_MAP_FACES, 0);
  int next = 0;
  for (int f = 0; f < MAX_MAP_FACES; f++) {
    first[f] = next;
    next += counts[f];
  }
  light_work.face_leaf_table.assign((size_t)total, 0);
  std::vector<int> filled(first);
  for (int l = 0; l < bsp.numleafs; l++) {
    const BspLeaf &leaf = bsp.leafs[l];
    for (int m = 0; m < leaf.marksurface_count; m++)
      light_work.face_leaf_table[filled[bsp.marksurfaces[leaf.first_marksurface + m]]++] = l;
  }
  for (int f = 0; f < MAX_MAP_FACES; f++) {
    light_work.face_leafs[f].count = counts[f];
    light_work.face_leafs[f].leafs =
        counts[f] ? light_work.face_leaf_table.data() + first[f] : nullptr;
  }
}

int LeafForPoint(const Vector3 &point) {
  int node = 0;
  for (;;) {
    const BspNode &n = bsp.nodes[node];
    const BspPlane &plane = bsp.planes[n.plane_index];
    double d = VecDot(point, plane.normal) - plane.distance;
    if (d == 0) return -1;
    int child = n.children[d > 0 ? 0 : 1];
    if (child < 0) return ~child;
    node = child;
  }
}

int LeafCanSeeLeaf(int a, int b) {
  if (a == -1 || b == -1) return 1;
  if (light_settings.transparent_water &&
      (bsp.leafs[a].contents != LEAF_EMPTY || bsp.leafs[b].contents != LEAF_EMPTY))
    return 1;
  int offset = bsp.leafs[a].vis_offset;
  if (offset == -1) return 1;
  if (!light_settings.fast_lighting) return 1;

  // A row that starts or runs past the end of the lump ends at the lump's
  // end: the leafs it does not reach are not seen.
  if (offset < 0 || offset >= bsp.visdatasize) return 0;
  const uint8_t *row = bsp.visdata + offset;
  const uint8_t *end = bsp.visdata + bsp.visdatasize;
  long long v = 1;
  while (v < bsp.numleafs && row < end) {
    uint8_t c = *row;
    if (c == 0) {
      if (row + 1 >= end) return 0;
      v += 8LL * row[1];
      if (b < v) return 0;
      row += 2;
    } else {
      // Leaf 0 has no bit: it is never seen from a leaf with a row.
      if (b < v) return 0;
      if (b < v + 8) return (c >> (b - v)) & 1;
      v += 8;
      row++;
    }
  }
  return 0;
}

namespace {

// What a subtree of the trace tree holds, for the walk tree.
enum SubtreeLeafs : unsigned char { MIXED_LEAFS, NO_SOLID_LEAF, ONLY_SOLID_LEAFS };

// Fills light_work.walk_nodes, walk_root and walk_depth from trace_nodes.
//
// Why the cut tree gives every segment the same answer as the full one:
// - A subtree that holds no solid leaf. A piece that enters it is never
//   answered 0 there (every leaf it reaches is open, and no crossing node in
//   it has a solid child); every far half pushed there is taken off again
//   before the walk leaves the subtree (the pending halves are last in,
//   first out); and the walk leaves it with the piece's own back end (the
//   last half of a split keeps the back end of the piece that was split), so
//   the next half taken off the stack starts where it would after an open
//   leaf. The walk goes on exactly as if the piece had met an open leaf.
// - A subtree whose leafs are all solid. A piece that enters it goes down a
//   level at every node, or is answered 0 at a crossing node with a solid
//   child, so it ends at a solid leaf: 0, as at a solid leaf in its place.
//   A crossing node above with such a child answers 0 in the cut tree; the
//   full walk answers 0 there too, because it walks both halves unless it
//   is answered 0 first, and the half into that child is answered 0.
// The nodes that stay keep their planes, so each piece that reaches one is
// cut at the same points as in the full tree.
void BuildWalkTree() {
  const std::vector<TraceNode> &full = light_work.trace_nodes;
  std::vector<unsigned char> holds(full.size(), MIXED_LEAFS);
  auto child_holds = [&](int child) {
    if (child < 0) return child == LEAF_SOLID ? ONLY_SOLID_LEAFS : NO_SOLID_LEAF;
    return (SubtreeLeafs)holds[child];
  };
  // Records are in depth-first order, so a child's record follows its parent's.
  for (size_t r = full.size(); r-- > 0;) {
    const SubtreeLeafs front = child_holds(full[r].children[0]);
    const SubtreeLeafs back = child_holds(full[r].children[1]);
    holds[r] = front == back ? front : MIXED_LEAFS;
  }
  // A cut subtree becomes a leaf child: solid, or one that lets light
  // through (which contents it has does not matter to the walk).
  auto walk_child = [&](int child) {
    if (child >= 0 && holds[child] == MIXED_LEAFS) return child;
    return child_holds(child) == ONLY_SOLID_LEAFS ? LEAF_SOLID : LEAF_EMPTY;
  };
  light_work.walk_nodes.clear();
  light_work.walk_parent.clear();
  light_work.walk_depth = 0;
  light_work.walk_generation++;
  if (full.empty()) {
    light_work.walk_root = 0;
    return;
  }
  light_work.walk_root = walk_child(0);
#ifdef MORVA_LIGHT_NO_SKIPS
  // The build that skips nothing walks the whole tree, to be compared with.
  light_work.walk_nodes = full;
  light_work.walk_parent = light_work.trace_parent;
  light_work.walk_root = 0;
  light_work.walk_depth = light_work.trace_depth;
  return;
#endif
  if (light_work.walk_root < 0) return;
  // The kept nodes in depth-first order, front child first; a child's
  // index is patched when the child gets its record.
  struct Pending {
    int node;
    int depth;
    int parent_record;
    int side;
  };
  std::vector<Pending> stack;
  stack.push_back({0, 1, -1, 0});
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    const int record = (int)light_work.walk_nodes.size();
    if (at.parent_record >= 0) light_work.walk_nodes[at.parent_record].children[at.side] = record;
    TraceNode t = full[at.node];
    for (int side = 0; side < 2; side++) t.children[side] = walk_child(t.children[side]);
    light_work.walk_nodes.push_back(t);
    light_work.walk_parent.push_back(at.parent_record);
    light_work.walk_depth = std::max(light_work.walk_depth, at.depth);
    for (int side = 1; side >= 0; side--)
      if (t.children[side] >= 0) stack.push_back({t.children[side], at.depth + 1, record, side});
  }
}

}  // namespace

void BuildTraceTree() {
  light_work.trace_nodes.assign(bsp.numnodes, TraceNode{});
  light_work.trace_depth = 0;
  // Records are handed out in the walk's order (depth first, front child
  // first); a node child's index is the record its child takes when reached.
  std::vector<int> record_of(bsp.numnodes, -1);
  std::vector<int> order;
  order.reserve(bsp.numnodes);
  WalkWorldTree([&](int node, int depth) {
    record_of[node] = (int)order.size();
    order.push_back(node);
    if (depth > light_work.trace_depth) light_work.trace_depth = depth;
  });
  light_work.trace_nodes.resize(order.size());
  for (size_t r = 0; r < order.size(); r++) {
    const BspNode &node = bsp.nodes[order[r]];
    const BspPlane &plane = bsp.planes[node.plane_index];
    TraceNode &t = light_work.trace_nodes[r];
    t.type = plane.type;
    t.normal = plane.normal;
    t.distance = plane.distance;
    for (int side = 0; side < 2; side++) {
      int child = node.children[side];
      t.children[side] = child < 0 ? bsp.leafs[~child].contents : record_of[child];
    }
  }
  // Brush models with "_shadow" join the solid space (light/shadow.h).
  GraftShadowModels();
  light_work.trace_parent.assign(light_work.trace_nodes.size(), -1);
  for (size_t r = 0; r < light_work.trace_nodes.size(); r++)
    for (int side = 0; side < 2; side++)
      if (light_work.trace_nodes[r].children[side] >= 0)
        light_work.trace_parent[light_work.trace_nodes[r].children[side]] = (int)r;
  BuildWalkTree();
  BuildSkyTree();
}

namespace {

// The distances of a piece's two ends from a trace node's plane: the axial
// types take one coordinate, the others the full dot product. Every walk of
// the trace tree forms them here, so that they agree to the last bit.
inline void PieceDistances(const TraceNode &t, float f0, float f1, float f2, float b0, float b1,
                           float b2, double &front_d, double &back_d) {
  switch (t.type) {
    case PLANE_AXIAL_X:
      front_d = (double)f0 - t.distance;
      back_d = (double)b0 - t.distance;
      break;
    case PLANE_AXIAL_Y:
      front_d = (double)f1 - t.distance;
      back_d = (double)b1 - t.distance;
      break;
    case PLANE_AXIAL_Z:
      front_d = (double)f2 - t.distance;
      back_d = (double)b2 - t.distance;
      break;
    default:
      front_d = (double)f0 * t.normal[0] + (double)f1 * t.normal[1] + (double)f2 * t.normal[2] -
                t.distance;
      back_d = (double)b0 * t.normal[0] + (double)b1 * t.normal[1] + (double)b2 * t.normal[2] -
               t.distance;
      break;
  }
}

// The point where a crossing piece is cut: front + frac x (back - front),
// formed in double and rounded to float.
inline void PieceSplit(double front_d, double back_d, float f0, float f1, float f2, float b0,
                       float b1, float b2, float &m0, float &m1, float &m2) {
  const double frac = front_d / (front_d - back_d);
  m0 = (float)(f0 + frac * ((double)b0 - f0));
  m1 = (float)(f1 + frac * ((double)b1 - f1));
  m2 = (float)(f2 + frac * ((double)b2 - f2));
}

// The walk of LineIsClear from root (a record of nodes, or a leaf's
// contents) with a stack buffer of at least the tree's depth entries.
// The ends of the piece being walked are kept in locals (registers) rather
// than in vectors. With Report set, *blocker is set to the node at which a
// blocked segment was stopped (the node whose solid child a piece reached).
template <bool Report>
int LineIsClearWith(const TraceNode *nodes, int root, const Vector3 &start, const Vector3 &end,
                    TraceStackEntry *stack, int *blocker) {
  int depth = 0;
  int node = root;
  int parent = -1;
  float f0 = start[0], f1 = start[1], f2 = start[2];  // front: where the piece starts
  float b0 = end[0], b1 = end[1], b2 = end[2];        // back: where it ends
  for (;;) {
    while (node < 0) {
      if (node == LEAF_SOLID) {
        if constexpr (Report) *blocker = parent;
        return 0;
      }
      if (depth == 0) return 1;
      const TraceStackEntry &entry = stack[--depth];
      f0 = b0, f1 = b1, f2 = b2;
      b0 = entry.point[0], b1 = entry.point[1], b2 = entry.point[2];
      if constexpr (Report) parent = entry.node;
      node = nodes[entry.node].children[!entry.side];
    }
    const TraceNode &t = nodes[node];
    double front_d, back_d;
    PieceDistances(t, f0, f1, f2, b0, b1, b2, front_d, back_d);
    if constexpr (Report) parent = node;
    if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
      node = t.children[0];
      continue;
    }
    if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
      node = t.children[1];
      continue;
    }
    // The piece crosses the plane, so both of its halves will be walked
    // unless a solid leaf is met first: a solid child blocks the segment
    // whatever the other half meets.
    if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) {
      if constexpr (Report) *blocker = node;
      return 0;
    }
    const int side = front_d < 0 ? 1 : 0;
    float m0, m1, m2;
    PieceSplit(front_d, back_d, f0, f1, f2, b0, b1, b2, m0, m1, m2);
    // Each entry belongs to a distinct node on the path from the root, so
    // the stack never holds more than trace_depth entries.
    TraceStackEntry &pending = stack[depth++];
    pending.point[0] = b0, pending.point[1] = b1, pending.point[2] = b2;
    pending.side = side;
    pending.node = node;
    b0 = m0, b1 = m1, b2 = m2;
    node = t.children[side];
  }
}

// With Report set the walk is that of the full tree (trace_nodes), whose
// record numbers the blocker names; else that of the cut walk tree, which
// gives the same answer with fewer steps.
template <bool Report>
int LineIsClearReport(const Vector3 &start, const Vector3 &end, int *blocker) {
  if (light_work.trace_nodes.empty()) FatalError("LineIsClear: the trace tree has not been built");
  const TraceNode *nodes = Report ? light_work.trace_nodes.data() : light_work.walk_nodes.data();
  const int root = Report ? 0 : light_work.walk_root;
  const int tree_depth = Report ? light_work.trace_depth : light_work.walk_depth;
  if (tree_depth <= TRACE_STACK_ENTRIES) {
    TraceStackEntry stack[TRACE_STACK_ENTRIES];
    return LineIsClearWith<Report>(nodes, root, start, end, stack, blocker);
  }
  // Never destroyed: see "Per-thread objects" in common/platform.h.
  thread_local std::vector<TraceStackEntry> &deep_stack = *new std::vector<TraceStackEntry>;
  if ((int)deep_stack.size() < tree_depth) deep_stack.resize(tree_depth);
  return LineIsClearWith<Report>(nodes, root, start, end, deep_stack.data(), blocker);
}

}  // namespace

namespace {

// The walk of the walk tree from root (a record, or a leaf's contents).
int WalkTreeIsClear(int root, const Vector3 &start, const Vector3 &end) {
  if (light_work.trace_nodes.empty()) FatalError("LineIsClear: the trace tree has not been built");
  const TraceNode *nodes = light_work.walk_nodes.data();
  if (light_work.walk_depth <= TRACE_STACK_ENTRIES) {
    TraceStackEntry stack[TRACE_STACK_ENTRIES];
    return LineIsClearWith<false>(nodes, root, start, end, stack, nullptr);
  }
  // Never destroyed: see "Per-thread objects" in common/platform.h.
  thread_local std::vector<TraceStackEntry> &deep_stack = *new std::vector<TraceStackEntry>;
  if ((int)deep_stack.size() < light_work.walk_depth) deep_stack.resize(light_work.walk_depth);
  return LineIsClearWith<false>(nodes, root, start, end, deep_stack.data(), nullptr);
}

inline bool InBox(const WalkStart &from, const Vector3 &p) {
  return p[0] >= from.low[0] && p[0] <= from.high[0] && p[1] >= from.low[1] &&
         p[1] <= from.high[1] && p[2] >= from.low[2] && p[2] <= from.high[2];
}

}  // namespace

void FindWalkStart(const Vector3 &start, const Vector3 &low, const Vector3 &high, WalkStart &out) {
  out.start = start;
  out.low = low;
  out.high = high;
  out.path_length = 0;
  int node = light_work.walk_root;
#ifdef MORVA_LIGHT_NO_SKIPS
  // The build that skips nothing walks every segment from the root.
  out.node = node;
  return;
#endif
  const TraceNode *nodes = light_work.walk_nodes.data();
  const float s0 = start[0], s1 = start[1], s2 = start[2];
  while (node >= 0) {
    const TraceNode &t = nodes[node];
    double start_d, unused;
    PieceDistances(t, s0, s1, s2, s0, s1, s2, start_d, unused);
    // The corners of the box with the least and the greatest distance. The
    // walk forms a point's distance from float coordinates by exact products
    // and rounded sums in a fixed order, and rounding never reverses an
    // order, so the distance it forms for any point of the box lies between
    // the two formed here the same way (an axial plane reads one coordinate).
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      const bool up = (unsigned)t.type < 3 || t.normal[a] >= 0;  // any other type: a general plane
      lo[a] = up ? low[a] : high[a];
      hi[a] = up ? high[a] : low[a];
    }
    double low_d, high_d;
    PieceDistances(t, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], low_d, high_d);
    // The walk's two tests, decided alike for every end in the box: the
    // whole segment goes to the front child, or to the back child; anything
    // else (a split for some end, or not known) ends the common part.
    if (start_d > -TRACE_EPSILON && low_d > -TRACE_EPSILON)
      node = t.children[0];
    else if (start_d < TRACE_EPSILON && high_d < TRACE_EPSILON &&
             (start_d <= -TRACE_EPSILON || high_d <= -TRACE_EPSILON))
      node = t.children[1];
    else
      break;
  }
  out.node = node;
}

void WalkStartAtRoot(const Vector3 &start, WalkStart &out) {
  out.start = start;
  out.path_length = 0;
  for (int a = 0; a < 3; a++) {
    out.low[a] = INFINITY;
    out.high[a] = -INFINITY;
  }
  out.node = light_work.walk_root;
}

int LineIsClearFrom(const WalkStart &from, const Vector3 &end) {
  return WalkTreeIsClear(InBox(from, end) ? from.node : light_work.walk_root, from.start, end);
}

namespace {

// One walk of LinesAreClear: the piece being walked, the node it is at and
// the far halves still to walk. An entry holds both ends of its half (the
// split point and the end of the piece that was split), which are the ends
// LineIsClear's walk gives that half when it takes it off its stack.
struct PairWalk {
  float f0, f1, f2;  // front: where the piece starts
  float b0, b1, b2;  // back: where it ends
  int node;
  int depth;
  int result;  // -1 while walking, then 0 or 1
  struct Entry {
    float front[3];
    float back[3];
    int child;
  } stack[TRACE_STACK_ENTRIES];
};

inline void StartPairWalk(PairWalk &w, int root, const Vector3 &start, const Vector3 &end) {
  w.f0 = start[0], w.f1 = start[1], w.f2 = start[2];
  w.b0 = end[0], w.b1 = end[1], w.b2 = end[2];
  w.node = root;
  w.depth = 0;
  w.result = -1;
  // A tree cut down to one leaf answers at once.
  if (root < 0) w.result = root != LEAF_SOLID;
}

// One node of LineIsClear's walk, with the same distances, tests and split
// points: the pieces that reach each node are the ones LineIsClear walks
// there, in the same order. A half that goes into a leaf that is not solid
// is passed over at once (it lets light through), so the other half needs no
// entry of its own. Sets result when the walk ends.
inline __attribute__((always_inline)) void StepPairWalk(const TraceNode *nodes, PairWalk &w) {
  const TraceNode &t = nodes[w.node];
  double front_d, back_d;
  PieceDistances(t, w.f0, w.f1, w.f2, w.b0, w.b1, w.b2, front_d, back_d);
  int next;
  if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
    next = t.children[0];
  } else if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
    next = t.children[1];
  } else {
    if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) {
      w.result = 0;
      return;
    }
    const int side = front_d < 0 ? 1 : 0;
    float m0, m1, m2;
    PieceSplit(front_d, back_d, w.f0, w.f1, w.f2, w.b0, w.b1, w.b2, m0, m1, m2);
    const int near = t.children[side], far = t.children[side ^ 1];
    if (near < 0) {
      // On to the far half [mid, back].
      w.f0 = m0, w.f1 = m1, w.f2 = m2;
      next = far;
    } else {
      if (far >= 0) {
        // As in LineIsClear, at most one entry per node on a path.
        PairWalk::Entry &pending = w.stack[w.depth++];
        pending.front[0] = m0, pending.front[1] = m1, pending.front[2] = m2;
        pending.back[0] = w.b0, pending.back[1] = w.b1, pending.back[2] = w.b2;
        pending.child = far;
      }
      // The near half [front, mid].
      w.b0 = m0, w.b1 = m1, w.b2 = m2;
      next = near;
    }
  }
  while (next < 0) {
    if (next == LEAF_SOLID) {
      w.result = 0;
      return;
    }
    if (w.depth == 0) {
      w.result = 1;
      return;
    }
    const PairWalk::Entry &entry = w.stack[--w.depth];
    w.f0 = entry.front[0], w.f1 = entry.front[1], w.f2 = entry.front[2];
    w.b0 = entry.back[0], w.b1 = entry.back[1], w.b2 = entry.back[2];
    next = entry.child;
  }
  w.node = next;
}

}  // namespace

namespace {

// Two walks on nodes, from root_a and root_b, taking a node each in turn:
// they do not depend on each other, so the processor overlaps their work.
void StepPairWalks(const TraceNode *nodes, int root_a, const Vector3 &start_a, const Vector3 &end_a,
                   int root_b, const Vector3 &start_b, const Vector3 &end_b, int &clear_a,
                   int &clear_b) {
  PairWalk a, b;
  StartPairWalk(a, root_a, start_a, end_a);
  StartPairWalk(b, root_b, start_b, end_b);
  while (a.result < 0 && b.result < 0) {
    StepPairWalk(nodes, a);
    StepPairWalk(nodes, b);
  }
  while (a.result < 0) StepPairWalk(nodes, a);
  while (b.result < 0) StepPairWalk(nodes, b);
  clear_a = a.result;
  clear_b = b.result;
}

// The walks of two segments from root_a and root_b in the walk tree.
void PairOfWalks(int root_a, const Vector3 &start_a, const Vector3 &end_a, int root_b,
                 const Vector3 &start_b, const Vector3 &end_b, int &clear_a, int &clear_b) {
  if (light_work.trace_nodes.empty()) FatalError("LineIsClear: the trace tree has not been built");
  if (light_work.walk_depth > TRACE_STACK_ENTRIES) {
    clear_a = WalkTreeIsClear(root_a, start_a, end_a);
    clear_b = WalkTreeIsClear(root_b, start_b, end_b);
    return;
  }
  // Both walk the cut tree.
  StepPairWalks(light_work.walk_nodes.data(), root_a, start_a, end_a, root_b, start_b, end_b,
                clear_a, clear_b);
}

}  // namespace

void LinesAreClearOnFamily(const FamilyTree &tree, const Vector3 &start_a, const Vector3 &end_a,
                           const Vector3 &start_b, const Vector3 &end_b, int &clear_a,
                           int &clear_b) {
  // As PairOfWalks, on the family tree (no deeper than the walk tree, which
  // BuildFamilyTree checked against the pair walks' stacks).
  StepPairWalks(tree.nodes.data(), tree.root, start_a, end_a, tree.root, start_b, end_b, clear_a,
                clear_b);
}

void LinesAreClear(const Vector3 &start_a, const Vector3 &end_a, const Vector3 &start_b,
                   const Vector3 &end_b, int &clear_a, int &clear_b) {
  PairOfWalks(light_work.walk_root, start_a, end_a, light_work.walk_root, start_b, end_b, clear_a,
              clear_b);
}

void LinesAreClearFrom(const WalkStart &from, const Vector3 &end_a, const Vector3 &end_b,
                       int &clear_a, int &clear_b) {
  const int root = light_work.walk_root;
  PairOfWalks(InBox(from, end_a) ? from.node : root, from.start, end_a,
              InBox(from, end_b) ? from.node : root, from.start, end_b, clear_a, clear_b);
}

namespace {

// Replays the walk of the segment from from.start to end down the
// remembered path only: at each node of the path the piece that the walk
// has there is formed with the walk's own distances and split points (the
// near half [front, mid] when the path goes on to the near child, the far
// half [mid, back] when it goes on to the far one, which the walk takes
// only after the near half, unless that was stopped first). 0 when that
// piece reaches a solid child or crosses a node with one: the walk, which
// walks every piece until one is stopped, answers 0 too. 1 when the path
// does not settle the segment.
// One piece of a replay and where it stands: -1 while on the path, 0 when
// blocked, 1 when the path does not settle it.
struct ReplayPiece {
  float f0, f1, f2;  // front
  float b0, b1, b2;  // back
  int result;
};

inline void StartReplay(ReplayPiece &p, const Vector3 &start, const Vector3 &end) {
  p.f0 = start[0], p.f1 = start[1], p.f2 = start[2];
  p.b0 = end[0], p.b1 = end[1], p.b2 = end[2];
  p.result = -1;
}

// The piece at one node of the path; toward is the child that the path
// goes on to (-1 at its last node).
inline __attribute__((always_inline)) void ReplayStep(const TraceNode &t, int toward,
                                                      ReplayPiece &p) {
  double front_d, back_d;
  PieceDistances(t, p.f0, p.f1, p.f2, p.b0, p.b1, p.b2, front_d, back_d);
  int child;
  if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
    child = 0;
  } else if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
    child = 1;
  } else {
    if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) {
      p.result = 0;
      return;
    }
    if (toward < 0) {
      p.result = 1;
      return;
    }
    const int side = front_d < 0 ? 1 : 0;
    float m0, m1, m2;
    PieceSplit(front_d, back_d, p.f0, p.f1, p.f2, p.b0, p.b1, p.b2, m0, m1, m2);
    if (side == toward)
      p.b0 = m0, p.b1 = m1, p.b2 = m2;
    else
      p.f0 = m0, p.f1 = m1, p.f2 = m2;
    return;
  }
  if (t.children[child] == LEAF_SOLID)
    p.result = 0;
  else if (child != toward)
    p.result = 1;
}

int ReplayPath(const WalkStart &from, const Vector3 &end) {
  const TraceNode *nodes = light_work.walk_nodes.data();
  ReplayPiece p;
  StartReplay(p, from.start, end);
  for (int i = 0; i < from.path_length && p.result < 0; i++)
    ReplayStep(nodes[from.path[i]], from.toward[i], p);
  return p.result < 0 ? 1 : p.result;
}

// ReplayPath of two ends side by side: their arithmetic does not depend on
// each other, so the processor overlaps it.
void ReplayPathPair(const WalkStart &from, const Vector3 &end_a, const Vector3 &end_b,
                    int &result_a, int &result_b) {
  const TraceNode *nodes = light_work.walk_nodes.data();
  ReplayPiece a, b;
  StartReplay(a, from.start, end_a);
  StartReplay(b, from.start, end_b);
  for (int i = 0; i < from.path_length && (a.result < 0 || b.result < 0); i++) {
    const TraceNode &t = nodes[from.path[i]];
    if (a.result < 0) ReplayStep(t, from.toward[i], a);
    if (b.result < 0) ReplayStep(t, from.toward[i], b);
  }
  result_a = a.result < 0 ? 1 : a.result;
  result_b = b.result < 0 ? 1 : b.result;
}

// The walk from from.node; when it is stopped, the path from from.node to
// the node that stopped it is remembered.
int WalkAndRemember(WalkStart &from, const Vector3 &end) {
  if (light_work.walk_depth > TRACE_STACK_ENTRIES)
    return WalkTreeIsClear(from.node, from.start, end);
  TraceStackEntry stack[TRACE_STACK_ENTRIES];
  int blocker = -1;
  const int clear = LineIsClearWith<true>(light_work.walk_nodes.data(), from.node, from.start, end,
                                          stack, &blocker);
  if (clear || blocker < 0) return clear;
  int length = 0;
  int n = blocker;
  for (; n >= 0 && n != from.node && length < WalkStart::MAX_PATH; n = light_work.walk_parent[n])
    from.path[length++] = n;
  if (n != from.node || length == WalkStart::MAX_PATH) {
    from.path_length = 0;
    return clear;
  }
  from.path[length++] = n;
  std::reverse(from.path, from.path + length);
  const TraceNode *nodes = light_work.walk_nodes.data();
  for (int i = 0; i + 1 < length; i++)
    from.toward[i] = (signed char)(nodes[from.path[i]].children[0] == from.path[i + 1] ? 0 : 1);
  from.toward[length - 1] = -1;
  from.path_length = length;
  return clear;
}

}  // namespace

int LineIsClear(const Vector3 &start, const Vector3 &end) {
  if (light_work.trace_nodes.empty()) FatalError("LineIsClear: the trace tree has not been built");
  // Consecutive segments of a light pass are mostly stopped at the same
  // node: the path from the root to the node that stopped this thread's last
  // blocked segment is replayed first (exact for any segment, see
  // ReplayPath), then the walk, which remembers where it is stopped.
  thread_local WalkStart last;
  thread_local int last_generation = -1;
  if (last_generation != light_work.walk_generation) {
    last.path_length = 0;
    last_generation = light_work.walk_generation;
  }
  last.start = start;
  last.node = light_work.walk_root;
  if (last.node < 0) return last.node != LEAF_SOLID;
  if (last.path_length > 0 && !ReplayPath(last, end)) return 0;
  return WalkAndRemember(last, end);
}

int LineIsClearFromCached(WalkStart &from, const Vector3 &end) {
  if (!InBox(from, end)) return WalkTreeIsClear(light_work.walk_root, from.start, end);
  if (from.node < 0) return from.node != LEAF_SOLID;
  if (from.path_length > 0 && !ReplayPath(from, end)) {
    from.settled++;
    return 0;
  }
  return WalkAndRemember(from, end);
}

void LinesAreClearFromCached(WalkStart &from, const Vector3 &end_a, const Vector3 &end_b,
                             int &clear_a, int &clear_b) {
  const bool in_a = InBox(from, end_a), in_b = InBox(from, end_b);
  if (!in_a || !in_b || from.node < 0 || from.path_length == 0) {
    clear_a = LineIsClearFromCached(from, end_a);
    clear_b = LineIsClearFromCached(from, end_b);
    return;
  }
  int replay_a, replay_b;
  ReplayPathPair(from, end_a, end_b, replay_a, replay_b);
  const int settled_a = !replay_a, settled_b = !replay_b;
  from.settled += settled_a + settled_b;
  clear_a = settled_a ? 0 : WalkAndRemember(from, end_a);
  clear_b = settled_b ? 0 : WalkAndRemember(from, end_b);
}

// ---- Answers known before the walk ---------------------------------------------

int PointInSolid(const Vector3 &point) {
  if (light_work.trace_nodes.empty()) return 0;
  const TraceNode *nodes = light_work.trace_nodes.data();
  const float p0 = point[0], p1 = point[1], p2 = point[2];
  int node = 0;
  for (;;) {
    const TraceNode &t = nodes[node];
    double d, unused;
    PieceDistances(t, p0, p1, p2, p0, p1, p2, d, unused);
    // Within the tolerance of a plane a piece from or to the point may be
    // sent to the other side: undecided.
    if (d >= TRACE_EPSILON)
      node = t.children[0];
    else if (d <= -TRACE_EPSILON)
      node = t.children[1];
    else
      return 0;
    if (node < 0) return node == LEAF_SOLID;
  }
}

int HullIsClear(const Vector3 *points, int count) {
  if (light_work.trace_nodes.empty() || count <= 0) return 0;
  // How far the ends of the walk's pieces may lie from the hull: each split
  // point is rounded to float (at most half a unit in the last place per
  // coordinate) from a point of the piece it cuts, and pieces are cut at most
  // once per node on a path, so never more than trace_depth times in a row.
  // The bound takes a whole unit in the last place of twice the largest
  // coordinate per cut, and one cut more.
  double largest = 1;
  for (int k = 0; k < count; k++)
    for (int a = 0; a < 3; a++) {
      if (!std::isfinite(points[k][a])) return 0;
      largest = std::max(largest, std::fabs((double)points[k][a]));
    }
  int exponent;
  std::frexp(2 * largest, &exponent);
  const double ulp = std::ldexp(1.0, exponent - 24);
  const double slack = (light_work.trace_depth + 1) * ulp * 2 + 1e-6;
  const TraceNode *nodes = light_work.trace_nodes.data();
  // Nodes that some piece may reach; every leaf reached must let light through.
  constexpr int BUDGET = 256;
  int pending[BUDGET];
  int depth = 0, visited = 0;
  pending[depth++] = 0;
  while (depth > 0) {
    const int node = pending[--depth];
    if (node < 0) {
      if (node == LEAF_SOLID) return 0;
      continue;
    }
    if (++visited > BUDGET) return 0;
    const TraceNode &t = nodes[node];
    double low = 0, high = 0;
    for (int k = 0; k < count; k++) {
      double d, unused;
      PieceDistances(t, points[k][0], points[k][1], points[k][2], points[k][0], points[k][1],
                     points[k][2], d, unused);
      if (k == 0 || d < low) low = d;
      if (k == 0 || d > high) high = d;
    }
    // The distances are affine, so over the hull they lie between the
    // extremes at its corners; the pieces' ends lie within slack of it.
    const bool front_only = low - slack > -TRACE_EPSILON;
    const bool back_only = high + slack < -TRACE_EPSILON;
    if (depth + 2 > BUDGET) return 0;
    if (!back_only) pending[depth++] = t.children[0];
    if (!front_only) pending[depth++] = t.children[1];
  }
  return 1;
}

namespace {

// Margin for the rounding of the walk's split points over points whose
// coordinates stay below largest (see HullIsClear).
double SplitSlack(double largest) {
  int exponent;
  std::frexp(2 * std::max(largest, 1.0), &exponent);
  const double ulp = std::ldexp(1.0, exponent - 24);
  return (light_work.trace_depth + 1) * ulp * 2 + 1e-6;
}

// Distance of a point given in double from a trace node's plane.
double PointDistance(const TraceNode &t, const double *p) {
  if ((unsigned)t.type < 3) return p[t.type] - t.distance;  // any other type: a general plane
  return p[0] * t.normal[0] + p[1] * t.normal[1] + p[2] * t.normal[2] - t.distance;
}

}  // namespace

namespace {

// Builds the family tree of BuildFamilyTree: the nodes of the walk tree that
// pieces of the segments between the two boxes may reach, with every node
// at which they may reach one child only passed over.
//
// The points at t of all the segments form the box (1 - t) x from + t x to,
// and the least and the greatest distance from a plane over that box are
// affine in t. Each node is reached with an interval of t that holds the
// parameter of a point of the segment near each point of every piece that
// the walk brings there (within slack: the rounding of the split points, as
// in HullIsClear; the walk tree cuts a piece at most walk_depth <=
// trace_depth times in a row). A piece goes to the front child only with
// points at a distance above -TRACE_EPSILON (the half of a split: about 0 or
// more), to the back child only with points below TRACE_EPSILON, so a child
// keeps the part of the interval where some point of the box lies above
// -reach (below reach), and all of it when every point lies beyond the
// tolerance on the other side. A child whose part is empty gets no piece,
// and no piece crosses its node: every piece goes on to the other child
// whole, so the node can be passed over. The nodes kept have both children
// reachable and keep their planes and their solid children, so the walk of
// a segment between the boxes meets the same pieces at them.
struct FamilyBuilder {
  const TraceNode *nodes;
  const Vector3 &from_low, &from_high, &to_low, &to_high;
  double slack, reach;
  std::vector<TraceNode> &out;
  int visited = 0;
  bool overflow = false;
  bool solid = false;

  // The family node for child (a record of nodes, or a leaf's contents)
  // reached with the parameters t0..t1.
  int Build(int child, double t0, double t1) {
    for (;;) {
      if (child < 0) {
        if (child == LEAF_SOLID) solid = true;
        return child;
      }
      if (++visited > FAMILY_BUDGET) {
        overflow = true;
        return LEAF_EMPTY;
      }
      const TraceNode &t = nodes[child];
      // The corners of each box with the least and the greatest distance
      // (the normal's signs choose them, as in FindWalkStart).
      float lo_f[3], hi_f[3], lo_t[3], hi_t[3];
      for (int a = 0; a < 3; a++) {
        const bool up =
            (unsigned)t.type < 3 || t.normal[a] >= 0;  // any other type: a general plane
        lo_f[a] = up ? from_low[a] : from_high[a];
        hi_f[a] = up ? from_high[a] : from_low[a];
        lo_t[a] = up ? to_low[a] : to_high[a];
        hi_t[a] = up ? to_high[a] : to_low[a];
      }
      double low_from, high_from, low_to, high_to;
      PieceDistances(t, lo_f[0], lo_f[1], lo_f[2], hi_f[0], hi_f[1], hi_f[2], low_from, high_from);
      PieceDistances(t, lo_t[0], lo_t[1], lo_t[2], hi_t[0], hi_t[1], hi_t[2], low_to, high_to);
      const double least =
          std::min((1 - t0) * low_from + t0 * low_to, (1 - t1) * low_from + t1 * low_to);
      const double greatest =
          std::max((1 - t0) * high_from + t0 * high_to, (1 - t1) * high_from + t1 * high_to);
      if (least - slack > -TRACE_EPSILON) {
        child = t.children[0];
        continue;
      }
      if (greatest + slack < -TRACE_EPSILON) {
        child = t.children[1];
        continue;
      }
      // The part of t0..t1 where the greatest distance lies above -reach
      // (above set), or the least one below reach; empty when u0 > u1.
      auto part = [&](bool above, double &u0, double &u1) {
        u0 = t0, u1 = t1;
        const double at_from = above ? high_from : low_from, at_to = above ? high_to : low_to;
        const double sign = above ? 1 : -1;
        // sign x (at_from + u x (at_to - at_from)) + reach > 0
        const double offset = sign * at_from + reach, rate = sign * (at_to - at_from);
        if (rate == 0) {
          if (!(offset > 0)) u0 = 1, u1 = 0;
          return;
        }
        const double u = -offset / rate;
        if (rate > 0)
          u0 = std::max(u0, u - FAMILY_WIDEN);
        else
          u1 = std::min(u1, u + FAMILY_WIDEN);
      };
      double front0, front1, back0, back1;
      part(true, front0, front1);
      part(false, back0, back1);
      const bool to_front = front0 <= front1, to_back = back0 <= back1;
      if (!to_front && !to_back) {
        // Not met for an interval that holds a parameter; given up rather
        // than taken for a node that no piece reaches.
        overflow = true;
        return LEAF_EMPTY;
      }
      if (!to_back) {
        child = t.children[0], t0 = front0, t1 = front1;
        continue;
      }
      if (!to_front) {
        child = t.children[1], t0 = back0, t1 = back1;
        continue;
      }
      const int record = (int)out.size();
      out.push_back(t);
      const int front = Build(t.children[0], front0, front1);
      const int back = Build(t.children[1], back0, back1);
      out[record].children[0] = front;
      out[record].children[1] = back;
      return record;
    }
  }

  // Nodes looked at before the family is given up.
  static constexpr int FAMILY_BUDGET = 512;
  // Added to the parameters found, for their rounding.
  static constexpr double FAMILY_WIDEN = 1e-9;
};

}  // namespace

int BuildFamilyTree(const Vector3 &from_low, const Vector3 &from_high, const Vector3 &to_low,
                    const Vector3 &to_high, FamilyTree &tree) {
  tree.nodes.clear();
  tree.root = LEAF_EMPTY;
  // The walks on the family tree keep their pending halves on a stack of
  // TRACE_STACK_ENTRIES; the family tree is no deeper than the walk tree.
  if (light_work.trace_nodes.empty() || light_work.walk_depth > TRACE_STACK_ENTRIES) return -1;
  double largest = 1;
  for (const Vector3 *v : {&from_low, &from_high, &to_low, &to_high})
    for (int a = 0; a < 3; a++) {
      if (!std::isfinite((*v)[a])) return -1;
      largest = std::max(largest, std::fabs((double)(*v)[a]));
    }
  const double slack = SplitSlack(largest);
  FamilyBuilder builder{light_work.walk_nodes.data(), from_low,  from_high, to_low, to_high, slack,
                        TRACE_EPSILON + slack,        tree.nodes};
  tree.root = builder.Build(light_work.walk_root, 0.0, 1.0);
  if (builder.overflow) {
    tree.nodes.clear();
    tree.root = LEAF_EMPTY;
    return -1;
  }
  return builder.solid ? 0 : 1;
}

int LineIsClearOnFamily(const FamilyTree &tree, const Vector3 &start, const Vector3 &end) {
  TraceStackEntry stack[TRACE_STACK_ENTRIES];
  return LineIsClearWith<false>(tree.nodes.data(), tree.root, start, end, stack, nullptr);
}

int BoxSegmentsBlocked(const Vector3 &from_low, const Vector3 &from_high, const Vector3 &to_low,
                       const Vector3 &to_high) {
  if (light_work.trace_nodes.empty()) return 0;
  double largest = 1;
  for (const Vector3 *v : {&from_low, &from_high, &to_low, &to_high})
    for (int a = 0; a < 3; a++) {
      if (!std::isfinite((*v)[a])) return 0;
      largest = std::max(largest, std::fabs((double)(*v)[a]));
    }
  const double margin = TRACE_EPSILON + SplitSlack(largest);
  // A probe between the boxes' centres finds a solid leaf to try.
  Vector3 from_mid, to_mid;
  for (int a = 0; a < 3; a++) {
    from_mid[a] = (float)(((double)from_low[a] + from_high[a]) * 0.5);
    to_mid[a] = (float)(((double)to_low[a] + to_high[a]) * 0.5);
  }
  int blocker = -1;
  if (LineIsClearReport<true>(from_mid, to_mid, &blocker) || blocker < 0) return 0;
  const TraceNode &stop = light_work.trace_nodes[blocker];
  for (int solid_side = 0; solid_side < 2; solid_side++) {
    if (stop.children[solid_side] != LEAF_SOLID) continue;
    // The solid leaf's cell: the side taken at every node from the root to
    // the blocker, and the solid side there. Its part at least margin inside
    // every plane: the parameters t of the probe's line that lie in it.
    double fm[3], tm[3];
    for (int a = 0; a < 3; a++) fm[a] = from_mid[a], tm[a] = to_mid[a];
    double t_low = 0, t_high = 1;
    auto clip = [&](const TraceNode &t, int side) {
      const double sign = side ? -1 : 1;
      const double d0 = sign * PointDistance(t, fm), d1 = sign * PointDistance(t, tm);
      // d0 + u (d1 - d0) >= margin
      if (d1 == d0) {
        if (d0 < margin) t_high = -1;
        return;
      }
      const double u = (margin - d0) / (d1 - d0);
      if (d1 > d0)
        t_low = std::max(t_low, u);
      else
        t_high = std::min(t_high, u);
    };
    clip(stop, solid_side);
    for (int child = blocker, n = light_work.trace_parent[blocker]; n >= 0;
         child = n, n = light_work.trace_parent[n])
      clip(light_work.trace_nodes[n], light_work.trace_nodes[n].children[0] == child ? 0 : 1);
    if (!(t_low < t_high)) continue;
    const double t = (t_low + t_high) * 0.5;
    // The points at t of all segments between the boxes form the box
    // (1 - t) x from + t x to; every corner of it must lie margin inside
    // every plane of the cell. Then, by convexity, so does the point at t of
    // every such segment, which the walk carries into the solid leaf.
    double low[3], high[3];
    for (int a = 0; a < 3; a++) {
      low[a] = (1 - t) * from_low[a] + t * to_low[a];
      high[a] = (1 - t) * from_high[a] + t * to_high[a];
    }
    auto inside = [&](const TraceNode &node, int side) {
      const double sign = side ? -1 : 1;
      for (int c = 0; c < 8; c++) {
        double corner[3];
        for (int a = 0; a < 3; a++) corner[a] = (c >> a) & 1 ? high[a] : low[a];
        if (!(sign * PointDistance(node, corner) >= margin)) return false;
      }
      return true;
    };
    bool all = inside(stop, solid_side);
    for (int child = blocker, n = light_work.trace_parent[blocker]; all && n >= 0;
         child = n, n = light_work.trace_parent[n])
      all =
          inside(light_work.trace_nodes[n], light_work.trace_nodes[n].children[0] == child ? 0 : 1);
    if (all) return 1;
  }
  return 0;
}

void BlockerCache::Clear() {
  node = -1;
  steps.clear();
}

namespace {

// Replays the walk from the root down the remembered path only: at each
// node of the path the piece that the full walk has there is formed with the
// walk's own distances and split points (the near half [front, mid] on the
// side of the front end, the far half [mid, back] on the other side, as the
// walk takes them off its stack). Returns 0 when that piece proves the
// segment blocked: it reaches the solid child of a node, or crosses a node
// that has one, so the full walk, which walks every piece until one meets a
// solid leaf, returns 0 too. Returns 1 when the path does not settle the
// segment (a piece leaves the path, or the last node is not blocking).
// One piece of a replay: ends f[0..2] (front) and f[3..5] (back).
// Returns -1 to go on along the path, 0 when the segment is blocked, 1 when
// the path does not settle it.
inline int ReplayStep(const BlockerStep &step, float *piece) {
  const TraceNode &t = step.node;
  double front_d, back_d;
  PieceDistances(t, piece[0], piece[1], piece[2], piece[3], piece[4], piece[5], front_d, back_d);
  int child;
  if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
    child = 0;
  } else if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
    child = 1;
  } else {
    if (step.solid) return 0;
    if (step.toward < 0) return 1;
    const int side = front_d < 0 ? 1 : 0;
    float m0, m1, m2;
    PieceSplit(front_d, back_d, piece[0], piece[1], piece[2], piece[3], piece[4], piece[5], m0, m1,
               m2);
    float *kept = side == step.toward ? piece + 3 : piece;
    kept[0] = m0, kept[1] = m1, kept[2] = m2;
    return -1;
  }
  if (step.solid & (1 << child)) return 0;
  if (child != step.toward) return 1;
  return -1;
}

// Replays the walk from the root down the remembered path only: at each
// node of the path the piece that the full walk has there is formed with the
// walk's own distances and split points (the near half [front, mid] on the
// side of the front end, the far half [mid, back] on the other side, as the
// walk takes them off its stack). 0 when that piece proves the segment
// blocked: it reaches the solid child of a node, or crosses a node that has
// one, so the full walk, which walks every piece until one meets a solid
// leaf, returns 0 too. 1 when the path does not settle the segment (the
// piece leaves the path, or the last node does not block it). Two segments
// are replayed side by side, which lets their independent arithmetic overlap.
void CachedPathBlocks(const BlockerCache &cache, const Vector3 *const *starts,
                      const Vector3 *const *ends, int count, int *results) {
  float pieces[2][6];
  for (int k = 0; k < count; k++) {
    for (int a = 0; a < 3; a++) pieces[k][a] = (*starts[k])[a], pieces[k][3 + a] = (*ends[k])[a];
    results[k] = -1;
  }
  if (count == 1) results[1] = 1;
  for (const BlockerStep &step : cache.steps) {
    if (results[0] < 0) results[0] = ReplayStep(step, pieces[0]);
    if (results[1] < 0) results[1] = ReplayStep(step, pieces[1]);
    if (results[0] >= 0 && results[1] >= 0) break;
  }
  for (int k = 0; k < count; k++)
    if (results[k] < 0) results[k] = 1;
}

void RememberBlocker(BlockerCache &cache, int blocker) {
  // The path from the root to the blocking node, with the child that leads
  // on at each node (none at the last) and the node's solid children.
  cache.node = blocker;
  cache.steps.clear();
  int next = -1;
  for (int n = blocker; n >= 0; next = n, n = light_work.trace_parent[n]) {
    const TraceNode &t = light_work.trace_nodes[n];
    BlockerStep step;
    step.node = t;
    step.toward = next < 0 ? -1 : (t.children[0] == next ? 0 : 1);
    step.solid = (t.children[0] == LEAF_SOLID ? 1 : 0) | (t.children[1] == LEAF_SOLID ? 2 : 0);
    cache.steps.push_back(step);
  }
  std::reverse(cache.steps.begin(), cache.steps.end());
}

int FullWalkCached(const Vector3 &start, const Vector3 &end, BlockerCache &cache) {
  int blocker = -1;
  const int clear = LineIsClearReport<true>(start, end, &blocker);
  if (!clear && blocker >= 0 && blocker != cache.node) RememberBlocker(cache, blocker);
  return clear;
}

}  // namespace

int LineIsClearCached(const Vector3 &start, const Vector3 &end, BlockerCache &cache) {
  if (cache.node >= 0) {
    const Vector3 *starts[1] = {&start}, *ends[1] = {&end};
    int results[2];
    CachedPathBlocks(cache, starts, ends, 1, results);
    if (!results[0]) {
      cache.settled++;
      return 0;
    }
  }
  return FullWalkCached(start, end, cache);
}

void LinesAreClearCached(const Vector3 &start, const Vector3 &end_a, const Vector3 &end_b,
                         BlockerCache &cache, int &clear_a, int &clear_b) {
  int results[2] = {1, 1};
  if (cache.node >= 0) {
    const Vector3 *starts[2] = {&start, &start}, *ends[2] = {&end_a, &end_b};
    CachedPathBlocks(cache, starts, ends, 2, results);
  }
  cache.settled += !results[0] + !results[1];
  clear_a = results[0] ? FullWalkCached(start, end_a, cache) : 0;
  clear_b = results[1] ? FullWalkCached(start, end_b, cache) : 0;
}
