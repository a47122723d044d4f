// Shared helpers for tests: temporary game trees, running the programs,
// files, and catching fatal errors in-process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/mathlib.h"

namespace testkit {

namespace fs = std::filesystem;

// A temporary game tree "<tmp>/kt-XXXXXX/morva/<game>/maps", removed when the
// object goes out of scope (set KEEP_TEST_TREES=1 to keep it for inspection).
class GameTree {
 public:
  explicit GameTree(const std::string &game = "main");
  ~GameTree();
  GameTree(const GameTree &) = delete;
  GameTree &operator=(const GameTree &) = delete;

  const fs::path &base() const { return base_; }  // the temporary folder
  const fs::path &root() const { return root_; }  // .../morva
  const fs::path &game() const { return game_; }  // .../morva/<game>
  const fs::path &maps() const { return maps_; }  // .../morva/<game>/maps

  // Writes maps/<name> (name may include an extension) and returns its path.
  fs::path WriteMap(const std::string &name, const std::string &text) const;

 private:
  fs::path base_, root_, game_, maps_;
};

struct RunResult {
  int exit_code = -1;  // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
  bool timed_out = false;
};

// Runs program with args (argv[0] is the program), in cwd when not empty,
// capturing both output streams. A run longer than timeout_seconds is killed.
RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const fs::path &cwd = {}, int timeout_seconds = 600);

// The kilnar and glowen executables, and a tool of the build (TOOLS_DIR).
std::string KilnarPath();
std::string GlowenPath();
std::string ToolPath(const std::string &name);

void WriteFile(const fs::path &path, const std::string &data);
std::string ReadFile(const fs::path &path);  // fails the test when missing
bool FileExists(const fs::path &path);

// Runs fn with the error routine in throw mode and returns the message of
// the fatal error it raised; records a test failure when none was raised.
std::string ExpectFatal(const std::function<void()> &fn);

// Counts the occurrences of needle in haystack.
int CountOf(const std::string &haystack, const std::string &needle);

// The first line of every fatal error.
inline constexpr char kFatalBanner[] = "************ ERROR ************\n";
// The line after the banner in a program's output (the message), or "" when
// there is no banner.
std::string FatalMessage(const std::string &out);

// Expects a run that ended with a fatal error: exit status 1 and the output
// ending with the banner and message.
void ExpectFatalEnd(const RunResult &r, const std::string &message);

// The points of a leak trail, one "%f %f %f" line each; a line that is not
// three numbers fails the calling test.
std::vector<Vector3> ReadTrail(const fs::path &path);

}  // namespace testkit
