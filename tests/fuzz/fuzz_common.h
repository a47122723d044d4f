// Shared pieces of the libFuzzer harnesses: quiet output, the error routine
// in throw mode, and a private scratch folder for the files that the stages
// read and write.
#pragma once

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
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/morva-fuzz-" + std::to_string((long)getpid());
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

// Called from LLVMFuzzerInitialize: fatal errors unwind instead of exiting,
// and the programs' console output (progress, statistics, fatal messages)
// goes nowhere, so that the fuzzer's own report stays readable.
inline void Setup() {
  SetFatalMode(FatalMode::Throw);
  if (!getenv("MORVA_FUZZ_VERBOSE")) {
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
}

}  // namespace fuzzkit
