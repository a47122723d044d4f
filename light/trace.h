// Face leafs, visibility culling and the occlusion test.
#pragma once

#include "common/bspfile.h"
#include "common/mathlib.h"

// Plane tolerance of LineIsClear.
inline constexpr double TRACE_EPSILON = 0.1;

// Most leaf entries that all face lists together may hold. A compiled
// file's leafs name disjoint runs of marksurfaces, so its lists hold at most
// one entry per marksurface; only leafs that share marksurfaces can name
// faces more often. The bound keeps such a file from asking for gigabytes
// and lies far above anything that lists of at most 15 leafs could hold.
inline constexpr int MAX_FACE_LEAF_ENTRIES = 16 * MAX_MAP_MARKSURFACES;

// The leafs whose marksurfaces name one face, in increasing leaf order (a
// leaf that names the face twice is listed twice). A list has no fixed
// length: it holds every leaf that names the face. The entries of all faces
// lie in one table owned by the lists, face after face.
struct FaceLeafList {
  int count;
  const int *leafs;  // count entries; null when count is 0
};

// Aligned to 32 bytes so that no node straddles two cache lines (the walk
// of LineIsClear reads one node per step).
struct alignas(32) TraceNode {
  int type;
  Vector3 normal;
  float distance;
  int children[2];  // >= 0 TraceNode index, < 0 contents of the leaf child
};

// One entry per face; filled by BuildFaceLeafLists.
extern FaceLeafList face_leafs[MAX_MAP_FACES];

// Checks every index that the lighting tool follows (node children, planes,
// marksurface ranges, face edges, texture info, the tree under node 0
// without cycles); fatal with a clear message on a bad file.
void ValidateLightInput();
void BuildFaceLeafLists();
// The leaf that holds point, or -1 when it lies exactly on a node plane.
int LeafForPoint(const Vector3 &point);
// 0 only when the visibility data say that a cannot see b.
int LeafCanSeeLeaf(int a, int b);
void BuildTraceTree();
// 1 when the segment from start to end crosses no solid leaf.
int LineIsClear(const Vector3 &start, const Vector3 &end);
void ResetTraceState();
