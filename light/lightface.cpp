// Point and area light sampling (point lights with styles, spot cones and
// distance scales; light from faces that touch sky or lava) and the storing
// of the light maps in the lighting lump.
//
// Several faces may be lit at once (light/workers.cpp): everything here that
// runs per face works on the caller's FaceLightInfo and reads only tables that
// stay fixed while faces are lit. The shared pieces are the statistics
// (atomic), the emitter frames (each built once, under its own once-flag) and
// the lighting space, which only StoreFaceLight / LightFace touch, in face
// order.

#include "light/lightface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/pair_lanes.h"
#include "light/settings.h"
#include "light/sky.h"
#include "light/state.h"
#include "light/trace.h"
#include "light/worldkeys.h"

namespace {

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;
// Half-angle of a spotlight whose "angle" is 0: 20 degrees.
constexpr double DEFAULT_SPOT_HALF_ANGLE = 0.3490658503988659;
constexpr float SKY_INTENSITY = 15250;
constexpr float LAVA_INTENSITY = 9250;
constexpr double AREA_FACTOR = 250;

// The traces whose answer is known beforehand are skipped: segments from or
// to a point in solid space (PointInSolid: every such segment is blocked);
// point-light samples whose contribution would be thrown away whatever the
// trace says (the trace comes last); groups of segments from one emitter (or
// one emitter point, or one light) to the samples of the lit face that are
// proven clear (HullIsClear) or blocked (BoxSegmentsBlocked) all at once; and
// the segments between a cluster of emitter points and a cluster of samples,
// proven clear together or walked on the part of the tree they may reach
// (BuildFamilyTree), all of them together, eight lanes at a time, where the
// processor has vectors for it (pair_lanes.h).
// None of them changes a value: each answer is the walk's own. A build with
// MORVA_LIGHT_NO_SKIPS traces every pair as the rules order it (and forms the
// pair distances with VecLength), so that the two can be compared.
#ifdef MORVA_LIGHT_NO_SKIPS
constexpr bool EXACT_SKIPS = false;
#else
constexpr bool EXACT_SKIPS = true;
#endif

#ifdef MORVA_LIGHT_COUNT_TRACES
std::atomic<long long> point_traces{0}, area_traces{0};
#define COUNT_TRACE(counter) (counter).fetch_add(1, std::memory_order_relaxed)
#define COUNT_TRACES(counter, n) (counter).fetch_add(n, std::memory_order_relaxed)
// Printed to standard error when the process ends (a measuring build only).
struct TraceCountReport {
  ~TraceCountReport() {
    fprintf(stderr, "traces: point %lld area %lld\n", point_traces.load(), area_traces.load());
  }
} trace_count_report;
#else
#define COUNT_TRACE(counter) ((void)0)
#define COUNT_TRACES(counter, n) ((void)0)
#endif

// Answers the count wanted pairs of one start: two(k) answers pairs k and
// k + 1 together (their two walks overlap in the processor), one(k) the last
// pair alone when count is odd.
template <class Two, class One>
inline void TraceTwoAtATime(int count, Two two, One one) {
  int k = 0;
  for (; k + 1 < count; k += 2) {
    COUNT_TRACE(area_traces);
    COUNT_TRACE(area_traces);
    two(k);
  }
  if (k < count) {
    COUNT_TRACE(area_traces);
    one(k);
  }
}

// Marks each point that PointInSolid finds in solid space.
void MarkSolidPoints(const Vector3 *points, int count, std::vector<uint8_t> &solid) {
  solid.assign(count > 0 ? count : 0, 0);
  if (!EXACT_SKIPS) return;
  for (int i = 0; i < count; i++) solid[i] = (uint8_t)PointInSolid(points[i]);
}

PointBox BoxOf(const Vector3 *points, int count, const std::vector<uint8_t> &solid) {
  PointBox box;
  for (int i = 0; i < count; i++)
    if (!solid[i]) box.Add(points[i]);
  return box;
}

// Clusters of at most this many points are not split further.
constexpr int CLUSTER_POINTS = 16;

// Splits the points that are not in solid space into clusters (see
// PointClusters): each cluster of more than CLUSTER_POINTS points gets two
// halves, ordered along the longest side of its box (ties by index, so the
// split does not depend on the sort). The order of the clusters changes no
// value, only which pairs are walked together.
void BuildPointClusters(const Vector3 *points, int count, const std::vector<uint8_t> &solid,
                        PointClusters &out) {
  out.order.clear();
  out.nodes.clear();
  if (!EXACT_SKIPS) return;
  for (int i = 0; i < count; i++)
    if (!solid[i]) out.order.push_back(i);
  if (out.order.empty()) return;
  PointCluster root;
  root.first = 0;
  root.count = (int)out.order.size();
  for (int i : out.order) root.box.Add(points[i]);
  out.nodes.push_back(root);
  for (size_t n = 0; n < out.nodes.size(); n++) {
    const PointCluster cluster = out.nodes[n];
    if (cluster.count <= CLUSTER_POINTS) continue;
    int axis = 0;
    for (int a = 1; a < 3; a++)
      if ((double)cluster.box.high[a] - cluster.box.low[a] >
          (double)cluster.box.high[axis] - cluster.box.low[axis])
        axis = a;
    // A coordinate that is not a number sorts after all others, so that the
    // order is total whatever a damaged file holds.
    auto key = [&](int i) {
      const float v = points[i][axis];
      return std::isnan(v) ? INFINITY : v;
    };
    int *run = out.order.data() + cluster.first;
    std::sort(run, run + cluster.count, [&](int a, int b) {
      const float ka = key(a), kb = key(b);
      return ka < kb || (ka == kb && a < b);
    });
    PointCluster halves[2];
    halves[0].first = cluster.first;
    halves[0].count = cluster.count / 2;
    halves[1].first = cluster.first + halves[0].count;
    halves[1].count = cluster.count - halves[0].count;
    for (PointCluster &half : halves)
      for (int k = 0; k < half.count; k++) half.box.Add(points[out.order[half.first + k]]);
    out.nodes[n].child = (int)out.nodes.size();
    out.nodes.push_back(halves[0]);
    out.nodes.push_back(halves[1]);
  }
}

// The sample points of the face being lit on this thread that lie in solid
// space, and the box of the others (set by LightFacePasses for its face).
// Per-worker scratch: thread_local rather than in light_work so that each
// worker reaches its own without an index on every sample pair. It needs no
// reset: lit_solid_face is -1 outside LightFacePasses (its guard), and
// lit_solid and lit_box are read only through LitSolidFor, while
// lit_solid_face names the face being lit.
// Never destroyed: see "Per-thread objects" in common/platform.h.
thread_local std::vector<uint8_t> &lit_solid = *new std::vector<uint8_t>;
thread_local PointBox lit_box;
thread_local PointClusters &lit_clusters = *new PointClusters;
thread_local int lit_solid_face = -1;

// Segments from one point (or the points of one box) to the samples of the
// lit face are tested as a group with HullIsClear when at least this many of
// them need a trace; a group that is not proven clear is traced pair by pair,
// and after a failure the next few groups are not tried.
constexpr int HULL_GROUP_MIN = 4;
constexpr int HULL_RETRY_AFTER = 8;

// 1 when every segment from point to a sample of the lit face that is not in
// solid space is known clear.
int SegmentsToLitFaceClear(const Vector3 &point) {
  if (!EXACT_SKIPS || !lit_box.valid) return 0;
  Vector3 hull[9];
  lit_box.Corners(hull);
  hull[8] = point;
  return HullIsClear(hull, 9);
}

// 1 when every segment from point to a sample of the lit face that is not in
// solid space is known blocked.
int SegmentsToLitFaceBlocked(const Vector3 &point) {
  if (!EXACT_SKIPS || !lit_box.valid) return 0;
  return BoxSegmentsBlocked(point, point, lit_box.low, lit_box.high);
}

// Where the walks of the segments from point to the samples of the lit face
// begin: below the part they all share when the box of the face's samples
// is known, else at the root.
void LitFaceWalkStart(const Vector3 &point, WalkStart &from) {
  if (lit_box.valid)
    FindWalkStart(point, lit_box.low, lit_box.high, from);
  else
    WalkStartAtRoot(point, from);
}

const uint8_t *LitSolidFor(const FaceLightInfo &lit) {
  if (lit_solid_face != lit.face_number || (int)lit_solid.size() != lit.sample_count)
    return nullptr;
  return lit_solid.data();
}

int FaceTouchesContents(int face, int contents_a, int contents_b) {
  const FaceLeafList &list = light_work.face_leafs[face];
  for (int i = 0; i < list.count; i++) {
    const int contents = bsp.leafs[list.leafs[i]].contents;
    if (contents == contents_a || contents == contents_b) return 1;
  }
  return 0;
}

AreaRunState &GetAreaRunState() {
  std::lock_guard<std::mutex> guard(light_work.area_state_lock);
  if (light_work.area_state && light_work.area_state->numfaces == bsp.numfaces)
    return *light_work.area_state;
  auto state = std::make_unique<AreaRunState>();
  state->numfaces = bsp.numfaces;
  state->emits.resize(bsp.numfaces);
  state->receives.resize(bsp.numfaces);
  state->intensity.resize(bsp.numfaces);
  state->frames.reset(new EmitterFrame[bsp.numfaces > 0 ? bsp.numfaces : 1]);
  for (int e = 0; e < bsp.numfaces; e++) {
    state->emits[e] = (uint8_t)FaceTouchesContents(e, LEAF_SKY, LEAF_LAVA);
    if (state->emits[e]) state->emitters.push_back(e);
    state->receives[e] = (uint8_t)FaceTouchesContents(e, LEAF_EMPTY, LEAF_EMPTY);
    const FaceLeafList &list = light_work.face_leafs[e];
    state->intensity[e] = (list.count > 0 && bsp.leafs[list.leafs[0]].contents == LEAF_SKY)
                              ? SKY_INTENSITY
                              : LAVA_INTENSITY;
  }
  light_work.area_state = std::move(state);
  return *light_work.area_state;
}

void ForgetAreaRunState() {
  std::lock_guard<std::mutex> guard(light_work.area_state_lock);
  light_work.area_state.reset();
}

// The emitter's sample points moved by -2 x its normal: from one unit in front
// of the emitting face to one unit behind it.
void MoveEmitterPoints(const FaceLightInfo &emitter, std::vector<Vector3> &points) {
  const int count = emitter.sample_count > 0 ? emitter.sample_count : 0;
  points.resize(count);
  for (int i = 0; i < count; i++)
    VecMulAdd(emitter.sample_points[i], -2.0, emitter.face_normal, points[i]);
}

const EmitterFrame &EmitterPoints(AreaRunState &state, int emitter_face) {
  EmitterFrame &frame = state.frames[emitter_face];
  if (frame.ready.load(std::memory_order_acquire)) return frame;
  std::lock_guard<std::mutex> guard(frame.lock);
  if (!frame.ready.load(std::memory_order_relaxed)) {
    auto info = std::make_unique<FaceLightInfo>();
    memset(info.get(), 0, sizeof(FaceLightInfo));
    SetupFaceInfo(*info, emitter_face);
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    PlaceSamplePoints(*info, light_settings.area_density);
    MoveEmitterPoints(*info, frame.points);
    MarkSolidPoints(frame.points.data(), (int)frame.points.size(), frame.solid);
    frame.box = BoxOf(frame.points.data(), (int)frame.points.size(), frame.solid);
    BuildPointClusters(frame.points.data(), (int)frame.points.size(), frame.solid, frame.clusters);
    frame.ready.store(true, std::memory_order_release);
  }
  return frame;
}

// The pairs of an emitter's points and the lit face's samples, a pair of
// clusters at a time (clusters without halves, of at most CLUSTER_POINTS
// points each). For two clusters the part of the walk tree that the walks of
// their segments may reach is found once (BuildFamilyTree): when it holds
// no solid leaf every pair is clear, else each pair is walked on it, which
// gives the walk's answer with fewer steps (when it is not built, the pairs
// are traced from each emitter point as the rows of one face were). Each
// pair adds what it adds in any order (a sample keeps its greatest value,
// the hits are counted), so the order of the clusters changes nothing.
struct ClusterPairs {
  const Vector3 *emitter_points;
  const PointClusters *emitter;
  const Vector3 *lit_points;
  const PointClusters *lit;
  float intensity;
  float *map;
  long long pixels = 0;
  bool hit = false;

  void Add(float add, int i) {
    if (add < 0) return;
    if (add > map[i]) map[i] = add;
    if (add > 1) {
      pixels++;
      hit = true;
    }
  }

  // The values of the pairs of a and b, values[x x CLUSTER_POINTS + y]
  // for emitter point x and sample y of the two clusters.
  void Values(const PointCluster &a, const PointCluster &b, float *values) const {
    static_assert(CLUSTER_POINTS <= LanePoints::MAX && CLUSTER_POINTS % PAIR_LANES == 0);
    LanePoints samples;
    samples.count = b.count;
    for (int y = 0; y < LanePoints::MAX; y++) {
      // Places past the cluster's points repeat its first one.
      const Vector3 &p = lit_points[lit->order[b.first + (y < b.count ? y : 0)]];
      for (int k = 0; k < 3; k++) samples.at[k][y] = p[k];
    }
    for (int x = 0; x < a.count; x++)
      AreaPairValues(samples, emitter_points[emitter->order[a.first + x]], intensity, AREA_FACTOR,
                     values + x * CLUSTER_POINTS);
  }

  // The pairs of emitter point x of a and the samples of b that need their
  // answer (wanted), with their values; returns their number.
  int Wanted(int x, const PointCluster &b, const float *values, int *wanted,
             float *wanted_add) const {
    int count = 0;
    for (int y = 0; y < b.count; y++) {
      const int i = lit->order[b.first + y];
      const float add = values[x * CLUSTER_POINTS + y];
      // A pair that can neither raise the sample nor count as a hit does
      // not need its occlusion test: the result is the same either way.
      if (!(add > map[i]) && !(add > 1)) continue;
      wanted[count] = i;
      wanted_add[count] = add;
      count++;
    }
    return count;
  }

  // Every pair of the two clusters is clear.
  void AddAll(const PointCluster &a, const PointCluster &b, const float *values) {
    for (int x = 0; x < a.count; x++)
      for (int y = 0; y < b.count; y++)
        Add(values[x * CLUSTER_POINTS + y], lit->order[b.first + y]);
  }

  // The pairs of the two clusters walked on their family tree: all together
  // when the pair lanes are vectors, else emitter point by emitter point.
  void TraceOnFamily(const PointCluster &a, const PointCluster &b, const FamilyTree &tree,
                     const float *values) {
    if (PairLanesWalkTogether())
      TraceTogetherOnFamily(a, b, tree, values);
    else
      TraceRowsOnFamily(a, b, tree, values);
  }

  // The pairs wanted are chosen before any of them adds its value: a pair
  // left out by a value added since would have changed nothing.
  void TraceTogetherOnFamily(const PointCluster &a, const PointCluster &b, const FamilyTree &tree,
                             const float *values) {
    static_assert(CLUSTER_POINTS * CLUSTER_POINTS <= FamilySegments::MAX);
    thread_local FamilySegments segments;
    int wanted[CLUSTER_POINTS * CLUSTER_POINTS];
    float wanted_add[CLUSTER_POINTS * CLUSTER_POINTS];
    segments.Clear();
    int total = 0;
    for (int x = 0; x < a.count; x++) {
      const Vector3 &e = emitter_points[emitter->order[a.first + x]];
      const int count = Wanted(x, b, values, wanted + total, wanted_add + total);
      for (int k = 0; k < count; k++) segments.Add(e, lit_points[wanted[total + k]]);
      total += count;
    }
    if (total == 0) return;
    COUNT_TRACES(area_traces, total);
    FamilySegmentsAreClear(tree, segments);
    for (int k = 0; k < total; k++)
      if (segments.clear[k]) Add(wanted_add[k], wanted[k]);
  }

  // Emitter point by emitter point: the wanted pairs of each with b, after
  // the values of the points before it were added (which leaves out a few
  // more pairs), answered by trace(e, wanted, count, clear); then the values
  // of the clear ones are added.
  template <class TraceRow>
  void TraceRows(const PointCluster &a, const PointCluster &b, const float *values,
                 TraceRow trace) {
    int wanted[CLUSTER_POINTS];
    float wanted_add[CLUSTER_POINTS];
    int wanted_clear[CLUSTER_POINTS];
    for (int x = 0; x < a.count; x++) {
      const Vector3 &e = emitter_points[emitter->order[a.first + x]];
      const int count = Wanted(x, b, values, wanted, wanted_add);
      if (count == 0) continue;
      trace(e, wanted, count, wanted_clear);
      for (int k = 0; k < count; k++)
        if (wanted_clear[k]) Add(wanted_add[k], wanted[k]);
    }
  }

  // Each emitter point's pairs walked on the family tree two at a time.
  void TraceRowsOnFamily(const PointCluster &a, const PointCluster &b, const FamilyTree &tree,
                         const float *values) {
    TraceRows(a, b, values, [&](const Vector3 &e, const int *wanted, int count, int *clear) {
      TraceTwoAtATime(
          count,
          [&](int k) {
            LinesAreClearOnFamily(tree, e, lit_points[wanted[k]], e, lit_points[wanted[k + 1]],
                                  clear[k], clear[k + 1]);
          },
          [&](int k) { clear[k] = LineIsClearOnFamily(tree, e, lit_points[wanted[k]]); });
    });
  }

  // The pairs of the two clusters, traced from each emitter point; the
  // walks begin below the part they share (FindWalkStart over the lit
  // cluster's box).
  void Trace(const PointCluster &a, const PointCluster &b, const float *values) {
    TraceRows(a, b, values, [&](const Vector3 &e, const int *wanted, int count, int *clear) {
      WalkStart from;
      FindWalkStart(e, b.box.low, b.box.high, from);
      TraceTwoAtATime(
          count,
          [&](int k) {
            LinesAreClearFromCached(from, lit_points[wanted[k]], lit_points[wanted[k + 1]],
                                    clear[k], clear[k + 1]);
          },
          [&](int k) { clear[k] = LineIsClearFromCached(from, lit_points[wanted[k]]); });
    });
  }

  static double Extent(const PointBox &box) {
    double sum = 0;
    for (int a = 0; a < 3; a++) {
      const double d = (double)box.high[a] - box.low[a];
      sum += d * d;
    }
    return sum;
  }

  void Visit(int an, int bn) {
    const PointCluster &a = emitter->nodes[an];
    const PointCluster &b = lit->nodes[bn];
    const bool split_a = a.child >= 0 && (b.child < 0 || Extent(a.box) >= Extent(b.box));
    if (split_a) {
      Visit(a.child, bn);
      Visit(a.child + 1, bn);
      return;
    }
    if (b.child >= 0) {
      Visit(an, b.child);
      Visit(an, b.child + 1);
      return;
    }
    float values[CLUSTER_POINTS * CLUSTER_POINTS];
    Values(a, b, values);
    // Never destroyed: see "Per-thread objects" in common/platform.h.
    thread_local FamilyTree &tree = *new FamilyTree;
    const int family = BuildFamilyTree(a.box.low, a.box.high, b.box.low, b.box.high, tree);
    if (family == 1)
      AddAll(a, b, values);
    else if (family == 0)
      TraceOnFamily(a, b, tree, values);
    else
      Trace(a, b, values);
  }
};

// Step 3 of AddAreaLight for emitter points already moved behind the
// emitting face. Returns whether the light hit the face; pixels counts the
// contributions above 1. emitter_solid and lit_solid (either may be null)
// mark the points in solid space: a blocked pair adds nothing, so their pairs
// are passed over.
bool AreaLightSamples(const Vector3 *points, const uint8_t *emitter_solid,
                      const PointBox *emitter_box, const PointClusters *emitter_clusters,
                      int point_count, float intensity, float *map, const FaceLightInfo &lit,
                      const uint8_t *lit_solid_points, long long &pixels) {
  bool hit = false;
  if (!EXACT_SKIPS) {
    for (int j = 0; j < point_count; j++) {
      const Vector3 &e = points[j];
      for (int i = 0; i < lit.sample_count; i++) {
        const Vector3 &p = lit.sample_points[i];
        Vector3 delta;
        VecSubtract(p, e, delta);
        double r = VecLength(delta);
        if (r == 0) r = 1;
        const float add = (float)(intensity / (r * r) * AREA_FACTOR);
        // A pair that can neither raise the sample nor count as a hit does
        // not need its occlusion test: the result is the same either way.
        if (!(add > map[i]) && !(add > 1)) continue;
        COUNT_TRACE(area_traces);
        if (!LineIsClear(e, p)) continue;
        if (add < 0) continue;
        if (add > map[i]) map[i] = add;
        if (add > 1) {
          pixels++;
          hit = true;
        }
      }
    }
    return hit;
  }
  // With the clusters of both faces' points, cluster pair by cluster pair.
  if (emitter_clusters && !emitter_clusters->nodes.empty() && lit_solid_points &&
      !lit_clusters.nodes.empty() && lit.sample_count <= MAX_SAMPLE_POINTS) {
    ClusterPairs work{points, emitter_clusters, lit.sample_points, &lit_clusters, intensity, map};
    work.Visit(0, 0);
    pixels += work.pixels;
    return work.hit;
  }
  // Every segment from the emitter's points to the face's samples at once,
  // when both boxes are known and their hull is clear.
  bool all_clear = false;
  if (emitter_box && emitter_box->valid && lit_solid_points && lit_box.valid) {
    Vector3 hull[16];
    emitter_box->Corners(hull);
    lit_box.Corners(hull + 8);
    all_clear = HullIsClear(hull, 16);
    // Or every one of them blocked: then no pair adds anything.
    if (!all_clear &&
        BoxSegmentsBlocked(emitter_box->low, emitter_box->high, lit_box.low, lit_box.high))
      return false;
  }
  // The pairs of one emitter point that need their trace, with their values:
  // within one emitter point each pair reads and writes only its own sample.
  int wanted[MAX_SAMPLE_POINTS];
  float wanted_add[MAX_SAMPLE_POINTS];
  int wanted_clear[MAX_SAMPLE_POINTS];
  const int sample_count =
      lit.sample_count < MAX_SAMPLE_POINTS ? lit.sample_count : MAX_SAMPLE_POINTS;
  int retry_wait = 0, blocked_retry_wait = 0;
  for (int j = 0; j < point_count; j++) {
    if (emitter_solid && emitter_solid[j]) continue;
    const Vector3 &e = points[j];
    int count = 0;
    for (int i = 0; i < sample_count; i++) {
      if (lit_solid_points && lit_solid_points[i]) continue;
      const double r = PairDistance(lit.sample_points[i], e);
      const float add = (float)(intensity / (r * r) * AREA_FACTOR);
      if (!(add > map[i]) && !(add > 1)) continue;
      wanted[count] = i;
      wanted_add[count] = add;
      count++;
    }
    if (count == 0) continue;
    bool row_clear = all_clear;
    if (!row_clear && lit_solid_points && count >= HULL_GROUP_MIN) {
      if (retry_wait > 0) {
        retry_wait--;
      } else {
        row_clear = SegmentsToLitFaceClear(e);
        if (!row_clear) retry_wait = HULL_RETRY_AFTER;
      }
      if (!row_clear) {
        if (blocked_retry_wait > 0) {
          blocked_retry_wait--;
        } else if (SegmentsToLitFaceBlocked(e)) {
          continue;
        } else {
          blocked_retry_wait = HULL_RETRY_AFTER;
        }
      }
    }
    if (!row_clear) {
      // The traces of the row, two at a time; each answer is LineIsClear's.
      // Their walks begin below the part they share (FindWalkStart), and
      // the path to the node that stopped the last blocked one is tried
      // first.
      WalkStart from;
      LitFaceWalkStart(e, from);
      TraceTwoAtATime(
          count,
          [&](int k) {
            LinesAreClearFromCached(from, lit.sample_points[wanted[k]],
                                    lit.sample_points[wanted[k + 1]], wanted_clear[k],
                                    wanted_clear[k + 1]);
          },
          [&](int k) {
            wanted_clear[k] = LineIsClearFromCached(from, lit.sample_points[wanted[k]]);
          });
    }
    for (int k = 0; k < count; k++) {
      const int i = wanted[k];
      if (!row_clear && !wanted_clear[k]) continue;
      const float add = wanted_add[k];
      if (add < 0) continue;
      if (add > map[i]) map[i] = add;
      if (add > 1) {
        pixels++;
        hit = true;
      }
    }
  }
  return hit;
}

// The light of a light whose falloff is not linear at the scaled distance s.
double FalloffLight(const LightEntity &light, double s) {
  switch (light.falloff) {
    case FALLOFF_INVERSE:
      return light.light * std::min(1.0, FALLOFF_REFERENCE_DISTANCE / s);
    case FALLOFF_INVERSE_SQUARE: {
      const double ratio = FALLOFF_REFERENCE_DISTANCE / s;
      return light.light * std::min(1.0, ratio * ratio);
    }
    default:
      return light.light;
  }
}

// Takes slot k for style when it was opened by this light and the light hit.
void TakeSlotWhenHit(FaceLightInfo &info, int slot, bool is_new, bool hit, int style) {
  if (is_new && hit) {
    info.map_styles[slot] = style;
    info.map_count++;
  }
}

// Adds the area light of one emitter; pixels counts the contributions above 1.
void AreaLight(const Vector3 *points, const uint8_t *emitter_solid, const PointBox *emitter_box,
               const PointClusters *emitter_clusters, int point_count, float intensity,
               FaceLightInfo &lit, long long &pixels) {
  bool is_new = false;
  const int slot = StyleSlot(lit, 0, &is_new);
  if (slot < 0) return;
  const bool hit =
      AreaLightSamples(points, emitter_solid, emitter_box, emitter_clusters, point_count, intensity,
                       lit.light_maps[slot], lit, LitSolidFor(lit), pixels);
  TakeSlotWhenHit(lit, slot, is_new, hit, 0);
}

// Counters of one face, added to light_stats once the face is done.
struct FaceTally {
  long long skipped = 0;
  long long pixels = 0;
};

void PointLightPass(int face_number, FaceLightInfo &info, FaceTally &tally) {
  const bool world_face = bsp.nummodels > 0 && face_number < bsp.models[0].face_count;
  const FaceLeafList &list = light_work.face_leafs[face_number];
  for (int n = 0; n < light_work.light_entities.num_entities; n++) {
    const int light_leaf = light_work.light_entities.light_leaf[n];
    if (light_settings.fast_lighting && world_face && light_leaf != 0) {
      bool seen = false;
      for (int i = 0; i < list.count && !seen; i++)
        seen = LeafCanSeeLeaf(list.leafs[i], light_leaf) != 0;
      if (!seen) {
        tally.skipped++;
        continue;
      }
    }
    if (light_work.light_entities.entities[n].light != 0)
      AddPointLight(light_work.light_entities.entities[n], info);
  }
}

void AreaLightPass(int face_number, FaceLightInfo &info, FaceTally &tally) {
  AreaRunState &state = GetAreaRunState();
  // Every face is looked at as an emitter, in face order; a face that does
  // not emit, or every face when the lit face touches no empty leaf, counts
  // as skipped. Only the emitters need to be visited for that.
  const bool receives = face_number < state.numfaces && state.receives[face_number];
  if (!receives) {
    tally.skipped += bsp.numfaces;
    return;
  }
  tally.skipped += bsp.numfaces - (long long)state.emitters.size();
  const FaceLeafList &lit_list = light_work.face_leafs[face_number];
  for (int e : state.emitters) {
    const FaceLeafList &emit_list = light_work.face_leafs[e];
    bool seen = false;
    for (int a = 0; a < emit_list.count && !seen; a++) {
      for (int b = 0; b < lit_list.count && !seen; b++)
        seen = LeafCanSeeLeaf(emit_list.leafs[a], lit_list.leafs[b]) != 0;
    }
    if (!seen) {
      tally.skipped++;
      continue;
    }
    const EmitterFrame &frame = EmitterPoints(state, e);
    AreaLight(frame.points.data(), frame.solid.data(), &frame.box, &frame.clusters,
              (int)frame.points.size(), state.intensity[e], info, tally.pixels);
  }
}

// Steps 2 to 6 of LightFace. Returns false for a sky or liquid face, which
// gets no light map; otherwise info holds the face's slots and size its map
// size in bytes.
bool LightFacePasses(int face_number, FaceLightInfo &info, int &size) {
  const BspFace &face = bsp.faces[face_number];
  if (bsp.texinfo[face.texinfo_index].flags & TEXFLAG_SPECIAL) return false;

  memset(&info, 0, sizeof info);
  SetupFaceInfo(info, face_number);
  BuildTextureFrame(info);
  MeasureFaceExtents(info);
  PlaceSamplePoints(info, 0);

  // Formed wide: a face without vertices has a huge negative grid, whose
  // square would overflow an int.
  const long long columns = (long long)info.grid_size[0] + 1;
  const long long rows = (long long)info.grid_size[1] + 1;
  const long long samples = columns * rows;
  if (samples > MAX_LIGHTMAP_SIZE || columns < 1 || rows < 1) FatalError("Bad lightmap size");
  size = (int)samples;

  for (int k = 0; k < MAX_FACE_STYLES; k++) info.map_styles[k] = NO_LIGHT_STYLE;
  info.map_count = 0;

  MarkSolidPoints(info.sample_points, info.sample_count, lit_solid);
  lit_box = BoxOf(info.sample_points, info.sample_count, lit_solid);
  BuildPointClusters(info.sample_points,
                     info.sample_count < MAX_SAMPLE_POINTS ? info.sample_count : MAX_SAMPLE_POINTS,
                     lit_solid, lit_clusters);
  lit_solid_face = face_number;
  struct LitSolidGuard {
    ~LitSolidGuard() { lit_solid_face = -1; }
  } lit_solid_guard;

  FaceTally tally;
  PointLightPass(face_number, info, tally);
  if (light_settings.area_lights) AreaLightPass(face_number, info, tally);
  // The designer's sky and minimum light (light/sky.h); nothing without
  // their worldspawn keys.
  AddSkyLight(info);
  AddMinimumLight(info);
  light_stats.skipped_count.Add(tally.skipped);
  light_stats.area_pixel_count.Add(tally.pixels);
  return true;
}

}  // namespace

// ---- Style slots and the lighting space ------------------------------------

void ConvertLightMaps(const FaceLightInfo &info, uint8_t *dest) {
  const int columns = info.grid_size[0] + 1;
  const int rows = info.grid_size[1] + 1;
  const double range = light_settings.range_factor;
  for (int k = 0; k < info.map_count; k++) {
    if (info.map_styles[k] == NO_LIGHT_STYLE) FatalError("Wrote empty lightmap");
    const float *map = info.light_maps[k];
    int next = 0;
    for (int t = 0; t < rows; t++) {
      for (int s = 0; s < columns; s++) {
        double value;
        if (light_settings.extra_sampling) {
          // The doubled grid has rows of 2 x columns samples.
          const int row_length = 2 * columns;
          const float *top = map + (2 * t) * row_length + 2 * s;
          const float *bottom = top + row_length;
          double sum = top[0];
          sum += top[1];
          sum += bottom[0];
          sum += bottom[1];
          value = sum * 0.25;
        } else {
          value = map[next++];
        }
        value = value * range;
        if (value > 255) value = 255;
        if (!(value >= 0)) FatalError("light < 0");
        *dest++ = (uint8_t)(int)value;
      }
    }
  }
}

namespace {
// Where the warnings of the face being computed go: standard output, or the
// face's result while parallel workers compute faces out of order (the
// sequencer prints them in face order, so the console reads as with one
// worker). Per-worker, so thread_local; SinkGuard sets it back to null when
// the face is done, so nothing outlives a face.
thread_local std::string *message_sink = nullptr;

void FaceWarning(const char *text) {
  if (message_sink)
    message_sink->append(text);
  else
    fputs(text, stdout);
}
}  // namespace

int StyleSlot(FaceLightInfo &info, int style, bool *is_new) {
  for (int k = 0; k < info.map_count; k++) {
    if (info.map_styles[k] == style) {
      if (is_new) *is_new = false;
      return k;
    }
  }
  if (info.map_count == MAX_FACE_STYLES) {
    FaceWarning("WARNING: Too many light styles on a face\n");
    if (is_new) *is_new = false;
    return -1;
  }
  const int k = info.map_count;
  const int count = info.sample_count < MAX_SAMPLE_POINTS ? info.sample_count : MAX_SAMPLE_POINTS;
  for (int i = 0; i < count; i++) info.light_maps[k][i] = 0;
  if (is_new) *is_new = true;
  return k;
}

int GetFileSpace(int count) {
  LightingSpace &space = light_work.lighting_space;
  const long long position = ((long long)space.fill + 3) & ~3LL;
  const long long fill = position + count;
  if (fill > space.end || count < 0) FatalError("GetFileSpace: overrun");
  // The skipped bytes are not part of any map; they are set to zero so that
  // the lump does not depend on what the table held before.
  for (long long i = space.fill; i < position; i++) bsp.lightdata[i] = 0;
  space.fill = (int)fill;
  return (int)position;
}

void ResetLightingSpace() {
  light_work.lighting_space = LightingSpace{};
  ForgetAreaRunState();
}

int LightingSpaceUsed() { return light_work.lighting_space.fill - light_work.lighting_space.start; }

// ---- Point and area lights ---------------------------------------------------

void AddPointLight(const LightEntity &light, FaceLightInfo &lit) {
  const double plane_distance = (VecDot(light.origin, lit.face_normal) - lit.face_distance) *
                                light_settings.dist_factor * light.wait;
  // Only the linear falloff ends at a distance; the others reach every face
  // in front of the light.
  const bool linear = light.falloff == FALLOFF_LINEAR;
  if (plane_distance <= 0 || (linear && plane_distance > light.light)) return;

  bool spot = false;
  Vector3 dir = {{0, 0, 0}};
  double cone = 0;
  if (light.target_entity) {
    VecSubtract(light.target_entity->origin, light.origin, dir);
    VecNormalize(dir);
    spot = true;
  } else if (light.mangle_set) {
    const double yaw = light.mangle[0] * DEG_TO_RAD;
    const double pitch = light.mangle[1] * DEG_TO_RAD;
    dir[0] = (float)(std::cos(yaw) * std::cos(pitch));
    dir[1] = (float)(std::sin(yaw) * std::cos(pitch));
    dir[2] = (float)std::sin(pitch);
    VecNormalize(dir);
    spot = true;
  }
  if (spot) {
    cone = light.angle != 0 ? -std::cos(light.angle * 0.5 * DEG_TO_RAD)
                            : -std::cos(DEFAULT_SPOT_HALF_ANGLE);
  }

  bool is_new = false;
  const int slot = StyleSlot(lit, light.style, &is_new);
  if (slot < 0) return;

  bool hit = false;
  if (!light_settings.no_point_lights) {
    float *map = lit.light_maps[slot];
    // What a blocked sample's r becomes: -1 x dist_factor x wait. When that is
    // negative, a blocked sample adds nothing, so the trace can come last and
    // only the samples whose contribution would be kept are traced; the
    // samples in solid space, and all samples of a light in solid space, are
    // blocked. Otherwise (a negative or not-a-number scale) every sample is
    // traced first, as the rule reads.
    const double blocked_r = -1.0 * light_settings.dist_factor * light.wait;
    const bool trace_last = EXACT_SKIPS && blocked_r < 0;
    const uint8_t *solid = trace_last ? LitSolidFor(lit) : nullptr;
    const bool origin_solid = trace_last && lit.sample_count > 0 && PointInSolid(light.origin);
    int wanted[MAX_SAMPLE_POINTS];
    double wanted_add[MAX_SAMPLE_POINTS];
    int wanted_count = 0;
    for (int i = 0; i < lit.sample_count && i < MAX_SAMPLE_POINTS && !origin_solid; i++) {
      const Vector3 &p = lit.sample_points[i];
      double r = -1;
      if (trace_last) {
        if (solid && solid[i]) continue;
        Vector3 delta;
        VecSubtract(p, light.origin, delta);
        r = VecLength(delta);
        if (r == 0) r = 1;
      } else {
        COUNT_TRACE(point_traces);
        if (LineIsClear(light.origin, p)) {
          Vector3 delta;
          VecSubtract(p, light.origin, delta);
          r = VecLength(delta);
          if (r == 0) r = 1;
        }
      }
      r = r * light_settings.dist_factor * light.wait;
      if (r < 0) continue;
      Vector3 incoming;
      VecSubtract(light.origin, p, incoming);
      VecNormalize(incoming);
      const double cosine = VecDot(incoming, lit.face_normal);
      if (spot && VecDot(incoming, dir) > cone) continue;
      const double weight = (1 - (double)angle_factor) + (double)angle_factor * cosine;
      const double add = linear ? (light.light - r) * weight : FalloffLight(light, r) * weight;
      if (add < 0) continue;
      if (trace_last) {
        // Traced below, with the others that are kept.
        wanted[wanted_count] = i;
        wanted_add[wanted_count] = add;
        wanted_count++;
        continue;
      }
      map[i] = (float)(map[i] + add);
      if (map[i] > 1) hit = true;
    }
    // Each sample is added to on its own, so the kept samples may be traced
    // after the loop (all at once when the hull of the light and the face's
    // samples is clear) and added to in order.
    const bool grouped = wanted_count >= HULL_GROUP_MIN && solid;
    const bool all_clear = grouped && SegmentsToLitFaceClear(light.origin);
    if (grouped && !all_clear && SegmentsToLitFaceBlocked(light.origin)) wanted_count = 0;
    WalkStart from;
    if (wanted_count > 0 && !all_clear) LitFaceWalkStart(light.origin, from);
    for (int k = 0; k < wanted_count; k++) {
      const int i = wanted[k];
      if (!all_clear) {
        COUNT_TRACE(point_traces);
        if (!LineIsClearFromCached(from, lit.sample_points[i])) continue;
      }
      map[i] = (float)(map[i] + wanted_add[k]);
      if (map[i] > 1) hit = true;
    }
  }
  TakeSlotWhenHit(lit, slot, is_new, hit, light.style);
}

void AddAreaLight(const FaceLightInfo &emitter, float intensity, FaceLightInfo &lit) {
  std::vector<Vector3> points;
  MoveEmitterPoints(emitter, points);
  long long pixels = 0;
  AreaLight(points.data(), nullptr, nullptr, nullptr, (int)points.size(), intensity, lit, pixels);
  light_stats.area_pixel_count.Add(pixels);
}

// ---- Whole faces ---------------------------------------------------------------

void LightFace(int face_number) {
  BspFace &face = bsp.faces[face_number];
  face.light_offset = -1;
  for (int k = 0; k < MAX_FACE_STYLES; k++) face.styles[k] = NO_LIGHT_STYLE;

  auto info = std::make_unique<FaceLightInfo>();
  int size = 0;
  if (!LightFacePasses(face_number, *info, size)) return;
  if (info->map_count == 0) return;
  for (int k = 0; k < MAX_FACE_STYLES; k++) face.styles[k] = (uint8_t)info->map_styles[k];
  const int block = GetFileSpace(size * info->map_count);
  face.light_offset = block - light_work.lighting_space.start;
  ConvertLightMaps(*info, bsp.lightdata + block);
}

void ComputeFaceLight(int face_number, FaceLightInfo &info, FaceLightResult &result) {
  result = FaceLightResult{};
  result.face_number = face_number;
  struct SinkGuard {
    explicit SinkGuard(std::string *sink) { message_sink = sink; }
    ~SinkGuard() { message_sink = nullptr; }
  } sink_guard(&result.messages);
  int size = 0;
  if (!LightFacePasses(face_number, info, size)) return;
  if (info.map_count == 0) return;
  result.map_count = info.map_count;
  result.size = size;
  for (int k = 0; k < MAX_FACE_STYLES; k++) result.map_styles[k] = info.map_styles[k];
  result.bytes.resize((size_t)size * info.map_count);
  ConvertLightMaps(info, result.bytes.data());
}

void StoreFaceLight(const FaceLightResult &result) {
  BspFace &face = bsp.faces[result.face_number];
  face.light_offset = -1;
  for (int k = 0; k < MAX_FACE_STYLES; k++) face.styles[k] = NO_LIGHT_STYLE;
  if (result.map_count == 0) return;
  for (int k = 0; k < MAX_FACE_STYLES; k++) face.styles[k] = (uint8_t)result.map_styles[k];
  const int block = GetFileSpace(result.size * result.map_count);
  face.light_offset = block - light_work.lighting_space.start;
  memcpy(bsp.lightdata + block, result.bytes.data(), result.bytes.size());
}
