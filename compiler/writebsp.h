// The BSP writer: planes, nodes, leafs, marksurfaces, clip nodes, models.
#pragma once

#include "compiler/records.h"

// Edge count 1 (edge 0 is never used), leaf 0 the shared solid leaf, the
// model face range at 0. Once per compile, before the first hull pass.
void PrepareBspTables();
// Writes the tree's planes and sets every decision node's fileplane.
void EmitTreePlanes(Node *headnode);
// Index of an exactly equal plane of bsp.planes, appended when none.
int AddFilePlane(const BspPlane &plane);
// Writes the nodes, leafs, marksurfaces and model record of a hull 0 tree.
// A tree that is a single leaf gets its leaf and one node on the plane x = 0
// whose two children are that leaf, so that head_nodes[0] names a real node.
void EmitDrawTree(Node *headnode);
// Writes the clip nodes of a hull 1 or 2 tree and frees its nodes. A tree
// that is a single leaf gets one clip node on the plane x = 0 whose two
// children are the leaf's contents, so that the head names a real clip node.
void EmitClipNodes(Node *headnode);
// Appends a model record whose head node for hull is the clip head node.
void RecordClipModel(int hull);
// For a run that builds no clip hulls (-noclip): appends, for every model,
// a copy of its drawing tree as clip nodes (liquid leafs become empty, sky
// and solid leafs solid) and points head_nodes[1] and [2] of the model at
// the copy. Called after the hull 0 pass instead of joining side files.
void EmitDrawTreeClipHulls();
// Texture lump, size report, and the BSP file at run.bsp_path.
void FinishBSPFile();
