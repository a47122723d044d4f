// Texture images in colour through the game's palette, the search for the
// palette file, and the top view's legend (scale bar and axes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/bspfile.h"
#include "compiler/mapsource.h"
#include "fixture.h"
#include "testkit.h"
#include "view/bspview.h"
#include "view/overlay.h"
#include "view/palette.h"

using namespace viewtest;

namespace {

namespace fs = std::filesystem;

// Every test leaves the view palette as the program starts: the grey ramp.
class WithPalette : public testing::Test {
 protected:
  // The palette is shared by the whole process. TearDown also runs after a failed assertion, so a
  // failing test cannot leave its colours to the next one.
  void TearDown() override { SetViewPalette(GreyRampPalette()); }
};

TEST_F(WithPalette, ShadeFaceTakesTheTexelsPaletteColourAndScalesEachChannelByTheLight) {
  Palette p = GreyRampPalette();
  p.colours[7] = {200, 100, 50};
  SetViewPalette(p);
  const uint8_t texels[1] = {7};
  ViewFace f;
  f.texture = {1, 1, texels};
  EXPECT_EQ(ShadeFace(f, 0, 0), (Rgb{200, 100, 50}));
  f.lit = true;
  f.grid_w = f.grid_h = 1;
  // Light 128 leaves a colour unchanged, so 64 halves each channel: 200, 100, 50 become 100, 50,
  // 25.
  f.light = {64};
  EXPECT_EQ(ShadeFace(f, 0, 0), (Rgb{100, 50, 25}));
  // The channels are limited and rounded one by one: 100 * 255 / 128 = 199.2 gives 199, and 50 *
  // 255 / 128 = 99.6 gives 100.
  f.light = {255};  // 200 * 255 / 128 = 398: held at white
  EXPECT_EQ(ShadeFace(f, 0, 0), (Rgb{255, 199, 100}));
  // Without an image the lit face keeps its grey base, palette or not.
  f.texture = {};
  f.light = {64};
  EXPECT_EQ(ShadeFace(f, 0, 0), (Rgb{64, 64, 64}));
}

TEST(DefaultPalettePath, IsGfxPaletteInTheFolderAboveTheBspFilesFolder) {
  EXPECT_EQ(DefaultPalettePath("/g/morva/base/maps/x.bsp"), "/g/morva/base/gfx/palette.lmp");
  EXPECT_EQ(DefaultPalettePath("maps/x.bsp"), "gfx/palette.lmp");
  // A bare file name lies in the current folder, so the folder above it has to be written as "..".
  EXPECT_EQ(DefaultPalettePath("x.bsp"), "../gfx/palette.lmp");
}

TEST(ScaleBarUnits, IsTheLargestOneTwoOrFiveStepWithinAQuarterOfTheWidth) {
  struct Case {
    double per_pixel;
    int width;
    double units;
  };
  // The limit is per_pixel * width / 4. For 2.59675 and 640 it is about 415, so the step is 200;
  // for 1 and 40 it is exactly 10, which still fits. Steps go below 1 as well (0.5), and a scale
  // that is zero, negative or not a number gives 0.
  const Case cases[] = {
      {1.0, 400, 100},  {2.59675, 640, 200}, {0.5, 128, 10}, {3, 1000, 500},         {1, 4, 1},
      {0.01, 200, 0.5}, {1, 40, 10},         {0, 100, 0},    {std::nan(""), 100, 0}, {-1, 100, 0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(ScaleBarUnits(c.per_pixel, c.width), c.units) << c.per_pixel << " " << c.width;
}

TEST(TopViewOverlay, DrawsTheScaleBarAndBothArrowsInTheBottomCorners) {
  const Camera camera = MakeTopCamera({0, 0, 0}, {256, 256, 0}, 256, 256);
  Picture picture(256, 256);
  // In the top view half_x is half the picture's width in world units, so twice that over the
  // pixel count is the size of one pixel.
  const double per_pixel = camera.half_x * 2 / camera.width;
  const double units = DrawTopViewOverlay(camera, picture);
  EXPECT_EQ(units, ScaleBarUnits(per_pixel, 256));
  ASSERT_GT(units, 0);
  const OverlayLayout o = LayoutOverlay(256, 256, units / per_pixel);
  // The ends of the bar are whole pixels, so its length may be off by up to one.
  EXPECT_NEAR(o.bar_x1 - o.bar_x0, units / per_pixel, 1);
  EXPECT_EQ(picture.At((o.bar_x0 + o.bar_x1) / 2, o.bar_y), OVERLAY_INK);
  EXPECT_EQ(picture.At((o.origin_x + o.x_tip) / 2, o.origin_y), OVERLAY_INK);  // +X
  EXPECT_EQ(picture.At(o.origin_x, (o.origin_y + o.y_tip) / 2), OVERLAY_INK);  // +Y
  EXPECT_LT(o.bar_x0, o.bar_x1);
  EXPECT_GT(o.bar_x0, o.x_tip);  // apart: the bar right, the arrows left
  EXPECT_EQ(picture.At(128, 128), BACKGROUND);
  EXPECT_EQ(picture.At(128, 10), BACKGROUND);
}

TEST(TopViewOverlay, LeavesSmallPicturesAndPerspectiveViewsAlone) {
  struct Case {
    Camera camera;
    int w, h;
  };
  // One side of 100 pixels is enough to leave the legend out, even when the other is 200. The
  // perspective picture is large enough, so there the kind of view decides.
  const Case cases[] = {
      {MakeTopCamera({0, 0, 0}, {256, 256, 0}, 100, 200), 100, 200},
      {MakeTopCamera({0, 0, 0}, {256, 256, 0}, 200, 100), 200, 100},
      {MakePerspectiveCamera({0, 0, 0}, 0, 0, 90, 256, 256), 256, 256},
  };
  for (const Case &c : cases) {
    Picture picture(c.w, c.h);
    EXPECT_EQ(DrawTopViewOverlay(c.camera, picture), 0);
    EXPECT_EQ(picture.rgb, Picture(c.w, c.h).rgb);
  }
}

// Hue sector (0..11, 30 degrees each) of a clearly coloured pixel; -1 for
// greys and near-greys.
int HueSector(Rgb c) {
  const int mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  // This also keeps the divisor d away from zero, since a pure grey has mx == mn.
  if (mx - mn < 16) return -1;
  double h;
  const double d = mx - mn;
  if (mx == c.r)
    h = std::fmod((c.g - c.b) / d + 6, 6);
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2;
  else
    h = (c.r - c.g) / d + 4;
  // The cast comes before the division, so whole degrees are divided by 30. A red leaning to blue
  // with (g - b) / d = -0.5 has h = 5.5, which is 330 degrees and sector 11.
  return (int)(h * 60) / 30 % 12;
}

// A room of three textures compiled by kilnar, lit by glowen and drawn by
// bspview, in a game tree whose archive wadtool wrote with its palette.
class ColourPicture : public testing::Test {
 protected:
  void SetUp() override {
    using mapsource::Box;
    using mapsource::BoxBrush;
    fs::create_directories(tree_.game() / "gfx");
    const auto wad = testkit::Run(
        testkit::ToolPath("wadtool"),
        {(tree_.game() / "gfx/base.wad").string(), "brick1:64x64", "floor1:64x64", "ceil1:64x64"});
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
    // finished, lit BSP file.
    ASSERT_EQ(wad.exit_code, 0) << wad.out << wad.err;
    const Box r = mapsource::kRoom;
    std::string brushes;
    // Each axis adds a slab 16 units thick at the low and the high side of the room's box. Axis 2
    // gives the floor and the ceiling, the other two the walls.
    for (int axis = 0; axis < 3; axis++) {
      Box lo = r, hi = r;
      lo.mx[axis] = r.mn[axis] + 16;
      hi.mn[axis] = r.mx[axis] - 16;
      brushes += BoxBrush(lo, axis == 2 ? "floor1" : "brick1");
      brushes += BoxBrush(hi, axis == 2 ? "ceil1" : "brick1");
    }
    const std::string map =
        mapsource::World(brushes, "\"wad\" \"gfx/base.wad\"\n") +
        "{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n\"light\" \"400\"\n}\n" +
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-96 0 0\"\n}\n";
    const fs::path source = tree_.WriteMap("room.map", map);
    bsp_ = (tree_.maps() / "room.bsp").string();
    const auto k = testkit::Run(testkit::KilnarPath(), {source.string()});
    ASSERT_EQ(k.exit_code, 0) << k.out;
    const auto g = testkit::Run(testkit::GlowenPath(), {bsp_});
    ASSERT_EQ(g.exit_code, 0) << g.out;
  }

  // The BSP file lies in maps, so without -palette the program looks for gfx/palette.lmp in the
  // same game folder, where wadtool put it.
  testkit::RunResult View(const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.push_back(bsp_);
    args.push_back(png_);
    return testkit::Run(BSPVIEW_EXE, args);
  }

  // Must stay above png_, whose initializer reads base(): members are initialized in the order of
  // their declaration. Each test has its own tree, so one may delete the palette without harm to
  // the others.
  testkit::GameTree tree_;
  std::string bsp_;
  std::string png_ = (tree_.base() / "room.png").string();
};

TEST_F(ColourPicture, TheGamesPaletteGivesTexturesOfSeveralHues) {
  const fs::path palette = tree_.game() / "gfx/palette.lmp";
  ASSERT_EQ(fs::file_size(palette), 768u);
  const auto r = View({"-size", "160", "120", "-pitch", "-20"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("palette " + palette.string() + "\n"), std::string::npos) << r.out;
  const DecodedPng png = ReadPng(png_);
  ASSERT_TRUE(png.ok);
  std::map<int, int> sectors;
  for (int y = 0; y < png.height; y++)
    for (int x = 0; x < png.width; x++) sectors[HueSector(png.At(x, y))]++;
  sectors.erase(-1);
  int strong = 0;  // hues that cover at least 2% of the picture
  // Multiplying by 50 tests for 2% in whole numbers: of 160 x 120 = 19200 pixels a hue needs 384.
  // Each comparison adds 0 or 1.
  for (const auto &[sector, count] : sectors) strong += count * 50 >= png.width * png.height;
  EXPECT_GE(strong, 2) << testing::PrintToString(sectors);
}

TEST_F(ColourPicture, WithoutAPaletteFileTheImagesAreGreyAndANoteSaysWhere) {
  fs::remove(tree_.game() / "gfx/palette.lmp");
  const auto r = View({"-size", "160", "120", "-pitch", "-20"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The count must be exactly 1: the note is printed once for the run, not once for each texture.
  EXPECT_EQ(testkit::CountOf(r.out, "no palette at " + (tree_.game() / "gfx/palette.lmp").string() +
                                        ": texture images drawn through a grey ramp\n"),
            1)
      << r.out;
  const DecodedPng png = ReadPng(png_);
  ASSERT_TRUE(png.ok);
  int coloured = 0;
  for (int y = 0; y < png.height; y++)
    for (int x = 0; x < png.width; x++) {
      const Rgb c = png.At(x, y);
      coloured += !(c.r == c.g && c.g == c.b);
    }
  EXPECT_EQ(coloured, 0);
}

TEST_F(ColourPicture, PaletteOptionNamesTheFileAndAWrongSizeIsFatal) {
  // A palette of one colour, pure red: every textured pixel is a red shade.
  std::string red;
  // The length is given because a string made from the literal alone would end at its first zero
  // byte and hold one byte instead of three.
  for (int i = 0; i < 256; i++) red += std::string("\xff\x00\x00", 3);
  const fs::path mine = tree_.base() / "red.lmp";
  testkit::WriteFile(mine, red);
  const auto r = View({"-size", "64", "48", "-palette", mine.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("palette " + mine.string() + "\n"), std::string::npos);
  const DecodedPng png = ReadPng(png_);
  ASSERT_TRUE(png.ok);
  const Rgb centre = png.At(32, 24);
  EXPECT_GT(centre.r, 0);
  // Light only multiplies the channels, so a green or blue of 0 stays 0 at any brightness.
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 0);

  // Dropping one byte leaves 767, the smallest error in size, and the message must give that
  // number.
  testkit::WriteFile(mine, red.substr(1));
  const auto bad = View({"-palette", mine.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("************ ERROR ************\npalette " + mine.string() +
                         " holds 767 bytes, not 768 (256 RGB colours)\n"),
            std::string::npos)
      << bad.out;
}

TEST_F(ColourPicture, TheTopViewNamesItsScaleBar) {
  const auto r = View({"-top", "-size", "320", "240"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(testkit::CountOf(r.out, "scale bar "), 1) << r.out;
  const DecodedPng png = ReadPng(png_);
  ASSERT_TRUE(png.ok);
  // The bar's right end at the bottom right is ink, whatever its length.
  const OverlayLayout o = LayoutOverlay(320, 240, 1);
  EXPECT_EQ(png.At(o.bar_x1, o.bar_y), OVERLAY_INK);
}

}  // namespace
