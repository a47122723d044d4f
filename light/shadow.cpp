// Shadows of brush models: their trees joined to the trace tree.
#include "light/shadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/state.h"
#include "light/trace.h"
#include "light/worldkeys.h"

namespace {

// How far beyond a plane the walks may carry a piece: TRACE_EPSILON, and
// room for the rounding of split points. A leaf or a model node's side is
// left out only when the region lies at least this far from it.
constexpr double GRAFT_MARGIN = 1.0;

// A model tree deeper than this, or a trace tree grown past this many
// records, is refused.
constexpr int MAX_MODEL_DEPTH = 4096;
constexpr size_t MAX_GRAFTED_RECORDS = 1u << 24;

struct Region {
  double low[3], high[3];
};

// The smallest and largest distance of the region's points from the node's
// plane.
void PlaneRange(const TraceNode &t, const Region &r, double &lo, double &hi) {
  if (t.type >= PLANE_AXIAL_X && t.type <= PLANE_AXIAL_Z) {
    lo = r.low[t.type] - t.distance;
    hi = r.high[t.type] - t.distance;
    return;
  }
  lo = hi = -(double)t.distance;
  for (int a = 0; a < 3; a++) {
    const double n = t.normal[a];
    lo += n * (n >= 0 ? r.low[a] : r.high[a]);
    hi += n * (n >= 0 ? r.high[a] : r.low[a]);
  }
}

// The region narrowed to the side of an axial plane (other planes leave it).
Region Side(const TraceNode &t, const Region &r, int side) {
  Region out = r;
  if (t.type >= PLANE_AXIAL_X && t.type <= PLANE_AXIAL_Z) {
    if (side == 0)
      out.low[t.type] = std::max(out.low[t.type], (double)t.distance - GRAFT_MARGIN);
    else
      out.high[t.type] = std::min(out.high[t.type], (double)t.distance + GRAFT_MARGIN);
  }
  return out;
}

TraceNode NodeOf(const BspNode &node) {
  const BspPlane &plane = bsp.planes[node.plane_index];
  TraceNode t{};
  t.type = plane.type;
  t.normal = plane.normal;
  t.distance = plane.distance;
  return t;
}

// Checks the tree of model m from its hull-0 head node.
void ValidateModelTree(int m) {
  const int head = bsp.models[m].head_nodes[0];
  if (head < 0) {
    if (~head >= bsp.numleafs)
      FatalError("shadow of model %i: head leaf %i is outside the %i leafs", m, ~head,
                 bsp.numleafs);
    return;
  }
  if (head >= bsp.numnodes)
    FatalError("shadow of model %i: head node %i is outside the %i nodes", m, head, bsp.numnodes);
  std::vector<unsigned char> seen(bsp.numnodes, 0);
  struct Pending {
    int node, depth;
  };
  std::vector<Pending> stack{{head, 1}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    if (seen[at.node])
      FatalError("shadow of model %i: node %i is reached twice (the tree has a cycle)", m, at.node);
    if (at.depth > MAX_MODEL_DEPTH)
      FatalError("shadow of model %i: the tree is deeper than %i nodes", m, MAX_MODEL_DEPTH);
    seen[at.node] = 1;
    const BspNode &node = bsp.nodes[at.node];
    if (node.plane_index < 0 || node.plane_index >= bsp.numplanes)
      FatalError("shadow of model %i: node %i uses plane %i, outside the %i planes", m, at.node,
                 node.plane_index, bsp.numplanes);
    for (int side = 0; side < 2; side++) {
      const int child = node.children[side];
      if (child >= 0) {
        if (child >= bsp.numnodes)
          FatalError("shadow of model %i: node %i has child node %i, outside the %i nodes", m,
                     at.node, child, bsp.numnodes);
        stack.push_back({child, at.depth + 1});
      } else if (~child >= bsp.numleafs) {
        FatalError("shadow of model %i: node %i has child leaf %i, outside the %i leafs", m,
                   at.node, ~child, bsp.numleafs);
      }
    }
  }
}

struct Grafter {
  std::vector<TraceNode> &nodes;
  int head;  // the model's head node (>= 0), or a leaf reference

  void Grow() {
    if (nodes.size() >= MAX_GRAFTED_RECORDS)
      FatalError("shadows of brush models: the trace tree would exceed %zu nodes",
                 MAX_GRAFTED_RECORDS);
  }

  // A copy of the model's subtree at model_ref for the region, in a leaf of
  // contents world_contents: returns the child reference that stands for it.
  int CopyModel(int model_ref, const Region &region, int world_contents) {
    if (model_ref < 0) {
      const int contents = bsp.leafs[~model_ref].contents;
      return contents == LEAF_SOLID ? LEAF_SOLID : world_contents;
    }
    const BspNode &node = bsp.nodes[model_ref];
    const TraceNode t = NodeOf(node);
    double lo, hi;
    PlaneRange(t, region, lo, hi);
    if (lo >= GRAFT_MARGIN) return CopyModel(node.children[0], region, world_contents);
    if (hi <= -GRAFT_MARGIN) return CopyModel(node.children[1], region, world_contents);
    Grow();
    const int record = (int)nodes.size();
    nodes.push_back(t);
    const int front = CopyModel(node.children[0], Side(t, region, 0), world_contents);
    nodes[record].children[0] = front;
    const int back = CopyModel(node.children[1], Side(t, region, 1), world_contents);
    nodes[record].children[1] = back;
    if (front < 0 && front == back) {
      // Both sides came down to the same leaf: the node changes nothing.
      nodes.pop_back();
      return front;
    }
    return record;
  }

  // Puts the model into every leaf under record that the region may reach.
  void GraftUnder(int record, const Region &region) {
    const TraceNode t = nodes[record];
    double lo, hi;
    PlaneRange(t, region, lo, hi);
    for (int side = 0; side < 2; side++) {
      if (side == 0 && hi <= -GRAFT_MARGIN) continue;
      if (side == 1 && lo >= GRAFT_MARGIN) continue;
      const Region part = Side(t, region, side);
      const int child = t.children[side];
      if (child >= 0)
        GraftUnder(child, part);
      else if (child != LEAF_SOLID)
        nodes[record].children[side] = CopyModel(head, part, child);
    }
  }
};

int TreeDepth(const std::vector<TraceNode> &nodes) {
  if (nodes.empty()) return 0;
  int deepest = 0;
  std::vector<std::pair<int, int>> stack{{0, 1}};
  while (!stack.empty()) {
    const auto [record, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (int side = 0; side < 2; side++)
      if (nodes[record].children[side] >= 0)
        stack.push_back({nodes[record].children[side], depth + 1});
  }
  return deepest;
}

}  // namespace

void GraftShadowModels() {
  std::vector<TraceNode> &nodes = light_work.trace_nodes;
  if (world_keys.shadow_models.empty() || nodes.empty()) return;
  for (int m : world_keys.shadow_models) {
    ValidateModelTree(m);
    const BspModel &model = bsp.models[m];
    Region region;
    bool finite = true;
    for (int a = 0; a < 3; a++) {
      region.low[a] = (double)model.bounds_min[a] - GRAFT_MARGIN;
      region.high[a] = (double)model.bounds_max[a] + GRAFT_MARGIN;
      finite = finite && std::isfinite(region.low[a]) && std::isfinite(region.high[a]) &&
               region.low[a] <= region.high[a];
    }
    if (!finite) continue;
    Grafter grafter{nodes, model.head_nodes[0]};
    grafter.GraftUnder(0, region);
  }
  light_work.trace_depth = TreeDepth(nodes);
}
