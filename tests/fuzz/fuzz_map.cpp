// libFuzzer harness: a map source of at most 4 KB compiled by the driver
// (CompileFile), entity by entity for clip hulls 1 and 2 and then for the
// drawing hull: brushes (with hull expansion in the clip hulls), CSG, the
// solid BSP tree, portals, the outside fill with its leak trail, merging,
// T-junctions, faces, edges, the side files and the BSP file. Any input must end
// either normally or in a fatal error, never in a crash, a sanitizer report
// or a hang.
#include <cstdint>
#include <cstring>
#include <string>

#include "compiler/driver.h"
#include "compiler/state.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kMaxInput = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string source = fuzzkit::ScratchPath("in.map");
  fuzzkit::WriteScratch(source, data, size);

  static const std::string dest = fuzzkit::ScratchPath("out.bsp");
  ResetCompiler();
  try {
    CompileFile(source.c_str(), dest.c_str());
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
