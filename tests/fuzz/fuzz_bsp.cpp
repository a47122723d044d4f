// libFuzzer harness: a BSP file as glowen reads it. The input is written to a
// file and goes through LoadBSPFile, ValidateLightInput, the face leaf lists,
// the light entities, the trace tree and LightFace of the first faces, then
// the entity text is rewritten. Any input must end normally or in a fatal
// error, never in a crash, a read or write out of bounds, or a hang.
#include <cstdint>
#include <string>

#include "common/bspfile.h"
#include "fuzz_common.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/trace.h"

namespace {

constexpr size_t kMaxInput = 16384;
// Faces lit per input: enough to reach every stage of LightFace, few enough
// that area lighting (all faces against each lit face) stays fast.
constexpr int kLitFaces = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string path = fuzzkit::ScratchPath("in.bsp");
  fuzzkit::WriteScratch(path, data, size);

  ResetLight();
  try {
    LoadBSPFile(path.c_str());
    ValidateLightInput();
    BuildFaceLeafLists();
    if (bsp.visdatasize == 0) light_settings.fast_lighting = 0;
    LoadEntities();
    BuildTraceTree();
    ResetLightingSpace();
    for (int f = 0; f < bsp.numfaces && f < kLitFaces; f++) LightFace(f);
    bsp.lightdatasize = LightingSpaceUsed();
    WriteLightEntityText();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
