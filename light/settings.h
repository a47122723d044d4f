// The lighting tool's settings (from the command line) and its statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct LightSettings {
  int fast_lighting = 1;      // -novis sets 0: cull by visibility data
  int transparent_water = 0;  // -water
  int no_point_lights = 0;    // -nopointlights
  int area_lights = 1;        // -noarealights sets 0
  int thread_count = 0;       // -threads n; below 1: one worker per processor
  int extra_sampling = 0;     // -extra
  float dist_factor = 1.0f;   // -dist x
  float range_factor = 0.5f;  // -range x
  float area_density = 1.0f;  // -areadensity x
  // The worldspawn and light keys of light/worldkeys.h (sun, sky domes,
  // minimum light, falloff kinds, shadows of brush models).
  int classic = 0;      // -classic: every such key is ignored
  int no_sun = 0;       // -nosun: no sun and no sky dome
  int dome_count = 64;  // -dome K: directions of a sky dome
};

// Weight of the incidence cosine in point lighting (no option).
inline constexpr float angle_factor = 0.5f;

extern LightSettings light_settings;

// A statistic that the workers add to while faces are lit. It is 64 bits
// wide: a large level counts far beyond 2^31 (every emitter sample against
// every sample of every face it lights), and the figure must not wrap.
class LightCounter {
 public:
  LightCounter() = default;
  LightCounter(const LightCounter &) = delete;
  LightCounter &operator=(const LightCounter &) = delete;
  LightCounter &operator=(int64_t value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  void Add(int64_t amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }
  operator int64_t() const { return Value(); }

 private:
  std::atomic<int64_t> value_{0};
};

// Counters summed over all faces and printed at the end of a run.
struct LightStats {
  LightCounter skipped_count;
  LightCounter area_pixel_count;
};

// The closing statistics of a run: "Skipped %i faces\n" while fast lighting
// is on and "Area lights lit %i pixels\n" while area lights are on, each
// with the counter's whole decimal value.
std::string LightStatisticsText(const LightSettings &settings, const LightStats &stats);

extern LightStats light_stats;

// Restores the start-of-process state of the whole lighting tool: common
// state, BSP tables, settings, statistics and the tables of the run
// (light_work, light/state.h: entity table, face leafs, trace tree, lighting
// space, area state, the face loop). Tests call it before each case.
void ResetLight();
