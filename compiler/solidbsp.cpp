// The solid BSP tree of one entity and hull: node planes are chosen among the
// surfaces, node faces are subdivided copies of the chosen surface's faces,
// and leaves take the contents their faces look into.
#include "compiler/solidbsp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/csg.h"
#include "compiler/state.h"
#include "compiler/subdivide.h"
#include "compiler/winding.h"

namespace {

// Start value of the best balance in the mid-split chooser (6 * 8192^2).
// The best balance of either chooser is kept at full precision, so that a
// later candidate of exactly the same balance wins the tie.
constexpr double MIDSPLIT_START_VALUE = 402653184.0;
// Start values of the fewest-splits chooser; the balance start is the 32-bit
// float nearest 9e30.
constexpr int FEWEST_START_SPLITS = 99999;
constexpr double FEWEST_START_VALUE = (double)9e30f;

// The sum of the squared extents of the two child boxes made by an axial
// plane, over the bounds of the list.
double BalanceValue(const Plane &plane, const Vector3 &mins, const Vector3 &maxs) {
  const int t = plane.type;
  const double mid = (double)plane.distance * plane.normal[t];
  double value = 0;
  for (int j = 0; j < 3; j++) {
    if (j == t) {
      value += (maxs[t] - mid) * (maxs[t] - mid);
      value += (mid - mins[t]) * (mid - mins[t]);
    } else {
      const double extent = (double)maxs[j] - mins[j];
      value += 2 * extent * extent;
    }
  }
  return value;
}

bool IsAxial(const Plane &plane) { return plane.type < PLANE_MOSTLY_X; }

// Whether the face has a point in front of plane and one behind it.
inline bool FaceCrosses(const Face *f, const Plane &plane) {
  return FacePlaneSide(f, plane) == SIDE_CROSS;
}

// Whether points inside the box [mins, maxs] can lie both in front of and
// behind plane. Exact with respect to FaceCrosses: products of floats are
// exact in double and rounded sums are monotone, so no point of the box has
// a larger (smaller) distance than the extreme corner as computed here.
inline bool BoxStraddles(const float *mins, const float *maxs, const Plane &plane) {
  if (IsAxial(plane)) {
    const int t = plane.type;
    return AxialPointSide(maxs[t], plane) == POINT_FRONT &&
           AxialPointSide(mins[t], plane) == POINT_BACK;
  }
  Vector3 hi, lo;
  for (int i = 0; i < 3; i++) {
    if (plane.normal[i] >= 0) {
      hi[i] = maxs[i];
      lo[i] = mins[i];
    } else {
      hi[i] = mins[i];
      lo[i] = maxs[i];
    }
  }
  return PointPlaneSide(VecDot(hi, plane.normal) - plane.distance) == POINT_FRONT &&
         PointPlaneSide(VecDot(lo, plane.normal) - plane.distance) == POINT_BACK;
}

}  // namespace

Surface *ChooseMidPlaneFromList(Surface *surfaces, const Vector3 &mins, const Vector3 &maxs) {
  double bestvalue = MIDSPLIT_START_VALUE;
  Surface *best = nullptr;
  for (Surface *p = surfaces; p; p = p->next) {
    if (p->planeused) continue;
    const Plane &plane = registry.plane_table[p->planeindex];
    if (!IsAxial(plane)) continue;
    const double value = BalanceValue(plane, mins, maxs);
    if (value > bestvalue) continue;
    bestvalue = value;
    best = p;
  }
  if (best) return best;
  for (Surface *p = surfaces; p; p = p->next) {
    if (!p->planeused) return p;
  }
  FatalError("ChooseMidPlaneFromList: no valid planes");
}

namespace {

// Gathers the unused surfaces and their faces, with bounds, into the flat
// scratch arrays.
void GatherChooserData(Surface *surfaces) {
  work.bsp.chooser_faces.clear();
  work.bsp.chooser_surfaces.clear();
  for (Surface *s = surfaces; s; s = s->next) {
    if (s->planeused) continue;
    ChooserSurface cs;
    cs.surf = s;
    cs.plane = &registry.plane_table[s->planeindex];
    cs.firstface = (int)work.bsp.chooser_faces.size();
    for (int i = 0; i < 3; i++) {
      cs.mins[i] = BOUNDS_SEARCH_START;
      cs.maxs[i] = -BOUNDS_SEARCH_START;
    }
    for (const Face *f = s->facelist; f; f = f->next) {
      ChooserFace cf;
      cf.face = f;
      for (int i = 0; i < 3; i++) {
        cf.mins[i] = BOUNDS_SEARCH_START;
        cf.maxs[i] = -BOUNDS_SEARCH_START;
      }
      for (int p = 0; p < f->numpoints; p++) {
        for (int i = 0; i < 3; i++) {
          const float v = f->points[p][i];
          if (v < cf.mins[i]) cf.mins[i] = v;
          if (v > cf.maxs[i]) cf.maxs[i] = v;
        }
      }
      for (int i = 0; i < 3; i++) {
        if (cf.mins[i] < cs.mins[i]) cs.mins[i] = cf.mins[i];
        if (cf.maxs[i] > cs.maxs[i]) cs.maxs[i] = cf.maxs[i];
      }
      work.bsp.chooser_faces.push_back(cf);
    }
    cs.numfaces = (int)work.bsp.chooser_faces.size() - cs.firstface;
    work.bsp.chooser_surfaces.push_back(cs);
  }
}

// Number of faces of the other unused surfaces that plane of candidate c
// splits, counting no further than limit + 1.
int CountSplits(int c, int limit) {
  const Plane &plane = *work.bsp.chooser_surfaces[c].plane;
  const int nsurf = (int)work.bsp.chooser_surfaces.size();
  const ChooserSurface *surfs = work.bsp.chooser_surfaces.data();
  const ChooserFace *faces = work.bsp.chooser_faces.data();
  int count = 0;
  for (int s = 0; s < nsurf; s++) {
    if (s == c) continue;
    const ChooserSurface &cs = surfs[s];
    if (!BoxStraddles(cs.mins, cs.maxs, plane)) continue;
    const ChooserFace *f = faces + cs.firstface;
    const ChooserFace *end = f + cs.numfaces;
    for (; f != end; f++) {
      if (!BoxStraddles(f->mins, f->maxs, plane)) continue;
      if (FaceCrosses(f->face, plane)) {
        count++;
        if (count > limit) return count;
      }
    }
  }
  return count;
}

}  // namespace

Surface *ChooseFewestSplits(Surface *surfaces, const Vector3 &mins, const Vector3 &maxs) {
  GatherChooserData(surfaces);
  Surface *best = nullptr;
  int bestsplits = FEWEST_START_SPLITS;
  double bestvalue = FEWEST_START_VALUE;
  const int n = (int)work.bsp.chooser_surfaces.size();
  for (int c = 0; c < n; c++) {
    const Plane &plane = *work.bsp.chooser_surfaces[c].plane;
    const int splits = CountSplits(c, bestsplits);
    if (splits > bestsplits) continue;
    const bool axial = IsAxial(plane);
    if (splits < bestsplits) {
      best = work.bsp.chooser_surfaces[c].surf;
      bestsplits = splits;
      if (axial) bestvalue = BalanceValue(plane, mins, maxs);
      continue;
    }
    if (!axial) continue;
    const double value = BalanceValue(plane, mins, maxs);
    if (value <= bestvalue) {
      bestvalue = value;
      best = work.bsp.chooser_surfaces[c].surf;
    }
  }
  return best;
}

namespace {

// The surface whose plane splits the node, or nullptr for a leaf.
Surface *PickSplitSurface(Surface *surfaces) {
  int unused = 0;
  Surface *last = nullptr;
  for (Surface *s = surfaces; s; s = s->next) {
    if (!s->planeused) {
      unused++;
      last = s;
    }
  }
  if (unused == 0) return nullptr;
  if (unused == 1) return last;

  Vector3 mins = {{BOUNDS_SEARCH_START, BOUNDS_SEARCH_START, BOUNDS_SEARCH_START}};
  Vector3 maxs = {{-BOUNDS_SEARCH_START, -BOUNDS_SEARCH_START, -BOUNDS_SEARCH_START}};
  for (const Surface *s = surfaces; s; s = s->next) {
    for (int i = 0; i < 3; i++) {
      if (s->boxmin[i] < mins[i]) mins[i] = s->boxmin[i];
      if (s->boxmax[i] > maxs[i]) maxs[i] = s->boxmax[i];
    }
  }

  if (work.bsp.stats.midsplit) return ChooseMidPlaneFromList(surfaces, mins, maxs);
  return ChooseFewestSplits(surfaces, mins, maxs);
}

// Divides a surface by the node plane into a front and a back surface.
void SplitSurface(Surface *in, const Plane &split, Surface **front, Surface **back) {
  *front = *back = nullptr;
  const Plane &inplane = registry.plane_table[in->planeindex];

  if (VecEqual(inplane.normal, split.normal)) {
    if (inplane.distance == split.distance) {
      // On the node plane: deal the faces out by the way they look.
      Surface *news = NewSurface();
      *news = *in;
      Face *list = in->facelist;
      in->facelist = nullptr;
      news->facelist = nullptr;
      in->planeused = 1;
      news->planeused = 1;
      Face *next;
      for (Face *f = list; f; f = next) {
        next = f->next;
        if (f->sideflag == 1) {
          f->next = news->facelist;
          news->facelist = f;
        } else {
          f->next = in->facelist;
          in->facelist = f;
        }
      }
      if (in->facelist) *front = in;
      if (news->facelist)
        *back = news;
      else
        ReleaseSurface(news);
      return;
    }
    if (inplane.distance > split.distance)
      *front = in;
    else
      *back = in;
    return;
  }

  Face *frontlist = nullptr, *backlist = nullptr;
  Face *next;
  for (Face *f = in->facelist; f; f = next) {
    next = f->next;
    Face *ff, *bf;
    SplitFace(f, split, &ff, &bf);
    if (ff) {
      ff->next = frontlist;
      frontlist = ff;
    }
    if (bf) {
      bf->next = backlist;
      backlist = bf;
    }
  }

  if (!frontlist) {
    in->facelist = backlist;
    *back = in;
    return;
  }
  if (!backlist) {
    in->facelist = frontlist;
    *front = in;
    return;
  }

  Surface *news = NewSurface();
  *news = *in;
  news->facelist = backlist;
  *back = news;
  in->facelist = frontlist;
  *front = in;
  CalcSurfaceInfo(news);
  CalcSurfaceInfo(in);
}

// Subdivides the surface's faces in place and returns copies of them, which
// the faces then point to through original.
Face *MakeNodeFaces(Surface *surf) {
  Face **link = &surf->facelist;
  while (*link) {
    SubdivideFace(*link, link);
    link = &(*link)->next;
  }

  Face *list = nullptr;
  for (Face *f = surf->facelist; f; f = f->next) {
    work.bsp.stats.nodefaces++;
    Face *copy = NewFace();
    *copy = *f;
    f->original = copy;
    copy->next = list;
    list = copy;
  }
  return list;
}

// Makes node a leaf with the contents its faces look into.
void LinkConvexFaces(Surface *planelist, Node *leafnode) {
  leafnode->facelist = nullptr;
  leafnode->contents = 0;
  leafnode->planeindex = -1;

  int count = 0;
  for (const Surface *surf = planelist; surf; surf = surf->next) {
    for (const Face *f = surf->facelist; f; f = f->next) {
      count++;
      if (count == 1)
        leafnode->contents = f->contents[0];
      else if (f->contents[0] != leafnode->contents)
        FatalError("Mixed face contents in leafnode");
    }
  }
  if (!count) leafnode->contents = LEAF_SOLID;

  switch (leafnode->contents) {
    case LEAF_SOLID:
      work.bsp.stats.solidleafs++;
      break;
    case LEAF_EMPTY:
      work.bsp.stats.emptyleafs++;
      break;
    case LEAF_WATER:
    case LEAF_SLIME:
    case LEAF_LAVA:
    case LEAF_SKY:
      work.bsp.stats.waterleafs++;
      break;
    default:
      FatalError("LinkConvexFaces: bad contents number");
  }
  work.bsp.stats.leaffaces += count;

  leafnode->leaffaces = (Face **)std::malloc(sizeof(Face *) * (count + 1));
  if (!leafnode->leaffaces) FatalError("Out of memory");
  int i = 0;
  Surface *nextsurf;
  for (Surface *surf = planelist; surf; surf = nextsurf) {
    nextsurf = surf->next;
    Face *next;
    for (Face *f = surf->facelist; f; f = next) {
      next = f->next;
      leafnode->leaffaces[i++] = f->original;
      ReleaseFace(f);
    }
    ReleaseSurface(surf);
  }
  leafnode->leaffaces[i] = nullptr;
}

// Builds the subtree of node from surfaces, front child before back child.
// An explicit stack keeps deep trees off the call stack.
void BuildSubtree(Surface *surfaces, Node *node) {
  struct Job {
    Surface *surfaces;
    Node *node;
  };
  std::vector<Job> stack;
  stack.push_back({surfaces, node});
  while (!stack.empty()) {
    const Job job = stack.back();
    stack.pop_back();

    Surface *split = PickSplitSurface(job.surfaces);
    if (!split) {
      job.node->planeindex = -1;
      LinkConvexFaces(job.surfaces, job.node);
      continue;
    }

    work.bsp.stats.splitnodes++;
    job.node->facelist = MakeNodeFaces(split);

    Node *front = NewNode();
    Node *back = NewNode();
    job.node->child[0] = front;
    job.node->child[1] = back;
    job.node->planeindex = split->planeindex;
    const Plane &plane = registry.plane_table[split->planeindex];
    front->boxmin = back->boxmin = job.node->boxmin;
    front->boxmax = back->boxmax = job.node->boxmax;
    if (IsAxial(plane)) {
      front->boxmin[plane.type] = plane.distance;
      back->boxmax[plane.type] = plane.distance;
    }

    Surface *frontlist = nullptr, *backlist = nullptr;
    Surface *next;
    for (Surface *s = job.surfaces; s; s = next) {
      next = s->next;
      Surface *fs, *bs;
      SplitSurface(s, plane, &fs, &bs);
      if (fs) {
        if (!fs->facelist) FatalError("surface with no faces");
        fs->next = frontlist;
        frontlist = fs;
      }
      if (bs) {
        if (!bs->facelist) FatalError("surface with no faces");
        bs->next = backlist;
        backlist = bs;
      }
    }

    stack.push_back({backlist, back});
    stack.push_back({frontlist, front});
  }
}

}  // namespace

Node *SolidBSP(Surface *surfaces, int midsplit, const BrushSet &brushes) {
  VerbosePrintf("----- SolidBSP -----\n");

  Node *headnode = NewNode();
  for (int i = 0; i < 3; i++) {
    headnode->boxmin[i] = brushes.mins[i] - BOUNDS_PAD;
    headnode->boxmax[i] = brushes.maxs[i] + BOUNDS_PAD;
  }

  work.bsp.stats = BspStats{};
  work.bsp.stats.midsplit = midsplit;

  BuildSubtree(surfaces, headnode);

  VerbosePrintf("%5i split nodes\n", work.bsp.stats.splitnodes);
  VerbosePrintf("%5i solid leafs\n", work.bsp.stats.solidleafs);
  VerbosePrintf("%5i empty leafs\n", work.bsp.stats.emptyleafs);
  VerbosePrintf("%5i water leafs\n", work.bsp.stats.waterleafs);
  VerbosePrintf("%5i leaffaces\n", work.bsp.stats.leaffaces);
  VerbosePrintf("%5i nodefaces\n", work.bsp.stats.nodefaces);
  return headnode;
}

Surface *CollectTreeFaces(Node *headnode) {
  Face **planefaces = PlaneFaces();
  std::memset(planefaces, 0, sizeof(Face *) * MAX_MAP_PLANES);

  std::vector<Node *> stack;
  std::vector<Node *> visited;
  if (headnode) stack.push_back(headnode);
  while (!stack.empty()) {
    Node *node = stack.back();
    stack.pop_back();
    visited.push_back(node);
    if (node->planeindex == -1) continue;
    Face *next;
    for (Face *f = node->facelist; f; f = next) {
      next = f->next;
      if (f->numpoints == 0) {
        ReleaseFace(f);  // removed by the outside fill
      } else {
        f->next = planefaces[f->planeindex];
        planefaces[f->planeindex] = f;
      }
    }
    node->facelist = nullptr;
    stack.push_back(node->child[1]);
    stack.push_back(node->child[0]);
  }
  // Every node goes after the walk, so after its children.
  for (Node *node : visited) std::free(node);
  return MakeSurfaceList();
}
