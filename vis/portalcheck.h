// Checks that a portal file belongs to the loaded BSP file: the world tree
// leads to exactly the world model's leafs, and every portal lies on a plane
// of that tree between the two leafs its line names.
#pragma once

#include "vis/vis.h"

// A point of a portal polygon within this distance of a node plane lies on
// it: the compiler's own on-plane tolerance, within which it keeps a point
// of a clipped polygon on the clipping plane.
inline constexpr double PORTAL_ON_PLANE_EPSILON = 0.05;
// The polygon of a portal lies on the plane of the node that parts its two
// leafs, up to the rounding of its points (floats, written with six
// decimals): every point within this. The compiled benchmark levels stay
// within 0.0016 (slanted planes of the bracketed kind far from the origin).
// A node plane that holds the polygon only within PORTAL_ON_PLANE_EPSILON
// bounds a leaf thinner than that; its side is then the side of the
// polygon's centre.
inline constexpr double PORTAL_SPLIT_EPSILON = 0.02;
// A node plane holds a portal's polygon only when its normal and the
// polygon's are this close to parallel (cosine of the angle).
inline constexpr double PORTAL_PARALLEL_COSINE = 0.99;

// Walks the world tree of the loaded BSP file (model 0, from its head node)
// and checks that it is a tree of valid indices (every node and plane index
// inside its table, no node reached twice) whose leafs, the shared solid
// leaf 0 aside, are exactly the world model's leafs 1 .. vis_leaf_count,
// each reached once. A tree that is a single leaf (its head names no node)
// reaches leaf 1. Fatal, naming bsp_name, on anything else.
void CheckWorldTree(const char *bsp_name);

// Checks every portal of graph against the world tree (CheckWorldTree must
// have passed): walked down the tree, the polygon must never cross a node
// plane by more than PORTAL_ON_PLANE_EPSILON, and the walk just in front of
// it (the side its winding's normal points to) must end in the line's first
// leaf, the walk just behind it in the second, the two walks parting at a
// node whose plane holds the polygon. Fatal at the first portal that
// disagrees, naming the portal (counted from 1), its line and the leafs.
// Then prints a warning naming each non-solid world leaf that no portal
// touches (the first few, and how many more). Costs two walks from the root
// per portal, each testing the polygon's points at every node it passes.
void CheckPortalsAgainstTree(const VisGraph &graph);
