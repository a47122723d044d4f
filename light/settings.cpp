/*
 * Defines the global settings and counters, formats the closing statistics from those passed in,
 * and resets the tool's state between runs.
 */
#include "light/settings.h"

#include <cstdio>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/state.h"

LightSettings light_settings;
LightStats light_stats;

std::string LightStatisticsText(const LightSettings &settings, const LightStats &stats) {
  std::string text;
  // The longest line needs 45 bytes: 16 of text, up to 20 for the number, 8 more and the
  // terminator.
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

void ResetLight() {
  ResetCommonState();
  ResetBspTables();
  light_settings = LightSettings{};
  // Cleared one by one: LightCounter deletes copy assignment, so LightStats cannot be assigned
  // whole like the settings.
  light_stats.skipped_count = 0;
  light_stats.area_pixel_count = 0;
  light_work.Reset();
}
