// The tables of one lighting run, gathered in one struct with one reset.
//
// Every table that a stage of the lighting tool fills and a later stage (or
// the next face) reads lives in light_work, grouped by the stage that owns
// it. The settings and the statistics stay in light/settings.h; ResetLight
// there restores them, light_work, the BSP tables and the common state.
//
// Per-worker scratch stays thread_local beside the code that uses it (the
// solid marks of the face being lit and the warning sink of a face in
// light/lightface.cpp, the deep stack of LineIsClear in light/trace.cpp):
// each worker keeps its own without an index per access on the hot paths.
// None of it carries anything from one face to the next, so it needs no
// reset. The lightface pieces say why where they are declared; the deep
// stack is grown to the trace depth before each deep walk, which writes
// every entry before it reads it.
#pragma once

#include <atomic>
#include <climits>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/mathlib.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/trace.h"

// ---- Area lighting (light/lightface.cpp) --------------------------------------

// The box around the points that are not in solid space; its corners span
// a hull that holds every segment between two such points.
struct PointBox {
  bool valid = false;
  Vector3 low, high;
  void Add(const Vector3 &p) {
    for (int a = 0; a < 3; a++) {
      if (!valid || p[a] < low[a]) low[a] = p[a];
      if (!valid || p[a] > high[a]) high[a] = p[a];
    }
    valid = true;
  }
  // Writes the eight corners to out.
  void Corners(Vector3 *out) const {
    for (int c = 0; c < 8; c++)
      for (int a = 0; a < 3; a++) out[c][a] = (c >> a) & 1 ? high[a] : low[a];
  }
};

// The points of a face that are not in solid space, split in halves (along
// the longest side of their box) again and again: each cluster holds a run
// of order, and its box holds the cluster's points. The pairs of two faces'
// points are proven clear or blocked a pair of clusters at a time.
struct PointCluster {
  PointBox box;
  int first = 0;  // the cluster's points are order[first .. first + count)
  int count = 0;
  int child = -1;  // the halves are nodes[child] and nodes[child + 1]; -1 for none
};
struct PointClusters {
  std::vector<int> order;
  std::vector<PointCluster> nodes;  // nodes[0] holds every point; empty for none
};

// Positions in bsp.lightdata. Only touched in face order (LightFace on the
// calling thread, or StoreFaceLight under the workers' sequencer).
struct LightingSpace {
  int fill = 0;
  int start = 0;
  int end = MAX_LIGHTING_BYTES;
};

// What the area pass needs about every face and stays the same for a whole
// run: whether it emits (touches sky or lava), its intensity, whether it can
// be lit by emitters (touches an empty leaf), and the sample points of each
// emitter, already moved behind the emitting face. A frame depends only on
// the face, the trace tree and the settings, so building it once gives the
// same points as building it for every lit face; it is built the first time
// a lit face reaches the emitter, so a frame that fails ends the run at the
// same face as it would without the cache.
struct EmitterFrame {
  // Built under lock by the first worker that needs it; ready once built. A
  // build that ends in a fatal error leaves it unbuilt and unlocked, for the
  // next worker to try (std::call_once would do the same, but the Windows
  // build's thread library keeps its flag held after such a build, and every
  // worker that waits on it waits for ever).
  std::mutex lock;
  std::atomic<bool> ready{false};
  std::vector<Vector3> points;
  std::vector<uint8_t> solid;  // points in solid space, whose every trace is blocked
  PointBox box;                // around the others
  PointClusters clusters;      // the others
};

struct AreaRunState {
  int numfaces = 0;
  std::vector<int> emitters;  // the faces that emit, in face order
  std::vector<uint8_t> emits;
  std::vector<uint8_t> receives;
  std::vector<float> intensity;
  std::unique_ptr<EmitterFrame[]> frames;
};

// ---- The face loop (light/workers.cpp) ----------------------------------------

// The failure of a parallel run that comes first in face order.
struct WorkerFailure {
  std::mutex lock;
  bool fatal = false;
  int face = INT_MAX;
  std::string message;
  // What the face printed before it failed while being lit (a failure of
  // the store comes after the sequencer printed the face's warnings).
  std::string warnings;
  std::exception_ptr other;  // an exception that is no fatal error
  // Forgets the failure (under the lock).
  void Clear();
};

// Stores the results of parallel workers in face order.
struct WorkerSequencer {
  std::mutex lock;
  int next_store = 0;
  int next_line = 0;  // the next face whose progress line is due
  std::map<int, FaceLightResult> pending;
};

// ---- The work of one run ----------------------------------------------------------

struct LightWork {
  // Entities: the light entities read from the entity text (LoadEntities).
  LightEntityTable light_entities;

  // Face leafs and the trace tree (BuildFaceLeafLists, BuildTraceTree);
  // fixed while faces are lit.
  // One entry per face; face_leafs point into face_leaf_table.
  FaceLeafList face_leafs[MAX_MAP_FACES];
  // The leafs of every face's list, face after face.
  std::vector<int> face_leaf_table;
  // The flat copy of the world tree walked by LineIsClear.
  std::vector<TraceNode> trace_nodes;
  // Largest number of nodes on one path from the root: bounds the number of
  // pending far halves that LineIsClear keeps.
  int trace_depth = 0;
  // The parent of each trace node (-1 for the root): the path from the root
  // to a node, which the blocker cache replays.
  std::vector<int> trace_parent;
  // The tree that LineIsClear and LinesAreClear walk: trace_nodes with every
  // subtree that holds no solid leaf cut down to an open leaf and every
  // subtree whose leafs are all solid cut down to a solid leaf (the walk's
  // answer is the same for every segment). Fixed while faces are lit.
  std::vector<TraceNode> walk_nodes;
  // 0 (the first record), or the leaf contents the whole tree came down to.
  int walk_root = 0;
  // Largest number of nodes on one path from walk_root.
  int walk_depth = 0;
  // The parent of each walk-tree record (-1 for the first).
  std::vector<int> walk_parent;
  // Changed whenever the walk tree is built or cleared (never back to an
  // earlier value), so that a path remembered per thread from another tree
  // is never replayed.
  int walk_generation = 0;

  // Lighting space and area state (ResetLightingSpace, LightFace). The
  // alignment keeps what is written while faces are lit off the cache line
  // of the trace tables above, which every trace reads.
  alignas(64) LightingSpace lighting_space;
  std::mutex area_state_lock;
  // Replaced only between runs (ResetLightingSpace, ResetLight) or when a
  // test changes the face table without a reset, never while workers run.
  std::unique_ptr<AreaRunState> area_state;

  // The face loop (RunOnWorkers, LightFaceWorker).
  // Hands out face numbers to the workers.
  std::atomic<int> next_face{0};
  // Set by RunOnWorkers while several workers run.
  bool parallel_run = false;
  // Set when a worker failed: the others take no more faces.
  std::atomic<bool> run_failed{false};
  WorkerFailure failure;
  WorkerSequencer sequencer;

  // Restores every table above to its start-of-process state (the entities'
  // key/value pairs are freed). Called by ResetLight.
  void Reset();
};

extern LightWork light_work;
