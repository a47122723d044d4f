// The face loop: one worker on the calling thread, or several workers whose
// results are stored in face order, giving the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cmdlib.h"
#include "light/driver.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/state.h"
#include "lightfixture.h"
#include "testkit.h"

using lightfixture::AddLight;
using lightfixture::V;

namespace {

// Everything the face loop produces.
struct LitResult {
  std::vector<BspFace> faces;
  std::vector<uint8_t> lightdata;
  int used = 0;
  int skipped = 0;
  int pixels = 0;
  std::string out;
};

struct HallOptions {
  int extra = 0;
  float area_density = 1;
  int fast_lighting = 1;
};

// Lights the hall with the given number of workers.
LitResult LightHall(int threads, const HallOptions &options = {}) {
  ResetLight();
  SetFatalMode(FatalMode::Throw);
  lightfixture::BuildHall();
  light_settings.thread_count = threads;
  light_settings.extra_sampling = options.extra;
  light_settings.area_density = options.area_density;
  light_settings.fast_lighting = options.fast_lighting;
  AddLight(V(100, 100, 150), 300);
  AddLight(V(400, 120, 100), 250, 32);
  const int spot = AddLight(V(400, 400, 190), 400, 33);
  light_work.light_entities.entities[spot].mangle[1] = -80;
  light_work.light_entities.entities[spot].mangle[0] = 200;
  light_work.light_entities.entities[spot].mangle_set = 1;
  light_work.light_entities.entities[spot].angle = 50;
  AddLight(V(230, 100, 50), 200, 34);
  AddLight(V(50, 450, 20), 150, 35);  // the fifth style for some faces
  ResetLightingSpace();
  testing::internal::CaptureStdout();
  RunOnWorkers(LightFaceWorker);
  LitResult result;
  result.out = testing::internal::GetCapturedStdout();
  SetFatalMode(FatalMode::Exit);
  result.faces.assign(bsp.faces, bsp.faces + bsp.numfaces);
  result.used = LightingSpaceUsed();
  result.lightdata.assign(bsp.lightdata, bsp.lightdata + result.used);
  result.skipped = light_stats.skipped_count;
  result.pixels = light_stats.area_pixel_count;
  return result;
}

void ExpectSameLighting(const LitResult &a, const LitResult &b) {
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t f = 0; f < a.faces.size(); f++) {
    SCOPED_TRACE(f);
    EXPECT_EQ(a.faces[f].light_offset, b.faces[f].light_offset);
    EXPECT_EQ(0, memcmp(a.faces[f].styles, b.faces[f].styles, 4));
  }
  EXPECT_EQ(a.used, b.used);
  EXPECT_TRUE(a.lightdata == b.lightdata);
  EXPECT_EQ(a.skipped, b.skipped);
  EXPECT_EQ(a.pixels, b.pixels);
}

// Progress lines of a run, sorted.
std::vector<std::string> ProgressLines(const std::string &out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find("LightFace: (", at)) != std::string::npos) {
    const size_t end = out.find('\r', at);
    lines.push_back(out.substr(at, end - at + 1));
    at = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(RunOnWorkers, OneWorkerLightsEveryFaceInOrderWithItsProgressLines) {
  const LitResult one = LightHall(1);
  // The hall is really lit: floor and walls have maps, the sky has none.
  // Floor tile 27 (x and y from 192 to 256) has its middle inside the
  // pillar: its samples are pulled into the pillar and see no light.
  for (int f = 0; f < 80; f++) EXPECT_EQ(one.faces[f].light_offset < 0, f == 27) << f;
  for (int f = 80; f < 84; f++) EXPECT_EQ(one.faces[f].light_offset, -1);
  EXPECT_GT(one.pixels, 0);
  // Blocks lie in face order.
  int last = -1;
  for (int f = 0; f < 80; f++) {
    if (f == 27) continue;
    EXPECT_GT(one.faces[f].light_offset, last);
    EXPECT_EQ(one.faces[f].light_offset % 4, 0);
    last = one.faces[f].light_offset;
  }
  // With one worker the lines come in order, with nothing between them but
  // the warnings of the fifth style.
  size_t at = 0;
  for (int f = 0; f <= 84; f++) {
    const std::string line = "LightFace: (" + std::to_string(f) + "/84)\r";
    const size_t found = one.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_EQ(testkit::CountOf(one.out, "LightFace: ("), 85);
}

TEST(RunOnWorkers, EveryThreadCountGivesTheSameBytes) {
  const LitResult one = LightHall(1);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const LitResult many = LightHall(threads);
    ExpectSameLighting(one, many);
    // The console reads exactly as with one worker: the progress lines and
    // the fifth-style warnings in face order.
    EXPECT_EQ(ProgressLines(one.out), ProgressLines(many.out));
    EXPECT_EQ(one.out, many.out);
  }
}

TEST(RunOnWorkers, ExtraSamplingAndDenseEmittersGiveTheSameBytesWithWorkers) {
  const HallOptions variants[] = {{1, 1, 1}, {0, 2, 1}, {0, 0.5f, 0}};
  for (const HallOptions &options : variants) {
    SCOPED_TRACE(options.area_density);
    const LitResult one = LightHall(1, options);
    const LitResult four = LightHall(3, options);
    ExpectSameLighting(one, four);
  }
}

TEST(RunOnWorkers, FatalErrorInAWorkerReachesTheCallerOnce) {
  struct Case {
    bool negative_range;
    int prefill;  // lighting bytes reserved before the run
    const char *expected;
  };
  // A negative range fails on every lit face; a nearly full lump fails when
  // the faces' blocks no longer fit.
  const Case cases[] = {{true, 0, "light < 0"},
                        {false, MAX_LIGHTING_BYTES - 3000, "GetFileSpace: overrun"}};
  for (const Case &c : cases) {
    std::vector<uint8_t> stored_by_one;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.expected) + " with " + std::to_string(threads));
      ResetLight();
      lightfixture::BuildHall();
      AddLight(V(100, 100, 150), 300);
      light_settings.thread_count = threads;
      if (c.negative_range) light_settings.range_factor = -1;
      ResetLightingSpace();
      if (c.prefill) GetFileSpace(c.prefill);
      SetFatalMode(FatalMode::Throw);
      testing::internal::CaptureStdout();
      std::string message = "(none)";
      try {
        RunOnWorkers(LightFaceWorker);
      } catch (const FatalErrorException &error) {
        message = error.what();
      }
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(GetFatalMode(), FatalMode::Throw);
      SetFatalMode(FatalMode::Exit);
      EXPECT_EQ(message, c.expected);
      EXPECT_EQ(testkit::CountOf(out, "************ ERROR ************\n"), 1);
      EXPECT_NE(out.find("************ ERROR ************\n" + std::string(c.expected) + "\n"),
                std::string::npos);
      // The faces before the failing one are stored as with one worker.
      std::vector<uint8_t> stored(bsp.lightdata, bsp.lightdata + MAX_LIGHTING_BYTES);
      if (threads == 1)
        stored_by_one = stored;
      else
        EXPECT_TRUE(stored == stored_by_one);
    }
  }
}

// Gives face `face` of the hall a texture whose s axis is ten texels per
// unit (too large a light map) or one whose axes are parallel (edge-on).
void BreakFace(int face, bool extents) {
  const int tex = bsp.numtexinfo++;
  bsp.texinfo[tex] = bsp.texinfo[bsp.faces[face].texinfo_index];
  if (extents) {
    for (int i = 0; i < 3; i++) bsp.texinfo[tex].s_vector[i] *= 10;
  } else {
    for (int i = 0; i < 3; i++) bsp.texinfo[tex].t_vector[i] = bsp.texinfo[tex].s_vector[i];
  }
  bsp.faces[face].texinfo_index = (int16_t)tex;
}

TEST(RunOnWorkers, WorkersReportTheErrorOfTheLowestFailingFace) {
  struct Case {
    int extents_face;
    int edge_on_face;
    const char *expected;
  };
  const Case cases[] = {
      {40, 41, "Bad surface extents"},
      {41, 40, "Texture axis perpendicular to face"},
      {70, 3, "Texture axis perpendicular to face"},
  };
  for (const Case &c : cases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.expected) + " with " + std::to_string(threads));
      ResetLight();
      lightfixture::BuildHall();
      AddLight(V(100, 100, 150), 300);
      BreakFace(c.extents_face, true);
      BreakFace(c.edge_on_face, false);
      light_settings.thread_count = threads;
      ResetLightingSpace();
      SetFatalMode(FatalMode::Throw);
      testing::internal::CaptureStdout();
      std::string message = "(none)";
      try {
        RunOnWorkers(LightFaceWorker);
      } catch (const FatalErrorException &error) {
        message = error.what();
      }
      const std::string out = testing::internal::GetCapturedStdout();
      SetFatalMode(FatalMode::Exit);
      EXPECT_EQ(message, c.expected);
      EXPECT_EQ(testkit::CountOf(out, "************ ERROR ************\n"), 1);
    }
  }
}

TEST(RunOnWorkers, AFailingRunPrintsWhatOneWorkerPrintsUpToTheError) {
  // Five styles reach the first floor tile, so its point lights print the
  // fifth-style warning; then its area pass builds the frame of a sky face
  // whose texture lies edge-on, which ends the run. The workers print the
  // face's progress line and its warning before the error, as one does.
  std::string out_of_one;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ResetLight();
    lightfixture::BuildHall();
    const int styles[] = {0, 32, 33, 34, 35};
    for (int k = 0; k < 5; k++) AddLight(V(20.0f + 5 * k, 32, 100), 300, styles[k]);
    BreakFace(80, false);
    light_settings.thread_count = threads;
    ResetLightingSpace();
    SetFatalMode(FatalMode::Throw);
    testing::internal::CaptureStdout();
    std::string message = "(none)";
    try {
      RunOnWorkers(LightFaceWorker);
    } catch (const FatalErrorException &error) {
      message = error.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    SetFatalMode(FatalMode::Exit);
    EXPECT_EQ(message, "Texture axis perpendicular to face");
    if (threads == 1) {
      out_of_one = out;
      EXPECT_EQ(out,
                "LightFace: (0/84)\rWARNING: Too many light styles on a face\n"
                "************ ERROR ************\nTexture axis perpendicular to face\n");
    } else {
      EXPECT_EQ(out, out_of_one);
    }
  }
}

TEST(RunOnWorkers, OneWorkerRunsOnTheCallingThreadWithNumberZero) {
  ResetLight();
  static std::vector<int> seen;
  static std::thread::id where;
  seen.clear();
  light_settings.thread_count = 1;
  RunOnWorkers([](int n) {
    seen.push_back(n);
    where = std::this_thread::get_id();
  });
  EXPECT_EQ(seen, std::vector<int>{0});
  EXPECT_EQ(where, std::this_thread::get_id());
  // Several workers get the numbers 0 to n - 1, once each.
  light_settings.thread_count = 3;
  static std::mutex lock;
  RunOnWorkers([](int n) {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(n);
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 2}));
}

}  // namespace
