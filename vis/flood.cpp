// The coarse flood: for every passage P, the leafs that a sight line through
// P might reach, found by flooding from the leaf P leads into through the
// passages Q that lie partly in front of P while P lies partly behind Q.
#include <vector>

#include "vis/vis.h"

namespace {

inline double PlaneDistance(const VisPlane &plane, const VisPoint &p) {
  return plane.normal[0] * p.v[0] + plane.normal[1] * p.v[1] + plane.normal[2] * p.v[2] -
         plane.dist;
}

// True when some point of the polygon lies more than VIS_FRONT_EPSILON in
// front of plane (sign 1) or behind it (sign -1).
bool HasPointBeyond(const VisGraph &graph, const Passage &polygon, const VisPlane &plane,
                    double sign) {
  const VisPoint *points = graph.points.data() + polygon.first_point;
  for (int i = 0; i < polygon.numpoints; i++)
    if (sign * PlaneDistance(plane, points[i]) > VIS_FRONT_EPSILON) return true;
  return false;
}

// Per-thread stack of leafs still to flood from; never destroyed: see
// "Per-thread objects" in common/platform.h.
thread_local std::vector<int> &flood_stack = *new std::vector<int>;

void FloodWork(void *context, int index, int) {
  FloodPassage(*static_cast<VisGraph *>(context), index);
  ProgressStep();
}

}  // namespace

void FloodPassage(VisGraph &graph, int index) {
  const Passage &p = graph.passages[index];
  uint64_t *set = graph.CoarseSet(index);
  for (int w = 0; w < graph.leaf_words; w++) set[w] = 0;
  std::vector<int> &stack = flood_stack;
  stack.clear();
  SetLeafBit(set, p.to);
  stack.push_back(p.to);
  while (!stack.empty()) {
    const int leaf = stack.back();
    stack.pop_back();
    for (int k = graph.leaf_first[leaf]; k < graph.leaf_first[leaf + 1]; k++) {
      const Passage &q = graph.passages[graph.leaf_passages[k]];
      if (LeafBit(set, q.to)) continue;
      // Sight goes from P through Q only when Q reaches in front of P and P
      // reaches behind Q.
      if (!HasPointBeyond(graph, q, p.plane, 1.0)) continue;
      if (!HasPointBeyond(graph, p, q.plane, -1.0)) continue;
      SetLeafBit(set, q.to);
      stack.push_back(q.to);
    }
  }
  graph.coarse_count[index] = CountLeafBits(set, graph.leaf_words);
}

void CoarseFlood(VisGraph &graph, int threads) {
  const int n = (int)graph.passages.size();
  graph.coarse.assign((size_t)n * graph.leaf_words, 0);
  graph.coarse_count.assign(n, 0);
  ProgressStart("BasePortalVis", n);
  RunParallel(threads, 0, n, FloodWork, &graph);
  ProgressEnd();
}
