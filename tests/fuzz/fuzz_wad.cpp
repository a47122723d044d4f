// libFuzzer harness: a WAD2 archive read by the texture lump builder. The
// world names the archive with its "wad" key; the map uses a plain texture,
// the first frame of an animated one, a sky and a liquid. TEX_InitFromWad,
// AddTextureFrames and BuildTextureLump must end normally or in a fatal
// error, and the lump must stay within MAX_MAP_MIPTEX.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/bspfile.h"
#include "compiler/entities.h"
#include "compiler/state.h"
#include "compiler/textures.h"
#include "compiler/wad.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kMaxInput = 65536;
const char *const kTextures[] = {"WALL", "+0LAVA", "sky1", "*water", "floor_with_long"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  static const std::string path = fuzzkit::ScratchPath("textures.wad");
  fuzzkit::WriteScratch(path, data, size);

  ResetCompiler();
  snprintf(gamedir, sizeof gamedir, "%s/", fuzzkit::ScratchDir().c_str());
  registry.num_entities = 1;
  try {
    SetKey(&registry.entities[0], "wad", "textures.wad");
    for (const char *name : kTextures) MiptexIndex(name);
    BuildTextureLump();
    if (bsp.texdatasize < 0 || bsp.texdatasize >= MAX_MAP_MIPTEX) __builtin_trap();
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles(1);  // the archive stays open until the next reset
  return 0;
}
