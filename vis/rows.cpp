// The rows of the visibility lump: one compressed row per world leaf, built
// from the leaf sets of its passages; identical rows share one copy.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/visrow.h"
#include "vis/vis.h"

void LeafVisSet(VisGraph &graph, int leaf, bool use_full, uint64_t *row) {
  const int words = graph.leaf_words;
  for (int w = 0; w < words; w++) row[w] = 0;
  SetLeafBit(row, leaf);
  for (int k = graph.leaf_first[leaf]; k < graph.leaf_first[leaf + 1]; k++) {
    const int pi = graph.leaf_passages[k];
    SetLeafBit(row, graph.passages[pi].to);
    const uint64_t *set = use_full ? graph.FullSet(pi) : graph.CoarseSet(pi);
    for (int w = 0; w < words; w++) row[w] |= set[w];
  }
}

namespace {

// A leaf of a brush model counts as seen from a world leaf when one of the
// world leafs it overlaps is: the model stands (and mostly moves) where it
// was built. Models are placed in world space, so a model leaf's bounds,
// grown by this, name the world leafs around it.
constexpr int MODEL_LEAF_MARGIN = 1;

// The portal-file leafs (BSP leaf - 1) of the world leafs that the box
// touches, found by a walk of the world tree from node 0; every node is
// visited once, and an index outside its table ends that branch. Returns
// false when the box lies in no world leaf (or the file has no tree), so
// that the model leaf is marked in every row instead.
bool WorldLeafsInBox(const int16_t *mins, const int16_t *maxs, int world,
                     std::vector<uint8_t> &visited, std::vector<int> &stack,
                     std::vector<int> &out) {
  out.clear();
  if (bsp.numnodes <= 0) return false;
  std::fill(visited.begin(), visited.end(), 0);
  stack.assign(1, 0);
  while (!stack.empty()) {
    const int node = stack.back();
    stack.pop_back();
    if (node < 0) {
      const int leaf = ~node;
      if (leaf >= 1 && leaf <= world && bsp.leafs[leaf].contents != LEAF_SOLID)
        out.push_back(leaf - 1);
      continue;
    }
    if (node >= bsp.numnodes || visited[(size_t)node]) continue;
    visited[(size_t)node] = 1;
    const BspNode &n = bsp.nodes[node];
    if (n.plane_index < 0 || n.plane_index >= bsp.numplanes) continue;
    const BspPlane &plane = bsp.planes[n.plane_index];
    // The box's lowest and highest distance from the plane.
    double low = -plane.distance, high = -plane.distance;
    for (int k = 0; k < 3; k++) {
      const double a = (double)plane.normal.v[k] * (mins[k] - MODEL_LEAF_MARGIN);
      const double b = (double)plane.normal.v[k] * (maxs[k] + MODEL_LEAF_MARGIN);
      low += std::min(a, b);
      high += std::max(a, b);
    }
    if (high >= 0) stack.push_back(n.children[0]);
    if (low <= 0) stack.push_back(n.children[1]);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return !out.empty();
}

}  // namespace

VisRowStats WriteVisRows(VisGraph &graph, bool use_full, const char *bsp_name) {
  VisRowStats stats;
  const int world = graph.numleafs;
  const int bytes = VisRowBytes(bsp.numleafs);
  std::vector<uint64_t> set((size_t)graph.leaf_words + 1, 0);
  std::vector<uint8_t> row((size_t)bytes, 0);
  std::vector<uint8_t> lump;
  std::vector<uint8_t> packed;
  std::unordered_map<std::string, int> copies;
  std::vector<int> offsets((size_t)world, 0);
  long long marked = 0;

  // The world leafs around each leaf of a brush model (CSR); a model leaf
  // without any is marked in every row.
  const int models_first = world + 1;
  const int model_leafs = bsp.numleafs > models_first ? bsp.numleafs - models_first : 0;
  std::vector<int> around_first((size_t)model_leafs + 1, 0), around;
  std::vector<uint8_t> everywhere((size_t)model_leafs, 0);
  {
    std::vector<uint8_t> visited((size_t)(bsp.numnodes > 0 ? bsp.numnodes : 0));
    std::vector<int> stack, found;
    for (int m = 0; m < model_leafs; m++) {
      const BspLeaf &leaf = bsp.leafs[models_first + m];
      if (!WorldLeafsInBox(leaf.bounds_min, leaf.bounds_max, world, visited, stack, found))
        everywhere[(size_t)m] = 1;
      around.insert(around.end(), found.begin(), found.end());
      around_first[(size_t)m + 1] = (int)around.size();
    }
  }

  for (int l = 0; l < world; l++) {
    LeafVisSet(graph, l, use_full, set.data());
    marked += CountLeafBits(set.data(), graph.leaf_words);
    // Bit j stands for BSP leaf j + 1: portal-file leaf j, and after the
    // world's leafs the leafs of the brush models.
    memset(row.data(), 0, row.size());
    for (int j = 0; j < world; j++)
      if (LeafBit(set.data(), j)) row[(size_t)j >> 3] |= (uint8_t)(1u << (j & 7));
    for (int m = 0; m < model_leafs; m++) {
      bool seen = everywhere[(size_t)m] != 0;
      for (int k = around_first[(size_t)m]; k < around_first[(size_t)m + 1] && !seen; k++)
        seen = LeafBit(set.data(), around[(size_t)k]);
      const int j = world + m;  // BSP leaf models_first + m
      if (seen) row[(size_t)j >> 3] |= (uint8_t)(1u << (j & 7));
    }
    packed.clear();
    CompressVisRow(row.data(), bytes, packed);
    std::string key(packed.begin(), packed.end());
    auto found = copies.find(key);
    if (found != copies.end()) {
      offsets[(size_t)l] = found->second;
      stats.shared++;
      continue;
    }
    if (lump.size() + packed.size() > (size_t)MAX_VISIBILITY_BYTES)
      FatalError("%s: the visibility data pass MAX_VISIBILITY_BYTES (%i) at world leaf %i of %i",
                 bsp_name, MAX_VISIBILITY_BYTES, l + 1, world);
    offsets[(size_t)l] = (int)lump.size();
    copies.emplace(std::move(key), (int)lump.size());
    lump.insert(lump.end(), packed.begin(), packed.end());
  }

  // Nothing in the tables changes before every row fitted.
  for (int l = 0; l < world; l++) bsp.leafs[l + 1].vis_offset = offsets[(size_t)l];
  for (int m = world + 1; m < bsp.numleafs; m++) bsp.leafs[m].vis_offset = -1;
  if (!lump.empty()) memcpy(bsp.visdata, lump.data(), lump.size());
  bsp.visdatasize = (int)lump.size();
  stats.rows = world;
  stats.size = bsp.visdatasize;
  stats.average = world ? (double)marked / world : 0.0;
  return stats;
}

double AverageLeafVis(VisGraph &graph, bool use_full) {
  if (graph.numleafs == 0) return 0.0;
  std::vector<uint64_t> set((size_t)graph.leaf_words + 1, 0);
  long long marked = 0;
  for (int l = 0; l < graph.numleafs; l++) {
    LeafVisSet(graph, l, use_full, set.data());
    marked += CountLeafBits(set.data(), graph.leaf_words);
  }
  return (double)marked / graph.numleafs;
}
