// The tables of one lighting run, gathered in one struct with one reset.
//
// Every table that a stage of the lighting tool fills and a later stage (or
// the next face) reads lives in light_work, grouped by the stage that owns
// it. The settings and the statistics stay in light/settings.h; ResetLight
// there restores them, light_work, the BSP tables and the common state.
//
// Per-worker scratch stays thread_local beside the code that uses it (the
// solid marks of the face being lit, the warning sink of a face, the deep
// stack of the trace walk): each worker keeps its own without an index per
// access on the hot paths. None of it carries anything from one face to the
// next, so it needs no reset (each piece says why where it is declared).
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

  // Restores every table above to its start-of-process state (the entities'
  // key/value pairs are freed). Called by ResetLight.
  void Reset();
};

extern LightWork light_work;
