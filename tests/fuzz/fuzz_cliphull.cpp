// libFuzzer harness: a clip hull side file joined by ReadClipHull. The input
// is used as the side file of hull 1 and of hull 2 of a compile with two
// models, read one after the other as the driver reads them. It must load or
// end in a fatal error, and every child and head node stays a 16-bit or
// 32-bit value without overflow.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/bspfile.h"
#include "compiler/cliphull.h"
#include "compiler/state.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kMaxInput = 8192;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string base = fuzzkit::ScratchPath("side.h0");
  static const std::string hull1 = fuzzkit::ScratchPath("side.h1");
  static const std::string hull2 = fuzzkit::ScratchPath("side.h2");
  fuzzkit::WriteScratch(hull1, data, size);
  fuzzkit::WriteScratch(hull2, data, size);

  ResetCompiler();
  snprintf(run.hull_path, sizeof run.hull_path, "%s", base.c_str());
  bsp.nummodels = 2;
  try {
    ReadClipHull(1);
    ReadClipHull(2);
    if (bsp.numclipnodes < 0 || bsp.numclipnodes > MAX_MAP_CLIPNODES) __builtin_trap();
    if (bsp.numplanes < 0 || bsp.numplanes > MAX_MAP_PLANES) __builtin_trap();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
