// The lighting keys that level designers set beyond the classic ones: a sun
// and sky domes on the worldspawn ("_sunlight", "_sun_mangle", "_sunlight2",
// "_sunlight3"), a minimum light ("_minlight"), the falloff kind of a light
// ("delay") and brush models that cast shadows ("_shadow").
//
// ReadWorldKeys reads them from the entity table once LoadEntities has
// filled it; with -classic it reads none, so the run is the classic one.
// Nothing here changes a map that uses none of these keys.
#pragma once

#include <vector>

#include "common/mathlib.h"

// How a point light falls with the scaled distance s (the distance times
// -dist and the light's "wait"), chosen by its "delay".
enum LightFalloff {
  FALLOFF_LINEAR = 0,          // light - s (the classic rule)
  FALLOFF_INVERSE = 1,         // light x min(1, 128 / s)
  FALLOFF_INVERSE_SQUARE = 2,  // light x min(1, (128 / s)^2)
  FALLOFF_NONE = 3,            // light, at every distance
};

// The distance at which the inverse falloffs begin to fall.
inline constexpr double FALLOFF_REFERENCE_DISTANCE = 128;

// Most directions a sky dome may have (-dome K).
inline constexpr int MAX_DOME_DIRECTIONS = 1024;

struct WorldKeys {
  float sunlight = 0;              // "_sunlight": brightness of the sun (> 0 to shine)
  Vector3 sun_dir = {{0, 0, -1}};  // "_sun_mangle": the way the sunlight travels
  float dome_upper = 0;            // "_sunlight2": light from the upper half of the sky
  float dome_lower = 0;            // "_sunlight3": light from the lower half
  float minlight = 0;              // "_minlight": least style-0 value of a lit face
  std::vector<int> shadow_models;  // brush models with "_shadow", in entity order

  // A sun or a dome shines (and -nosun is not given).
  bool SkyLights() const;
};

extern WorldKeys world_keys;

// Reads the keys above from light_work.light_entities (after LoadEntities)
// into world_keys and each light's falloff; prints a warning for a "delay"
// that is no falloff kind, a "_shadow" entity without a brush model, and
// negative sun, dome or minimum light values (which add nothing). Fatal
// when "_sun_mangle" holds fewer than three numbers. Does nothing with
// -classic.
void ReadWorldKeys();
// Back to no keys (called by ResetLight through light_work.Reset).
void ResetWorldKeys();

// The direction in which light travels for a "mangle" of yaw and pitch in
// degrees: (cos yaw cos pitch, sin yaw cos pitch, sin pitch), normalised.
Vector3 MangleDirection(double yaw, double pitch);

// The value of the first pair with key of the entity's pairs (the one read
// last), or null.
const char *EntityValue(int entity, const char *key);
