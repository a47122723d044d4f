// The corner cases of the common library in one place, each with the exact
// value it must give: case-blind compares of sky names, token reading of an
// entity line, vector equality per component and rounding of halves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "common/mathlib.h"

namespace {

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

TEST(CommonEdgeCases, SkyNamesCompareOverThreeLettersButNotWhole) {
  struct Case {
    const char *a, *b;
    int n;  // 0: the whole names
    int expected;
  } cases[] = {
      {"SKY1", "sky", 3, 0}, {"Sky9", "sky", 3, 0}, {"sky", "SKY1", 0, -1},
      {"SKY1", "sky", 0, -1}, {"SKY", "sky", 0, 0}, {"asky", "sky", 3, -1},
  };
  for (const Case &c : cases) {
    const int got = c.n ? CaseEqualN(c.a, c.b, c.n) : CaseEqual(c.a, c.b);
    EXPECT_EQ(got, c.expected) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(CommonEdgeCases, AnEntityLineGivesItsFourTokensAfterASkippedCommentLine) {
  const char *data = "// {\"ignored\" \"line\"}\n{\"classname\" \"light\"}";
  std::vector<std::string> tokens;
  while ((data = ParseToken(data)) != nullptr) tokens.push_back(token_text);
  EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classname", "light", "}"}));
}

TEST(CommonEdgeCases, VecEqualFindsADifferenceInAnyOneComponent) {
  for (int axis = 0; axis < 3; axis++) {
    Vector3 near = V(0, 0, 0), far = V(0, 0, 0);
    near[axis] = 0.001f;
    far[axis] = 0.002f;
    EXPECT_EQ(VecEqual(V(0, 0, 0), near), 1) << axis;
    EXPECT_EQ(VecEqual(V(0, 0, 0), far), 0) << axis;
  }
}

TEST(CommonEdgeCases, NormalizeAndCrossGiveTheExactValues) {
  Vector3 v = V(3, 0, 4);
  EXPECT_EQ(VecNormalize(v), 5.0f);
  EXPECT_EQ(v[0], 0.6f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.8f);
  Vector3 zero = V(0, 0, 0);
  EXPECT_EQ(VecNormalize(zero), 0.0f);
  EXPECT_EQ(zero[0], 0.0f);
  EXPECT_EQ(zero[1], 0.0f);
  EXPECT_EQ(zero[2], 0.0f);
  Vector3 out;
  VecCross(V(1, 0, 0), V(0, 1, 0), out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(RoundNearest(0.5f), 1.0f);
  EXPECT_EQ(RoundNearest(-0.5f), 0.0f);
  EXPECT_EQ(RoundNearest(-1.5f), -1.0f);
  EXPECT_EQ(RoundNearest(1.25f), 1.0f);
}

}  // namespace
