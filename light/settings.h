// The lighting tool's settings (from the command line) and its statistics.
#pragma once

#include <atomic>

struct LightSettings {
  int fast_lighting = 1;       // -novis sets 0: cull by visibility data
  int transparent_water = 0;   // -water
  int no_point_lights = 0;     // -nopointlights
  int area_lights = 1;         // -noarealights sets 0
  int thread_count = 1;        // -threads n
  int extra_sampling = 0;      // -extra
  float dist_factor = 1.0f;    // -dist x
  float range_factor = 0.5f;   // -range x
  float area_density = 1.0f;   // -areadensity x
};

// Weight of the incidence cosine in point lighting (no option).
inline constexpr float angle_factor = 0.5f;

extern LightSettings light_settings;

// Counters summed over all faces and printed at the end of a run.
struct LightStats {
  std::atomic<int> skipped_count{0};
  std::atomic<int> area_pixel_count{0};
};

extern LightStats light_stats;

// A module with state of its own registers a reset at static initialization.
struct LightResetHook {
  explicit LightResetHook(void (*reset)());
};

// Restores the start-of-process state of the whole lighting tool (settings,
// statistics, entity table, face leafs, trace tree, lighting space, BSP
// tables, common state). Tests call it before each case.
void ResetLight();
