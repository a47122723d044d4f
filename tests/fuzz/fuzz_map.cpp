// libFuzzer harness: a map source of at most 4 KB read by LoadMapFile and
// compiled as the driver compiles it, entity by entity, first for clip hull 1
// and then for the drawing hull: brushes (with hull expansion in hull 1),
// CSG, the solid BSP tree, portals, the outside fill with its leak trail,
// merging, T-junctions, faces, edges and the BSP tables. Any input must end
// either normally or in a fatal error, never in a crash, a sanitizer report
// or a hang.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/bspfile.h"
#include "compiler/driver.h"
#include "compiler/entities.h"
#include "compiler/map.h"
#include "compiler/state.h"
#include "compiler/writebsp.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kMaxInput = 4096;

void SetOutputNames() {
  snprintf(run.bsp_path, sizeof run.bsp_path, "%s", fuzzkit::ScratchPath("out.bsp").c_str());
  snprintf(run.hull_path, sizeof run.hull_path, "%s", fuzzkit::ScratchPath("out.h0").c_str());
  snprintf(run.portal_path, sizeof run.portal_path, "%s", fuzzkit::ScratchPath("out.prt").c_str());
  snprintf(run.leak_path, sizeof run.leak_path, "%s", fuzzkit::ScratchPath("out.pts").c_str());
}

// The driver's passes with the hull set.
void CompilePass(int hull) {
  run.hullnum = hull;
  ::CompilePass();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string source = fuzzkit::ScratchPath("in.map");
  fuzzkit::WriteScratch(source, data, size);

  ResetCompiler();
  SetOutputNames();
  try {
    LoadMapFile(source.c_str());
    PrepareBspTables();
    CompilePass(1);
    // The clip pass's planes, models and clip nodes live on in its side file
    // only (not written here).
    DiscardClipPass();
    CompilePass(0);
    BuildEntityText();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
