// Constructive solid geometry of brush faces: every brush face is carved by
// the other brushes that touch it; what survives is merged per plane and
// grouped into surfaces.
#include "compiler/csg.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/merge.h"
#include "compiler/state.h"
#include "compiler/winding.h"

namespace {

// Sorts the faces of inside_list by the plane of a face of the carving brush:
// the part on the side the carving face looks to is outside it.
void CarveFaces(int planeindex, int side, bool precedence) {
  const Plane &split = registry.plane_table[planeindex];
  Face *newinside = nullptr;
  Face *next;
  for (Face *f = work.csg.inside_list; f; f = next) {
    next = f->next;
    Face *frags[2] = {nullptr, nullptr};  // [0] front, [1] back of split
    Face *outside, *inside;
    if (f->planeindex == planeindex) {
      if (f->sideflag != side || precedence) {
        outside = nullptr;
        inside = f;
      } else {
        outside = f;
        inside = nullptr;
      }
    } else {
      SplitFace(f, split, &frags[0], &frags[1]);
      outside = frags[side];
      inside = frags[!side];
    }
    if (outside) {
      outside->next = work.csg.outside_list;
      work.csg.outside_list = outside;
    }
    if (inside) {
      inside->next = newinside;
      newinside = inside;
    }
  }
  work.csg.inside_list = newinside;
}

// Saves the faces of outside_list into the per-plane lists, merging them; a
// non-solid brush's faces also get a twin seen from the other side.
void KeepOutsideFaces(bool mirror) {
  Face *next;
  for (Face *f = work.csg.outside_list; f; f = next) {
    next = f->next;
    work.csg.csgfaces++;
    Face *twin = nullptr;
    if (mirror) {
      twin = DeriveFace(f);
      twin->Reserve(f->numpoints);
      twin->numpoints = f->numpoints;
      twin->sideflag ^= 1;
      twin->contents[0] = f->contents[1];
      twin->contents[1] = f->contents[0];
      for (int i = 0; i < f->numpoints; i++) twin->points[i] = f->points[f->numpoints - 1 - i];
    }
    std::unique_ptr<MergeList> &list = work.csg.merge_lists[f->planeindex];
    if (!list) list = std::make_unique<MergeList>();
    list->Insert(f);
    if (twin) list->Insert(twin);
    list->DropScraps();
  }
  work.csg.outside_list = nullptr;
}

bool BoxesApart(const Vector3 &amins, const Vector3 &amaxs, const Vector3 &bmins,
                const Vector3 &bmaxs) {
  for (int i = 0; i < 3; i++) {
    if (bmaxs[i] < amins[i] || bmins[i] > amaxs[i]) return true;
  }
  return false;
}

}  // namespace

Face **PlaneFaces() { return work.csg.planefaces; }

void SplitFace(Face *in, const Plane &split, Face **front, Face **back) {
  if (in->numpoints < 0) FatalError("SplitFace: freed face");

  PointClassification c;
  const int n = in->numpoints;
  ClassifyPoints(in->points, n, split, c);

  if (!c.counts[POINT_FRONT]) {
    *front = nullptr;
    *back = in;
    return;
  }
  if (!c.counts[POINT_BACK]) {
    *front = in;
    *back = nullptr;
    return;
  }

  Face *b = DeriveFace(in);
  Face *f = DeriveFace(in);
  auto append = [](Face *face, const Vector3 &p) {
    if (face->numpoints >= MAX_FACE_POINTS) FatalError("SplitFace: numpoints > MAX_FACE_POINTS");
    face->Reserve(face->numpoints + 1);
    face->points[face->numpoints++] = p;
  };
  SplitClassifiedPoints(
      in->points, n, c, split, [&](const Vector3 &p) { append(f, p); },
      [&](const Vector3 &p) { append(b, p); });

  ReleaseFace(in);
  *front = f;
  *back = b;
}

void CalcSurfaceInfo(Surface *surf) {
  if (!surf->facelist) FatalError("CalcSurfaceInfo: surface without a face");
  for (int i = 0; i < 3; i++) {
    surf->boxmin[i] = BOUNDS_SEARCH_START;
    surf->boxmax[i] = -BOUNDS_SEARCH_START;
  }
  for (const Face *f = surf->facelist; f; f = f->next) {
    if (f->contents[0] >= 0 || f->contents[1] >= 0) FatalError("Bad contents");
    for (int i = 0; i < f->numpoints; i++) {
      for (int j = 0; j < 3; j++) {
        if (f->points[i][j] < surf->boxmin[j]) surf->boxmin[j] = f->points[i][j];
        if (f->points[i][j] > surf->boxmax[j]) surf->boxmax[j] = f->points[i][j];
      }
    }
  }
}

Surface *MakeSurfaceList() {
  Surface *surfaces = nullptr;
  for (int i = 0; i < registry.numbrushplanes; i++) {
    if (!work.csg.planefaces[i]) continue;
    Surface *s = NewSurface();
    s->planeindex = i;
    s->facelist = work.csg.planefaces[i];
    work.csg.planefaces[i] = nullptr;
    CalcSurfaceInfo(s);
    s->next = surfaces;
    surfaces = s;
  }
  return surfaces;
}

Surface *CSGFaces(BrushSet *brushset) {
  VerbosePrintf("---- CSGFaces ----\n");
  std::memset(work.csg.planefaces, 0, sizeof work.csg.planefaces);
  for (auto &list : work.csg.merge_lists)
    list.reset();  // left over only after a fatal error in a test
  work.csg.brushfaces = work.csg.csgfaces = work.csg.mergedfaces = 0;

  // The brushes in list order with their boxes side by side: every brush is
  // tested against every other, and walking the list for that test costs a
  // cache miss per pair.
  struct BrushBox {
    Vector3 mins, maxs;
    Brush *brush;
  };
  std::vector<BrushBox> order;
  for (Brush *b = brushset->brushes; b; b = b->next) order.push_back({b->mins, b->maxs, b});

  for (size_t i1 = 0; i1 < order.size(); i1++) {
    Brush *b1 = order[i1].brush;
    work.csg.outside_list = nullptr;
    for (const Face *f = b1->faces; f; f = f->next) {
      work.csg.brushfaces++;
      Face *copy = NewFace();
      *copy = *f;
      copy->contents[0] = LEAF_EMPTY;
      copy->contents[1] = b1->contents;
      copy->next = work.csg.outside_list;
      work.csg.outside_list = copy;
    }

    const BrushBox &box1 = order[i1];
    for (size_t i2 = 0; i2 < order.size(); i2++) {
      if (i2 == i1) continue;
      const bool overwrite = i2 > i1;  // later brushes win on shared planes
      const BrushBox &box2 = order[i2];
      if (BoxesApart(box1.mins, box1.maxs, box2.mins, box2.maxs)) continue;
      Brush *b2 = box2.brush;

      work.csg.inside_list = work.csg.outside_list;
      work.csg.outside_list = nullptr;
      for (const Face *g = b2->faces; g; g = g->next)
        CarveFaces(g->planeindex, g->sideflag, overwrite);

      // What is left lies inside b2: a solid face inside a liquid or the sky
      // is kept, looking into it; anything else is gone.
      Face *next;
      for (Face *f = work.csg.inside_list; f; f = next) {
        next = f->next;
        if (b1->contents == LEAF_SOLID && b2->contents <= LEAF_WATER) {
          f->contents[0] = b2->contents;
          f->next = work.csg.outside_list;
          work.csg.outside_list = f;
        } else {
          ReleaseFace(f);
        }
      }
      work.csg.inside_list = nullptr;
    }

    KeepOutsideFaces(b1->contents != LEAF_SOLID);
  }

  for (int i = 0; i < MAX_MAP_PLANES; i++) {
    if (!work.csg.merge_lists[i]) continue;
    work.csg.planefaces[i] = work.csg.merge_lists[i]->Take();
    work.csg.merge_lists[i].reset();
  }

  Surface *surfaces = MakeSurfaceList();
  for (const Surface *s = surfaces; s; s = s->next) {
    for (const Face *f = s->facelist; f; f = f->next) work.csg.mergedfaces++;
  }

  VerbosePrintf("%5i brushfaces\n", work.csg.brushfaces);
  VerbosePrintf("%5i csgfaces\n", work.csg.csgfaces);
  VerbosePrintf("%5i mergedfaces\n", work.csg.mergedfaces);
  return surfaces;
}
