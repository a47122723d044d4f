// Outside fill and leak trail: floods the portalized world tree from the void,
// reports a leak when an entity's leaf is reached, and otherwise turns every
// leaf reachable from the void into solid space.
#include "compiler/outside.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/leakpath.h"
#include "compiler/portals.h"
#include "compiler/state.h"

// Distance between consecutive points of the leak trail.
inline constexpr double TRAIL_STEP = 2.0;

// Portals of leak paths that may still be traced, counted over the whole run
// (every hull pass). A leak path enters each leaf at most once, so it is
// shorter than the tree's leaf count; the trees are not bounded by a table
// while they are built, so no finite smaller start can promise whole trails.
// With INT_MAX the budget cannot run out: the decrements of a run are at most
// the leafs of three trees, far below 2^31.

// Shared with the shortest trail (compiler/leakpath.cpp): the point of a
// portal and the step rule of a leg.
Vector3 PortalTrailPoint(const Winding *w) {
  Vector3 m = w->points[0];
  for (int i = 1; i < w->numpoints; i++) {
    for (int k = 0; k < 3; k++) m[k] = ((double)m[k] + w->points[i][k]) * 0.5;
  }
  return m;
}

void WriteTrailSegment(FILE *file, Vector3 a, const Vector3 &b) {
  Vector3 d;
  VecSubtract(b, a, d);
  double len = VecLength(d);
  VecNormalize(d);
  while (len > TRAIL_STEP) {
    fprintf(file, "%f %f %f\n", a[0], a[1], a[2]);
    VecMulAdd(a, TRAIL_STEP, d, a);
    len -= TRAIL_STEP;
  }
}

namespace {

void OpenLeakFile() {
  work.outside.leak_writer = std::make_unique<SafeFileWriter>(run.leak_path, "Couldn't open %s\n");
  work.outside.leak_file = work.outside.leak_writer->file();
}

void CloseLeakFile() {
  work.outside.leak_file = nullptr;
  std::unique_ptr<SafeFileWriter> writer = std::move(work.outside.leak_writer);
  writer->Commit(TEXT_WRITE_FAILURE);
}

void DrawLeafHook(Node *, int) {}

// Writes the segment from p's trail point towards the previous portal's, one
// point every 2 units, the start included and the end left out. With
// -leakshort the trail is written whole once the leak is found instead.
void TraceLeakPortal(Portal *p) {
  if (!work.outside.leak_file) return;  // open only in the hull 0 pass
  if (run.leakshort) return;
  Portal *prev = work.outside.last_trail_portal;
  work.outside.last_trail_portal = p;
  if (!prev) return;
  WriteTrailSegment(work.outside.leak_file, PortalTrailPoint(p->winding),
                    PortalTrailPoint(prev->winding));
}

// Result of trying to enter a leaf.
enum class Entry { Refused, Occupied, Entered };

Entry EnterLeaf(Node *node, int fill) {
  if (node->contents == LEAF_SOLID || node->contents == LEAF_SKY) return Entry::Refused;
  if (node->fillmark == work.outside.fill_stamp) return Entry::Refused;
  if (node->occupant != 0) {
    work.outside.leak_occupant = node->occupant;
    work.outside.leak_leaf = node;
    return Entry::Occupied;
  }
  node->fillmark = work.outside.fill_stamp;
  if (fill) node->contents = LEAF_SOLID;
  work.outside.outleafs++;
  return Entry::Entered;
}

// The portal after p in node's list, and the leaf on p's other side.
Portal *NextPortal(const Portal *p, const Node *node, Node **neighbour) {
  if (p->sidenode[0] == node) {
    *neighbour = p->sidenode[1];
    return p->sidenext[0];
  }
  *neighbour = p->sidenode[0];
  return p->sidenext[1];
}

// Depth-first flood in portal-list order from node. Returns 1 when an occupied
// leaf was reached; the portals of the path are then traced while the walk
// unwinds, the one nearest the occupant first and the one leaving node last.
// The recursion is kept on an explicit stack (a path can be as long as the
// tree has leafs); each frame holds an entered leaf and the portal of its list
// being explored, which is the portal crossed to the frame above it.
int FloodLeafs(Node *node, int fill) {
  Entry first = EnterLeaf(node, fill);
  if (first == Entry::Occupied) return 1;
  if (first == Entry::Refused) return 0;

  struct Frame {
    Node *node;
    Portal *portal;
  };
  std::vector<Frame> stack{{node, node->portals}};
  while (!stack.empty()) {
    Frame &f = stack.back();
    Portal *p = f.portal;
    if (!p) {
      // This leaf is done: the leaf below moves past the portal it crossed.
      stack.pop_back();
      if (!stack.empty()) {
        Frame &below = stack.back();
        Node *ignored = nullptr;
        below.portal = NextPortal(below.portal, below.node, &ignored);
      }
      continue;
    }
    Node *neighbour = nullptr;
    Portal *next = NextPortal(p, f.node, &neighbour);
    Entry e = EnterLeaf(neighbour, fill);
    if (e == Entry::Refused) {
      f.portal = next;
    } else if (e == Entry::Entered) {
      stack.push_back({neighbour, neighbour->portals});
    } else {
      // Occupied: unwind, tracing each frame's crossing portal.
      for (size_t i = stack.size(); i-- > 0;) {
        if (work.outside.trail_budget > 0) {
          TraceLeakPortal(stack[i].portal);
          DrawLeafHook(stack[i].node, 2);
        }
        work.outside.trail_budget--;
      }
      return 1;
    }
  }
  return 0;
}

// Puts every entity with an origin into the leaf it stands in; returns 1 when
// one landed in non-solid space.
int PlaceOccupants(Node *headnode) {
  static const Vector3 zero = {{0, 0, 0}};
  int placed = 0;
  for (int i = 1; i < registry.num_entities; i++) {
    const Vector3 &origin = registry.entities[i].origin;
    if (VecEqual(origin, zero)) continue;
    Node *node = headnode;
    while (node->contents == 0) {
      const Plane &plane = registry.plane_table[node->planeindex];
      double d = VecDot(plane.normal, origin) - plane.distance;
      node = d > 0 ? node->child[0] : node->child[1];
    }
    if (node->contents != LEAF_SOLID) {
      node->occupant = i;
      placed = 1;
    }
  }
  return placed;
}

// Every face a solid leaf sees loses its points.
void DropFilledLeafFaces(Node *headnode) {
  std::vector<Node *> stack{headnode};
  while (!stack.empty()) {
    Node *node = stack.back();
    stack.pop_back();
    if (node->planeindex != -1) {
      stack.push_back(node->child[1]);
      stack.push_back(node->child[0]);
      continue;
    }
    if (node->contents != LEAF_SOLID || !node->leaffaces) continue;
    for (Face **f = node->leaffaces; *f; f++) (*f)->numpoints = 0;
  }
}

const char BANG_LINE[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

}  // namespace

int FillOutside(Node *headnode, int hullnum) {
  VerbosePrintf("----- FillOutside ----\n");
  if (run.nofill) {
    printf("skipped\n");
    return 0;
  }

  if (!PlaceOccupants(headnode)) {
    printf("Hullnum %i: No entities in empty space -- no filling performed\n", hullnum);
    return 0;
  }

  Portal *first = work.void_node.portals;
  MORVA_ASSERT(first,
               "portalize links the outside box's portals to the void node before FillOutside");
  Node *start = (first->sidenode[1] != &work.void_node) ? first->sidenode[1] : first->sidenode[0];

  work.outside.outleafs = 0;
  work.outside.fill_stamp++;
  work.outside.last_trail_portal = nullptr;

  if (hullnum == 0) {
    OpenLeakFile();
  }

  if (FloodLeafs(start, 0)) {
    const Vector3 &origin = registry.entities[work.outside.leak_occupant].origin;
    VerbosePrintf("%s", BANG_LINE);
    VerbosePrintf("reached occupant at: (%4.0f,%4.0f,%4.0f)\n", origin[0], origin[1], origin[2]);
    VerbosePrintf("no filling performed\n");
    if (hullnum == 0) {
      if (run.leakshort)
        WriteShortestLeakTrail(work.outside.leak_file, work.outside.leak_leaf, origin,
                               &work.void_node);
      CloseLeakFile();
      work.outside.world_leak_entity = work.outside.leak_occupant;
    }
    VerbosePrintf("leak file written to %s\n", run.leak_path);
    VerbosePrintf("%s", BANG_LINE);
    return 0;
  }

  if (hullnum == 0) CloseLeakFile();

  work.outside.fill_stamp++;
  work.outside.outleafs = 0;
  FloodLeafs(start, 1);
  DropFilledLeafFaces(headnode);
  VerbosePrintf("%4i outleafs\n", work.outside.outleafs);
  return 1;
}

bool ReportWorldLeak() {
  if (work.outside.world_leak_entity < 0) return false;
  const Entity &entity = registry.entities[work.outside.world_leak_entity];
  printf(
      "WARNING: the world leaks: entity %i (%s) at (%.0f %.0f %.0f) reaches the void; "
      "leak trail in %s; no portal file written\n",
      work.outside.world_leak_entity, LookupKey(&entity, "classname"), entity.origin[0],
      entity.origin[1], entity.origin[2], run.leak_path);
  return true;
}
