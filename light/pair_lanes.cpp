// Pair values and family walks, eight lanes at a time (see pair_lanes.h).
//
// Family walks.
//
// LineIsClear's walk sends the piece of a segment that reaches a node to one
// child, or cuts it at the plane into a near half [front, mid] and a far
// half [mid, back] and sends one to each child. The piece that reaches a
// node depends only on the cuts made above it, never on the order in which
// the halves are walked (the far half always begins at the point that ended
// the near one), and a segment is clear when none of its pieces reaches a
// solid leaf and none crosses a node with a solid child (such a piece sends
// a half into the solid leaf). So the pieces of all the segments can be
// walked node by node: each node is visited once, with the piece of every
// segment that reaches it, and the pieces are handled eight at a time with
// the walk's own arithmetic (distances formed in double from the float ends,
// the cut point formed in double and rounded to float) in each lane, which
// gives each segment LineIsClear's answer.

#include "light/pair_lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/bspfile.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORVA_WIDE_LANES 1
#endif

namespace {

constexpr int LANES = PAIR_LANES;
constexpr int CHUNKS = FamilySegments::MAX / LANES;
using Chunk = LaneChunk;

// The pieces that the two children of a node receive; present[k][c] has bit
// i set when segment c x LANES + i has a piece there.
struct alignas(64) Level {
  Chunk child[2][CHUNKS];
  uint8_t present[2][CHUNKS];
};

// One node visited with the pieces in (present marks which): each piece is
// sent on to out.child[k] of the children k that it reaches (with
// out.present set), or it stops the segment in a solid child (blocked);
// reached[k] tells whether any piece goes on to child k. Children that are
// leafs get no pieces.
using NodeVisit = void (*)(const TraceNode &t, const Chunk *in, const uint8_t *present, Level &out,
                           int chunks, uint8_t *blocked, bool reached[2]);

// Lane by lane, as LineIsClear's walk forms each value.
void VisitNodePlain(const TraceNode &t, const Chunk *in, const uint8_t *present, Level &out,
                    int chunks, uint8_t *blocked, bool reached[2]) {
  const int kids[2] = {t.children[0], t.children[1]};
  uint8_t any[2] = {0, 0};
  for (int c = 0; c < chunks; c++) {
    const Chunk &piece = in[c];
    const uint8_t here = present[c] & ~blocked[c];
    uint8_t go[2] = {0, 0};
    for (int i = 0; i < LANES; i++) {
      if (!(here >> i & 1)) continue;
      const float f0 = piece.front[0][i], f1 = piece.front[1][i], f2 = piece.front[2][i];
      const float b0 = piece.back[0][i], b1 = piece.back[1][i], b2 = piece.back[2][i];
      double front_d, back_d;
      if ((unsigned)t.type < 3) {  // any other type: a general plane
        front_d = (double)piece.front[t.type][i] - t.distance;
        back_d = (double)piece.back[t.type][i] - t.distance;
      } else {
        front_d = (double)f0 * t.normal[0] + (double)f1 * t.normal[1] + (double)f2 * t.normal[2] -
                  t.distance;
        back_d = (double)b0 * t.normal[0] + (double)b1 * t.normal[1] + (double)b2 * t.normal[2] -
                 t.distance;
      }
      const uint8_t bit = (uint8_t)(1u << i);
      float to[2][2][3] = {{{f0, f1, f2}, {b0, b1, b2}}, {{f0, f1, f2}, {b0, b1, b2}}};
      if (front_d > -TRACE_EPSILON && back_d > -TRACE_EPSILON) {
        go[0] |= bit;
      } else if (front_d < TRACE_EPSILON && back_d < TRACE_EPSILON) {
        go[1] |= bit;
      } else {
        const int side = front_d < 0 ? 1 : 0;
        const double frac = front_d / (front_d - back_d);
        const float mid[3] = {(float)(f0 + frac * ((double)b0 - f0)),
                              (float)(f1 + frac * ((double)b1 - f1)),
                              (float)(f2 + frac * ((double)b2 - f2))};
        for (int a = 0; a < 3; a++) {
          to[side][1][a] = mid[a];      // the near half ends at the cut
          to[side ^ 1][0][a] = mid[a];  // the far half begins there
        }
        go[0] |= bit;
        go[1] |= bit;
      }
      for (int k = 0; k < 2; k++) {
        if (kids[k] < 0 || !(go[k] & bit)) continue;
        for (int a = 0; a < 3; a++) {
          out.child[k][c].front[a][i] = to[k][0][a];
          out.child[k][c].back[a][i] = to[k][1][a];
        }
      }
    }
    for (int k = 0; k < 2; k++) {
      if (kids[k] == LEAF_SOLID)
        blocked[c] |= go[k];
      else if (kids[k] >= 0)
        out.present[k][c] = go[k], any[k] |= go[k];
    }
  }
  reached[0] = any[0] != 0;
  reached[1] = any[1] != 0;
}

void AreaPairValuesPlain(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                         float *values) {
  for (int k = 0; k < lit.count; k++) {
    const float d0 = lit.at[0][k] - e[0], d1 = lit.at[1][k] - e[1], d2 = lit.at[2][k] - e[2];
    double sum = 0;
    sum += (double)d0 * d0;
    sum += (double)d1 * d1;
    sum += (double)d2 * d2;
    double r = std::sqrt(sum);
    if (r == 0) r = 1;
    values[k] = (float)(intensity / (r * r) * factor);
  }
}

#ifdef MORVA_WIDE_LANES
// Everything up to VisitNodeWide is built for 512-bit vectors; it only runs
// when the processor has them.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
// The compiler's own conversion intrinsics start from an undefined register,
// which its flow analysis reports as a value that may be uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// p . normal - distance for eight points, summed as the walk sums it.
inline __m512d PlaneDistances(const __m256 *p, __m512d n0, __m512d n1, __m512d n2, __m512d dist) {
  __m512d sum = _mm512_mul_pd(_mm512_cvtps_pd(p[0]), n0);
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(p[1]), n1));
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(p[2]), n2));
  return _mm512_sub_pd(sum, dist);
}

// Eight lanes in one register: the same double operations in the same order
// per lane (comparisons ordered, so a value that is not a number fails each
// as in C), the cut point rounded to float to nearest.
void VisitNodeWide(const TraceNode &t, const Chunk *in, const uint8_t *present, Level &out,
                   int chunks, uint8_t *blocked, bool reached[2]) {
  const int kids[2] = {t.children[0], t.children[1]};
  const bool axial = (unsigned)t.type < 3;  // any other type: a general plane
  const int axis = axial ? t.type : 0;
  const __m512d n0 = _mm512_set1_pd(t.normal[0]), n1 = _mm512_set1_pd(t.normal[1]),
                n2 = _mm512_set1_pd(t.normal[2]), dist = _mm512_set1_pd(t.distance);
  const __m512d above = _mm512_set1_pd(-TRACE_EPSILON), below = _mm512_set1_pd(TRACE_EPSILON);
  const __m512d zero = _mm512_setzero_pd();
  __mmask8 any[2] = {0, 0};
  for (int c = 0; c < chunks; c++) {
    const Chunk &piece = in[c];
    const __mmask8 here = (__mmask8)(present[c] & ~blocked[c]);
    if (!here) {
      out.present[0][c] = out.present[1][c] = 0;
      continue;
    }
    __m256 front[3], back[3];
    for (int a = 0; a < 3; a++) {
      front[a] = _mm256_load_ps(piece.front[a]);
      back[a] = _mm256_load_ps(piece.back[a]);
    }
    __m512d front_d, back_d;
    if (axial) {
      front_d = _mm512_sub_pd(_mm512_cvtps_pd(front[axis]), dist);
      back_d = _mm512_sub_pd(_mm512_cvtps_pd(back[axis]), dist);
    } else {
      front_d = PlaneDistances(front, n0, n1, n2, dist);
      back_d = PlaneDistances(back, n0, n1, n2, dist);
    }
    const __mmask8 to_front = _mm512_cmp_pd_mask(front_d, above, _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(back_d, above, _CMP_GT_OQ);
    const __mmask8 to_back = (__mmask8)(~to_front & _mm512_cmp_pd_mask(front_d, below, _CMP_LT_OQ) &
                                        _mm512_cmp_pd_mask(back_d, below, _CMP_LT_OQ));
    const __mmask8 crossing = (__mmask8)(here & ~to_front & ~to_back);
    const __mmask8 go[2] = {(__mmask8)(here & (to_front | crossing)),
                            (__mmask8)(here & (to_back | crossing))};
    if (crossing) {
      const __mmask8 near_back = _mm512_cmp_pd_mask(front_d, zero, _CMP_LT_OQ);
      const __m512d frac = _mm512_div_pd(front_d, _mm512_sub_pd(front_d, back_d));
      __m256 mid[3];
      for (int a = 0; a < 3; a++) {
        const __m512d f = _mm512_cvtps_pd(front[a]);
        mid[a] = _mm512_cvtpd_ps(
            _mm512_add_pd(f, _mm512_mul_pd(frac, _mm512_sub_pd(_mm512_cvtps_pd(back[a]), f))));
      }
      // The front child gets [front, mid] when it is the near one and
      // [mid, back] when it is the far one; the back child the other way.
      const __mmask8 mid_ends[2] = {(__mmask8)(crossing & ~near_back),
                                    (__mmask8)(crossing & near_back)};
      const __mmask8 mid_starts[2] = {mid_ends[1], mid_ends[0]};
      for (int k = 0; k < 2; k++) {
        if (kids[k] < 0) continue;
        Chunk &to = out.child[k][c];
        for (int a = 0; a < 3; a++) {
          _mm256_store_ps(to.front[a], _mm256_mask_blend_ps(mid_starts[k], front[a], mid[a]));
          _mm256_store_ps(to.back[a], _mm256_mask_blend_ps(mid_ends[k], back[a], mid[a]));
        }
      }
    } else {
      for (int k = 0; k < 2; k++) {
        if (kids[k] < 0) continue;
        Chunk &to = out.child[k][c];
        for (int a = 0; a < 3; a++) {
          _mm256_store_ps(to.front[a], front[a]);
          _mm256_store_ps(to.back[a], back[a]);
        }
      }
    }
    for (int k = 0; k < 2; k++) {
      if (kids[k] == LEAF_SOLID)
        blocked[c] |= go[k];
      else if (kids[k] >= 0)
        out.present[k][c] = go[k], any[k] |= go[k];
    }
  }
  reached[0] = any[0] != 0;
  reached[1] = any[1] != 0;
}

void AreaPairValuesWide(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                        float *values) {
  const __m256 e0 = _mm256_set1_ps(e[0]), e1 = _mm256_set1_ps(e[1]), e2 = _mm256_set1_ps(e[2]);
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1);
  const __m512d numerator = _mm512_set1_pd(intensity), scale = _mm512_set1_pd(factor);
  for (int k = 0; k < lit.count; k += LANES) {
    const __m512d d0 = _mm512_cvtps_pd(_mm256_sub_ps(_mm256_load_ps(&lit.at[0][k]), e0));
    const __m512d d1 = _mm512_cvtps_pd(_mm256_sub_ps(_mm256_load_ps(&lit.at[1][k]), e1));
    const __m512d d2 = _mm512_cvtps_pd(_mm256_sub_ps(_mm256_load_ps(&lit.at[2][k]), e2));
    __m512d sum = _mm512_add_pd(zero, _mm512_mul_pd(d0, d0));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(d1, d1));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(d2, d2));
    __m512d r = _mm512_sqrt_pd(sum);
    r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(r, zero, _CMP_EQ_OQ), r, one);
    const __m256 value =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_div_pd(numerator, _mm512_mul_pd(r, r)), scale));
    // The lanes past count hold values of padding; values has room for them.
    _mm256_storeu_ps(values + k, value);
  }
}

#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool WideSupported() {
#ifdef MORVA_WIDE_LANES
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

LaneKind &ChosenKind() {
  static LaneKind kind = WideSupported() ? LaneKind::WIDE : LaneKind::PLAIN;
  return kind;
}

bool Wide() {
#ifdef MORVA_WIDE_LANES
  return ChosenKind() == LaneKind::WIDE;
#else
  return false;
#endif
}

// A node still to be visited, with its pieces in levels[level].child[slot].
struct PendingNode {
  int node;
  int level;
  int slot;
};

}  // namespace

bool LaneKindAvailable(LaneKind kind) { return kind == LaneKind::PLAIN || WideSupported(); }

bool UseLaneKind(LaneKind kind) {
  if (!LaneKindAvailable(kind)) return false;
  ChosenKind() = kind;
  return true;
}

void AreaPairValues(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                    float *values) {
#ifdef MORVA_WIDE_LANES
  if (Wide()) return AreaPairValuesWide(lit, e, intensity, factor, values);
#endif
  AreaPairValuesPlain(lit, e, intensity, factor, values);
}

void FamilySegmentsAreClear(const FamilyTree &tree, FamilySegments &segments) {
  const int count = segments.count;
  if (tree.root < 0) {
    // A family cut down to one leaf: every piece ends there.
    for (int k = 0; k < count; k++) segments.clear[k] = tree.root != LEAF_SOLID;
    return;
  }
  NodeVisit visit = VisitNodePlain;
#ifdef MORVA_WIDE_LANES
  if (Wide()) visit = VisitNodeWide;
#endif
  thread_local std::vector<Level> levels(2);
  thread_local std::vector<PendingNode> pending;
  const int chunks = (count + LANES - 1) / LANES;
  uint8_t blocked[CHUNKS];
  uint8_t first_present[CHUNKS];
  for (int c = 0; c < chunks; c++) {
    const int used = count - c * LANES < LANES ? count - c * LANES : LANES;
    // Lanes past the last segment hold no piece (their ends are set so that
    // nothing undefined is read).
    for (int i = used; i < LANES; i++)
      for (int a = 0; a < 3; a++)
        segments.chunks[c].front[a][i] = segments.chunks[c].back[a][i] = 0;
    first_present[c] = (uint8_t)((1u << used) - 1);
    blocked[c] = 0;
  }
  pending.clear();
  pending.push_back({tree.root, 0, 0});
  while (!pending.empty()) {
    const PendingNode at = pending.back();
    pending.pop_back();
    if ((int)levels.size() < at.level + 2) levels.resize(at.level + 2);
    const Level &from = levels[at.level];
    const Chunk *in = at.level == 0 ? segments.chunks : from.child[at.slot];
    const uint8_t *present = at.level == 0 ? first_present : from.present[at.slot];
    bool reached[2];
    const TraceNode &t = tree.nodes[at.node];
    visit(t, in, present, levels[at.level + 1], chunks, blocked, reached);
    // The front child is visited first (pushed last); the order changes no
    // answer.
    for (int k = 1; k >= 0; k--)
      if (t.children[k] >= 0 && reached[k]) pending.push_back({t.children[k], at.level + 1, k});
  }
  for (int k = 0; k < count; k++) segments.clear[k] = !(blocked[k / LANES] >> (k % LANES) & 1);
}
