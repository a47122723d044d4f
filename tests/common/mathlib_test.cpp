// Tests of the vector math: results and their exact float/double precision.
#include "common/mathlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

// Bitwise comparison, so that -0 and 0 or two NaNs are told apart.
bool SameBits(float a, float b) { return memcmp(&a, &b, 4) == 0; }

// Non-fatal expectations report all three components even when the first one differs. Because bits
// are compared, an expected 0 rejects a result of -0.
void ExpectVector(const Vector3 &got, float x, float y, float z) {
  EXPECT_TRUE(SameBits(got[0], x)) << got[0] << " != " << x;
  EXPECT_TRUE(SameBits(got[1], y)) << got[1] << " != " << y;
  EXPECT_TRUE(SameBits(got[2], z)) << got[2] << " != " << z;
}

}  // namespace

// ---- VecEqual ---------------------------------------------------------------

struct EqualCase {
  Vector3 a, b;
  int expected;
};

class VecEqualTest : public ::testing::TestWithParam<EqualCase> {};

// Both argument orders must give the same answer, so the sign of a difference can't matter.
TEST_P(VecEqualTest, AllowsADifferenceOfUpTo0001PerComponent) {
  EXPECT_EQ(VecEqual(GetParam().a, GetParam().b), GetParam().expected);
  EXPECT_EQ(VecEqual(GetParam().b, GetParam().a), GetParam().expected);
}

// A NaN is unequal even to the same NaN at the same place. A check that only rejects when the
// difference is greater than the tolerance would let it through, since every ordered comparison
// with NaN is false.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VecEqualTest,
    ::testing::Values(
        EqualCase{V(0, 0, 0), V(0, 0, 0), 1}, EqualCase{V(0, 0, 0), V(0.001f, 0, 0), 1},
        EqualCase{V(0, 0, 0), V(0.002f, 0, 0), 0}, EqualCase{V(0, 0, 0), V(0, 0, 0.002f), 0},
        // Each component on its own decides.
        EqualCase{V(0, 0, 0), V(0, 0.001f, 0), 1}, EqualCase{V(0, 0, 0), V(0, 0, 0.001f), 1},
        EqualCase{V(0, 0, 0), V(0, 0.002f, 0), 0}, EqualCase{V(0, 0, 0), V(0, -0.002f, 0), 0},
        EqualCase{V(5, 6, 7), V(5.0005f, 5.9995f, 7), 1},
        EqualCase{V(100, 0, 0), V(100.0009f, 0, 0), 1},
        EqualCase{V(100, 0, 0), V(100.002f, 0, 0), 0}, EqualCase{V(1, 2, 3), V(1, 2, 4), 0},
        EqualCase{V(0, 0, 0), V(std::numeric_limits<float>::quiet_NaN(), 0, 0), 0},
        EqualCase{V(0, std::numeric_limits<float>::quiet_NaN(), 0),
                  V(0, std::numeric_limits<float>::quiet_NaN(), 0), 0},
        EqualCase{V(0, 0, 0), V(0, 0, std::numeric_limits<float>::infinity()), 0}));

// The exact match requires the double value: 0.001f widened to double is about 0.0010000000475 and
// would fail here.
TEST(VecEqual, ToleranceIsTheNamedConstant) { EXPECT_EQ(VEC_EQUAL_TOLERANCE, 0.001); }

// ---- RoundNearest --------------------------------------------------------------

struct RoundCase {
  float x, expected;
};

class RoundNearestTest : public ::testing::TestWithParam<RoundCase> {};

// Halves go towards positive infinity, not away from zero or to even: -1.5 gives -1 and 2.5 gives
// 3. The bitwise check also requires -0.5 to give +0 instead of -0.
TEST_P(RoundNearestTest, RoundsHalvesUpwards) {
  EXPECT_TRUE(SameBits(RoundNearest(GetParam().x), GetParam().expected))
      << GetParam().x << " -> " << RoundNearest(GetParam().x);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundNearestTest,
                         ::testing::Values(RoundCase{0.5f, 1}, RoundCase{-0.5f, 0.0f},
                                           RoundCase{-1.5f, -1}, RoundCase{1.25f, 1},
                                           RoundCase{2.5f, 3}, RoundCase{-2.5f, -2},
                                           // In float 0.49999997 + 0.5 would round to 1.
                                           RoundCase{0.49999997f, 0}, RoundCase{-0.49999997f, 0},
                                           RoundCase{7.0f, 7}, RoundCase{-7.0f, -7},
                                           // x + 0.5 is formed in double: in float it would
                                           // round up to 16777216.
                                           RoundCase{16777215.0f, 16777215.0f},
                                           RoundCase{8388609.0f, 8388609.0f}));

// ---- VecLength, VecDot ------------------------------------------------------------

TEST(VecLength, SumsTheSquaresInDoubleAndIsNotRoundedToFloat) {
  EXPECT_EQ(VecLength(V(3, 0, 4)), 5.0);
  EXPECT_EQ(VecLength(V(0, 0, 0)), 0.0);
  // 4096^2 + 1 is exact in double only; the result stays a double.
  EXPECT_EQ(VecLength(V(4096, 1, 0)), std::sqrt(16777217.0));
  // 4096 squared is 2^24, where neighbouring floats are 2 apart, so a float sum would drop the 1
  // and give exactly 4096.
  EXPECT_NE(VecLength(V(4096, 1, 0)), 4096.0);
  EXPECT_EQ(VecLength(V(1, 1, 1)), std::sqrt(3.0));
  // The square root of 3 has no exact float, so a result that passed through float on its way out
  // would equal the right-hand side and fail.
  EXPECT_NE(VecLength(V(1, 1, 1)), (double)(float)std::sqrt(3.0));
}

TEST(VecDot, SumsTheProductsInDoubleInOrderXYZ) {
  EXPECT_EQ(VecDot(V(1, 2, 3), V(4, 5, 6)), 32.0);
  // In float 16777216 + 1 would be lost.
  EXPECT_EQ(VecDot(V(16777216, 1, 0), V(1, 1, 0)), 16777217.0);
  // A product that is exact only in double.
  const float a = 1.0f + 0x1p-20f;
  // The square is 1 + 2^-19 + 2^-40. Its last term fits in the 53 bits of a double but not in the
  // 24 of a float.
  EXPECT_EQ(VecDot(V(a, 0, 0), V(a, 0, 0)), (double)a * a);
  EXPECT_NE(VecDot(V(a, 0, 0), V(a, 0, 0)), (double)(a * a));
  // Order of summation: (1e20 + 1) - 1e20 is 0 in double, while any other
  // order would give 1.
  EXPECT_EQ(VecDot(V(1e20f, 1, -1e20f), V(1, 1, 1)), ((double)1e20f + 1.0) - (double)1e20f);
}

// ---- VecMulAdd, VecCross, VecScale, VecSubtract, VecAdd ------------------------

TEST(VecMulAdd, FormsEachComponentInDoubleAndStoresItAsFloat) {
  // These inputs make the point of rounding visible: about -16.596 + 0.1 * 99.437 = -6.652, where
  // the two ways of computing it differ only in the last bits.
  const float a = -0x1.098798p+4f, b = 0x1.8dbf74p+6f;
  Vector3 out;
  VecMulAdd(V(a, 1, 0), 0.1, V(b, 2, 5), out);
  ExpectVector(out, -0x1.a9b8dap+2f, 1.2f, 0.5f);
  // Rounding the product first would have given a different float.
  EXPECT_NE(a + (float)(0.1 * b), out[0]);
}

TEST(VecMulAdd, OutputMayBeAnInput) {
  Vector3 v = V(1, 2, 3);
  // Each result component depends only on the same component of the inputs, so writing in place
  // can't spoil a later one: 1 + 2 * 1 = 3, then 6 and 9.
  VecMulAdd(v, 2.0, v, v);
  ExpectVector(v, 3, 6, 9);
}

TEST(VecCross, FollowsTheRightHandRuleInDouble) {
  Vector3 out;
  VecCross(V(1, 0, 0), V(0, 1, 0), out);
  ExpectVector(out, 0, 0, 1);
  // Swapping the operands flips the sign, which catches exchanged terms in the formula.
  VecCross(V(0, 1, 0), V(1, 0, 0), out);
  ExpectVector(out, 0, 0, -1);
  VecCross(V(0, 0, 1), V(1, 0, 0), out);
  ExpectVector(out, 0, 1, 0);

  // The two products are about 3812.12 and 7435.81, so z is near -3623.69. Rounding each product
  // to float before subtracting changes the stored result.
  const float a = 0x1.6084fp+5f, b = 0x1.5a0bcp+6f, c = -0x1.8fe894p+6f, d = -0x1.29801cp+6f;
  // out.z = a.x * b.y - a.y * b.x with a = (a, c, 0), b = (d, b, 0).
  VecCross(V(a, c, 0), V(d, b, 0), out);
  EXPECT_TRUE(SameBits(out[2], -0x1.c4f60cp+11f)) << out[2];
  EXPECT_NE(a * b - c * d, out[2]);  // what float products would give
}

TEST(VecScale, MultipliesEveryComponent) {
  Vector3 out;
  VecScale(V(1, -2, 0.5f), 4.0f, out);
  ExpectVector(out, 4, -8, 2);
  Vector3 v = V(3, 6, 9);
  // The scale is a rounded reciprocal, so the expected values repeat the same float multiplication
  // instead of assuming exact thirds.
  VecScale(v, 1.0f / 3.0f, v);
  ExpectVector(v, 3 * (1.0f / 3.0f), 6 * (1.0f / 3.0f), 9 * (1.0f / 3.0f));
}

TEST(VecSubtractAddCopyNegate, WorkPerComponent) {
  Vector3 out;
  VecSubtract(V(5, 7, 9), V(1, 2, 3), out);
  ExpectVector(out, 4, 5, 6);
  VecAdd(V(0.1f, 0.2f, 0.3f), V(1, 2, 3), out);
  ExpectVector(out, 0.1f + 1.0f, 0.2f + 2.0f, 0.3f + 3.0f);
  Vector3 copy;
  VecCopy(out, copy);
  ExpectVector(copy, out[0], out[1], out[2]);
  // Negation works in place on the copy, leaving the source vector unchanged for the comparison
  // that follows.
  VecNegate(copy);
  ExpectVector(copy, -out[0], -out[1], -out[2]);
  Vector3 v = V(1, 2, 3);
  VecSubtract(v, v, v);
  ExpectVector(v, 0, 0, 0);
}

// ---- VecNormalize -----------------------------------------------------------------

TEST(VecNormalize, LeavesAZeroVectorAndReturnsZero) {
  Vector3 v = V(0, 0, 0);
  // Dividing by a zero length would turn the components into NaN, so this case must skip the
  // division.
  EXPECT_EQ(VecNormalize(v), 0.0f);
  ExpectVector(v, 0, 0, 0);
}

TEST(VecNormalize, DividesByTheLengthAndReturnsItAsFloat) {
  Vector3 v = V(3, 0, 4);
  EXPECT_EQ(VecNormalize(v), 5.0f);
  ExpectVector(v, (float)(3.0 / 5.0), 0, (float)(4.0 / 5.0));
  EXPECT_EQ(v[0], 0.6f);
  EXPECT_EQ(v[2], 0.8f);

  // Only the returned length is rounded to float; the expected components are divided by the full
  // double length.
  Vector3 w = V(1, 1, 1);
  const double length = std::sqrt(3.0);
  EXPECT_EQ(VecNormalize(w), (float)length);
  ExpectVector(w, (float)(1.0 / length), (float)(1.0 / length), (float)(1.0 / length));
}

TEST(VecNormalize, ATinyButNonZeroVectorStillDivides) {
  // The square, 1e-60, is below the smallest positive float and would become 0 there, making this
  // look like a zero vector. Double keeps it, and no minimum length may be applied either.
  Vector3 v = V(1e-30f, 0, 0);
  const float length = VecNormalize(v);
  EXPECT_EQ(length, 1e-30f);
  ExpectVector(v, 1, 0, 0);
}
