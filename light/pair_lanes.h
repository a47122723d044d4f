// The area pass's work on many pairs of points at once, eight lanes at a
// time: the values of the pairs of an emitter point and a cluster of
// samples, and the walks of the segments between two clusters made together
// on their family tree (each node visited once for all the pieces that
// reach it). Every lane forms its value with the same operations in the same
// order as the one-pair code, so the results are the same to the last bit.
#pragma once

#include <cmath>

#include "common/mathlib.h"
#include "light/trace.h"

// |p - e| as VecLength forms it (the difference rounded to float, the squares
// summed in double from 0), 1 for a length of exactly 0: written out here so
// that the pair loop does not call out for it.
inline double PairDistance(const Vector3 &p, const Vector3 &e) {
  const float d0 = p[0] - e[0], d1 = p[1] - e[1], d2 = p[2] - e[2];
  double sum = 0;
  sum += (double)d0 * d0;
  sum += (double)d1 * d1;
  sum += (double)d2 * d2;
  const double r = std::sqrt(sum);
  return r == 0 ? 1 : r;
}

inline constexpr int PAIR_LANES = 8;

// The pieces of eight segments, their ends in columns.
struct alignas(64) LaneChunk {
  float front[3][PAIR_LANES];
  float back[3][PAIR_LANES];
};

// The segments of one family walk. After FamilySegmentsAreClear, clear[k]
// is LineIsClear(start k, end k).
struct FamilySegments {
  static constexpr int MAX = 256;
  int count = 0;
  LaneChunk chunks[MAX / PAIR_LANES];
  int clear[MAX];

  void Clear() { count = 0; }
  // Adds a segment; the caller keeps count below MAX.
  void Add(const Vector3 &from, const Vector3 &to) {
    LaneChunk &chunk = chunks[count / PAIR_LANES];
    const int lane = count % PAIR_LANES;
    for (int a = 0; a < 3; a++) {
      chunk.front[a][lane] = from[a];
      chunk.back[a][lane] = to[a];
    }
    count++;
  }
};

// Fills segments.clear: every segment, which runs from the first box of the
// family to its second, is walked on tree with LineIsClear's distances,
// tests and split points, so each answer is LineIsClear's.
void FamilySegmentsAreClear(const FamilyTree &tree, FamilySegments &segments);

// Up to MAX points in columns (the sample points of one cluster).
struct LanePoints {
  static constexpr int MAX = 16;
  int count = 0;
  alignas(64) float at[3][MAX];
};

// values[k] = (float)(intensity / (r x r) x factor) for r the distance from
// point k of lit to emitter point e as the pair loop forms it: the
// difference rounded to float, its squares summed in double, the square
// root, 1 for a length of exactly 0. values has room for lit.count rounded
// up to a whole number of PAIR_LANES (the places past lit.count get values of
// the padding points).
void AreaPairValues(const LanePoints &lit, const Vector3 &e, float intensity, double factor,
                    float *values);

// How the lanes are worked: one pair after the other (the family's segments
// walked two at a time), or eight lanes in 256-bit or in 512-bit vectors
// (x86-64 processors that have them). All give the same results; the widest
// one the processor has is used unless a test asks for another.
enum class LaneKind { SCALAR, VECTOR_256, VECTOR_512 };
bool LaneKindAvailable(LaneKind kind);
// True when the lanes are worked in vectors, where walking all the pairs of
// a family together pays; one pair after the other, walking them emitter
// point by emitter point is faster.
bool PairLanesWalkTogether();
// Makes all later work use kind; false (and no change) when the processor
// does not have it.
bool UseLaneKind(LaneKind kind);
