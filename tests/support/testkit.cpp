/*
 * Gives the end-to-end tests their surroundings: temporary game folders, a way to run a program
 * and capture its output, file access, and checks of fatal errors. GameTree owns a folder tree for
 * as long as the object lives. Run has a Windows and a POSIX version with the same outcome: it
 * sends both output streams to temporary files, waits up to a time limit, then reads the files
 * back into a RunResult. That result can go on to ExpectFatalEnd, while ExpectFatal checks fatal
 * errors raised inside the test process itself.
 */
#include "testkit.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/cmdlib.h"

namespace testkit {

namespace {
// A new folder "<tmp>/kt-XXXXXX" of this process's own.
fs::path MakeTempFolder() {
#ifdef _WIN32
  // The process number keeps parallel test programs apart and the counter keeps calls within one
  // program apart. create_directory returns false for a name that already exists, so a clash moves
  // on to the next number.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; attempt++) {
    char name[32];
    snprintf(name, sizeof name, "kt-%06x", (unsigned)(_getpid() * 4099 + counter++) & 0xffffff);
    const fs::path path = fs::temp_directory_path() / name;
    std::error_code ec;
    if (fs::create_directory(path, ec)) return path;
  }
  throw std::runtime_error("no temporary folder could be made");
#else
  std::string pattern = (fs::temp_directory_path() / "kt-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  return buffer.data();
#endif
}
}  // namespace

GameTree::GameTree(const std::string &game) {
  base_ = MakeTempFolder();
  root_ = base_ / "morva";
  game_ = root_ / game;
  maps_ = game_ / "maps";
  fs::create_directories(maps_);
}

GameTree::~GameTree() {
  // Setting KEEP_TEST_TREES to a value that begins with 1 leaves the tree on disk for inspection.
  const char *keep = getenv("KEEP_TEST_TREES");
  if (keep && *keep == '1') return;
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

fs::path GameTree::WriteMap(const std::string &name, const std::string &text) const {
  fs::path path = maps_ / name;
  WriteFile(path, text);
  return path;
}

namespace {
// Reads in binary mode, so line ends stay as they are. A file that cannot be opened gives an empty
// string without a test failure; ReadFile adds that report.
std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

#ifdef _WIN32
namespace {
// One argument quoted for the command line of CreateProcess, as the C
// runtime of the started program splits it again.
std::string QuoteArgument(const std::string &arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  int backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    // Backslashes are special only in front of a quote: there each is doubled and one more escapes
    // the quote, so \" becomes \\\". In front of other characters they are written unchanged.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The text a program wrote through its C runtime, whose text mode puts a CR
// before each LF, as the program printed it.
std::string WithoutCarriageReturns(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}
}  // namespace

RunResult Run(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd,
              int timeout_seconds) {
  RunResult result;
  const fs::path folder = MakeTempFolder();
  const std::string out_name = (folder / "out").string(), err_name = (folder / "err").string();
  // The child can write to the two files only if their handles are inheritable and CreateProcessA
  // is also told to pass handles on.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(out_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(err_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot make the output files");
  std::string command = QuoteArgument(program);
  for (const auto &a : args) command += " " + QuoteArgument(a);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  fflush(stdout);
  const std::string dir = cwd.string();
  bool started = false;
  DWORD start_error = 0;
  // A start that the system refuses for want of resources is tried again.
  for (int attempt = 0; attempt < 3 && !started; attempt++) {
    started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : dir.c_str(), &startup, &process) != 0;
    if (!started) start_error = GetLastError();
  }
  if (!started) {
    // The same code that the POSIX version gives when the program cannot be executed.
    result.exit_code = 127;
    result.err = "cannot start " + program + ": system error " + std::to_string(start_error);
  } else {
    if (WaitForSingleObject(process.hProcess, (DWORD)timeout_seconds * 1000) != WAIT_OBJECT_0) {
      // 137 is 128 + 9, what the POSIX version reports after SIGKILL. Termination is asynchronous,
      // so the wait that follows is needed before the exit code is read.
      TerminateProcess(process.hProcess, 137);
      WaitForSingleObject(process.hProcess, INFINITE);
      result.timed_out = true;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    result.exit_code = (int)status;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Closed before the folder is removed, since Windows does not delete files that are held open
  // without delete sharing.
  CloseHandle(out);
  CloseHandle(err);
  result.out = WithoutCarriageReturns(Slurp(out_name));
  result.err = WithoutCarriageReturns(Slurp(err_name));
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
#else
RunResult Run(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd,
              int timeout_seconds) {
  RunResult result;
  // Files rather than pipes take the output, so a child that prints a lot cannot block on a full
  // pipe while the parent only polls for its end.
  char out_name[] = "/tmp/kt-out-XXXXXX";
  char err_name[] = "/tmp/kt-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // The folder changes before execv, so a relative program path is looked up from cwd. Exit code
    // 126 means the folder could not be entered.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit, unlike exit, neither flushes the stdio buffers copied
    // from the parent nor runs its exit handlers.
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // WNOHANG returns at once while the child is running, which leaves room for the deadline test
    // between short sleeps.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that no zombie stays behind, and fills status for the
      // decoding below.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A signal is reported as 128 plus its number, so a segmentation fault (11) gives 139.
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  close(out_fd);
  close(err_fd);
  result.out = Slurp(out_name);
  result.err = Slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}
#endif

std::string KilnarPath() { return KILNAR_EXE; }
std::string GlowenPath() { return GLOWEN_EXE; }
#ifdef _WIN32
std::string ToolPath(const std::string &name) {
  return std::string(TOOLS_DIR) + "/" + name + ".exe";
}
#else
std::string ToolPath(const std::string &name) { return std::string(TOOLS_DIR) + "/" + name; }
#endif

// Makes missing parent folders first; a bare file name has none. A write error is recorded as a
// test failure, but the caller goes on.
void WriteFile(const fs::path &path, const std::string &data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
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

// Makes fatal errors throw while fn runs, because in the exiting mode one would end the whole test
// program. The former mode is put back whether fn returns or raises a fatal error. If none was
// raised, the test is marked failed and the message is empty.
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
  // An empty needle matches everywhere and would not advance the search, so the loop would never
  // end.
  if (needle.empty()) return 0;
  int count = 0;
  // The search resumes after the match, so overlapping matches are not counted: "aa" occurs twice
  // in "aaaa" and once in "aaa".
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    count++;
  return count;
}

std::string FatalMessage(const std::string &out) {
  const size_t at = out.find(kFatalBanner);
  if (at == std::string::npos) return "";
  // sizeof counts the banner's terminating zero, hence the -1. The message runs from there to the
  // end of the line, or of the text if no newline follows.
  const size_t start = at + sizeof kFatalBanner - 1;
  const size_t end = out.find('\n', start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ExpectFatalEnd(const RunResult &r, const std::string &message) {
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string tail = kFatalBanner + message + "\n";
  // ASSERT leaves the function when the output is shorter than the tail; the subtraction below
  // would otherwise wrap around. Comparing the end means nothing may be printed after the message.
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// Expects three numbers on each line, so a blank line counts as a test failure. A missing file is
// reported by ReadFile and gives no points.
std::vector<Vector3> ReadTrail(const fs::path &path) {
  std::vector<Vector3> points;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    Vector3 v;
    EXPECT_EQ(sscanf(line.c_str(), "%f %f %f", &v[0], &v[1], &v[2]), 3) << line;
    points.push_back(v);
  }
  return points;
}

}  // namespace testkit
