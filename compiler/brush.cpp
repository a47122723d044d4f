// Brush construction from map brushes, contents from texture names, and hull
// expansion with bevel planes.
#include "compiler/brush.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/state.h"
#include "compiler/winding.h"

namespace {

// Largest magnitude of a face coordinate.
constexpr double BOGUS_RANGE = 18000;
// Edges shorter than this are degenerate; the convexity test allows this much.
constexpr double CHECKFACE_EPSILON = 0.05;
// Two brush planes closer than this in distance (with equal normals) are one.
constexpr double BRUSHPLANE_DIST_EPSILON = 0.05;
// Lengths accepted for a normal entering the brush plane list. The length is
// rounded to float and compared with these as they stand (not with their
// float forms: 0.99999f lies below 0.99999, and a bevel normal of that length
// would fail FindPlane's own range test).
constexpr double BRUSHPLANE_NORMAL_MIN = 0.999;
constexpr double BRUSHPLANE_NORMAL_MAX = 1.001;
// Lengths of an axis x edge product that count as perpendicular.
constexpr double BEVEL_ANGLE_MIN = 0.99999;
constexpr double BEVEL_ANGLE_MAX = 1.00001;

const float hull_boxes[3][2][3] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -32}, {16, 16, 24}},
    {{-32, -32, -64}, {32, 32, 24}},
};

void ClearBounds(Vector3 &mins, Vector3 &maxs) {
  for (int i = 0; i < 3; i++) {
    mins[i] = BOUNDS_SEARCH_START;
    maxs[i] = -BOUNDS_SEARCH_START;
  }
}

void AddPointToBounds(const Vector3 &p, Vector3 &mins, Vector3 &maxs) {
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i]) mins[i] = p[i];
    if (p[i] > maxs[i]) maxs[i] = p[i];
  }
}

void ReleaseFaceList(Face *f) {
  while (f) {
    Face *next = f->next;
    ReleaseFace(f);
    f = next;
  }
}

// Builds the faces and bounds of the current brush plane list.
void MakeBrushFaces() {
  ReleaseFaceList(work.brush.brush_faces);  // the list of a previous build is done with
  work.brush.brush_faces = nullptr;
  ClearBounds(work.brush.brush_mins, work.brush.brush_maxs);

  for (int i = 0; i < work.brush.numbrushfaces; i++) {
    const BrushPlane &entry = work.brush.brush_planes[i];
    Winding *w = BaseWindingForPlane(entry.plane);
    for (int j = 0; j < work.brush.numbrushfaces && w; j++) {
      if (j == i) continue;
      // Keep only the part behind plane j.
      Plane flipped = work.brush.brush_planes[j].plane;
      VecNegate(flipped.normal);
      flipped.distance = -flipped.distance;
      w = ClipWinding(w, flipped, 0);
    }
    if (!w) continue;  // clipped away by the other sides

    Face *f = NewFace();
    if (w->numpoints > MAX_FACE_POINTS) FatalError("f->numpoints > MAX_FACE_POINTS");
    f->Reserve(w->numpoints);
    f->numpoints = w->numpoints;
    for (int j = 0; j < w->numpoints; j++) {
      for (int k = 0; k < 3; k++) {
        f->points[j][k] = SnapToInteger(w->points[j][k]);
      }
      AddPointToBounds(f->points[j], work.brush.brush_mins, work.brush.brush_maxs);
    }
    ReleaseWinding(w);

    f->texinfo = entry.texinfo;
    int side = 0;
    f->planeindex = FindPlane(entry.plane, &side);
    f->sideflag = side;
    f->next = work.brush.brush_faces;
    work.brush.brush_faces = f;
    CheckFace(f);
  }
}

// Adds a plane to the brush plane list unless it is already there. The list
// grows as needed.
void AddBrushPlane(const Plane &plane) {
  const float length = (float)VecLength(plane.normal);
  if (length < BRUSHPLANE_NORMAL_MIN || length > BRUSHPLANE_NORMAL_MAX)
    FatalError("AddBrushPlane: bad normal");
  for (int i = 0; i < work.brush.numbrushfaces; i++) {
    const Plane &p = work.brush.brush_planes[i].plane;
    if (VecEqual(p.normal, plane.normal) &&
        std::fabs((double)p.distance - plane.distance) < BRUSHPLANE_DIST_EPSILON)
      return;
  }
  BrushPlane entry;
  entry.plane = plane;
  entry.texinfo = work.brush.brush_planes[0].texinfo;
  work.brush.brush_planes.resize(work.brush.numbrushfaces);
  work.brush.brush_planes.push_back(entry);
  work.brush.numbrushfaces++;
}

// Adds a bevel plane when it is new and has every expanded corner on one side;
// it is turned so that the corners lie behind it.
void AddBevelPlane(const Plane &plane) {
  Vector3 flip = plane.normal;
  VecNegate(flip);
  for (int i = 0; i < work.brush.numbrushfaces; i++) {
    const Plane &p = work.brush.brush_planes[i].plane;
    if (VecEqual(p.normal, plane.normal) &&
        std::fabs((double)p.distance - plane.distance) < BRUSHPLANE_DIST_EPSILON)
      return;
    if (VecEqual(p.normal, flip) &&
        std::fabs((double)p.distance + plane.distance) < BRUSHPLANE_DIST_EPSILON)
      return;
  }

  bool front = false, back = false;
  for (int i = 0; i < work.brush.num_hull_points * 8; i++) {
    const int side =
        PointPlaneSide(VecDot(work.brush.hull_corners[i], plane.normal) - plane.distance);
    if (side == POINT_FRONT)
      front = true;
    else if (side == POINT_BACK)
      back = true;
    if (front && back) return;  // cuts through the grown brush
  }

  Plane p = plane;
  if (front) {
    VecNegate(p.normal);
    p.distance = -p.distance;
  }
  AddBrushPlane(p);
}

// Index of p among the hull points, recording it with its eight expanded
// corners when new.
int RecordHullPoint(const Vector3 &p, int hull) {
  for (int i = 0; i < work.brush.num_hull_points; i++) {
    if (VecEqual(p, work.brush.hull_points[i])) return i;
  }
  const int index = work.brush.num_hull_points++;
  work.brush.hull_points.resize(index);
  work.brush.hull_points.push_back(p);
  work.brush.hull_corners.resize((size_t)(index + 1) * 8);
  Vector3 *c = &work.brush.hull_corners[(size_t)index * 8];
  for (int x = 0; x < 2; x++) {
    for (int y = 0; y < 2; y++) {
      for (int z = 0; z < 2; z++) {
        Vector3 &corner = c[4 * x + 2 * y + z];
        corner[0] = p[0] + hull_boxes[hull][x][0];
        corner[1] = p[1] + hull_boxes[hull][y][1];
        corner[2] = p[2] + hull_boxes[hull][z][2];
      }
    }
  }
  return index;
}

// Records the edge p1-p2 once and offers its bevel planes.
void RecordHullEdge(const Vector3 &p1, const Vector3 &p2, int hull) {
  const int pt1 = RecordHullPoint(p1, hull);
  const int pt2 = RecordHullPoint(p2, hull);
  for (int i = 0; i < work.brush.num_hull_edges; i++) {
    const std::array<int, 2> &e = work.brush.hull_edges[i];
    if ((e[0] == pt1 && e[1] == pt2) || (e[0] == pt2 && e[1] == pt1)) return;
  }
  work.brush.hull_edges.resize(work.brush.num_hull_edges);
  work.brush.hull_edges.push_back({pt1, pt2});
  work.brush.num_hull_edges++;

  Vector3 edgevec;
  VecSubtract(p1, p2, edgevec);
  VecNormalize(edgevec);

  for (int a = 0; a < 3; a++) {
    const int b = (a + 1) % 3;
    const int c = (a + 2) % 3;
    Vector3 axis = {{0, 0, 0}};
    axis[a] = 1;
    Plane plane{};
    VecCross(axis, edgevec, plane.normal);
    const float length = (float)VecLength(plane.normal);
    if (length < BEVEL_ANGLE_MIN || length > BEVEL_ANGLE_MAX) continue;
    for (int d = 0; d < 2; d++) {
      for (int e = 0; e < 2; e++) {
        Vector3 origin = p1;
        origin[b] += hull_boxes[hull][d][b];
        origin[c] += hull_boxes[hull][e][c];
        plane.distance = (float)VecDot(origin, plane.normal);
        AddBevelPlane(plane);
      }
    }
  }
}

// Grows the brush plane list by the hull's box, with axial and edge bevels.
void ExpandBrushForHull(int hull) {
  work.brush.num_hull_points = 0;
  work.brush.num_hull_edges = 0;
  for (const Face *f = work.brush.brush_faces; f; f = f->next) {
    for (int i = 0; i < f->numpoints; i++) RecordHullPoint(f->points[i], hull);
  }

  // Push every side out by the box corner it faces.
  for (int i = 0; i < work.brush.numbrushfaces; i++) {
    Plane &p = work.brush.brush_planes[i].plane;
    Vector3 corner;
    for (int x = 0; x < 3; x++) {
      if (p.normal[x] > 0)
        corner[x] = hull_boxes[hull][1][x];
      else if (p.normal[x] < 0)
        corner[x] = hull_boxes[hull][0][x];
      else
        corner[x] = 0;
    }
    p.distance = (float)(p.distance + VecDot(corner, p.normal));
  }

  // Axial planes of the grown bounds.
  for (int i = 0; i < 3; i++) {
    Plane plane{};
    plane.normal[i] = -1;
    plane.distance = -(work.brush.brush_mins[i] + hull_boxes[hull][0][i]);
    AddBrushPlane(plane);
    plane.normal[i] = 1;
    plane.distance = work.brush.brush_maxs[i] + hull_boxes[hull][1][i];
    AddBrushPlane(plane);
  }

  for (const Face *f = work.brush.brush_faces; f; f = f->next) {
    for (int i = 0; i < f->numpoints; i++) {
      const int j = (i + 1) % f->numpoints;
      RecordHullEdge(f->points[i], f->points[j], hull);
    }
  }
}

// Name of the texture of a map side.
const char *SideTextureName(const MapFace *side) {
  return registry.miptex_table[bsp.texinfo[side->texinfo].texture_index];
}

}  // namespace

void CheckFace(Face *face) {
  if (face->numpoints < 3) FatalError("CheckFace: %i points", face->numpoints);

  const Plane &plane = registry.plane_table[face->planeindex];
  Vector3 facenormal = plane.normal;
  if (face->sideflag) VecNegate(facenormal);

  for (int i = 0; i < face->numpoints; i++) {
    const Vector3 &p1 = face->points[i];
    for (int j = 0; j < 3; j++) {
      if (p1[j] > BOGUS_RANGE || p1[j] < -BOGUS_RANGE)
        FatalError("CheckFace: BUGUS_RANGE: %f", p1[j]);
    }

    const double d = VecDot(p1, plane.normal) - plane.distance;
    if (d < -CHECKFACE_EPSILON || d > CHECKFACE_EPSILON)
      printf("Warning: CheckFace: point off plane\n");

    const int next = i + 1 == face->numpoints ? 0 : i + 1;
    const Vector3 &p2 = face->points[next];
    Vector3 dir;
    VecSubtract(p2, p1, dir);
    if (VecLength(dir) < CHECKFACE_EPSILON) FatalError("CheckFace: degenerate edge");

    Vector3 edgenormal;
    VecCross(facenormal, dir, edgenormal);
    VecNormalize(edgenormal);
    const double edgedist = VecDot(p1, edgenormal) + CHECKFACE_EPSILON;

    for (int j = 0; j < face->numpoints; j++) {
      if (j == i) continue;
      if (VecDot(face->points[j], edgenormal) > edgedist) FatalError("CheckFace: non-convex");
    }
  }
}

Brush *BuildBrush(MapBrush *mapbrush, int hull) {
  const MapFace *first = mapbrush->faces;
  if (!first) {
    // Every side was dropped by the parser: nothing to name or build.
    printf("WARNING: couldn't create brush faces\n");
    return nullptr;
  }
  const char *name = SideTextureName(first);

  if (!CaseEqual(name, "clip") && hull == 0) return nullptr;

  int contents;
  if (name[0] == '*' && run.is_world) {
    if (!CaseEqualN(name + 1, "lava", 4))
      contents = LEAF_LAVA;
    else if (!CaseEqualN(name + 1, "slime", 5))
      contents = LEAF_SLIME;
    else
      contents = LEAF_WATER;
  } else if (!CaseEqualN(name, "sky", 3) && run.is_world) {
    contents = hull == 0 ? LEAF_SKY : LEAF_SOLID;
  } else {
    contents = LEAF_SOLID;
  }

  if (hull != 0 && contents != LEAF_SOLID) return nullptr;

  work.brush.numbrushfaces = 0;
  work.brush.brush_planes.clear();
  for (const MapFace *side = first; side; side = side->next) {
    if (work.brush.numbrushfaces == MAX_BRUSH_SIDES)
      FatalError("BuildBrush: numbrushfaces == MAX_BRUSH_SIDES");
    BrushPlane entry;
    entry.plane = side->plane;
    entry.texinfo = hull ? 0 : side->texinfo;
    work.brush.brush_planes.push_back(entry);
    work.brush.numbrushfaces++;
  }

  MakeBrushFaces();
  if (!work.brush.brush_faces) {
    printf("WARNING: couldn't create brush faces\n");
    return nullptr;
  }

  if (hull != 0) {
    ExpandBrushForHull(hull);
    MakeBrushFaces();
  }

  Brush *b = NewBrush();
  b->contents = contents;
  b->faces = work.brush.brush_faces;
  b->mins = work.brush.brush_mins;
  b->maxs = work.brush.brush_maxs;
  work.brush.brush_faces = nullptr;  // owned by the brush now
  return b;
}

BrushSet *Brush_LoadEntity(Entity *entity, int hull) {
  BrushSet *set = new BrushSet{};
  ClearBounds(set->mins, set->maxs);
  VerbosePrintf("--- Brush_LoadEntity ---\n");

  Brush *solid = nullptr, *other = nullptr;
  int count = 0;
  for (MapBrush *mb = entity->brushes; mb; mb = mb->next) {
    Brush *b = BuildBrush(mb, hull);
    if (!b) continue;
    count++;
    if (b->contents == LEAF_SOLID) {
      b->next = solid;
      solid = b;
    } else {
      b->next = other;
      other = b;
    }
    AddPointToBounds(b->mins, set->mins, set->maxs);
    AddPointToBounds(b->maxs, set->mins, set->maxs);
  }

  // Non-solid brushes go in front of the solid ones, one at a time.
  while (other) {
    Brush *next = other->next;
    other->next = solid;
    solid = other;
    other = next;
  }
  set->brushes = solid;

  VerbosePrintf("%i brushes read\n", count);
  return set;
}
