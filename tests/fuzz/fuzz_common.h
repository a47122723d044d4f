// Shared pieces of the libFuzzer harnesses: quiet output, the error routine
// in throw mode, and a private scratch folder for the files that the stages
// read and write.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cmdlib.h"

namespace fuzzkit {

// A folder of this process under the temporary directory, created once.
inline const std::string &ScratchDir() {
  static const std::string dir = [] {
    const char *tmp = getenv("TMPDIR");
    std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/morva-fuzz-" + std::to_string((long)getpid());
    std::string command = "mkdir -p '" + path + "'";
    if (system(command.c_str()) != 0) abort();
    return path;
  }();
  return dir;
}

inline std::string ScratchPath(const std::string &name) { return ScratchDir() + "/" + name; }

// Writes data to path; aborts when the file cannot be written (a harness
// problem, not a finding).
inline void WriteScratch(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// Open descriptors of this process that name regular files (the pipes and
// sockets of the fuzzer and the sanitizers are not counted).
inline int OpenDescriptors() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(dir)) {
      struct stat info;
      const int fd = atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd != dirfd(dir) && fstat(fd, &info) == 0 &&
          S_ISREG(info.st_mode))
        n++;
    }
    closedir(dir);
  }
  return n;
}

// Descriptors open when the harness was set up.
inline int &BaselineDescriptors() {
  static int baseline = -1;
  return baseline;
}

// Called after each input: a stage that leaves a file open when a fatal
// error unwinds past its fclose would, input by input, run the process out
// of descriptors. That is reported at once, as a finding of this input.
// kept: files that a stage keeps open by design until the next reset.
inline void CheckNoLeakedFiles(int kept = 0) {
  const int n = OpenDescriptors();
  if (n > BaselineDescriptors() + kept) {
    fprintf(stderr,
            "fuzz: %d descriptors open, %d when the harness started: a file was left open\n", n,
            BaselineDescriptors());
    __builtin_trap();
  }
}

// Called from LLVMFuzzerInitialize: fatal errors unwind instead of exiting,
// and the programs' console output (progress, statistics, fatal messages)
// goes nowhere, so that the fuzzer's own report stays readable.
inline void Setup() {
  SetFatalMode(FatalMode::Throw);
  if (!getenv("MORVA_FUZZ_VERBOSE")) {
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
  BaselineDescriptors() = OpenDescriptors();
}

}  // namespace fuzzkit
