// The portal file (.prt): the non-solid leafs of the final world tree as a
// graph, one line per portal between two of them with the portal's polygon.
#include "compiler/portalfile.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"

// A coordinate within this of an integer is written as that integer.
inline constexpr double PORTAL_COORD_INTEGER_EPSILON = 0.001;
// Smallest dot product of a winding's own normal with its plane's normal for
// the winding to count as facing along the plane.
inline constexpr double PORTAL_FACING_DOT = 0.99;

namespace {

void DrawBeginHook() {}
void DrawLeafHook(Node *, int) {}

// Pre-order walk, child[0] before child[1], on an explicit stack.
template <typename Visit>
void WalkTree(Node *headnode, Visit visit) {
  std::vector<Node *> stack{headnode};
  while (!stack.empty()) {
    Node *node = stack.back();
    stack.pop_back();
    visit(node);
    if (node->contents == 0) {
      stack.push_back(node->child[1]);
      stack.push_back(node->child[0]);
    }
  }
}

void NumberPortalLeafs(Node *headnode) {
  WalkTree(headnode, [](Node *node) {
    if (node->contents == 0) {
      node->portalleaf = -99;
      return;
    }
    if (node->contents == LEAF_SOLID) {
      node->portalleaf = -1;
      return;
    }
    DrawBeginHook();
    DrawLeafHook(node, 1);
    node->portalleaf = work.portalfile.portal_leaf_count++;
    for (Portal *p = node->portals; p;) {
      if (p->sidenode[0] == node) {
        if (p->sidenode[1]->contents != LEAF_SOLID) work.portalfile.portal_count++;
        p = p->sidenext[0];
      } else {
        p = p->sidenext[1];
      }
    }
  });
}

void WritePortal(const Portal *p) {
  const Winding *w = p->winding;
  Vector3 a, b, normal;
  VecSubtract(w->points[0], w->points[1], a);
  VecSubtract(w->points[2], w->points[1], b);
  VecCross(a, b, normal);
  VecNormalize(normal);
  const Plane &plane = registry.plane_table[p->planeindex];
  int front, back;
  if (VecDot(normal, plane.normal) >= PORTAL_FACING_DOT) {
    front = p->sidenode[0]->portalleaf;
    back = p->sidenode[1]->portalleaf;
  } else {
    front = p->sidenode[1]->portalleaf;
    back = p->sidenode[0]->portalleaf;
  }
  fprintf(work.portalfile.portal_file, "%i %i %i ", w->numpoints, front, back);
  for (int i = 0; i < w->numpoints; i++) {
    fprintf(work.portalfile.portal_file, "(");
    for (int k = 0; k < 3; k++) WritePortalCoord(work.portalfile.portal_file, w->points[i][k]);
    fprintf(work.portalfile.portal_file, ") ");
  }
  fprintf(work.portalfile.portal_file, "\n");
}

void SaveLeafPortals(Node *headnode) {
  WalkTree(headnode, [](Node *node) {
    if (node->contents == 0 || node->contents == LEAF_SOLID) return;
    for (Portal *p = node->portals; p;) {
      if (p->winding && p->sidenode[0] == node && p->sidenode[1]->contents != LEAF_SOLID) {
        WritePortal(p);
      }
      p = (p->sidenode[0] == node) ? p->sidenext[0] : p->sidenext[1];
    }
  });
}

}  // namespace

void WritePortalCoord(FILE *file, float c) {
  float rounded = RoundNearest(c);
  if (std::fabs((double)c - rounded) < PORTAL_COORD_INTEGER_EPSILON) {
    fprintf(file, "%i ", (int)rounded);
  } else {
    fprintf(file, "%f ", c);
  }
}

void SavePortalFile(Node *headnode) {
  work.portalfile.portal_leaf_count = 0;
  work.portalfile.portal_count = 0;
  NumberPortalLeafs(headnode);

  printf("writing %s\n", run.portal_path);
  // Written whole to a temporary file, so that a failed write (a full disk)
  // is an error and never leaves a cut portal file.
  SafeFileWriter out(run.portal_path, "Error opening %s");
  work.portalfile.portal_file = out.file();
  fprintf(work.portalfile.portal_file, "%s\n", "PRT1");
  fprintf(work.portalfile.portal_file, "%i\n", work.portalfile.portal_leaf_count);
  fprintf(work.portalfile.portal_file, "%i\n", work.portalfile.portal_count);
  SaveLeafPortals(headnode);
  work.portalfile.portal_file = nullptr;
  out.Commit(TEXT_WRITE_FAILURE);
}
