// glowen skips the occlusion tests whose answer is known beforehand (points
// in solid space, point-light samples whose contribution is thrown away,
// groups of pairs proven clear or blocked) and walks many pairs together.
// A generated level lit by glowen and by glowen_noskips, a build of the same
// sources that traces every pair as the rules order it, must give the same
// bytes and the same console output, for every option that steers the light
// passes and with one worker or several.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace fs = std::filesystem;

namespace {

// The run's output without the elapsed time.
std::string Summary(const std::string &out) {
  return std::regex_replace(out, std::regex(" *[0-9]+\\.[0-9] seconds elapsed\n"), "<time>\n");
}

// A game tree with the generator's textures and the level that levelgen
// makes with args, compiled; returns the BSP file's bytes.
// edit, when given, rewrites the map source before it is compiled.
std::string CompiledLevel(testkit::GameTree &tree, std::vector<std::string> args,
                          const std::function<std::string(std::string)> &edit = nullptr) {
  fs::create_directories(tree.game() / "gfx");
  const testkit::RunResult wad =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  EXPECT_EQ(wad.exit_code, 0) << wad.err;
  const fs::path map = tree.maps() / "gen.map";
  args.push_back(map.string());
  const testkit::RunResult gen = testkit::Run(testkit::ToolPath("levelgen"), args);
  EXPECT_EQ(gen.exit_code, 0) << gen.err;
  if (edit) testkit::WriteFile(map, edit(testkit::ReadFile(map)));
  const testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/gen.map"}, tree.game(), 300);
  EXPECT_EQ(compiled.exit_code, 0) << compiled.out;
  return testkit::ReadFile(tree.maps() / "gen.bsp");
}

// The lit file and the console output (without the elapsed time) of one
// glowen build on a copy of original.
struct Lit {
  std::string file, output;
};
Lit LightWith(testkit::GameTree &tree, const std::string &glowen, const std::string &original,
              const std::vector<std::string> &args, const std::string &name) {
  const fs::path copy = tree.maps() / name;
  testkit::WriteFile(copy, original);
  std::vector<std::string> all = args;
  all.push_back("maps/" + name);
  const testkit::RunResult lit = testkit::Run(glowen, all, tree.game(), 300);
  EXPECT_EQ(lit.exit_code, 0) << lit.out;
  return {testkit::ReadFile(copy), Summary(lit.out)};
}

// The number of "Area lights lit N pixels".
long AreaPixels(const std::string &output) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("Area lights lit ([0-9]+) pixels\n"))) return -1;
  return std::stol(match[1].str());
}

TEST(GlowenSkips, AGeneratedLevelLightsAsWithoutTheSkipsForEveryOptionAndWorkerCount) {
  testkit::GameTree tree;
  const std::string original = CompiledLevel(tree, {"-brushes", "60", "-seed", "3"});
  ASSERT_FALSE(original.empty());

  // A negative -dist makes a blocked sample's distance positive: the
  // point-light pass then traces every sample first.
  const std::vector<std::vector<std::string>> option_sets = {{},
                                                             {"-extra"},
                                                             {"-dist", "1.5"},
                                                             {"-dist", "-1"},
                                                             {"-range", "0.7"},
                                                             {"-water"},
                                                             {"-areadensity", "2"},
                                                             {"-noarealights"},
                                                             {"-nopointlights"}};
  for (const auto &options : option_sets) {
    // Several workers for the default and one other option set.
    for (const char *threads : {"1", "3"}) {
      if (threads[0] == '3' && options.size() > 0 && options[0] != "-extra") continue;
      std::string label = std::string("-threads ") + threads;
      for (const auto &o : options) label += " " + o;
      SCOPED_TRACE(label);
      std::vector<std::string> args = {"-threads", threads};
      args.insert(args.end(), options.begin(), options.end());
      const Lit skips = LightWith(tree, testkit::GlowenPath(), original, args, "skips.bsp");
      const Lit noskips = LightWith(tree, GLOWEN_NOSKIPS_EXE, original, args, "noskips.bsp");
      EXPECT_NE(skips.file, original);
      EXPECT_TRUE(skips.file == noskips.file) << "the lit files differ";
      EXPECT_EQ(skips.output, noskips.output);
      // The level has emitters that light something.
      if (options.empty()) {
        EXPECT_GT(AreaPixels(skips.output), 0);
      }
    }
  }
}

// An outdoor level under one sky box, where most of the light comes from the
// sky and the pairs of point clusters are walked together: every way of
// working the pair lanes gives the bytes of the build without the skips.
TEST(GlowenSkips, ASkyBoxLevelLightsTheSameInEveryLaneKindAsWithoutTheSkips) {
  testkit::GameTree tree;
  const std::string original = CompiledLevel(tree, {"-skybox", "-brushes", "40", "-seed", "2"});
  ASSERT_FALSE(original.empty());
  for (const char *threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-threads ") + threads);
    const std::vector<std::string> args = {"-threads", threads};
    const Lit noskips = LightWith(tree, GLOWEN_NOSKIPS_EXE, original, args, "noskips.bsp");
    EXPECT_GT(AreaPixels(noskips.output), 1000000);
    for (const std::string &glowen : {testkit::GlowenPath(), std::string(GLOWEN_LANES_SCALAR_EXE),
                                      std::string(GLOWEN_LANES_VECTOR_256_EXE)}) {
      SCOPED_TRACE(glowen);
      const Lit lit = LightWith(tree, glowen, original, args, "lanes.bsp");
      EXPECT_TRUE(lit.file == noskips.file) << "the lit files differ";
      EXPECT_EQ(lit.output, noskips.output);
    }
  }
}

// The same sky-box level with a sun, both domes, a minimum light, lights of
// the other falloff kinds and shadow-casting func_walls: the sky lines, the
// shadows joined to the trace tree and the other falloffs give the bytes of
// the build without the skips too.
TEST(GlowenSkips, ASkyBoxLevelWithSunDomesFalloffsAndShadowsLightsAsWithoutTheSkips) {
  testkit::GameTree tree;
  int walls = 0, lights = 0;
  const std::string original =
      CompiledLevel(tree, {"-skybox", "-brushes", "40", "-seed", "2"}, [&](std::string map) {
        const std::string world = "\"classname\" \"worldspawn\"\n";
        const size_t at = map.find(world);
        if (at != std::string::npos)
          map.insert(at + world.size(),
                     "\"_sunlight\" \"150\"\n\"_sun_mangle\" \"120 -50 0\"\n\"_sunlight2\" "
                     "\"60\"\n\"_sunlight3\" \"10\"\n\"_minlight\" \"8\"\n");
        std::string out;
        size_t from = 0;
        for (;;) {
          const size_t wall = map.find("\"classname\" \"func_wall\"\n", from);
          const size_t light = map.find("\"classname\" \"light\"\n", from);
          const size_t next = std::min(wall, light);
          if (next == std::string::npos) break;
          const size_t end = map.find('\n', next) + 1;
          out += map.substr(from, end - from);
          if (next == wall) {
            out += "\"_shadow\" \"1\"\n";
            walls++;
          } else {
            out += "\"delay\" \"" + std::to_string(lights++ % 3 + 1) + "\"\n";
          }
          from = end;
        }
        return out + map.substr(from);
      });
  ASSERT_FALSE(original.empty());
  EXPECT_GT(walls, 0);
  EXPECT_GE(lights, 2);
  for (const char *threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-threads ") + threads);
    const std::vector<std::string> args = {"-threads", threads};
    const Lit skips = LightWith(tree, testkit::GlowenPath(), original, args, "skips.bsp");
    const Lit noskips = LightWith(tree, GLOWEN_NOSKIPS_EXE, original, args, "noskips.bsp");
    EXPECT_TRUE(skips.file == noskips.file) << "the lit files differ";
    EXPECT_EQ(skips.output, noskips.output);
    const Lit classic = LightWith(tree, testkit::GlowenPath(), original,
                                  {"-classic", "-threads", threads}, "classic.bsp");
    EXPECT_FALSE(classic.file == skips.file);
  }
}

}  // namespace
