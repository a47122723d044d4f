// The compiler's records: planes, map input, brushes, windings, faces,
// surfaces, tree nodes and portals. Records built one at a time are kept in
// singly linked lists with insertion at the head (newest first).
#pragma once

#include <cstdint>

#include "common/bspfile.h"
#include "common/mathlib.h"

// ---- Shared constants --------------------------------------------------------

// A point whose signed distance to a plane lies within +-0.05 (inclusive) is
// on the plane. Every module that classifies points against planes uses it.
inline constexpr double PLANESIDE_EPSILON = 0.05;
// Margin around a brush set's bounds for the head node and the outside box.
inline constexpr int BOUNDS_PAD = 24;
// Most points a merge may give a face: two faces whose point counts add up
// to more are not merged (a rule of merging, so it stays at 32 whatever room
// a face has).
inline constexpr int MAXEDGES = 32;
// Largest capacity of a Winding. A brush face starts as a winding clipped by
// every other side of its brush, so this bounds the sides that one face of a
// brush may have; portals, clipped by every node plane above them, stay far
// below it.
inline constexpr int MAX_WINDING_POINTS = 1024;
// Most points of a Face: a winding's worth less the four a clip may add.
// Beyond it a face is fatal ("f->numpoints > MAX_FACE_POINTS",
// "SplitFace: numpoints > MAX_FACE_POINTS").
inline constexpr int MAX_FACE_POINTS = MAX_WINDING_POINTS - 4;
// Points a Face holds in its own record; a face with more (a brush face of a
// round pillar, say) keeps its points and edges in a block of its own.
inline constexpr int FACE_INLINE_POINTS = MAXEDGES;

// The entity table: room for every entity whose text the entity lump could
// carry (a written entity takes at least 11 bytes of its 65536), so a map
// meets the entity text's own limit first. Groups and detail entities take a
// slot only while they are read.
inline constexpr int MAX_MAP_ENTITIES = 8192;
// The map brush table: editors' levels hold many thousands of brushes; a
// world of more brushes than the face table holds faces cannot be written.
inline constexpr int MAX_MAP_BRUSHES = 65536;

// Sides of FacePlaneSide.
inline constexpr int SIDE_FRONT = 0;
inline constexpr int SIDE_BACK = 1;
inline constexpr int SIDE_CROSS = 2;

// ---- Planes ---------------------------------------------------------------------

// Plane types: PlaneType of common/bspfile.h.
struct Plane {
  Vector3 normal;
  float distance;
  int type;
};

// ---- Map input ------------------------------------------------------------------

struct EntityPair {
  EntityPair *next;
  char *key;
  char *value;
};

struct MapFace {
  MapFace *next;
  Plane plane;  // normal and distance set by the parser, type unset
  int texinfo;
};

struct MapBrush {
  MapBrush *next;
  MapFace *faces;  // most recently parsed first
};

struct Entity {
  Vector3 origin;
  MapBrush *brushes;  // most recently parsed first
  EntityPair *pairs;  // most recently parsed first
};

// ---- Geometry records -----------------------------------------------------------

// A convex polygon allocated for a fixed capacity (not stored).
struct Winding {
  int32_t numpoints;
  Vector3 points[];  // capacity asked of NewWinding
};

// A polygon on a plane of the plane table. points and edges have room for
// capacity entries: the record's own FACE_INLINE_POINTS, or a block of its
// own once Reserve has asked for more. Copying a face copies its points (and
// edge numbers) into the copy's own room.
struct Face {
  Face *next = nullptr;
  int32_t planeindex = 0;  // -1 in a fresh face
  int32_t sideflag = 0;    // 1: looks against its plane's normal
  int32_t texinfo = 0;
  int32_t contents[2] = {0, 0};  // [0] in front, [1] behind (its own brush)
  Face *original = nullptr;
  int32_t fileface = 0;
  int32_t numpoints = 0;  // -1: absorbed by a merge; 0: removed by the fill
  Vector3 *points;
  int32_t *edges;
  int32_t capacity;

  Face() : points(inline_points_), edges(inline_edges_), capacity(FACE_INLINE_POINTS) {}
  Face(const Face &other) : Face() { *this = other; }
  Face &operator=(const Face &other);
  ~Face();
  // Makes room for n points and edge numbers, keeping those stored; fatal
  // "f->numpoints > MAX_FACE_POINTS" beyond MAX_FACE_POINTS.
  void Reserve(int n) {
    if (n > capacity) Grow(n);
  }

 private:
  void Grow(int n);
  Vector3 inline_points_[FACE_INLINE_POINTS] = {};
  int32_t inline_edges_[FACE_INLINE_POINTS] = {};
};

struct Surface {
  Surface *next;
  int32_t planeindex;
  Vector3 boxmin, boxmax;
  int32_t planeused;
  Face *facelist;
};

struct Portal;

struct Node {
  Vector3 boxmin, boxmax;
  int32_t planeindex;  // -1 for a leaf
  int32_t fileplane;
  int32_t firstfileface;
  int32_t filefacecount;
  Node *child[2];  // [0] front, [1] back
  Face *facelist;
  int32_t contents;  // 0 for a decision node
  Face **leaffaces;  // leaf: null-terminated
  Portal *portals;
  int32_t portalleaf;
  int32_t fillmark;
  int32_t occupant;
};

struct Portal {
  int planeindex;
  Node *sidenode[2];
  Portal *sidenext[2];
  Winding *winding;
};

struct Brush {
  Brush *next;
  Vector3 mins, maxs;
  Face *faces;
  int contents;
};

struct BrushSet {
  Vector3 mins, maxs;
  Brush *brushes;
};
