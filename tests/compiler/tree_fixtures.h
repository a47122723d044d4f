// Hand-built trees for the portal, portal file and outside fill tests:
// leaves, decision nodes and axial planes entered into the plane table.
#pragma once

#include <gtest/gtest.h>

#include "compiler/planes.h"
#include "compiler/records.h"
#include "compiler/winding.h"

namespace treefix {

// A leaf of the given contents.
inline Node *Leaf(int contents) {
  Node *n = NewNode();
  n->planeindex = -1;
  n->contents = contents;
  return n;
}

// A decision node on planeindex with the two children.
inline Node *Split(int planeindex, Node *front, Node *back) {
  Node *n = NewNode();
  n->planeindex = planeindex;
  n->contents = 0;
  n->child[0] = front;
  n->child[1] = back;
  return n;
}

// The plane index of the axial plane normal[axis] = +1 at dist (a new
// plane's side is 0, which the test checks).
inline int AxialPlane(int axis, float dist) {
  Plane p{};
  p.normal[axis] = 1;
  p.distance = dist;
  p.type = axis;
  int side = 0;
  const int index = FindPlane(p, &side);
  EXPECT_EQ(side, 0);
  return index;
}

}  // namespace treefix
