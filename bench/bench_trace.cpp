// Micro-benchmark of the lighting tool's occlusion test: LineIsClear on the
// trace tree of a compiled benchmark level, over the very segments that
// point lighting traces (each light to each sample point of every lit world
// face its plane test lets through). When the ray tracing library of the
// libembree-dev package is found, the same segments also go through its
// occlusion query on a scene of the level's world faces, and the program
// prints the rays per second of both, their ratio and the share of segments
// on which the two answers differ. Single-threaded throughout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/benchlevel.h"
#include "common/bspfile.h"
#include "common/mathlib.h"
#include "light/entities.h"
#include "light/frame.h"
#include "light/settings.h"
#include "light/trace.h"

#ifdef MORVA_HAVE_RAY_LIBRARY
#include <embree3/rtcore.h>
#endif

namespace {

constexpr int LEVEL_BRUSHES = 1000;
constexpr size_t MAX_SEGMENTS = 2000000;

struct Segment {
  Vector3 start, end;
};

std::vector<Segment> segments;
std::vector<unsigned char> trace_answers;  // LineIsClear of each segment

bool IsLitWorldFace(int f) {
  if (f >= bsp.models[0].face_count) return false;
  return !(bsp.texinfo[bsp.faces[f].texinfo_index].flags & TEXFLAG_SPECIAL);
}

// Loads the level, builds the trace tree and gathers the segments of point
// lighting, thinned evenly when there are more than MAX_SEGMENTS.
void SetUpLevel() {
  if (!segments.empty()) return;
  ResetLight();
  const std::string bsp_path = bench::BenchLevel(LEVEL_BRUSHES, true);
  LoadBSPFile(bsp_path.c_str());
  ValidateLightInput();
  BuildFaceLeafLists();
  LoadEntities();
  BuildTraceTree();

  std::vector<Segment> all;
  auto info = std::make_unique<FaceLightInfo>();
  for (int f = 0; f < bsp.numfaces; f++) {
    if (!IsLitWorldFace(f)) continue;
    SetupFaceInfo(*info, f);
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    PlaceSamplePoints(*info, 0);
    for (int e = 0; e < light_entities.num_entities; e++) {
      const LightEntity &light = light_entities.entities[e];
      if (light.light == 0) continue;
      const double d = (VecDot(light.origin, info->face_normal) - info->face_distance) * light.wait;
      if (d <= 0 || d > light.light) continue;
      for (int i = 0; i < info->sample_count; i++) all.push_back({light.origin, info->sample_points[i]});
    }
  }
  const size_t stride = all.size() / MAX_SEGMENTS + 1;
  for (size_t i = 0; i < all.size(); i += stride) segments.push_back(all[i]);
  trace_answers.resize(segments.size());
  for (size_t i = 0; i < segments.size(); i++)
    trace_answers[i] = (unsigned char)LineIsClear(segments[i].start, segments[i].end);
  std::printf("bench_trace: %s: %d faces, %zu point-light segments (%zu traced by glowen)\n", bsp_path.c_str(),
              bsp.numfaces, segments.size(), all.size());
}

void BM_LineIsClear(benchmark::State &state) {
  SetUpLevel();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LineIsClear(segments[i].start, segments[i].end));
    if (++i == segments.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineIsClear);

#ifdef MORVA_HAVE_RAY_LIBRARY

struct RayLibraryScene {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  size_t triangles = 0;
};

RayLibraryScene ray_library;

// The world faces that bound solid space (everything but sky and liquids)
// as a triangle fan each, over the BSP vertices.
void BuildRayLibraryScene() {
  if (ray_library.scene) return;
  SetUpLevel();
  ray_library.device = rtcNewDevice("threads=1");
  ray_library.scene = rtcNewScene(ray_library.device);
  std::vector<unsigned> indices;
  for (int f = 0; f < bsp.models[0].face_count; f++) {
    if (!IsLitWorldFace(f)) continue;
    const BspFace &face = bsp.faces[f];
    std::vector<unsigned> ring;
    for (int k = 0; k < face.edge_count; k++) {
      const int e = bsp.surfedges[face.first_edge + k];
      ring.push_back(e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1]);
    }
    for (size_t k = 1; k + 1 < ring.size(); k++) {
      indices.push_back(ring[0]);
      indices.push_back(ring[k]);
      indices.push_back(ring[k + 1]);
    }
  }
  RTCGeometry geometry = rtcNewGeometry(ray_library.device, RTC_GEOMETRY_TYPE_TRIANGLE);
  float *vertices = (float *)rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                     3 * sizeof(float), bsp.numvertexes);
  for (int v = 0; v < bsp.numvertexes; v++)
    for (int a = 0; a < 3; a++) vertices[3 * v + a] = bsp.vertexes[v].point[a];
  ray_library.triangles = indices.size() / 3;
  unsigned *tri = (unsigned *)rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                      3 * sizeof(unsigned), ray_library.triangles);
  std::copy(indices.begin(), indices.end(), tri);
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(ray_library.scene, geometry);
  rtcReleaseGeometry(geometry);
  rtcCommitScene(ray_library.scene);
}

// 1 when the library finds nothing between start and end.
int LibraryLineIsClear(const Segment &s) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray{};
  ray.org_x = s.start[0], ray.org_y = s.start[1], ray.org_z = s.start[2];
  ray.dir_x = s.end[0] - s.start[0], ray.dir_y = s.end[1] - s.start[1], ray.dir_z = s.end[2] - s.start[2];
  ray.tnear = 0;
  ray.tfar = 1;
  ray.mask = 0xffffffffu;
  rtcOccluded1(ray_library.scene, &context, &ray);
  return ray.tfar >= 0;
}

void BM_OcclusionLibrary(benchmark::State &state) {
  BuildRayLibraryScene();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LibraryLineIsClear(segments[i]));
    if (++i == segments.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("libembree-dev");
}
BENCHMARK(BM_OcclusionLibrary);

// Seconds of the best of three passes over all segments.
template <typename Test>
double BestPass(Test test) {
  double best = 1e30;
  for (int pass = 0; pass < 3; pass++) {
    const auto t0 = std::chrono::steady_clock::now();
    int clear = 0;
    for (const Segment &s : segments) clear += test(s);
    benchmark::DoNotOptimize(clear);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void CompareWithRayLibrary() {
  BuildRayLibraryScene();
  size_t blocked_only_by_tree = 0, blocked_only_by_library = 0, clear = 0;
  for (size_t i = 0; i < segments.size(); i++) {
    const int library = LibraryLineIsClear(segments[i]);
    clear += trace_answers[i];
    if (trace_answers[i] && !library) blocked_only_by_library++;
    if (!trace_answers[i] && library) blocked_only_by_tree++;
  }
  const double tree_s = BestPass([](const Segment &s) { return LineIsClear(s.start, s.end); });
  const double library_s = BestPass([](const Segment &s) { return LibraryLineIsClear(s); });
  const double n = (double)segments.size();
  std::printf("\nOcclusion test, %zu segments (%.1f%% clear), %zu triangles in the library scene, one thread:\n",
              segments.size(), 100.0 * clear / n, ray_library.triangles);
  std::printf("  LineIsClear:              %12.0f rays/s\n", n / tree_s);
  std::printf("  libembree-dev occlusion:  %12.0f rays/s\n", n / library_s);
  std::printf("  ratio LineIsClear/library: %.2f\n", library_s / tree_s);
  std::printf("  disagreements: %.3f%% (%zu blocked only by the tree, %zu only by the library)\n",
              100.0 * (blocked_only_by_tree + blocked_only_by_library) / n, blocked_only_by_tree,
              blocked_only_by_library);
}

#endif

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SetUpLevel();
  benchmark::RunSpecifiedBenchmarks();
#ifdef MORVA_HAVE_RAY_LIBRARY
  CompareWithRayLibrary();
  rtcReleaseScene(ray_library.scene);
  rtcReleaseDevice(ray_library.device);
#else
  std::printf("\nlibembree-dev not found at build time: no side-by-side occlusion measure\n");
#endif
  benchmark::Shutdown();
  return 0;
}
