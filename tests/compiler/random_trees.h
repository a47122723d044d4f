// Random solid BSP trees for differential tests of the portal stages, and a
// literal, recursive transcription of portalization to compare the real one
// with (the real one walks the tree on an explicit stack).
#pragma once

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/portals.h"
#include "compiler/records.h"
#include "compiler/state.h"
#include "compiler/winding.h"

namespace randomtree {

// Builds a random tree inside a box: axial planes that split the region of
// their node, and slanted planes through a point of it (which may miss the
// node's real region, so that some node portals are clipped away). Leafs are
// mostly empty, some solid, water or sky, and each sees one face.
class TreeBuilder {
 public:
  explicit TreeBuilder(unsigned seed, int max_depth = 7) : rng_(seed), max_depth_(max_depth) {}

  Node *Build(const Vector3 &lo, const Vector3 &hi) { return Build(lo, hi, 0); }

  std::mt19937 &rng() { return rng_; }

 private:
  int Uniform(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }

  Node *NewLeaf() {
    Node *n = NewNode();
    n->planeindex = -1;
    int r = Uniform(0, 99);
    n->contents = r < 68 ? LEAF_EMPTY : r < 84 ? LEAF_SOLID : r < 92 ? LEAF_WATER : LEAF_SKY;
    Face *f = NewFace();
    f->numpoints = 4;
    n->leaffaces = new Face *[2] { f, nullptr };
    return n;
  }

  Node *Build(const Vector3 &lo, const Vector3 &hi, int depth) {
    if (depth >= max_depth_ || (depth > 0 && Uniform(0, 99) < 22)) return NewLeaf();
    Plane plane{};
    Vector3 front_lo = lo, front_hi = hi, back_lo = lo, back_hi = hi;
    if (Uniform(0, 99) < 75) {
      int axis = Uniform(0, 2);
      int a = (int)lo[axis] + 1, b = (int)hi[axis] - 1;
      if (a > b) return NewLeaf();
      int dist = Uniform(a, b);
      plane.normal[axis] = 1;
      plane.distance = (float)dist;
      front_lo[axis] = (float)dist;
      back_hi[axis] = (float)dist;
    } else {
      static const float normals[][3] = {{1, 1, 0},  {1, -1, 0}, {1, 0, 1},
                                         {0, 1, -1}, {1, 2, 0},  {2, 1, 3}};
      const float *n = normals[Uniform(0, 5)];
      Vector3 normal = {{n[0], n[1], n[2]}};
      VecNormalize(normal);
      Vector3 point;
      for (int k = 0; k < 3; k++) point[k] = (float)Uniform((int)lo[k], (int)hi[k]);
      plane.normal = normal;
      plane.distance = (float)VecDot(point, normal);
    }
    int side = 0;
    Node *node = NewNode();
    node->planeindex = FindPlane(plane, &side);
    if (side) {
      std::swap(front_lo, back_lo);
      std::swap(front_hi, back_hi);
    }
    node->child[0] = Build(front_lo, front_hi, depth + 1);
    node->child[1] = Build(back_lo, back_hi, depth + 1);
    return node;
  }

  std::mt19937 rng_;
  int max_depth_;
};

// Every node of the tree in pre-order (node, front subtree, back subtree).
inline void PreOrder(Node *node, std::vector<Node *> &out) {
  out.push_back(node);
  if (node->contents == 0) {
    PreOrder(node->child[0], out);
    PreOrder(node->child[1], out);
  }
}

// A text that names, for every node in pre-order and for void_node, its
// portals in list order with their plane, the side the node is on, the node
// on the other side (by pre-order number, -1 for void_node) and the exact
// points of the winding.
inline std::string DescribePortals(Node *head) {
  std::vector<Node *> nodes;
  PreOrder(head, nodes);
  std::map<const Node *, int> number;
  for (size_t i = 0; i < nodes.size(); i++) number[nodes[i]] = (int)i;
  number[&work.void_node] = -1;
  nodes.push_back(&work.void_node);
  std::string text;
  char buf[128];
  for (Node *n : nodes) {
    snprintf(buf, sizeof buf, "node %d:", number[n]);
    text += buf;
    for (Portal *p = n->portals; p;) {
      int side = p->sidenode[0] == n ? 0 : 1;
      snprintf(buf, sizeof buf, " [plane %d side %d to %d", p->planeindex, side,
               number[p->sidenode[1 - side]]);
      text += buf;
      for (int i = 0; p->winding && i < p->winding->numpoints; i++) {
        snprintf(buf, sizeof buf, " (%a %a %a)", p->winding->points[i][0], p->winding->points[i][1],
                 p->winding->points[i][2]);
        text += buf;
      }
      text += "]";
      p = p->sidenext[side];
    }
    text += "\n";
  }
  return text;
}

// ---- Portalization as a plain recursion, step by step ----------------------
// Appends the console lines it would print to `out`.

inline void RefBuildOutsidePortals(Node *head, const BrushSet *set) {
  float lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = set->mins[i] - 24;
    hi[i] = set->maxs[i] + 24;
  }
  work.void_node.contents = LEAF_SOLID;
  work.void_node.portals = nullptr;
  Portal *p[6];
  Plane P[6];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 2; j++) {
      int n = 3 * j + i;
      p[n] = NewPortal();
      P[n] = Plane{};
      if (j == 0) {
        P[n].normal[i] = 1;
        P[n].distance = lo[i];
      } else {
        P[n].normal[i] = -1;
        P[n].distance = -hi[i];
      }
      int side = 0;
      p[n]->planeindex = FindPlane(P[n], &side);
      p[n]->winding = BaseWindingForPlane(P[n]);
      if (side == 0)
        AddPortalToNode(p[n], head, &work.void_node);
      else
        AddPortalToNode(p[n], &work.void_node, head);
    }
  }
  for (int n = 0; n < 6; n++)
    for (int m = 0; m < 6; m++)
      if (m != n) p[n]->winding = ClipWinding(p[n]->winding, P[m], 1);
}

inline void RefCutNodePortals_r(Node *node, std::string &out) {
  if (node->contents != 0) return;
  const Plane &S = registry.plane_table[node->planeindex];
  Node *F = node->child[0];
  Node *B = node->child[1];

  Portal *q = NewPortal();
  q->planeindex = node->planeindex;
  Winding *w = BaseWindingForPlane(S);
  for (Portal *p = node->portals; p;) {
    int side;
    Plane clip = registry.plane_table[p->planeindex];
    if (p->sidenode[0] == node) {
      side = 0;
    } else if (p->sidenode[1] == node) {
      side = 1;
      for (int k = 0; k < 3; k++) clip.normal[k] = -clip.normal[k];
      clip.distance = -clip.distance;
    } else {
      ADD_FAILURE() << "mislinked portal";
      return;
    }
    w = ClipWinding(w, clip, 1);
    if (!w) {
      out += "WARNING: CutNodePortals_r:new portal was clipped away\n";
      break;
    }
    p = p->sidenext[side];
  }
  if (w) {
    q->winding = w;
    AddPortalToNode(q, F, B);
  }

  for (Portal *p = node->portals; p;) {
    int side = p->sidenode[0] == node ? 0 : 1;
    Portal *next = p->sidenext[side];
    Node *other = p->sidenode[1 - side];
    RemovePortalFromNode(p, p->sidenode[0]);
    RemovePortalFromNode(p, p->sidenode[1]);
    Winding *front = nullptr, *back = nullptr;
    SplitWinding(p->winding, S, &front, &back);
    if (!front) {
      if (side == 0)
        AddPortalToNode(p, B, other);
      else
        AddPortalToNode(p, other, B);
    } else if (!back) {
      if (side == 0)
        AddPortalToNode(p, F, other);
      else
        AddPortalToNode(p, other, F);
    } else {
      Portal *r = NewPortal();
      *r = *p;
      r->winding = back;
      ReleaseWinding(p->winding);
      p->winding = front;
      if (side == 0) {
        AddPortalToNode(p, F, other);
        AddPortalToNode(r, B, other);
      } else {
        AddPortalToNode(p, other, F);
        AddPortalToNode(r, other, B);
      }
    }
    p = next;
  }
  RefCutNodePortals_r(F, out);
  RefCutNodePortals_r(B, out);
}

inline void RefPortalize(Node *head, const BrushSet &set, std::string &out) {
  if (stat_output) out += "----- portalize ----\n";
  RefBuildOutsidePortals(head, &set);
  RefCutNodePortals_r(head, out);
}

}  // namespace randomtree
