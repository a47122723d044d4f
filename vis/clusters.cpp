// Groups of leafs for the first, coarser walk of the flow: the world leafs
// below one node of the world tree (at most MAX_CLUSTER_LEAFS of them) form
// a group. The walk crosses a group in one step, so it does not walk every
// order of the group's leafs; the region of a node is convex, and whatever
// solid lies inside it is ignored by that walk, which only makes its sets
// looser (they bound the second walk, over single leafs).
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/bspfile.h"
#include "vis/vis.h"

namespace {

// Twice the area of a passage's polygon.
double Area(const VisGraph &graph, const Passage &p) {
  const VisPoint *w = graph.points.data() + p.first_point;
  double sum[3] = {0, 0, 0};
  for (int i = 1; i + 1 < p.numpoints; i++) {
    const double a[3] = {w[i].v[0] - w[0].v[0], w[i].v[1] - w[0].v[1], w[i].v[2] - w[0].v[2]};
    const double b[3] = {w[i + 1].v[0] - w[0].v[0], w[i + 1].v[1] - w[0].v[1],
                         w[i + 1].v[2] - w[0].v[2]};
    sum[0] += a[1] * b[2] - a[2] * b[1];
    sum[1] += a[2] * b[0] - a[0] * b[2];
    sum[2] += a[0] * b[1] - a[1] * b[0];
  }
  return sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
}

// The world leaf (portal-file number) of a tree child, or -1 for the solid
// leaf, a leaf of another model or an index outside the table.
int WorldLeaf(int child, int world) {
  const int leaf = ~child;
  if (leaf < 1 || leaf > world || leaf >= bsp.numleafs) return -1;
  if (bsp.leafs[leaf].contents == LEAF_SOLID) return -1;
  return leaf - 1;
}

// Sets group[l] for every world leaf l below the nodes of the world tree
// that hold at most MAX_CLUSTER_LEAFS world leafs (the group's number is
// that of its first leaf in tree order). False when the tree is not a tree
// of valid indices that leads to each leaf of the graph exactly once.
bool GroupBySubtree(const VisGraph &graph, std::vector<int> &group) {
  if (bsp.nummodels < 1 || bsp.numnodes <= 0) return false;
  const int world = bsp.models[0].vis_leaf_count;
  if (world != graph.numleafs || world > bsp.numleafs - 1) return false;
  const int head = bsp.models[0].head_nodes[0];
  if (head < 0 || head >= bsp.numnodes) return false;

  // Nodes in depth-first order (child 0 first), each reached once.
  std::vector<int> nodes;
  std::vector<uint8_t> visited((size_t)bsp.numnodes, 0);
  std::vector<int> stack(1, head);
  visited[(size_t)head] = 1;
  while (!stack.empty()) {
    const int node = stack.back();
    stack.pop_back();
    nodes.push_back(node);
    for (int side = 1; side >= 0; side--) {
      const int child = bsp.nodes[node].children[side];
      if (child < 0) continue;
      if (child >= bsp.numnodes || visited[(size_t)child]) return false;
      visited[(size_t)child] = 1;
      stack.push_back(child);
    }
  }
  // World leafs below each node, children before parents.
  std::vector<int> count((size_t)bsp.numnodes, 0);
  for (size_t i = nodes.size(); i-- > 0;) {
    const BspNode &node = bsp.nodes[nodes[i]];
    for (int side = 0; side < 2; side++) {
      const int child = node.children[side];
      count[(size_t)nodes[i]] += child >= 0 ? count[(size_t)child] : WorldLeaf(child, world) >= 0;
    }
  }
  // Nodes come before their children: each node that holds few enough
  // leafs and lies below no such node starts a group, named by its index;
  // a leaf outside every group is named past the nodes.
  std::vector<int> top((size_t)bsp.numnodes, -1);
  top[(size_t)head] = count[(size_t)head] <= MAX_CLUSTER_LEAFS ? head : -1;
  group.assign((size_t)graph.numleafs, -1);
  int reached = 0;
  for (const int n : nodes) {
    const int t = top[(size_t)n];
    for (int side = 0; side < 2; side++) {
      const int child = bsp.nodes[n].children[side];
      if (child >= 0) {
        top[(size_t)child] = t >= 0 ? t : count[(size_t)child] <= MAX_CLUSTER_LEAFS ? child : -1;
        continue;
      }
      const int leaf = WorldLeaf(child, world);
      if (leaf < 0) continue;
      if (group[(size_t)leaf] >= 0) return false;
      group[(size_t)leaf] = t >= 0 ? t : bsp.numnodes + leaf;
      reached++;
    }
  }
  if (reached != graph.numleafs) return false;
  return true;
}

}  // namespace

bool BuildClusters(VisGraph &graph, bool merge) {
  const int n = graph.numleafs;
  std::vector<int> group;
  int names = n;
  if (merge && GroupBySubtree(graph, group)) {
    names = bsp.numnodes + n;
  } else {
    group.resize((size_t)n);
    for (int l = 0; l < n; l++) group[(size_t)l] = l;
  }

  // Groups numbered by their lowest leaf, leafs in increasing order.
  graph.leaf_cluster.assign(n, -1);
  graph.leaf_local.assign(n, 0);
  std::vector<int> number((size_t)names, -1);
  int clusters = 0;
  for (int l = 0; l < n; l++) {
    int &g = number[(size_t)group[(size_t)l]];
    if (g < 0) g = clusters++;
    graph.leaf_cluster[l] = g;
  }
  graph.cluster_first.assign((size_t)clusters + 1, 0);
  for (int l = 0; l < n; l++) graph.cluster_first[(size_t)graph.leaf_cluster[l] + 1]++;
  for (int c = 0; c < clusters; c++) graph.cluster_first[c + 1] += graph.cluster_first[c];
  graph.cluster_leafs.assign(n, 0);
  std::vector<int> fill(graph.cluster_first.begin(), graph.cluster_first.end() - 1);
  for (int l = 0; l < n; l++) {
    const int c = graph.leaf_cluster[l];
    graph.leaf_local[l] = fill[c] - graph.cluster_first[c];
    graph.cluster_leafs[fill[c]++] = l;
  }

  // Each leaf's passages within its group; each group's passages out of it,
  // leaf by leaf in the group's order, each leaf's widest first (a frame
  // through a wide opening is walked before the narrower ones it may cover,
  // see the flow).
  std::vector<double> area(graph.passages.size());
  for (size_t i = 0; i < graph.passages.size(); i++) area[i] = Area(graph, graph.passages[i]);
  graph.leaf_inner_first.assign((size_t)n + 1, 0);
  graph.leaf_inner.clear();
  graph.cluster_exit_first.assign((size_t)clusters + 1, 0);
  graph.cluster_exits.clear();
  for (int l = 0; l < n; l++) {
    for (int k = graph.leaf_first[l]; k < graph.leaf_first[l + 1]; k++) {
      const int pi = graph.leaf_passages[k];
      if (graph.leaf_cluster[graph.passages[pi].to] == graph.leaf_cluster[l])
        graph.leaf_inner.push_back(pi);
    }
    graph.leaf_inner_first[(size_t)l + 1] = (int)graph.leaf_inner.size();
  }
  for (int c = 0; c < clusters; c++) {
    for (int i = graph.cluster_first[c]; i < graph.cluster_first[c + 1]; i++) {
      const int l = graph.cluster_leafs[i];
      const size_t start = graph.cluster_exits.size();
      for (int k = graph.leaf_first[l]; k < graph.leaf_first[l + 1]; k++) {
        const int pi = graph.leaf_passages[k];
        if (graph.leaf_cluster[graph.passages[pi].to] != c) graph.cluster_exits.push_back(pi);
      }
      std::stable_sort(graph.cluster_exits.begin() + (long)start, graph.cluster_exits.end(),
                       [&](int a, int b) { return area[(size_t)a] > area[(size_t)b]; });
    }
    graph.cluster_exit_first[(size_t)c + 1] = (int)graph.cluster_exits.size();
  }
  return clusters < n;
}
