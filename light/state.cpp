// The tables of one lighting run and their reset.
#include "light/state.h"

#include <cstring>

#include "light/sky.h"
#include "light/worldkeys.h"

LightWork light_work;

void LightWork::Reset() {
  ResetLightEntities();
  ResetWorldKeys();
  ResetSkyTree();

  memset(face_leafs, 0, sizeof face_leafs);
  face_leaf_table.clear();
  face_leaf_table.shrink_to_fit();
  trace_nodes.clear();
  trace_nodes.shrink_to_fit();
  trace_depth = 0;
  trace_parent.clear();
  trace_parent.shrink_to_fit();
  walk_nodes.clear();
  walk_nodes.shrink_to_fit();
  walk_root = 0;
  walk_depth = 0;
  walk_parent.clear();
  walk_parent.shrink_to_fit();
  walk_generation++;

  // The lighting space and the area state of the last run.
  ResetLightingSpace();

  next_face = 0;
  parallel_run = false;
  run_failed = false;
  failure.Clear();
  std::lock_guard<std::mutex> guard(sequencer.lock);
  sequencer.next_store = 0;
  sequencer.next_line = 0;
  sequencer.pending.clear();
}

void WorkerFailure::Clear() {
  std::lock_guard<std::mutex> guard(lock);
  fatal = false;
  face = INT_MAX;
  message.clear();
  warnings.clear();
  other = nullptr;
}
