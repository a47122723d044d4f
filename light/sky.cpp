// Sun and sky-dome lighting, and the minimum light.
//
// Runs per face on the caller's FaceLightInfo and reads only sky_tree and
// world_keys, which stay fixed while faces are lit, so several faces may be
// lit at once and every worker count gives the same values.
#include "light/sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/state.h"
#include "light/worldkeys.h"

SkyTree sky_tree;

namespace {

// What a subtree of the trace tree holds, for cutting it down.
enum SkySubtree : unsigned char {
  OPEN_ONLY = 0,  // neither solid nor sky leafs
  SOLID_ONLY = 1,
  SKY_ONLY = 2,
  MIXED = 3,
};

SkySubtree LeafKind(int contents) {
  if (contents == LEAF_SOLID) return SOLID_ONLY;
  if (contents == LEAF_SKY) return SKY_ONLY;
  return OPEN_ONLY;
}

int KindLeaf(SkySubtree kind) {
  if (kind == SOLID_ONLY) return LEAF_SOLID;
  if (kind == SKY_ONLY) return LEAF_SKY;
  return LEAF_EMPTY;
}

// The length of every sky line: the file's node and leaf bounds are 16-bit
// numbers, so a line of this length from any point of the world leaves it.
constexpr double SKY_REACH = 131072;

struct SkyStackEntry {
  float point[3];
  int side;
  int node;
};

// The walk of a line through the sky tree, in order along the line: the
// pieces are taken as LineIsClear takes them (the near half of a crossing
// piece first, a piece within TRACE_EPSILON of a plane at both ends to the
// front), and the first solid or sky leaf that a piece reaches decides.
int SkyWalk(const Vector3 &start, const Vector3 &end, SkyStackEntry *stack) {
  const TraceNode *nodes = sky_tree.nodes.data();
  int depth = 0;
  int node = sky_tree.root;
  float f0 = start[0], f1 = start[1], f2 = start[2];
  float b0 = end[0], b1 = end[1], b2 = end[2];
  for (;;) {
    while (node < 0) {
      if (node == LEAF_SOLID) return 0;
      if (node == LEAF_SKY) return 1;
      if (depth == 0) return 0;
      const SkyStackEntry &entry = stack[--depth];
      f0 = b0, f1 = b1, f2 = b2;
      b0 = entry.point[0], b1 = entry.point[1], b2 = entry.point[2];
      node = nodes[entry.node].children[!entry.side];
    }
    const TraceNode &t = nodes[node];
    double front_d, back_d;
    switch (t.type) {
      case PLANE_AXIAL_X:
        front_d = (double)f0 - t.distance;
        back_d = (double)b0 - t.distance;
        break;
      case PLANE_AXIAL_Y:
        front_d = (double)f1 - t.distance;
        back_d = (double)b1 - t.distance;
        break;
      case PLANE_AXIAL_Z:
        front_d = (double)f2 - t.distance;
        back_d = (double)b2 - t.distance;
        break;
      default:
        front_d = (double)f0 * t.normal[0] + (double)f1 * t.normal[1] + (double)f2 * t.normal[2] -
                  t.distance;
        back_d = (double)b0 * t.normal[0] + (double)b1 * t.normal[1] + (double)b2 * t.normal[2] -
                 t.distance;
        break;
    }
    if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
      node = t.children[0];
      continue;
    }
    if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
      node = t.children[1];
      continue;
    }
    const int side = front_d < 0 ? 1 : 0;
    const double frac = front_d / (front_d - back_d);
    const float m0 = (float)(f0 + frac * ((double)b0 - f0));
    const float m1 = (float)(f1 + frac * ((double)b1 - f1));
    const float m2 = (float)(f2 + frac * ((double)b2 - f2));
    // Each entry belongs to a distinct node on the path from the root.
    SkyStackEntry &pending = stack[depth++];
    pending.point[0] = b0, pending.point[1] = b1, pending.point[2] = b2;
    pending.side = side;
    pending.node = node;
    b0 = m0, b1 = m1, b2 = m2;
    node = t.children[side];
  }
}

// A sample in solid space traces no sky line (PointInSolid: its line first
// enters the solid leaf that holds it). A build with MORVA_LIGHT_NO_SKIPS
// traces every line, to be compared with.
#ifdef MORVA_LIGHT_NO_SKIPS
constexpr bool EXACT_SKIPS = false;
#else
constexpr bool EXACT_SKIPS = true;
#endif

// Takes slot k for style 0 when it was opened here and the light hit.
void TakeSlotWhenHit(FaceLightInfo &info, int slot, bool is_new, bool hit) {
  if (is_new && hit) {
    info.map_styles[slot] = 0;
    info.map_count++;
  }
}

}  // namespace

std::vector<Vector3> DomeDirections(int count, bool upper) {
  std::vector<Vector3> out;
  if (count <= 0) return out;
  const double golden_angle = std::numbers::pi * (3 - std::sqrt(5.0));
  out.resize(count);
  for (int i = 0; i < count; i++) {
    const double z = 1 - (i + 0.5) / count;
    const double across = std::sqrt(1 - z * z);
    const double azimuth = i * golden_angle;
    out[i][0] = (float)(across * std::cos(azimuth));
    out[i][1] = (float)(across * std::sin(azimuth));
    out[i][2] = (float)(upper ? z : -z);
  }
  return out;
}

double DomeWeight(const std::vector<Vector3> &directions) {
  double sum = 0;
  for (const Vector3 &u : directions) sum += std::fabs((double)u[2]);
  return sum > 0 ? 1 / sum : 0;
}

void ResetSkyTree() { sky_tree = SkyTree{}; }

void BuildSkyTree() {
  ResetSkyTree();
  if (!world_keys.SkyLights()) return;
  const std::vector<TraceNode> &full = light_work.trace_nodes;
  sky_tree.reach = SKY_REACH;
  if (world_keys.dome_upper > 0) sky_tree.upper = DomeDirections(light_settings.dome_count, true);
  if (world_keys.dome_lower > 0) sky_tree.lower = DomeDirections(light_settings.dome_count, false);
  sky_tree.dome_weight = DomeWeight(!sky_tree.upper.empty() ? sky_tree.upper : sky_tree.lower);
  if (full.empty()) return;
  // Records are in depth-first order: a child's record follows its parent's.
  std::vector<unsigned char> holds(full.size(), MIXED);
  auto child_holds = [&](int child) {
    return child < 0 ? LeafKind(child) : (SkySubtree)holds[child];
  };
  for (size_t r = full.size(); r-- > 0;) {
    const SkySubtree front = child_holds(full[r].children[0]);
    const SkySubtree back = child_holds(full[r].children[1]);
    holds[r] = front == back ? front : MIXED;
  }
  auto sky_child = [&](int child) {
    if (child >= 0 && holds[child] == MIXED) return child;
    return KindLeaf(child_holds(child));
  };
  sky_tree.root = sky_child(0);
  if (sky_tree.root < 0) return;
  struct Pending {
    int node;
    int depth;
    int parent_record;
    int side;
  };
  std::vector<Pending> stack;
  stack.push_back({0, 1, -1, 0});
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    const int record = (int)sky_tree.nodes.size();
    if (at.parent_record >= 0) sky_tree.nodes[at.parent_record].children[at.side] = record;
    TraceNode t = full[at.node];
    for (int side = 0; side < 2; side++) t.children[side] = sky_child(t.children[side]);
    sky_tree.nodes.push_back(t);
    sky_tree.depth = std::max(sky_tree.depth, at.depth);
    for (int side = 1; side >= 0; side--)
      if (t.children[side] >= 0) stack.push_back({t.children[side], at.depth + 1, record, side});
  }
  sky_tree.root = 0;
}

int SkyLineReachesSky(const Vector3 &point, const Vector3 &toward) {
  if (sky_tree.root < 0) return sky_tree.root == LEAF_SKY;
  Vector3 end;
  for (int a = 0; a < 3; a++) end[a] = (float)(point[a] + sky_tree.reach * toward[a]);
  // Never destroyed: see "Per-thread objects" in common/platform.h.
  thread_local std::vector<SkyStackEntry> &stack = *new std::vector<SkyStackEntry>;
  if ((int)stack.size() < sky_tree.depth + 1) stack.resize(sky_tree.depth + 1);
  return SkyWalk(point, end, stack.data());
}

void AddSkyLight(FaceLightInfo &lit) {
  if (!world_keys.SkyLights()) return;
  bool is_new = false;
  const int slot = StyleSlot(lit, 0, &is_new);
  if (slot < 0) return;
  const int count = std::min(lit.sample_count, MAX_SAMPLE_POINTS);
  if (count <= 0) return;
  // The light each sample gains, summed in the order sun, upper dome
  // directions, lower dome directions; a sample in solid space sees no sky
  // (its line first enters the solid leaf that holds it).
  std::vector<double> gain(count, 0.0);
  std::vector<unsigned char> solid(count, 0);
  if (EXACT_SKIPS)
    for (int i = 0; i < count; i++) solid[i] = (unsigned char)PointInSolid(lit.sample_points[i]);
  auto shine = [&](const Vector3 &toward, double brightness) {
    const double cosine = VecDot(lit.face_normal, toward);
    if (!(cosine > 0)) return;
    const double add = brightness * cosine;
    for (int i = 0; i < count; i++)
      if (!solid[i] && SkyLineReachesSky(lit.sample_points[i], toward)) gain[i] += add;
  };
  if (world_keys.sunlight > 0) {
    Vector3 toward;
    for (int a = 0; a < 3; a++) toward[a] = -world_keys.sun_dir[a];
    shine(toward, world_keys.sunlight);
  }
  const double upper = (double)world_keys.dome_upper * sky_tree.dome_weight;
  for (const Vector3 &u : sky_tree.upper) shine(u, upper);
  const double lower = (double)world_keys.dome_lower * sky_tree.dome_weight;
  for (const Vector3 &u : sky_tree.lower) shine(u, lower);

  float *map = lit.light_maps[slot];
  bool hit = false;
  for (int i = 0; i < count; i++) {
    if (gain[i] == 0) continue;
    map[i] = (float)(map[i] + gain[i]);
    if (map[i] > 1) hit = true;
  }
  TakeSlotWhenHit(lit, slot, is_new, hit);
}

void AddMinimumLight(FaceLightInfo &lit) {
  const float least = world_keys.minlight;
  if (!(least > 0)) return;
  bool is_new = false;
  const int slot = StyleSlot(lit, 0, &is_new);
  if (slot < 0) return;
  const int count = std::min(lit.sample_count, MAX_SAMPLE_POINTS);
  float *map = lit.light_maps[slot];
  for (int i = 0; i < count; i++)
    if (map[i] < least) map[i] = least;
  // Every lit face gets its style-0 map, however dim.
  TakeSlotWhenHit(lit, slot, is_new, true);
}
