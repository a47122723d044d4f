// Light entities read from the entity text, and the text written back.
#pragma once

#include <string>

#include "common/bspfile.h"
#include "common/mathlib.h"

// Room for every entity the entity lump can hold: the shortest, "{}", takes
// two of its 65536 bytes, and the lump ends with a zero.
inline constexpr int MAX_LIGHT_ENTITIES = MAX_ENTITY_TEXT_BYTES / 2;
inline constexpr int MAX_SWITCH_TARGETS = 32;

// One key/value pair, each as long as the entity text gave it.
struct LightPair {
  LightPair *next;
  std::string key;
  std::string value;
};

struct LightEntity {
  std::string classname;
  Vector3 origin;
  float angle;
  int light;
  int style;
  std::string target;
  std::string targetname;
  LightPair *pairs;  // newest first
  LightEntity *target_entity;
  float mangle[2];  // yaw, pitch in degrees
  int mangle_set;
  float wait;
  int falloff;  // how the light falls with distance: a LightFalloff (light/worldkeys.h)
};

struct LightEntityTable {
  LightEntity entities[MAX_LIGHT_ENTITIES];
  int light_leaf[MAX_LIGHT_ENTITIES];  // 0: no origin, -1: on a node plane
  std::string switch_targets[MAX_SWITCH_TARGETS];
  int switch_target_count;
  int num_entities;
};

// Reads bsp.entdata into the table, finds each light's leaf, links targets.
void LoadEntities();
void LinkTargets();
// Sets key of entity to value (replacing the first pair with that key).
void SetLightKey(LightEntity *entity, const char *key, const char *value);
// Replaces the entity lump with the text of the table.
void WriteLightEntityText();
// Frees the pairs and empties light_work.light_entities (light/state.h).
void ResetLightEntities();
