/*
 * Gives tests a throwaway game directory, a way to run a program and capture its output, and
 * helpers for files and fatal errors. Run sends the child's two output streams to temporary files
 * and returns their text with the exit code. Fatal errors are checked in two ways: ExpectFatal
 * catches them inside the test process, while FatalMessage and ExpectFatalEnd look for the banner
 * in captured output.
 */
#include "testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/cmdlib.h"

namespace testkit {

// Creates <temp>/kt-XXXXXX/morva/<game>/maps, with the X's replaced by a unique suffix, so that
// tests running at once don't share files.
GameTree::GameTree(const std::string &game) {
  std::string pattern = (fs::temp_directory_path() / "kt-XXXXXX").string();
  // mkdtemp writes the final name into its argument, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  base_ = buffer.data();
  root_ = base_ / "morva";
  game_ = root_ / game;
  maps_ = game_ / "maps";
  fs::create_directories(maps_);
}

GameTree::~GameTree() {
  // A value beginning with 1 leaves the tree on disk for inspection.
  const char *keep = getenv("KEEP_TEST_TREES");
  if (keep && *keep == '1') return;
  std::error_code ec;
  // The error_code form doesn't throw on a failed removal, which in a destructor would end the
  // process.
  fs::remove_all(base_, ec);
}

fs::path GameTree::WriteMap(const std::string &name, const std::string &text) const {
  fs::path path = maps_ / name;
  WriteFile(path, text);
  return path;
}

namespace {
// A file that can't be opened reads as an empty string.
std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// Output goes to files instead of pipes, so a child that prints a lot can't block on a full pipe
// while the parent waits. The exit code is the program's own, or 128 + the signal number.
RunResult Run(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd,
              int timeout_seconds) {
  RunResult result;
  char out_name[] = "/tmp/kt-out-XXXXXX";
  char err_name[] = "/tmp/kt-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Exit code 126 means the working directory could not be entered, 127 that the program could
    // not be started. A relative program path is resolved after this change of directory, and
    // execv does not search PATH.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit keeps the forked copy from running the test process's
    // exit handlers.
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop polls every 2 ms. Polling before looking
    // at the clock lets a child that has already finished count as finished.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child must still be waited for, or it would stay a zombie; this also fills
      // status, normally giving 128 + 9 = 137.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  close(out_fd);
  close(err_fd);
  // Opened again by name, so reading starts at the beginning, whatever position the child's writes
  // left behind.
  result.out = Slurp(out_name);
  result.err = Slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

std::string KilnarPath() { return KILNAR_EXE; }
std::string GlowenPath() { return GLOWEN_EXE; }
std::string ToolPath(const std::string &name) { return std::string(TOOLS_DIR) + "/" + name; }

void WriteFile(const fs::path &path, const std::string &data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
  // ADD_FAILURE marks the test as failed but doesn't stop it; ReadFile does likewise and returns
  // an empty string.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const fs::path &path) {
  if (!fs::exists(path)) {
    ADD_FAILURE() << "missing file " << path;
    return {};
  }
  return Slurp(path);
}

bool FileExists(const fs::path &path) { return fs::exists(path); }

// Switches the error routine to throwing while fn runs, then restores the previous mode and
// returns the message. If nothing is raised, the test is marked failed and the result is empty.
std::string ExpectFatal(const std::function<void()> &fn) {
  const FatalMode old = GetFatalMode();
  SetFatalMode(FatalMode::Throw);
  std::string message;
  bool raised = false;
  try {
    fn();
  } catch (const FatalErrorException &e) {
    raised = true;
    message = e.what();
  }
  SetFatalMode(old);
  if (!raised) ADD_FAILURE() << "expected a fatal error, none was raised";
  return message;
}

int CountOf(const std::string &haystack, const std::string &needle) {
  // An empty needle would match at the same place forever, as the search advances by its size.
  if (needle.empty()) return 0;
  int count = 0;
  // Matches don't overlap: "aa" is found twice in "aaaa".
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    count++;
  return count;
}

std::string FatalMessage(const std::string &out) {
  const size_t at = out.find(kFatalBanner);
  if (at == std::string::npos) return "";
  // sizeof counts the banner's terminating zero, hence the - 1.
  const size_t start = at + sizeof kFatalBanner - 1;
  const size_t end = out.find('\n', start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Output must end with exactly the banner, the message and a newline; earlier output is allowed.
void ExpectFatalEnd(const RunResult &r, const std::string &message) {
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string tail = kFatalBanner + message + "\n";
  // Leaves this function when the output is too short, as the subtraction below would otherwise
  // wrap around.
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

std::vector<Vector3> ReadTrail(const fs::path &path) {
  std::vector<Vector3> points;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    Vector3 v;
    // A line without three numbers, even a blank one, fails the test, but reading goes on.
    EXPECT_EQ(sscanf(line.c_str(), "%f %f %f", &v[0], &v[1], &v[2]), 3) << line;
    points.push_back(v);
  }
  return points;
}

}  // namespace testkit
