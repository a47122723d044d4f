// Point and area light sampling, style slots, the lighting space and the
// conversion of light maps to bytes.

#include "light/lightface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "light/driver.h"
#include "light/entities.h"
#include "light/settings.h"
#include "light/state.h"
#include "light/trace.h"
#include "lightfixture.h"
#include "support/bspbuild.h"
#include "testkit.h"

using lightfixture::AddEntity;
using lightfixture::AddLight;
using lightfixture::Leaf;
using lightfixture::Rectangle;
using lightfixture::SetSamples;
using lightfixture::V;
using lightfixture::WorldBuilder;

namespace {

// Each test builds a small world, fills a sample record or calls the face functions, and then
// reads back style slots, light values, stored bytes, counters or printed text. The light
// settings, work tables, counters and `bsp` are shared global state, so a test resets them first
// and sets its options before it lights anything. The first tests call one pass at a time on a
// hand-made record, the middle ones run `LightFace` on small rooms, and the last ones compare
// whole results with the plain reimplementation in namespace `literal`.
class LightFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLight();
    // Fatal errors must throw here so that `ExpectFatal` can catch the message and the test can go
    // on. Loops below that call `ResetLight` again also set this mode again.
    SetFatalMode(FatalMode::Throw);
    info_ = std::make_unique<FaceLightInfo>();
    // Clearing by bytes holds as long as `FaceLightInfo` is plain data. A member with a
    // constructor, such as a vector, would be corrupted by this.
    memset(info_.get(), 0, sizeof(FaceLightInfo));
  }
  // The mode is global, so it is put back for tests that do not use this fixture.
  void TearDown() override { SetFatalMode(FatalMode::Exit); }

  // An empty cube of 2000 units around the origin, nothing inside.
  void OpenWorld() {
    WorldBuilder world;
    const int room = world.AddLeaf(LEAF_EMPTY);
    world.BoxRoom(V(-1000, -1000, -1000), V(1000, 1000, 1000), Leaf(room));
    world.Finish();
  }

  // The same cube with a solid slab from z = 50 to z = 60 across it.
  void SlabWorld() {
    WorldBuilder world;
    const int lower = world.AddLeaf(LEAF_EMPTY);
    const int upper = world.AddLeaf(LEAF_EMPTY);
    const int top = world.Node(world.AxialPlane(2, 60));
    const int bottom = world.Node(world.AxialPlane(2, 50));
    // Two nodes make the slab. A point at z = 55 is in front of the plane at 50 and behind the one
    // at 60, so it ends in leaf 0, the solid one. A point at 70 ends in `upper` and one at 0 in
    // `lower`.
    world.SetChildren(top, Leaf(upper), Leaf(0));
    world.SetChildren(bottom, top, Leaf(lower));
    world.BoxRoom(V(-1000, -1000, -1000), V(1000, 1000, 1000), bottom);
    world.Finish();
  }

  // A reference into the global entity table, with the index that `AddLight` or `AddEntity`
  // returned. Changes through it are seen by the passes directly.
  LightEntity &Entity(int n) { return light_work.light_entities.entities[n]; }
  FaceLightInfo &info() { return *info_; }

  // One record serves all calls of a test. `ResetLight` does not reach it, so a loop over cases
  // relies on `SetSamples` or the pass under test to start it afresh.
  std::unique_ptr<FaceLightInfo> info_;
};

// ---- AddPointLight ----------------------------------------------------------

struct PointCase {
  const char *name;
  float dist_factor;
  float wait;
  float expected;
};

// The sample lies straight below the light, so the angle factor 0.5 + 0.5 x cosine is 1 and the
// result shows the distance rule alone. The `-dist` factor and the light's `wait` both multiply
// the distance, not the brightness.
TEST_F(LightFaceTest, PointLightFallsOffLinearlyWithScaledDistance) {
  const PointCase cases[] = {
      {"plain", 1, 1, 200},        // (300 - 100) x 1
      {"-dist 2", 2, 1, 100},      // (300 - 200) x 1
      {"wait 0.5", 1, 0.5f, 250},  // (300 - 50) x 1
  };
  for (const PointCase &c : cases) {
    SCOPED_TRACE(c.name);
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    OpenWorld();
    light_settings.dist_factor = c.dist_factor;
    const int n = AddLight(V(0, 0, 100), 300);
    Entity(n).wait = c.wait;
    SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0)});
    AddPointLight(Entity(n), info());
    ASSERT_EQ(info().map_count, 1);
    EXPECT_EQ(info().map_styles[0], 0);
    EXPECT_FLOAT_EQ(info().light_maps[0][0], c.expected);
  }
}

TEST_F(LightFaceTest, PointLightSeenAtSixtyDegreesAddsThreeQuarters) {
  OpenWorld();
  // 100 units from the sample, 60 degrees from the face normal.
  const float x = (float)(100 * std::sin(M_PI / 3)), z = (float)(100 * std::cos(M_PI / 3));
  const int n = AddLight(V(x, 0, z), 300);
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0)});
  AddPointLight(Entity(n), info());
  ASSERT_EQ(info().map_count, 1);
  // (300 - 100) x (0.5 + 0.5 x 0.5) = 150. The position comes from a rounded sine and cosine,
  // hence the tolerance.
  EXPECT_NEAR(info().light_maps[0][0], 150, 0.001);
}

TEST_F(LightFaceTest, PointLightInThePlaneBehindItOrOutOfReachTakesNoSlot) {
  OpenWorld();
  // The reach test uses the scaled distance to the face's plane: 0 and -50 fail because they are
  // not positive, 301 fails because it exceeds the light's value of 300.
  const int in_plane = AddLight(V(0, 0, 0), 300);
  const int behind = AddLight(V(0, 0, -50), 300);
  const int too_far = AddLight(V(0, 0, 301), 300);
  const int far_scaled = AddLight(V(0, 0, 160), 300);
  Entity(far_scaled).wait = 2;  // 160 x 2 = 320 > 300
  const int styled = AddLight(V(0, 0, 100), 300, 7);
  // Four slots in use: a light that got as far as the slot test would
  // print the warning.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0)});
  info().map_count = 4;
  // The slots hold styles 1 to 4, so neither style 0 nor style 7 finds a match. A light that
  // passes the reach test must then ask for a fifth slot, which makes the point of rejection
  // visible.
  for (int k = 0; k < 4; k++) info().map_styles[k] = k + 1;
  testing::internal::CaptureStdout();
  for (int n : {in_plane, behind, too_far, far_scaled}) AddPointLight(Entity(n), info());
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, "");
  for (int k = 0; k < 4; k++) EXPECT_EQ(info().light_maps[k][0], 0);

  // The same record with a light in reach: the warning, and nothing added.
  testing::internal::CaptureStdout();
  AddPointLight(Entity(styled), info());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Too many light styles on a face\n");
  EXPECT_EQ(info().map_count, 4);
}

TEST_F(LightFaceTest, PointLightThatAddsAtMostOneOpensNoSlot) {
  OpenWorld();
  const int weak = AddLight(V(0, 0, 1.5f), 2);  // (2 - 1.5) x 1 = 0.5
  const int strong = AddLight(V(0, 0, 100), 300, 5);
  // The second sample is about 10.1 units from the weak light, beyond its value of 2, so its
  // contribution would be negative and is dropped. The first sample holds 0.5, which is not above
  // 1.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0), V(10, 0, 0)});
  AddPointLight(Entity(weak), info());
  EXPECT_EQ(info().map_count, 0);
  EXPECT_EQ(info().map_styles[0], 255);
  // The next light that needs a slot opens the same one afresh.
  AddPointLight(Entity(strong), info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_EQ(info().map_styles[0], 5);
  // The result is 200 and not 200.5: the 0.5 that the weak light left in the untaken slot is wiped
  // when the slot is opened again.
  EXPECT_FLOAT_EQ(info().light_maps[0][0], 200);
}

TEST_F(LightFaceTest, PointLightIsBlockedBySolidSpace) {
  SlabWorld();
  const int n = AddLight(V(0, 0, 100), 300);
  // Above the slab the sample sees the light; below it it does not.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 70), V(0, 0, 0)});
  AddPointLight(Entity(n), info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_FLOAT_EQ(info().light_maps[0][0], 270);
  EXPECT_EQ(info().light_maps[0][1], 0);
}

TEST_F(LightFaceTest, NoPointLightsOpensTheSlotButAddsNothing) {
  OpenWorld();
  // With this setting the loop over the samples is skipped after the slot has been found. No value
  // rises above 1, so the new slot is not taken and the count stays 0.
  light_settings.no_point_lights = 1;
  const int n = AddLight(V(0, 0, 100), 300);
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0)});
  AddPointLight(Entity(n), info());
  EXPECT_EQ(info().map_count, 0);
  EXPECT_EQ(info().light_maps[0][0], 0);
}

// Samples on the floor z = 0 at the given angles (degrees) from straight
// below a light at height 100.
std::vector<Vector3> FloorSamplesAtAngles(const std::vector<double> &degrees) {
  // For a light at (0, 0, 100), 45 degrees gives x = 100 and 60 degrees about 173.2. The angles
  // must stay below 90, where the tangent grows without bound.
  std::vector<Vector3> points;
  for (double a : degrees) points.push_back(V((float)(100 * std::tan(a * M_PI / 180)), 0, 0));
  return points;
}

// `angle` is the full opening of the cone. `lit` and `dark` list sample angles from the beam's
// axis, on either side of half that opening; an `angle` of 0 stands for a half opening of 20
// degrees.
struct SpotCase {
  const char *name;
  float angle;
  std::vector<double> lit;
  std::vector<double> dark;
};

TEST_F(LightFaceTest, SpotlightLightsOnlyWithinHalfItsAngle) {
  const SpotCase cases[] = {
      {"angle 60: 30 degrees", 60, {0, 25, 29}, {31, 35, 60}},
      {"angle 0: 20 degrees", 0, {0, 15, 19}, {21, 25}},
      {"angle 90: 45 degrees", 90, {0, 40, 44}, {46, 60}},
  };
  for (const SpotCase &c : cases) {
    SCOPED_TRACE(c.name);
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    OpenWorld();
    // The value of 300 reaches the dark samples too. The one at 60 degrees is 200 units away and
    // would get (300 - 200) x 0.75 = 75 without the cone, so a zero there comes from the cone and
    // not from distance.
    const int n = AddLight(V(0, 0, 100), 300);
    Entity(n).angle = c.angle;
    Entity(n).mangle[0] = 0;
    Entity(n).mangle[1] = -90;  // straight down
    Entity(n).mangle_set = 1;
    // The lit angles go first, so an index below `c.lit.size()` tells which of the two
    // expectations applies.
    std::vector<double> all = c.lit;
    all.insert(all.end(), c.dark.begin(), c.dark.end());
    SetSamples(info(), V(0, 0, 1), 0, FloorSamplesAtAngles(all));
    AddPointLight(Entity(n), info());
    ASSERT_EQ(info().map_count, 1);
    for (size_t i = 0; i < all.size(); i++) {
      SCOPED_TRACE(all[i]);
      if (i < c.lit.size())
        EXPECT_GT(info().light_maps[0][i], 1);
      else
        EXPECT_EQ(info().light_maps[0][i], 0);
    }
  }
}

TEST_F(LightFaceTest, MangleYawTurnsTheSpotAroundTheVerticalAxis) {
  OpenWorld();
  // Yaw 90, pitch -45: toward +y and down at 45 degrees.
  const int n = AddLight(V(0, 0, 100), 300);
  Entity(n).mangle[0] = 90;
  Entity(n).mangle[1] = -45;
  Entity(n).mangle_set = 1;
  // The beam's direction is about (0, 0.707, -0.707). The first sample lies on its axis, the
  // second is 60 degrees off it and the third 90 degrees.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 100, 0), V(100, 0, 0), V(0, -100, 0)});
  AddPointLight(Entity(n), info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_GT(info().light_maps[0][0], 1);
  EXPECT_EQ(info().light_maps[0][1], 0);
  EXPECT_EQ(info().light_maps[0][2], 0);
}

TEST_F(LightFaceTest, SpotWithATargetAimsAtTheTargetEvenWithAMangle) {
  OpenWorld();
  const int n = AddLight(V(0, 0, 100), 300);
  const int target = AddEntity(V(100, 0, 0));
  // The target takes precedence over the mangle. The beam runs from (0, 0, 100) to (100, 0, 0), so
  // the first sample is on its axis and the one below the light is 45 degrees off. Had the mangle
  // won, the two results would be swapped.
  Entity(n).target_entity = &Entity(target);
  Entity(n).mangle[1] = -90;  // would point straight down
  Entity(n).mangle_set = 1;
  SetSamples(info(), V(0, 0, 1), 0, {V(100, 0, 0), V(0, 0, 0)});
  AddPointLight(Entity(n), info());
  ASSERT_EQ(info().map_count, 1);
  // (300 - 141.42) x (0.5 + 0.5 x cos 45)
  EXPECT_NEAR(info().light_maps[0][0], (300 - 100 * std::sqrt(2.0)) * (0.5 + 0.5 * std::sqrt(0.5)),
              0.01);
  EXPECT_EQ(info().light_maps[0][1], 0);
}

// ---- StyleSlot ------------------------------------------------------------

TEST_F(LightFaceTest, StyleSlotFindsTakenSlotsOpensNewOnesAndRefusesAFifth) {
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 0), V(1, 0, 0)});
  bool is_new = false;
  // A leftover value in the untaken slot, to show that opening it clears the samples.
  info().light_maps[0][1] = 5;
  EXPECT_EQ(StyleSlot(info(), 3, &is_new), 0);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(info().light_maps[0][1], 0);  // a new slot starts dark
  EXPECT_EQ(info().map_count, 0);         // and is not taken by the call
  // Taking the slot is the caller's work: it stores the style and raises the count once a sample
  // has become bright enough. Until then the same slot is offered again.
  info().map_styles[0] = 3;
  info().map_count = 1;
  info().light_maps[0][1] = 7;
  EXPECT_EQ(StyleSlot(info(), 3, &is_new), 0);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(info().light_maps[0][1], 7);
  EXPECT_EQ(StyleSlot(info(), 4, &is_new), 1);
  EXPECT_TRUE(is_new);
  // The slots now hold styles 3, 11, 12 and 13. Style 99 finds none of them and is refused, while
  // 12 is still found in slot 2 without a warning, because the search comes before the test for a
  // full record.
  for (int k = 1; k < 4; k++) info().map_styles[k] = 10 + k;
  info().map_count = 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(StyleSlot(info(), 99, &is_new), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Too many light styles on a face\n");
  EXPECT_EQ(StyleSlot(info(), 12, &is_new), 2);
  EXPECT_FALSE(is_new);
}

// ---- AddAreaLight -----------------------------------------------------------

// An emitter record with one sample point 1 unit in front of a ceiling at
// height h that looks down.
void CeilingEmitter(FaceLightInfo &emitter, float h, const std::vector<Vector3> &xy) {
  // Just the x and y of each entry in `xy` are used. The height is set here, because
  // `AddAreaLight` expects points 1 unit in front of the emitter's face.
  std::vector<Vector3> points;
  for (const Vector3 &p : xy) points.push_back(V(p[0], p[1], h - 1));
  // The normal points down, so the plane distance is -h: a point at height h has the product -h
  // with (0, 0, -1).
  SetSamples(emitter, V(0, 0, -1), -h, points);
}

TEST_F(LightFaceTest, SkyEmitterAtOneHundredUnitsGivesThreeHundredEightyOne) {
  OpenWorld();
  auto emitter = std::make_unique<FaceLightInfo>();
  // The emitter's point moves to 1 unit behind the ceiling at 101: 100 units
  // from the lit sample at 1.
  CeilingEmitter(*emitter, 100, {V(0, 0, 0)});
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1)});
  // The contribution is intensity / distance squared x 250, here 15250 / 10000 x 250 = 381.25. An
  // area light has no angle factor.
  AddAreaLight(*emitter, 15250, info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_EQ(info().map_styles[0], 0);
  EXPECT_FLOAT_EQ(info().light_maps[0][0], 381.25f);
  // The counter goes up once for each pair of emitter point and lit sample that contributes more
  // than 1, whether or not the stored value rises. That is why it reaches 2 below while the map
  // stays the same.
  EXPECT_EQ(light_stats.area_pixel_count, 1);
  // A second emitter at the same distance: the brightest wins, not the sum.
  AddAreaLight(*emitter, 15250, info());
  EXPECT_FLOAT_EQ(info().light_maps[0][0], 381.25f);
  EXPECT_EQ(info().map_count, 1);
  EXPECT_EQ(light_stats.area_pixel_count, 2);
  // The emitter record itself is not moved.
  EXPECT_EQ(emitter->sample_points[0][2], 99);
}

TEST_F(LightFaceTest, AreaLightKeepsTheBrightestContributionWhateverTheOrder) {
  OpenWorld();
  auto near_first = std::make_unique<FaceLightInfo>();
  CeilingEmitter(*near_first, 50, {V(0, 0, 0), V(0, 0, 0)});
  // The first point moves to z = 51, 50 units from the sample, and the second to 101, 100 units
  // away. The weaker 381.25 comes after the 1525 and must not replace it.
  near_first->sample_points[1][2] = 100 - 1;  // second point: 100 away
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1)});
  AddAreaLight(*near_first, 15250, info());
  // 50 units: 15250 / 2500 x 250 = 1525.
  EXPECT_FLOAT_EQ(info().light_maps[0][0], 1525);
  EXPECT_EQ(light_stats.area_pixel_count, 2);  // both pairs add more than 1
}

TEST_F(LightFaceTest, BlockedEmitterOpensNoSlot) {
  SlabWorld();
  auto emitter = std::make_unique<FaceLightInfo>();
  // Above the slab: the lit sample below it sees nothing.
  CeilingEmitter(*emitter, 100, {V(0, 0, 0)});
  // The line from the moved point at z = 101 to the sample at z = 1 crosses the slab between 50
  // and 60. A blocked pair contributes nothing and is not counted.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1)});
  AddAreaLight(*emitter, 15250, info());
  EXPECT_EQ(info().map_count, 0);
  EXPECT_EQ(info().light_maps[0][0], 0);
  EXPECT_EQ(light_stats.area_pixel_count, 0);
}

TEST_F(LightFaceTest, EmitterThatAddsAtMostOneOpensNoSlotButRaisesTheOpenOne) {
  OpenWorld();
  auto emitter = std::make_unique<FaceLightInfo>();
  // 1980 units apart: 15250 / 1980^2 x 250 = 0.97.
  CeilingEmitter(*emitter, 989, {V(0, 0, 0)});
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, -990)});
  AddAreaLight(*emitter, 15250, info());
  EXPECT_EQ(info().map_count, 0);
  // The value is written to the slot's samples even though the slot is not taken. It has no effect
  // on a later light, since opening the slot again clears it.
  EXPECT_NEAR(info().light_maps[0][0], 15250.0 / (1980.0 * 1980.0) * 250, 1e-6);
  EXPECT_EQ(light_stats.area_pixel_count, 0);
}

// ---- The lighting space and the conversion -------------------------------------

TEST_F(LightFaceTest, FileSpaceBlocksStartOnMultiplesOfFourAndZeroTheGap) {
  ResetLightingSpace();
  // A pattern other than zero, so that bytes cleared by the call can be told from bytes it left
  // alone.
  memset(bsp.lightdata, 0xAB, 64);
  EXPECT_EQ(GetFileSpace(50), 0);
  // The fill position is 50 and rounds up to 52. The block then ends at 52 + 25 = 77, and bytes 50
  // and 51 are the gap.
  EXPECT_EQ(GetFileSpace(25), 52);
  EXPECT_EQ(LightingSpaceUsed(), 77);
  EXPECT_EQ(bsp.lightdata[50], 0);
  EXPECT_EQ(bsp.lightdata[51], 0);
  EXPECT_EQ(bsp.lightdata[49], 0xAB);  // the block itself is the caller's
  // A request for no bytes still rounds 77 up to 80 but takes nothing, so the next call gives the
  // same offset.
  EXPECT_EQ(GetFileSpace(0), 80);
  EXPECT_EQ(GetFileSpace(0), 80);
}

TEST_F(LightFaceTest, FileSpaceOverrunIsFatal) {
  ResetLightingSpace();
  EXPECT_EQ(GetFileSpace(MAX_LIGHTING_BYTES - 4), 0);
  // Filling the space to its last byte is allowed. One byte more is fatal, and so is a single
  // request larger than the whole space.
  EXPECT_EQ(GetFileSpace(4), MAX_LIGHTING_BYTES - 4);
  EXPECT_EQ(testkit::ExpectFatal([] { GetFileSpace(1); }), "GetFileSpace: overrun");
  ResetLightingSpace();
  EXPECT_EQ(testkit::ExpectFatal([] { GetFileSpace(MAX_LIGHTING_BYTES + 1); }),
            "GetFileSpace: overrun");
}

struct ConvertCase {
  float range;
  float value;
  int expected;
};

TEST_F(LightFaceTest, SamplesAreScaledByTheRangeClippedAndCutTowardZero) {
  const ConvertCase cases[] = {
      {0.5f, 200, 100}, {0.5f, 600, 255}, {0.5f, 0.99f, 0}, {1, 200, 200},
      {1, 255.9f, 255}, {0.5f, 3.99f, 1}, {2, 127.9f, 255}, {0.5f, 0, 0},
  };
  for (const ConvertCase &c : cases) {
    SCOPED_TRACE(c.value);
    light_settings.range_factor = c.range;
    // A grid size counts steps, not samples, so 0 x 0 is a map of one sample and one byte is
    // written.
    info().grid_size[0] = 0;
    info().grid_size[1] = 0;
    info().map_count = 1;
    info().map_styles[0] = 0;
    info().light_maps[0][0] = c.value;
    // Starts at a value that no case expects, so a byte that is not written fails even where 0 is
    // expected.
    uint8_t byte = 77;
    ConvertLightMaps(info(), &byte);
    EXPECT_EQ(byte, c.expected);
  }
}

TEST_F(LightFaceTest, NegativeRangeOrEmptySlotIsFatal) {
  info().grid_size[0] = 1;
  info().grid_size[1] = 0;
  info().map_count = 1;
  info().map_styles[0] = 0;
  info().light_maps[0][0] = 10;
  uint8_t bytes[2];
  light_settings.range_factor = -1;
  EXPECT_EQ(testkit::ExpectFatal([&] { ConvertLightMaps(info(), bytes); }), "light < 0");
  light_settings.range_factor = 0.5f;
  // NaN compares false with everything, so a plain test for less than zero would let it through.
  // It has to be treated as a negative value before the conversion to a byte.
  info().light_maps[0][1] = NAN;
  EXPECT_EQ(testkit::ExpectFatal([&] { ConvertLightMaps(info(), bytes); }), "light < 0");
  info().light_maps[0][1] = 0;
  // Style 255 marks a slot that is not in use. The samples are valid again at this point, so the
  // style is the one reason left for the error.
  info().map_styles[0] = 255;
  EXPECT_EQ(testkit::ExpectFatal([&] { ConvertLightMaps(info(), bytes); }), "Wrote empty lightmap");
}

TEST_F(LightFaceTest, ExtraSamplingStoresTheMeanOfFourSamplesPerByte) {
  light_settings.extra_sampling = 1;
  light_settings.range_factor = 1;
  // A 2 x 1 light map: the doubled grid is 4 x 2.
  info().grid_size[0] = 1;
  info().grid_size[1] = 0;
  info().map_count = 2;
  info().map_styles[0] = 0;
  info().map_styles[1] = 32;
  const float doubled[8] = {10, 20, 100, 200,  //
                            30, 40, 300, 400};
  for (int i = 0; i < 8; i++) {
    info().light_maps[0][i] = doubled[i];
    info().light_maps[1][i] = doubled[i] / 10;
  }
  uint8_t bytes[4] = {0, 0, 0, 0};
  ConvertLightMaps(info(), bytes);
  // The maps are written one after the other: bytes 0 and 1 belong to style 0, bytes 2 and 3 to
  // style 32.
  EXPECT_EQ(bytes[0], 25);   // (10 + 20 + 30 + 40) / 4
  EXPECT_EQ(bytes[1], 250);  // (100 + 200 + 300 + 400) / 4
  EXPECT_EQ(bytes[2], 2);    // 2.5
  EXPECT_EQ(bytes[3], 25);
}

// ---- LightFace on small worlds ---------------------------------------------------

// A room from (-256, -256, -64) to (256, 256, 192) whose floor holds face 0
// with texture s = x from 0 to 64 and t = y from -32 to 32 (grid size 4 x 4),
// and face 1 beside it from x = 128 to 192 (same size). Both are listed in
// the room's leaf.
class FloorWorld {
 public:
  // `texflags` applies to face 0; face 1 keeps a plain texture. With `extra_face_listed` false,
  // face 1 belongs to the world but is named by no leaf, so no leaf can vouch that a light is
  // visible from it.
  explicit FloorWorld(int texflags = 0, bool extra_face_listed = true) {
    WorldBuilder world;
    room = world.AddLeaf(LEAF_EMPTY);
    const int floor = world.AxialPlane(2, 0);
    const int tex = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, texflags);
    const int plain = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, 0);
    // A floor slab under z = 0 so that the faces lie on a real surface.
    const int ground = world.Node(floor);
    // The front of the plane is the room and the back is solid, so the room's open space starts at
    // z = 0 although the box reaches down to -64.
    world.SetChildren(ground, Leaf(room), Leaf(0));
    world.AddFace(floor, 0, tex, Rectangle(2, 0, 0, 64, -32, 32), {room});
    world.AddFace(floor, 0, plain, Rectangle(2, 0, 128, 192, -32, 32),
                  extra_face_listed ? std::vector<int>{room} : std::vector<int>{});
    world.BoxRoom(V(-256, -256, -64), V(256, 256, 192), ground);
    world.Finish();
  }
  int room = 0;
};

TEST_F(LightFaceTest, SpecialFaceGetsNoLightMapAndNoSpace) {
  FloorWorld world(TEXFLAG_SPECIAL);
  AddLight(V(32, 0, 100), 300);
  ResetLightingSpace();
  // Values that a lit face could have. They show that `LightFace` resets the offset and the styles
  // itself and does not rely on the caller for it.
  bsp.faces[0].light_offset = 1234;
  bsp.faces[0].styles[0] = 0;
  LightFace(0);
  EXPECT_EQ(bsp.faces[0].light_offset, -1);
  for (int k = 0; k < 4; k++) EXPECT_EQ(bsp.faces[0].styles[k], 255);
  EXPECT_EQ(LightingSpaceUsed(), 0);
}

TEST_F(LightFaceTest, FaceReachedByNoLightKeepsNoLightMap) {
  FloorWorld world;
  // The light's distance to the floor plane is -30, so it fails the reach test before a slot is
  // asked for. With no map taken, no space is reserved either.
  AddLight(V(32, 0, -30), 300);  // under the floor, in the solid
  ResetLightingSpace();
  bsp.faces[0].light_offset = 1234;
  LightFace(0);
  EXPECT_EQ(bsp.faces[0].light_offset, -1);
  for (int k = 0; k < 4; k++) EXPECT_EQ(bsp.faces[0].styles[k], 255);
  EXPECT_EQ(LightingSpaceUsed(), 0);
}

TEST_F(LightFaceTest, StylesAreStoredInTheOrderTheLightsTookThem) {
  FloorWorld world;
  // The reach test measures to the face plane, but the falloff uses the sample points 1 unit above
  // it: (300 - 99) x 0.5 = 100.5, stored as 100. The second light gives (200 - 49) x 0.5 = 75.5,
  // stored as 75.
  AddLight(V(32, 0, 100), 300, 32);  // 99 above the samples: 201 -> 100
  AddLight(V(32, 0, 50), 200, 0);    // 49 above: 151 -> 75
  ResetLightingSpace();
  LightFace(0);
  const BspFace &face = bsp.faces[0];
  EXPECT_EQ(face.styles[0], 32);
  EXPECT_EQ(face.styles[1], 0);
  EXPECT_EQ(face.styles[2], 255);
  EXPECT_EQ(face.styles[3], 255);
  EXPECT_EQ(face.light_offset, 0);
  // Two maps of 5 x 5 bytes. The second one begins 25 bytes after the first, as the index below
  // uses.
  EXPECT_EQ(LightingSpaceUsed(), 50);
  // Sample (s 32, t 0) is row 2, column 2 of the 5 x 5 map.
  EXPECT_EQ(bsp.lightdata[12], 100);
  EXPECT_EQ(bsp.lightdata[25 + 12], 75);

  // The next face's block starts at the next multiple of 4.
  LightFace(1);
  EXPECT_EQ(bsp.faces[1].light_offset, 52);
  EXPECT_EQ(bsp.faces[1].styles[0], 32);
  EXPECT_EQ(bsp.faces[1].styles[1], 0);
  EXPECT_EQ(LightingSpaceUsed(), 102);
}

TEST_F(LightFaceTest, FifthStyleOnAFaceWarnsOncePerLightAndKeepsFourMaps) {
  FloorWorld world;
  // Styles 1 to 4 take the four slots in entity order. Styles 5 and 6 are each refused once, which
  // gives the two warnings.
  for (int style = 1; style <= 6; style++) AddLight(V(32, 0, 100), 300, style);
  ResetLightingSpace();
  testing::internal::CaptureStdout();
  LightFace(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "WARNING: Too many light styles on a face\nWARNING: Too many light styles on a face\n");
  for (int k = 0; k < 4; k++) EXPECT_EQ(bsp.faces[0].styles[k], k + 1);
  EXPECT_EQ(LightingSpaceUsed(), 100);
}

TEST_F(LightFaceTest, LightFaceOverrunsWhenTheLumpIsFull) {
  FloorWorld world;
  AddLight(V(32, 0, 100), 300);
  ResetLightingSpace();
  // Leaves 24 bytes free, one less than the 25 that a single 5 x 5 map needs.
  GetFileSpace(MAX_LIGHTING_BYTES - 24);
  EXPECT_EQ(testkit::ExpectFatal([] { LightFace(0); }), "GetFileSpace: overrun");
}

TEST_F(LightFaceTest, FastLightingGivesUnlistedWorldFacesOnlyLightsWithoutALeaf) {
  FloorWorld world(0, false);  // face 1 is listed in no leaf
  const int in_room = AddLight(V(160, 0, 100), 300);
  const int no_light = AddEntity(V(0, 0, 100));
  ResetLightingSpace();
  LightFace(1);
  EXPECT_EQ(bsp.faces[1].light_offset, -1);
  // Both entities are counted, the one without light too; the area pass
  // counts the two faces (no emitters).
  EXPECT_EQ(light_stats.skipped_count, 2 + 2);
  (void)in_room;
  (void)no_light;

  // A light whose leaf is 0 (no origin) is never culled.
  light_work.light_entities.light_leaf[in_room] = 0;
  light_stats.skipped_count = 0;
  LightFace(1);
  EXPECT_EQ(bsp.faces[1].styles[0], 0);
  EXPECT_EQ(light_stats.skipped_count, 1 + 2);

  // Without fast lighting nothing is culled.
  ResetLightingSpace();
  // The light gets its real leaf back, so the result below depends on the `fast_lighting` switch
  // alone.
  light_work.light_entities.light_leaf[in_room] = LeafForPoint(V(160, 0, 100));
  light_settings.fast_lighting = 0;
  LightFace(1);
  EXPECT_EQ(bsp.faces[1].styles[0], 0);
}

// Two rooms' worth of leafs: the room is cut at z = 100 into a lower leaf
// (with the floor face) and an upper leaf. The lower leaf's visibility row
// sees no leaf at all.
TEST_F(LightFaceTest, VisibilityRowCullsLightsInLeafsThatTheFaceCannotSee) {
  WorldBuilder world;
  const int lower = world.AddLeaf(LEAF_EMPTY);
  const int upper = world.AddLeaf(LEAF_EMPTY);
  const int floor = world.AxialPlane(2, 0);
  const int cut = world.Node(world.AxialPlane(2, 100));
  const int ground = world.Node(floor);
  // Above z = 100 a point ends in `upper`. Below it the floor plane separates `lower` from the
  // solid space under the floor.
  world.SetChildren(cut, Leaf(upper), ground);
  world.SetChildren(ground, Leaf(lower), Leaf(0));
  world.AddFace(floor, 0, world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, 0),
                Rectangle(2, 0, 0, 64, -32, 32), {lower});
  world.BoxRoom(V(-256, -256, -64), V(256, 256, 192), cut);
  world.Finish();
  // In a visibility row a zero byte is followed by a count of such bytes, and each stands for
  // eight leafs. One zero byte therefore covers leafs 1 to 8, which includes both leafs of this
  // room.
  bsp.visdata[0] = 0;  // a run of 8 unseen leafs
  bsp.visdata[1] = 1;
  bsp.visdatasize = 2;
  bsp.leafs[lower].vis_offset = 0;

  AddLight(V(32, 0, 150), 300);  // in the upper leaf
  AddLight(V(32, 0, 50), 300);   // in the lower leaf, which it cannot see either
  ResetLightingSpace();
  // Without the area pass the counter holds the two culled lights and nothing else.
  light_settings.area_lights = 0;
  LightFace(0);
  EXPECT_EQ(bsp.faces[0].light_offset, -1);
  EXPECT_EQ(light_stats.skipped_count, 2);

  light_settings.fast_lighting = 0;
  LightFace(0);
  EXPECT_EQ(bsp.faces[0].styles[0], 0);
}

// A room whose ceiling at z = 100 is a sky face (special) between the room's
// leaf and a sky leaf above it, from 100 to 200; the floor face lies under
// it, 64 x 64 like the ceiling.
class SkyWorld {
 public:
  // `emitter_contents` decides what the leaf above the ceiling holds. `room_first` swaps the
  // creation order of the two leafs and with it their numbers, which sets their order in the sky
  // face's leaf list.
  explicit SkyWorld(int emitter_contents = LEAF_SKY, bool room_first = false) {
    WorldBuilder world;
    // The emitter's leaf comes first in its leaf list (its intensity is
    // chosen by the first leaf) unless room_first.
    if (room_first) {
      room = world.AddLeaf(LEAF_EMPTY);
      sky = world.AddLeaf(emitter_contents);
    } else {
      sky = world.AddLeaf(emitter_contents);
      room = world.AddLeaf(LEAF_EMPTY);
    }
    const int floor = world.AxialPlane(2, 0);
    const int ceiling = world.AxialPlane(2, 100);
    const int tex = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, 0);
    const int sky_tex = world.TexInfo(V(1, 0, 0), 0, V(0, 1, 0), 0, TEXFLAG_SPECIAL);
    const int top = world.Node(ceiling);
    const int ground = world.Node(floor);
    world.SetChildren(top, Leaf(sky), ground);
    world.SetChildren(ground, Leaf(room), Leaf(0));
    floor_face = world.AddFace(floor, 0, tex, Rectangle(2, 0, 0, 64, -32, 32), {room});
    // Side 1 turns the face downward, toward the room. Its texture is special, so it gets no light
    // map of its own, but that does not stop it from emitting. It is listed in both leafs: one
    // makes it an emitter, and the other lies on the floor's side.
    sky_face = world.AddFace(ceiling, 1, sky_tex, Rectangle(2, 100, 0, 64, -32, 32), {sky, room});
    world.BoxRoom(V(-256, -256, -64), V(256, 256, 200), top);
    world.Finish();
  }
  int room = 0, sky = 0, floor_face = 0, sky_face = 0;
};

TEST_F(LightFaceTest, SkyFaceLightsTheFloorBelowInStyleZero) {
  SkyWorld world;
  ResetLightingSpace();
  LightFace(world.floor_face);
  LightFace(world.sky_face);
  const BspFace &floor = bsp.faces[world.floor_face];
  EXPECT_EQ(floor.styles[0], 0);
  EXPECT_EQ(floor.styles[1], 255);
  EXPECT_EQ(floor.light_offset, 0);
  // The emitter's grid is the floor's shifted back by one sample on both
  // axes: every floor sample but those of the last row and column has an
  // emitter point straight above it, 100 units away: 381.25 x 0.5. The
  // others are 16 units off on one or both axes.
  for (int t = 0; t < 5; t++) {
    for (int s = 0; s < 5; s++) {
      const double dx = s == 4 ? 16 : 0, dy = t == 4 ? 16 : 0;
      // The result is cut to float because the maps hold floats. A sample 16 units off on one axis
      // gets about 371.7, stored as 185; off on both axes it gets about 362.7, stored as 181.
      const float add = (float)(15250 / (dx * dx + dy * dy + 100 * 100) * 250);
      EXPECT_EQ(bsp.lightdata[t * 5 + s], (int)(add * 0.5)) << s << "," << t;
    }
  }
  EXPECT_EQ(bsp.lightdata[0], 190);
  EXPECT_EQ(bsp.faces[world.sky_face].light_offset, -1);
  // Floor face: one face (itself) does not emit; the sky face is not lit.
  EXPECT_EQ(light_stats.skipped_count, 1);
  // More than one contribution per floor sample on average: emitter points to the side count too,
  // although just the brightest one is stored.
  EXPECT_GT(light_stats.area_pixel_count, 25);
}

TEST_F(LightFaceTest, LavaFaceShinesWithItsOwnIntensity) {
  // The geometry is that of the sky test; the contents of the emitter's leaf are the one
  // difference.
  SkyWorld world(LEAF_LAVA);
  ResetLightingSpace();
  LightFace(world.floor_face);
  // 9250 / 100^2 x 250 = 231.25, stored as 115.
  EXPECT_EQ(bsp.lightdata[12], 115);
}

TEST_F(LightFaceTest, EmitterIntensityComesFromTheFirstLeafOfItsList) {
  // The sky face is listed in the room's leaf first: it shines as lava does.
  SkyWorld world(LEAF_SKY, true);
  ResetLightingSpace();
  LightFace(world.floor_face);
  // The sky leaf in the list still makes the face an emitter, but the intensity is 15250 only when
  // the first leaf is sky. The first one is the empty room here, so 9250 applies.
  EXPECT_EQ(bsp.lightdata[12], 115);
}

TEST_F(LightFaceTest, NoAreaLightsLeavesTheFloorDark) {
  SkyWorld world;
  // The area pass is left out as a whole, so it does not count skipped faces either. The world has
  // no point lights, which leaves the floor without a map.
  light_settings.area_lights = 0;
  ResetLightingSpace();
  LightFace(world.floor_face);
  EXPECT_EQ(bsp.faces[world.floor_face].light_offset, -1);
  EXPECT_EQ(light_stats.area_pixel_count, 0);
  EXPECT_EQ(light_stats.skipped_count, 0);
}

TEST_F(LightFaceTest, EmitterWhoseFrameFailsEndsTheRun) {
  SkyWorld world;
  // The sky face's texture axes now lie in its plane's normal direction.
  const int bad = bsp.numtexinfo++;
  bsp.texinfo[bad] = bsp.texinfo[bsp.faces[world.sky_face].texinfo_index];
  for (int i = 0; i < 3; i++) {
    // Both axes become (1, 0, 0). Their cross product is zero, so no texture frame can be built.
    // The offsets in element 3 keep their copied values.
    bsp.texinfo[bad].s_vector[i] = i == 0 ? 1 : 0;
    bsp.texinfo[bad].t_vector[i] = i == 0 ? 1 : 0;
  }
  bsp.faces[world.sky_face].texinfo_index = (int16_t)bad;
  ResetLightingSpace();
  // The floor is the face being lit, yet the run ends on the emitter: its frame is needed as soon
  // as the floor's area pass accepts it.
  const std::string message = testkit::ExpectFatal([&] { LightFace(world.floor_face); });
  EXPECT_EQ(message, "Texture axis perpendicular to face");
}

}  // namespace

// ---- The passes against a literal reading of them ---------------------------

namespace literal {

// The area light of one emitter exactly as the rule reads: every pair traced,
// the emitter record moved in place. slot_of(lit, is_new) takes the style 0
// slot (-1 when there is none); pixels counts the contributions above 1.
template <class SlotOf>
void AreaLightPairs(FaceLightInfo &emitter, float intensity, FaceLightInfo &lit, SlotOf slot_of,
                    long long &pixels) {
  // The slot is asked for before a single line is traced, so a full record gives the warning even
  // if the emitter turns out to be blocked.
  bool is_new = false;
  const int slot = slot_of(lit, is_new);
  if (slot < 0) return;
  // Moves each point from 1 unit in front of the emitter's face to 1 unit behind it. The change
  // stays in `emitter`, so a caller must pass a freshly placed record for each lit face.
  for (int j = 0; j < emitter.sample_count; j++)
    VecMulAdd(emitter.sample_points[j], -2.0, emitter.face_normal, emitter.sample_points[j]);
  bool hit = false;
  for (int j = 0; j < emitter.sample_count; j++) {
    const Vector3 &e = emitter.sample_points[j];
    for (int i = 0; i < lit.sample_count; i++) {
      const Vector3 &p = lit.sample_points[i];
      // -1 marks a blocked line. A distance of 0 is raised to 1 below, since it is a divisor in
      // the falloff.
      double r = -1;
      if (LineIsClear(e, p)) {
        Vector3 delta;
        VecSubtract(p, e, delta);
        r = VecLength(delta);
        if (r == 0) r = 1;
      }
      if (r < 0) continue;
      const float add = (float)(intensity / (r * r) * 250);
      if (add < 0) continue;
      // Slot style 0 is shared with point lights of that style. The area light is compared with
      // the sum already there and replaces it only when brighter; it is not added.
      if (add > lit.light_maps[slot][i]) lit.light_maps[slot][i] = add;
      if (add > 1) {
        pixels++;
        hit = true;
      }
    }
  }
  // A new slot is taken when at least one contribution was above 1. A slot that was found already
  // taken must not raise the count again.
  if (is_new && hit) {
    lit.map_styles[slot] = 0;
    lit.map_count++;
  }
}

// The same with the slot taken by StyleSlot.
void AddAreaLight(FaceLightInfo &emitter, float intensity, FaceLightInfo &lit, long long &pixels) {
  AreaLightPairs(
      emitter, intensity, lit,
      [](FaceLightInfo &info, bool &is_new) { return StyleSlot(info, 0, &is_new); }, pixels);
}

// Steps 3 to 6 of LightFace with a fresh emitter frame for every emitter.
void Passes(int f, FaceLightInfo &info, long long &skipped, long long &pixels) {
  memset(&info, 0, sizeof info);
  SetupFaceInfo(info, f);
  BuildTextureFrame(info);
  MeasureFaceExtents(info);
  PlaceSamplePoints(info, 0);
  // `memset` left the styles at 0, which is a real style, so the unused slots must be set to 255.
  for (int k = 0; k < 4; k++) info.map_styles[k] = 255;
  info.map_count = 0;
  const FaceLeafList &lit_leafs = light_work.face_leafs[f];
  for (int n = 0; n < light_work.light_entities.num_entities; n++) {
    // Culling needs three things: the switch, a face of the world model, and a light with a known
    // leaf. When one of them is missing, the light goes through to the point pass.
    if (light_settings.fast_lighting && f < bsp.models[0].face_count &&
        light_work.light_entities.light_leaf[n] != 0) {
      bool seen = false;
      for (int i = 0; i < lit_leafs.count; i++)
        seen = seen || LeafCanSeeLeaf(lit_leafs.leafs[i], light_work.light_entities.light_leaf[n]);
      if (!seen) {
        skipped++;
        continue;
      }
    }
    if (light_work.light_entities.entities[n].light != 0)
      AddPointLight(light_work.light_entities.entities[n], info);
  }
  if (!light_settings.area_lights) return;
  auto emitter = std::make_unique<FaceLightInfo>();
  for (int e = 0; e < bsp.numfaces; e++) {
    const FaceLeafList &emit_leafs = light_work.face_leafs[e];
    // A face pair counts when one leaf of the emitter holds sky or lava, one leaf of the lit face
    // is empty, and some leaf of the one sees some leaf of the other. The three may be met by
    // different leafs of the lists.
    bool emits = false, receives = false, seen = false;
    for (int a = 0; a < emit_leafs.count; a++)
      emits = emits || bsp.leafs[emit_leafs.leafs[a]].contents == LEAF_SKY ||
              bsp.leafs[emit_leafs.leafs[a]].contents == LEAF_LAVA;
    for (int b = 0; b < lit_leafs.count; b++)
      receives = receives || bsp.leafs[lit_leafs.leafs[b]].contents == LEAF_EMPTY;
    for (int a = 0; a < emit_leafs.count; a++)
      for (int b = 0; b < lit_leafs.count; b++)
        seen = seen || LeafCanSeeLeaf(emit_leafs.leafs[a], lit_leafs.leafs[b]);
    if (!emits || !receives || !seen) {
      skipped++;
      continue;
    }
    // The record is rebuilt for each emitter, because the literal pass moves its points and a
    // second use would start from the wrong place.
    memset(emitter.get(), 0, sizeof(FaceLightInfo));
    SetupFaceInfo(*emitter, e);
    BuildTextureFrame(*emitter);
    MeasureFaceExtents(*emitter);
    PlaceSamplePoints(*emitter, light_settings.area_density);
    // Reading the first leaf is valid here: a face that emits has at least one leaf in its list.
    const float k = bsp.leafs[emit_leafs.leafs[0]].contents == LEAF_SKY ? 15250 : 9250;
    AddAreaLight(*emitter, k, info, pixels);
  }
}

}  // namespace literal

TEST_F(LightFaceTest, PassesGiveTheSameMapsAsALiteralReadingOfTheRules) {
  // The density is used for placing emitter points, so the two runs compare different emitter
  // grids with the same lit samples.
  for (float density : {1.0f, 0.5f}) {
    SCOPED_TRACE(density);
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    lightfixture::BuildHall();
    light_settings.area_density = density;
    AddLight(V(100, 100, 150), 300);
    AddLight(V(400, 120, 100), 250, 32);
    AddLight(V(230, 100, 3), 200, 34);
    // Leaf 2 (x < 200) does not see leaf 5 (past the pillar): some emitters
    // and lights are culled.
    bsp.visdata[0] = 0x1F;
    bsp.visdata[1] = 0x0F;
    bsp.visdatasize = 2;
    for (int leaf = 1; leaf < bsp.numleafs; leaf++) bsp.leafs[leaf].vis_offset = leaf == 2 ? 1 : 0;
    ResetLightingSpace();
    auto expected = std::make_unique<FaceLightInfo>();
    // The totals run over all faces of a density, as the global counters do, and are compared once
    // after the loop.
    long long skipped = 0, pixels = 0;
    for (int f = 0; f < bsp.numfaces; f++) {
      SCOPED_TRACE(f);
      if (bsp.texinfo[bsp.faces[f].texinfo_index].flags & TEXFLAG_SPECIAL) continue;
      literal::Passes(f, *expected, skipped, pixels);
      FaceLightResult result;
      ComputeFaceLight(f, info(), result);
      ASSERT_EQ(info().map_count, expected->map_count);
      // The comparison is by bytes, so the light values must agree to the last bit. A changed
      // order of additions or a different intermediate precision can fail this test. Just the
      // taken slots are compared, over their sample count.
      ASSERT_EQ(0, memcmp(info().map_styles, expected->map_styles, sizeof expected->map_styles));
      for (int k = 0; k < info().map_count; k++)
        ASSERT_EQ(0, memcmp(info().light_maps[k], expected->light_maps[k],
                            sizeof(float) * info().sample_count));
    }
    EXPECT_EQ(light_stats.skipped_count, skipped);
    EXPECT_EQ(light_stats.area_pixel_count, pixels);
    // Makes sure that the world has both culled and contributing pairs; otherwise the equal totals
    // would prove nothing.
    EXPECT_GT(skipped, 0);
    EXPECT_GT(pixels, 0);
  }
}

TEST_F(LightFaceTest, SkyFacesNamedByTwentyOneLeafsEmitFromTheirLastLeafAsALiteralReadingGives) {
  // The leaf over the hall's ceiling is made empty, so the sky faces are
  // first listed by empty leafs only; 19 further empty leafs name them, and
  // with `sky` a sky leaf last: only the 21st entry of their lists makes
  // them emitters, of lava intensity since their first leaf is not sky.
  long long pixels_of[2] = {0, 0};
  // The run without a sky leaf is the control: with the same number of added empty leafs the faces
  // do not emit. The difference then comes from the last entry of the list.
  for (int sky : {0, 1}) {
    SCOPED_TRACE(sky);
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    const lightfixture::Hall hall = lightfixture::BuildHall();
    std::vector<int> sky_faces;
    for (int f = hall.first_sky; f < hall.numfaces; f++) sky_faces.push_back(f);
    for (int l = 0; l < bsp.numleafs; l++)
      if (bsp.leafs[l].contents == LEAF_SKY) bsp.leafs[l].contents = LEAF_EMPTY;
    std::vector<int> hall_counts;
    // The counts are taken before the leafs are added and checked against the rebuilt lists below.
    for (int f : sky_faces) hall_counts.push_back(light_work.face_leafs[f].count);
    for (int i = 0; i < 19; i++) bspbuild::AddLeaf(LEAF_EMPTY, sky_faces);
    if (sky) bspbuild::AddLeaf(LEAF_SKY, sky_faces);
    // Leafs were added and leaf contents changed after the hall was built, so the face lists and
    // the trace tree have to be made again before lighting.
    BuildFaceLeafLists();
    BuildTraceTree();
    ResetLightingSpace();
    for (size_t i = 0; i < sky_faces.size(); i++) {
      const FaceLeafList &list = light_work.face_leafs[sky_faces[i]];
      ASSERT_EQ(list.count, hall_counts[i] + 19 + sky);
      // Puts the sky leaf at least at the 22nd place of the list when `sky` is 1, so a search that
      // stops early misses it.
      ASSERT_GE(list.count, 21 + sky);
      EXPECT_EQ(list.leafs[list.count - 1], bsp.numleafs - 1);
    }
    AddLight(V(100, 100, 150), 300);
    auto expected = std::make_unique<FaceLightInfo>();
    long long skipped = 0, pixels = 0;
    for (int f = 0; f < bsp.numfaces; f++) {
      SCOPED_TRACE(f);
      if (bsp.texinfo[bsp.faces[f].texinfo_index].flags & TEXFLAG_SPECIAL) continue;
      literal::Passes(f, *expected, skipped, pixels);
      FaceLightResult result;
      ComputeFaceLight(f, info(), result);
      ASSERT_EQ(info().map_count, expected->map_count);
      ASSERT_EQ(0, memcmp(info().map_styles, expected->map_styles, sizeof expected->map_styles));
      for (int k = 0; k < info().map_count; k++)
        ASSERT_EQ(0, memcmp(info().light_maps[k], expected->light_maps[k],
                            sizeof(float) * info().sample_count));
    }
    EXPECT_EQ(light_stats.skipped_count, skipped);
    EXPECT_EQ(light_stats.area_pixel_count, pixels);
    pixels_of[sky] = pixels;
  }
  EXPECT_EQ(pixels_of[0], 0);
  EXPECT_GT(pixels_of[1], 0) << "the sky faces emit through their last leaf";
}

// ---- Whole runs on random worlds against a literal reading ------------------

namespace literal {

// Everything a run of the face loop leaves behind.
struct Run {
  std::vector<BspFace> faces;
  std::vector<uint8_t> lightdata;
  long long skipped = 0;
  long long pixels = 0;
  std::string out;
};

// Follows the same rules as `StyleSlot`: look for the style, refuse when four slots are taken,
// else clear the next slot without taking it. The warning goes into `out` so that its place in the
// text can be compared.
int Slot(FaceLightInfo &info, int style, bool &is_new, std::string &out) {
  for (int k = 0; k < info.map_count; k++) {
    if (info.map_styles[k] == style) {
      is_new = false;
      return k;
    }
  }
  if (info.map_count == 4) {
    out += "WARNING: Too many light styles on a face\n";
    return -1;
  }
  const int k = info.map_count;
  for (int i = 0; i < info.sample_count; i++) info.light_maps[k][i] = 0;
  is_new = true;
  return k;
}

void PointLight(const LightEntity &light, FaceLightInfo &lit, std::string &out) {
  const double d = (VecDot(light.origin, lit.face_normal) - lit.face_distance) *
                   light_settings.dist_factor * light.wait;
  // One test for the whole face, made before a slot is requested. It also rejects lights of
  // negative value, since a positive distance is larger than such a value.
  if (d <= 0 || d > light.light) return;
  bool spot = false;
  Vector3 dir;
  // A target wins over a mangle. With neither, `spot` stays false and `c` is not used.
  if (light.target_entity) {
    VecSubtract(light.target_entity->origin, light.origin, dir);
    VecNormalize(dir);
    spot = true;
  } else if (light.mangle_set) {
    const double yaw = light.mangle[0] * (M_PI / 180), pitch = light.mangle[1] * (M_PI / 180);
    dir[0] = (float)(cos(yaw) * cos(pitch));
    dir[1] = (float)(sin(yaw) * cos(pitch));
    dir[2] = (float)sin(pitch);
    VecNormalize(dir);
    spot = true;
  }
  // The cosine is negative because the two directions compared with it face each other: one runs
  // from the sample to the light, the other from the light outward. For an angle of 60 the limit
  // is -cos 30, about -0.866.
  const double c =
      light.angle == 0 ? -cos(20 * (M_PI / 180)) : -cos(light.angle * 0.5 * (M_PI / 180));
  bool is_new = false;
  const int slot = Slot(lit, light.style, is_new, out);
  if (slot < 0) return;
  bool hit = false;
  if (!light_settings.no_point_lights) {
    for (int i = 0; i < lit.sample_count; i++) {
      const Vector3 &p = lit.sample_points[i];
      double r = -1;
      if (LineIsClear(light.origin, p)) {
        Vector3 delta;
        VecSubtract(p, light.origin, delta);
        r = VecLength(delta);
        if (r == 0) r = 1;
      }
      r = r * light_settings.dist_factor * light.wait;
      if (r < 0) continue;
      Vector3 in;
      VecSubtract(light.origin, p, in);
      VecNormalize(in);
      const double cosine = VecDot(in, lit.face_normal);
      // On the beam's axis the product is -1. For an angle of 60, a sample 25 degrees off gives
      // -0.906 and is lit, while one 35 degrees off gives -0.819 and is dropped.
      if (spot && VecDot(in, dir) > c) continue;
      const double add = (light.light - r) * (0.5 + 0.5 * cosine);
      // The reach test used the distance to the plane. A sample far to the side can still be
      // farther than the light's value, and its contribution must not darken the map.
      if (add < 0) continue;
      // Point lights of one style add up, and the test for above 1 looks at the sum, not at the
      // single contribution.
      lit.light_maps[slot][i] += add;
      if (lit.light_maps[slot][i] > 1) hit = true;
    }
  }
  if (is_new && hit) {
    lit.map_styles[slot] = light.style;
    lit.map_count++;
  }
}

void AreaLight(FaceLightInfo &emitter, float intensity, FaceLightInfo &lit, Run &run) {
  AreaLightPairs(
      emitter, intensity, lit,
      [&](FaceLightInfo &info, bool &is_new) { return Slot(info, 0, is_new, run.out); },
      run.pixels);
}

bool HasContents(int face, int contents) {
  for (int i = 0; i < light_work.face_leafs[face].count; i++)
    if (bsp.leafs[light_work.face_leafs[face].leafs[i]].contents == contents) return true;
  return false;
}

// LightFace of face f as the steps read, into run (fill is its fill position).
void Face(int f, FaceLightInfo &info, FaceLightInfo &emitter, Run &run, int &fill) {
  BspFace &face = run.faces[f];
  // The defaults are set before the early returns, so special faces and faces without light leave
  // with offset -1 and four styles of 255.
  face.light_offset = -1;
  for (int k = 0; k < 4; k++) face.styles[k] = 255;
  if (bsp.texinfo[face.texinfo_index].flags & TEXFLAG_SPECIAL) return;
  memset(&info, 0, sizeof info);
  SetupFaceInfo(info, f);
  BuildTextureFrame(info);
  MeasureFaceExtents(info);
  PlaceSamplePoints(info, 0);
  // The size of one stored map. It does not grow with extra sampling, which enlarges the float
  // maps alone.
  const int size = (info.grid_size[0] + 1) * (info.grid_size[1] + 1);
  if (size > 1296) FatalError("Bad lightmap size");
  for (int k = 0; k < 4; k++) info.map_styles[k] = 255;
  info.map_count = 0;
  const FaceLeafList &lit_leafs = light_work.face_leafs[f];
  for (int n = 0; n < light_work.light_entities.num_entities; n++) {
    if (light_settings.fast_lighting && f < bsp.models[0].face_count &&
        light_work.light_entities.light_leaf[n] != 0) {
      bool seen = false;
      for (int i = 0; i < lit_leafs.count; i++)
        if (LeafCanSeeLeaf(lit_leafs.leafs[i], light_work.light_entities.light_leaf[n]))
          seen = true;
      if (!seen) {
        run.skipped++;
        continue;
      }
    }
    if (light_work.light_entities.entities[n].light != 0)
      PointLight(light_work.light_entities.entities[n], info, run.out);
  }
  if (light_settings.area_lights) {
    for (int e = 0; e < bsp.numfaces; e++) {
      bool seen = false;
      for (int a = 0; a < light_work.face_leafs[e].count; a++)
        for (int b = 0; b < lit_leafs.count; b++)
          if (LeafCanSeeLeaf(light_work.face_leafs[e].leafs[a], lit_leafs.leafs[b])) seen = true;
      // A rejected face counts once whatever the reason, and the lit face itself takes part in the
      // loop like the others.
      if (!(HasContents(e, LEAF_SKY) || HasContents(e, LEAF_LAVA)) || !HasContents(f, LEAF_EMPTY) ||
          !seen) {
        run.skipped++;
        continue;
      }
      memset(&emitter, 0, sizeof emitter);
      SetupFaceInfo(emitter, e);
      BuildTextureFrame(emitter);
      MeasureFaceExtents(emitter);
      PlaceSamplePoints(emitter, light_settings.area_density);
      const float k =
          bsp.leafs[light_work.face_leafs[e].leafs[0]].contents == LEAF_SKY ? 15250 : 9250;
      AreaLight(emitter, k, info, run);
    }
  }
  if (info.map_count == 0) return;
  for (int k = 0; k < 4; k++) face.styles[k] = (uint8_t)info.map_styles[k];
  // Rounds up to a multiple of 4: a fill of 50 gives 52, a fill of 52 stays.
  const int block = (fill + 3) & ~3;
  fill = block + size * info.map_count;
  if (fill > MAX_LIGHTING_BYTES) FatalError("GetFileSpace: overrun");
  face.light_offset = block;
  // New bytes are zero, which also covers the alignment gap. The pointer below is taken after this
  // step because `resize` may move the data.
  if ((int)run.lightdata.size() < fill) run.lightdata.resize(fill, 0);
  uint8_t *out = run.lightdata.data() + block;
  const int w = info.grid_size[0] + 1;
  for (int k = 0; k < info.map_count; k++) {
    if (info.map_styles[k] == 255) FatalError("Wrote empty lightmap");
    const float *map = info.light_maps[k];
    for (int t = 0; t <= info.grid_size[1]; t++) {
      for (int s = 0; s <= info.grid_size[0]; s++) {
        double value;
        if (light_settings.extra_sampling)
          value = ((double)map[2 * t * 2 * w + 2 * s] + map[2 * t * 2 * w + 2 * s + 1] +
                   map[(2 * t + 1) * 2 * w + 2 * s] + map[(2 * t + 1) * 2 * w + 2 * s + 1]) *
                  0.25;
        else
          value = map[t * w + s];
        value = value * light_settings.range_factor;
        // The upper limit comes first and the test for negative values after it. NaN passes both
        // comparisons, hence the separate check before the conversion.
        if (value > 255) value = 255;
        if (value < 0 || std::isnan(value)) FatalError("light < 0");
        *out++ = (uint8_t)(int)value;
      }
    }
  }
}

Run Faces() {
  Run run;
  run.faces.assign(bsp.faces, bsp.faces + bsp.numfaces);
  auto info = std::make_unique<FaceLightInfo>();
  auto emitter = std::make_unique<FaceLightInfo>();
  int fill = 0;
  // Runs one step past the last face on purpose: the final progress line shows the full count, and
  // there is no face to light with it.
  for (int f = 0; f <= bsp.numfaces; f++) {
    run.out += "LightFace: (" + std::to_string(f) + "/" + std::to_string(bsp.numfaces) + ")\r";
    if (f < bsp.numfaces) Face(f, *info, *emitter, run, fill);
  }
  return run;
}

}  // namespace literal

namespace {

// A random world in a room: a tree of axial and slanted planes whose leafs are
// empty, solid, water, sky or lava; faces of random size, texture scale and
// offset, some special, some listed in sky or lava leafs; lights with styles
// (more than four on some faces), scales, spot directions and targets;
// visibility rows with runs of zeros; random settings.
struct RandomWorld {
  // Every random choice draws from this one generator, so a seed describes a whole world. Adding,
  // removing or moving a draw changes what follows it, and with it the worlds that the tests below
  // see.
  std::mt19937 rng;
  WorldBuilder world;
  std::vector<int> open_leafs;
  std::vector<int> glowing_leafs;
  explicit RandomWorld(unsigned seed) : rng(seed) {}

  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool Chance(double p) { return Uniform(0, 1) < p; }

  // Returns a child reference, either a leaf or a node, for the part of space between `lo` and
  // `hi`. Recursion ends at depth 0 or by a chance of one in four, which gives trees of uneven
  // depth.
  int Split(Vector3 lo, Vector3 hi, int depth) {
    if (depth == 0 || Chance(0.25)) {
      const double pick = Uniform(0, 1);
      // About 12 in 100 pieces are solid. The later limits give 58 empty, 8 water, 14 sky and 8
      // lava.
      if (pick < 0.12) return Leaf(0);
      const int contents = pick < 0.7    ? LEAF_EMPTY
                           : pick < 0.78 ? LEAF_WATER
                           : pick < 0.92 ? LEAF_SKY
                                         : LEAF_LAVA;
      const int leaf = world.AddLeaf(contents);
      if (contents == LEAF_EMPTY) open_leafs.push_back(leaf);
      if (contents == LEAF_SKY || contents == LEAF_LAVA) glowing_leafs.push_back(leaf);
      return Leaf(leaf);
    }
    int node;
    if (Chance(0.2)) {
      Vector3 normal = V((float)Uniform(-1, 1), (float)Uniform(-1, 1), (float)Uniform(-1, 1));
      // A zero vector has no direction, so it is replaced by a usable normal.
      if (VecNormalize(normal) == 0) normal = V(0, 0, 1);
      Vector3 mid;
      for (int i = 0; i < 3; i++) mid[i] = (lo[i] + hi[i]) * 0.5f;
      node = world.Node(world.Plane(normal, (float)VecDot(mid, normal)));
      // A slanted cut does not leave two boxes, so both sides go on with the full bounds. The
      // front side is built in its own statement because C++ does not fix the order in which
      // arguments are evaluated, and the draws of both sides come from one generator.
      const int front = Split(lo, hi, depth - 1);
      world.SetChildren(node, front, Split(lo, hi, depth - 1));
    } else {
      const int axis = Int(0, 2);
      const float at = (float)(std::floor(Uniform(lo[axis] + 16, hi[axis] - 16) / 8) * 8);
      node = world.Node(world.AxialPlane(axis, at));
      Vector3 front_lo = lo, back_hi = hi;
      // The front piece lies above the cut on the chosen axis and the back piece below it, so one
      // gets a raised `lo` and the other a lowered `hi`.
      front_lo[axis] = at;
      back_hi[axis] = at;
      const int front = Split(front_lo, hi, depth - 1);
      world.SetChildren(node, front, Split(lo, back_hi, depth - 1));
    }
    return node;
  }

  void Build() {
    // Some rooms are so large that far emitters add at most 1 to a sample.
    const float half = (float)(Chance(0.7) ? Int(160, 400) : Int(900, 1600));
    const Vector3 lo = V(-half, -half, -half), hi = V(half, half, half);
    const int inside = Split(lo, hi, Int(1, 4));
    world.BoxRoom(lo, hi, inside);
    const int numfaces = Int(3, 14);
    for (int n = 0; n < numfaces; n++) {
      const int axis = Int(0, 2);
      const float height = (float)Uniform(-half, half);
      const float a0 = (float)Uniform(-half, half - 20), b0 = (float)Uniform(-half, half - 20);
      // The far edge is limited to the room's wall, so a face near the wall may be cut shorter
      // than its drawn length.
      const float a1 = std::min(half, a0 + (float)Uniform(8, 170));
      const float b1 = std::min(half, b0 + (float)Uniform(8, 170));
      const int side = Int(0, 1);
      Vector3 normal = V(0, 0, 0);
      normal[axis] = side ? -1.0f : 1.0f;
      const int plane = world.AxialPlane(axis, height);
      const int base = world.TexInfoFor(normal, Chance(0.15) ? TEXFLAG_SPECIAL : 0);
      BspTexInfo &tex = bsp.texinfo[base];
      const float scale = Chance(0.5) ? 1.0f : (float)Uniform(0.5, 1.25);
      // Scales the directions in place and leaves element 3, the offset, to the lines below. A
      // scale other than 1 changes how many samples the same rectangle gets.
      for (int i = 0; i < 3; i++) {
        tex.s_vector[i] *= scale;
        tex.t_vector[i] *= scale;
      }
      tex.s_vector[3] = (float)Int(0, 63);
      tex.t_vector[3] = (float)Uniform(-40, 40);
      // Extra leafs beyond those that lie in front of the face. A sky or lava leaf among them
      // turns an ordinary face into an emitter.
      std::vector<int> also;
      if (!glowing_leafs.empty() && Chance(0.4))
        also.push_back(glowing_leafs[Int(0, (int)glowing_leafs.size() - 1)]);
      if (!open_leafs.empty() && Chance(0.2))
        also.push_back(open_leafs[Int(0, (int)open_leafs.size() - 1)]);
      world.AddFaceInLeafsInFront(plane, side, base, Rectangle(axis, height, a0, a1, b0, b1), also);
    }
    world.Finish(Chance(0.7) ? -1 : Int(0, numfaces));

    const int numlights = Int(0, 16);
    // Seven different styles, with 0 twice as likely as the others. More than four of them can
    // reach one face, which brings out the warning.
    const int styles[] = {0, 0, 32, 33, 34, 35, 36, 5};
    for (int n = 0; n < numlights; n++) {
      const Vector3 origin =
          V((float)Uniform(-half, half), (float)Uniform(-half, half), (float)Uniform(-half, half));
      // 0 gives entities that may be counted as culled but never reach the point pass, and -40
      // gives lights that the reach test rejects.
      const int values[] = {300, 200, 600, 500, 800, 0, -40};
      const int e = AddLight(origin, values[Int(0, 6)], styles[Int(0, 7)]);
      LightEntity &light = light_work.light_entities.entities[e];
      const float waits[] = {1, 1, 0.5f, 2};
      light.wait = waits[Int(0, 3)];
      if (Chance(0.25)) {
        light.mangle_set = 1;
        light.mangle[0] = (float)Uniform(0, 360);
        light.mangle[1] = (float)Uniform(-90, 90);
      }
      const float angles[] = {0, 40, 90, 170};
      light.angle = angles[Int(0, 3)];
      // A target is one of the earlier entities, so the first light cannot have one and no light
      // aims at itself.
      if (n > 0 && Chance(0.15))
        light.target_entity = &light_work.light_entities.entities[Int(0, n - 1)];
      if (Chance(0.1)) light_work.light_entities.light_leaf[e] = 0;
    }

    if (Chance(0.7)) {
      int size = 0;
      for (int leaf = 0; leaf < bsp.numleafs; leaf++) {
        if (Chance(0.15)) {
          bsp.leafs[leaf].vis_offset = -1;
          continue;
        }
        bsp.leafs[leaf].vis_offset = size;
        // Writes one row, starting at leaf 1 and moving on eight leafs per byte. A zero byte is
        // followed by its repeat count, so a run of 2 covers 16 leafs in two stored bytes.
        for (int v = 1; v < bsp.numleafs;) {
          if (Chance(0.2)) {
            const int run = Int(1, 2);
            bsp.visdata[size++] = 0;
            bsp.visdata[size++] = (uint8_t)run;
            v += 8 * run;
          } else {
            // A literal byte must not be 0, because a zero would be read as the start of a run.
            bsp.visdata[size++] = Chance(0.3) ? 0xFF : (uint8_t)Int(1, 255);
            v += 8;
          }
        }
      }
      bsp.visdatasize = size;
    }

    light_settings.fast_lighting = bsp.visdatasize > 0 && Chance(0.8);
    light_settings.transparent_water = Chance(0.2);
    light_settings.no_point_lights = Chance(0.1);
    light_settings.area_lights = Chance(0.85);
    light_settings.extra_sampling = Chance(0.3);
    const float dists[] = {1, 1, 2, 0.5f};
    light_settings.dist_factor = dists[Int(0, 3)];
    const float ranges[] = {0.5f, 0.5f, 1, 0.25f};
    light_settings.range_factor = ranges[Int(0, 3)];
    const float densities[] = {1, 1, 0.5f, 2, 0};
    light_settings.area_density = densities[Int(0, 4)];
  }
};

// Lights a random world with the face loop, as glowen does.
literal::Run LightRandomWorld(unsigned seed, int threads, literal::Run *expected) {
  ResetLight();
  SetFatalMode(FatalMode::Throw);
  RandomWorld random(seed);
  random.Build();
  light_settings.thread_count = threads;
  // The literal run comes before the real one and works on copies, so the workers start from the
  // same untouched world. It also ends before the output is captured.
  if (expected) *expected = literal::Faces();
  ResetLightingSpace();
  testing::internal::CaptureStdout();
  RunOnWorkers(LightFaceWorker);
  literal::Run run;
  run.out = testing::internal::GetCapturedStdout();
  run.faces.assign(bsp.faces, bsp.faces + bsp.numfaces);
  run.lightdata.assign(bsp.lightdata, bsp.lightdata + LightingSpaceUsed());
  run.skipped = light_stats.skipped_count;
  run.pixels = light_stats.area_pixel_count;
  // These tests have no fixture to put the mode back, so it is done here.
  SetFatalMode(FatalMode::Exit);
  return run;
}

void ExpectSameRun(const literal::Run &expected, const literal::Run &run) {
  // A failed assertion leaves this function but not the calling test, which is why the callers
  // look at `HasFailure` afterwards.
  ASSERT_EQ(expected.faces.size(), run.faces.size());
  for (size_t f = 0; f < run.faces.size(); f++) {
    SCOPED_TRACE(f);
    // Offsets are compared as well as bytes, so the blocks must lie in the same order and not just
    // hold the same maps.
    EXPECT_EQ(expected.faces[f].light_offset, run.faces[f].light_offset);
    EXPECT_EQ(0, memcmp(expected.faces[f].styles, run.faces[f].styles, 4));
  }
  EXPECT_TRUE(expected.lightdata == run.lightdata);
  EXPECT_EQ(expected.skipped, run.skipped);
  EXPECT_EQ(expected.pixels, run.pixels);
  EXPECT_EQ(expected.out, run.out);
}

TEST(LightFaceRandomWorlds, FaceLoopGivesTheBytesCountersAndMessagesOfALiteralReading) {
  const int trials = 300;
  long long lit_faces = 0, pixels = 0, warnings = 0;
  for (int trial = 0; trial < trials; trial++) {
    SCOPED_TRACE(trial);
    literal::Run expected;
    const literal::Run run = LightRandomWorld(1000 + trial, 1, &expected);
    ExpectSameRun(expected, run);
    // Ends at the first world that differs, so `SCOPED_TRACE` names the one trial to look at; its
    // seed is 1000 plus that number.
    if (HasFailure()) break;
    for (const BspFace &face : run.faces) lit_faces += face.light_offset >= 0;
    pixels += run.pixels;
    warnings += testkit::CountOf(run.out, "WARNING: Too many light styles on a face\n");
  }
  // The worlds really exercise lit faces, emitters and the fifth style.
  EXPECT_GT(lit_faces, trials);
  EXPECT_GT(pixels, 0);
  EXPECT_GT(warnings, 0);
}

TEST(LightFaceRandomWorlds, SeveralWorkersGiveTheBytesCountersAndMessagesOfOne) {
  // Each face's warnings come after its own progress line, as with one.
  long long warnings = 0;
  for (int trial = 0; trial < 60; trial++) {
    SCOPED_TRACE(trial);
    const literal::Run one = LightRandomWorld(5000 + trial, 1, nullptr);
    // The same seed is built again from scratch, as the first run has changed the faces and the
    // counters. The number of workers is the one difference between the two.
    const literal::Run three = LightRandomWorld(5000 + trial, 3, nullptr);
    ExpectSameRun(one, three);
    if (HasFailure()) break;
    warnings += testkit::CountOf(three.out, "WARNING: Too many light styles on a face\n");
  }
  EXPECT_GT(warnings, 0);
}

}  // namespace
