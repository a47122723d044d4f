// Light entities read from the entity text, and the text written back.
#pragma once

#include "common/mathlib.h"

inline constexpr int MAX_LIGHT_ENTITIES = 1024;
inline constexpr int MAX_SWITCH_TARGETS = 32;

struct LightPair {
  LightPair *next;
  char key[32];
  char value[1024];
};

struct LightEntity {
  char classname[64];
  Vector3 origin;
  float angle;
  int light;
  int style;
  char target[32];
  char targetname[32];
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
  char switch_targets[MAX_SWITCH_TARGETS][64];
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
