// The designer's keys read by the lighting tool: the sun and the sky domes,
// the minimum light, the falloff kinds of "delay", and the keys' reading
// (warnings, -classic, -nosun), on small worlds built in memory.

#include "light/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/state.h"
#include "light/trace.h"
#include "light/worldkeys.h"
#include "lightfixture.h"
#include "support/bspbuild.h"
#include "testkit.h"

using lightfixture::Leaf;
using lightfixture::SetSamples;
using lightfixture::V;
using lightfixture::WorldBuilder;

namespace {

class SkyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    info_ = std::make_unique<FaceLightInfo>();
    memset(info_.get(), 0, sizeof(FaceLightInfo));
  }
  void TearDown() override { SetFatalMode(FatalMode::Exit); }

  // A cube of 2000 units around the origin:
  //
  //        z = 1000 +-----------------+
  //                 |   sky (top)     |
  //        z = 100  +--------+--------+   <- roof: solid for x > 0 when
  //                 |  open  |        |      half_roof (z 50..60)
  //                 |        |        |
  //                 |  water (z -20..-10) |  when water
  //                 |   open (below)  |
  //        z = -100 +-----------------+
  //                 |  sky (bottom)   |   when sky_below
  //        z = -1000+-----------------+
  void SkyWorld(bool half_roof, bool water, bool sky_below) {
    WorldBuilder world;
    const int sky_top = world.AddLeaf(LEAF_SKY);
    const int sky_bottom = world.AddLeaf(sky_below ? LEAF_SKY : LEAF_EMPTY);
    const int open = world.AddLeaf(LEAF_EMPTY);
    int middle = Leaf(open);
    if (water) {
      const int pool = world.AddLeaf(LEAF_WATER);
      const int below = world.AddLeaf(LEAF_EMPTY);
      const int top = world.Node(world.AxialPlane(2, -10));
      const int bottom = world.Node(world.AxialPlane(2, -20));
      world.SetChildren(top, middle, Leaf(pool));
      world.SetChildren(bottom, top, Leaf(below));
      middle = bottom;
    }
    if (half_roof) {
      // Not with water: a subtree has one parent.
      const int beside = world.AddLeaf(LEAF_EMPTY);     // above the roof
      const int under = world.AddLeaf(LEAF_EMPTY);      // below it
      const int open_side = world.AddLeaf(LEAF_EMPTY);  // x < 0
      const int roof_top = world.Node(world.AxialPlane(2, 60));
      const int roof_bottom = world.Node(world.AxialPlane(2, 50));
      const int split = world.Node(world.AxialPlane(0, 0));
      world.SetChildren(roof_top, Leaf(beside), Leaf(0));
      world.SetChildren(roof_bottom, roof_top, Leaf(under));
      world.SetChildren(split, roof_bottom, Leaf(open_side));
      middle = split;
    }
    const int upper = world.Node(world.AxialPlane(2, 100));
    const int lower = world.Node(world.AxialPlane(2, -100));
    world.SetChildren(upper, Leaf(sky_top), middle);
    world.SetChildren(lower, upper, Leaf(sky_bottom));
    world.BoxRoom(V(-1000, -1000, -1000), V(1000, 1000, 1000), lower);
    world.Finish();
  }

  // Reads the entity text (a worldspawn with the given pairs, then more)
  // as the driver does, and builds the trace tree after it.
  std::string LoadKeys(const std::string &world_pairs, const std::string &more = "") {
    bspbuild::SetEntityText("{\n\"classname\" \"worldspawn\"\n" + world_pairs + "}\n" + more);
    testing::internal::CaptureStdout();
    LoadEntities();
    const std::string printed = testing::internal::GetCapturedStdout();
    BuildTraceTree();
    return printed;
  }

  // The sky light that one sample at p with the normal gains.
  float SkyAt(const Vector3 &p, const Vector3 &normal) {
    memset(info_.get(), 0, sizeof(FaceLightInfo));
    SetSamples(*info_, normal, (float)VecDot(p, normal) - 1, {p});
    AddSkyLight(*info_);
    return info_->map_count > 0 ? info_->light_maps[0][0] : 0;
  }

  FaceLightInfo &info() { return *info_; }
  std::unique_ptr<FaceLightInfo> info_;
};

// ---- The dome directions -----------------------------------------------------

TEST(DomeDirections, AreUnitVectorsOfTheirHalfWithEqualShareAndWeightSummingToOne) {
  for (int count : {1, 7, 64, 200}) {
    SCOPED_TRACE(count);
    for (bool upper : {true, false}) {
      const std::vector<Vector3> dirs = DomeDirections(count, upper);
      ASSERT_EQ((int)dirs.size(), count);
      double sum_z = 0, sum_x = 0, sum_y = 0;
      for (int i = 0; i < count; i++) {
        const Vector3 &u = dirs[i];
        EXPECT_NEAR(VecLength(u), 1, 1e-6);
        // Equal bands of area: z steps down by 1 / count from 1 - 0.5 / count.
        EXPECT_NEAR(u[2], (upper ? 1 : -1) * (1 - (i + 0.5) / count), 1e-6);
        sum_x += u[0];
        sum_y += u[1];
        sum_z += u[2];
      }
      EXPECT_NEAR(std::fabs(sum_z), count / 2.0, 1e-4);
      EXPECT_NEAR(DomeWeight(dirs) * std::fabs(sum_z), 1, 1e-12);
      // Spread around the vertical: the horizontal parts nearly cancel.
      if (count >= 64) {
        EXPECT_LT(std::fabs(sum_x), 0.05 * count);
        EXPECT_LT(std::fabs(sum_y), 0.05 * count);
      }
    }
  }
}

// ---- The sky line ----------------------------------------------------------------

// The first solid (0) or sky (1) leaf that a piece of the segment reaches in
// the full trace tree, or -1 for neither: the rules of the walk transcribed
// as a recursion (the near half of a crossing piece first).
int FirstSkyOrSolid(int node, const Vector3 &front, const Vector3 &back) {
  if (node < 0) return node == LEAF_SOLID ? 0 : node == LEAF_SKY ? 1 : -1;
  const TraceNode &t = light_work.trace_nodes[node];
  auto distance = [&](const Vector3 &p) {
    if (t.type < 3) return (double)p[t.type] - t.distance;
    return (double)p[0] * t.normal[0] + (double)p[1] * t.normal[1] + (double)p[2] * t.normal[2] -
           t.distance;
  };
  const double fd = distance(front), bd = distance(back);
  if (fd > -TRACE_EPSILON && bd > -TRACE_EPSILON)
    return FirstSkyOrSolid(t.children[0], front, back);
  if (fd < TRACE_EPSILON && bd < TRACE_EPSILON) return FirstSkyOrSolid(t.children[1], front, back);
  const int side = fd < 0 ? 1 : 0;
  const double frac = fd / (fd - bd);
  Vector3 mid;
  for (int a = 0; a < 3; a++) mid[a] = (float)(front[a] + frac * ((double)back[a] - front[a]));
  const int near = FirstSkyOrSolid(t.children[side], front, mid);
  if (near >= 0) return near;
  return FirstSkyOrSolid(t.children[!side], mid, back);
}

TEST_F(SkyTest, SkyLineGivesTheFirstLeafOfTheFullTreeOnRandomLines) {
  // Worlds whose cut sky trees leave out different parts: the hall with
  // its pillar under one sky leaf, and the cube with a water layer (cut to
  // an open leaf) or a half roof.
  for (int world = 0; world < 3; world++) {
    SCOPED_TRACE(world);
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    if (world == 0)
      lightfixture::BuildHall();
    else
      SkyWorld(world == 2, world == 1, false);
    world_keys.sunlight = 1;
    BuildSkyTree();
    ASSERT_FALSE(sky_tree.nodes.empty());
    std::mt19937 random(17 + world);
    std::uniform_real_distribution<float> unit(0, 1);
    const float size = world == 0 ? 512 : 1000, low = world == 0 ? 0 : -1000;
    int outcomes[2] = {0, 0};
    for (int n = 0; n < 3000; n++) {
      Vector3 p;
      for (int a = 0; a < 3; a++) p[a] = low + unit(random) * (world == 0 ? size : 2 * size);
      // Every fifth start lies on a plane of the hall or the cube, or just
      // within the walk's tolerance of one.
      if (n % 5 == 0) p[n % 3] = (world == 0 ? 200.0f : 50.0f) + (n % 10 == 0 ? 0.05f : 0);
      Vector3 u = V(unit(random) * 2 - 1, unit(random) * 2 - 1, unit(random) * 2 - 0.5f);
      if (VecNormalize(u) == 0) continue;
      Vector3 end;
      for (int a = 0; a < 3; a++) end[a] = (float)(p[a] + sky_tree.reach * u[a]);
      const int expected = FirstSkyOrSolid(0, p, end) == 1;
      ASSERT_EQ(SkyLineReachesSky(p, u), expected) << n;
      outcomes[expected]++;
    }
    EXPECT_GT(outcomes[0], 100);
    EXPECT_GT(outcomes[1], 100);
  }
}

// ---- Sun and domes -------------------------------------------------------------

TEST_F(SkyTest, SunStraightDownLightsAFloorUnderOpenSkyWithItsFullBrightness) {
  SkyWorld(false, false, false);
  LoadKeys("\"_sunlight\" \"120\"\n");
  EXPECT_FLOAT_EQ(SkyAt(V(0, 0, 1), V(0, 0, 1)), 120);
  // A wall facing +x sees the sun edge-on: cos 0.
  EXPECT_EQ(SkyAt(V(0, 0, 1), V(1, 0, 0)), 0);
  // A ceiling (facing down) gets nothing and opens no slot.
  EXPECT_EQ(SkyAt(V(0, 0, 1), V(0, 0, -1)), 0);
  EXPECT_EQ(info().map_count, 0);
}

TEST_F(SkyTest, SlantedSunGainsTheCosineOfItsAngleAndIsStoppedByTheRoof) {
  // Yaw 0, pitch -60: the light travels toward +x and down, so it comes
  // from -x; seen from a floor its cosine is sin 60.
  SkyWorld(true, false, false);
  LoadKeys("\"_sunlight\" \"200\"\n\"_sun_mangle\" \"0 -60 0\"\n");
  const float expected = (float)(200 * std::sin(60 * M_PI / 180));
  // Under open sky (x < 0 far from the roof): lit.
  EXPECT_NEAR(SkyAt(V(-300, 0, 1), V(0, 0, 1)), expected, 1e-3);
  // Under the roof far from its edge: the line toward the sun meets it.
  EXPECT_EQ(SkyAt(V(300, 0, 1), V(0, 0, 1)), 0);
  // Just inside the roof's edge the line leaves under it toward -x: the
  // roof lies at z 50, so a sample up to 50 / tan 60 = 28.9 in is lit.
  EXPECT_NEAR(SkyAt(V(20, 0, 1), V(0, 0, 1)), expected, 1e-3);
  EXPECT_EQ(SkyAt(V(40, 0, 1), V(0, 0, 1)), 0);
}

TEST_F(SkyTest, WaterLetsTheSunThroughAndASampleInSolidSpaceSeesNoSky) {
  SkyWorld(false, true, false);
  LoadKeys("\"_sunlight\" \"100\"\n");
  EXPECT_FLOAT_EQ(SkyAt(V(0, 0, -50), V(0, 0, 1)), 100);  // under the water layer
  EXPECT_FLOAT_EQ(SkyAt(V(0, 0, -15), V(0, 0, 1)), 100);  // inside it
  EXPECT_EQ(SkyAt(V(0, 0, -1500), V(0, 0, 1)), 0);        // outside the world: solid
}

TEST_F(SkyTest, DomeOnAFloorUnderFullSkyGivesItsBrightnessAndHalfCoveredClearlyLess) {
  SkyWorld(true, false, false);
  LoadKeys("\"_sunlight2\" \"80\"\n");
  const float full = SkyAt(V(-600, 0, 1), V(0, 0, 1));
  // Under the open half, far from the roof, a few low directions still
  // meet the roof's edge 600 units away; straight under a full sky the
  // floor gains the brightness within rounding.
  ResetLight();
  SetFatalMode(FatalMode::Throw);
  SkyWorld(false, false, false);
  LoadKeys("\"_sunlight2\" \"80\"\n");
  // 5 units under the sky the lowest direction (z = 0.5 / 64) meets it
  // 640 units away, inside the world.
  EXPECT_NEAR(SkyAt(V(0, 0, 95), V(0, 0, 1)), 80, 1e-4);
  // 99 units under it the lowest directions meet the world's walls first.
  EXPECT_LT(SkyAt(V(0, 0, 1), V(0, 0, 1)), 80);
  EXPECT_GT(full, 70);
  EXPECT_LE(full, 80.0001);

  ResetLight();
  SetFatalMode(FatalMode::Throw);
  SkyWorld(true, false, false);
  LoadKeys("\"_sunlight2\" \"80\"\n");
  // At the roof's edge the half toward +x is covered: about half the sky.
  const float half = SkyAt(V(0.5f, 0, 1), V(0, 0, 1));
  EXPECT_GT(half, 0.3 * 80);
  EXPECT_LT(half, 0.7 * 80);
  // Under the roof only the low directions toward -x reach the sky.
  EXPECT_LT(SkyAt(V(300, 0, 1), V(0, 0, 1)), half);
}

TEST_F(SkyTest, LowerDomeLightsFacesThatLookDownOnALowerSky) {
  SkyWorld(false, false, true);
  LoadKeys("\"_sunlight3\" \"50\"\n");
  EXPECT_NEAR(SkyAt(V(0, 0, -95), V(0, 0, -1)), 50, 1e-4);
  // The upper half is sky too, but only the lower dome shines here.
  EXPECT_EQ(SkyAt(V(0, 0, 1), V(0, 0, 1)), 0);
}

TEST_F(SkyTest, DomeCountOptionChangesTheDirectionsButNotTheFullSkyValue) {
  SkyWorld(false, false, false);
  light_settings.dome_count = 5;
  LoadKeys("\"_sunlight2\" \"60\"\n");
  EXPECT_EQ(sky_tree.upper.size(), 5u);
  EXPECT_NEAR(SkyAt(V(0, 0, 95), V(0, 0, 1)), 60, 1e-4);
}

TEST_F(SkyTest, SunAndDomeAddToTheStyleZeroValuesAndNosunTurnsBothOff) {
  SkyWorld(false, false, false);
  LoadKeys("\"_sunlight\" \"100\"\n\"_sunlight2\" \"40\"\n");
  memset(info_.get(), 0, sizeof(FaceLightInfo));
  SetSamples(info(), V(0, 0, 1), 94, {V(0, 0, 95)});
  info().map_styles[0] = 0;
  info().map_count = 1;
  info().light_maps[0][0] = 25;
  AddSkyLight(info());
  EXPECT_NEAR(info().light_maps[0][0], 165, 1e-4);
  EXPECT_EQ(info().map_count, 1);

  light_settings.no_sun = 1;
  EXPECT_EQ(SkyAt(V(0, 0, 1), V(0, 0, 1)), 0);
  EXPECT_EQ(info().map_count, 0);
}

// ---- Minimum light -------------------------------------------------------------

TEST_F(SkyTest, MinimumLightRaisesLowValuesAndGivesEveryFaceAStyleZeroMap) {
  SkyWorld(false, false, false);
  LoadKeys("\"_minlight\" \"20\"\n");
  // A face that no light reached gets a map of the minimum.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1), V(10, 0, 1)});
  AddMinimumLight(info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_EQ(info().map_styles[0], 0);
  EXPECT_EQ(info().light_maps[0][0], 20);
  EXPECT_EQ(info().light_maps[0][1], 20);

  // Values above it stay; a face lit in style 5 only gets a style-0 map too.
  SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1), V(10, 0, 1), V(20, 0, 1)});
  info().map_styles[0] = 5;
  info().map_count = 1;
  info().light_maps[0][0] = 300;
  AddMinimumLight(info());
  ASSERT_EQ(info().map_count, 2);
  EXPECT_EQ(info().map_styles[1], 0);
  EXPECT_EQ(info().light_maps[0][0], 300);  // the style-5 map is left alone
  EXPECT_EQ(info().light_maps[1][0], 20);

  info().map_styles[0] = 0;
  info().map_count = 1;
  info().light_maps[0][0] = 5;
  info().light_maps[0][1] = 50;
  info().light_maps[0][2] = 19.5f;
  AddMinimumLight(info());
  EXPECT_EQ(info().map_count, 1);
  EXPECT_EQ(info().light_maps[0][0], 20);
  EXPECT_EQ(info().light_maps[0][1], 50);
  EXPECT_EQ(info().light_maps[0][2], 20);
}

// ---- Falloff kinds -------------------------------------------------------------

struct FalloffCase {
  const char *delay;
  float distance;
  float wait;
  float expected;  // light 300 straight above the sample
};

TEST_F(SkyTest, EachDelayFallsOffWithTheScaledDistanceAsItsFormula) {
  const FalloffCase cases[] = {
      {"0", 64, 1, 300 - 64},
      {"0", 128, 1, 300 - 128},
      {"0", 256, 1, 300 - 256},
      {"1", 64, 1, 300},
      {"1", 128, 1, 300},
      {"1", 256, 1, 150},
      {"2", 64, 1, 300},
      {"2", 128, 1, 300},
      {"2", 256, 1, 75},
      {"3", 64, 1, 300},
      {"3", 128, 1, 300},
      {"3", 256, 1, 300},
      // "wait" scales the distance: 512 x 0.5 = 256.
      {"1", 512, 0.5f, 150},
      {"2", 512, 0.5f, 75},
      {"2", 128, 2, 75},
      // Beyond the linear light's reach the other kinds still shine.
      {"1", 1000, 1, 38.4f},
      {"3", 900, 1, 300},
      {"0", 400, 1, 0},
  };
  for (const FalloffCase &c : cases) {
    SCOPED_TRACE(std::string("delay ") + c.delay + " at " + std::to_string(c.distance));
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    SkyWorld(false, false, false);
    char text[256];
    snprintf(text, sizeof text,
             "{\n\"classname\" \"light\"\n\"origin\" \"0 0 %g\"\n\"light\" \"300\"\n\"delay\" "
             "\"%s\"\n\"wait\" \"%g\"\n}\n",
             c.distance, c.delay, c.wait);
    LoadKeys("", text);
    LightEntity &light = light_work.light_entities.entities[1];
    memset(info_.get(), 0, sizeof(FaceLightInfo));
    SetSamples(info(), V(0, 0, 1), -1, {V(0, 0, 0)});
    AddPointLight(light, info());
    if (c.expected == 0) {
      EXPECT_EQ(info().map_count, 0);
      continue;
    }
    ASSERT_EQ(info().map_count, 1);
    EXPECT_NEAR(info().light_maps[0][0], c.expected, 1e-3);
  }
}

TEST_F(SkyTest, SpotConeAndAngleWeightApplyToEveryFalloffKind) {
  SkyWorld(false, false, false);
  // A spotlight pointing straight down with a cone of 60 degrees, inverse
  // falloff: a sample 45 degrees off its axis is outside the cone, one at
  // 20 degrees inside and weighted by 0.5 + 0.5 cos 20.
  LoadKeys("",
           "{\n\"classname\" \"light\"\n\"origin\" \"0 0 256\"\n\"light\" \"300\"\n\"delay\" "
           "\"1\"\n\"mangle\" \"0 -90 0\"\n\"angle\" \"60\"\n}\n");
  LightEntity &light = light_work.light_entities.entities[1];
  const double off = 256 * std::tan(20 * M_PI / 180);
  SetSamples(info(), V(0, 0, 1), -1, {V(0, 0, 0), V((float)off, 0, 0), V(256, 0, 0)});
  AddPointLight(light, info());
  ASSERT_EQ(info().map_count, 1);
  EXPECT_NEAR(info().light_maps[0][0], 150, 1e-3);
  const double r = std::hypot(off, 256.0);
  EXPECT_NEAR(info().light_maps[0][1], 300 * 128 / r * (0.5 + 0.5 * 256 / r), 1e-2);
  EXPECT_EQ(info().light_maps[0][2], 0);
}

// ---- Reading the keys ----------------------------------------------------------

TEST_F(SkyTest, UnknownDelayWarnsNamingTheEntityAndFallsBackToLinear) {
  SkyWorld(false, false, false);
  const std::string printed =
      LoadKeys("", "{\n\"classname\" \"light\"\n\"origin\" \"10 -20 30\"\n\"delay\" \"5\"\n}\n");
  EXPECT_NE(printed.find("WARNING: entity 1 (light) at (10,-20,30) has \"delay\" \"5\", which is "
                         "no falloff kind (0 to 3); the linear falloff is used\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(light_work.light_entities.entities[1].falloff, FALLOFF_LINEAR);
}

TEST_F(SkyTest, NegativeBrightnessesWarnAndAddNothingAndABadSunMangleIsFatal) {
  SkyWorld(false, false, false);
  const std::string printed = LoadKeys("\"_sunlight\" \"-40\"\n\"_minlight\" \"-3\"\n");
  EXPECT_EQ(testkit::CountOf(printed, "which is below 0; it adds no light\n"), 2) << printed;
  EXPECT_EQ(world_keys.sunlight, 0);
  EXPECT_EQ(world_keys.minlight, 0);
  EXPECT_FALSE(world_keys.SkyLights());

  bspbuild::SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n\"_sunlight\" \"50\"\n\"_sun_mangle\" \"10 20\"\n}\n");
  testing::internal::CaptureStdout();
  const std::string message = testkit::ExpectFatal([] { LoadEntities(); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "LoadEntities: not 3 values for _sun_mangle");
}

TEST_F(SkyTest, ClassicIgnoresEveryKey) {
  SkyWorld(false, false, false);
  light_settings.classic = 1;
  LoadKeys("\"_sunlight\" \"100\"\n\"_sunlight2\" \"50\"\n\"_minlight\" \"9\"\n",
           "{\n\"classname\" \"light\"\n\"origin\" \"0 0 50\"\n\"delay\" \"2\"\n}\n"
           "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n\"_shadow\" \"1\"\n}\n");
  EXPECT_EQ(world_keys.sunlight, 0);
  EXPECT_EQ(world_keys.dome_upper, 0);
  EXPECT_EQ(world_keys.minlight, 0);
  EXPECT_TRUE(world_keys.shadow_models.empty());
  EXPECT_EQ(light_work.light_entities.entities[1].falloff, FALLOFF_LINEAR);
  EXPECT_TRUE(sky_tree.nodes.empty());
  EXPECT_EQ(SkyAt(V(0, 0, 1), V(0, 0, 1)), 0);
}

// ---- Shadows of brush models -----------------------------------------------------

// Brush model 1 of the file: a solid box from (-50, -50, 40) to (50, 50, 60)
// in a tree of its own (six axial nodes, empty around it). Returns its head.
int AddBoxModel() {
  const int empty = bspbuild::AddLeaf(LEAF_EMPTY);
  int child = bspbuild::LeafChild(0);  // the solid leaf
  const float low[3] = {-50, -50, 40}, high[3] = {50, 50, 60};
  for (int axis = 2; axis >= 0; axis--) {
    Vector3 normal = V(0, 0, 0);
    normal[axis] = 1;
    const int hi = bspbuild::AddNode(bspbuild::AddPlane(normal, high[axis]),
                                     bspbuild::LeafChild(empty), child);
    child =
        bspbuild::AddNode(bspbuild::AddPlane(normal, low[axis]), hi, bspbuild::LeafChild(empty));
  }
  bsp.nummodels = 2;
  BspModel &model = bsp.models[1];
  model = BspModel{};
  model.head_nodes[0] = child;
  for (int a = 0; a < 3; a++) {
    model.bounds_min[a] = low[a] - 1;
    model.bounds_max[a] = high[a] + 1;
  }
  return child;
}

TEST_F(SkyTest, ShadowModelBlocksEveryLineThroughItAndKeepsTheSkyAroundIt) {
  SkyWorld(false, false, false);
  AddBoxModel();
  const std::string shadow =
      "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n\"_shadow\" \"1\"\n}\n";
  for (int with_key = 0; with_key < 2; with_key++) {
    SCOPED_TRACE(with_key);
    LoadKeys("\"_sunlight\" \"100\"\n",
             with_key ? shadow : "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n");
    EXPECT_EQ(world_keys.shadow_models.size(), (size_t)with_key);
    // Straight through the box, beside it, and above it under the sky.
    EXPECT_EQ(LineIsClear(V(0, 0, 90), V(0, 0, 1)), !with_key);
    EXPECT_EQ(LineIsClear(V(80, 0, 90), V(80, 0, 1)), 1);
    EXPECT_EQ(SkyAt(V(0, 0, 1), V(0, 0, 1)), with_key ? 0 : 100);
    EXPECT_EQ(SkyAt(V(80, 0, 1), V(0, 0, 1)), 100);
    EXPECT_EQ(SkyAt(V(0, 0, 70), V(0, 0, 1)), 100);
    EXPECT_EQ(PointInSolid(V(0, 0, 50)), with_key);
    // A point light above the box does not reach the floor under it.
    const int n = lightfixture::AddLight(V(0, 0, 90), 300);
    memset(info_.get(), 0, sizeof(FaceLightInfo));
    SetSamples(info(), V(0, 0, 1), 0, {V(0, 0, 1), V(200, 0, 1)});
    AddPointLight(light_work.light_entities.entities[n], info());
    ASSERT_EQ(info().map_count, 1);
    EXPECT_EQ(info().light_maps[0][0] == 0, with_key == 1);
    EXPECT_GT(info().light_maps[0][1], 0);
  }
}

TEST_F(SkyTest, ShadowModelWithABadTreeIsFatal) {
  SkyWorld(false, false, false);
  const int head = AddBoxModel();
  const std::string shadow =
      "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n\"_shadow\" \"1\"\n}\n";
  bsp.models[1].head_nodes[0] = bsp.numnodes + 5;
  EXPECT_EQ(testkit::ExpectFatal([&] { LoadKeys("", shadow); }),
            "shadow of model 1: head node " + std::to_string(bsp.numnodes + 5) +
                " is outside the " + std::to_string(bsp.numnodes) + " nodes");
  bsp.models[1].head_nodes[0] = head;
  bsp.nodes[head].children[1] = (int16_t)head;  // a cycle
  EXPECT_NE(testkit::ExpectFatal([&] { LoadKeys("", shadow); }).find("reached twice"),
            std::string::npos);
}

TEST_F(SkyTest, ShadowWithoutABrushModelWarnsAndCastsNothing) {
  SkyWorld(false, false, false);
  const std::string printed =
      LoadKeys("", "{\n\"classname\" \"func_wall\"\n\"model\" \"*7\"\n\"_shadow\" \"1\"\n}\n");
  EXPECT_NE(printed.find("WARNING: entity 1 (func_wall) at (0,0,0) has \"_shadow\" but no brush "
                         "model; it casts no shadow\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(world_keys.shadow_models.empty());
}

}  // namespace
