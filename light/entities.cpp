// Light entities: the entity text read into LightEntity records, the keys
// that steer lighting, switchable light styles, targets, and the text
// written back with the styles that were added.
#include "light/entities.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/state.h"
#include "light/trace.h"
#include "light/worldkeys.h"

namespace {

// The first switchable style; the name at index i of switch_targets owns
// style FIRST_SWITCH_STYLE + i.
constexpr int FIRST_SWITCH_STYLE = 32;

// Cuts a number toward zero to an integer; values beyond the integer range
// saturate and a value that is not a number gives 0.
int TruncateToInt(double value) {
  // A NaN fails both comparisons below, so it is tested first. Casting a NaN or an out-of-range
  // double to int is undefined, which is why the limits are handled before the cast. 299.9 gives
  // 299 and -0.7 gives 0.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return (int)value;
}

// The pair comes back unlinked and belongs to the caller, who hangs it into an entity's list;
// ResetLightEntities deletes it from there.
LightPair *NewPair(const char *key, const char *value) {
  return new LightPair{nullptr, key, value};
}

// Records the style among the entity's pairs, since WriteLightEntityText writes the pairs and not
// the style field.
void SetStyleKey(LightEntity *entity, int style) {
  char text[16];
  snprintf(text, sizeof text, "%i", style);
  SetLightKey(entity, "style", text);
}

// Interprets one key/value pair of entity number index.
void InterpretPair(int index, const char *key, const char *value) {
  // Pairs arrive in text order and each branch overwrites its field, so the last of several equal
  // keys counts. A key without a branch changes no field here but stays in the pair list and is
  // written back.
  LightEntity &e = light_work.light_entities.entities[index];
  if (!strcmp(key, "classname")) {
    e.classname = value;
  } else if (!strcmp(key, "target")) {
    e.target = value;
  } else if (!strcmp(key, "targetname")) {
    e.targetname = value;
  } else if (!strcmp(key, "origin")) {
    double v[3];
    if (sscanf(value, "%lf %lf %lf", &v[0], &v[1], &v[2]) < 3)
      FatalError("LoadEntities: not 3 values for origin");
    for (int i = 0; i < 3; i++) e.origin[i] = (float)v[i];
    // An entity without an origin keeps leaf 0, and PointLightPass does not cull a light whose
    // leaf is 0.
    light_work.light_entities.light_leaf[index] = LeafForPoint(e.origin);
  } else if (!strncmp(key, "light", 5) || !strcmp(key, "_light")) {
    e.light = TruncateToInt(strtod(value, nullptr));
  } else if (!strcmp(key, "style")) {
    int style = TruncateToInt(strtod(value, nullptr));
    if (style < 0 || style > 254) FatalError("Bad light style %i (must be 0-254)", style);
    e.style = style;
  } else if (!strcmp(key, "angle")) {
    e.angle = (float)strtod(value, nullptr);
  } else if (!strcmp(key, "mangle")) {
    double v[3];
    if (sscanf(value, "%lf %lf %lf", &v[0], &v[1], &v[2]) < 3)
      FatalError("LoadEntities: not 3 values for mangle");
    // The third number must be present but is not kept. mangle_set makes AddPointLight treat the
    // light as a spot along this yaw and pitch, unless the entity has a linked target, which takes
    // precedence.
    e.mangle[0] = (float)v[0];
    e.mangle[1] = (float)v[1];
    e.mangle_set = 1;
  } else if (!strcmp(key, "wait")) {
    e.wait = (float)strtod(value, nullptr);
  }
}

// The closing brace of an entity: default brightness and switchable style.
void FinishEntity(LightEntity &e) {
  // The prefix test covers every classname that starts with "light". An explicit brightness of 0
  // also becomes 300, while a negative one is kept.
  if (!e.classname.compare(0, 5, "light") && e.light == 0) e.light = 300;
  // Here the classname must be exactly "light", and a style other than 0 given in the text is
  // kept.
  if (e.classname == "light" && !e.targetname.empty() && e.style == 0) {
    int index = 0;
    // Lights with the same targetname share one style, so they switch together. If the names come
    // as "a", "b", "a", the lights get styles 32, 33 and 32.
    while (index < light_work.light_entities.switch_target_count &&
           light_work.light_entities.switch_targets[index] != e.targetname)
      index++;
    if (index == light_work.light_entities.switch_target_count) {
      // Only a new name needs a free place, so lights that reuse a known name are still accepted
      // when the table is full.
      if (index == MAX_SWITCH_TARGETS)
        FatalError(
            "LoadEntities: light target \"%s\" would be switchable target %i, MAX_SWITCH_TARGETS "
            "is %i",
            e.targetname.c_str(), index + 1, MAX_SWITCH_TARGETS);
      light_work.light_entities.switch_targets[index] = e.targetname;
      light_work.light_entities.switch_target_count++;
    }
    e.style = FIRST_SWITCH_STYLE + index;
    SetStyleKey(&e, e.style);
  }
}

}  // namespace

// The pairs are held by raw pointers, so each list is deleted before its record is overwritten;
// the other order would leak them.
void ResetLightEntities() {
  LightEntityTable &table = light_work.light_entities;
  for (int i = 0; i < MAX_LIGHT_ENTITIES; i++) {
    LightPair *pair = table.entities[i].pairs;
    while (pair) {
      LightPair *next = pair->next;
      delete pair;
      pair = next;
    }
    table.entities[i] = LightEntity{};
    table.light_leaf[i] = 0;
  }
  for (std::string &name : table.switch_targets) name.clear();
  table.switch_target_count = 0;
  table.num_entities = 0;
}

// Of each record only mangle_set and wait are set up front, and pairs are linked ahead of those
// already there. The table must therefore be empty, as ResetLightEntities leaves it, before
// another load. The map must be loaded too, because an origin is looked up in its leaves at once.
void LoadEntities() {
  // The lump need not end with a zero byte; read a terminated copy of it.
  int size = bsp.entdatasize;
  if (size < 0) size = 0;
  if (size > MAX_ENTITY_TEXT_BYTES) size = MAX_ENTITY_TEXT_BYTES;
  std::vector<char> text(bsp.entdata, bsp.entdata + size);
  text.push_back(0);

  light_work.light_entities.num_entities = 0;
  const char *data = text.data();
  for (;;) {
    data = ParseToken(data);
    if (!data) break;
    if (token_text[0] != '{') FatalError("LoadEntities: found %s when expecting {", token_text);
    if (light_work.light_entities.num_entities == MAX_LIGHT_ENTITIES)
      FatalError("LoadEntities: MAX_MAP_ENTITIES");
    int index = light_work.light_entities.num_entities++;
    LightEntity &e = light_work.light_entities.entities[index];
    e.mangle_set = 0;
    e.wait = 1.0f;

    for (;;) {
      data = ParseToken(data);
      if (!data) FatalError("LoadEntities: EOF without closing brace");
      if (!strcmp(token_text, "}")) break;
      // token_text is overwritten by the next ParseToken, so the key is copied before the value is
      // read.
      std::string key = token_text;
      data = ParseToken(data);
      if (!data) FatalError("LoadEntities: EOF without closing brace");
      if (token_text[0] == '}') FatalError("LoadEntities: closing brace without data");
      // Pairs go to the front of the list, so an entity read as classname, origin is written back
      // as origin, classname. With duplicate keys SetLightKey then finds the last one read, the
      // same one InterpretPair let win.
      LightPair *pair = NewPair(key.c_str(), token_text);
      pair->next = e.pairs;
      e.pairs = pair;
      InterpretPair(index, pair->key.c_str(), pair->value.c_str());
    }
    // Waits for the closing brace because the keys may come in any order: classname, targetname
    // and style must all be known.
    FinishEntity(e);
  }
  printf("%d entities read\n", light_work.light_entities.num_entities);
  // A target may stand later in the text than the entity that names it, so linking waits until all
  // entities are read.
  LinkTargets();
  // The designer's keys beyond the classic ones (nothing with -classic).
  ReadWorldKeys();
}

void LinkTargets() {
  for (int i = 0; i < light_work.light_entities.num_entities; i++) {
    LightEntity &e = light_work.light_entities.entities[i];
    if (e.target.empty()) continue;
    LightEntity *found = nullptr;
    for (int j = 0; j < light_work.light_entities.num_entities; j++) {
      // The first entity in table order with the name wins; others that share it are not linked.
      if (light_work.light_entities.entities[j].targetname == e.target) {
        found = &light_work.light_entities.entities[j];
        break;
      }
    }
    if (!found) {
      printf("WARNING: entity at (%i,%i,%i) (%s) has unmatched target\n",
             TruncateToInt(e.origin[0]), TruncateToInt(e.origin[1]), TruncateToInt(e.origin[2]),
             e.classname.c_str());
      // target_entity is left as it was, so after a load into an empty table the light is not
      // aimed at anything.
      continue;
    }
    e.target_entity = found;
    // A light aimed at a switchable light takes over its style and switches with it, replacing its
    // own. FinishEntity has already assigned the automatic styles by now. A target style of 0
    // leaves the light's style alone.
    if (found->style) {
      e.style = found->style;
      SetStyleKey(&e, e.style);
    }
  }
}

void SetLightKey(LightEntity *entity, const char *key, const char *value) {
  for (LightPair *pair = entity->pairs; pair; pair = pair->next) {
    if (pair->key == key) {
      pair->value = std::string(value);  // value may be pair->value itself
      return;
    }
  }
  LightPair *pair = NewPair(key, value);
  pair->next = entity->pairs;
  entity->pairs = pair;
}

void WriteLightEntityText() {
  printf("%i switchable light styles\n", light_work.light_entities.switch_target_count);
  std::string text;
  for (int i = 0; i < light_work.light_entities.num_entities; i++) {
    const LightEntity &e = light_work.light_entities.entities[i];
    // An entity read as "{}" has no pairs and is left out, so the lump can hold fewer entities
    // than the table.
    if (!e.pairs) continue;
    text += "{\n";
    for (const LightPair *pair = e.pairs; pair; pair = pair->next) {
      text += '"';
      text += pair->key;
      text += "\" \"";
      text += pair->value;
      text += "\"\n";
    }
    text += "}\n";
    // The extra byte is the terminating zero, which is copied and counted in entdatasize below.
    // The check must come before memcpy, which would otherwise run past the lump's room.
    if (text.size() + 1 > (size_t)MAX_ENTITY_TEXT_BYTES) FatalError("Entity text too long");
  }
  memcpy(bsp.entdata, text.c_str(), text.size() + 1);
  bsp.entdatasize = (int)text.size() + 1;
}
