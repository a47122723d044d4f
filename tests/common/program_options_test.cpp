// The help and version options of every program: the help lists each option
// the program takes (and nothing it refuses), every listed option is taken,
// and the version is the project's.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morva_version.h"
#include "testkit.h"

namespace {

using testkit::RunResult;

struct Program {
  std::string name;
  std::vector<std::string> options;  // every option the program takes
};

const std::vector<std::string> kHelpAndVersion = {"-help", "--help", "-h", "-version", "--version"};

std::vector<Program> Programs() {
  std::vector<Program> programs = {
      {"kilnar",
       {"-draw", "-notjunc", "-nofill", "-noclip", "-onlyents", "-verbose", "-usehulls", "-hullnum",
        "-subdivide", "-wadpath", "-leakfail", "-leakshort"}},
      {"glowen",
       {"-novis", "-water", "-nopointlights", "-noarealights", "-threads", "-extra", "-dist",
        "-range", "-areadensity", "-classic", "-nosun", "-dome"}},
      {"scryer", {"-fast", "-threads", "-v"}},
      {"wadtool", {"-list"}},
      {"levelgen",
       {"-brushes", "-seed", "-sky", "-lava", "-wad", "-skybox", "-real", "-onewad", "-hall",
        "-bracket"}},
  };
#ifdef HAVE_BSPVIEW
  programs.push_back({"bspview",
                      {"-pos", "-yaw", "-pitch", "-fov", "-size", "-top", "-sky", "-cut",
                       "-allstyles", "-pts", "-palette"}});
#endif
  for (Program &p : programs)
    p.options.insert(p.options.end(), kHelpAndVersion.begin(), kHelpAndVersion.end());
  return programs;
}

std::string Path(const std::string &program) {
  if (program == "kilnar") return testkit::KilnarPath();
  if (program == "glowen") return testkit::GlowenPath();
  if (program == "scryer") return SCRYER_PATH;
  return testkit::ToolPath(program);
}

struct HelpOption {
  std::string name;
  int values = 0;  // placeholders after the name (N, X Y Z, FILE ...)
};

// The option lines of a help text: "  -name [-alias ...] [VALUE ...]  text".
// The synopsis ends at the first run of two spaces.
std::vector<HelpOption> ParseHelp(const std::string &help) {
  std::vector<HelpOption> options;
  std::istringstream in(help);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string synopsis = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream words(synopsis);
    std::vector<std::string> names;
    int values = 0;
    std::string word;
    while (words >> word) {
      if (word[0] == '-') {
        if (word.back() == ',') word.pop_back();
        names.push_back(word);
      } else {
        values++;
      }
    }
    for (const std::string &n : names) options.push_back({n, values});
  }
  return options;
}

bool RefusedAsUnknown(const RunResult &r) {
  const std::string all = r.out + r.err;
  return all.find("nknown option") != std::string::npos;
}

class ProgramOptions : public testing::TestWithParam<Program> {};

TEST_P(ProgramOptions, HelpListsEveryOptionTheProgramTakesAndExitsZero) {
  const Program &p = GetParam();
  const RunResult help = testkit::Run(Path(p.name), {"-help"});
  ASSERT_EQ(help.exit_code, 0) << help.out << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: " + p.name + " ", 0), 0u) << help.out;
  for (const char *alias : {"--help", "-h"}) {
    const RunResult r = testkit::Run(Path(p.name), {alias});
    EXPECT_EQ(r.exit_code, 0) << alias;
    EXPECT_EQ(r.out, help.out) << alias;
  }

  const std::vector<HelpOption> listed = ParseHelp(help.out);
  std::set<std::string> names;
  for (const HelpOption &o : listed) names.insert(o.name);
  EXPECT_EQ(names, std::set<std::string>(p.options.begin(), p.options.end())) << help.out;

  // Each listed option, given values where it takes them, is taken: the run
  // ends with help, version or a usage complaint about the missing files,
  // never with an unknown option.
  for (const HelpOption &o : listed) {
    std::vector<std::string> args = {o.name};
    for (int i = 0; i < o.values; i++) args.push_back("1");
    const RunResult r = testkit::Run(Path(p.name), args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << o.name << " " << r.exit_code;
    EXPECT_FALSE(RefusedAsUnknown(r)) << p.name << " " << o.name << ":\n" << r.out << r.err;
  }
  // The check above tells refusal apart: a made-up option is refused.
  const RunResult bogus = testkit::Run(Path(p.name), {"-bogus-option"});
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_TRUE(RefusedAsUnknown(bogus)) << bogus.out << bogus.err;
}

TEST_P(ProgramOptions, VersionPrintsTheProgramNameAndTheProjectVersion) {
  const Program &p = GetParam();
  for (const char *arg : {"-version", "--version"}) {
    const RunResult r = testkit::Run(Path(p.name), {arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, p.name + " " + MORVA_VERSION + "\n") << arg;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramOptions, testing::ValuesIn(Programs()),
                         [](const testing::TestParamInfo<Program> &info) {
                           return info.param.name;
                         });

TEST(ProjectVersion, IsTheVersionOfTheCMakeProject) {
  std::ifstream in(std::string(SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string key = "project(morva_tools VERSION ";
  const size_t at = s.find(key);
  ASSERT_NE(at, std::string::npos);
  const size_t end = s.find_first_not_of("0123456789.", at + key.size());
  EXPECT_EQ(s.substr(at + key.size(), end - at - key.size()), MORVA_VERSION);
}

// A help word where an option expects its value is that value: command lines
// that worked before keep their meaning.
TEST(ProgramOptions, HelpWordsInTheValueOfAnOptionAreValues) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string expected;  // in the output
  };
  const std::vector<Case> cases = {
      {"kilnar", {"-hullnum", "-h"}, "usage: kilnar [options] sourcefile [destfile]\n"},
      {"kilnar", {"-subdivide", "--help"}, "usage: kilnar [options] sourcefile [destfile]\n"},
      {"glowen", {"-dist", "-help"}, "usage: "},
      {"glowen", {"-threads", "-version"}, "usage: "},
  };
  for (const Case &c : cases) {
    const RunResult r = testkit::Run(Path(c.program), c.args);
    EXPECT_EQ(r.exit_code, 1) << c.program << " " << c.args[0];
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("options:\n  -"), std::string::npos) << "help printed:\n" << r.out;
  }
}

// An unknown option before the archive's name is refused; it never becomes
// the name of an archive written in the working directory.
TEST(ProgramOptions, WadtoolRefusesAnUnknownOptionInsteadOfWritingAnArchiveNamedAfterIt) {
  testkit::GameTree tree;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-o", "out.wad", "wall:16x16"}, {"-bogus", "wall:16x16"}, {"--list", "x.wad"}}) {
    const RunResult r = testkit::Run(Path("wadtool"), args, tree.base());
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find("wadtool: unknown option '" + args[0] + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::FileExists(tree.base() / args[0])) << args[0];
    EXPECT_FALSE(testkit::FileExists(tree.base() / "out.wad"));
  }
}

}  // namespace
