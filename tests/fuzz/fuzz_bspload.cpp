// libFuzzer harness: any byte string handed to LoadBSPFile must either load
// or end in a fatal error, never in a crash or a read or write out of bounds.
// Once loaded, the tables must write and load back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bspfile.h"
#include "common/cmdlib.h"

namespace {
std::string TempName(const char *what) {
  return std::string("/tmp/morva-fuzz-") + what + "-" + std::to_string((long)getpid()) + ".bsp";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetFatalMode(FatalMode::Throw);
  if (!freopen("/dev/null", "w", stdout)) return 0;  // the fatal messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string input = TempName("in");
  static const std::string output = TempName("out");
  FILE *f = fopen(input.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  try {
    LoadBSPFile(input.c_str());
  } catch (const FatalErrorException &) {
    return 0;
  }
  ReportBSPSizes();
  static BspTables first;
  memcpy(&first, &bsp, sizeof bsp);
  WriteBSPFile(output.c_str());
  LoadBSPFile(output.c_str());
  if (memcmp(&first, &bsp, sizeof bsp) != 0) __builtin_trap();
  return 0;
}
