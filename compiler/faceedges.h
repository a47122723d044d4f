// BSP vertices, edges, faces and surfedges of a hull 0 tree.
#pragma once

#include "compiler/records.h"

// Two vertices closer than this on every axis are one BSP vertex.
inline constexpr double VERTEX_MATCH_EPSILON = 0.01;
// Buckets of the vertex hash (only x and y enter the hash).
inline constexpr int VERTEX_HASH_SIZE = 4096;

// Gives every face on a decision node its edges (faces in list order, the
// front subtree before the back), then runs GrowRegions. Vertex and edge
// sharing is confined to this call: the hash is cleared at its start and
// model_first_edge moves past its edges at its end.
void MakeFaceEdges(Node *headnode);
// Fills f.edges with one signed edge number per side; f.fileface becomes -1.
// Fatal "WriteFace: %i points" when the face claims more points than it has room for.
void WriteFace(Face *f);
// The signed edge from p1 to p2 for face f: -e for the lowest-numbered edge e
// of this model that runs from p2 to p1, has no second user and was made by a
// face of the same front contents; otherwise a new edge (positive).
int GetEdge(const Vector3 &p1, const Vector3 &p2, Face *f);
// The BSP vertex of p (snapped to whole numbers within 0.001), shared with an
// earlier vertex of this model within 0.01 on every axis in the same bucket.
int GetVertex(const Vector3 &p);
// The vertex hash bucket of an already snapped point.
int VertexHashBucket(const Vector3 &p);
// Writes the BSP faces of the tree and prints their statistics.
void GrowRegions(Node *headnode);
// Writes the faces of node and its subtree in the MakeFaceEdges order and
// sets every decision node's firstfileface and filefacecount.
void EmitNodeFaces(Node *node);

// First edge of the model being compiled (edges below it are never reused).
int ModelFirstEdge();
// The faces that made ([0]) and reused ([1], or nullptr) edge e.
Face *EdgeUser(int e, int which);
