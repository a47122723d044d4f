// glowen skips the occlusion tests whose answer is known beforehand (points
// in solid space, point-light samples whose contribution is thrown away).
// A generated level lit by glowen and by glowen_noskips, a build of the same
// sources that traces every pair as the rules order it, must give the same
// bytes and the same console output, for every option that steers the light
// passes and with one worker or several.

#include <gtest/gtest.h>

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

TEST(GlowenSkips, AGeneratedLevelLightsAsWithoutTheSkipsForEveryOptionAndWorkerCount) {
  testkit::GameTree tree;
  fs::create_directories(tree.game() / "gfx");
  const testkit::RunResult wad =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(wad.exit_code, 0) << wad.err;
  const fs::path map = tree.maps() / "gen.map";
  const testkit::RunResult gen =
      testkit::Run(testkit::ToolPath("levelgen"), {"-brushes", "60", "-seed", "3", map.string()});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  const testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/gen.map"}, tree.game(), 300);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  const std::string original = testkit::ReadFile(tree.maps() / "gen.bsp");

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
      std::string files[2], outputs[2];
      for (int build = 0; build < 2; build++) {
        const fs::path copy = tree.maps() / (build ? "noskips.bsp" : "skips.bsp");
        testkit::WriteFile(copy, original);
        std::vector<std::string> args = {"-threads", threads};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("maps/" + copy.filename().string());
        const testkit::RunResult lit =
            testkit::Run(build ? std::string(GLOWEN_NOSKIPS_EXE) : testkit::GlowenPath(), args,
                         tree.game(), 300);
        ASSERT_EQ(lit.exit_code, 0) << lit.out;
        files[build] = testkit::ReadFile(copy);
        outputs[build] = Summary(lit.out);
      }
      EXPECT_NE(files[0], original);
      EXPECT_TRUE(files[0] == files[1]) << "the lit files differ";
      EXPECT_EQ(outputs[0], outputs[1]);
      if (options.empty()) {
        // The level has emitters that light something.
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(outputs[0], match, std::regex("Area lights lit ([0-9]+) pixels\n")));
        EXPECT_GT(std::stol(match[1].str()), 0);
      }
    }
  }
}

}  // namespace
