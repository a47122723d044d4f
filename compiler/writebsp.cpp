// The BSP writer: turns the compiler's trees into the plane, node, leaf,
// marksurface, clip node and model tables, and writes the finished file.
#include "compiler/writebsp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "compiler/wad.h"

namespace {

// A bound truncated toward zero to a whole unit for a 16-bit field (values
// beyond the field are held at its ends rather than wrapped).
int16_t TruncateBound(float v) {
  double t = std::trunc((double)v);
  if (!(t >= -32768.0)) t = -32768.0;  // also NaN
  if (t > 32767.0) t = 32767.0;
  return (int16_t)t;
}

void CopyBounds(const Node *node, int16_t mins[3], int16_t maxs[3]) {
  for (int i = 0; i < 3; i++) {
    mins[i] = TruncateBound(node->boxmin[i]);
    maxs[i] = TruncateBound(node->boxmax[i]);
  }
}

// The plane x = 0, used by the one node written for a tree that is a single
// leaf (a node needs a plane; both its children are the same leaf, so which
// plane does not matter).
int SingleLeafPlane() {
  BspPlane plane{};
  plane.normal[0] = 1.0f;
  plane.distance = 0.0f;
  plane.type = PLANE_AXIAL_X;
  return AddFilePlane(plane);
}

void EmitTreePlanes_r(Node *node) {
  if (node->planeindex == -1) return;
  int &index = work.writebsp.plane_file_index[node->planeindex];
  if (index == -1) {
    if (bsp.numplanes == MAX_MAP_PLANES) FatalError("numplanes == MAX_MAP_PLANES");
    const Plane &p = registry.plane_table[node->planeindex];
    BspPlane &out = bsp.planes[bsp.numplanes];
    out.normal = p.normal;
    out.distance = p.distance;
    out.type = p.type;
    index = bsp.numplanes++;
  }
  node->fileplane = index;
  EmitTreePlanes_r(node->child[0]);
  EmitTreePlanes_r(node->child[1]);
}

int TakeNode() {
  if (bsp.numnodes == MAX_MAP_NODES) FatalError("numnodes == MAX_MAP_NODES");
  return bsp.numnodes++;
}

int TakeClipNode() {
  if (bsp.numclipnodes == MAX_MAP_CLIPNODES) FatalError("numclipnodes == MAX_MAP_CLIPNODES");
  return bsp.numclipnodes++;
}

void EmitDrawLeaf(const Node *leaf) {
  if (bsp.numleafs == MAX_LEAF_RECORDS) FatalError("numleafs == MAX_MAP_LEAFS");
  BspLeaf &l = bsp.leafs[bsp.numleafs++];
  std::memset(&l, 0, sizeof l);
  l.contents = leaf->contents;
  CopyBounds(leaf, l.bounds_min, l.bounds_max);
  l.vis_offset = -1;

  l.first_marksurface = (uint16_t)bsp.nummarksurfaces;
  if (leaf->leaffaces) {
    for (Face **fp = leaf->leaffaces; *fp; fp++) {
      for (const Face *f = *fp; f; f = f->original) {
        if (bsp.nummarksurfaces == MAX_MAP_MARKSURFACES)
          FatalError("nummarksurfaces == MAX_MAP_MARKSURFACES");
        bsp.marksurfaces[bsp.nummarksurfaces++] = (uint16_t)f->fileface;
      }
    }
  }
  l.marksurface_count = (uint16_t)(bsp.nummarksurfaces - l.first_marksurface);
}

void EmitDrawNode(const Node *node) {
  const int k = TakeNode();
  {
    BspNode &n = bsp.nodes[k];
    CopyBounds(node, n.bounds_min, n.bounds_max);
    n.plane_index = node->fileplane;
    n.first_face = (uint16_t)node->firstfileface;
    n.face_count = (uint16_t)node->filefacecount;
  }
  for (int i = 0; i < 2; i++) {
    const Node *c = node->child[i];
    if (c->planeindex == -1) {
      if (c->contents == LEAF_SOLID) {
        bsp.nodes[k].children[i] = -1;
      } else {
        bsp.nodes[k].children[i] = (int16_t)~bsp.numleafs;
        EmitDrawLeaf(c);
      }
    } else {
      bsp.nodes[k].children[i] = (int16_t)bsp.numnodes;
      EmitDrawNode(c);
    }
  }
}

// The child value of node (a contents code for a leaf, else its clip node
// index); frees the node.
int EmitClipNode(Node *node) {
  int result;
  if (node->planeindex == -1) {
    result = node->contents;
  } else {
    result = TakeClipNode();
    bsp.clipnodes[result].plane_index = node->fileplane;
    const int front = EmitClipNode(node->child[0]);
    bsp.clipnodes[result].children[0] = (int16_t)front;
    const int back = EmitClipNode(node->child[1]);
    bsp.clipnodes[result].children[1] = (int16_t)back;
  }
  std::free(node);
  return result;
}

// What a drawing leaf's contents mean to a collision hull: sky and solid
// stop movement, liquids and empty space do not.
int ClipContentsOfLeaf(int contents) {
  return (contents == LEAF_SOLID || contents == LEAF_SKY) ? LEAF_SOLID : LEAF_EMPTY;
}

// Copies drawing node n and its subtree as clip nodes; the copy's index.
int CopyDrawNodeAsClip_r(int n) {
  const int k = TakeClipNode();
  const BspNode &node = bsp.nodes[n];
  bsp.clipnodes[k].plane_index = node.plane_index;
  for (int i = 0; i < 2; i++) {
    const int c = node.children[i];
    int value;
    if (c >= 0) {
      value = CopyDrawNodeAsClip_r(c);
    } else {
      value = ClipContentsOfLeaf(bsp.leafs[~c].contents);
    }
    bsp.clipnodes[k].children[i] = (int16_t)value;
  }
  return k;
}

}  // namespace

void PrepareBspTables() {
  bsp.numedges = 1;
  bsp.numleafs = 1;
  std::memset(&bsp.leafs[0], 0, sizeof bsp.leafs[0]);
  bsp.leafs[0].contents = LEAF_SOLID;
  work.writebsp.model_first_face = 0;
}

void EmitTreePlanes(Node *headnode) {
  for (int &i : work.writebsp.plane_file_index) i = -1;
  EmitTreePlanes_r(headnode);
}

int AddFilePlane(const BspPlane &plane) {
  for (int i = 0; i < bsp.numplanes; i++) {
    const BspPlane &p = bsp.planes[i];
    if (p.type == plane.type && p.distance == plane.distance && p.normal[0] == plane.normal[0] &&
        p.normal[1] == plane.normal[1] && p.normal[2] == plane.normal[2])
      return i;
  }
  if (bsp.numplanes == MAX_MAP_PLANES) FatalError("numplanes == MAX_MAP_PLANES");
  bsp.planes[bsp.numplanes] = plane;
  return bsp.numplanes++;
}

void EmitDrawTree(Node *headnode) {
  if (bsp.nummodels == MAX_MAP_MODELS) FatalError("nummodels == MAX_MAP_MODELS");
  BspModel &m = bsp.models[bsp.nummodels++];
  std::memset(&m, 0, sizeof m);

  m.head_nodes[0] = bsp.numnodes;
  m.first_face = work.writebsp.model_first_face;
  m.face_count = bsp.numfaces - work.writebsp.model_first_face;
  work.writebsp.model_first_face = bsp.numfaces;

  const int first_leaf = bsp.numleafs;
  if (headnode->contents < 0) {
    // A single leaf: write it, and one node with both children on it, so
    // that the model's head node is a node of the file.
    const int plane = SingleLeafPlane();
    const int k = TakeNode();
    BspNode &n = bsp.nodes[k];
    CopyBounds(headnode, n.bounds_min, n.bounds_max);
    n.plane_index = plane;
    n.first_face = (uint16_t)bsp.numfaces;
    n.face_count = 0;
    n.children[0] = n.children[1] = (int16_t)~bsp.numleafs;
    EmitDrawLeaf(headnode);
  } else {
    EmitDrawNode(headnode);
  }
  m.vis_leaf_count = bsp.numleafs - first_leaf;

  for (int i = 0; i < 3; i++) {
    float lo = headnode->boxmin[i] + (float)BOUNDS_PAD;
    m.bounds_min[i] = lo + 1.0f;
    float hi = headnode->boxmax[i] - (float)BOUNDS_PAD;
    m.bounds_max[i] = hi - 1.0f;
  }
}

void EmitClipNodes(Node *headnode) {
  work.writebsp.clip_head_node = bsp.numclipnodes;
  if (headnode->planeindex != -1) {
    const int k = TakeClipNode();
    bsp.clipnodes[k].plane_index = headnode->fileplane;
    const int front = EmitClipNode(headnode->child[0]);
    bsp.clipnodes[k].children[0] = (int16_t)front;
    const int back = EmitClipNode(headnode->child[1]);
    bsp.clipnodes[k].children[1] = (int16_t)back;
  } else {
    // A single leaf: one clip node with the leaf's contents on both sides,
    // so that the model's clip head node is a clip node of the file.
    const int plane = SingleLeafPlane();
    const int k = TakeClipNode();
    bsp.clipnodes[k].plane_index = plane;
    bsp.clipnodes[k].children[0] = (int16_t)headnode->contents;
    bsp.clipnodes[k].children[1] = (int16_t)headnode->contents;
  }
  std::free(headnode);
}

void RecordClipModel(int hull) {
  if (bsp.nummodels == MAX_MAP_MODELS) FatalError("nummodels == MAX_MAP_MODELS");
  BspModel &m = bsp.models[bsp.nummodels++];
  std::memset(&m, 0, sizeof m);
  m.head_nodes[hull] = work.writebsp.clip_head_node;
}

void EmitDrawTreeClipHulls() {
  for (int i = 0; i < bsp.nummodels; i++) {
    BspModel &m = bsp.models[i];
    const int head = m.head_nodes[0];
    if (head < 0 || head >= bsp.numnodes)
      FatalError("EmitDrawTreeClipHulls: model %i has no node", i);
    const int copy = CopyDrawNodeAsClip_r(head);
    m.head_nodes[1] = copy;
    m.head_nodes[2] = copy;
  }
}

void FinishBSPFile() {
  printf("--- FinishBSPFile ---\n");
  printf("WriteBSPFile: %s\n", run.bsp_path);
  BuildTextureLump();
  ReportBSPSizes();
  WriteBSPFile(run.bsp_path);
}
