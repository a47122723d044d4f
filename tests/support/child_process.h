// Runs a piece of code in a forked child process with the error routine in
// its exiting mode, capturing what the child prints and how it ends. Used to
// check the real exit path of FatalError (status 1, exact output).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/cmdlib.h"

struct ChildResult {
  int exit_code = -1;  // exit status, or 128 + signal number
  std::string out;     // everything the child wrote to standard output
};

inline ChildResult RunInChild(const std::function<void()> &body) {
  char out_name[] = "/tmp/kt-child-XXXXXX";
  const int out_fd = mkstemp(out_name);
  ChildResult result;
  if (out_fd < 0) return result;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    SetFatalMode(FatalMode::Exit);
    body();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  std::ifstream in(out_name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.out = text.str();
  unlink(out_name);
  return result;
}
