// libFuzzer harness: a portal file read by scryer's reader together with a
// BSP file. When the leaf count on the text's second line is that of one of
// the compiled levels of levels/ (the example levels and two small rooms,
// whose own portal files are seeds), that level is loaded and its world tree
// checked, and every portal is checked against the tree, as scryer does
// before any flow. Otherwise the world is a made-up one of the claimed leaf
// count (up to 4096) without a tree, and two leafs of a brush model after
// it, and the tree checks are left out so that the flow still meets texts of
// every shape. The text must be read (and checked) or end in a fatal error;
// a text that passes goes through the coarse flood, the full flow (for up to
// 48 one-way portals) and the rows, which must decode to sets that mark
// every leaf itself, with the full sets inside the coarse ones.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/visrow.h"
#include "fuzz_common.h"
#include "vis/portalcheck.h"
#include "vis/vis.h"

namespace {

constexpr size_t kMaxInput = 8192;
constexpr int kMaxLeafs = 4096;
constexpr size_t kMaxFlowPassages = 48;

// The leaf count the text claims on its second line, if it is a small
// number; 1 otherwise (the reader then refuses the text, as it refuses a
// portal file of another level).
int ClaimedLeafs(const std::string &text) {
  const size_t line = text.find('\n');
  if (line == std::string::npos) return 1;
  const long n = strtol(text.c_str() + line + 1, nullptr, 10);
  return n >= 0 && n <= kMaxLeafs ? (int)n : 1;
}

// The compiled levels and the world leaf count of each.
struct Level {
  std::string path;
  int world_leafs;
};
std::vector<Level> &Levels() {
  static std::vector<Level> levels;
  return levels;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  for (const char *name : {"room", "door", "keep", "cistern"}) {
    const std::string path = std::string(MORVA_FUZZ_LEVELS) + "/" + name + ".bsp";
    ResetBspTables();
    LoadBSPFile(path.c_str());
    Levels().push_back({path, bsp.models[0].vis_leaf_count});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string name = fuzzkit::ScratchPath("level.prt");
  fuzzkit::WriteScratch(name, data, size);
  const std::string text(reinterpret_cast<const char *>(data), size);
  const int world = ClaimedLeafs(text);

  const Level *level = nullptr;
  for (const Level &l : Levels())
    if (l.world_leafs == world) level = &l;
  ResetBspTables();
  if (level) {
    LoadBSPFile(level->path.c_str());
  } else {
    bsp.nummodels = 2;
    bsp.models[0].vis_leaf_count = world;
    bsp.models[1].vis_leaf_count = 2;
    bsp.numleafs = world + 3;
    for (int l = 0; l < bsp.numleafs; l++) bsp.leafs[l].vis_offset = l ? -1 : 0;
  }

  VisGraph graph;
  try {
    if (level) CheckWorldTree(level->path.c_str());
    LoadPortalFile(name.c_str(), world, graph);
    if (level) CheckPortalsAgainstTree(graph);
    CoarseFlood(graph, 1);
    const bool full = graph.passages.size() <= kMaxFlowPassages;
    if (full) PortalFlow(graph, 1);
    WriteVisRows(graph, full, "level.bsp");
    if (full) {
      for (size_t p = 0; p < graph.passages.size(); p++)
        for (int w = 0; w < graph.leaf_words; w++)
          if (graph.FullSet((int)p)[w] & ~graph.CoarseSet((int)p)[w]) __builtin_trap();
    }
    const int bytes = VisRowBytes(bsp.numleafs);
    std::vector<uint8_t> row((size_t)bytes + 1);
    for (int l = 1; l <= world; l++) {
      const int used = DecompressVisRow(bsp.visdata, bsp.visdatasize, bsp.leafs[l].vis_offset,
                                        row.data(), bytes);
      if (used <= 0) __builtin_trap();
      if (!((row[(size_t)(l - 1) >> 3] >> ((l - 1) & 7)) & 1)) __builtin_trap();
    }
    if (bsp.leafs[0].vis_offset != 0) __builtin_trap();
    if (world + 1 < bsp.numleafs && bsp.leafs[world + 1].vis_offset != -1) __builtin_trap();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
