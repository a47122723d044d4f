// Micro-benchmark of the lighting tool's occlusion test: LineIsClear on the
// trace tree of a compiled benchmark level, over two sets of segments that
// the tool traces (one worker, the tool's order):
//  - point: each light to each sample point of every lit world face its plane
//    test lets through;
//  - area: each emitter sample point (moved behind its sky or lava face) to
//    each sample point of the lit faces, the pairs that the area pass traces
//    (those whose value could change the sample or the pixel count), for
//    every 16th lit face.
// Beside LineIsClear, the area set also goes through the blocker cache the
// tool uses there (LineIsClearCached, the cache started afresh for each lit
// face and emitter as in the tool). When the ray tracing library of the
// libembree-dev package is found, both sets also go through its occlusion
// query on a scene of the level's world faces, and through LinesAreClear,
// two consecutive segments at a time. The program prints, per set,
// the rays per second (median of 7 passes), their ratio, how many segments
// each side blocks and on how many they differ. Single-threaded throughout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/benchlevel.h"
#include "common/bspfile.h"
#include "common/mathlib.h"
#include "light/entities.h"
#include "light/frame.h"
#include "light/settings.h"
#include "light/state.h"
#include "light/trace.h"

#ifdef MORVA_HAVE_RAY_LIBRARY
#include <embree3/rtcore.h>
#endif

namespace {

constexpr int LEVEL_BRUSHES = 1000;
constexpr size_t MAX_SEGMENTS = 2000000;

struct Segment {
  Vector3 start, end;
  int group;  // index into groups: the segments from one start to one face
};

// The box of a face's sample points: the segments of a group go from one
// start (a light, or an emitter point) to points of it.
struct GroupBox {
  Vector3 low, high;
};
std::vector<GroupBox> groups;

std::vector<Segment> segments;
std::vector<unsigned char> trace_answers;  // LineIsClear of each segment

// The area set: segments, and where the tool starts a new blocker cache.
std::vector<Segment> area_segments;
std::vector<unsigned char> area_answers;
std::vector<unsigned char> area_new_pass;
constexpr int AREA_FACE_STRIDE = 16;

bool IsLitWorldFace(int f) {
  if (f >= bsp.models[0].face_count) return false;
  return !(bsp.texinfo[bsp.faces[f].texinfo_index].flags & TEXFLAG_SPECIAL);
}

GroupBox SampleBox(const FaceLightInfo &info) {
  if (info.sample_count <= 0) return GroupBox{};
  GroupBox box{info.sample_points[0], info.sample_points[0]};
  for (int i = 1; i < info.sample_count; i++)
    for (int a = 0; a < 3; a++) {
      box.low[a] = std::min(box.low[a], info.sample_points[i][a]);
      box.high[a] = std::max(box.high[a], info.sample_points[i][a]);
    }
  return box;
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
    const int group = (int)groups.size();
    groups.push_back(SampleBox(*info));
    for (int e = 0; e < light_work.light_entities.num_entities; e++) {
      const LightEntity &light = light_work.light_entities.entities[e];
      if (light.light == 0) continue;
      const double d = (VecDot(light.origin, info->face_normal) - info->face_distance) * light.wait;
      if (d <= 0 || d > light.light) continue;
      for (int i = 0; i < info->sample_count; i++)
        all.push_back({light.origin, info->sample_points[i], group});
    }
  }
  const size_t stride = all.size() / MAX_SEGMENTS + 1;
  for (size_t i = 0; i < all.size(); i += stride) segments.push_back(all[i]);
  trace_answers.resize(segments.size());
  for (size_t i = 0; i < segments.size(); i++)
    trace_answers[i] = (unsigned char)LineIsClear(segments[i].start, segments[i].end);
  std::printf("bench_trace: %s: %d faces, %zu point-light segments (%zu traced by glowen)\n",
              bsp_path.c_str(), bsp.numfaces, segments.size(), all.size());
  std::printf("bench_trace: trace tree %zu nodes, %d deep; walk tree %zu nodes, %d deep\n",
              light_work.trace_nodes.size(), light_work.trace_depth, light_work.walk_nodes.size(),
              light_work.walk_depth);

  // Emitters: faces that touch sky or lava, with their points moved behind
  // them, and their intensity from the first leaf. The level has no
  // visibility data, so every emitter reaches every lit face.
  struct Emitter {
    std::vector<Vector3> points;
    float intensity;
  };
  std::vector<Emitter> emitters;
  auto touches = [](int f, int a, int b) {
    const FaceLeafList &list = light_work.face_leafs[f];
    for (int i = 0; i < list.count; i++) {
      const int c = bsp.leafs[list.leafs[i]].contents;
      if (c == a || c == b) return true;
    }
    return false;
  };
  for (int f = 0; f < bsp.numfaces; f++) {
    if (!touches(f, LEAF_SKY, LEAF_LAVA)) continue;
    memset(info.get(), 0, sizeof(FaceLightInfo));
    SetupFaceInfo(*info, f);
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    PlaceSamplePoints(*info, 1.0f);
    Emitter emitter;
    for (int i = 0; i < info->sample_count; i++) {
      Vector3 moved;
      VecMulAdd(info->sample_points[i], -2.0, info->face_normal, moved);
      emitter.points.push_back(moved);
    }
    emitter.intensity =
        bsp.leafs[light_work.face_leafs[f].leafs[0]].contents == LEAF_SKY ? 15250.0f : 9250.0f;
    emitters.push_back(std::move(emitter));
  }
  int lit_faces = 0;
  std::vector<float> map;
  for (int f = 0; f < bsp.numfaces && area_segments.size() < MAX_SEGMENTS; f++) {
    if (bsp.texinfo[bsp.faces[f].texinfo_index].flags & TEXFLAG_SPECIAL) continue;
    if (!touches(f, LEAF_EMPTY, LEAF_EMPTY)) continue;
    if (lit_faces++ % AREA_FACE_STRIDE) continue;
    memset(info.get(), 0, sizeof(FaceLightInfo));
    SetupFaceInfo(*info, f);
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    PlaceSamplePoints(*info, 0);
    const int group = (int)groups.size();
    groups.push_back(SampleBox(*info));
    // The pass's value test needs the sample values as they grow.
    map.assign(info->sample_count, 0.0f);
    for (const Emitter &emitter : emitters) {
      bool first = true;
      for (const Vector3 &e : emitter.points) {
        for (int i = 0; i < info->sample_count; i++) {
          const Vector3 &p = info->sample_points[i];
          Vector3 delta;
          VecSubtract(p, e, delta);
          double r = VecLength(delta);
          if (r == 0) r = 1;
          const float add = (float)(emitter.intensity / (r * r) * 250);
          if (!(add > map[i]) && !(add > 1)) continue;
          area_segments.push_back({e, p, group});
          area_new_pass.push_back(first);
          first = false;
          const int clear = LineIsClear(e, p);
          area_answers.push_back((unsigned char)clear);
          if (clear && add > map[i]) map[i] = add;
        }
      }
    }
  }
  size_t blocked = 0;
  for (unsigned char a : area_answers) blocked += !a;
  std::printf(
      "bench_trace: %zu area-light segments from %zu emitters to every %dth of %d lit faces, "
      "%.1f%% blocked\n",
      area_segments.size(), emitters.size(), AREA_FACE_STRIDE, lit_faces,
      100.0 * blocked / (area_segments.empty() ? 1 : area_segments.size()));
}

// Median over passes of the seconds one pass over the set takes.
template <typename Pass>
double MedianSeconds(Pass pass, int passes = 7) {
  std::vector<double> times;
  for (int k = 0; k < passes; k++) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pass());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Medians over passes of several passes that take turns (one pass of each in
// every round), so that a change of load on a shared machine falls on all.
std::vector<double> InterleavedMedianSeconds(const std::vector<std::function<size_t()>> &passes,
                                             int rounds = 7) {
  std::vector<std::vector<double>> times(passes.size());
  for (int k = 0; k < rounds; k++)
    for (size_t p = 0; p < passes.size(); p++) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(passes[p]());
      times[p].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  std::vector<double> medians;
  for (std::vector<double> &t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

size_t PlainPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  for (const Segment &s : set) clear += LineIsClear(s.start, s.end);
  return clear;
}

// Whether two segments share their group and start: the walk start is
// found again wherever the start or the group changes (as the tool finds it
// once per light or emitter point and lit face).
bool SameGroup(const Segment &a, const Segment &b) {
  return a.group == b.group && a.start[0] == b.start[0] && a.start[1] == b.start[1] &&
         a.start[2] == b.start[2];
}
#ifdef MORVA_HAVE_RAY_LIBRARY
// The passes below are measured only beside the ray tracing library.

// The set two segments at a time (consecutive ones, as the area pass pairs
// the segments of one emitter point), through LinesAreClear.
size_t PairedPass(const std::vector<Segment> &set) {
  size_t clear = 0, i = 0;
  for (; i + 1 < set.size(); i += 2) {
    int a, b;
    LinesAreClear(set[i].start, set[i].end, set[i + 1].start, set[i + 1].end, a, b);
    clear += a + b;
  }
  if (i < set.size()) clear += LineIsClear(set[i].start, set[i].end);
  return clear;
}

// The set through LineIsClearFrom.
size_t FromPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  WalkStart from;
  for (size_t i = 0; i < set.size(); i++) {
    if (i == 0 || !SameGroup(set[i], set[i - 1]))
      FindWalkStart(set[i].start, groups[set[i].group].low, groups[set[i].group].high, from);
    clear += LineIsClearFrom(from, set[i].end);
  }
  return clear;
}
// The same, two segments of a group at a time through LinesAreClearFrom.
size_t PairedFromPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  WalkStart from;
  for (size_t i = 0; i < set.size();) {
    if (i == 0 || !SameGroup(set[i], set[i - 1]))
      FindWalkStart(set[i].start, groups[set[i].group].low, groups[set[i].group].high, from);
    if (i + 1 < set.size() && SameGroup(set[i], set[i + 1])) {
      int a, b;
      LinesAreClearFrom(from, set[i].end, set[i + 1].end, a, b);
      clear += a + b;
      i += 2;
    } else {
      clear += LineIsClearFrom(from, set[i].end);
      i++;
    }
  }
  return clear;
}

// The set through LineIsClearFromCached (the cache kept for a group), and two
// at a time through LinesAreClearFromCached.
size_t FromCachedPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  WalkStart from;
  for (size_t i = 0; i < set.size(); i++) {
    if (i == 0 || !SameGroup(set[i], set[i - 1]))
      FindWalkStart(set[i].start, groups[set[i].group].low, groups[set[i].group].high, from);
    clear += LineIsClearFromCached(from, set[i].end);
  }
  return clear;
}
size_t PairedFromCachedPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  WalkStart from;
  for (size_t i = 0; i < set.size();) {
    if (i == 0 || !SameGroup(set[i], set[i - 1]))
      FindWalkStart(set[i].start, groups[set[i].group].low, groups[set[i].group].high, from);
    if (i + 1 < set.size() && SameGroup(set[i], set[i + 1])) {
      int a, b;
      LinesAreClearFromCached(from, set[i].end, set[i + 1].end, a, b);
      clear += a + b;
      i += 2;
    } else {
      clear += LineIsClearFromCached(from, set[i].end);
      i++;
    }
  }
  return clear;
}

// A set through the blocker cache, started afresh for each group.
size_t CachedGroupPass(const std::vector<Segment> &set) {
  size_t clear = 0;
  BlockerCache cache;
  for (size_t i = 0; i < set.size(); i++) {
    if (i == 0 || !SameGroup(set[i], set[i - 1])) cache.Clear();
    clear += LineIsClearCached(set[i].start, set[i].end, cache);
  }
  return clear;
}

#endif  // MORVA_HAVE_RAY_LIBRARY

// The area set through the blocker cache, started afresh where the tool
// starts one.
size_t CachedAreaPass() {
  size_t clear = 0;
  BlockerCache cache;
  for (size_t i = 0; i < area_segments.size(); i++) {
    if (area_new_pass[i]) cache.Clear();
    clear += LineIsClearCached(area_segments[i].start, area_segments[i].end, cache);
  }
  return clear;
}

// The walk of LineIsClear written out plainly, counting the nodes it takes
// (a node taken again for a later half counts again).
long long CountNodes(const std::vector<TraceNode> &nodes, int root, const Vector3 &start,
                     const Vector3 &end, int *stop_depth = nullptr) {
  struct Entry {
    Vector3 point;
    int side, node, depth;
  };
  std::vector<Entry> stack;
  long long taken = 0;
  int node = root, depth = 0, last_depth = 0;
  Vector3 front = start, back = end;
  if (stop_depth) *stop_depth = -1;
  for (;;) {
    while (node < 0) {
      if (node == LEAF_SOLID && stop_depth) *stop_depth = last_depth;
      if (node == LEAF_SOLID || stack.empty()) return taken;
      front = back;
      back = stack.back().point;
      node = nodes[stack.back().node].children[!stack.back().side];
      depth = stack.back().depth + 1;
      stack.pop_back();
    }
    taken++;
    last_depth = depth;
    const TraceNode &t = nodes[node];
    double fd, bd;
    if (t.type < 3) {
      fd = (double)front[t.type] - t.distance;
      bd = (double)back[t.type] - t.distance;
    } else {
      fd = (double)front[0] * t.normal[0] + (double)front[1] * t.normal[1] +
           (double)front[2] * t.normal[2] - t.distance;
      bd = (double)back[0] * t.normal[0] + (double)back[1] * t.normal[1] +
           (double)back[2] * t.normal[2] - t.distance;
    }
    if (fd > -TRACE_EPSILON && bd > -TRACE_EPSILON) {
      node = t.children[0];
      depth++;
    } else if (fd < TRACE_EPSILON && bd < TRACE_EPSILON) {
      node = t.children[1];
      depth++;
    } else {
      if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) {
        if (stop_depth) *stop_depth = depth;
        return taken;
      }
      const int side = fd < 0 ? 1 : 0;
      const double frac = fd / (fd - bd);
      Vector3 mid;
      for (int a = 0; a < 3; a++) mid[a] = (float)(front[a] + frac * ((double)back[a] - front[a]));
      stack.push_back({back, side, node, depth});
      back = mid;
      node = t.children[side];
      depth++;
    }
  }
}

// Nodes taken per segment: the full tree, the walk tree from its root, and
// the walk tree from each group's walk start.
void ReportNodeCounts() {
  for (int set = 0; set < 2; set++) {
    const std::vector<Segment> &segs = set ? area_segments : segments;
    if (segs.empty()) continue;
    long long full = 0, walk = 0, from_start = 0, skipped = 0, blocked_taken = 0, blocked_path = 0,
              blocked_count = 0;
    WalkStart from;
    for (size_t i = 0; i < segs.size(); i++) {
      const Segment &seg = segs[i];
      if (i == 0 || !SameGroup(seg, segs[i - 1]))
        FindWalkStart(seg.start, groups[seg.group].low, groups[seg.group].high, from);
      full += CountNodes(light_work.trace_nodes, 0, seg.start, seg.end);
      const long long w =
          CountNodes(light_work.walk_nodes, light_work.walk_root, seg.start, seg.end);
      int stop = -1;
      const long long f = CountNodes(light_work.walk_nodes, from.node, seg.start, seg.end, &stop);
      if (stop >= 0) {
        blocked_taken += f;
        blocked_path += stop + 1;
        blocked_count++;
      }
      walk += w;
      from_start += f;
      skipped += w - f;
    }
    const double n = (double)segs.size();
    std::printf(
        "%s set: nodes taken per segment: %.2f in the trace tree, %.2f in the walk tree, %.2f "
        "from the walk start\n",
        set ? "area" : "point", full / n, walk / n, from_start / n);
    std::printf(
        "  blocked ones from the walk start: %.2f nodes taken, %.2f on the path to the node "
        "that stops them\n",
        blocked_taken / (double)std::max(1LL, blocked_count),
        blocked_path / (double)std::max(1LL, blocked_count));
  }
}

// The walk tree with its records in another order (children renumbered):
// order lists the old record of each new one.
std::vector<TraceNode> Reordered(const std::vector<TraceNode> &nodes,
                                 const std::vector<int> &order) {
  std::vector<int> new_of(nodes.size());
  for (size_t r = 0; r < order.size(); r++) new_of[order[r]] = (int)r;
  std::vector<TraceNode> out(nodes.size());
  for (size_t r = 0; r < order.size(); r++) {
    out[r] = nodes[order[r]];
    for (int side = 0; side < 2; side++)
      if (out[r].children[side] >= 0) out[r].children[side] = new_of[out[r].children[side]];
  }
  return out;
}

// LineIsClear on the walk tree laid out in several orders, timed in turns.
void ReportLayouts() {
  const std::vector<TraceNode> original = light_work.walk_nodes;
  const std::vector<int> original_parent = light_work.walk_parent;
  if (original.empty() || light_work.walk_root != 0) return;
  const size_t n = original.size();
  // Breadth first.
  std::vector<int> bfs{0};
  for (size_t k = 0; k < bfs.size(); k++)
    for (int side = 0; side < 2; side++)
      if (original[bfs[k]].children[side] >= 0) bfs.push_back(original[bfs[k]].children[side]);
  // Depth first, the child with more visits (on the point and area sets) first.
  std::vector<long long> visits(n, 0);
  for (const std::vector<Segment> *set : {&segments, &area_segments})
    for (size_t i = 0; i < set->size(); i += 7) {
      // Counts the nodes of the walk's path by a plain walk.
      struct Entry {
        Vector3 point;
        int side, node;
      };
      std::vector<Entry> stack;
      int node = 0;
      Vector3 front = (*set)[i].start, back = (*set)[i].end;
      for (;;) {
        bool done = false;
        while (node < 0) {
          if (node == LEAF_SOLID || stack.empty()) {
            done = true;
            break;
          }
          front = back;
          back = stack.back().point;
          node = original[stack.back().node].children[!stack.back().side];
          stack.pop_back();
        }
        if (done) break;
        visits[node]++;
        const TraceNode &t = original[node];
        double fd, bd;
        if (t.type < 3) {
          fd = (double)front[t.type] - t.distance;
          bd = (double)back[t.type] - t.distance;
        } else {
          fd = (double)front[0] * t.normal[0] + (double)front[1] * t.normal[1] +
               (double)front[2] * t.normal[2] - t.distance;
          bd = (double)back[0] * t.normal[0] + (double)back[1] * t.normal[1] +
               (double)back[2] * t.normal[2] - t.distance;
        }
        if (fd > -TRACE_EPSILON && bd > -TRACE_EPSILON) {
          node = t.children[0];
        } else if (fd < TRACE_EPSILON && bd < TRACE_EPSILON) {
          node = t.children[1];
        } else {
          if (t.children[0] == LEAF_SOLID || t.children[1] == LEAF_SOLID) break;
          const int side = fd < 0 ? 1 : 0;
          const double frac = fd / (fd - bd);
          Vector3 mid;
          for (int a = 0; a < 3; a++)
            mid[a] = (float)(front[a] + frac * ((double)back[a] - front[a]));
          stack.push_back({back, side, node});
          back = mid;
          node = t.children[side];
        }
      }
    }
  auto hot_dfs = [&] {
    std::vector<int> order, stack{0};
    while (!stack.empty()) {
      const int r = stack.back();
      stack.pop_back();
      order.push_back(r);
      int c0 = original[r].children[0], c1 = original[r].children[1];
      const long long v0 = c0 >= 0 ? visits[c0] : -1, v1 = c1 >= 0 ? visits[c1] : -1;
      if (v0 < v1) std::swap(c0, c1);
      if (c1 >= 0) stack.push_back(c1);
      if (c0 >= 0) stack.push_back(c0);
    }
    return order;
  };
  // All nodes by visits, most visited first (the root stays first).
  std::vector<int> hottest(n);
  for (size_t r = 0; r < n; r++) hottest[r] = (int)r;
  std::stable_sort(hottest.begin() + 1, hottest.end(),
                   [&](int a, int b) { return visits[a] > visits[b]; });
  const std::vector<std::pair<const char *, std::vector<TraceNode>>> layouts = {
      {"depth first, front child first", original},
      {"breadth first", Reordered(original, bfs)},
      {"depth first, more visited child first", Reordered(original, hot_dfs())},
      {"most visited first", Reordered(original, hottest)},
  };
  for (int set = 0; set < 2; set++) {
    const std::vector<Segment> &segs = set ? area_segments : segments;
    std::vector<std::function<size_t()>> passes;
    std::vector<size_t> clear(layouts.size());
    for (size_t l = 0; l < layouts.size(); l++)
      passes.push_back([&, l] {
        light_work.walk_nodes = layouts[l].second;
        light_work.walk_parent.assign(light_work.walk_nodes.size(), -1);
        for (size_t r = 0; r < light_work.walk_nodes.size(); r++)
          for (int side = 0; side < 2; side++)
            if (light_work.walk_nodes[r].children[side] >= 0)
              light_work.walk_parent[light_work.walk_nodes[r].children[side]] = (int)r;
        light_work.walk_generation++;  // the remembered paths name the old records
        return clear[l] = PlainPass(segs);
      });
    const std::vector<double> medians = InterleavedMedianSeconds(passes, 9);
    std::printf("\nwalk tree layouts, %s set, LineIsClear, medians of 9 rounds in turns:\n",
                set ? "area" : "point");
    for (size_t l = 0; l < layouts.size(); l++)
      std::printf("  %-40s %12.0f rays/s, %.2f x the first (%s)\n", layouts[l].first,
                  segs.size() / medians[l], medians[0] / medians[l],
                  clear[l] == clear[0] ? "the same" : "DIFFERENT");
  }
  light_work.walk_nodes = original;
  light_work.walk_parent = original_parent;
  light_work.walk_generation++;
}

void ReportKernels() {
  for (int set = 0; set < 2; set++) {
    const std::vector<Segment> &segs = set ? area_segments : segments;
    if (segs.empty()) continue;
    size_t clear = 0;
    for (unsigned char a : set ? area_answers : trace_answers) clear += a;
    const double plain = MedianSeconds([&] { return PlainPass(segs); });
    std::printf("\n%s set, %zu segments, one thread, median of 7 passes:\n", set ? "area" : "point",
                segs.size());
    std::printf("  LineIsClear:              %12.0f rays/s, %zu blocked\n", segs.size() / plain,
                segs.size() - clear);
    if (set) {
      const size_t cached_clear = CachedAreaPass();
      const double cached = MedianSeconds(CachedAreaPass);
      std::printf(
          "  LineIsClearCached:        %12.0f rays/s, %zu blocked (%s), %.2f x LineIsClear\n",
          segs.size() / cached, segs.size() - cached_clear,
          cached_clear == clear ? "the same" : "DIFFERENT", plain / cached);
      // What the tool still traces: the segments whose ends are not known
      // to lie in solid space.
      std::vector<Segment> rest;
      std::vector<unsigned char> rest_new;
      bool pending_new = false;
      for (size_t i = 0; i < segs.size(); i++) {
        pending_new = pending_new || area_new_pass[i];
        if (PointInSolid(segs[i].start) || PointInSolid(segs[i].end)) continue;
        rest.push_back(segs[i]);
        rest_new.push_back(pending_new);
        pending_new = false;
      }
      size_t rest_clear = 0;
      const double rest_plain = MedianSeconds([&] { return rest_clear = PlainPass(rest); });
      auto cached_rest = [&] {
        size_t c = 0;
        BlockerCache cache;
        for (size_t i = 0; i < rest.size(); i++) {
          if (rest_new[i]) cache.Clear();
          c += LineIsClearCached(rest[i].start, rest[i].end, cache);
        }
        return c;
      };
      auto paired_rest = [&] {
        size_t c = 0;
        BlockerCache cache;
        size_t i = 0;
        while (i < rest.size()) {
          if (rest_new[i]) cache.Clear();
          if (i + 1 < rest.size() && !rest_new[i + 1] && rest[i].start[0] == rest[i + 1].start[0] &&
              rest[i].start[1] == rest[i + 1].start[1] &&
              rest[i].start[2] == rest[i + 1].start[2]) {
            int a, b;
            LinesAreClearCached(rest[i].start, rest[i].end, rest[i + 1].end, cache, a, b);
            c += a + b;
            i += 2;
          } else {
            c += LineIsClearCached(rest[i].start, rest[i].end, cache);
            i++;
          }
        }
        return c;
      };
      size_t rest_cached_clear = 0, rest_paired_clear = 0;
      const double rest_cached = MedianSeconds([&] { return rest_cached_clear = cached_rest(); });
      const double rest_paired = MedianSeconds([&] { return rest_paired_clear = paired_rest(); });
      std::printf("  ends not in solid space: %zu segments, %zu blocked\n", rest.size(),
                  rest.size() - rest_clear);
      std::printf("    LineIsClear:            %12.0f rays/s\n", rest.size() / rest_plain);
      std::printf(
          "    LineIsClearCached:      %12.0f rays/s (%s), %.2f x\n", rest.size() / rest_cached,
          rest_cached_clear == rest_clear ? "the same" : "DIFFERENT", rest_plain / rest_cached);
      std::printf(
          "    two at a time:          %12.0f rays/s (%s), %.2f x\n", rest.size() / rest_paired,
          rest_paired_clear == rest_clear ? "the same" : "DIFFERENT", rest_plain / rest_paired);
    }
  }
}

void BM_LineIsClearAreaSet(benchmark::State &state) {
  SetUpLevel();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LineIsClear(area_segments[i].start, area_segments[i].end));
    if (++i == area_segments.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineIsClearAreaSet);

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
  float *vertices = (float *)rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), bsp.numvertexes);
  for (int v = 0; v < bsp.numvertexes; v++)
    for (int a = 0; a < 3; a++) vertices[3 * v + a] = bsp.vertexes[v].point[a];
  ray_library.triangles = indices.size() / 3;
  unsigned *tri =
      (unsigned *)rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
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
  ray.dir_x = s.end[0] - s.start[0], ray.dir_y = s.end[1] - s.start[1],
  ray.dir_z = s.end[2] - s.start[2];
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

// Both sets through the library beside LineIsClear: rays per second
// (medians of 7 passes), the ratio, the blocked counts and the segments on
// which the two disagree.
void CompareWithRayLibrary() {
  BuildRayLibraryScene();
  for (int set = 0; set < 2; set++) {
    const std::vector<Segment> &segs = set ? area_segments : segments;
    const std::vector<unsigned char> &answers = set ? area_answers : trace_answers;
    if (segs.empty()) continue;
    size_t blocked_only_by_tree = 0, blocked_only_by_library = 0, tree_blocked = 0,
           library_blocked = 0;
    for (size_t i = 0; i < segs.size(); i++) {
      const int library = LibraryLineIsClear(segs[i]);
      tree_blocked += !answers[i];
      library_blocked += !library;
      if (answers[i] && !library) blocked_only_by_library++;
      if (!answers[i] && library) blocked_only_by_tree++;
    }
    // The three in turns, medians of 7 rounds.
    size_t paired_clear = 0, from_clear = 0, paired_from_clear = 0, from_cached_clear = 0,
           paired_from_cached_clear = 0;
    const std::vector<double> medians = InterleavedMedianSeconds({
        [&] { return PlainPass(segs); },
        [&] {
          size_t clear = 0;
          for (const Segment &seg : segs) clear += LibraryLineIsClear(seg);
          return clear;
        },
        [&] { return paired_clear = PairedPass(segs); },
        [&] { return from_clear = FromPass(segs); },
        [&] { return paired_from_clear = PairedFromPass(segs); },
        [&] { return CachedGroupPass(segs); },
        [&] { return from_cached_clear = FromCachedPass(segs); },
        [&] { return paired_from_cached_clear = PairedFromCachedPass(segs); },
    });
    const double tree_s = medians[0], library_s = medians[1], paired_s = medians[2];
    const double from_s = medians[3], paired_from_s = medians[4], cached_group_s = medians[5];
    const double n = (double)segs.size();
    std::printf(
        "\nOcclusion test, %s set, %zu segments, %zu triangles in the library scene, one thread, "
        "medians of 7 "
        "rounds (the three passes in turns):\n",
        set ? "area" : "point", segs.size(), ray_library.triangles);
    std::printf("  LineIsClear:              %12.0f rays/s, %zu blocked\n", n / tree_s,
                tree_blocked);
    std::printf("  libembree-dev occlusion:  %12.0f rays/s, %zu blocked\n", n / library_s,
                library_blocked);
    std::printf("  ratio LineIsClear/library: %.2f\n", library_s / tree_s);
    size_t clear = 0;
    for (unsigned char a : answers) clear += a;
    std::printf(
        "  LinesAreClear, two at a time: %12.0f rays/s (%s), ratio to the library %.2f, %.2f x "
        "LineIsClear\n",
        n / paired_s, paired_clear == clear ? "the same" : "DIFFERENT", library_s / paired_s,
        tree_s / paired_s);
    std::printf(
        "  LineIsClearFrom, the walk started below the group's common part: %12.0f rays/s (%s), "
        "ratio to the library %.2f, %.2f x LineIsClear\n",
        n / from_s, from_clear == clear ? "the same" : "DIFFERENT", library_s / from_s,
        tree_s / from_s);
    std::printf(
        "  LinesAreClearFrom, the same two at a time: %12.0f rays/s (%s), ratio to the library "
        "%.2f, %.2f x LineIsClear\n",
        n / paired_from_s, paired_from_clear == clear ? "the same" : "DIFFERENT",
        library_s / paired_from_s, tree_s / paired_from_s);
    if (set) {
      const double cached_s = MedianSeconds(CachedAreaPass);
      std::printf("  LineIsClearCached:        %12.0f rays/s, ratio to the library %.2f\n",
                  n / cached_s, library_s / cached_s);
    }
    std::printf("  LineIsClearCached, a cache per group: ratio to the library %.2f\n",
                library_s / cached_group_s);
    std::printf(
        "  LineIsClearFromCached: %12.0f rays/s (%s), ratio to the library %.2f, %.2f x "
        "LineIsClear\n",
        n / medians[6], from_cached_clear == clear ? "the same" : "DIFFERENT",
        library_s / medians[6], tree_s / medians[6]);
    std::printf(
        "  LinesAreClearFromCached: %12.0f rays/s (%s), ratio to the library %.2f, %.2f x "
        "LineIsClear\n",
        n / medians[7], paired_from_cached_clear == clear ? "the same" : "DIFFERENT",
        library_s / medians[7], tree_s / medians[7]);
    std::printf("  disagreements: %.3f%% (%zu blocked only by the tree, %zu only by the library)\n",
                100.0 * (blocked_only_by_tree + blocked_only_by_library) / n, blocked_only_by_tree,
                blocked_only_by_library);
  }
}

#endif

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SetUpLevel();
  benchmark::RunSpecifiedBenchmarks();
  ReportNodeCounts();
  if (std::getenv("BENCH_TRACE_LAYOUTS")) ReportLayouts();
  ReportKernels();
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
