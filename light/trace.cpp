// Face leafs, visibility culling and the occlusion test of the lighting tool.
//
// The BSP file comes from outside: ValidateLightInput checks every index that
// the walks below follow, so that they can trust the tables afterwards.
#include "light/trace.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/cmdlib.h"
#include "light/settings.h"

FaceLeafList face_leafs[MAX_MAP_FACES];

namespace {

// The leafs of every face's list, face after face; face_leafs point into it.
std::vector<int> face_leaf_table;

// The flat copy of the world tree walked by LineIsClear.
std::vector<TraceNode> trace_nodes;
// Largest number of nodes on one path from the root: bounds the number of
// pending far halves that LineIsClear keeps.
int trace_depth = 0;

// Pending halves of a segment that LineIsClear has still to walk.
struct TraceStackEntry {
  Vector3 point;
  int side;
  int node;
};

// The number of pending halves that fit on the walker's own stack frame; a
// deeper tree uses a per-thread buffer sized to the tree's depth.
constexpr int TRACE_STACK_ENTRIES = 64;

void ResetTraceStateHook() { ResetTraceState(); }
LightResetHook trace_reset_hook(&ResetTraceStateHook);

// Walks the tree under node 0 and calls visit(node, depth) once per node in
// depth-first order, front child first. Fatal when a child or plane index is
// outside its table, or when a node is reached a second time (a cycle, or a
// node shared by two parents: the world's tree must be a tree).
template <typename Visit>
void WalkWorldTree(Visit visit) {
  if (bsp.numnodes <= 0) FatalError("ValidateLightInput: the file has no nodes, so no world tree to light");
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
      FatalError("ValidateLightInput: node %i is reached twice from the world's root node (the tree has a cycle "
                 "or a shared node)",
                 at.node);
    seen[at.node] = 1;
    const BspNode &node = bsp.nodes[at.node];
    if (node.plane_index < 0 || node.plane_index >= bsp.numplanes)
      FatalError("ValidateLightInput: node %i uses plane %i, outside the %i planes", at.node, node.plane_index,
                 bsp.numplanes);
    for (int side = 0; side < 2; side++) {
      int child = node.children[side];
      if (child >= 0) {
        if (child >= bsp.numnodes)
          FatalError("ValidateLightInput: node %i has child node %i, outside the %i nodes", at.node, child,
                     bsp.numnodes);
      } else if (~child >= bsp.numleafs) {
        FatalError("ValidateLightInput: node %i has child leaf %i, outside the %i leafs", at.node, ~child,
                   bsp.numleafs);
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

void ResetTraceState() {
  memset(face_leafs, 0, sizeof face_leafs);
  face_leaf_table.clear();
  face_leaf_table.shrink_to_fit();
  trace_nodes.clear();
  trace_nodes.shrink_to_fit();
  trace_depth = 0;
}

void ValidateLightInput() {
  WalkWorldTree([](int, int) {});

  for (int l = 0; l < bsp.numleafs; l++) {
    const BspLeaf &leaf = bsp.leafs[l];
    int first = leaf.first_marksurface;
    int count = leaf.marksurface_count;
    if (first + count > bsp.nummarksurfaces)
      FatalError("ValidateLightInput: leaf %i lists marksurfaces %i to %i, outside the %i marksurfaces", l, first,
                 first + count - 1, bsp.nummarksurfaces);
    for (int m = first; m < first + count; m++)
      if (bsp.marksurfaces[m] >= bsp.numfaces)
        FatalError("ValidateLightInput: marksurface %i of leaf %i names face %i, outside the %i faces", m, l,
                   bsp.marksurfaces[m], bsp.numfaces);
  }

  for (int f = 0; f < bsp.numfaces; f++) {
    const BspFace &face = bsp.faces[f];
    if (face.plane_index < 0 || face.plane_index >= bsp.numplanes)
      FatalError("ValidateLightInput: face %i uses plane %i, outside the %i planes", f, face.plane_index,
                 bsp.numplanes);
    if (face.texinfo_index < 0 || face.texinfo_index >= bsp.numtexinfo)
      FatalError("ValidateLightInput: face %i uses texinfo %i, outside the %i texinfo", f, face.texinfo_index,
                 bsp.numtexinfo);
    // A face without edges reads no surfedge; lighting it ends the run with
    // "Bad lightmap size" (its extents are empty), a special one is passed over.
    if (face.edge_count < 1) continue;
    if (face.first_edge < 0 || (long long)face.first_edge + face.edge_count > bsp.numsurfedges)
      FatalError("ValidateLightInput: face %i uses surfedges %i to %lli, outside the %i surfedges", f,
                 face.first_edge, (long long)face.first_edge + face.edge_count - 1, bsp.numsurfedges);
    for (int i = 0; i < face.edge_count; i++) {
      long long e = bsp.surfedges[face.first_edge + i];
      long long edge = e >= 0 ? e : -e;
      if (edge >= bsp.numedges)
        FatalError("ValidateLightInput: surfedge %i of face %i names edge %lli, outside the %i edges",
                   face.first_edge + i, f, edge, bsp.numedges);
      int vertex = e >= 0 ? bsp.edges[edge].vertices[0] : bsp.edges[edge].vertices[1];
      if (vertex >= bsp.numvertexes)
        FatalError("ValidateLightInput: edge %lli of face %i names vertex %i, outside the %i vertexes", edge, f,
                   vertex, bsp.numvertexes);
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
  face_leaf_table.assign((size_t)total, 0);
  std::vector<int> filled(first);
  for (int l = 0; l < bsp.numleafs; l++) {
    const BspLeaf &leaf = bsp.leafs[l];
    for (int m = 0; m < leaf.marksurface_count; m++)
      face_leaf_table[filled[bsp.marksurfaces[leaf.first_marksurface + m]]++] = l;
  }
  for (int f = 0; f < MAX_MAP_FACES; f++) {
    face_leafs[f].count = counts[f];
    face_leafs[f].leafs = counts[f] ? face_leaf_table.data() + first[f] : nullptr;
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
  if (light_settings.transparent_water && (bsp.leafs[a].contents != LEAF_EMPTY || bsp.leafs[b].contents != LEAF_EMPTY))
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

void BuildTraceTree() {
  trace_nodes.assign(bsp.numnodes, TraceNode{});
  trace_depth = 0;
  // Records are handed out in the walk's order (depth first, front child
  // first); a node child's index is the record its child takes when reached.
  std::vector<int> record_of(bsp.numnodes, -1);
  std::vector<int> order;
  order.reserve(bsp.numnodes);
  WalkWorldTree([&](int node, int depth) {
    record_of[node] = (int)order.size();
    order.push_back(node);
    if (depth > trace_depth) trace_depth = depth;
  });
  trace_nodes.resize(order.size());
  for (size_t r = 0; r < order.size(); r++) {
    const BspNode &node = bsp.nodes[order[r]];
    const BspPlane &plane = bsp.planes[node.plane_index];
    TraceNode &t = trace_nodes[r];
    t.type = plane.type;
    t.normal = plane.normal;
    t.distance = plane.distance;
    for (int side = 0; side < 2; side++) {
      int child = node.children[side];
      t.children[side] = child < 0 ? bsp.leafs[~child].contents : record_of[child];
    }
  }
}

namespace {

// The walk of LineIsClear with a stack buffer of at least trace_depth entries.
// The ends of the piece being walked are kept in locals (registers) rather
// than in vectors, and the distances are formed exactly as the plain walk
// forms them.
int LineIsClearWith(const Vector3 &start, const Vector3 &end, TraceStackEntry *stack) {
  const TraceNode *nodes = trace_nodes.data();
  int depth = 0;
  int node = 0;
  float f0 = start[0], f1 = start[1], f2 = start[2];  // front: where the piece starts
  float b0 = end[0], b1 = end[1], b2 = end[2];        // back: where it ends
  for (;;) {
    while (node < 0) {
      if (node == LEAF_SOLID) return 0;
      if (depth == 0) return 1;
      const TraceStackEntry &entry = stack[--depth];
      f0 = b0, f1 = b1, f2 = b2;
      b0 = entry.point[0], b1 = entry.point[1], b2 = entry.point[2];
      node = nodes[entry.node].children[!entry.side];
    }
    const TraceNode &t = nodes[node];
    double front_d, back_d;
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
        front_d = (double)f0 * t.normal[0] + (double)f1 * t.normal[1] + (double)f2 * t.normal[2] - t.distance;
        back_d = (double)b0 * t.normal[0] + (double)b1 * t.normal[1] + (double)b2 * t.normal[2] - t.distance;
        break;
    }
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
    if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) return 0;
    const int side = front_d < 0 ? 1 : 0;
    const double frac = front_d / (front_d - back_d);
    const float m0 = (float)(f0 + frac * ((double)b0 - f0));
    const float m1 = (float)(f1 + frac * ((double)b1 - f1));
    const float m2 = (float)(f2 + frac * ((double)b2 - f2));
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

}  // namespace

int LineIsClear(const Vector3 &start, const Vector3 &end) {
  if (trace_nodes.empty()) FatalError("LineIsClear: the trace tree has not been built");
  if (trace_depth <= TRACE_STACK_ENTRIES) {
    TraceStackEntry stack[TRACE_STACK_ENTRIES];
    return LineIsClearWith(start, end, stack);
  }
  thread_local std::vector<TraceStackEntry> deep_stack;
  if ((int)deep_stack.size() < trace_depth) deep_stack.resize(trace_depth);
  return LineIsClearWith(start, end, deep_stack.data());
}
