/*
 * Checks the map renderer by single pixels, light samples and camera values. BuildRoom, a
 * BspBuilder or LoadBSPFile fills the global bsp first; BuildViewFaces turns its faces into
 * ViewFace records, ChooseCamera sets the eye, and DrawFaces fills the Picture, in the order that
 * Render keeps. PixelAt projects a world point through the camera that drew the picture, so the
 * tests name places in the room instead of pixels. The later tests spoil one index or one byte and
 * expect a fatal error or a finished picture.
 */
#include "view/render.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "fixture.h"
#include "testkit.h"
#include "view/bspview.h"

using namespace viewtest;

namespace {

// The pixel under a world point.
void PixelOf(const Camera &camera, DVec3 world, int &x, int &y) {
  double px, py;
  ProjectToPicture(camera, ToCameraSpace(camera, world), px, py);
  // floor is used because a cast rounds towards zero: -0.3 must become -1 and fail the check
  // below, not turn into column 0.
  x = (int)std::floor(px);
  y = (int)std::floor(py);
  ASSERT_GE(x, 0);
  ASSERT_LT(x, camera.width);
  ASSERT_GE(y, 0);
  ASSERT_LT(y, camera.height);
}

Rgb PixelAt(const Picture &picture, const Camera &camera, DVec3 world) {
  int x = 0, y = 0;
  PixelOf(camera, world, x, y);
  return picture.At(x, y);
}

struct Shot {
  Camera camera;
  Picture picture{1, 1};
};

// Reads the global bsp, so a room must be built or a file loaded before the call. The camera and
// the picture come from the same options and are returned together, so that a projected point
// falls on the pixel drawn for it.
Shot Render(const ViewOptions &options) {
  Shot shot;
  const std::vector<ViewFace> faces = BuildViewFaces(options.styles);
  shot.camera = ChooseCamera(options, {});
  shot.picture = Picture(options.width, options.height);
  DrawFaces(shot.camera, faces, shot.picture);
  return shot;
}

ViewOptions Options(bool top, int w = 64, int h = 48) {
  ViewOptions o;
  o.top = top;
  o.width = w;
  o.height = h;
  return o;
}

}  // namespace

// The parameter is the top flag of Options, so each test runs once from above and once in
// perspective with the same expected colours.
class RoomViews : public ::testing::TestWithParam<bool> {};

TEST_P(RoomViews, TheLitFaceIsBrighterNearItsBrightCornerThanFarFromIt) {
  BuildRoom();
  const Shot shot = Render(Options(GetParam()));
  const Rgb near = PixelAt(shot.picture, shot.camera, {8, 8, 0});
  const Rgb far = PixelAt(shot.picture, shot.camera, {120, 248, 0});
  EXPECT_GT(near.r, 200);
  EXPECT_LT(far.r, 80);
  EXPECT_GT(near.r, far.r + 100);
  EXPECT_EQ(near.r, near.g);  // grey: no texture colours
}

TEST_P(RoomViews, AFaceWithoutALightMapIsDrawnInTheFixedGreyAndLiquidInItsTint) {
  BuildRoom();
  const Shot shot = Render(Options(GetParam()));
  EXPECT_EQ(PixelAt(shot.picture, shot.camera, {192, 128, 0}),
            (Rgb{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY}));
  EXPECT_EQ(PixelAt(shot.picture, shot.camera, {128, 300, 0}), LIQUID_TINT);
}

TEST_P(RoomViews, AnUnlitFileShowsEveryOrdinaryFaceInTheFixedGrey) {
  BuildRoom(false);
  const Shot shot = Render(Options(GetParam()));
  const Rgb grey{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY};
  // The same point is brighter than 200 in the lit room, so the fixed grey here comes from the
  // absent light data.
  EXPECT_EQ(PixelAt(shot.picture, shot.camera, {8, 8, 0}), grey);
  EXPECT_EQ(PixelAt(shot.picture, shot.camera, {192, 128, 0}), grey);
}

INSTANTIATE_TEST_SUITE_P(TopAndPerspective, RoomViews, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Top" : "Perspective"; });

TEST(ChooseCamera, TakesTheFirstNonLightEntityWithAnOriginAndItsAngle) {
  BuildRoom();
  const Camera c = ChooseCamera(Options(false), {});
  EXPECT_FALSE(c.orthographic);
  EXPECT_DOUBLE_EQ(c.eye.x, 128);
  EXPECT_DOUBLE_EQ(c.eye.y, -200);
  EXPECT_DOUBLE_EQ(c.eye.z, 96);
  // Yaw turns from +x towards +y: the next test has forward.x = 1 without an entity and -1 at yaw
  // 180, so forward.y = 1 means an angle of 90.
  EXPECT_NEAR(c.forward.y, 1, 1e-12);
}

TEST(ChooseCamera, FallsBackToTheCentreOfTheWorldModelAndOptionsWin) {
  BuildRoom();
  // With the size zero and the first byte a terminator, the entity text is empty whether it is
  // read by length or as a C string.
  bsp.entdatasize = 0;
  bsp.entdata[0] = 0;
  Camera c = ChooseCamera(Options(false), {});
  EXPECT_DOUBLE_EQ(c.eye.x, 128);
  EXPECT_DOUBLE_EQ(c.eye.y, 160);
  EXPECT_DOUBLE_EQ(c.eye.z, 0);
  EXPECT_NEAR(c.forward.x, 1, 1e-12);

  ViewOptions o = Options(false);
  o.has_pos = true;
  o.pos = {1, 2, 3};
  o.has_yaw = true;
  o.yaw = 180;
  c = ChooseCamera(o, {});
  EXPECT_DOUBLE_EQ(c.eye.z, 3);
  EXPECT_NEAR(c.forward.x, -1, 1e-12);
}

TEST(DrawFaces, NearerBrushModelFacesHideTheFloorBelowThem) {
  BuildRoom();
  const Shot shot = Render(Options(true));
  // (32, 32) lies under the box of model 1, 32 units above the lit floor.
  EXPECT_EQ(PixelAt(shot.picture, shot.camera, {32, 32, 0}),
            (Rgb{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY}));
  EXPECT_NE(PixelAt(shot.picture, shot.camera, {8, 8, 0}),
            (Rgb{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY}));
}

TEST(DrawFaces, FacesSeenFromBehindAreNotDrawn) {
  BuildRoom();
  ViewOptions o = Options(false);
  o.has_pos = true;
  o.pos = {128, 128, -100};  // under the floor, looking up at its back
  o.pitch = 60;
  const Shot shot = Render(o);
  for (int y = 0; y < shot.picture.height; y++)
    for (int x = 0; x < shot.picture.width; x++) ASSERT_EQ(shot.picture.At(x, y), BACKGROUND);
}

TEST(DrawFaces, ACameraFarAwayOrInsideSolidGivesAPictureWithoutFailing) {
  BuildRoom();
  ViewOptions o = Options(false);
  o.has_pos = true;
  // The first position strains the range of the projection's numbers, and the last lies in the
  // floor's own plane, at distance 0 from it. What counts is that Render returns at all; no pixel
  // is compared.
  for (DVec3 pos : {DVec3{1e30, -1e30, 1e30}, DVec3{20, 20, 10}, DVec3{0, 0, 0}}) {
    o.pos = pos;
    const Shot shot = Render(o);
    EXPECT_EQ(shot.picture.width, 64);
  }
}

TEST(SampleLight, BlendsTheFourNearestSamplesAndHoldsTheEdgeOutsideTheGrid) {
  ViewFace f;
  f.lit = true;
  // The grid counts in steps of 16 units: column = s / 16 - grid_min[0] and row = t / 16 -
  // grid_min[1]. For s = -8 and t = 40 both are 0.5, the middle of the four samples. Positions
  // beyond the grid are clamped to it.
  f.grid_min[0] = -1;
  f.grid_min[1] = 2;
  f.grid_w = 2;
  f.grid_h = 2;
  f.light = {0, 100, 200, 40};  // (0,0) (1,0) / (0,1) (1,1)
  struct Case {
    double s, t, light;
  } cases[] = {
      {-16, 32, 0},       // sample (0, 0)
      {0, 32, 100},       // sample (1, 0)
      {-16, 48, 200},     // sample (0, 1)
      {-8, 32, 50},       // half way along s
      {-8, 40, 85},       // the middle: (0 + 100 + 200 + 40) / 4
      {-1000, -1000, 0},  // held at (0, 0)
      {1000, 1000, 40},   // held at (1, 1)
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(SampleLight(f, c.s, c.t), c.light) << c.s << " " << c.t;
}

TEST(ShadeFace, ScalesTheTexelByTheLightAndWrapsTheImage) {
  BspBuilder b;
  b.SetTextures({{"wall", 8, 8, 64}});
  const uint8_t texels[4] = {10, 20, 30, 40};
  ViewFace f;
  f.texture = {2, 2, texels};
  // An unlit face shows its texel unscaled. Texels lie row by row, so (1, 1) is index 1 * 2 + 1 =
  // 3, which holds 40; 5.5 and 3.2 below floor and wrap to that same texel.
  EXPECT_EQ(ShadeFace(f, 0, 0).r, 10);
  EXPECT_EQ(ShadeFace(f, 1, 1).r, 40);
  EXPECT_EQ(ShadeFace(f, -1, 2).r, 20);  // wraps to (1, 0)
  EXPECT_EQ(ShadeFace(f, 5.5, 3.2).r, 40);
  f.lit = true;
  // A grid of one sample lights the whole face evenly, since any position is held at it. Light 128
  // leaves a texel unchanged, and 255 gives 40 * 255 / 128 = 79.7, rounded to 80.
  f.grid_w = f.grid_h = 1;
  f.light = {192};
  EXPECT_EQ(ShadeFace(f, 1, 1).r, 60);  // 40 * 192 / 128
  f.light = {255};
  EXPECT_EQ(ShadeFace(f, 1, 1).r, 80);
  f.special = true;
  EXPECT_EQ(ShadeFace(f, 1, 1), f.tint);
}

TEST(BuildViewFaces, ReadsTextureImagesAndTintsSkyByItsName) {
  BspBuilder b;
  const int floor = b.AddPlane(0, 0, 1, 0);
  const int wall = b.AddTexinfo(0, 0);
  const int sky = b.AddTexinfo(TEXFLAG_SPECIAL, 1);
  const int missing = b.AddTexinfo(0, 2);
  b.AddQuad(floor, wall, 0, 0, 64, 64, 0);
  b.AddQuad(floor, sky, 64, 0, 128, 64, 0);
  b.AddQuad(floor, missing, 128, 0, 192, 64, 0);
  b.SetTextures({{"wall", 16, 8, 77}, {"sky3", 8, 8, 5}, {"gone", 8, 8, 1}});
  int32_t gone = -1;  // a texture not found in any archive
  // The offsets follow the 4-byte count and take 4 bytes each, so the third lies at 4 + 2 * 4 =
  // 12.
  memcpy(bsp.texdata + 12, &gone, 4);
  // A side of 64 units has 64 / 16 + 1 = 5 samples, so the map of this quad takes 25 bytes.
  b.SetLight(0, {0}, std::vector<uint8_t>(25, 64));
  b.AddModel(0, 3, {0, 0, 0}, {192, 64, 0});
  const std::vector<ViewFace> faces = BuildViewFaces(StyleChoice::SteadyOnly);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0].texture.width, 16);
  EXPECT_EQ(faces[0].texture.height, 8);
  EXPECT_TRUE(faces[0].lit);
  EXPECT_EQ(ShadeFace(faces[0], 3, 3).r, 39);  // 77 * 64 / 128 = 38.5, rounded
  EXPECT_TRUE(faces[1].special);
  EXPECT_EQ(faces[1].tint, SKY_TINT);
  EXPECT_EQ(faces[2].texture.texels, nullptr);
  EXPECT_EQ(ShadeFace(faces[2], 3, 3).r, UNLIT_GREY);
}

TEST(BuildViewFaces, UsesTheSteadyStyleOnlyUnlessAllStylesAreAsked) {
  BspBuilder b;
  const int floor = b.AddPlane(0, 0, 1, 0);
  const int plain = b.AddTexinfo();
  b.AddQuad(floor, plain, 0, 0, 16, 16, 0);  // 2 x 2 samples a map
  b.AddQuad(floor, plain, 16, 0, 32, 16, 0);
  // The maps of a face follow one another in the order of its styles, 4 bytes each here. The
  // steady reading must step over the 200s of style 32 to reach the 50s of style 0.
  std::vector<uint8_t> two(4, 200);
  two.insert(two.end(), 4, 50);
  b.SetLight(0, {32, 0}, two);                       // switchable map first, steady second
  b.SetLight(1, {32}, std::vector<uint8_t>(4, 90));  // switchable only
  b.AddModel(0, 2, {0, 0, 0}, {32, 16, 0});
  std::vector<ViewFace> faces = BuildViewFaces(StyleChoice::SteadyOnly);
  EXPECT_EQ(SampleLight(faces[0], 8, 8), 50);
  // A face with only a switchable map is dark under SteadyOnly. All adds the maps up instead: 200
  // + 50 = 250 for face 0.
  EXPECT_EQ(SampleLight(faces[1], 24, 8), 0);
  faces = BuildViewFaces(StyleChoice::All);
  EXPECT_EQ(SampleLight(faces[0], 8, 8), 250);
  EXPECT_EQ(SampleLight(faces[1], 24, 8), 90);
}

// Each case spoils one index of the room that the renderer follows.
struct BadIndexCase {
  const char *name;
  std::function<void()> spoil;
  const char *message;  // part of the fatal message
};

class BadIndices : public ::testing::TestWithParam<BadIndexCase> {};

TEST_P(BadIndices, AreFatalWithAMessageThatNamesThem) {
  BuildRoom();
  GetParam().spoil();
  const std::string message = testkit::ExpectFatal([] { BuildViewFaces(StyleChoice::SteadyOnly); });
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

namespace {
// Gives the room a textures lump of one 8 x 8 texture: the count at byte 0,
// its offset (8) at byte 4, its record from byte 8 (width at byte 24).
void WithTextures() {
  const std::vector<BspBuilder::Texture> textures = {{"wall", 8, 8, 100}};
  const int keep = bsp.numtexinfo;
  BspBuilder::SetTextureLump(textures);
  ASSERT_EQ(bsp.numtexinfo, keep);
}
}  // namespace

// Several cases lie at a bound. The 17 edges are numbered 0 to 16 and a negative surfedge runs its
// edge backwards, so -17 is the first bad negative; INT_MIN has no positive counterpart in an int
// and cannot simply be negated. Faces 3 to 12 of model 1 pass the 4 that exist, and a second style
// asks for 2 * 153 = 306 bytes of light from a lump of 153.
INSTANTIATE_TEST_SUITE_P(
    Room, BadIndices,
    ::testing::Values(
        BadIndexCase{"Plane", [] { bsp.faces[0].plane_index = 99; },
                     "face 0: plane 99 outside the 2 planes"},
        BadIndexCase{"NegativePlane", [] { bsp.faces[1].plane_index = -1; }, "face 1: plane -1"},
        BadIndexCase{"Texinfo", [] { bsp.faces[2].texinfo_index = 7; },
                     "face 2: texinfo 7 outside"},
        BadIndexCase{"FirstEdge", [] { bsp.faces[0].first_edge = 14; },
                     "face 0: 4 surfedges from 14"},
        BadIndexCase{"NegativeFirstEdge", [] { bsp.faces[0].first_edge = -1; },
                     "surfedges from -1"},
        BadIndexCase{"TooFewEdges", [] { bsp.faces[0].edge_count = 2; }, "face 0 has 2 edges"},
        BadIndexCase{"Edge", [] { bsp.surfedges[5] = 500; },
                     "face 1: edge 500 outside the 17 edges"},
        BadIndexCase{"BackwardEdge", [] { bsp.surfedges[5] = -17; }, "edge -17 outside"},
        BadIndexCase{"SmallestEdge", [] { bsp.surfedges[5] = INT_MIN; }, "outside the 17 edges"},
        BadIndexCase{"Vertex", [] { bsp.edges[1].vertices[0] = 60000; },
                     "face 0: vertex 60000 outside the 16 vertexes"},
        BadIndexCase{"LightPastTheLump", [] { bsp.faces[0].light_offset = 10; },
                     "light maps of 153 bytes at 10 outside the 153 bytes"},
        BadIndexCase{"NegativeLight", [] { bsp.faces[0].light_offset = -5; }, "light offset -5"},
        BadIndexCase{"MoreMapsThanTheLumpHolds", [] { bsp.faces[0].styles[1] = 3; },
                     "2 light maps"},
        BadIndexCase{"LightMapTooLarge", [] { bsp.texinfo[0].s_vector[0] = 10; },
                     "light map extents"},
        BadIndexCase{"ModelFaces", [] { bsp.models[1].face_count = 10; },
                     "model 1: 10 faces from 3 outside the 4 faces"},
        BadIndexCase{"ModelFirstFace", [] { bsp.models[0].first_face = -1; }, "model 0"},
        BadIndexCase{"TextureIndex",
                     [] {
                       WithTextures();
                       bsp.texinfo[0].texture_index = 5;
                     },
                     "texinfo 0: texture 5 outside the 1 textures"},
        BadIndexCase{"TextureCount",
                     [] {
                       WithTextures();
                       // This is the low byte of the count; 100 offsets would need 4 + 4 * 100 =
                       // 404 bytes.
                       bsp.texdata[0] = 100;
                     },
                     "cannot hold 100 texture offsets"},
        BadIndexCase{"TextureRecord",
                     [] {
                       WithTextures();
                       bsp.texdata[4] = 200;
                     },
                     "texture 0: record at 200"},
        BadIndexCase{"TextureImage",
                     [] {
                       WithTextures();
                       bsp.texdata[8 + 16] = 200;
                     },
                     "texture 0: image of 200x8"},
        BadIndexCase{"ShortTextureLump", [] { bsp.texdatasize = 2; }, "too short"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BuildViewFaces, NoCorruptedByteOfAFileCrashesTheViewer) {
  testkit::GameTree tree;
  const std::string path = (tree.maps() / "room.bsp").string();
  BuildRoom();
  WriteBSPFile(path.c_str());
  const std::string good = testkit::ReadFile(path);
  const FatalMode old = GetFatalMode();
  // Fatal errors must arrive as exceptions for the catch below to count them; the old mode is put
  // back after the loop because it is shared state.
  SetFatalMode(FatalMode::Throw);
  int rejected = 0;
  for (size_t at = 0; at < good.size(); at++) {
    // In the top byte of a little-endian 32-bit number, 0xFF gives a negative value and 0x7F a
    // huge positive one, so both ends of a range check are tried.
    for (uint8_t value : {uint8_t(0xFF), uint8_t(0x7F)}) {
      std::string bad = good;
      bad[at] = (char)value;
      testkit::WriteFile(path, bad);
      for (bool top : {true, false}) {
        try {
          LoadBSPFile(path.c_str());
          Render(Options(top, 12, 9));
        } catch (const FatalErrorException &) {
          rejected++;
        }
      }
    }
  }
  SetFatalMode(old);
  EXPECT_GT(rejected, 0);
}
