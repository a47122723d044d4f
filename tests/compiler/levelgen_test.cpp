// The benchmark level generator: its levels are sealed, compile without a
// leak, light without error, and the same seed gives the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::GameTree;

// Writes the texture archive the generated levels name into the game tree.
void WriteTextures(const GameTree &tree) {
  fs::create_directories(tree.game() / "gfx");
  const testkit::RunResult r =
      testkit::Run(testkit::ToolPath("wadtool"),
          {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64", "floor1:64x64",
           "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64", "*lava1:64x64", "*slime1:64x64",
           "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32", "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

testkit::RunResult Generate(const fs::path &out, const std::string &brushes, const std::string &seed,
                            const std::vector<std::string> &options = {}) {
  std::vector<std::string> args = options;
  for (const std::string &a : {std::string("-brushes"), brushes, std::string("-seed"), seed, out.string()})
    args.push_back(a);
  return testkit::Run(testkit::ToolPath("levelgen"), args);
}

// Compiles a generated map and checks that it is sealed and compiled without
// a warning; returns kilnar's output.
std::string CompileSealed(const GameTree &tree, const std::string &name, int brushes) {
  const fs::path map = tree.maps() / (name + ".map");
  const testkit::RunResult k = testkit::Run(testkit::KilnarPath(), {map.string()});
  EXPECT_EQ(k.exit_code, 0) << k.out;
  char line[32];
  std::snprintf(line, sizeof line, "%5i brushes\n", brushes);
  EXPECT_NE(k.out.find(line), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("leak file written"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("No entities in empty space"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("WARNING"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("Warning: CheckFace"), std::string::npos) << k.out;
  EXPECT_TRUE(testkit::FileExists(tree.maps() / (name + ".prt"))) << name;
  const fs::path pts = tree.maps() / (name + ".pts");
  EXPECT_TRUE(!testkit::FileExists(pts) || testkit::ReadFile(pts).empty()) << name;
  return k.out;
}

// Lights a compiled map and checks that it ran without a warning.
std::string LightClean(const GameTree &tree, const std::string &name) {
  const testkit::RunResult g = testkit::Run(testkit::GlowenPath(), {(tree.maps() / (name + ".bsp")).string()});
  EXPECT_EQ(g.exit_code, 0) << g.out;
  EXPECT_EQ(g.out.find("WARNING"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("lightdatasize: "), std::string::npos) << g.out;
  EXPECT_EQ(g.out.find("lightdatasize: 0\n"), std::string::npos) << g.out;
  return g.out;
}

TEST(Levelgen, AHundredBrushLevelCompilesSealedAndLights) {
  GameTree tree;
  WriteTextures(tree);
  const fs::path map = tree.maps() / "gen.map";
  const testkit::RunResult gen = Generate(map, "100", "7");
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  const std::string text = testkit::ReadFile(map);
  EXPECT_GT(testkit::CountOf(text, "\"classname\" \"light\""), 0);
  EXPECT_GT(testkit::CountOf(text, "\"classname\" \"info_player_start\""), 0);
  EXPECT_GT(testkit::CountOf(text, "\"wad\" \"gfx/base.wad\""), 0);

  const testkit::RunResult k = testkit::Run(testkit::KilnarPath(), {map.string()});
  ASSERT_EQ(k.exit_code, 0) << k.out;
  EXPECT_NE(k.out.find("  100 brushes\n"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("leak file written"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("No entities in empty space"), std::string::npos) << k.out;
  EXPECT_EQ(k.out.find("WARNING"), std::string::npos) << k.out;
  const fs::path prt = tree.maps() / "gen.prt";
  ASSERT_TRUE(testkit::FileExists(prt));
  EXPECT_EQ(testkit::ReadFile(prt).rfind("PRT1\n", 0), 0u);
  const fs::path pts = tree.maps() / "gen.pts";
  EXPECT_TRUE(!testkit::FileExists(pts) || testkit::ReadFile(pts).empty());

  const testkit::RunResult g = testkit::Run(testkit::GlowenPath(), {(tree.maps() / "gen.bsp").string()});
  ASSERT_EQ(g.exit_code, 0) << g.out;
  EXPECT_EQ(g.out.find("WARNING"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("lightdatasize: "), std::string::npos);
  EXPECT_EQ(g.out.find("lightdatasize: 0\n"), std::string::npos);
}

// The sky-box level: courtyards without ceilings under one box of sky. Its
// area lights are the sky, so it is lit at its smallest size only.
TEST(Levelgen, ASkyBoxLevelIsSealedLightsAndHasNoCeiling) {
  GameTree tree;
  WriteTextures(tree);
  const testkit::RunResult gen = Generate(tree.maps() / "sky.map", "40", "5", {"-skybox"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  EXPECT_NE(gen.out.find(": 40 brushes,"), std::string::npos) << gen.out;
  const std::string text = testkit::ReadFile(tree.maps() / "sky.map");
  EXPECT_EQ(testkit::CountOf(text, " ceil1 "), 0);
  EXPECT_GT(testkit::CountOf(text, " sky1 "), 0);
  EXPECT_GT(testkit::CountOf(text, "\"classname\" \"light\""), 0);
  CompileSealed(tree, "sky", 40);
  const std::string light = LightClean(tree, "sky");
  // Every face of the level sees the sky: the area lights reach far more
  // samples than there are faces.
  const size_t at = light.find("Area lights lit ");
  ASSERT_NE(at, std::string::npos) << light;
  EXPECT_GT(std::stoll(light.substr(at + 16)), 100000) << light;
}

TEST(Levelgen, SkyBoxLevelsOfTheBenchmarkSizesCompileSealed) {
  GameTree tree;
  WriteTextures(tree);
  for (const char *count : {"500", "1000", "2000"}) {
    const std::string name = std::string("sky") + count;
    const testkit::RunResult gen = Generate(tree.maps() / (name + ".map"), count, "2", {"-skybox"});
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    EXPECT_NE(gen.out.find(std::string(": ") + count + " brushes,"), std::string::npos) << gen.out;
    CompileSealed(tree, name, std::stoi(count));
  }
}

TEST(Levelgen, TheSameSeedGivesTheSameFileAndAnotherSeedAnother) {
  GameTree tree;
  ASSERT_EQ(Generate(tree.maps() / "a.map", "300", "3").exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "b.map", "300", "3").exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "c.map", "300", "4").exit_code, 0);
  const std::string a = testkit::ReadFile(tree.maps() / "a.map");
  EXPECT_EQ(a, testkit::ReadFile(tree.maps() / "b.map"));
  EXPECT_NE(a, testkit::ReadFile(tree.maps() / "c.map"));
  ASSERT_EQ(Generate(tree.maps() / "d.map", "300", "3", {"-skybox"}).exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "e.map", "300", "3", {"-skybox"}).exit_code, 0);
  const std::string d = testkit::ReadFile(tree.maps() / "d.map");
  EXPECT_EQ(d, testkit::ReadFile(tree.maps() / "e.map"));
  EXPECT_NE(d, a);
}

TEST(Levelgen, WritesExactlyTheRequestedBrushCount) {
  GameTree tree;
  for (const char *count : {"16", "100", "777"}) {
    const fs::path map = tree.maps() / (std::string("n") + count + ".map");
    const testkit::RunResult r = Generate(map, count, "1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(": ") + count + " brushes,"), std::string::npos) << r.out;
    // Every brush opens with a brace on a line of its own inside an entity:
    // entities + brushes braces in all.
    const std::string text = testkit::ReadFile(map);
    const int entities = testkit::CountOf(text, "\"classname\"");
    EXPECT_EQ(testkit::CountOf(text, "{\n"), entities + std::stoi(count)) << count;
  }
}

TEST(Levelgen, RejectsBrushCountsBeyondTheMapBrushTable) {
  GameTree tree;
  for (const char *count : {"4097", "0", "-5"}) {
    const testkit::RunResult r = Generate(tree.maps() / "x.map", count, "1");
    EXPECT_EQ(r.exit_code, 1) << count;
    EXPECT_NE(r.err.find("brush count out of range"), std::string::npos) << r.err;
  }
}

}  // namespace
