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

}  // namespace

void VertexHash::Clear() {
  for (int &b : buckets) b = -1;
  used = 0;
  scale[0] = (float)HASH_ROWS / HASH_EXTENT;
  scale[1] = (float)HASH_ROWS / HASH_EXTENT;
  width = (float)HASH_ROWS;
}

void EdgeIndex::Clear() {
  for (int &h : head) h = -1;
  for (int &t : tail) t = -1;
}

namespace {

// ---- Edge index -------------------------------------------------------------------

unsigned EdgeHash(unsigned start, unsigned end) {
  const uint32_t key = (start << 16) | (end & 0xffff);
  return (key * 2654435761u) >> (32 - EDGE_HASH_BITS);
}

void IndexEdge(int e) {
  const BspEdge &edge = bsp.edges[e];
  const unsigned h = EdgeHash(edge.vertices[0], edge.vertices[1]);
  work.faceedges.edge_index.next[e] = -1;
  if (work.faceedges.edge_index.head[h] == -1) {
    work.faceedges.edge_index.head[h] = e;
  } else {
    work.faceedges.edge_index.next[work.faceedges.edge_index.tail[h]] = e;
  }
  work.faceedges.edge_index.tail[h] = e;
}

void WriteNodeFaces_r(Node *node) {
  if (node->planeindex == -1) return;
  for (Face *f = node->facelist; f; f = f->next) WriteFace(f);
  WriteNodeFaces_r(node->child[0]);
  WriteNodeFaces_r(node->child[1]);
}

}  // namespace

int ModelFirstEdge() { return work.faceedges.model_first_edge; }

Face *EdgeUser(int e, int which) { return work.faceedges.edge_users[e][which]; }

int VertexHashBucket(const Vector3 &p) {
  // Formed in double from the float factors, then truncated toward zero.
  const double value = (((double)p[0] - HASH_MIN) * work.faceedges.vertex_hash.scale[0]) *
                           work.faceedges.vertex_hash.width +
                       ((double)p[1] - HASH_MIN) * work.faceedges.vertex_hash.scale[1];
  // Taken as unsigned, every negative whole value and everything from 4096 up
  // lands in the last bucket; a value in (-1, 0) truncates to 0.
  if (!(value > -1.0) || value >= (double)VERTEX_HASH_SIZE) return VERTEX_HASH_SIZE - 1;
  return (int)value;
}

int GetVertex(const Vector3 &in) {
  Vector3 p = in;
  for (int i = 0; i < 3; i++) p[i] = SnapToInteger(p[i]);

  const int h = VertexHashBucket(p);
  for (int k = work.faceedges.vertex_hash.buckets[h]; k != -1;
       k = work.faceedges.vertex_hash.pool[k].next) {
    const HashVertex &hv = work.faceedges.vertex_hash.pool[k];
    if (std::fabs((double)hv.point[0] - p[0]) < VERTEX_MATCH_EPSILON &&
        std::fabs((double)hv.point[1] - p[1]) < VERTEX_MATCH_EPSILON &&
        std::fabs((double)hv.point[2] - p[2]) < VERTEX_MATCH_EPSILON)
      return hv.num;
  }

  if (bsp.numvertexes == MAX_MAP_VERTS) FatalError("GetVertex: MAX_MAP_VERTS");
  // The pool holds more records than the vertex lump, so it cannot run out
  // before the lump does.
  HashVertex &hv = work.faceedges.vertex_hash.pool[work.faceedges.vertex_hash.used++];
  hv.point = p;
  hv.num = bsp.numvertexes;
  hv.next = work.faceedges.vertex_hash.buckets[h];
  work.faceedges.vertex_hash.buckets[h] = (int)(&hv - work.faceedges.vertex_hash.pool);

  bsp.vertexes[bsp.numvertexes].point = p;
  return bsp.numvertexes++;
}

int GetEdge(const Vector3 &p1, const Vector3 &p2, Face *f) {
  if (f->contents[0] == 0) FatalError("GetEdge: 0 contents");

  const int a = GetVertex(p1);
  const int b = GetVertex(p2);

  // Reuse the lowest-numbered edge of this model that runs from b to a, has
  // no second user yet and was made by a face of the same front contents.
  for (int e = work.faceedges.edge_index.head[EdgeHash(b, a)]; e != -1;
       e = work.faceedges.edge_index.next[e]) {
    if (e < work.faceedges.model_first_edge) continue;
    const BspEdge &edge = bsp.edges[e];
    if (edge.vertices[0] == b && edge.vertices[1] == a &&
        work.faceedges.edge_users[e][1] == nullptr && work.faceedges.edge_users[e][0] &&
        work.faceedges.edge_users[e][0]->contents[0] == f->contents[0]) {
      work.faceedges.edge_users[e][1] = f;
      return -e;
    }
  }

  if (bsp.numedges == MAX_MAP_EDGES) FatalError("numedges == MAX_MAP_EDGES");
  const int e = bsp.numedges;
  bsp.edges[e].vertices[0] = (uint16_t)a;
  bsp.edges[e].vertices[1] = (uint16_t)b;
  work.faceedges.edge_users[e][0] = f;
  work.faceedges.edge_users[e][1] = nullptr;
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
  work.faceedges.vertex_hash.Clear();
  work.faceedges.edge_index.Clear();
  WriteNodeFaces_r(headnode);
  GrowRegions(headnode);
  work.faceedges.model_first_edge = bsp.numedges;
  work.faceedges.stats_first_face = bsp.numfaces;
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
  for (int i = work.faceedges.stats_first_face; i < bsp.numfaces; i++)
    marksurfaces += bsp.faces[i].edge_count;
  int edges = 0;
  for (int e = work.faceedges.model_first_edge; e < bsp.numedges; e++)
    if (work.faceedges.edge_users[e][0]) edges++;

  VerbosePrintf("%5i regions\n", bsp.numfaces - work.faceedges.stats_first_face);
  VerbosePrintf("%5i real marksurfaces\n", marksurfaces);
  VerbosePrintf("%5i real edges\n", edges);
}
