// Micro-benchmarks of the compiler's hot kernels: the plane registry on a
// full table, the fewest-splits partition chooser (through SolidBSP on the
// surfaces of a generated level) and the edge search (through MakeFaceEdges).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/benchlevel.h"
#include "common/cmdlib.h"
#include "compiler/brush.h"
#include "compiler/csg.h"
#include "compiler/faceedges.h"
#include "compiler/map.h"
#include "compiler/planes.h"
#include "compiler/solidbsp.h"
#include "compiler/state.h"
#include "compiler/writebsp.h"

namespace {

constexpr int LEVEL_BRUSHES = 1000;

struct Random {
  uint64_t state = 12345;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double Unit() { return (double)(Next() >> 11) / (double)(1ull << 53); }
};

// Fills the plane table to its capacity: axial planes every 8 units and
// planes of random direction, like the planes of a large level. Returns the
// queries: every entry once, in random order, half of them facing the other
// way and all moved by less than the distance tolerance.
std::vector<Plane> FillPlaneTable() {
  ResetCompiler();
  stat_output = 0;
  Random rng;
  int side;
  for (int axis = 0; axis < 3 && registry.numbrushplanes < MAX_MAP_PLANES; axis++) {
    for (int d = -4000; d <= 4000 && registry.numbrushplanes < MAX_MAP_PLANES; d += 8) {
      Plane p{};
      p.normal[axis] = 1;
      p.distance = (float)d;
      FindPlane(p, &side);
    }
  }
  while (registry.numbrushplanes < MAX_MAP_PLANES) {
    Plane p{};
    double n[3], len;
    do {
      for (double &c : n) c = rng.Unit() * 2 - 1;
      len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    } while (len < 0.1 || len > 1);
    for (int i = 0; i < 3; i++) p.normal[i] = (float)(n[i] / len);
    p.distance = (float)std::floor(rng.Unit() * 8000 - 4000);
    FindPlane(p, &side);
  }
  std::vector<Plane> queries(registry.plane_table, registry.plane_table + MAX_MAP_PLANES);
  for (size_t i = queries.size() - 1; i > 0; i--)
    std::swap(queries[i], queries[rng.Next() % (i + 1)]);
  for (size_t i = 0; i < queries.size(); i++) {
    Plane &q = queries[i];
    q.distance += 0.004f;
    if (i & 1) {
      for (int a = 0; a < 3; a++) q.normal[a] = -q.normal[a];
      q.distance = -q.distance;
    }
  }
  return queries;
}

void BM_FindPlane_FullTable(benchmark::State &state) {
  const std::vector<Plane> queries = FillPlaneTable();
  size_t i = 0;
  int side;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindPlane(queries[i], &side));
    if (++i == queries.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindPlane_FullTable);

// The plain search from index 0 that FindPlane's index stands in for, on the
// same table and queries: the baseline of the index.
void BM_FindPlane_LinearScanBaseline(benchmark::State &state) {
  std::vector<Plane> queries = FillPlaneTable();
  for (Plane &q : queries) CanonicalizePlane(q);
  size_t i = 0;
  for (auto _ : state) {
    const Plane &q = queries[i];
    int found = -1;
    for (int e = 0; e < registry.numbrushplanes; e++) {
      const Plane &p = registry.plane_table[e];
      if (VecDot(p.normal, q.normal) > PLANE_NORMAL_EPSILON &&
          std::fabs((double)p.distance - q.distance) < PLANE_DIST_EPSILON) {
        found = e;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    if (++i == queries.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindPlane_LinearScanBaseline);

// Loads the generated level's map once per benchmark.
void LoadLevel() {
  ResetCompiler();
  stat_output = 0;
  LoadMapFile(bench::BenchLevel(LEVEL_BRUSHES, false).c_str());
  PrepareBspTables();
  run.is_world = 1;
}

// The world's hull 0 brush set and its CSG surfaces.
Surface *WorldSurfaces(BrushSet *&brushset) {
  brushset = Brush_LoadEntity(&registry.entities[0], 0);
  return CSGFaces(brushset);
}

// SolidBSP on the world's CSG surfaces with the fewest-splits chooser (the
// rule of the second world build), and with the mid-split rule for scale.
void BM_SolidBSP(benchmark::State &state) {
  LoadLevel();
  const int midsplit = (int)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    BrushSet *brushset = nullptr;
    Surface *surfaces = WorldSurfaces(brushset);
    state.ResumeTiming();
    benchmark::DoNotOptimize(SolidBSP(surfaces, midsplit, *brushset));
  }
  state.SetLabel(midsplit ? "mid-split chooser" : "fewest-splits chooser");
}
BENCHMARK(BM_SolidBSP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// MakeFaceEdges on the world's tree (vertices, edges through GetEdge, and
// the face records of GrowRegions).
void BM_MakeFaceEdges(benchmark::State &state) {
  LoadLevel();
  int64_t edges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PrepareBspTables();
    work.faceedges.Reset();
    BrushSet *brushset = nullptr;
    Surface *surfaces = WorldSurfaces(brushset);
    Node *nodes = SolidBSP(surfaces, 1, *brushset);
    EmitTreePlanes(nodes);
    state.ResumeTiming();
    MakeFaceEdges(nodes);
    edges += bsp.numedges;
  }
  state.counters["edges"] = benchmark::Counter((double)edges / (double)state.iterations());
  state.counters["edges/s"] = benchmark::Counter((double)edges, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MakeFaceEdges)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
