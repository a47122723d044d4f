// Entity key/value pairs and the entity text of the BSP file.
#pragma once

#include "compiler/records.h"

// Value of the first pair (newest first) whose key equals key; "" when none.
const char *LookupKey(const Entity *entity, const char *key);
// Replaces the value of the first pair with key, or adds a pair at the front.
void SetKey(Entity *entity, const char *key, const char *value);
// Up to three numbers of the key's value; missing ones are 0.
void ReadVectorKey(const Entity *entity, const char *key, Vector3 &out);
// Prints "%20s : %s\n" per pair, front first.
void PrintEntityPairs(const Entity *entity);
// Fills the entity lump (bsp.entdata) from the whole entity table.
void BuildEntityText();
