// The designer's keys end to end: maps compiled by kilnar and lit by glowen
// with a sun through a sky opening, sky domes, minimum light and brush
// models that cast shadows; -classic and maps without the keys give the
// classic bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lightfixture.h"
#include "support/bspcheck.h"
#include "support/mapsource.h"
#include "support/testkit.h"

namespace fs = std::filesystem;
using lightfixture::FloorSample;
using lightfixture::FloorSamples;

namespace {

std::string Box(int x0, int y0, int z0, int x1, int y1, int z1, const char *texture = "wall") {
  return mapsource::BoxBrush({{x0, y0, z0}, {x1, y1, z1}}, texture);
}

// A hall 512 x 512 x 192 inside (x, y from -256 to 256, z from 0 to 192)
// whose roof (z 192 to 208) has a sky opening of 128 x 128 in its middle,
// with the worldspawn pairs world_keys and the entities after it.
//
//            -64   64
//   z 208 +----+~~~~+----------+   ~ sky brush
//   z 192 +----+    +----------+
//         |                    |
//   z 0   +--------------------+
std::string SkyHall(const std::string &world_keys, const std::string &entities = "") {
  std::string world = "{\n\"classname\" \"worldspawn\"\n" + world_keys;
  world += Box(-272, -272, -16, 272, 272, 0);
  world += Box(-272, -272, 192, 272, -64, 208);
  world += Box(-272, 64, 192, 272, 272, 208);
  world += Box(-272, -64, 192, -64, 64, 208);
  world += Box(64, -64, 192, 272, 64, 208);
  world += Box(-64, -64, 192, 64, 64, 208, "sky1");
  world += Box(-272, -272, 0, -256, 272, 192);
  world += Box(256, -272, 0, 272, 272, 192);
  world += Box(-256, -272, 0, 256, -256, 192);
  world += Box(-256, 256, 0, 256, 272, 192);
  world += "}\n";
  return world + entities +
         "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-200 -200 24\"\n}\n";
}

std::string PointLight(int x, int y, int z, int light) {
  char text[160];
  snprintf(text, sizeof text,
           "{\n\"classname\" \"light\"\n\"origin\" \"%d %d %d\"\n\"light\" \"%d\"\n}\n", x, y, z,
           light);
  return text;
}

// A func_wall block over the floor's middle (x, y from -32 to 32, z 96 to
// 112), casting shadows when shadow.
std::string Blocker(bool shadow) {
  return std::string("{\n\"classname\" \"func_wall\"\n") + (shadow ? "\"_shadow\" \"1\"\n" : "") +
         Box(-32, -32, 96, 32, 32, 112, "door") + "}\n";
}

class SkyHallTest : public ::testing::Test {
 protected:
  // Compiles map as maps/<name>.bsp and lights it with args; returns the
  // lit file's path and keeps glowen's output in out_.
  fs::path CompileAndLight(const std::string &name, const std::string &map,
                           const std::vector<std::string> &args) {
    const fs::path path = Compile(name, map);
    Light(path, args);
    return path;
  }
  fs::path Compile(const std::string &name, const std::string &map) {
    tree_.WriteMap(name + ".map", map);
    const testkit::RunResult compiled =
        testkit::Run(testkit::KilnarPath(), {"maps/" + name + ".map"}, tree_.game(), 300);
    EXPECT_EQ(compiled.exit_code, 0) << compiled.out;
    return tree_.maps() / (name + ".bsp");
  }
  void Light(const fs::path &path, std::vector<std::string> args) {
    args.push_back("maps/" + path.filename().string());
    const testkit::RunResult lit = testkit::Run(testkit::GlowenPath(), args, tree_.game(), 300);
    EXPECT_EQ(lit.exit_code, 0) << lit.out;
    out_ = lit.out;
  }

  testkit::GameTree tree_;
  std::string out_;
};

// The floor samples (at least a few) whose x and y lie in the given ranges.
std::vector<int> ValuesIn(const std::vector<FloorSample> &samples, float x0, float x1, float y0,
                          float y1) {
  std::vector<int> values;
  for (const FloorSample &s : samples)
    if (s.x > x0 && s.x < x1 && s.y > y0 && s.y < y1) values.push_back(s.value);
  EXPECT_GE(values.size(), 4u) << x0 << ".." << x1 << " x " << y0 << ".." << y1;
  return values;
}

struct SunCase {
  std::vector<std::string> options;  // sky faces would light the floor too: only the sun
  int lit;                           // the byte under the opening
};

TEST_F(SkyHallTest, SunStraightDownLightsTheFloorUnderTheOpeningOnly) {
  const SunCase cases[] = {
      {{"-noarealights"}, 100},                   // 200 x cos 0 x the range factor 0.5
      {{"-noarealights", "-extra"}, 100},         // the mean of four such samples
      {{"-noarealights", "-range", "1"}, 200},    // the range factor applies to the sun too
      {{"-noarealights", "-threads", "3"}, 100},  // any worker count
  };
  const fs::path path = Compile("sun", SkyHall("\"_sunlight\" \"200\"\n"));
  const std::string compiled = testkit::ReadFile(path);
  for (const SunCase &c : cases) {
    SCOPED_TRACE(c.options.back());
    testkit::WriteFile(path, compiled);
    Light(path, c.options);
    const std::vector<FloorSample> samples = FloorSamples(path);
    for (int v : ValuesIn(samples, -60, 60, -60, 60)) EXPECT_EQ(v, c.lit);
    // Under the roof: nothing from the sun.
    for (int v : ValuesIn(samples, 70, 250, -250, 250)) EXPECT_EQ(v, 0);
    for (int v : ValuesIn(samples, -250, 250, 70, 250)) EXPECT_EQ(v, 0);
  }
}

TEST_F(SkyHallTest, SlantedSunMovesTheLitPatchAsTheGeometrySays) {
  // Yaw 0, pitch -45: the light travels toward +x and down. A floor sample
  // at x sees the sun through the opening (z 192, x from -64 to 64) when
  // x - 191 lies in it: x from 127 to 255.
  const fs::path path = CompileAndLight(
      "slant", SkyHall("\"_sunlight\" \"200\"\n\"_sun_mangle\" \"0 -45 0\"\n"), {"-noarealights"});
  const std::vector<FloorSample> samples = FloorSamples(path);
  const int lit = (int)(200 * std::cos(M_PI / 4) * 0.5);  // 70
  for (int v : ValuesIn(samples, 135, 250, -56, 56)) EXPECT_EQ(v, lit);
  // Straight under the opening, and beside the patch: in the roof's shadow.
  for (int v : ValuesIn(samples, -60, 115, -60, 60)) EXPECT_EQ(v, 0);
  for (int v : ValuesIn(samples, 135, 250, 72, 250)) EXPECT_EQ(v, 0);
}

TEST_F(SkyHallTest, DomeLightsTheWholeFloorBrightestUnderTheOpening) {
  const fs::path path =
      CompileAndLight("dome", SkyHall("\"_sunlight2\" \"200\"\n"), {"-noarealights"});
  const std::vector<FloorSample> samples = FloorSamples(path);
  int centre = -1, corner = -1;
  for (const FloorSample &s : samples) {
    if (std::fabs(s.x) < 1 && std::fabs(s.y) < 1) centre = s.value;
    if (s.x > 230 && s.x < 250 && s.y > 230 && s.y < 250) corner = std::max(corner, s.value);
  }
  // Under the opening a part of the sky is seen (the opening is 128 wide
  // at 192 up), so some light but well below the full 100.
  EXPECT_GT(centre, 5);
  EXPECT_LT(centre, 100);
  EXPECT_LT(corner, centre);
}

TEST_F(SkyHallTest, MinimumLightGivesEveryLitFaceAMapOfAtLeastItsValue) {
  const fs::path path = CompileAndLight("minlight", SkyHall("\"_minlight\" \"40\"\n"), {});
  bspcheck::BspData data;
  std::string error;
  ASSERT_TRUE(bspcheck::ReadBsp(path.string(), data, &error)) << error;
  int lit_faces = 0;
  for (size_t f = 0; f < data.faces.size(); f++) {
    const BspFace &face = data.faces[f];
    const bool special = data.texinfo[face.texinfo_index].flags & TEXFLAG_SPECIAL;
    EXPECT_EQ(face.light_offset >= 0, !special) << f;
    if (special) continue;
    EXPECT_EQ(face.styles[0], 0) << f;
    lit_faces++;
  }
  EXPECT_GT(lit_faces, 10);
  // Every stored byte is at least 40 x 0.5 (the range factor comes after).
  for (const FloorSample &s : FloorSamples(path)) EXPECT_GE(s.value, 20);
}

// One kind of light shining on the floor under the func_wall block.
struct ShadowCase {
  const char *name;
  const char *world_keys;
  std::string lights;
  std::vector<std::string> options;
  bool dark;  // the floor right under the block gets nothing of it
};

TEST_F(SkyHallTest, ShadowBrushModelDarkensTheFloorForEveryKindOfLightOnlyWithTheKey) {
  const ShadowCase cases[] = {
      {"point", "", PointLight(0, 0, 160, 300), {"-noarealights"}, true},
      {"sun", "\"_sunlight\" \"200\"\n", "", {"-noarealights"}, true},
      {"dome", "\"_sunlight2\" \"200\"\n", "", {"-noarealights"}, false},
      {"area", "", "", {"-nopointlights"}, false},
  };
  for (const ShadowCase &c : cases) {
    SCOPED_TRACE(c.name);
    int under[2] = {-1, -1}, aside[2] = {-1, -1};
    for (int shadow = 0; shadow < 2; shadow++) {
      const fs::path path =
          CompileAndLight(std::string(c.name) + std::to_string(shadow),
                          SkyHall(c.world_keys, c.lights + Blocker(shadow)), c.options);
      for (const FloorSample &s : FloorSamples(path)) {
        if (std::fabs(s.x) < 1 && std::fabs(s.y) < 1) under[shadow] = s.value;
        if (std::fabs(s.x - 160) < 1 && std::fabs(s.y) < 1) aside[shadow] = s.value;
      }
    }
    // Without the key the block is transparent; with it the floor below is
    // darker (black for the point light and the sun straight above it).
    EXPECT_GT(under[0], c.dark ? 20 : 0);
    if (c.dark) {
      EXPECT_EQ(under[1], 0);
      // Off to the side the block is out of the light's way.
      EXPECT_EQ(aside[0], aside[1]);
    } else {
      EXPECT_LT(under[1], under[0]);
    }
  }
}

TEST_F(SkyHallTest, ClassicAndKeyFreeMapsGiveTheClassicBytes) {
  const std::string lights = PointLight(-100, -100, 120, 300) + PointLight(120, 80, 60, 200);
  const std::string keys =
      "\"_sunlight\" \"150\"\n\"_sun_mangle\" \"30 -60 0\"\n\"_sunlight2\" \"60\"\n"
      "\"_sunlight3\" \"20\"\n\"_minlight\" \"15\"\n";
  const std::string keyed_lights = lights.substr(0, lights.size() - 2) + "\"delay\" \"2\"\n}\n";
  const fs::path plain = Compile("plain", SkyHall("", lights + Blocker(false)));
  const fs::path keyed = Compile("keyed", SkyHall(keys, keyed_lights + Blocker(true)));
  const std::string plain_compiled = testkit::ReadFile(plain);
  const std::string keyed_compiled = testkit::ReadFile(keyed);

  // A key-free map: the same file with and without -classic, for 1 and 3
  // workers.
  Light(plain, {"-threads", "1"});
  const std::string plain_lit = testkit::ReadFile(plain);
  for (const char *threads : {"1", "3"}) {
    testkit::WriteFile(plain, plain_compiled);
    Light(plain, {"-classic", "-threads", threads});
    EXPECT_TRUE(testkit::ReadFile(plain) == plain_lit) << threads;
  }

  // The keyed map with -classic: the same faces and light maps as the
  // key-free one (only the entity text differs); without it, other ones.
  Light(keyed, {"-classic"});
  bspcheck::BspData a, b;
  std::string error;
  ASSERT_TRUE(bspcheck::ReadBsp(plain.string(), a, &error)) << error;
  ASSERT_TRUE(bspcheck::ReadBsp(keyed.string(), b, &error)) << error;
  EXPECT_TRUE(a.lighting == b.lighting);
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t f = 0; f < a.faces.size(); f++) {
    EXPECT_EQ(a.faces[f].light_offset, b.faces[f].light_offset) << f;
    for (int k = 0; k < 4; k++) EXPECT_EQ(a.faces[f].styles[k], b.faces[f].styles[k]) << f;
  }
  std::string keyed_lit[2];
  for (int n = 0; n < 2; n++) {
    testkit::WriteFile(keyed, keyed_compiled);
    Light(keyed, {"-threads", n == 0 ? "1" : "4"});
    keyed_lit[n] = testkit::ReadFile(keyed);
  }
  ASSERT_TRUE(bspcheck::ReadBsp(keyed.string(), b, &error)) << error;
  EXPECT_FALSE(a.lighting == b.lighting);
  EXPECT_TRUE(keyed_lit[0] == keyed_lit[1]) << "the keyed map differs between 1 and 4 workers";
}

TEST_F(SkyHallTest, DomeOptionIsCheckedAndNosunTurnsSunAndDomeOff) {
  const fs::path path =
      Compile("options", SkyHall("\"_sunlight\" \"200\"\n\"_sunlight2\" \"50\"\n"));
  const std::string compiled = testkit::ReadFile(path);
  for (const char *bad : {"0", "1025", "x"}) {
    SCOPED_TRACE(bad);
    const testkit::RunResult r =
        testkit::Run(testkit::GlowenPath(), {"-dome", bad, "maps/options"}, tree_.game(), 60);
    testkit::ExpectFatalEnd(r, std::string("-dome takes a number of directions from 1 to 1024, "
                                           "not \"") +
                                   bad + "\"");
  }
  Light(path, {"-noarealights", "-nosun"});
  EXPECT_NE(out_.find("Sun and sky dome disabled\n"), std::string::npos) << out_;
  for (const FloorSample &s : FloorSamples(path)) EXPECT_EQ(s.value, 0);
  testkit::WriteFile(path, compiled);
  Light(path, {"-noarealights", "-dome", "8"});
  int centre = -1;
  for (const FloorSample &s : FloorSamples(path))
    if (std::fabs(s.x) < 1 && std::fabs(s.y) < 1) centre = s.value;
  EXPECT_GE(centre, 100);
}

}  // namespace
