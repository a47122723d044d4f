// Face leafs, visibility culling and the occlusion test.
#pragma once

#include <vector>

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

// Checks every index that the lighting tool follows (node children, planes,
// marksurface ranges, face edges, texture info, the tree under node 0
// without cycles); fatal with a clear message on a bad file.
void ValidateLightInput();
// Fills light_work.face_leafs, one list per face (light/state.h).
void BuildFaceLeafLists();
// The leaf that holds point, or -1 when it lies exactly on a node plane.
int LeafForPoint(const Vector3 &point);
// 0 only when the visibility data say that a cannot see b.
int LeafCanSeeLeaf(int a, int b);
// Fills light_work.trace_nodes, trace_depth and trace_parent.
void BuildTraceTree();
// 1 when the segment from start to end crosses no solid leaf.
int LineIsClear(const Vector3 &start, const Vector3 &end);
// LineIsClear of two segments at once (clear_a for start_a to end_a,
// clear_b for start_b to end_b): the two walks are interleaved, which is
// faster than one after the other on the short segments of area lights.
void LinesAreClear(const Vector3 &start_a, const Vector3 &end_a, const Vector3 &start_b,
                   const Vector3 &end_b, int &clear_a, int &clear_b);

// ---- Walks that start below the root ----------------------------------------

// Where the walks of all segments from start to the points of the box
// low..high begin: the walk of each such segment goes from the root down the
// same nodes with the whole segment (no node on the way splits it, and none
// ends it), so it can begin at node, with the whole segment and nothing
// pending. node is a record of the walk tree, or the contents of the leaf
// that all those walks reach whole.
struct WalkStart {
  Vector3 start;
  Vector3 low, high;
  int node;
  // For the cached walks below: the path (walk-tree records) from node down
  // to the node that stopped the last blocked segment; none when
  // path_length is 0.
  static constexpr int MAX_PATH = 64;
  int path_length = 0;
  int path[MAX_PATH];
  signed char toward[MAX_PATH];  // the child of path[i] on the path, -1 at its end
  long long settled = 0;         // segments the remembered path answered
};
void FindWalkStart(const Vector3 &start, const Vector3 &low, const Vector3 &high, WalkStart &out);
// A WalkStart whose box holds no point: every walk from it begins at the root.
void WalkStartAtRoot(const Vector3 &start, WalkStart &out);
// LineIsClear(from.start, end); an end outside the box is walked from the
// root.
int LineIsClearFrom(const WalkStart &from, const Vector3 &end);
// LinesAreClear(from.start, end_a, from.start, end_b, ...) from the start.
void LinesAreClearFrom(const WalkStart &from, const Vector3 &end_a, const Vector3 &end_b,
                       int &clear_a, int &clear_b);

// LineIsClearFrom that first replays the remembered path with the walk's own
// arithmetic (the piece of the segment that the walk has at each node on it)
// and answers 0 when the piece at a node there reaches a solid child or
// crosses a node with one; else the walk from the start, which remembers
// where it was stopped.
int LineIsClearFromCached(WalkStart &from, const Vector3 &end);
// LineIsClearFromCached of two ends, the two replays side by side.
void LinesAreClearFromCached(WalkStart &from, const Vector3 &end_a, const Vector3 &end_b,
                             int &clear_a, int &clear_b);

// ---- Answers known before the walk ------------------------------------------
// Each answers only what LineIsClear would answer; they only save work.

// 1 when every segment from or to point is blocked: the walk of LineIsClear
// takes the point's end of any piece into a solid leaf, because the point
// lies at least TRACE_EPSILON from every plane on its way there (so no piece
// with that end is ever sent to the other side). 0 when that is not known.
int PointInSolid(const Vector3 &point);

// 1 when every segment whose two ends lie in the convex hull of the count
// points is clear: walking the hull (with a margin for the rounding of the
// walk's split points) down the tree reaches no solid leaf, so no piece of
// such a segment can. 0 when that is not known (a solid leaf is within
// reach, or the walk would visit more than a few hundred nodes).
int HullIsClear(const Vector3 *points, int count);

// The part of the walk tree that the walks of the segments from a point of
// the box from_low..from_high to a point of the box to_low..to_high may
// reach: the nodes where their pieces may go to either child (with their
// planes and children), every node where they may go to one child only
// passed over. The walk of such a segment on it gives the walk's answer
// with fewer steps. nodes are the kept nodes (children: records of nodes, or
// leaf contents), root the first one or the contents of the one leaf all
// pieces reach.
struct FamilyTree {
  std::vector<TraceNode> nodes;
  int root = LEAF_EMPTY;
};
// Builds tree for the two boxes. Returns 1 when no solid leaf is within
// reach (every such segment is clear), 0 when one is (tree is to be walked),
// -1 when the tree is not built (more than a few hundred nodes, a coordinate
// that is not finite, or a walk tree too deep for the walks on it).
int BuildFamilyTree(const Vector3 &from_low, const Vector3 &from_high, const Vector3 &to_low,
                    const Vector3 &to_high, FamilyTree &tree);
// LineIsClear(start, end) for a segment from the first box of the family to
// its second, walked on the family tree.
int LineIsClearOnFamily(const FamilyTree &tree, const Vector3 &start, const Vector3 &end);
// LineIsClearOnFamily of two such segments, the two walks side by side.
void LinesAreClearOnFamily(const FamilyTree &tree, const Vector3 &start_a, const Vector3 &end_a,
                           const Vector3 &start_b, const Vector3 &end_b, int &clear_a,
                           int &clear_b);

// 1 when every segment from a point of the box from_low..from_high to a
// point of the box to_low..to_high is blocked: the segment between the boxes'
// centres is stopped in a solid leaf, and one parameter t puts the point at
// t of every such segment at least the walk's tolerance (and a margin for
// its rounding) inside every plane of that leaf's cell, so that the walk
// carries the piece holding that point into the solid leaf. 0 when that is
// not known.
int BoxSegmentsBlocked(const Vector3 &from_low, const Vector3 &from_high, const Vector3 &to_low,
                       const Vector3 &to_high);

// The node at which the last blocked segment was stopped, and the path to it
// from the root. Consecutive segments of a light pass are mostly stopped at
// the same node.
struct BlockerStep {
  TraceNode node;  // a copy, so the path is read in order
  int toward;      // the child that leads on along the path, -1 at its end
  int solid;       // bit 0: the front child is solid, bit 1: the back child
};
struct BlockerCache {
  int node = -1;
  std::vector<BlockerStep> steps;  // from the root down to node
  long long settled = 0;           // segments the remembered path answered
  void Clear();
};

// LineIsClear that first replays the remembered path with the walk's own
// arithmetic (the piece of the segment that the walk has at each node on it)
// and answers 0 when the piece at a node there reaches a solid child; else
// the full walk, which updates the cache when it is stopped elsewhere.
int LineIsClearCached(const Vector3 &start, const Vector3 &end, BlockerCache &cache);
// LineIsClearCached of the segments from start to end_a and to end_b.
void LinesAreClearCached(const Vector3 &start, const Vector3 &end_a, const Vector3 &end_b,
                         BlockerCache &cache, int &clear_a, int &clear_b);
