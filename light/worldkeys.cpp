// The designer's lighting keys: sun, sky domes, minimum light, falloff kinds
// and shadow-casting brush models, read from the entity table.
#include "light/worldkeys.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/settings.h"
#include "light/state.h"

// Turns the key/value pairs of the loaded entities into lighting state: the global world_keys and
// the falloff of each table entry. ReadWorldKeys sets both to defaults, takes sun, dome and
// minimum light from the first worldspawn, then walks the whole table for falloff kinds and shadow
// models. Each lookup goes through EntityValue, so the pair lists must be filled first. Bad values
// are warned about and replaced by a neutral one, except a short "_sun_mangle", which is fatal.
WorldKeys world_keys;

namespace {

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

// Prints a warning about entity n that names it by number, class and origin.
void EntityWarning(int n, const char *what) {
  const LightEntity &e = light_work.light_entities.entities[n];
  printf("WARNING: entity %i (%s) at (%i,%i,%i) %s\n", n, e.classname.c_str(), (int)e.origin[0],
         (int)e.origin[1], (int)e.origin[2], what);
}

// A brightness key of the worldspawn: its number, or 0 when it is absent;
// a negative value adds nothing and is warned about.
float WorldBrightness(int world, const char *key) {
  const char *value = EntityValue(world, key);
  if (!value) return 0;
  const float number = (float)strtod(value, nullptr);
  // strtod accepts "nan", and NaN < 0 is false, so it needs its own test to stay out of the light
  // sums.
  if (number < 0 || std::isnan(number)) {
    char what[128];
    snprintf(what, sizeof what, "has \"%s\" \"%.32s\", which is below 0; it adds no light", key,
             value);
    EntityWarning(world, what);
    return 0;
  }
  return number;
}

// The brush model that entity n names with "model" "*N" (N from 1 on), or -1.
int EntityModel(int n) {
  const char *value = EntityValue(n, "model");
  if (!value || value[0] != '*') return -1;
  char *end = nullptr;
  const long model = strtol(value + 1, &end, 10);
  // With four models "*1" to "*3" pass; "*" has no digits, "*2x" has trailing text, and "*0" is
  // below the first number allowed.
  if (end == value + 1 || *end != 0 || model < 1 || model >= bsp.nummodels) return -1;
  return (int)model;
}

}  // namespace

bool WorldKeys::SkyLights() const {
  if (light_settings.no_sun) return false;
  return sunlight > 0 || dome_upper > 0 || dome_lower > 0;
}

const char *EntityValue(int entity, const char *key) {
  // The index is not checked, and the match is exact, case included. The pointer returned points
  // into the pair's own string.
  for (const LightPair *pair = light_work.light_entities.entities[entity].pairs; pair;
       pair = pair->next)
    if (pair->key == key) return pair->value.c_str();
  return nullptr;
}

// Negative pitch points down: (90, 0) gives (0, 1, 0), and (0, -90) gives (0, 0, -1), the default
// sun_dir.
Vector3 MangleDirection(double yaw, double pitch) {
  yaw *= DEG_TO_RAD;
  pitch *= DEG_TO_RAD;
  Vector3 dir;
  dir[0] = (float)(std::cos(yaw) * std::cos(pitch));
  dir[1] = (float)(std::sin(yaw) * std::cos(pitch));
  dir[2] = (float)std::sin(pitch);
  VecNormalize(dir);
  return dir;
}

void ResetWorldKeys() { world_keys = WorldKeys{}; }

void ReadWorldKeys() {
  // Resetting before the classic test leaves defaults in a classic run, and stops a second read
  // from appending to the old shadow_models.
  ResetWorldKeys();
  LightEntityTable &table = light_work.light_entities;
  for (int n = 0; n < table.num_entities; n++) table.entities[n].falloff = FALLOFF_LINEAR;
  if (light_settings.classic) return;

  int world = -1;
  for (int n = 0; n < table.num_entities && world < 0; n++)
    if (table.entities[n].classname == "worldspawn") world = n;
  if (world >= 0) {
    world_keys.sunlight = WorldBrightness(world, "_sunlight");
    world_keys.dome_upper = WorldBrightness(world, "_sunlight2");
    world_keys.dome_lower = WorldBrightness(world, "_sunlight3");
    world_keys.minlight = WorldBrightness(world, "_minlight");
    if (const char *mangle = EntityValue(world, "_sun_mangle")) {
      double v[3];
      // Three numbers are required, though only the first two, yaw and pitch, shape the direction.
      if (sscanf(mangle, "%lf %lf %lf", &v[0], &v[1], &v[2]) < 3)
        FatalError("LoadEntities: not 3 values for _sun_mangle");
      world_keys.sun_dir = MangleDirection(v[0], v[1]);
    }
  }

  for (int n = 0; n < table.num_entities; n++) {
    LightEntity &e = table.entities[n];
    if (const char *delay = EntityValue(n, "delay")) {
      char *end = nullptr;
      const double kind = strtod(delay, &end);
      while (end && (*end == ' ' || *end == '\t')) end++;
      const bool number = end != delay && end && *end == 0;
      // Comparing before the cast refuses "2.5" instead of cutting it to 2.
      if (number && (kind == 0 || kind == 1 || kind == 2 || kind == 3)) {
        e.falloff = (int)kind;
      } else {
        char what[128];
        snprintf(what, sizeof what,
                 "has \"delay\" \"%.32s\", which is no falloff kind (0 to 3); the linear falloff "
                 "is used",
                 delay);
        EntityWarning(n, what);
      }
    }
    // The worldspawn's "delay" has been handled by now; only its "_shadow" is passed over, without
    // a warning.
    if (n == world) continue;
    if (const char *shadow = EntityValue(n, "_shadow")) {
      // Text that does not start with a number also reads as 0 and switches the shadow off.
      if (strtod(shadow, nullptr) == 0) continue;
      const int model = EntityModel(n);
      if (model < 0) {
        EntityWarning(n, "has \"_shadow\" but no brush model; it casts no shadow");
        continue;
      }
      world_keys.shadow_models.push_back(model);
    }
  }
}
