// libFuzzer harness: glowen's entity text reader. The input is the entity
// lump (bsp.entdata) of a tiny valid world, a box split by the plane x = 0,
// so that every "origin" key looks its leaf up in a real tree. LoadEntities,
// LinkTargets and WriteLightEntityText must end normally or in a fatal error,
// never overflow a field, a table or the lump.
#include <cstdint>
#include <cstring>

#include "common/bspfile.h"
#include "fuzz_common.h"
#include "light/entities.h"
#include "light/settings.h"
#include "light/trace.h"

namespace {

// One node on the plane x = 0 with two empty leafs (1 in front, 2 behind)
// and the shared solid leaf 0.
void BuildTinyWorld() {
  bsp.numplanes = 1;
  bsp.planes[0] = BspPlane{{1, 0, 0}, 0, 0};
  bsp.numnodes = 1;
  bsp.nodes[0] = BspNode{};
  bsp.nodes[0].plane_index = 0;
  bsp.nodes[0].children[0] = ~1;
  bsp.nodes[0].children[1] = ~2;
  bsp.numleafs = 3;
  bsp.leafs[0] = BspLeaf{};
  bsp.leafs[0].contents = LEAF_SOLID;
  for (int l = 1; l < 3; l++) {
    bsp.leafs[l] = BspLeaf{};
    bsp.leafs[l].contents = LEAF_EMPTY;
    bsp.leafs[l].vis_offset = -1;
  }
  bsp.nummodels = 1;
  bsp.models[0] = BspModel{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzkit::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (size_t)MAX_ENTITY_TEXT_BYTES) return 0;
  ResetLight();
  BuildTinyWorld();
  // The lump as a file may hold it: any bytes, with or without the closing
  // zero, up to the whole capacity of the table.
  memcpy(bsp.entdata, data, size);
  bsp.entdatasize = (int)size;
  try {
    ValidateLightInput();
    LoadEntities();
    WriteLightEntityText();
    if (bsp.entdatasize < 1 || bsp.entdatasize > MAX_ENTITY_TEXT_BYTES ||
        bsp.entdata[bsp.entdatasize - 1] != 0)
      __builtin_trap();  // the rewritten lump must fit and end with its zero
  } catch (const FatalErrorException &) {
  }
  fuzzkit::CheckNoLeakedFiles();
  return 0;
}
