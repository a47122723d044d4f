// Small BSP worlds built in memory for the lighting tests: planes, a world
// tree of nodes and leafs, faces with their edges, texture info and the
// marksurfaces that list faces in leafs, written straight into the bsp
// tables; plus light entities put straight into the light entity table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/mathlib.h"
#include "light/frame.h"

namespace lightfixture {

inline Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

// Child reference of a node: a node index (>= 0) or Leaf(n) = ~n.
inline int Leaf(int leaf) { return ~leaf; }

class WorldBuilder {
 public:
  // Empties the bsp tables; leaf 0 is the solid leaf, as in compiled files.
  WorldBuilder();

  // An axial plane (axis 0, 1, 2) with normal +axis at distance d.
  int AxialPlane(int axis, float distance);
  int Plane(const Vector3 &normal, float distance);
  // A node record with children still to be set (SetChildren).
  int Node(int plane);
  void SetChildren(int node, int front, int back);
  int AddLeaf(int contents);
  // Texture info whose axes suit a face with this normal (1 texel per unit).
  int TexInfoFor(const Vector3 &normal, int flags = 0);
  int TexInfo(const Vector3 &s, float s_offset, const Vector3 &t, float t_offset, int flags);
  // A face on plane (side 1: facing against the plane's normal) with the
  // given corners in order, listed in the given leafs.
  int AddFace(int plane, int side, int texinfo, const std::vector<Vector3> &corners,
              const std::vector<int> &leafs);
  // The same for a rectangular face listed in every leaf that holds some
  // point half a unit in front of it (found when the tree is finished), and
  // in the leafs also.
  int AddFaceInLeafsInFront(int plane, int side, int texinfo, const std::vector<Vector3> &corners,
                            const std::vector<int> &also = {});

  // An axis-aligned room: nodes that cut off all six sides, with the given
  // inside (a node or leaf reference) and solid leaf 0 outside. Returns the
  // reference of the room's first node. The planes face into the room on the
  // min sides and out of it on the max sides.
  int BoxRoom(const Vector3 &min, const Vector3 &max, int inside);

  // Sets the marksurfaces, model 0 (every face a world face unless
  // world_faces says otherwise), and builds the face leaf lists and the
  // trace tree.
  void Finish(int world_faces = -1);

 private:
  std::vector<std::vector<int>> leaf_faces_;
  std::vector<int> probed_faces_;
};

// A hall of 512 x 512 x 200 units with a solid pillar in its middle (x and
// y from 200 to 260), a sky leaf over it from z = 200 to 256, 8 x 8 floor
// tiles, 16 wall faces and 4 sky faces (special) in the ceiling, listed in
// the sky leaf first. Faces: the floor tiles first, then the walls, then the
// sky. The room is cut into four empty leafs around the pillar.
struct Hall {
  int floor_faces = 64;
  int first_wall = 64;
  int first_sky = 80;
  int numfaces = 84;
};
Hall BuildHall();

// A floor face of a room lies on plane z = height, facing up, from min to
// max in x and y.
std::vector<Vector3> Rectangle(int axis, float height, float min_a, float max_a, float min_b,
                               float max_b);

// Puts a light into the light entity table (origin, brightness, style) and
// finds its leaf. Returns the entity's index.
int AddLight(const Vector3 &origin, int light, int style = 0);
// A light entity whose "light" is 0 (an entity that is no light).
int AddEntity(const Vector3 &origin);

// A sample-free face record for the sampling operations: the given normal and
// distance and sample points.
void SetSamples(FaceLightInfo &info, const Vector3 &normal, float distance,
                const std::vector<Vector3> &points);

// Per floor sample of a lit file (faces looking up at z = height): its
// position on the floor and its byte in the style-0 map (0 for a face
// without a map). Loads the file into the BSP tables.
struct FloorSample {
  float x, y;
  int value;
};
std::vector<FloorSample> FloorSamples(const std::filesystem::path &path, float height = 0);

}  // namespace lightfixture
