// T-junction mending of the hull 0 world tree.
#pragma once

#include "compiler/records.h"

// Lines and points of world edges: room for as many lines as the file holds
// edges, each with its two end points, so a world that the edge table can
// hold is never stopped by the mending.
inline constexpr int MAXWEDGES = MAX_MAP_EDGES;
inline constexpr int MAXWVERTS = 2 * MAX_MAP_EDGES;
// Largest face the mending leaves; larger ones are cut into pieces.
inline constexpr int TJUNC_MAX_POINTS = 28;
// Capacity of the working face: far above any real face (a face starts with
// at most MAX_FACE_POINTS points and gains one per vertex inside its edges).
inline constexpr int MAX_MEND_POINTS = MAX_FACE_POINTS + 1024;

// One point on a WorldEdge at parameter t along its direction.
struct EdgePoint {
  float t;
  EdgePoint *prev, *next;
};

// One straight line on which face edges lie; its points form a ring sorted by
// increasing t that starts and ends at the sentinel head (t 99999).
struct WorldEdge {
  WorldEdge *next;  // next in the same hash bucket
  Vector3 dir;      // canonical unit direction
  Vector3 origin;   // the point of the line nearest the world origin
  EdgePoint head;
};

// Rewrites the node face lists so that no face edge passes a vertex of another;
// the edge hash spans the brush set's bounds.
void tjunc(Node *headnode, const BrushSet &brushes);

// Normalizes dir and turns it so that its first component outside +-0.001 is
// positive (components within it become exactly 0); fatal when all are.
void CanonicalVector(Vector3 &dir);
// Sets up an empty edge hash over the x, y extent of the given bounds.
void InitWorldEdges(const Vector3 &mins, const Vector3 &maxs);
// The line through p1 and p2 (made when new), with *t1 <= *t2.
WorldEdge *FindEdge(const Vector3 &p1, const Vector3 &p2, float *t1, float *t2);
// Inserts a point at t into the edge's ring unless one lies within 0.01.
void AddVert(WorldEdge *edge, float t);
// Records the line of p1-p2 and both end points.
void RecordEdge(const Vector3 &p1, const Vector3 &p2);
// Counts of the world edges and edge points recorded since InitWorldEdges.
int NumWorldEdges();
int NumEdgePoints();
