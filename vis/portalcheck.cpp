// The portal file against the BSP file: a portal file of another level, or
// one whose portals were moved, turned or renumbered, would make the flow
// drop leafs that can really be seen. Both files come from the same compile
// of the same tree, so each portal must lie on a node plane of the world
// tree, between exactly the two leafs that its line names.
#include "vis/portalcheck.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"

namespace {

// Most world leafs without a portal that the warning names one by one.
constexpr int MAX_NAMED_LONELY_LEAFS = 8;

// The world tree's head as a child code: a node index, or the complement of
// leaf 1 when the head names no node (a tree that is a single leaf).
int WorldHead() {
  const int head = bsp.models[0].head_nodes[0];
  if (head < 0 || head >= bsp.numnodes) return ~1;
  return head;
}

// "leaf N" in portal-file numbers (BSP leaf minus 1), or the shared solid leaf.
std::string LeafName(int bsp_leaf) {
  if (bsp_leaf == 0) return "the solid leaf";
  return "leaf " + std::to_string(bsp_leaf - 1);
}

// The BSP leaf reached by walking the tree with the polygon of points,
// keeping to the side that normal points to (toward_front) or the other
// side at a plane that holds the polygon. parted: such a plane was met.
// crossed: the node whose plane the polygon crosses, or -1.
struct WalkEnd {
  int leaf = 0;
  bool parted = false;
  int crossed = -1;
};

WalkEnd WalkPolygon(const VisPoint *points, int numpoints, const double normal[3],
                    bool toward_front) {
  WalkEnd end;
  int at = WorldHead();
  // CheckWorldTree has made sure that this is a tree of valid indices, so
  // the walk ends within numnodes steps.
  while (at >= 0) {
    const BspNode &node = bsp.nodes[at];
    const BspPlane &plane = bsp.planes[node.plane_index];
    const double n[3] = {plane.normal.v[0], plane.normal.v[1], plane.normal.v[2]};
    double lo = HUGE_VAL, hi = -HUGE_VAL, sum = 0;
    for (int i = 0; i < numpoints; i++) {
      const double *p = points[i].v;
      const double d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - (double)plane.distance;
      if (d < lo) lo = d;
      if (d > hi) hi = d;
      sum += d;
    }
    const double cosine = n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2];
    int side;
    if (lo >= -PORTAL_SPLIT_EPSILON && hi <= PORTAL_SPLIT_EPSILON &&
        std::fabs(cosine) >= PORTAL_PARALLEL_COSINE) {
      // The polygon lies on this plane: the point just in front of it is on
      // the side its normal points to.
      side = (cosine > 0) == toward_front ? 0 : 1;
      end.parted = true;
    } else if (lo >= -PORTAL_ON_PLANE_EPSILON && hi <= PORTAL_ON_PLANE_EPSILON) {
      side = sum >= 0 ? 0 : 1;
    } else if (lo >= -PORTAL_ON_PLANE_EPSILON) {
      side = 0;
    } else if (hi <= PORTAL_ON_PLANE_EPSILON) {
      side = 1;
    } else {
      end.crossed = at;
      return end;
    }
    at = node.children[side];
  }
  end.leaf = ~at;
  return end;
}

[[noreturn]] void NotThisLevel(int portal, int line, const std::string &what) {
  FatalError("the portal file does not belong to this BSP file: portal %i (line %i) %s", portal,
             line, what.c_str());
}

}  // namespace

void CheckWorldTree(const char *bsp_name) {
  const int world = bsp.models[0].vis_leaf_count;
  const int head = WorldHead();
  if (head < 0) {
    if (world != 1)
      FatalError("%s: the world model names %i leafs, but its tree is a single leaf", bsp_name,
                 world);
    return;
  }
  std::vector<uint8_t> node_seen((size_t)bsp.numnodes, 0);
  std::vector<uint8_t> leaf_seen((size_t)bsp.numleafs, 0);
  std::vector<int> stack(1, head);
  node_seen[(size_t)head] = 1;
  int reached = 0;
  int past = -1;  // a leaf reached past the world model's leafs
  while (!stack.empty()) {
    const int index = stack.back();
    stack.pop_back();
    const BspNode &node = bsp.nodes[index];
    if (node.plane_index < 0 || node.plane_index >= bsp.numplanes)
      FatalError("%s: node %i of the world tree has plane %i outside the %i planes", bsp_name,
                 index, node.plane_index, bsp.numplanes);
    for (int side = 0; side < 2; side++) {
      const int child = node.children[side];
      if (child >= 0) {
        if (child >= bsp.numnodes)
          FatalError("%s: node %i of the world tree has child %i outside the %i nodes", bsp_name,
                     index, child, bsp.numnodes);
        if (node_seen[(size_t)child])
          FatalError("%s: the world tree reaches node %i twice", bsp_name, child);
        node_seen[(size_t)child] = 1;
        stack.push_back(child);
        continue;
      }
      const int leaf = ~child;
      if (leaf == 0) continue;  // the shared solid leaf
      if (leaf >= bsp.numleafs)
        FatalError("%s: node %i of the world tree leads to leaf %i outside the %i leafs", bsp_name,
                   index, leaf, bsp.numleafs);
      if (leaf_seen[(size_t)leaf])
        FatalError("%s: the world tree reaches leaf %i twice", bsp_name, leaf);
      leaf_seen[(size_t)leaf] = 1;
      reached++;
      if (leaf > world && past < 0) past = leaf;
    }
  }
  if (reached != world)
    FatalError("%s: the world model names %i leafs, but its tree reaches %i", bsp_name, world,
               reached);
  if (past >= 0)
    FatalError("%s: the world tree reaches leaf %i, past the world model's %i leafs", bsp_name,
               past, world);
}

void CheckPortalsAgainstTree(const VisGraph &graph) {
  for (int i = 0; i < graph.numportals; i++) {
    // Passage 2i leads from the line's first leaf into its second; passage
    // 2i + 1 faces the other way, along the winding's own normal.
    const Passage &into_b = graph.passages[(size_t)2 * i];
    const Passage &into_a = graph.passages[(size_t)2 * i + 1];
    const VisPoint *points = graph.points.data() + into_b.first_point;
    const int n = into_b.numpoints;
    const WalkEnd front = WalkPolygon(points, n, into_a.plane.normal, true);
    const WalkEnd back = WalkPolygon(points, n, into_a.plane.normal, false);
    const int crossed = front.crossed >= 0 ? front.crossed : back.crossed;
    if (crossed >= 0)
      NotThisLevel(i + 1, into_b.line,
                   "crosses the plane of node " + std::to_string(crossed) + " of the world tree");
    if (!front.parted)
      NotThisLevel(i + 1, into_b.line,
                   "lies on no plane of the world tree (it lies in " + LeafName(front.leaf) + ")");
    const int want_front = into_b.from + 1, want_back = into_b.to + 1;
    if (front.leaf != want_front || back.leaf != want_back)
      NotThisLevel(i + 1, into_b.line,
                   "faces leaf " + std::to_string(into_b.from) + " from leaf " +
                       std::to_string(into_b.to) + ", but in the world tree it faces " +
                       LeafName(front.leaf) + " from " + LeafName(back.leaf));
  }

  int lonely = 0;
  for (int l = 0; l < graph.numleafs; l++) {
    if (graph.leaf_first[(size_t)l + 1] > graph.leaf_first[(size_t)l]) continue;
    if (bsp.leafs[l + 1].contents == LEAF_SOLID) continue;
    if (++lonely <= MAX_NAMED_LONELY_LEAFS)
      printf("WARNING: world leaf %i (BSP leaf %i) has no portal: it sees only itself\n", l, l + 1);
  }
  if (lonely > MAX_NAMED_LONELY_LEAFS)
    printf("WARNING: %i more world leafs have no portal\n", lonely - MAX_NAMED_LONELY_LEAFS);
}
