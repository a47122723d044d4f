#include "light/settings.h"

#include <cstdio>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/state.h"

LightSettings light_settings;
LightStats light_stats;

namespace {
std::vector<void (*)()> &ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace

std::string LightStatisticsText(const LightSettings &settings, const LightStats &stats) {
  std::string text;
  char line[64];
  if (settings.fast_lighting) {
    snprintf(line, sizeof line, "Skipped %lld faces\n", (long long)stats.skipped_count.Value());
    text += line;
  }
  if (settings.area_lights) {
    snprintf(line, sizeof line, "Area lights lit %lld pixels\n",
             (long long)stats.area_pixel_count.Value());
    text += line;
  }
  return text;
}

LightResetHook::LightResetHook(void (*reset)()) { ResetHooks().push_back(reset); }

void ResetLight() {
  ResetCommonState();
  ResetBspTables();
  light_settings = LightSettings{};
  light_stats.skipped_count = 0;
  light_stats.area_pixel_count = 0;
  light_work.Reset();
  for (auto reset : ResetHooks()) reset();
}
