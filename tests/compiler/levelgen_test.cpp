// The benchmark level generator: its levels are sealed, compile without a
// leak, light without error, and the same seed gives the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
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
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

testkit::RunResult Generate(const fs::path &out, const std::string &brushes,
                            const std::string &seed, const std::vector<std::string> &options = {}) {
  std::vector<std::string> args = options;
  for (const std::string &a :
       {std::string("-brushes"), brushes, std::string("-seed"), seed, out.string()})
    args.push_back(a);
  return testkit::Run(testkit::ToolPath("levelgen"), args);
}

// kilnar's output without the warnings of archives that a -real level's
// list names but that lie nowhere here (as real maps' lists do).
std::string WithoutMissingArchives(const std::string &out) {
  std::string kept;
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find('\n', begin);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(begin, end - begin);
    if (line.rfind("WARNING: wadfile ", 0) != 0) kept += line;
    begin = end;
  }
  return kept;
}

// Compiles a generated map and checks that it is sealed and compiled without
// a warning (but those of archives found nowhere); returns kilnar's output.
std::string CompileSealed(const GameTree &tree, const std::string &name, int brushes,
                          const std::vector<std::string> &options = {}) {
  const fs::path map = tree.maps() / (name + ".map");
  std::vector<std::string> args = options;
  args.push_back(map.string());
  const testkit::RunResult run = testkit::Run(testkit::KilnarPath(), args);
  testkit::RunResult k = run;
  k.out = WithoutMissingArchives(run.out);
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
  return run.out;
}

// Lights a compiled map and checks that it ran without a warning.
std::string LightClean(const GameTree &tree, const std::string &name) {
  const testkit::RunResult g =
      testkit::Run(testkit::GlowenPath(), {(tree.maps() / (name + ".bsp")).string()});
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

  const testkit::RunResult g =
      testkit::Run(testkit::GlowenPath(), {(tree.maps() / "gen.bsp").string()});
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

// Brush side lines of a map, brush by brush.
std::vector<std::vector<std::string>> BrushSides(const std::string &text) {
  std::vector<std::vector<std::string>> brushes;
  std::istringstream in(text);
  std::string line;
  bool open = false;
  while (std::getline(in, line)) {
    if (line.rfind("( ", 0) == 0) {
      if (!open) brushes.emplace_back();
      open = true;
      brushes.back().push_back(line);
    } else {
      open = false;
    }
  }
  return brushes;
}

// The "real map" kind: round pillars of 12 to 32 sides, arches, rocks of
// irregular planes, func_group and func_detail entities. Compiled in the
// plain form here, where the two group classes are brush models.
TEST(Levelgen, ARealMapLevelHasManySidedBrushesIsSealedAndLights) {
  GameTree tree;
  WriteTextures(tree);
  const testkit::RunResult gen = Generate(tree.maps() / "real.map", "300", "1", {"-real"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  const std::string text = testkit::ReadFile(tree.maps() / "real.map");
  EXPECT_GT(testkit::CountOf(text, "\"classname\" \"func_detail\""), 0);
  EXPECT_GT(testkit::CountOf(text, "\"classname\" \"func_group\""), 0);
  int round = 0, rocks = 0, most = 0, arch_slices = 0;
  for (const auto &sides : BrushSides(text)) {
    const int n = (int)sides.size();
    int sloped = 0;  // sides that are neither level nor upright
    most = std::max(most, n);
    if (n >= 14 && n <= 34) round++;  // a pillar of 12 to 32 sides with its two caps
    // A side through three points none of which share two coordinates with
    // another is neither axial nor a plain slope: a rock's.
    int slanted = 0;
    for (const std::string &side : sides) {
      int p[3][3];
      if (std::sscanf(side.c_str(), "( %d %d %d ) ( %d %d %d ) ( %d %d %d )", &p[0][0], &p[0][1],
                      &p[0][2], &p[1][0], &p[1][1], &p[1][2], &p[2][0], &p[2][1], &p[2][2]) != 9)
        continue;
      const long a[3] = {p[0][0] - p[1][0], p[0][1] - p[1][1], p[0][2] - p[1][2]};
      const long c[3] = {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
      const long nz = a[0] * c[1] - a[1] * c[0], nx = a[1] * c[2] - a[2] * c[1],
                 ny = a[2] * c[0] - a[0] * c[2];
      sloped += nz != 0 && (nx != 0 || ny != 0);
      bool irregular = true;
      for (int k = 0; k < 3; k++)
        if (p[0][k] == p[1][k] || p[1][k] == p[2][k] || p[0][k] == p[2][k]) irregular = false;
      slanted += irregular;
    }
    if (slanted >= 2) rocks++;
    // A slice of an arch: a box whose underside slopes.
    if (n == 6 && sloped == 1 && slanted == 0) arch_slices++;
  }
  EXPECT_GT(round, 0);
  EXPECT_GT(rocks, 0);
  EXPECT_LE(most, 34);
  EXPECT_GE(arch_slices, 6);
  // The world's values as editors write them: a list of twelve archives of
  // which eleven lie nowhere here (each warned of) and the last is the game's
  // archive in another letter case; long values in other keys.
  const size_t wad = text.find("\"wad\" \"");
  ASSERT_NE(wad, std::string::npos);
  const std::string list = text.substr(wad + 7, text.find('"', wad + 7) - wad - 7);
  EXPECT_GT(list.size(), 500u);
  EXPECT_EQ(testkit::CountOf(list, ";"), 11);
  EXPECT_NE(list.find("C:\\"), std::string::npos);
  EXPECT_NE(list.find("C:/"), std::string::npos);
  EXPECT_NE(list.find("../"), std::string::npos);
  EXPECT_EQ(list.substr(list.rfind(';') + 1), "gfx/Base.WAD");
  const std::string out = CompileSealed(tree, "real", 300);
  EXPECT_NE(out.find("  300 brushes"), std::string::npos);
  EXPECT_EQ(testkit::CountOf(out, "WARNING: wadfile "), 11) << out;
  EXPECT_NE(out.find("wadfile: " + tree.game().string() + "//gfx/base.wad\n"), std::string::npos)
      << out;
  LightClean(tree, "real");

  // -onewad: one archive named by another machine's path, found only with
  // -wadpath pointing at its folder.
  ASSERT_EQ(Generate(tree.maps() / "one.map", "300", "1", {"-real", "-onewad"}).exit_code, 0);
  EXPECT_NE(
      testkit::ReadFile(tree.maps() / "one.map").find("\"wad\" \"C:\\Levels\\Wads\\Base.WAD\""),
      std::string::npos);
  const testkit::RunResult missing =
      testkit::Run(testkit::KilnarPath(), {(tree.maps() / "one.map").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(testkit::FatalMessage(missing.out).find("Error opening"), std::string::npos);
  CompileSealed(tree, "one", 300, {"-wadpath", (tree.game() / "gfx").string()});
}

TEST(Levelgen, RealMapLevelsOfTheBenchmarkSizesCompileSealed) {
  GameTree tree;
  WriteTextures(tree);
  for (const auto &[count, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"1000", {"-real"}}, {"4096", {"-real"}}, {"1000", {"-real", "-skybox"}}}) {
    const std::string name = "real" + count + (options.size() > 1 ? "sky" : "");
    const testkit::RunResult gen = Generate(tree.maps() / (name + ".map"), count, "1", options);
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    CompileSealed(tree, name, std::stoi(count));
  }
}

// The bracketed texture form: the same brushes, each side through points of
// the same plane (with fractional coordinates), facing the same way, and the
// texture axes the plain form derives for it.
TEST(Levelgen, TheBracketedFormWritesTheSamePlanesWithExplicitAxes) {
  GameTree tree;
  ASSERT_EQ(Generate(tree.maps() / "plain.map", "200", "2", {"-real"}).exit_code, 0);
  ASSERT_EQ(Generate(tree.maps() / "brk.map", "200", "2", {"-real", "-bracket"}).exit_code, 0);
  const std::string plain_text = testkit::ReadFile(tree.maps() / "plain.map");
  const std::string bracket_text = testkit::ReadFile(tree.maps() / "brk.map");
  EXPECT_EQ(testkit::CountOf(bracket_text, "\"mapversion\" \"220\""), 1);
  const auto plain = BrushSides(plain_text), bracket = BrushSides(bracket_text);
  ASSERT_EQ(plain.size(), bracket.size());
  int fractional = 0;
  for (size_t b = 0; b < plain.size(); b++) {
    ASSERT_EQ(plain[b].size(), bracket[b].size()) << b;
    for (size_t i = 0; i < plain[b].size(); i++) {
      double p[3][3], q[3][3], u[4], v[4], rot, us, vs;
      char name[32], qname[32];
      ASSERT_EQ(
          std::sscanf(plain[b][i].c_str(), "( %lf %lf %lf ) ( %lf %lf %lf ) ( %lf %lf %lf ) %31s",
                      &p[0][0], &p[0][1], &p[0][2], &p[1][0], &p[1][1], &p[1][2], &p[2][0],
                      &p[2][1], &p[2][2], name),
          10);
      ASSERT_EQ(std::sscanf(bracket[b][i].c_str(),
                            "( %lf %lf %lf ) ( %lf %lf %lf ) ( %lf %lf %lf ) %31s [ %lf %lf %lf "
                            "%lf ] [ %lf %lf %lf "
                            "%lf ] %lf %lf %lf",
                            &q[0][0], &q[0][1], &q[0][2], &q[1][0], &q[1][1], &q[1][2], &q[2][0],
                            &q[2][1], &q[2][2], qname, &u[0], &u[1], &u[2], &u[3], &v[0], &v[1],
                            &v[2], &v[3], &rot, &us, &vs),
                21)
          << bracket[b][i];
      EXPECT_STREQ(name, qname);
      auto normal = [](const double(&r)[3][3], double n[3]) {
        const double a[3] = {r[0][0] - r[1][0], r[0][1] - r[1][1], r[0][2] - r[1][2]};
        const double c[3] = {r[2][0] - r[1][0], r[2][1] - r[1][1], r[2][2] - r[1][2]};
        n[0] = a[1] * c[2] - a[2] * c[1], n[1] = a[2] * c[0] - a[0] * c[2],
        n[2] = a[0] * c[1] - a[1] * c[0];
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; k++) n[k] /= l;
      };
      double n[3], m[3];
      normal(p, n);
      normal(q, m);
      EXPECT_GT(n[0] * m[0] + n[1] * m[1] + n[2] * m[2], 1 - 1e-9) << bracket[b][i];
      const double d = n[0] * p[1][0] + n[1] * p[1][1] + n[2] * p[1][2];
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(n[0] * q[k][0] + n[1] * q[k][1] + n[2] * q[k][2], d, 1e-6) << bracket[b][i];
        for (int j = 0; j < 3; j++) fractional += q[k][j] != std::floor(q[k][j]);
      }
      // The axes of the base direction nearest the normal (first of equals):
      // perpendicular unit vectors on two axes, no offsets, rotation or scale.
      EXPECT_EQ(std::fabs(u[0]) + std::fabs(u[1]) + std::fabs(u[2]), 1);
      EXPECT_EQ(std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]), 1);
      EXPECT_EQ(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0);
      const double axis_dot = std::fabs(n[0] * (1 - std::fabs(u[0]) - std::fabs(v[0])) +
                                        n[1] * (1 - std::fabs(u[1]) - std::fabs(v[1])) +
                                        n[2] * (1 - std::fabs(u[2]) - std::fabs(v[2])));
      EXPECT_GE(axis_dot + 1e-9, std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])}))
          << bracket[b][i];
      EXPECT_EQ(u[3], 0);
      EXPECT_EQ(v[3], 0);
      EXPECT_EQ(rot, 0);
      EXPECT_EQ(us, 1);
      EXPECT_EQ(vs, 1);
    }
  }
  EXPECT_GT(fractional, 1000);
}

// The default output (no new option) is the generator's of before, byte for
// byte: the benchmarks and other suites rely on it. FNV-1a checksums of the
// files written before the new kinds existed.
TEST(Levelgen, TheDefaultOutputIsUnchanged) {
  GameTree tree;
  struct Case {
    const char *brushes, *seed;
    uint64_t fnv;
  } cases[] = {{"300", "1", 0xb31552f89a298b23ull},
               {"2000", "1", 0x10ddfcd55b88eeedull},
               {"300", "2", 0xd0b327fe6a328bd7ull},
               {"2000", "3", 0x0a79e0af96f70f22ull}};
  for (const Case &c : cases) {
    ASSERT_EQ(Generate(tree.maps() / "d.map", c.brushes, c.seed).exit_code, 0);
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char ch : testkit::ReadFile(tree.maps() / "d.map"))
      h = (h ^ ch) * 0x100000001b3ull;
    EXPECT_EQ(h, c.fnv) << c.brushes << " brushes, seed " << c.seed;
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
