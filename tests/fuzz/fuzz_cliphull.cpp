// libFuzzer harness: a clip hull side file joined by ReadClipHull. The input
// is used as the side file of hull 1 and of hull 2 of a compile with two
// models, read one after the other as the driver reads them. It must load or
// end in a fatal error. A file that loads must leave tables that a game can
// walk: every head node of hulls 1 and 2 and every clip node child that is
// not a contents code names a clip node of the table, and every clip node
// names a plane of the table.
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
    for (int i = 0; i < bsp.nummodels; i++)
      for (int hull = 1; hull <= 2; hull++) {
        const int head = bsp.models[i].head_nodes[hull];
        if (head < 0 || head >= bsp.numclipnodes) __builtin_trap();
      }
    for (int i = 0; i < bsp.numclipnodes; i++) {
      const BspClipNode &node = bsp.clipnodes[i];
      if (node.plane_index < 0 || node.plane_index >= bsp.numplanes) __builtin_trap();
      for (int side = 0; side < 2; side++) {
        const int child = node.children[side];
        if (child >= bsp.numclipnodes || child < LEAF_SKY) __builtin_trap();
      }
    }
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
