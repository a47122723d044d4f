// Portalization: every pair of touching leafs of a solid BSP tree gets a
// portal, a convex polygon on the plane that separates them. The walk starts
// from a box around the brush set whose six sides lead to void_node and cuts
// the portals down the tree node by node.
#include "compiler/portals.h"

#include <algorithm>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/state.h"
#include "compiler/winding.h"

namespace {

// Drawing hooks of an interactive viewer; they do nothing here.
void DrawBeginHook() {}
void DrawLeafHook(Node *, int) {}

// Which of p's two sides node is on; fatal with message when neither.
int PortalSide(const Portal *p, const Node *node, const char *message) {
  if (p->sidenode[0] == node) return 0;
  if (p->sidenode[1] == node) return 1;
  FatalError("%s", message);
}

Plane ReversedPlane(const Plane &plane) {
  Plane back = plane;
  back.normal[0] = -plane.normal[0];
  back.normal[1] = -plane.normal[1];
  back.normal[2] = -plane.normal[2];
  back.distance = -plane.distance;
  return back;
}

// Cuts the portals of one decision node into its children (one step of
// CutNodePortals_r without the descent).
void CutOneNode(Node *node) {
  const Plane &split = registry.plane_table[node->planeindex];
  Node *front = node->child[0];
  Node *back = node->child[1];

  // The new portal on the node's own plane, trimmed by every portal that
  // bounds the node.
  Portal *q = NewPortal();
  q->planeindex = node->planeindex;
  Winding *w = BaseWindingForPlane(split);
  for (Portal *p = node->portals; p;) {
    int side = PortalSide(p, node, "CutNodePortals_r: mislinked portal");
    const Plane &stored = registry.plane_table[p->planeindex];
    if (side == 0) {
      w = ClipWinding(w, stored, 1);
    } else {
      w = ClipWinding(w, ReversedPlane(stored), 1);
    }
    if (!w) {
      printf("WARNING: CutNodePortals_r:new portal was clipped away\n");
      break;
    }
    p = p->sidenext[side];
  }
  if (w) {
    q->winding = w;
    AddPortalToNode(q, front, back);
  } else {
    // Nothing refers to the unlinked portal; give it back.
    ReleasePortal(q);
  }

  // Hand the node's old portals (q is not among them) to the children.
  for (Portal *p = node->portals; p;) {
    int side = PortalSide(p, node, "CutNodePortals_r: mislinked portal");
    Portal *next = p->sidenext[side];
    Node *other = p->sidenode[1 - side];
    RemovePortalFromNode(p, p->sidenode[0]);
    RemovePortalFromNode(p, p->sidenode[1]);

    Winding *frontw = nullptr;
    Winding *backw = nullptr;
    SplitWinding(p->winding, split, &frontw, &backw);
    if (!frontw) {
      // Wholly behind, or lying in the node's plane.
      if (side == 0) {
        AddPortalToNode(p, back, other);
      } else {
        AddPortalToNode(p, other, back);
      }
    } else if (!backw) {
      if (side == 0) {
        AddPortalToNode(p, front, other);
      } else {
        AddPortalToNode(p, other, front);
      }
    } else {
      Portal *r = NewPortal();
      *r = *p;  // links are empty: p has just been unlinked
      r->winding = backw;
      ReleaseWinding(p->winding);
      p->winding = frontw;
      if (side == 0) {
        AddPortalToNode(p, front, other);
        AddPortalToNode(r, back, other);
      } else {
        AddPortalToNode(p, other, front);
        AddPortalToNode(r, other, back);
      }
    }
    p = next;
  }

  DrawLeafHook(front, 1);
  DrawLeafHook(back, 2);
}

}  // namespace

void AddPortalToNode(Portal *p, Node *front, Node *back) {
  if (p->sidenode[0] || p->sidenode[1]) FatalError("AddPortalToNode: allready included");
  p->sidenode[0] = front;
  p->sidenext[0] = front->portals;
  front->portals = p;
  p->sidenode[1] = back;
  p->sidenext[1] = back->portals;
  back->portals = p;
}

void RemovePortalFromNode(Portal *p, Node *node) {
  Portal **link = &node->portals;
  for (;;) {
    Portal *t = *link;
    if (!t) FatalError("RemovePortalFromNode: portal not in leaf");
    if (t == p) break;
    if (t->sidenode[0] == node) {
      link = &t->sidenext[0];
    } else if (t->sidenode[1] == node) {
      link = &t->sidenext[1];
    } else {
      FatalError("RemovePortalFromNode: portal not bounding leaf");
    }
  }
  if (p->sidenode[0] == node) {
    *link = p->sidenext[0];
    p->sidenode[0] = nullptr;
  } else if (p->sidenode[1] == node) {
    *link = p->sidenext[1];
    p->sidenode[1] = nullptr;
  }
}

void BuildOutsidePortals(Node *headnode, const BrushSet &brushes) {
  DrawBeginHook();
  float lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = brushes.mins[i] - BOUNDS_PAD;
    hi[i] = brushes.maxs[i] + BOUNDS_PAD;
  }

  work.void_node.contents = LEAF_SOLID;
  work.void_node.portals = nullptr;

  Portal *box[6];
  Plane planes[6];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 2; j++) {
      int n = 3 * j + i;
      Portal *p = NewPortal();
      box[n] = p;
      Plane &plane = planes[n];
      plane = Plane{};
      if (j == 0) {
        plane.normal[i] = 1;
        plane.distance = lo[i];
      } else {
        plane.normal[i] = -1;
        plane.distance = -hi[i];
      }
      int side = 0;
      p->planeindex = FindPlane(plane, &side);
      // The square lies on the inward-facing plane, not on the stored one.
      p->winding = BaseWindingForPlane(plane);
      if (side) {
        AddPortalToNode(p, &work.void_node, headnode);
      } else {
        AddPortalToNode(p, headnode, &work.void_node);
      }
    }
  }

  // Trim each square to its face of the box.
  for (int n = 0; n < 6; n++) {
    for (int m = 0; m < 6; m++) {
      if (m == n) continue;
      box[n]->winding = ClipWinding(box[n]->winding, planes[m], 1);
    }
  }
}

void CutNodePortals_r(Node *node) {
  // Pre-order walk, front subtree before back subtree, on an explicit stack
  // so that a degenerate deep tree cannot exhaust the call stack. The order
  // matters: cutting a node relinks portals at the head of its neighbours'
  // lists, and those list orders reach the portal file and the flood.
  std::vector<Node *> stack{node};
  while (!stack.empty()) {
    Node *n = stack.back();
    stack.pop_back();
    if (n->contents != 0) continue;
    CutOneNode(n);
    stack.push_back(n->child[1]);
    stack.push_back(n->child[0]);
  }
}

void portalize(Node *headnode, const BrushSet &brushes) {
  VerbosePrintf("----- portalize ----\n");
  BuildOutsidePortals(headnode, brushes);
  CutNodePortals_r(headnode);
}

void ReleaseTreePortals(Node *headnode) {
  // The portals are freed in the order of a post-order walk that frees each
  // node's list in list order (a portal when its first node is reached).
  // Unlinking every portal from its other node's list one by one costs the
  // length of that list, which for void_node and the large outer leafs makes
  // the release quadratic; instead the portals are gathered in that order,
  // the tree's lists are emptied at once and any node outside the tree
  // (void_node) keeps, in order, only the portals that are not released.
  // A portal's side of a tree node is cleared when that node's list is
  // walked, so a portal met with one side already cleared has been taken.
  struct Frame {
    Node *node;
    int stage;
  };
  std::vector<Node *> tree_nodes;
  std::vector<Frame> stack{{headnode, 0}};
  while (!stack.empty()) {
    Frame &f = stack.back();
    Node *n = f.node;
    if (n->contents == 0 && f.stage < 2) {
      int c = f.stage++;
      stack.push_back({n->child[c], 0});
      continue;
    }
    stack.pop_back();
    tree_nodes.push_back(n);
  }
  std::vector<Portal *> order;
  for (Node *n : tree_nodes) {
    for (Portal *p = n->portals; p;) {
      const int side = PortalSide(p, n, "RemovePortalFromNode: portal not bounding leaf");
      Portal *next = p->sidenext[side];
      if (p->sidenode[1 - side]) order.push_back(p);  // first met here
      p->sidenode[side] = nullptr;
      p = next;
    }
    n->portals = nullptr;
  }
  // A released portal whose other side is still set leads to a node outside
  // the tree; such nodes (in practice only void_node) drop the released
  // portals from their lists, keeping the order of the rest.
  std::vector<Node *> outside_nodes;
  for (Portal *p : order) {
    Node *other = p->sidenode[0] ? p->sidenode[0] : p->sidenode[1];
    if (other &&
        std::find(outside_nodes.begin(), outside_nodes.end(), other) == outside_nodes.end())
      outside_nodes.push_back(other);
  }
  for (Node *n : outside_nodes) {
    Portal **link = &n->portals;
    for (Portal *p = n->portals; p;) {
      const int side = PortalSide(p, n, "RemovePortalFromNode: portal not bounding leaf");
      Portal *next = p->sidenext[side];
      if (p->sidenode[1 - side]) {  // not released
        *link = p;
        link = &p->sidenext[side];
      }
      p = next;
    }
    *link = nullptr;
  }
  for (Portal *p : order) {
    ReleaseWinding(p->winding);
    ReleasePortal(p);
  }
}
