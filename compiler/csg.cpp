// Constructive solid geometry of brush faces: every brush face is carved by
// the other brushes that touch it; what survives is merged per plane and
// grouped into surfaces.
#include "compiler/csg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

using Piece = CsgWork::Piece;

// A brush of the set with its box.
struct BrushBox {
  Vector3 mins, maxs;
  Brush *brush;
};

// The brushes of a set by the cells of a grid over x and y that their boxes
// cover, so that the brushes whose boxes touch one brush's box are found
// without testing every other box. The cell of a coordinate grows with the
// coordinate, so two boxes that share a point on an axis share a cell range
// there; the boxes of the candidates are then tested as the pair loop tests
// them. With a coordinate that is not a number (or is infinite) every brush
// is a candidate.
class BrushGrid {
 public:
  void Build(const std::vector<BrushBox> &order) {
    const size_t n = order.size();
    seen_.assign(n, -1);
    everything_ = false;
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    for (size_t i = 0; i < n; i++)
      for (int a = 0; a < 2; a++) {
        const float v0 = order[i].mins[a], v1 = order[i].maxs[a];
        if (!std::isfinite(v0) || !std::isfinite(v1)) everything_ = true;
        if (i == 0 || v0 < lo[a]) lo[a] = v0;
        if (i == 0 || v1 > hi[a]) hi[a] = v1;
      }
    if (everything_ || n == 0) return;
    cells_per_axis_ = 1;
    while (cells_per_axis_ < BRUSH_GRID_MAX_CELLS &&
           (size_t)cells_per_axis_ * cells_per_axis_ * BRUSH_GRID_BRUSHES_PER_CELL < n)
      cells_per_axis_++;
    for (int a = 0; a < 2; a++) {
      origin_[a] = lo[a];
      const double extent = (double)hi[a] - lo[a];
      scale_[a] = extent > 0 ? cells_per_axis_ / extent : 0.0;
    }
    cells_.assign((size_t)cells_per_axis_ * cells_per_axis_, {});
    for (size_t i = 0; i < n; i++) {
      int c0[2], c1[2];
      Range(order[i], c0, c1);
      for (int y = c0[1]; y <= c1[1]; y++)
        for (int x = c0[0]; x <= c1[0]; x++)
          cells_[(size_t)y * cells_per_axis_ + x].push_back((int)i);
    }
  }

  // The brushes other than i1 whose boxes touch its box, in list order.
  void Touching(size_t i1, const std::vector<BrushBox> &order, std::vector<int> &out) {
    out.clear();
    const BrushBox &box1 = order[i1];
    auto consider = [&](int i2) {
      if ((size_t)i2 == i1 || seen_[(size_t)i2] == (int)i1) return;
      seen_[(size_t)i2] = (int)i1;
      const BrushBox &box2 = order[(size_t)i2];
      if (!BoxesApart(box1.mins, box1.maxs, box2.mins, box2.maxs)) out.push_back(i2);
    };
    if (everything_) {
      for (size_t i2 = 0; i2 < order.size(); i2++) consider((int)i2);
      return;
    }
    int c0[2], c1[2];
    Range(box1, c0, c1);
    for (int y = c0[1]; y <= c1[1]; y++)
      for (int x = c0[0]; x <= c1[0]; x++)
        for (const int i2 : cells_[(size_t)y * cells_per_axis_ + x]) consider(i2);
    std::sort(out.begin(), out.end());
  }

 private:
  // Most cells per axis, and the brushes per cell the grid is sized for.
  static constexpr int BRUSH_GRID_MAX_CELLS = 64;
  static constexpr size_t BRUSH_GRID_BRUSHES_PER_CELL = 4;

  int Cell(float v, int a) const {
    const double c = std::floor(((double)v - origin_[a]) * scale_[a]);
    if (c < 0) return 0;
    if (c >= cells_per_axis_) return cells_per_axis_ - 1;
    return (int)c;
  }
  void Range(const BrushBox &b, int c0[2], int c1[2]) const {
    for (int a = 0; a < 2; a++) {
      c0[a] = Cell(b.mins[a], a);
      c1[a] = Cell(b.maxs[a], a);
    }
  }

  std::vector<std::vector<int>> cells_;
  std::vector<int> seen_;
  int cells_per_axis_ = 1;
  double origin_[2] = {0, 0}, scale_[2] = {0, 0};
  bool everything_ = false;
};

// Consecutive pieces of the outside array tested together first: the array
// runs in the order of the last carves, which keeps neighbours in space
// mostly side by side in it.
constexpr size_t CARVE_BLOCK = 16;
constexpr size_t CARVE_SUPERBLOCK = 256;

// A face of the outside array with the box of its points.
Piece MakePiece(Face *f) {
  Piece p{f, {0, 0, 0}, {0, 0, 0}, f->planeindex, f->sideflag};
  if (f->numpoints <= 0) {
    // No point: the box tells nothing (the quick side test gives up).
    for (int a = 0; a < 3; a++) {
      p.mins[a] = std::numeric_limits<float>::quiet_NaN();
      p.maxs[a] = std::numeric_limits<float>::quiet_NaN();
    }
    return p;
  }
  for (int a = 0; a < 3; a++) p.mins[a] = p.maxs[a] = f->points[0][a];
  for (int i = 1; i < f->numpoints; i++)
    for (int a = 0; a < 3; a++) {
      const float v = f->points[i][a];
      if (v < p.mins[a]) p.mins[a] = v;
      if (v > p.maxs[a]) p.maxs[a] = v;
    }
  float &extent = work.csg.piece_extent;
  for (int a = 0; a < 3; a++) {
    extent = std::max(extent, std::fabs(p.mins[a]));
    extent = std::max(extent, std::fabs(p.maxs[a]));
  }
  return p;
}

// The quick side test's margin beyond the on-plane limit: a box bound within
// it of the limit is left to the point-by-point classification. The bounds
// are sums of exact products of floats, rounded as the point distances are
// (a few units in the last place of the largest term, at most the plane's
// distance plus twice the largest coordinate of the pieces); the relative
// part covers that with a wide margin.
constexpr double QUICK_SIDE_MARGIN = 1.0e-3;
constexpr double QUICK_SIDE_RELATIVE = 1.0e-12;

// A face of the carving brush ready for the quick side test, for pieces whose
// coordinates are at most extent in size.
CsgWork::CarvingPlane MakeCarvingPlane(const Face *g, float extent) {
  const Plane &plane = registry.plane_table[g->planeindex];
  CsgWork::CarvingPlane c{};
  for (int a = 0; a < 3; a++) {
    const double n = plane.normal[a];
    c.pos[a] = n >= 0 ? n : 0.0;
    c.neg[a] = n >= 0 ? 0.0 : n;
  }
  const double margin =
      QUICK_SIDE_MARGIN + QUICK_SIDE_RELATIVE * (std::fabs((double)plane.distance) + 2.0 * extent);
  c.back_below = (double)plane.distance + ON_PLANE_LIMIT - margin;
  c.front_above = (double)plane.distance + ON_PLANE_LIMIT + margin;
  c.plane = &plane;
  c.planeindex = g->planeindex;
  c.sideflag = g->sideflag;
  return c;
}

// What SplitFace would find for every point of the piece, from the box of its
// points: POINT_BACK when no point can be in front of the plane (the face
// stays whole on the back), POINT_FRONT when every point is in front (whole on
// the front), POINT_ON when the box cannot tell.
int QuickPieceSide(const Piece &p, const CsgWork::CarvingPlane &g) {
  const double lo = g.pos[0] * p.mins[0] + g.pos[1] * p.mins[1] + g.pos[2] * p.mins[2] +
                    g.neg[0] * p.maxs[0] + g.neg[1] * p.maxs[1] + g.neg[2] * p.maxs[2];
  const double hi = g.pos[0] * p.maxs[0] + g.pos[1] * p.maxs[1] + g.pos[2] * p.maxs[2] +
                    g.neg[0] * p.mins[0] + g.neg[1] * p.mins[1] + g.neg[2] * p.mins[2];
  if (hi < g.back_below) return POINT_BACK;
  if (lo > g.front_above) return POINT_FRONT;
  return POINT_ON;  // also for a box that is not a number
}

// What SplitFace does with f, from its points one by one (as it classifies
// them), stopping at the first point that shows that f is cut: POINT_BACK when
// no point is in front (f goes whole to the back), POINT_FRONT when some point
// is in front and none behind (whole to the front), POINT_ON when f is cut
// (or is a freed face, which SplitFace refuses).
int FaceSides(const Face *f, const Plane &plane) {
  if (f->numpoints < 0) return POINT_ON;  // SplitFace reports the freed face
  bool front = false, back = false;
  for (int i = 0; i < f->numpoints; i++) {
    const int side = PointPlaneSide(VecDot(f->points[i], plane.normal) - plane.distance);
    if (side == POINT_FRONT)
      front = true;
    else if (side == POINT_BACK)
      back = true;
    if (front && back) return POINT_ON;
  }
  return front ? POINT_FRONT : POINT_BACK;
}

// The carve of the outside list by brush b2 as CarveFaces over every face of
// b2 does it, on the outside array: the pieces are the same (each face is
// taken through b2's faces in order, split where SplitFace splits it, until a
// piece falls outside one of them), and so is the order. Each CarveFaces call
// walks the inside list and reverses it, and the outside pieces go to the head
// of the outside list, so after all of b2's faces the list holds, from its
// head: what is left inside b2 (when kept), then the pieces that fell outside
// the last face, ..., then those that fell outside the first; the pieces of
// the k-th face (counting from 1) stand in the order of the array they came
// from when k is even and in the reverse order when k is odd, and what is left
// inside in the order of a (count + 1)-th face. A face that is wholly on one
// side of a carving plane is sorted by the box of its points without looking
// at each point, where the box leaves no doubt.
void CarveByBrush(const Brush *b1, const Brush *b2, bool precedence) {
  CsgWork &w = work.csg;
  w.carving.clear();
  for (const Face *g = b2->faces; g; g = g->next)
    w.carving.push_back(MakeCarvingPlane(g, w.piece_extent));
  const int nfaces = (int)w.carving.size();

  w.runs.clear();
  w.extra.clear();
  // A run of pieces that fell outside the same face: consecutive ones of the
  // outside array (unchanged), or of the new pieces.
  auto AddRun = [&](bool extra, uint32_t begin, uint32_t end, int exit) {
    if (!w.runs.empty()) {
      CsgWork::PieceRun &last = w.runs.back();
      if (last.extra == extra && last.exit == exit && last.end == begin) {
        last.end = end;
        return;
      }
    }
    w.runs.push_back({begin, end, exit, extra});
  };
  auto AddPiece = [&](bool whole, size_t i, const Piece &p, int exit) {
    if (whole) {
      AddRun(false, (uint32_t)i, (uint32_t)i + 1, exit);
    } else {
      w.extra.push_back(p);
      AddRun(true, (uint32_t)w.extra.size() - 1, (uint32_t)w.extra.size(), exit);
    }
  };
  // The pieces [begin, end) together: the box of all their points, and
  // their plane and facing when they all share them (shared).
  auto GroupBox = [&](size_t begin, size_t end, bool &shared) {
    Piece box = w.outside[begin];
    float lo0 = box.mins[0], lo1 = box.mins[1], lo2 = box.mins[2];
    float hi0 = box.maxs[0], hi1 = box.maxs[1], hi2 = box.maxs[2];
    // A piece without points has a box that is not a number, and goes alone.
    bool same = !std::isnan(lo0);
    for (size_t i = begin + 1; i < end; i++) {
      const Piece &p = w.outside[i];
      lo0 = std::min(lo0, p.mins[0]);
      lo1 = std::min(lo1, p.mins[1]);
      lo2 = std::min(lo2, p.mins[2]);
      hi0 = std::max(hi0, p.maxs[0]);
      hi1 = std::max(hi1, p.maxs[1]);
      hi2 = std::max(hi2, p.maxs[2]);
      same &=
          (p.planeindex == box.planeindex) & (p.sideflag == box.sideflag) & !std::isnan(p.mins[0]);
    }
    box.mins[0] = lo0, box.mins[1] = lo1, box.mins[2] = lo2;
    box.maxs[0] = hi0, box.maxs[1] = hi1, box.maxs[2] = hi2;
    shared = same;
    return box;
  };
  // Takes a group of pieces through the carving faces from first on: where
  // the group's box is wholly on the inside of a face, so is every piece of
  // it; where it is wholly outside, every piece falls outside there, whole.
  // The face at which they all fall outside (the face count when all stay
  // inside), or -1 with first at the face the box cannot settle.
  auto ScanGroup = [&](const Piece &box, bool shared, int &first) {
    if (!shared) return -1;
    for (; first < nfaces; first++) {
      const CsgWork::CarvingPlane &g = w.carving[(size_t)first];
      int outside;  // 1 outside, 0 inside, -1 the box cannot tell
      if (box.planeindex == g.planeindex) {
        outside = !(box.sideflag != g.sideflag || precedence);
      } else {
        const int quick = QuickPieceSide(box, g);
        outside = quick == POINT_ON ? -1 : (quick == POINT_FRONT) == (g.sideflag == 0);
      }
      if (outside < 0) return -1;
      if (outside) return first;
    }
    return nfaces;
  };

  const size_t count = w.outside.size();
  for (size_t s0 = 0; s0 < count; s0 += CARVE_SUPERBLOCK) {
    const size_t s1 = std::min(count, s0 + CARVE_SUPERBLOCK);
    bool super_shared;
    const Piece super_box = GroupBox(s0, s1, super_shared);
    int super_first = 0;
    const int super_exit = ScanGroup(super_box, super_shared, super_first);
    if (super_exit >= 0) {
      AddRun(false, (uint32_t)s0, (uint32_t)s1, super_exit);
      continue;
    }
    for (size_t b0 = s0; b0 < s1; b0 += CARVE_BLOCK) {
      const size_t b1end = std::min(s1, b0 + CARVE_BLOCK);
      bool shared;
      const Piece block = GroupBox(b0, b1end, shared);
      int first = super_first;  // every piece of the block is inside the faces before it
      const int block_exit = ScanGroup(block, shared, first);
      if (block_exit >= 0) {
        AddRun(false, (uint32_t)b0, (uint32_t)b1end, block_exit);
        continue;
      }

      for (size_t i = b0; i < b1end; i++) {
        Piece p = w.outside[i];
        bool whole = true;  // p is still w.outside[i]
        int exit = first;
        bool inside = true;
        for (; exit < nfaces; exit++) {
          const CsgWork::CarvingPlane &g = w.carving[(size_t)exit];
          if (p.planeindex == g.planeindex) {
            if (p.sideflag != g.sideflag || precedence) continue;
            AddPiece(whole, i, p, exit);
            inside = false;
            break;
          }
          const int quick = QuickPieceSide(p, g);
          // Wholly on the side the carving face looks to: outside; wholly on
          // the other: still inside, on to the next face.
          if (quick != POINT_ON) {
            if ((quick == POINT_FRONT) == (g.sideflag == 0)) {
              AddPiece(whole, i, p, exit);
              inside = false;
              break;
            }
            continue;
          }
          Face *f = p.face;
          Face *frags[2];  // [0] front, [1] back of split
          switch (FaceSides(f, *g.plane)) {
            case POINT_FRONT:
              frags[0] = f, frags[1] = nullptr;
              break;
            case POINT_BACK:
              frags[0] = nullptr, frags[1] = f;
              break;
            default:
              SplitFace(f, *g.plane, &frags[0], &frags[1]);
              break;
          }
          Face *out = frags[g.sideflag];
          Face *in = frags[!g.sideflag];
          if (out == f)
            AddPiece(whole, i, p, exit);
          else if (out)
            AddPiece(false, i, MakePiece(out), exit);
          if (!in) {
            inside = false;
            break;
          }
          if (in != f) {
            p = MakePiece(in);
            whole = false;
          }
        }
        if (inside) AddPiece(whole, i, p, nfaces);
      }
    }
  }

  // The runs by the face their pieces fell outside of, each group in array
  // order.
  w.exit_starts.assign((size_t)nfaces + 2, 0);
  for (const CsgWork::PieceRun &r : w.runs) w.exit_starts[(size_t)r.exit + 1]++;
  for (int e = 0; e <= nfaces; e++) w.exit_starts[(size_t)e + 1] += w.exit_starts[(size_t)e];
  w.sorted_runs.resize(w.runs.size());
  for (const CsgWork::PieceRun &r : w.runs)
    w.sorted_runs[(size_t)w.exit_starts[(size_t)r.exit]++] = r;
  // exit_starts[e] is now the end of group e; group e starts at the end of e - 1.

  // What is left lies inside b2: a solid face inside a liquid or the sky is
  // kept, looking into it; anything else is gone.
  const bool keep_inside = b1->contents == LEAF_SOLID && b2->contents <= LEAF_WATER;
  w.reordered.clear();
  for (int e = nfaces; e >= 0; e--) {
    const int begin = e ? w.exit_starts[(size_t)e - 1] : 0;
    const int end = w.exit_starts[(size_t)e];
    const bool forward = (e + 1) % 2 == 0;
    for (int k = begin; k < end; k++) {
      const CsgWork::PieceRun &r = w.sorted_runs[(size_t)(forward ? k : begin + end - 1 - k)];
      Piece *source = r.extra ? w.extra.data() : w.outside.data();
      if (e == nfaces) {
        for (uint32_t i = r.begin; i < r.end; i++) {
          if (keep_inside)
            source[i].face->contents[0] = b2->contents;
          else
            ReleaseFace(source[i].face);
        }
        if (!keep_inside) continue;
      }
      if (forward)
        w.reordered.insert(w.reordered.end(), source + r.begin, source + r.end);
      else
        for (uint32_t i = r.end; i-- > r.begin;) w.reordered.push_back(source[i]);
    }
  }
  std::swap(w.outside, w.reordered);
}

// The same carve by the plain walk: CarveFaces over every face of b2 on the
// linked lists, then the pieces left inside.
void CarveByBrushPlain(const Brush *b1, const Brush *b2, bool precedence) {
  work.csg.inside_list = work.csg.outside_list;
  work.csg.outside_list = nullptr;
  for (const Face *g = b2->faces; g; g = g->next)
    CarveFaces(g->planeindex, g->sideflag, precedence);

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

  // The brushes in list order with their boxes side by side.
  std::vector<BrushBox> order;
  for (Brush *b = brushset->brushes; b; b = b->next) order.push_back({b->mins, b->maxs, b});

  const bool plain = work.csg.plain_carve;
  BrushGrid grid;
  if (!plain) grid.Build(order);
  std::vector<int> touching;
  for (size_t i1 = 0; i1 < order.size(); i1++) {
    Brush *b1 = order[i1].brush;
    // The brush's faces as the outside list: each copy goes to the head, so
    // the list runs from the last face to the first.
    work.csg.outside_list = nullptr;
    work.csg.outside.clear();
    work.csg.piece_extent = 0;
    for (const Face *f = b1->faces; f; f = f->next) {
      work.csg.brushfaces++;
      Face *copy = NewFace();
      *copy = *f;
      copy->contents[0] = LEAF_EMPTY;
      copy->contents[1] = b1->contents;
      if (plain) {
        copy->next = work.csg.outside_list;
        work.csg.outside_list = copy;
      } else {
        work.csg.outside.push_back(MakePiece(copy));
      }
    }
    std::reverse(work.csg.outside.begin(), work.csg.outside.end());

    const BrushBox &box1 = order[i1];
    if (plain) {
      for (size_t i2 = 0; i2 < order.size(); i2++) {
        if (i2 == i1) continue;
        const bool overwrite = i2 > i1;  // later brushes win on shared planes
        const BrushBox &box2 = order[i2];
        if (BoxesApart(box1.mins, box1.maxs, box2.mins, box2.maxs)) continue;
        CarveByBrushPlain(b1, box2.brush, overwrite);
      }
    } else {
      grid.Touching(i1, order, touching);
      for (const int i2 : touching) CarveByBrush(b1, order[(size_t)i2].brush, (size_t)i2 > i1);
    }

    if (!plain) {
      Face *head = nullptr;
      for (size_t i = work.csg.outside.size(); i-- > 0;) {
        work.csg.outside[i].face->next = head;
        head = work.csg.outside[i].face;
      }
      work.csg.outside_list = head;
      work.csg.outside.clear();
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
