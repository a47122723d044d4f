// The light-map frame of a face: plane, texture frame, extents and sample
// points with their pull toward the middle.
#include "light/frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/settings.h"
#include "light/trace.h"
#include "support/bspbuild.h"
#include "support/testkit.h"

using namespace bspbuild;
using testkit::ExpectFatal;

namespace {

// Open space above z = -8 up to a solid wall at x = wall; a floor face at
// z = 0 spans x from 0 to `width`, y from -32 to 32, with s = x and t = y.
//
//      z            solid
//      ^        |  x > wall
//   ---+--face--+---------> x
//   solid below z = -8
struct FloorFixture {
  int face;
  int plane;
};

FloorFixture BuildFloor(float width, float wall = 4096, int side = 0, const float *s = nullptr,
                        const float *t = nullptr) {
  AddLeaf(LEAF_SOLID);
  AddLeaf(LEAF_EMPTY);
  int below = AddPlane(Vec(0, 0, 1), -8);
  int wall_plane = AddPlane(Vec(1, 0, 0), wall);
  AddNode(below, 1, LeafChild(0));
  AddNode(wall_plane, LeafChild(0), LeafChild(1));
  static const float kS[4] = {1, 0, 0, 0}, kT[4] = {0, 1, 0, 0};
  int tex = AddTexInfo(s ? s : kS, t ? t : kT);
  FloorFixture f;
  f.plane = AddPlane(Vec(0, 0, 1), 0);
  f.face = AddFace(f.plane, side, tex,
                   {Vec(0, -32, 0), Vec(width, -32, 0), Vec(width, 32, 0), Vec(0, 32, 0)});
  SetWorldModel(bsp.numfaces, Vec(0, -32, 0), Vec(width, 32, 0));
  BuildTraceTree();
  return f;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    info = std::make_unique<FaceLightInfo>();
  }
  void TearDown() override { SetFatalMode(FatalMode::Exit); }

  FaceLightInfo &Frame(int face, float density = 0) {
    *info = FaceLightInfo{};
    SetupFaceInfo(*info, face);
    BuildTextureFrame(*info);
    MeasureFaceExtents(*info);
    PlaceSamplePoints(*info, density);
    return *info;
  }
  // Expects a w x h grid starting at (s0, t0) texels with the given step,
  // each point at (s, t, z).
  void ExpectGrid(const FaceLightInfo &i, int w, int h, double s0, double t0, double step,
                  float z) {
    ASSERT_EQ(i.sample_count, w * h);
    for (int row = 0; row < h; row++)
      for (int col = 0; col < w; col++) {
        const Vector3 &p = i.sample_points[row * w + col];
        EXPECT_FLOAT_EQ(p[0], (float)(s0 + col * step)) << row << "," << col;
        EXPECT_FLOAT_EQ(p[1], (float)(t0 + row * step)) << row << "," << col;
        EXPECT_FLOAT_EQ(p[2], z) << row << "," << col;
      }
  }
  std::unique_ptr<FaceLightInfo> info;
};

TEST_F(FrameTest, TheFaceSetUpTakesThePlaneAndNegatesItForTheBackSide) {
  FloorFixture f = BuildFloor(64);
  bsp.planes[f.plane].distance = 5;
  SetupFaceInfo(*info, f.face);
  EXPECT_EQ(info->face_number, f.face);
  EXPECT_EQ(info->face, &bsp.faces[f.face]);
  EXPECT_EQ(info->face_normal[2], 1.0f);
  EXPECT_EQ(info->face_distance, 5.0f);
  bsp.faces[f.face].side = 1;
  SetupFaceInfo(*info, f.face);
  EXPECT_EQ(info->face_normal[2], -1.0f);
  EXPECT_EQ(info->face_distance, -5.0f);
}

TEST_F(FrameTest, TheTextureFrameMapsTexelsOntoPointsOneUnitInFront) {
  // Slanted axes with offsets: s = x + z*0.5 + 8, t = 2y - 4 on the floor.
  const float s[4] = {1, 0, 0.5f, 8}, t[4] = {0, 2, 0, -4};
  FloorFixture f = BuildFloor(64, 4096, 0, s, t);
  SetupFaceInfo(*info, f.face);
  BuildTextureFrame(*info);
  for (double ss : {0.0, 10.0, -24.0})
    for (double tt : {0.0, 6.0, -50.0}) {
      Vector3 p;
      for (int i = 0; i < 3; i++)
        p[i] =
            (float)(info->tex_origin[i] + ss * info->tex_steps[0][i] + tt * info->tex_steps[1][i]);
      EXPECT_NEAR(p[2], 1.0, 1e-5) << "one unit in front";
      EXPECT_NEAR(p[0] + 0.5 * p[2] + 8, ss, 1e-4);
      EXPECT_NEAR(2 * p[1] - 4, tt, 1e-4);
    }
}

TEST_F(FrameTest, TextureAxesParallelToTheFaceNormalAreFatal) {
  const float s[4] = {1, 0, 0, 0}, t[4] = {0, 0, 1, 0};
  FloorFixture f = BuildFloor(64, 4096, 0, s, t);
  SetupFaceInfo(*info, f.face);
  EXPECT_EQ(ExpectFatal([&] { BuildTextureFrame(*info); }), "Texture axis perpendicular to face");
}

TEST_F(FrameTest, AFaceOf64By64TexelsGets25SamplesOnTheSampleGrid) {
  FloorFixture f = BuildFloor(64);
  FaceLightInfo &i = Frame(f.face);
  EXPECT_EQ(i.coord_min[0], 0);
  EXPECT_EQ(i.coord_max[0], 64);
  EXPECT_EQ(i.coord_min[1], -32);
  EXPECT_EQ(i.coord_max[1], 32);
  EXPECT_EQ(i.grid_min[0], 0);
  EXPECT_EQ(i.grid_min[1], -2);
  EXPECT_EQ(i.grid_size[0], 4);
  EXPECT_EQ(i.grid_size[1], 4);
  ExpectGrid(i, 5, 5, 0, -32, 16, 1);
}

TEST_F(FrameTest, ExtraSamplingDoublesTheGridOnBothAxes) {
  FloorFixture f = BuildFloor(64);
  light_settings.extra_sampling = 1;
  ExpectGrid(Frame(f.face), 10, 10, -8, -40, 8, 1);
  // An area density of 0 gives an emitter the same grid.
  ExpectGrid(Frame(f.face, 0), 10, 10, -8, -40, 8, 1);
}

TEST_F(FrameTest, EmitterDensitiesSetTheGridSizeStepAndStart) {
  FloorFixture f = BuildFloor(64);
  struct Case {
    float density;
    int w;
    double s0, t0, step;
  } cases[] = {
      {0.5f, 2, -32, -64, 32},
      {1, 5, -16, -48, 16},
      {2, 10, -8, -40, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.density);
    ExpectGrid(Frame(f.face, c.density), c.w, c.w, c.s0, c.t0, c.step, 1);
  }
}

TEST_F(FrameTest, AnEmitterGridLargerThanTheRecordIsRefused) {
  FloorFixture small = BuildFloor(64);
  ExpectGrid(Frame(small.face, 3), 15, 15, -16.0 / 3, -32 - 16.0 / 3, 5, 1);
  ResetLight();
  FloorFixture large = BuildFloor(272);
  bsp.vertexes[bsp.faces[large.face].first_edge].point[1] = -240;  // 17 x 17 samples
  std::string message = ExpectFatal([&] { Frame(large.face, 3); });
  EXPECT_NE(message.find("MAX_SAMPLE_POINTS (1296)"), std::string::npos) << message;
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    message = ExpectFatal([&] { Frame(large.face, bad); });
    EXPECT_NE(message.find("not a positive number"), std::string::npos) << message;
  }
  ExpectGrid(Frame(large.face, 2), 36, 36, -8, -248, 8, 1);
}

TEST_F(FrameTest, A272TexelFaceIsAcceptedAndA273TexelFaceIsFatal) {
  FloorFixture f = BuildFloor(272);
  EXPECT_EQ(Frame(f.face).grid_size[0], 17);
  ResetLight();
  f = BuildFloor(273);
  EXPECT_EQ(ExpectFatal([&] { Frame(f.face); }), "Bad surface extents");
}

TEST_F(FrameTest, ABackSideFaceHasItsSamplesOneUnitBelowThePlane) {
  FloorFixture f = BuildFloor(64, 4096, 1);
  FaceLightInfo &i = Frame(f.face);
  EXPECT_EQ(i.face_normal[2], -1.0f);
  ExpectGrid(i, 5, 5, 0, -32, 16, -1);
}

TEST_F(FrameTest, ASampleBehindAWallIsPulledTowardTheMiddleUntilTheMiddleSeesIt) {
  // The wall at x = 60 hides the column s = 64 from the middle (32, 0).
  FloorFixture f = BuildFloor(64, 60);
  FaceLightInfo &i = Frame(f.face);
  ASSERT_EQ(i.sample_count, 25);
  for (int row = 0; row < 5; row++) {
    for (int col = 0; col < 4; col++) {
      const Vector3 &p = i.sample_points[row * 5 + col];
      EXPECT_EQ(p[0], col * 16.0f) << "seen samples stay put";
      EXPECT_EQ(p[1], -32 + row * 16.0f);
    }
    // Try 0 moves t toward the middle by 8, try 1 moves s back to 56, and
    // try 2 is clear.
    const Vector3 &p = i.sample_points[row * 5 + 4];
    double t = -32 + row * 16.0;
    double moved_t = t < 0 ? std::min(t + 8, 0.0) : std::max(t - 8, 0.0);
    EXPECT_EQ(p[0], 56.0f) << row;
    EXPECT_EQ(p[1], (float)moved_t) << row;
    EXPECT_EQ(p[2], 1.0f);
  }
}

TEST_F(FrameTest, AfterSixBlockedTriesTheLastPointMovedTowardTheMiddleIsTaken) {
  // Wall at x = 34, just beyond the middle at x = 32: the sample at
  // (64, 0) is tried at s = 64, 64, 56, 56, 48, 48, all blocked; the point
  // of the sixth try is moved 8 units toward the middle, to (40, 0), and
  // taken although the middle still cannot see it.
  FloorFixture f = BuildFloor(64, 34);
  FaceLightInfo &i = Frame(f.face);
  const Vector3 &far = i.sample_points[2 * 5 + 4];
  EXPECT_FLOAT_EQ(far[0], 40);
  EXPECT_FLOAT_EQ(far[1], 0);
  EXPECT_FLOAT_EQ(far[2], 1);
  const Vector3 &near = i.sample_points[2 * 5 + 3];  // (48, 0): clear at s = 32 on try 4
  EXPECT_FLOAT_EQ(near[0], 32);
  EXPECT_FLOAT_EQ(near[1], 0);
}

}  // namespace
