// The rows of the visibility lump: one compressed row per world leaf, built
// from the leaf sets of its passages; identical rows share one copy.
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

  for (int l = 0; l < world; l++) {
    LeafVisSet(graph, l, use_full, set.data());
    marked += CountLeafBits(set.data(), graph.leaf_words);
    // Bit j stands for BSP leaf j + 1: portal-file leaf j. The leafs after
    // the world's belong to brush models, which move and may stand anywhere:
    // every row marks them.
    memset(row.data(), 0, row.size());
    for (int j = 0; j < bsp.numleafs - 1; j++) {
      if (j < world ? LeafBit(set.data(), j) : true) row[(size_t)j >> 3] |= (uint8_t)(1u << (j & 7));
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
