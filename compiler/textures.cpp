// Texture names (in order of first use) and texture info records.
#include "compiler/textures.h"

#include <cstring>

#include "common/cmdlib.h"
#include "compiler/state.h"

// Longest texture name a slot of the name table holds.
inline constexpr int MAX_TEXTURE_NAME = 15;

int MiptexIndex(const char *name) {
  for (int i = 0; i < registry.nummiptex; i++)
    if (!strcmp(name, registry.miptex_table[i])) return i;
  if (registry.nummiptex == MAX_MAP_TEXINFO) FatalError("nummiptex == MAX_MAP_TEXINFO");
  // The map parser refuses longer names with the line; this guards the slot
  // for any other caller.
  if (strlen(name) > (size_t)MAX_TEXTURE_NAME)
    FatalError("Texture name '%s' longer than %i characters", name, MAX_TEXTURE_NAME);
  strcpy(registry.miptex_table[registry.nummiptex], name);
  return registry.nummiptex++;
}

int TexinfoIndex(BspTexInfo &tex) {
  const char *name = registry.miptex_table[tex.texture_index];
  if (name[0] == '*' || !CaseEqualN(name, "sky", 3)) tex.flags |= TEXFLAG_SPECIAL;

  for (int i = 0; i < bsp.numtexinfo; i++) {
    const BspTexInfo &t = bsp.texinfo[i];
    if (t.texture_index != tex.texture_index || t.flags != tex.flags) continue;
    bool same = true;
    for (int j = 0; j < 4 && same; j++) same = t.s_vector[j] == tex.s_vector[j];
    for (int j = 0; j < 4 && same; j++) same = t.t_vector[j] == tex.t_vector[j];
    if (same) return i;
  }
  if (bsp.numtexinfo == MAX_MAP_TEXINFO) FatalError("numtexinfo == MAX_MAP_TEXINFO");
  bsp.texinfo[bsp.numtexinfo] = tex;
  return bsp.numtexinfo++;
}
