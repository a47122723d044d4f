// Light from the sky: a sun ("_sunlight" along "_sun_mangle") and sky domes
// ("_sunlight2" from the upper half of the sky, "_sunlight3" from the lower
// half), all in light style 0, and the minimum light ("_minlight") raised
// under every lit face's style-0 map.
//
// A sample sees the sky in a direction u when the line from it along u,
// followed until it first enters a solid or a sky leaf of the world tree
// (brush models with "_shadow" counting as solid, light/shadow.h), enters
// a sky leaf; water, slime and lava let the line through.
#pragma once

#include <vector>

#include "common/mathlib.h"
#include "light/frame.h"
#include "light/trace.h"

// The tree that the sky lines walk: the trace tree with every subtree that
// holds neither a solid nor a sky leaf cut down to an open leaf, and every
// subtree of solid leafs only (of sky leafs only) cut down to one solid
// (sky) leaf, which gives every line the same first leaf. Built once per
// run when a sun or a dome shines; fixed while faces are lit.
struct SkyTree {
  std::vector<TraceNode> nodes;
  int root = LEAF_EMPTY;              // a record of nodes, or the contents the tree came down to
  int depth = 0;                      // most nodes on one path from root
  double reach = 0;                   // length of every sky line: past every point of the world
  std::vector<Vector3> upper, lower;  // the dome directions toward the sky
  double dome_weight = 0;             // w of both domes
};

extern SkyTree sky_tree;

// The count directions of a dome toward the sky, evenly spread over the
// upper half of the sphere (z > 0; lower: the same with z negated): the
// i-th, for i = 0 .. count - 1, has z = 1 - (i + 0.5) / count (equal bands
// of area), the length sqrt(1 - z^2) across, and the azimuth i times the
// golden angle pi (3 - sqrt 5). Each stands for the same share of the sky.
std::vector<Vector3> DomeDirections(int count, bool upper);
// The weight w of each direction of a dome: 1 / (sum of the |z| of its
// directions), about 2 / count, so that a level floor that sees the whole
// sky gains exactly the dome's brightness.
double DomeWeight(const std::vector<Vector3> &directions);

// Builds sky_tree from light_work.trace_nodes when world_keys.SkyLights()
// (light/worldkeys.h); otherwise leaves it empty. Called by BuildTraceTree.
void BuildSkyTree();
void ResetSkyTree();

// 1 when the line from point along the unit direction toward first enters
// a sky leaf (see above), 0 when it first enters a solid leaf or reaches
// neither within the tree's reach. Needs BuildSkyTree.
int SkyLineReachesSky(const Vector3 &point, const Vector3 &toward);

// Adds the sun and the domes to the style-0 slot of the lit face: a sample
// that sees the sky toward the sun (against the sun's direction) gains
// sunlight x cos, cos the cosine between the face's normal and that
// direction; for each dome direction u_i it sees the sky in, it gains
// brightness x w x cos_i. Nothing for a cosine <= 0. Takes the slot when
// some sample rose above 1.
void AddSkyLight(FaceLightInfo &lit);
// Raises every style-0 value of the lit face below "_minlight" to it, and
// gives the face a style-0 map when it has none yet.
void AddMinimumLight(FaceLightInfo &lit);
