// The BSP writer: planes, nodes, leafs, marksurfaces, clip nodes, models.
#pragma once

#include "compiler/records.h"

void PrepareBspTables();
// Writes the tree's planes and sets every decision node's fileplane.
void EmitTreePlanes(Node *headnode);
// Index of an exactly equal plane of bsp.planes, appended when none.
int AddFilePlane(const BspPlane &plane);
// Writes the nodes, leafs, marksurfaces and model record of a hull 0 tree.
void EmitDrawTree(Node *headnode);
// Writes the clip nodes of a hull 1 or 2 tree and frees its nodes.
void EmitClipNodes(Node *headnode);
// Appends a model record whose head node for hull is the clip head node.
void RecordClipModel(int hull);
// Texture lump, size report, and the BSP file at run.bsp_path.
void FinishBSPFile();
void ResetWriterState();
