// Plane registry: one table of canonical planes shared by every hull pass.
//
// FindPlane answers with the first entry in index order that matches (normal
// dot product above PLANE_NORMAL_EPSILON, distance difference below
// PLANE_DIST_EPSILON). A linear scan per lookup is too slow for large maps, so
// the entries are also kept in a hash of cells over (distance, normal x, y, z).
// A query visits every cell that could hold a matching entry and takes the
// lowest matching index among them, which is exactly the entry the scan from
// index 0 would find first.
#include "compiler/planes.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"

namespace {

// Normal lengths FindPlane accepts (both ends included).
constexpr double NORMAL_LENGTH_MIN = 0.99999;
constexpr double NORMAL_LENGTH_MAX = 1.00001;

// Cell sizes of the index. Any sizes give the same answers; these keep the
// usual query to one or two cells.
constexpr double DIST_CELL = 1.0;
constexpr double NORMAL_CELL = 0.05;
// Two normals of length at most 1.00001 whose dot product exceeds 0.99999 lie
// less than 0.0078 apart (|a-b|^2 = |a|^2 + |b|^2 - 2 a.b), so no component
// differs by more than that. The query margins are wider than the true bounds
// so that rounding in the cell arithmetic can never drop a candidate.
constexpr double NORMAL_MARGIN = 0.01;
constexpr double DIST_MARGIN = PLANE_DIST_EPSILON * 2;
// Distances beyond this share the outermost cells (kept conservative).
constexpr double DIST_KEY_LIMIT = 1.0e12;

int64_t DistKey(double d) {
  if (d > DIST_KEY_LIMIT) d = DIST_KEY_LIMIT;
  if (d < -DIST_KEY_LIMIT) d = -DIST_KEY_LIMIT;
  return (int64_t)std::floor(d / DIST_CELL);
}

int NormalKey(double c) {
  // Components of an accepted normal lie within [-1.00001, 1.00001].
  return (int)std::floor(c / NORMAL_CELL);
}

uint64_t CellKey(int64_t dk, int kx, int ky, int kz) {
  // Normal keys lie in [-21, 20]; 6 bits each after the offset.
  uint64_t key = (uint64_t)(dk + ((int64_t)1 << 45)) << 18;
  key |= (uint64_t)(kx + 32) << 12;
  key |= (uint64_t)(ky + 32) << 6;
  key |= (uint64_t)(kz + 32);
  return key;
}

void IndexPlane(int index, const Plane &p) {
  if (!std::isfinite(p.distance)) return;
  uint64_t key = CellKey(DistKey(p.distance), NormalKey(p.normal[0]), NormalKey(p.normal[1]),
                         NormalKey(p.normal[2]));
  work.planes.plane_cells[key].push_back(index);  // ascending: indices are added in order
}

bool PlanesMatch(const Plane &entry, const Plane &p) {
  return VecDot(entry.normal, p.normal) > PLANE_NORMAL_EPSILON &&
         std::fabs((double)entry.distance - (double)p.distance) < PLANE_DIST_EPSILON;
}

// Lowest index of a matching entry, or -1.
int LookupPlane(const Plane &p) {
  if (!std::isfinite(p.distance)) return -1;
  const double d = p.distance;
  const int64_t d0 = DistKey(d - DIST_MARGIN), d1 = DistKey(d + DIST_MARGIN);
  int lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = NormalKey((double)p.normal[i] - NORMAL_MARGIN);
    hi[i] = NormalKey((double)p.normal[i] + NORMAL_MARGIN);
  }
  int best = -1;
  for (int64_t dk = d0; dk <= d1; dk++)
    for (int kx = lo[0]; kx <= hi[0]; kx++)
      for (int ky = lo[1]; ky <= hi[1]; ky++)
        for (int kz = lo[2]; kz <= hi[2]; kz++) {
          auto it = work.planes.plane_cells.find(CellKey(dk, kx, ky, kz));
          if (it == work.planes.plane_cells.end()) continue;
          for (int index : it->second) {
            if (best != -1 && index >= best) break;
            if (PlanesMatch(registry.plane_table[index], p)) {
              best = index;
              break;
            }
          }
        }
  return best;
}

// Type 3, 4 or 5 from the magnitudes of the components; ties favour x over y
// and z, and y over z.
int RankNormal(const Vector3 &n) {
  const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  if (ax >= ay && ax >= az) return PLANE_MOSTLY_X;
  if (ax > ay) return PLANE_MOSTLY_Z;
  if (ay >= az) return PLANE_MOSTLY_Y;
  return PLANE_MOSTLY_Z;
}

}  // namespace

void CanonicalizePlane(Plane &plane) {
  for (int i = 0; i < 3; i++) {
    if (plane.normal[i] == -1.0f) {
      plane.normal[i] = 1.0f;
      plane.distance = -plane.distance;
    }
  }
  for (int i = 0; i < 3; i++) {
    if (plane.normal[i] == 1.0f) {
      plane.type = PLANE_AXIAL_X + i;
      return;
    }
  }
  plane.type = RankNormal(plane.normal);
  const int dominant = plane.type - PLANE_MOSTLY_X;
  if (plane.normal[dominant] < 0) {
    for (int i = 0; i < 3; i++) plane.normal[i] = 0 - plane.normal[i];
    plane.distance = -plane.distance;
  }
}

int PlaneTypeForNormal(const Vector3 &normal) {
  for (int i = 0; i < 3; i++)
    if (normal[i] == 1.0f) return PLANE_AXIAL_X + i;
  for (int i = 0; i < 3; i++)
    if (normal[i] == -1.0f) FatalError("PlaneTypeForNormal: not a canonical vector");
  return RankNormal(normal);
}

int FindPlane(const Plane &plane, int *side) {
  const float length = (float)VecLength(plane.normal);
  if (!(length >= NORMAL_LENGTH_MIN && length <= NORMAL_LENGTH_MAX))
    FatalError("FindPlane: normalization error");

  Plane canonical = plane;
  CanonicalizePlane(canonical);
  *side = VecDot(canonical.normal, plane.normal) > 0 ? 0 : 1;

  const int found = LookupPlane(canonical);
  if (found != -1) return found;

  if (registry.numbrushplanes == MAX_MAP_PLANES) FatalError("numbrushplanes == MAX_MAP_PLANES");
  const int index = registry.numbrushplanes++;
  registry.plane_table[index] = canonical;
  IndexPlane(index, canonical);
  return index;
}
