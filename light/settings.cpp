#include "light/settings.h"

#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"

LightSettings light_settings;
LightStats light_stats;

namespace {
std::vector<void (*)()> &ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace

LightResetHook::LightResetHook(void (*reset)()) { ResetHooks().push_back(reset); }

void ResetLight() {
  ResetCommonState();
  ResetBspTables();
  light_settings = LightSettings{};
  light_stats.skipped_count = 0;
  light_stats.area_pixel_count = 0;
  for (auto reset : ResetHooks()) reset();
}
