// The tables of one lighting run and their reset.
#include "light/state.h"

#include <cstring>

LightWork light_work;

void LightWork::Reset() {
  ResetLightEntities();

  memset(face_leafs, 0, sizeof face_leafs);
  face_leaf_table.clear();
  face_leaf_table.shrink_to_fit();
  trace_nodes.clear();
  trace_nodes.shrink_to_fit();
  trace_depth = 0;
  trace_parent.clear();
  trace_parent.shrink_to_fit();

  // The lighting space and the area state of the last run.
  ResetLightingSpace();
}
