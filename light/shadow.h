// Brush models that cast shadows: entities with "_shadow" (light/worldkeys.h)
// block every kind of light as the world's solid space does.
#pragma once

// Joins the hull-0 tree of every brush model of world_keys.shadow_models to
// light_work.trace_nodes: each leaf of the trace tree that is not solid and
// that a segment near the model's bounds may reach is replaced by a copy of
// the model's tree (only the part that can matter within that leaf), whose
// solid leafs stay solid and whose other leafs take the replaced leaf's
// contents. So every walk of the trace tree (LineIsClear, the sky lines,
// PointInSolid and the answers known before a walk) meets the model's
// brushes as solid space, and the contents of the world (sky, water) are
// kept around them. Records are appended after their parents, and
// trace_depth is updated. Fatal when a model's tree holds an index outside
// its table or a cycle. Does nothing without such models.
void GraftShadowModels();
