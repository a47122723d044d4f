// Builds small BSP files in memory, in the process-wide tables, for the
// lighting tool's tests: planes, nodes, leafs with marksurfaces, faces with
// their edges and vertices, texture info, visibility rows and entity text.
//
// Every Add* call appends to the matching table of `bsp` and returns the new
// record's index. Start from ResetBspTables() (or ResetLight()).
#pragma once

#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/mathlib.h"

namespace bspbuild {

inline Vector3 Vec(float x, float y, float z) { return Vector3{{x, y, z}}; }

// A node child that names leaf `leaf` (the file's encoding ~leaf).
inline int LeafChild(int leaf) { return ~leaf; }

// A plane with the given normal and distance; type 0/1/2 for the axes, 3 for others
// (chosen from the normal when type is -1).
int AddPlane(const Vector3 &normal, float distance, int type = -1);
// A node on plane with children front and back (node index, or LeafChild()).
int AddNode(int plane, int front, int back);
// A leaf with contents whose marksurfaces list faces, in order.
int AddLeaf(int contents, const std::vector<int> &faces = {}, int vis_offset = -1);
// Texture info with the two axes (x, y, z, offset) and flags.
int AddTexInfo(const float s[4], const float t[4], int flags = 0);
// A texture info whose axes suit a face looking along the given axis
// (0 x, 1 y, 2 z): the two other world axes, offsets 0.
int AddAxialTexInfo(int axis, int flags = 0);
// A face on plane (side 0: looks along the normal), with its own vertices
// and edges in the order of points.
int AddFace(int plane, int side, int texinfo, const std::vector<Vector3> &points);
// Appends bytes to the visibility lump; returns the offset of the first.
int AddVisRow(const std::vector<unsigned char> &bytes);
// Replaces the entity lump with text and its terminating zero.
void SetEntityText(const std::string &text);
// Model 0 covering faces [first_face, first_face + face_count) with head node 0.
void SetWorldModel(int face_count, const Vector3 &mins, const Vector3 &maxs);

// A hollow axis-aligned room: the empty space from mins to maxs, enclosed by
// six wall faces that look inward, in the order -x, +x, -y, +y, -z, +z walls
// (x = mins.x first). The world tree has six axial nodes, node 0 on the
// x = mins.x plane; leaf 0 is the shared solid leaf and leaf 1 the room
// (contents `contents`), whose marksurfaces list all six faces. With `vised`,
// leaf 1 has a visibility row that sees itself. Edge 0 is a dummy, as in
// files written by the compiler. Entity text: a worldspawn only.
struct BoxRoom {
  int first_face = 0;
  int room_leaf = 1;
};
BoxRoom BuildBoxRoom(const Vector3 &mins, const Vector3 &maxs, bool vised = false,
                     int contents = LEAF_EMPTY);

// Writes the tables as a BSP file and brings them back to host order, so
// that a test can go on using them.
void WriteBsp(const std::string &path);

}  // namespace bspbuild
