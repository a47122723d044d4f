// Entity key/value pairs and the entity text stored in the BSP file.
#include "compiler/entities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmdlib.h"
#include "compiler/state.h"

// The result points into the pair itself, so a later SetKey on the same key frees it; a missing
// key and an empty value look alike to the caller.
const char *LookupKey(const Entity *entity, const char *key) {
  for (const EntityPair *pair = entity->pairs; pair; pair = pair->next)
    if (!strcmp(pair->key, key)) return pair->value;
  return "";
}

void SetKey(Entity *entity, const char *key, const char *value) {
  for (EntityPair *pair = entity->pairs; pair; pair = pair->next) {
    if (!strcmp(pair->key, key)) {
      char *copy = DuplicateString(value);  // value may be pair->value itself
      free(pair->value);
      pair->value = copy;
      return;
    }
  }
  // New pairs go in front, as ParseEpar's do, so BuildEntityText writes the newest key first.
  EntityPair *pair = (EntityPair *)malloc(sizeof(EntityPair));
  pair->key = DuplicateString(key);
  pair->value = DuplicateString(value);
  pair->next = entity->pairs;
  entity->pairs = pair;
}

void ReadVectorKey(const Entity *entity, const char *key, Vector3 &out) {
  // sscanf stops at the first piece that is not a number and leaves the rest at these zeros: "16 x
  // 8" gives 16 0 0.
  double v[3] = {0, 0, 0};
  sscanf(LookupKey(entity, key), "%lf %lf %lf", &v[0], &v[1], &v[2]);
  for (int i = 0; i < 3; i++) out[i] = (float)v[i];
}

void PrintEntityPairs(const Entity *entity) {
  for (const EntityPair *pair = entity->pairs; pair; pair = pair->next)
    printf("%20s : %s\n", pair->key, pair->value);
}

// Must run after CompileEntity or NumberBrushModels has set the "model" keys, since it copies the
// pairs as they stand.
void BuildEntityText() {
  char *text = bsp.entdata;
  size_t length = 0;
  // Each piece is checked before it is copied, so nothing is written past
  // the lump even by a single oversized pair.
  auto append = [&](const char *piece) {
    const size_t n = strlen(piece);
    // The extra 1 keeps room for the closing zero, which the next piece overwrites.
    if (length + n + 1 > (size_t)MAX_ENTITY_TEXT_BYTES) FatalError("Entity text too long");
    memcpy(text + length, piece, n);
    length += n;
    text[length] = 0;
  };
  text[0] = 0;
  for (int i = 0; i < registry.num_entities; i++) {
    const Entity *entity = &registry.entities[i];
    if (!entity->pairs) continue;
    append("{\n");
    for (const EntityPair *pair = entity->pairs; pair; pair = pair->next) {
      append("\"");
      append(pair->key);
      append("\" \"");
      append(pair->value);
      append("\"\n");
    }
    append("}\n");
  }
  // The size counts the closing zero, so a table without pairs gives 1.
  bsp.entdatasize = (int)length + 1;
}
