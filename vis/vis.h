// The visibility tool's records: the portal graph read from the portal file,
// its one-way passages, and the leaf sets computed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Most points of one portal polygon in the portal file.
inline constexpr int MAX_PORTAL_POINTS = 64;
// Most portals in one portal file (two passages each): a check against a
// damaged count, far above what a world of 32767 leafs can have.
inline constexpr int MAX_PORTALS = 1048576;
// Room of a polygon while the flow clips it; a clip that would need more keeps
// the polygon unclipped, which only makes the result looser.
inline constexpr int MAX_FLOW_POINTS = 128;
// A point counts as strictly in front of (behind) a plane in the coarse test
// when it lies more than this in front (behind). Portals that lie within this
// of each other's planes cannot pass a sight line between them.
inline constexpr double VIS_FRONT_EPSILON = 0.01;
// Every clip of the flow keeps what lies up to this behind the clipping
// plane, so that rounding (and the portal file's six decimals) never removes
// a sight line: the sets come out a little loose, never too tight.
inline constexpr double VIS_CLIP_EPSILON = 0.01;
// Twice the area below which a portal polygon counts as degenerate.
inline constexpr double VIS_DEGENERATE_AREA = 1e-6;

struct VisPoint {
  double v[3];
};

// A plane: the points p with normal . p = dist; normal has unit length.
struct VisPlane {
  double normal[3];
  double dist;
};

// One way through a portal: from leaf `from` into leaf `to` (portal-file leaf
// numbers, BSP leaf number minus 1). The plane faces into `to`.
struct Passage {
  VisPlane plane;
  int from;
  int to;
  int first_point;  // into VisGraph::points
  int numpoints;
  int line;  // line of the portal in the portal file
};

struct VisGraph {
  int numleafs = 0;    // portal-file leafs
  int numportals = 0;  // portal lines; passages are twice as many
  std::vector<VisPoint> points;
  // Passages 2i (A to B) and 2i + 1 (B to A) of portal line i.
  std::vector<Passage> passages;
  // The passages leaving leaf l: leaf_passages[leaf_first[l] .. leaf_first[l + 1]),
  // in passage order.
  std::vector<int> leaf_first;
  std::vector<int> leaf_passages;

  // Leaf sets: one bit per portal-file leaf, leaf_words 64-bit words per set,
  // one set per passage.
  int leaf_words = 0;
  std::vector<uint64_t> coarse;  // leafs that may be seen through a passage (flood)
  std::vector<uint64_t> full;    // the same after the flow (never more than coarse)
  std::vector<int> coarse_count;
  std::vector<int> full_count;

  // Groups of leafs (clusters.cpp): leaf l is leaf
  // leaf_local[l] of group leaf_cluster[l]; group c holds the leafs
  // cluster_leafs[cluster_first[c] .. cluster_first[c + 1]) in increasing
  // order. The passages of leaf l into its own group are
  // leaf_inner[leaf_inner_first[l] .. leaf_inner_first[l + 1]); the passages
  // out of group c are cluster_exits[cluster_exit_first[c] ..
  // cluster_exit_first[c + 1]), leaf by leaf in the group's order.
  std::vector<int> leaf_cluster;
  std::vector<int> leaf_local;
  std::vector<int> cluster_first;
  std::vector<int> cluster_leafs;
  std::vector<int> leaf_inner_first;
  std::vector<int> leaf_inner;
  std::vector<int> cluster_exit_first;
  std::vector<int> cluster_exits;

  uint64_t *CoarseSet(int passage) { return coarse.data() + (size_t)passage * leaf_words; }
  uint64_t *FullSet(int passage) { return full.data() + (size_t)passage * leaf_words; }
};

inline void SetLeafBit(uint64_t *set, int leaf) { set[leaf >> 6] |= 1ull << (leaf & 63); }
inline void ClearLeafBit(uint64_t *set, int leaf) { set[leaf >> 6] &= ~(1ull << (leaf & 63)); }
inline bool LeafBit(const uint64_t *set, int leaf) { return (set[leaf >> 6] >> (leaf & 63)) & 1; }
int CountLeafBits(const uint64_t *set, int words);

// ---- Portal file (portalfile.cpp) --------------------------------------------

// Reads the portal file name into graph: PRT1, the leaf count (must equal
// world_leafs, the world model's leafs after leaf 0), the portal count, then
// one line per portal. Builds the passages and the leaf lists. Fatal, naming
// the file and the line, on anything it cannot use.
void LoadPortalFile(const char *name, int world_leafs, VisGraph &graph);
// When the portal file portal_name does not exist and a leak trail of the
// same name (.pts) that is not empty lies beside it, the level leaks and
// kilnar wrote no portal file: fatal "the level leaks: no portal file; see
// FILE.pts" with the trail's name. Otherwise nothing.
void CheckLeakTrail(const char *portal_name);
// The same on text already in memory (length bytes followed by a zero byte).
void ParsePortalText(const char *name, const char *text, long length, int world_leafs,
                     VisGraph &graph);

// ---- Coarse flood (flood.cpp) -------------------------------------------------

// Fills graph.coarse and coarse_count for every passage with `threads` workers.
void CoarseFlood(VisGraph &graph, int threads);
// The coarse set of one passage (into graph.coarse).
void FloodPassage(VisGraph &graph, int passage);

// ---- Groups of leafs (clusters.cpp) ------------------------------------------

// Most leafs in one group (the flow keeps a group's leafs in one 64-bit word).
inline constexpr int MAX_CLUSTER_LEAFS = 64;

// Fills the group tables of graph. With merge, and when the loaded BSP
// file's world tree leads to every leaf of the graph once through valid
// indices, the world leafs below each node of the tree that holds at most
// MAX_CLUSTER_LEAFS of them form one group; otherwise every leaf is a group
// of its own. Each leaf's passages out of its group are listed widest
// first. Returns true when some group holds more than one leaf.
bool BuildClusters(VisGraph &graph, bool merge);

// ---- Full flow (flow.cpp) -----------------------------------------------------

// Fills graph.full and full_count for every passage with `threads` workers;
// needs the coarse sets and the loaded BSP file (its world tree gives the
// groups). A walk over groups of leafs, bounded by the coarse sets, then a
// walk over single leafs bounded by the first walk's sets; the group tables
// are left for single leafs. The result is the same for every worker count.
void PortalFlow(VisGraph &graph, int threads);
// One walk of every passage over the current group tables (BuildClusters),
// bounded by `bound` (a conservative set per passage, leaf_words words
// each): fills graph.full and full_count. Prints no progress.
void WalkPassages(VisGraph &graph, int threads, const uint64_t *bound);

// ---- Rows (rows.cpp) ----------------------------------------------------------

struct VisRowStats {
  int rows = 0;        // world leafs given a row
  int shared = 0;      // of them, rows that reuse an identical earlier copy
  double average = 0;  // leafs marked per row (world leafs only)
  int size = 0;        // bytes of the visibility lump
};

// The leaf set of portal-file leaf l: itself, its neighbours and the union of
// the sets of its passages (full sets when use_full, else coarse). Into row
// (graph.leaf_words words).
void LeafVisSet(VisGraph &graph, int leaf, bool use_full, uint64_t *row);
// Builds one compressed row per world leaf into bsp.visdata and sets the
// leafs' vis_offset (world leafs their row, brush-model leafs -1, leaf 0
// unchanged). A leaf of a brush model is marked in a row when one of the
// world leafs its bounds touch is (in every row when they touch none).
// Identical rows share one copy. Fatal when the lump would pass MAX_VISIBILITY_BYTES.
VisRowStats WriteVisRows(VisGraph &graph, bool use_full, const char *bsp_name);

// ---- Workers (workers.cpp) ----------------------------------------------------

// Calls work(context, i, worker) for i in [begin, end) on `threads` workers,
// handing out the items in increasing order (the calling thread alone, as
// worker 0, when threads is 1). An exception of a worker stops the handing
// out and is thrown again on the calling thread once every worker ended.
void RunParallel(int threads, int begin, int end,
                 void (*work)(void *context, int index, int worker), void *context);

// Progress line of a long stage: "label: done/total". On a terminal it is
// redrawn with a carriage return while the workers run; elsewhere only the
// final line is printed, so that the console output is the same for every
// worker count.
void ProgressStart(const char *label, int total);
void ProgressStep();  // one item done; any thread
void ProgressEnd();   // prints "label: total/total\n"

// Leafs marked per world leaf on average (LeafVisSet), from the full or the
// coarse sets.
double AverageLeafVis(VisGraph &graph, bool use_full);

// ---- Driver (driver.cpp) ------------------------------------------------------

struct VisSettings {
  int fast = 0;          // -fast: coarse sets only
  int thread_count = 0;  // -threads n; 0: the number of cores (at most MAX_VIS_WORKERS)
  int verbose = 0;       // -v
};
inline constexpr int MAX_VIS_WORKERS = 64;

// The program: options, load, flood, flow, rows, write. Returns the exit
// status (0); every failure is fatal.
int ScryerMain(int argc, char **argv);
