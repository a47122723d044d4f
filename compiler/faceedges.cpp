// BSP vertices and edges of the faces of a hull 0 tree, and the face
// records with their surfedges.
//
// Vertices are shared within one model through a 4096-bucket hash over x and
// y; an edge is shared by at most two faces of the same front contents that
// run along it in opposite directions. Both the vertex hash and the edge
// index start empty for every model.
#include "compiler/faceedges.h"

#include <cmath>
#include <cstring>

#include "common/cmdlib.h"
#include "compiler/state.h"

namespace {

// ---- Vertex hash -----------------------------------------------------------------

// Lower corner and extent of the hashed square; the cell size is
// sqrt(extent * extent / buckets) = 250, giving 64 columns and 64 rows.
constexpr float HASH_MIN = -8000.0f;
constexpr float HASH_EXTENT = 16000.0f;
constexpr int HASH_ROWS = 64;
// One record per new vertex of a model; a model can never need more than the
// vertex lump holds.
constexpr int HASH_POOL_SIZE = MAX_MAP_VERTS + 1;

struct HashVertex {
  int next;  // next record of the bucket, -1 at the end
  Vector3 point;
  int num;  // BSP vertex number
};

struct VertexHash {
  int buckets[VERTEX_HASH_SIZE];
  HashVertex pool[HASH_POOL_SIZE];
  int used;
  float scale[2];  // columns (rows) per unit on x (y)
  float width;     // columns per row
};

VertexHash vertex_hash;

void ClearVertexHash() {
  for (int &b : vertex_hash.buckets) b = -1;
  vertex_hash.used = 0;
  vertex_hash.scale[0] = (float)HASH_ROWS / HASH_EXTENT;
  vertex_hash.scale[1] = (float)HASH_ROWS / HASH_EXTENT;
  vertex_hash.width = (float)HASH_ROWS;
}

// ---- Edge index -------------------------------------------------------------------
//
// The edges of the current model, chained per (start, end) vertex pair in
// increasing edge number, so that GetEdge finds the lowest-numbered candidate
// without scanning every edge of the model.

constexpr int EDGE_HASH_BITS = 16;
constexpr int EDGE_HASH_SIZE = 1 << EDGE_HASH_BITS;

struct EdgeIndex {
  int head[EDGE_HASH_SIZE];  // lowest edge of the chain, -1 when empty
  int tail[EDGE_HASH_SIZE];  // highest edge of the chain
  int next[MAX_MAP_EDGES];   // next higher edge of the same chain, -1 at the end
};

EdgeIndex edge_index;

// Faces that made ([0]) and reused ([1]) each edge.
Face *edge_users[MAX_MAP_EDGES][2];

int model_first_edge = 1;
int stats_first_face = 0;

unsigned EdgeHash(unsigned start, unsigned end) {
  const uint32_t key = (start << 16) | (end & 0xffff);
  return (key * 2654435761u) >> (32 - EDGE_HASH_BITS);
}

void ClearEdgeIndex() {
  for (int &h : edge_index.head) h = -1;
  for (int &t : edge_index.tail) t = -1;
}

void IndexEdge(int e) {
  const BspEdge &edge = bsp.edges[e];
  const unsigned h = EdgeHash(edge.vertices[0], edge.vertices[1]);
  edge_index.next[e] = -1;
  if (edge_index.head[h] == -1) {
    edge_index.head[h] = e;
  } else {
    edge_index.next[edge_index.tail[h]] = e;
  }
  edge_index.tail[h] = e;
}

void ResetState() {
  ClearVertexHash();
  ClearEdgeIndex();
  std::memset(edge_users, 0, sizeof edge_users);
  model_first_edge = 1;
  stats_first_face = 0;
}

CompilerResetHook reset_hook(&ResetState);

void WriteNodeFaces_r(Node *node) {
  if (node->planeindex == -1) return;
  for (Face *f = node->facelist; f; f = f->next) WriteFace(f);
  WriteNodeFaces_r(node->child[0]);
  WriteNodeFaces_r(node->child[1]);
}

}  // namespace

void ResetFaceEdgeState() { ResetState(); }

int ModelFirstEdge() { return model_first_edge; }

Face *EdgeUser(int e, int which) { return edge_users[e][which]; }

int VertexHashBucket(const Vector3 &p) {
  // Formed in double from the float factors, then truncated toward zero.
  const double value = (((double)p[0] - HASH_MIN) * vertex_hash.scale[0]) * vertex_hash.width +
                       ((double)p[1] - HASH_MIN) * vertex_hash.scale[1];
  // Taken as unsigned, every negative whole value and everything from 4096 up
  // lands in the last bucket; a value in (-1, 0) truncates to 0.
  if (!(value > -1.0) || value >= (double)VERTEX_HASH_SIZE) return VERTEX_HASH_SIZE - 1;
  return (int)value;
}

int GetVertex(const Vector3 &in) {
  Vector3 p = in;
  for (int i = 0; i < 3; i++) p[i] = SnapToInteger(p[i]);

  const int h = VertexHashBucket(p);
  for (int k = vertex_hash.buckets[h]; k != -1; k = vertex_hash.pool[k].next) {
    const HashVertex &hv = vertex_hash.pool[k];
    if (std::fabs((double)hv.point[0] - p[0]) < VERTEX_MATCH_EPSILON &&
        std::fabs((double)hv.point[1] - p[1]) < VERTEX_MATCH_EPSILON &&
        std::fabs((double)hv.point[2] - p[2]) < VERTEX_MATCH_EPSILON)
      return hv.num;
  }

  if (bsp.numvertexes == MAX_MAP_VERTS) FatalError("GetVertex: MAX_MAP_VERTS");
  // The pool holds more records than the vertex lump, so it cannot run out
  // before the lump does.
  HashVertex &hv = vertex_hash.pool[vertex_hash.used++];
  hv.point = p;
  hv.num = bsp.numvertexes;
  hv.next = vertex_hash.buckets[h];
  vertex_hash.buckets[h] = (int)(&hv - vertex_hash.pool);

  bsp.vertexes[bsp.numvertexes].point = p;
  return bsp.numvertexes++;
}

int GetEdge(const Vector3 &p1, const Vector3 &p2, Face *f) {
  if (f->contents[0] == 0) FatalError("GetEdge: 0 contents");

  const int a = GetVertex(p1);
  const int b = GetVertex(p2);

  // Reuse the lowest-numbered edge of this model that runs from b to a, has
  // no second user yet and was made by a face of the same front contents.
  for (int e = edge_index.head[EdgeHash(b, a)]; e != -1; e = edge_index.next[e]) {
    if (e < model_first_edge) continue;
    const BspEdge &edge = bsp.edges[e];
    if (edge.vertices[0] == b && edge.vertices[1] == a && edge_users[e][1] == nullptr &&
        edge_users[e][0] && edge_users[e][0]->contents[0] == f->contents[0]) {
      edge_users[e][1] = f;
      return -e;
    }
  }

  if (bsp.numedges == MAX_MAP_EDGES) FatalError("numedges == MAX_MAP_EDGES");
  const int e = bsp.numedges;
  bsp.edges[e].vertices[0] = (uint16_t)a;
  bsp.edges[e].vertices[1] = (uint16_t)b;
  edge_users[e][0] = f;
  edge_users[e][1] = nullptr;
  IndexEdge(e);
  bsp.numedges++;
  return e;
}

void WriteFace(Face *f) {
  f->fileface = -1;
  if (f->numpoints > f->capacity) FatalError("WriteFace: %i points", f->numpoints);
  for (int i = 0; i < f->numpoints; i++)
    f->edges[i] = GetEdge(f->points[i], f->points[(i + 1) % f->numpoints], f);
}

void MakeFaceEdges(Node *headnode) {
  VerbosePrintf("----- MakeFaceEdges -----\n");
  ClearVertexHash();
  ClearEdgeIndex();
  WriteNodeFaces_r(headnode);
  GrowRegions(headnode);
  model_first_edge = bsp.numedges;
  stats_first_face = bsp.numfaces;
}

void EmitNodeFaces(Node *node) {
  if (node->planeindex == -1) return;

  node->firstfileface = bsp.numfaces;
  for (Face *f = node->facelist; f; f = f->next) {
    if (bsp.numfaces == MAX_MAP_FACES) FatalError("MAX_MAP_FACES");
    f->fileface = bsp.numfaces;
    BspFace &r = bsp.faces[bsp.numfaces];
    r.plane_index = (int16_t)node->fileplane;
    r.side = (int16_t)f->sideflag;
    r.texinfo_index = (int16_t)f->texinfo;
    for (uint8_t &s : r.styles) s = NO_LIGHT_STYLE;
    r.light_offset = -1;
    r.first_edge = bsp.numsurfedges;
    for (int i = 0; i < f->numpoints; i++) {
      if (bsp.numsurfedges == MAX_MAP_SURFEDGES) FatalError("numsurfedges == MAX_MAP_SURFEDGES");
      bsp.surfedges[bsp.numsurfedges++] = f->edges[i];
    }
    r.edge_count = (int16_t)(bsp.numsurfedges - r.first_edge);
    bsp.numfaces++;
  }
  node->filefacecount = bsp.numfaces - node->firstfileface;

  EmitNodeFaces(node->child[0]);
  EmitNodeFaces(node->child[1]);
}

void GrowRegions(Node *headnode) {
  VerbosePrintf("---- GrowRegions ----\n");
  EmitNodeFaces(headnode);

  int marksurfaces = 0;
  for (int i = stats_first_face; i < bsp.numfaces; i++) marksurfaces += bsp.faces[i].edge_count;
  int edges = 0;
  for (int e = model_first_edge; e < bsp.numedges; e++)
    if (edge_users[e][0]) edges++;

  VerbosePrintf("%5i regions\n", bsp.numfaces - stats_first_face);
  VerbosePrintf("%5i real marksurfaces\n", marksurfaces);
  VerbosePrintf("%5i real edges\n", edges);
}
