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
// Points of a Face.
inline constexpr int MAXEDGES = 32;
// Largest capacity of a Winding.
inline constexpr int MAX_WINDING_POINTS = 64;

inline constexpr int MAX_MAP_ENTITIES = 1024;
inline constexpr int MAX_MAP_BRUSHES = 4096;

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

struct Face {
  Face *next;
  int32_t planeindex;  // -1 in a fresh face
  int32_t sideflag;    // 1: looks against its plane's normal
  int32_t texinfo;
  int32_t contents[2];  // [0] in front, [1] behind (its own brush)
  Face *original;
  int32_t fileface;
  int32_t numpoints;  // -1: absorbed by a merge; 0: removed by the fill
  Vector3 points[MAXEDGES];
  int32_t edges[MAXEDGES];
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
