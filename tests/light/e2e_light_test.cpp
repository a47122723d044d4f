// glowen end to end with several workers: files compiled by kilnar and files
// built by the test are lit with one and with eight workers and give the same
// bytes; a fatal error in a worker ends the run as with one worker; and the
// light that a single light throws on a floor falls off with the distance.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/frame.h"
#include "light/settings.h"
#include "light/trace.h"
#include "lightfixture.h"
#include "support/bspbuild.h"
#include "support/mapsource.h"
#include "support/testkit.h"

namespace fs = std::filesystem;

namespace {

// An axis-aligned box brush.
std::string Box(int x0, int y0, int z0, int x1, int y1, int z1, const char *texture = "wall") {
  return mapsource::BoxBrush({{x0, y0, z0}, {x1, y1, z1}}, texture);
}

std::string Light(int x, int y, int z, int light, const std::string &extra = "") {
  char text[200];
  snprintf(text, sizeof text,
           "{\n\"classname\" \"light\"\n\"origin\" \"%d %d %d\"\n\"light\" \"%d\"\n%s}\n", x, y, z,
           light, extra.c_str());
  return text;
}

// A hall 512 x 512 x 192 inside (x, y from -256 to 256, z from 0 to 192),
// walls 16 thick; with a sky opening of 128 x 128 in the ceiling when sky.
std::string HallMap(const std::string &lights, bool sky) {
  std::string world = "{\n\"classname\" \"worldspawn\"\n";
  world += Box(-272, -272, -16, 272, 272, 0);  // floor
  if (sky) {
    // The ceiling around a sky brush in its middle.
    world += Box(-272, -272, 192, 272, -64, 208);
    world += Box(-272, 64, 192, 272, 272, 208);
    world += Box(-272, -64, 192, -64, 64, 208);
    world += Box(64, -64, 192, 272, 64, 208);
    world += Box(-64, -64, 192, 64, 64, 208, "sky1");
  } else {
    world += Box(-272, -272, 192, 272, 272, 208);
  }
  world += Box(-272, -272, 0, -256, 272, 192);
  world += Box(256, -272, 0, 272, 272, 192);
  world += Box(-256, -272, 0, 256, -256, 192);
  world += Box(-256, 256, 0, 256, 272, 192);
  world += "}\n";
  return world + lights + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"32 32 24\"\n}\n";
}

testkit::RunResult Glowen(const testkit::GameTree &tree, const std::vector<std::string> &args) {
  return testkit::Run(testkit::GlowenPath(), args, tree.game(), 300);
}

// Compiles maps/<name>.map; fails the test when kilnar does not succeed.
fs::path Compile(const testkit::GameTree &tree, const std::string &name, const std::string &map) {
  tree.WriteMap(name + ".map", map);
  testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/" + name + ".map"}, tree.game(), 300);
  EXPECT_EQ(compiled.exit_code, 0) << compiled.out;
  return tree.maps() / (name + ".bsp");
}

// The run's output without the elapsed time, which may differ between runs.
// Everything else, progress lines included, is the same for every worker
// count.
std::string Summary(const std::string &out) {
  return std::regex_replace(out, std::regex(" *[0-9]+\\.[0-9] seconds elapsed\n"), "<time>\n");
}

// Lights copies of the file at path with -threads 1 and -threads 8 (and the
// extra options) and expects the same bytes and the same summary.
void ExpectSameFileForEveryThreadCount(const testkit::GameTree &tree, const fs::path &path,
                                       const std::vector<std::string> &options) {
  const std::string original = testkit::ReadFile(path);
  std::string first_file, first_summary;
  for (int threads : {1, 8, 3}) {
    SCOPED_TRACE(threads);
    const fs::path copy = tree.maps() / ("copy" + std::to_string(threads) + ".bsp");
    testkit::WriteFile(copy, original);
    std::vector<std::string> args = options;
    args.insert(args.begin(), {"-threads", std::to_string(threads)});
    args.push_back("maps/" + copy.filename().string());
    testkit::RunResult lit = Glowen(tree, args);
    ASSERT_EQ(lit.exit_code, 0) << lit.out;
    const std::string file = testkit::ReadFile(copy);
    EXPECT_NE(file, original);
    if (threads == 1) {
      first_file = file;
      first_summary = Summary(lit.out);
      // The emitters really lit something.
      std::smatch match;
      ASSERT_TRUE(
          std::regex_search(first_summary, match, std::regex("Area lights lit ([0-9]+) pixels\n")))
          << first_summary;
      EXPECT_GT(std::stol(match[1].str()), 0) << first_summary;
    } else {
      EXPECT_TRUE(file == first_file) << "the lit file differs from the one-worker file";
      EXPECT_EQ(Summary(lit.out), first_summary);
    }
  }
}

TEST(GlowenWorkers, KilnarHallWithSkyAndStylesIsLitTheSameWithOneOrEightWorkers) {
  testkit::GameTree tree;
  const std::string lights =
      Light(-128, -128, 96, 300) + Light(128, 100, 64, 250, "\"targetname\" \"switch\"\n") +
      Light(0, 180, 150, 400, "\"style\" \"5\"\n\"mangle\" \"270 -60 0\"\n\"angle\" \"60\"\n") +
      Light(200, -200, 32, 200, "\"wait\" \"0.5\"\n");
  const fs::path path = Compile(tree, "hall", HallMap(lights, true));
  ASSERT_TRUE(testkit::FileExists(path));
  ExpectSameFileForEveryThreadCount(tree, path, {});
  ExpectSameFileForEveryThreadCount(tree, path, {"-extra", "-dist", "1.5", "-range", "0.7"});
}

TEST(GlowenWorkers, BuiltHallWithVisibilityIsLitTheSameWithOneOrEightWorkers) {
  testkit::GameTree tree;
  ResetLight();
  lightfixture::BuildHall();
  // Every leaf with a row sees the five leafs 1 to 5, but leaf 2 (the part
  // x < 200) does not see leaf 5 (y > 260 past the pillar).
  bsp.visdata[0] = 0x1F;
  bsp.visdata[1] = 0x0F;
  bsp.visdatasize = 2;
  for (int leaf = 1; leaf < bsp.numleafs; leaf++) bsp.leafs[leaf].vis_offset = leaf == 2 ? 1 : 0;
  bspbuild::SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"100 100 150\"\n\"light\" \"300\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"400 120 100\"\n\"light\" \"250\"\n\"targetname\" "
      "\"t1\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"230 400 100\"\n\"light\" \"300\"\n\"style\" "
      "\"3\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"400 400 190\"\n\"light\" \"350\"\n\"target\" "
      "\"spot\"\n}\n"
      "{\n\"classname\" \"info_null\"\n\"origin\" \"300 350 0\"\n\"targetname\" \"spot\"\n}\n");
  const fs::path path = tree.maps() / "built.bsp";
  bspbuild::WriteBsp(path.string());
  ExpectSameFileForEveryThreadCount(tree, path, {});
  ExpectSameFileForEveryThreadCount(tree, path, {"-water", "-areadensity", "2"});
}

TEST(GlowenWorkers, FatalErrorInAWorkerEndsTheRunOnceWithExitOneAndKeepsTheFile) {
  testkit::GameTree tree;
  ResetLight();
  lightfixture::BuildHall();
  bspbuild::SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"100 100 150\"\n\"light\" \"300\"\n}\n");
  const fs::path path = tree.maps() / "fail.bsp";
  bspbuild::WriteBsp(path.string());
  const std::string original = testkit::ReadFile(path);
  for (const char *threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    testkit::RunResult lit = Glowen(tree, {"-threads", threads, "-range", "-1", "maps/fail"});
    EXPECT_EQ(lit.exit_code, 1);
    EXPECT_EQ(testkit::CountOf(lit.out, "************ ERROR ************\n"), 1) << lit.out;
    const std::string ending = "************ ERROR ************\nlight < 0\n";
    ASSERT_GE(lit.out.size(), ending.size());
    EXPECT_EQ(lit.out.substr(lit.out.size() - ending.size()), ending);
    EXPECT_TRUE(testkit::ReadFile(path) == original);
  }
}

using lightfixture::FloorSample;
using lightfixture::FloorSamples;

TEST(GlowenWorkers, FloorUnderASingleLightIsBrightestBelowItAndDarkensTowardTheWalls) {
  testkit::GameTree tree;
  const fs::path path = Compile(tree, "single", HallMap(Light(0, 0, 128, 300), false));
  ASSERT_TRUE(testkit::FileExists(path));
  testkit::RunResult lit = Glowen(tree, {"-threads", "4", "maps/single"});
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  const std::vector<FloorSample> samples = FloorSamples(path);
  ASSERT_GT(samples.size(), 100u);

  int below = -1, near_walls = 0;
  for (const FloorSample &s : samples) {
    const double d = std::hypot(s.x, s.y);
    // Right under the light: 127 units below it, (300 - 127) x 1 x 0.5.
    if (d < 1) below = s.value;
    if (std::fabs(s.x) >= 224 && std::fabs(s.x) < 256 && std::fabs(s.y) < 256)
      near_walls = std::max(near_walls, s.value);
  }
  EXPECT_EQ(below, 86);
  EXPECT_LT(near_walls, below / 2);
  // The light falls off with the distance from the point under the light
  // (linearly with the distance, weighted by the incidence): of two samples
  // inside the room, the one nearer to that point is never darker.
  for (const FloorSample &a : samples) {
    for (const FloorSample &b : samples) {
      if (std::fabs(a.x) >= 255 || std::fabs(a.y) >= 255 || std::fabs(b.x) >= 255 ||
          std::fabs(b.y) >= 255)
        continue;
      if (std::hypot(a.x, a.y) + 0.01 < std::hypot(b.x, b.y)) {
        ASSERT_GE(a.value, b.value)
            << "(" << a.x << "," << a.y << ") vs (" << b.x << "," << b.y << ")";
      }
    }
  }
}

}  // namespace
