/*
 * Builds small worlds by hand in the global bsp tables, so that light code can be tested without a
 * compiled map. A WorldBuilder clears the tables, then planes, nodes, leafs and faces are appended
 * and referred to by index, and Finish turns them into a valid world with its root at node 0, its
 * marksurfaces and its trace tree. Entities are added after Finish, since their leaf lookup walks
 * that tree. FloorSamples goes the other way and reads the light values of a lit file back into
 * the same tables, replacing any world there.
 */
#include "lightfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "light/entities.h"
#include "light/frame.h"
#include "light/settings.h"
#include "light/state.h"
#include "light/trace.h"

namespace lightfixture {

// The tables are global, so a second builder wipes the world of the first.
WorldBuilder::WorldBuilder() {
  ResetBspTables();
  // Edge 0 is never used: a surfedge of 0 could not be negated.
  bsp.numedges = 1;
  // Leaf 0 is the one solid leaf: BoxRoom puts it outside the walls and Finish skips it when
  // probing. Leafs added by the caller start at 1.
  AddLeaf(LEAF_SOLID);
}

// Appends a plane without looking for an equal one. Types 0 to 2 are for normals that point
// exactly along a positive axis, and 3 to 5 name the largest component of the others: (0.6, 0,
// 0.8) gets 5, and (-1, 0, 0) gets 3 because only +1 counts as axial.
int WorldBuilder::Plane(const Vector3 &normal, float distance) {
  BspPlane &plane = bsp.planes[bsp.numplanes];
  plane.normal = normal;
  plane.distance = distance;
  int type = -1;
  for (int axis = 0; axis < 3; axis++)
    if (normal[axis] == 1) type = axis;
  if (type < 0) {
    const float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
    // On a tie x goes before y, and y before z.
    type = (ax >= ay && ax >= az) ? 3 : (ay >= az ? 4 : 5);
  }
  plane.type = type;
  return bsp.numplanes++;
}

int WorldBuilder::AxialPlane(int axis, float distance) {
  Vector3 normal = V(0, 0, 0);
  normal[axis] = 1;
  return Plane(normal, distance);
}

// The children start at 0, which means node 0 and not "no child", so SetChildren must be called
// for each node before Finish.
int WorldBuilder::Node(int plane) {
  BspNode &node = bsp.nodes[bsp.numnodes];
  memset(&node, 0, sizeof node);
  node.plane_index = plane;
  return bsp.numnodes++;
}

// A child of 0 or more is a node index and a negative one is a leaf, as encoded by Leaf. The front
// is the side the plane's normal points to.
void WorldBuilder::SetChildren(int node, int front, int back) {
  bsp.nodes[node].children[0] = (int16_t)front;
  bsp.nodes[node].children[1] = (int16_t)back;
}

int WorldBuilder::AddLeaf(int contents) {
  BspLeaf &leaf = bsp.leafs[bsp.numleafs];
  memset(&leaf, 0, sizeof leaf);
  leaf.contents = contents;
  leaf.vis_offset = -1;
  // This list grows with the leaf table, so a leaf's number is also its index here.
  leaf_faces_.emplace_back();
  return bsp.numleafs++;
}

int WorldBuilder::TexInfo(const Vector3 &s, float s_offset, const Vector3 &t, float t_offset,
                          int flags) {
  BspTexInfo &info = bsp.texinfo[bsp.numtexinfo];
  memset(&info, 0, sizeof info);
  for (int i = 0; i < 3; i++) {
    info.s_vector[i] = s[i];
    info.t_vector[i] = t[i];
  }
  info.s_vector[3] = s_offset;
  info.t_vector[3] = t_offset;
  info.flags = flags;
  return bsp.numtexinfo++;
}

// Picks the two texture axes that lie closest to the face, by the largest component of the normal,
// so neither runs parallel to it. A tie goes to z first, then x: a 45 degree slope between z and x
// is mapped like a floor.
int WorldBuilder::TexInfoFor(const Vector3 &normal, int flags) {
  const float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  if (az >= ax && az >= ay) return TexInfo(V(1, 0, 0), 0, V(0, -1, 0), 0, flags);
  if (ax >= ay) return TexInfo(V(0, 1, 0), 0, V(0, 0, -1), 0, flags);
  return TexInfo(V(1, 0, 0), 0, V(0, 0, -1), 0, flags);
}

// Vertices and edges are not shared between faces. In a new world the first four-cornered face
// takes vertices 0 to 3 and edges 1 to 4, the next one vertices 4 to 7 and edges 5 to 8. The leafs
// given are only noted here; Finish writes the marksurfaces.
int WorldBuilder::AddFace(int plane, int side, int texinfo, const std::vector<Vector3> &corners,
                          const std::vector<int> &leafs) {
  BspFace &face = bsp.faces[bsp.numfaces];
  memset(&face, 0, sizeof face);
  face.plane_index = (int16_t)plane;
  face.side = (int16_t)side;
  face.texinfo_index = (int16_t)texinfo;
  face.first_edge = bsp.numsurfedges;
  face.edge_count = (int16_t)corners.size();
  face.light_offset = -1;
  for (int k = 0; k < 4; k++) face.styles[k] = 255;
  const int first_vertex = bsp.numvertexes;
  for (const Vector3 &corner : corners) bsp.vertexes[bsp.numvertexes++].point = corner;
  for (size_t i = 0; i < corners.size(); i++) {
    BspEdge &edge = bsp.edges[bsp.numedges];
    edge.vertices[0] = (uint16_t)(first_vertex + i);
    // The modulo closes the loop from the last corner back to the first.
    edge.vertices[1] = (uint16_t)(first_vertex + (i + 1) % corners.size());
    // Surfedges are positive, so the first vertex of each edge is the face's corner; Finish relies
    // on this.
    bsp.surfedges[bsp.numsurfedges++] = bsp.numedges++;
  }
  for (int leaf : leafs) leaf_faces_[leaf].push_back(bsp.numfaces);
  return bsp.numfaces++;
}

// The leafs in front can't be looked up until the tree is complete, so the face is remembered for
// Finish. It must have four corners, as the probing reads exactly four. A leaf in `also` should be
// one the probes can't reach, or the face would be listed there twice.
int WorldBuilder::AddFaceInLeafsInFront(int plane, int side, int texinfo,
                                        const std::vector<Vector3> &corners,
                                        const std::vector<int> &also) {
  const int face = AddFace(plane, side, texinfo, corners, also);
  probed_faces_.push_back(face);
  return face;
}

int WorldBuilder::BoxRoom(const Vector3 &min, const Vector3 &max, int inside) {
  // Built from the inside out: each node keeps the room on one side and the
  // solid leaf 0 on the other.
  int child = inside;
  // Each axis wraps the tree so far in two nodes, first the high wall, then the low one. The last
  // node made, for the low x wall, is the root and is returned.
  for (int axis = 2; axis >= 0; axis--) {
    const int high = Node(AxialPlane(axis, max[axis]));
    SetChildren(high, Leaf(0), child);
    const int low = Node(AxialPlane(axis, min[axis]));
    SetChildren(low, high, Leaf(0));
    child = low;
  }
  return child;
}

// Call this once, after everything has been added; a second call would list the probed faces
// again. A negative world_faces gives all faces to model 0, otherwise it gets the first
// world_faces ones.
void WorldBuilder::Finish(int world_faces) {
  // Node 0 must be the root: BoxRoom and hand-built trees add their root
  // last, so the node records are reversed when the root is not node 0.
  if (bsp.numnodes > 1) {
    // Find the node that is no node's child.
    std::vector<int> is_child(bsp.numnodes, 0);
    for (int n = 0; n < bsp.numnodes; n++)
      for (int side = 0; side < 2; side++)
        if (bsp.nodes[n].children[side] >= 0) is_child[bsp.nodes[n].children[side]] = 1;
    int root = 0;
    while (root < bsp.numnodes && is_child[root]) root++;
    if (root != 0 && root < bsp.numnodes) {
      // Swap records root and 0 and fix the references.
      std::swap(bsp.nodes[0], bsp.nodes[root]);
      // After the swap the node numbers handed out for these two nodes no longer hold. In the
      // hall, the root is node 10 and trades places with node 0, so a child of 0 becomes 10.
      for (int n = 0; n < bsp.numnodes; n++)
        for (int side = 0; side < 2; side++) {
          int16_t &c = bsp.nodes[n].children[side];
          if (c == 0)
            c = (int16_t)root;
          else if (c == root)
            c = 0;
        }
    }
  }
  for (int face : probed_faces_) {
    const BspFace &f = bsp.faces[face];
    Vector3 normal = bsp.planes[f.plane_index].normal;
    if (f.side) VecNegate(normal);
    Vector3 corner[4];
    for (int i = 0; i < 4; i++)
      corner[i] = bsp.vertexes[bsp.edges[bsp.surfedges[f.first_edge + i]].vertices[0]].point;
    std::vector<int> found;
    // The grid has 17 by 17 points, edges included, each half a unit in front of the face. On a 64
    // unit side the points are 4 units apart, and a leaf narrower than the spacing can be missed.
    for (int a = 0; a <= 16; a++) {
      for (int b = 0; b <= 16; b++) {
        const double u = a / 16.0, v = b / 16.0;
        Vector3 p;
        for (int k = 0; k < 3; k++) {
          // The point is blended between the edge from corner 0 to 1 and the edge from 3 to 2, so
          // the corners must run around the face in order.
          const double bottom = corner[0][k] + u * (corner[1][k] - corner[0][k]);
          const double top = corner[3][k] + u * (corner[2][k] - corner[3][k]);
          p[k] = (float)(bottom + v * (top - bottom) + 0.5 * normal[k]);
        }
        const int leaf = LeafForPoint(p);
        // The test also drops a negative result, which LeafForPoint gives for a point on the
        // root's plane.
        if (leaf > 0 && bsp.leafs[leaf].contents != LEAF_SOLID) {
          bool known = false;
          for (int l : found) known = known || l == leaf;
          if (!known) found.push_back(leaf);
        }
      }
    }
    for (int leaf : found) leaf_faces_[leaf].push_back(face);
  }
  // Sorting gives each leaf its faces in ascending order, whether they were listed by hand or
  // found by probing.
  for (auto &list : leaf_faces_) std::sort(list.begin(), list.end());
  bsp.nummarksurfaces = 0;
  for (int l = 0; l < bsp.numleafs; l++) {
    // Each leaf owns one unbroken run of marksurfaces, starting where the run before it ended.
    bsp.leafs[l].first_marksurface = (uint16_t)bsp.nummarksurfaces;
    bsp.leafs[l].marksurface_count = (uint16_t)leaf_faces_[l].size();
    for (int face : leaf_faces_[l]) bsp.marksurfaces[bsp.nummarksurfaces++] = (uint16_t)face;
  }
  bsp.nummodels = 1;
  bsp.models[0].first_face = 0;
  bsp.models[0].face_count = world_faces < 0 ? bsp.numfaces : world_faces;
  bsp.models[0].head_nodes[0] = 0;
  ValidateLightInput();
  BuildFaceLeafLists();
  BuildTraceTree();
}

// The other two axes follow in cyclic order: for axis 2, a is x and b is y, but for axis 1, a is z
// and b is x. Mind this when passing the ranges.
std::vector<Vector3> Rectangle(int axis, float height, float min_a, float max_a, float min_b,
                               float max_b) {
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  std::vector<Vector3> corners(4);
  const float as[4] = {min_a, max_a, max_a, min_a};
  const float bs[4] = {min_b, min_b, max_b, max_b};
  for (int i = 0; i < 4; i++) {
    corners[i][axis] = height;
    corners[i][a] = as[i];
    corners[i][b] = bs[i];
  }
  return corners;
}

// Fills the record directly instead of going through LoadEntities, so there are no key pairs and
// no target, and the wait of 1 that loading would give is set by hand.
int AddEntity(const Vector3 &origin) {
  const int n = light_work.light_entities.num_entities++;
  LightEntity &entity = light_work.light_entities.entities[n];
  entity = LightEntity{};
  entity.classname = "info_null";
  entity.origin = origin;
  entity.wait = 1;
  // Without nodes there is no tree to walk, and the leaf is 0.
  light_work.light_entities.light_leaf[n] = bsp.numnodes > 0 ? LeafForPoint(origin) : 0;
  return n;
}

// The brightness is stored as given: a 0 stays 0 and does not become 300.
int AddLight(const Vector3 &origin, int light, int style) {
  const int n = AddEntity(origin);
  LightEntity &entity = light_work.light_entities.entities[n];
  entity.classname = "light";
  entity.light = light;
  entity.style = style;
  return n;
}

// Sets up a face record without a real face. The styles of 255 and the count of 0 mean that no
// light map has been started; fields not set here keep their old values.
void SetSamples(FaceLightInfo &info, const Vector3 &normal, float distance,
                const std::vector<Vector3> &points) {
  info.face_normal = normal;
  info.face_distance = distance;
  info.sample_count = (int)points.size();
  for (size_t i = 0; i < points.size(); i++) info.sample_points[i] = points[i];
  for (int k = 0; k < 4; k++) info.map_styles[k] = 255;
  info.map_count = 0;
}

Hall BuildHall() {
  Hall hall;
  WorldBuilder world;
  const int sky = world.AddLeaf(LEAF_SKY);
  const int a = world.AddLeaf(LEAF_EMPTY);
  const int b = world.AddLeaf(LEAF_EMPTY);
  const int c = world.AddLeaf(LEAF_EMPTY);
  const int d = world.AddLeaf(LEAF_EMPTY);
  // Around the pillar: x < 200 is a, x > 260 is b; between them y < 200 is
  // c and y > 260 is d; the rest is the pillar (solid).
  const int p4 = world.Node(world.AxialPlane(1, 260));
  world.SetChildren(p4, Leaf(d), Leaf(0));
  const int p3 = world.Node(world.AxialPlane(1, 200));
  world.SetChildren(p3, p4, Leaf(c));
  const int p2 = world.Node(world.AxialPlane(0, 260));
  world.SetChildren(p2, Leaf(b), p3);
  const int p1 = world.Node(world.AxialPlane(0, 200));
  world.SetChildren(p1, p2, Leaf(a));
  const int ceiling_plane = world.AxialPlane(2, 200);
  const int ceiling = world.Node(ceiling_plane);
  world.SetChildren(ceiling, Leaf(sky), p1);
  // The returned root isn't needed, because Finish finds it as the node that is nobody's child.
  world.BoxRoom(V(0, 0, 0), V(512, 512, 256), ceiling);

  const int floor_plane = world.AxialPlane(2, 0);
  const int floor_tex = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      world.AddFaceInLeafsInFront(
          floor_plane, 0, floor_tex,
          Rectangle(2, 0, x * 64.0f, x * 64.0f + 64, y * 64.0f, y * 64.0f + 64));
  // Walls: x = 0 and x = 512 (planes of the box), then y = 0 and y = 512;
  // each cut into four faces 128 wide and 200 high.
  const int x_tex = world.TexInfo(V(0, 1, 0), 0, V(0, 0, -1), 0, 0);
  const int y_tex = world.TexInfo(V(1, 0, 0), 0, V(0, 0, -1), 0, 0);
  for (int axis = 0; axis < 2; axis++) {
    for (int high = 0; high < 2; high++) {
      // The high walls lie on planes that point out of the room, so they use side 1 to face
      // inward.
      const int plane = world.AxialPlane(axis, high ? 512 : 0);
      for (int part = 0; part < 4; part++) {
        // For the y walls the height range comes first, because Rectangle's first range is then z.
        std::vector<Vector3> corners =
            axis == 0
                ? Rectangle(0, high ? 512.0f : 0.0f, part * 128.0f, part * 128.0f + 128, 0, 200)
                : Rectangle(1, high ? 512.0f : 0.0f, 0, 200, part * 128.0f, part * 128.0f + 128);
        world.AddFaceInLeafsInFront(plane, high, axis == 0 ? x_tex : y_tex, corners);
      }
    }
  }
  // The sky: four faces in the ceiling, looking down, listed in the sky leaf
  // and in the leafs under them.
  const int sky_tex = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, TEXFLAG_SPECIAL);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 2; x++) {
      world.AddFaceInLeafsInFront(
          ceiling_plane, 1, sky_tex,
          Rectangle(2, 200, x * 256.0f, x * 256.0f + 256, y * 256.0f, y * 256.0f + 256), {sky});
    }
  }
  world.Finish();
  return hall;
}

std::vector<FloorSample> FloorSamples(const std::filesystem::path &path, float height) {
  ResetLight();
  LoadBSPFile(path.string().c_str());
  std::vector<FloorSample> samples;
  auto info = std::make_unique<FaceLightInfo>();
  for (int f = 0; f < bsp.models[0].face_count; f++) {
    // The record is reused, so it is cleared to keep values of the face before from carrying over.
    memset(info.get(), 0, sizeof(FaceLightInfo));
    SetupFaceInfo(*info, f);
    if (info->face_normal[2] != 1 || info->face_distance != height)
      continue;  // the floor looks up at z = height
    const BspFace &face = bsp.faces[f];
    // A face out of the light's reach has no map: its samples count as 0.
    if (face.light_offset >= 0) {
      EXPECT_EQ(face.styles[0], 0) << f;
    }
    // The extents are measured after the texture frame is built. PlaceSamplePoints is left out
    // because it may pull points toward the middle, and here the plain grid position of each value
    // is wanted.
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    // The grid size counts steps of 16 texels, so there is one more sample than steps: 64 texels
    // give 4 steps and 5 samples.
    const int columns = info->grid_size[0] + 1, rows = info->grid_size[1] + 1;
    for (int t = 0; t < rows; t++) {
      for (int s = 0; s < columns; s++) {
        Vector3 p;
        const double ts = (info->grid_min[0] + s) * 16.0, tt = (info->grid_min[1] + t) * 16.0;
        for (int i = 0; i < 3; i++)
          p[i] = (float)(info->tex_origin[i] + ts * info->tex_steps[0][i] +
                         tt * info->tex_steps[1][i]);
        // Samples are stored row by row, so with 5 columns the sample at s = 3, t = 2 is 13 bytes
        // into the map. Only the face's first map is read.
        const int value =
            face.light_offset < 0 ? 0 : bsp.lightdata[face.light_offset + t * columns + s];
        samples.push_back({p[0], p[1], value});
      }
    }
  }
  return samples;
}

}  // namespace lightfixture
