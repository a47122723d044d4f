/*
 * Builds small maps for tests by appending records to the global bsp arrays, where each Add helper
 * returns the index or offset of what it appended. Those results feed later calls, so planes and
 * texinfos come before faces, and faces before the leaf that lists them. BuildBoxRoom runs the
 * whole sequence for one room, and WriteBsp saves whatever the arrays then hold.
 */
#include "support/bspbuild.h"

#include <cmath>
#include <cstring>

#include "common/cmdlib.h"

namespace bspbuild {

// A negative type asks for it to be derived from the normal. Only an exact positive unit axis
// gives 0, 1 or 2: (0, 1, 0) becomes 1, while (0, -1, 0) and slanted normals stay 3.
int AddPlane(const Vector3 &normal, float distance, int type) {
  if (type < 0) {
    type = 3;
    for (int i = 0; i < 3; i++)
      if (normal[i] == 1.0f && normal[(i + 1) % 3] == 0 && normal[(i + 2) % 3] == 0) type = i;
  }
  int n = bsp.numplanes++;
  bsp.planes[n].normal = normal;
  bsp.planes[n].distance = distance;
  bsp.planes[n].type = type;
  return n;
}

int AddNode(int plane, int front, int back) {
  int n = bsp.numnodes++;
  BspNode &node = bsp.nodes[n];
  node = BspNode{};
  node.plane_index = plane;
  node.children[0] = (int16_t)front;
  node.children[1] = (int16_t)back;
  return n;
}

// The leaf's faces take one unbroken run of marksurfaces, so the start index is read before the
// loop advances the counter.
int AddLeaf(int contents, const std::vector<int> &faces, int vis_offset) {
  int n = bsp.numleafs++;
  BspLeaf &leaf = bsp.leafs[n];
  leaf = BspLeaf{};
  leaf.contents = contents;
  leaf.vis_offset = vis_offset;
  leaf.first_marksurface = (uint16_t)bsp.nummarksurfaces;
  leaf.marksurface_count = (uint16_t)faces.size();
  for (int f : faces) bsp.marksurfaces[bsp.nummarksurfaces++] = (uint16_t)f;
  return n;
}

int AddTexInfo(const float s[4], const float t[4], int flags) {
  int n = bsp.numtexinfo++;
  BspTexInfo &tex = bsp.texinfo[n];
  memcpy(tex.s_vector, s, sizeof tex.s_vector);
  memcpy(tex.t_vector, t, sizeof tex.t_vector);
  tex.texture_index = 0;
  tex.flags = flags;
  return n;
}

int AddAxialTexInfo(int axis, int flags) {
  static const float kAxes[3][2][4] = {
      {{0, 1, 0, 0}, {0, 0, -1, 0}},  // x walls
      {{1, 0, 0, 0}, {0, 0, -1, 0}},  // y walls
      {{1, 0, 0, 0}, {0, -1, 0, 0}},  // floors and ceilings
  };
  return AddTexInfo(kAxes[axis][0], kAxes[axis][1], flags);
}

int AddFace(int plane, int side, int texinfo, const std::vector<Vector3> &points) {
  // A surfedge's sign gives the direction its edge is walked, and zero has no sign.
  if (bsp.numedges == 0) bsp.numedges = 1;  // edge 0 is never referenced
  int first_vertex = bsp.numvertexes;
  for (const Vector3 &p : points) bsp.vertexes[bsp.numvertexes++].point = p;
  int n = bsp.numfaces++;
  BspFace &face = bsp.faces[n];
  face = BspFace{};
  face.plane_index = (int16_t)plane;
  face.side = (int16_t)side;
  face.first_edge = bsp.numsurfedges;
  face.edge_count = (int16_t)points.size();
  face.texinfo_index = (int16_t)texinfo;
  // Style 255 marks an unused slot and offset -1 means no light map, so a new face starts unlit.
  memset(face.styles, 255, sizeof face.styles);
  face.light_offset = -1;
  int count = (int)points.size();
  // Edges are not shared between faces. The modulo closes the loop: four points starting at vertex
  // 8 give 8-9, 9-10, 10-11 and 11-8.
  for (int i = 0; i < count; i++) {
    int e = bsp.numedges++;
    bsp.edges[e].vertices[0] = (uint16_t)(first_vertex + i);
    bsp.edges[e].vertices[1] = (uint16_t)(first_vertex + (i + 1) % count);
    bsp.surfedges[bsp.numsurfedges++] = e;
  }
  return n;
}

int AddVisRow(const std::vector<unsigned char> &bytes) {
  int offset = bsp.visdatasize;
  memcpy(bsp.visdata + offset, bytes.data(), bytes.size());
  bsp.visdatasize += (int)bytes.size();
  return offset;
}

// The terminating zero is copied and counted in the size.
void SetEntityText(const std::string &text) {
  memcpy(bsp.entdata, text.c_str(), text.size() + 1);
  bsp.entdatasize = (int)text.size() + 1;
}

void SetWorldModel(int face_count, const Vector3 &mins, const Vector3 &maxs) {
  if (bsp.nummodels == 0) bsp.nummodels = 1;
  BspModel &m = bsp.models[0];
  m = BspModel{};
  for (int i = 0; i < 3; i++) {
    m.bounds_min[i] = mins[i];
    m.bounds_max[i] = maxs[i];
  }
  m.head_nodes[0] = 0;
  // Leaf 0, the shared solid leaf, is not counted, so the leafs must be added before this runs.
  m.vis_leaf_count = bsp.numleafs - 1;
  m.first_face = 0;
  m.face_count = face_count;
}

BoxRoom BuildBoxRoom(const Vector3 &mins, const Vector3 &maxs, bool vised, int contents) {
  BoxRoom room;
  room.first_face = bsp.numfaces;
  int planes[6];
  for (int axis = 0; axis < 3; axis++) {
    Vector3 normal = Vec(0, 0, 0);
    normal[axis] = 1;
    planes[axis * 2] = AddPlane(normal, mins[axis]);
    planes[axis * 2 + 1] = AddPlane(normal, maxs[axis]);
  }
  int tex[3];
  for (int axis = 0; axis < 3; axis++) tex[axis] = AddAxialTexInfo(axis);

  std::vector<int> faces;
  for (int axis = 0; axis < 3; axis++) {
    // The other two axes follow cyclically: for axis 1, u is 2 and v is 0.
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int high = 0; high < 2; high++) {
      float at = high ? maxs[axis] : mins[axis];
      std::vector<Vector3> points(4);
      const float corners[4][2] = {
          {mins[u], mins[v]}, {maxs[u], mins[v]}, {maxs[u], maxs[v]}, {mins[u], maxs[v]}};
      for (int c = 0; c < 4; c++) {
        points[c][axis] = at;
        points[c][u] = corners[c][0];
        points[c][v] = corners[c][1];
      }
      // Both planes of an axis have a positive normal, so the wall at maxs takes side 1 to face
      // into the room.
      faces.push_back(AddFace(planes[axis * 2 + high], high, tex[axis], points));
    }
  }

  // Child indices are worked out before their nodes exist, so the AddNode calls must keep this
  // order. In an empty map the chain is nodes 0 to 5: outside any plane leads to solid leaf 0,
  // inside leads to the next node, and node 5 ends at leaf 1, which is added below.
  int first_node = bsp.numnodes;
  for (int axis = 0; axis < 3; axis++) {
    int low_node = first_node + axis * 2;
    int next = axis < 2 ? low_node + 2 : LeafChild(bsp.numleafs == 0 ? 1 : bsp.numleafs);
    AddNode(planes[axis * 2], low_node + 1, LeafChild(0));
    AddNode(planes[axis * 2 + 1], LeafChild(0), next);
  }

  if (bsp.numleafs == 0) AddLeaf(LEAF_SOLID, {}, 0);
  int row = -1;
  if (vised) row = AddVisRow({0x01});
  room.room_leaf = AddLeaf(contents, faces, row);
  SetWorldModel(bsp.numfaces, mins, maxs);
  SetEntityText("{\n\"classname\" \"worldspawn\"\n}\n");
  return room;
}

void WriteBsp(const std::string &path) {
  WriteBSPFile(path.c_str());
  SwapBSPLumps(false);
}

}  // namespace bspbuild
