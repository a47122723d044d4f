// Pair values and family walks, eight lanes at a time (see pair_lanes.h).
//
// The family walk: LineIsClear's walk sends the piece of a segment that reaches a node to one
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
// The functions of each vector section are built for its instruction set;
// they only run when the processor has it.
#define TARGET_512 __attribute__((target("avx512f,avx512vl")))
#define TARGET_256 __attribute__((target("avx2")))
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

// One pair after the other, as the pair loop forms each value.
void AreaPairValuesScalar(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                          float *values) {
  for (int k = 0; k < lit.count; k++) {
    const double r = PairDistance(Vector3{lit.at[0][k], lit.at[1][k], lit.at[2][k]}, e);
    values[k] = (float)(intensity / (r * r) * factor);
  }
}

#ifdef MORVA_WIDE_LANES
// ---- 512-bit vectors ----
#if defined(__GNUC__) && !defined(__clang__)
// The compiler's own conversion intrinsics start from an undefined register,
// which its flow analysis reports as a value that may be uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// p . normal - distance for eight points, summed as the walk sums it.
TARGET_512 inline __m512d PlaneDistances(const __m256 *p, __m512d n0, __m512d n1, __m512d n2,
                                         __m512d dist) {
  __m512d sum = _mm512_mul_pd(_mm512_cvtps_pd(p[0]), n0);
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(p[1]), n1));
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(p[2]), n2));
  return _mm512_sub_pd(sum, dist);
}

// Eight lanes in one register: the same double operations in the same order
// per lane (comparisons ordered, so a value that is not a number fails each
// as in C), the cut point rounded to float to nearest.
TARGET_512 void VisitNode512(const TraceNode &t, const Chunk *in, const uint8_t *present,
                             Level &out, int chunks, uint8_t *blocked, bool reached[2]) {
  const int kids[2] = {t.children[0], t.children[1]};
  // A piece that crosses a node with a solid child stops its segment, so its
  // halves are not needed.
  const bool solid_child = kids[0] == LEAF_SOLID || kids[1] == LEAF_SOLID;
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
    if (crossing && !solid_child) {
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

TARGET_512 void AreaPairValues512(const LanePoints &lit, const Vector3 &e, float intensity,
                                  double factor, float *values) {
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- 256-bit vectors: each group of eight double lanes is two registers of
// four, in the same operations ----
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Doubles8 {
  __m256d low, high;
};

TARGET_256 inline Doubles8 Widen(__m256 v) {
  return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
}
TARGET_256 inline __m256 Narrow(Doubles8 v) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(v.low)),
                              _mm256_cvtpd_ps(v.high), 1);
}
TARGET_256 inline Doubles8 Broadcast(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
TARGET_256 inline Doubles8 Add(Doubles8 a, Doubles8 b) {
  return {_mm256_add_pd(a.low, b.low), _mm256_add_pd(a.high, b.high)};
}
TARGET_256 inline Doubles8 Sub(Doubles8 a, Doubles8 b) {
  return {_mm256_sub_pd(a.low, b.low), _mm256_sub_pd(a.high, b.high)};
}
TARGET_256 inline Doubles8 Mul(Doubles8 a, Doubles8 b) {
  return {_mm256_mul_pd(a.low, b.low), _mm256_mul_pd(a.high, b.high)};
}
TARGET_256 inline Doubles8 Div(Doubles8 a, Doubles8 b) {
  return {_mm256_div_pd(a.low, b.low), _mm256_div_pd(a.high, b.high)};
}
// Bit i set where lane i compares true (an ordered comparison).
template <int Compare>
TARGET_256 inline unsigned Mask(Doubles8 a, Doubles8 b) {
  return (unsigned)_mm256_movemask_pd(_mm256_cmp_pd(a.low, b.low, Compare)) |
         (unsigned)_mm256_movemask_pd(_mm256_cmp_pd(a.high, b.high, Compare)) << 4;
}
// b in the lanes whose bit is set in mask, a in the others.
TARGET_256 inline __m256 Blend(unsigned mask, __m256 a, __m256 b) {
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i set =
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32((int)mask), bits), bits);
  return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(set));
}
TARGET_256 inline Doubles8 Blend(unsigned mask, Doubles8 a, Doubles8 b) {
  const __m256i bits = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256i low = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(mask), bits), bits);
  const __m256i high =
      _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(mask >> 4), bits), bits);
  return {_mm256_blendv_pd(a.low, b.low, _mm256_castsi256_pd(low)),
          _mm256_blendv_pd(a.high, b.high, _mm256_castsi256_pd(high))};
}

TARGET_256 inline Doubles8 PlaneDistances(const __m256 *p, Doubles8 n0, Doubles8 n1, Doubles8 n2,
                                          Doubles8 dist) {
  Doubles8 sum = Mul(Widen(p[0]), n0);
  sum = Add(sum, Mul(Widen(p[1]), n1));
  sum = Add(sum, Mul(Widen(p[2]), n2));
  return Sub(sum, dist);
}

TARGET_256 void VisitNode256(const TraceNode &t, const Chunk *in, const uint8_t *present,
                             Level &out, int chunks, uint8_t *blocked, bool reached[2]) {
  const int kids[2] = {t.children[0], t.children[1]};
  // A piece that crosses a node with a solid child stops its segment, so its
  // halves are not needed.
  const bool solid_child = kids[0] == LEAF_SOLID || kids[1] == LEAF_SOLID;
  const bool axial = (unsigned)t.type < 3;  // any other type: a general plane
  const int axis = axial ? t.type : 0;
  const Doubles8 n0 = Broadcast(t.normal[0]), n1 = Broadcast(t.normal[1]),
                 n2 = Broadcast(t.normal[2]), dist = Broadcast(t.distance);
  const Doubles8 above = Broadcast(-TRACE_EPSILON), below = Broadcast(TRACE_EPSILON);
  const Doubles8 zero = Broadcast(0);
  unsigned any[2] = {0, 0};
  for (int c = 0; c < chunks; c++) {
    const Chunk &piece = in[c];
    const unsigned here = present[c] & ~blocked[c] & 0xffu;
    if (!here) {
      out.present[0][c] = out.present[1][c] = 0;
      continue;
    }
    __m256 front[3], back[3];
    for (int a = 0; a < 3; a++) {
      front[a] = _mm256_load_ps(piece.front[a]);
      back[a] = _mm256_load_ps(piece.back[a]);
    }
    Doubles8 front_d, back_d;
    if (axial) {
      front_d = Sub(Widen(front[axis]), dist);
      back_d = Sub(Widen(back[axis]), dist);
    } else {
      front_d = PlaneDistances(front, n0, n1, n2, dist);
      back_d = PlaneDistances(back, n0, n1, n2, dist);
    }
    const unsigned to_front = Mask<_CMP_GT_OQ>(front_d, above) & Mask<_CMP_GT_OQ>(back_d, above);
    const unsigned to_back =
        ~to_front & Mask<_CMP_LT_OQ>(front_d, below) & Mask<_CMP_LT_OQ>(back_d, below);
    const unsigned crossing = here & ~to_front & ~to_back;
    const unsigned go[2] = {here & (to_front | crossing), here & (to_back | crossing)};
    if (crossing && !solid_child) {
      const unsigned near_back = Mask<_CMP_LT_OQ>(front_d, zero);
      const Doubles8 frac = Div(front_d, Sub(front_d, back_d));
      __m256 mid[3];
      for (int a = 0; a < 3; a++) {
        const Doubles8 f = Widen(front[a]);
        mid[a] = Narrow(Add(f, Mul(frac, Sub(Widen(back[a]), f))));
      }
      const unsigned mid_ends[2] = {crossing & ~near_back, crossing & near_back};
      const unsigned mid_starts[2] = {mid_ends[1], mid_ends[0]};
      for (int k = 0; k < 2; k++) {
        if (kids[k] < 0) continue;
        Chunk &to = out.child[k][c];
        for (int a = 0; a < 3; a++) {
          _mm256_store_ps(to.front[a], Blend(mid_starts[k], front[a], mid[a]));
          _mm256_store_ps(to.back[a], Blend(mid_ends[k], back[a], mid[a]));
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
        blocked[c] |= (uint8_t)go[k];
      else if (kids[k] >= 0)
        out.present[k][c] = (uint8_t)go[k], any[k] |= go[k];
    }
  }
  reached[0] = any[0] != 0;
  reached[1] = any[1] != 0;
}

TARGET_256 void AreaPairValues256(const LanePoints &lit, const Vector3 &e, float intensity,
                                  double factor, float *values) {
  const __m256 e0 = _mm256_set1_ps(e[0]), e1 = _mm256_set1_ps(e[1]), e2 = _mm256_set1_ps(e[2]);
  const Doubles8 zero = Broadcast(0), one = Broadcast(1);
  const Doubles8 numerator = Broadcast(intensity), scale = Broadcast(factor);
  for (int k = 0; k < lit.count; k += LANES) {
    const Doubles8 d0 = Widen(_mm256_sub_ps(_mm256_load_ps(&lit.at[0][k]), e0));
    const Doubles8 d1 = Widen(_mm256_sub_ps(_mm256_load_ps(&lit.at[1][k]), e1));
    const Doubles8 d2 = Widen(_mm256_sub_ps(_mm256_load_ps(&lit.at[2][k]), e2));
    Doubles8 sum = Add(zero, Mul(d0, d0));
    sum = Add(sum, Mul(d1, d1));
    sum = Add(sum, Mul(d2, d2));
    Doubles8 r = {_mm256_sqrt_pd(sum.low), _mm256_sqrt_pd(sum.high)};
    r = Blend(Mask<_CMP_EQ_OQ>(r, zero), r, one);
    _mm256_storeu_ps(values + k, Narrow(Mul(Div(numerator, Mul(r, r)), scale)));
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool KindSupported(LaneKind kind) {
  switch (kind) {
    case LaneKind::SCALAR:
      return true;
#ifdef MORVA_WIDE_LANES
    case LaneKind::VECTOR_256:
      return __builtin_cpu_supports("avx2");
    case LaneKind::VECTOR_512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

LaneKind &ChosenKind() {
#ifdef MORVA_LANE_KIND
  // A build that works one way only (the scalar way on a processor that
  // does not have it).
  static LaneKind kind =
      KindSupported(LaneKind::MORVA_LANE_KIND) ? LaneKind::MORVA_LANE_KIND : LaneKind::SCALAR;
#else
  static LaneKind kind = KindSupported(LaneKind::VECTOR_512)   ? LaneKind::VECTOR_512
                         : KindSupported(LaneKind::VECTOR_256) ? LaneKind::VECTOR_256
                                                               : LaneKind::SCALAR;
#endif
  return kind;
}

// A node still to be visited, with its pieces in levels[level].child[slot].
// (Without vector lanes, as on other processors, nothing walks this way.)
struct PendingNode {
  int node;
  int level;
  int slot;
};

// The family walk with visit: the nodes in depth-first order, the front
// child first (the order changes no answer).
[[maybe_unused]] void WalkTogether(const FamilyTree &tree, FamilySegments &segments,
                                   NodeVisit visit) {
  const int count = segments.count;
  // Never destroyed: see "Per-thread objects" in common/platform.h.
  thread_local std::vector<Level> &levels = *new std::vector<Level>(1);
  thread_local std::vector<PendingNode> &pending = *new std::vector<PendingNode>;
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
  // The root's pieces are the segments; the children of a node at level L
  // find theirs in levels[L].
  pending.clear();
  pending.push_back({tree.root, -1, 0});
  while (!pending.empty()) {
    const PendingNode at = pending.back();
    pending.pop_back();
    if ((int)levels.size() < at.level + 2) levels.resize(at.level + 2);
    const Chunk *in = at.level < 0 ? segments.chunks : levels[at.level].child[at.slot];
    const uint8_t *present = at.level < 0 ? first_present : levels[at.level].present[at.slot];
    bool reached[2];
    const TraceNode &t = tree.nodes[at.node];
    visit(t, in, present, levels[at.level + 1], chunks, blocked, reached);
    for (int k = 1; k >= 0; k--)
      if (t.children[k] >= 0 && reached[k]) pending.push_back({t.children[k], at.level + 1, k});
  }
  for (int k = 0; k < count; k++) segments.clear[k] = !(blocked[k / LANES] >> (k % LANES) & 1);
}

// The family walk one segment after the other, two walks side by side.
void WalkOneByOne(const FamilyTree &tree, FamilySegments &segments) {
  auto end = [&](int k, bool back) {
    const LaneChunk &chunk = segments.chunks[k / LANES];
    const float(&at)[3][LANES] = back ? chunk.back : chunk.front;
    return Vector3{at[0][k % LANES], at[1][k % LANES], at[2][k % LANES]};
  };
  int k = 0;
  for (; k + 1 < segments.count; k += 2)
    LinesAreClearOnFamily(tree, end(k, false), end(k, true), end(k + 1, false), end(k + 1, true),
                          segments.clear[k], segments.clear[k + 1]);
  if (k < segments.count)
    segments.clear[k] = LineIsClearOnFamily(tree, end(k, false), end(k, true));
}

}  // namespace

bool LaneKindAvailable(LaneKind kind) { return KindSupported(kind); }

bool PairLanesWalkTogether() { return ChosenKind() != LaneKind::SCALAR; }

bool UseLaneKind(LaneKind kind) {
  if (!KindSupported(kind)) return false;
  ChosenKind() = kind;
  return true;
}

void AreaPairValues(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                    float *values) {
  switch (ChosenKind()) {
#ifdef MORVA_WIDE_LANES
    case LaneKind::VECTOR_512:
      return AreaPairValues512(lit, e, intensity, factor, values);
    case LaneKind::VECTOR_256:
      return AreaPairValues256(lit, e, intensity, factor, values);
#endif
    default:
      return AreaPairValuesScalar(lit, e, intensity, factor, values);
  }
}

void FamilySegmentsAreClear(const FamilyTree &tree, FamilySegments &segments) {
  if (tree.root < 0) {
    // A family cut down to one leaf: every piece ends there.
    for (int k = 0; k < segments.count; k++) segments.clear[k] = tree.root != LEAF_SOLID;
    return;
  }
  switch (ChosenKind()) {
#ifdef MORVA_WIDE_LANES
    case LaneKind::VECTOR_512:
      return WalkTogether(tree, segments, VisitNode512);
    case LaneKind::VECTOR_256:
      return WalkTogether(tree, segments, VisitNode256);
#endif
    default:
      return WalkOneByOne(tree, segments);
  }
}
