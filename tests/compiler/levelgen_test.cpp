// The benchmark level generator: its levels are sealed, compile without a
// leak, light without error, and the same seed gives the same file.
#include <gtest/gtest.h>

#include <string>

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

testkit::RunResult Generate(const fs::path &out, const std::string &brushes, const std::string &seed) {
  return testkit::Run(testkit::ToolPath("levelgen"), {"-brushes", brushes, "-seed", seed, out.string()});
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

TEST(Levelgen, TheSameSeedGivesTheSameFileAndAnotherSeedAnother) {
  GameTree tree;
  ASSERT_EQ(Generate(tree.maps() / "a.map", "300", "3").exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "b.map", "300", "3").exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "c.map", "300", "4").exit_code, 0);
  const std::string a = testkit::ReadFile(tree.maps() / "a.map");
  EXPECT_EQ(a, testkit::ReadFile(tree.maps() / "b.map"));
  EXPECT_NE(a, testkit::ReadFile(tree.maps() / "c.map"));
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
