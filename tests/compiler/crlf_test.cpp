// Map sources with CRLF line ends, as editors on Windows write them, give
// the bytes and messages of the same map with LF line ends: the carriage
// return is white space to the tokenizer and never counts as a line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::GameTree;
using testkit::RunResult;

std::string WithCrlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The example maps' textures, in a texture archive of the tree.
void MakeWad(const GameTree &tree) {
  fs::create_directories(tree.game() / "gfx");
  const RunResult r =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// kilnar on maps/<name>.map of tree; the output with the tree's path as
// <tree> and the elapsed time, which differs from run to run, as <time>.
RunResult Compile(const GameTree &tree, const std::string &name) {
  RunResult r = testkit::Run(testkit::KilnarPath(), {(tree.maps() / (name + ".map")).string()});
  r.out = Replaced(r.out, tree.base().string(), "<tree>");
  r.out = std::regex_replace(r.out, std::regex(" *[0-9]+\\.[0-9] seconds elapsed\n"),
                             "<time> seconds elapsed\n");
  return r;
}

TEST(CrlfMaps, TheExampleMapsCompileToTheBytesOfTheirLfSources) {
  for (const std::string name : {"keep", "cistern"}) {
    const std::string text =
        testkit::ReadFile(fs::path(SOURCE_DIR) / "examples/morva/base/maps" / (name + ".map"));
    ASSERT_EQ(text.find('\r'), std::string::npos) << name << ".map has CR bytes of its own";
    GameTree lf("base"), crlf("base");
    MakeWad(lf);
    MakeWad(crlf);
    lf.WriteMap(name + ".map", text);
    crlf.WriteMap(name + ".map", WithCrlf(text));
    const RunResult from_lf = Compile(lf, name);
    const RunResult from_crlf = Compile(crlf, name);
    ASSERT_EQ(from_lf.exit_code, 0) << from_lf.out;
    EXPECT_EQ(from_crlf.exit_code, 0);
    EXPECT_EQ(from_crlf.out, from_lf.out);
    for (const char *ext : {".bsp", ".prt", ".pts", ".h1", ".h2"}) {
      const std::string lf_bytes = testkit::ReadFile(lf.maps() / (name + ext));
      EXPECT_EQ(testkit::ReadFile(crlf.maps() / (name + ext)), lf_bytes) << name << ext;
      if (std::string(ext) == ".bsp") {
        EXPECT_GT(lf_bytes.size(), 1000u);
      }
    }
  }
}

TEST(CrlfMaps, AnErrorNamesTheLineItNamesInTheLfSource) {
  // The third side of the brush stops after its second point: the reader
  // meets the "}" of line 7 where the third point should begin.
  const std::string text =
      "{\n"
      "\"classname\" \"worldspawn\"\n"
      "{\n"
      "( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) brick1 0 0 0 1 1\n"
      "( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 ) brick1 0 0 0 1 1\n"
      "( 0 0 0 ) ( 64 0 0 )\n"
      "}\n"
      "}\n";
  GameTree lf("base"), crlf("base");
  lf.WriteMap("broken.map", text);
  crlf.WriteMap("broken.map", WithCrlf(text));
  const RunResult from_lf = Compile(lf, "broken");
  const RunResult from_crlf = Compile(crlf, "broken");
  ASSERT_EQ(from_lf.exit_code, 1) << from_lf.out;
  EXPECT_NE(from_lf.out.find("broken.map, line 7\n"), std::string::npos) << from_lf.out;
  EXPECT_EQ(from_crlf.exit_code, 1);
  EXPECT_EQ(from_crlf.out, from_lf.out);
}

}  // namespace
