// End-to-end runs of the bspview program on BSP files written by the tests.
#include "view/bspview.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "compiler/mapsource.h"
#include "fixture.h"
#include "testkit.h"
#include "view/trail.h"

using namespace viewtest;

namespace {

// The error tests want this at offset 0 of standard output, so a run that prints anything before
// it fails them.
const char *const BANNER = "************ ERROR ************\n";

// The tables of this process still hold the room after the file is written. PngPixel depends on
// that, because the camera for the top view is framed from the loaded level and not from the file.
std::string WriteRoom(const testkit::GameTree &tree, bool lit = true) {
  BuildRoom(lit);
  const std::string path = (tree.maps() / "room.bsp").string();
  WriteBSPFile(path.c_str());
  SwapBSPLumps(false);
  return path;
}

// Each call is a separate process, so the program shares only the files with the test and cannot
// change the BSP tables held here.
testkit::RunResult View(const std::vector<std::string> &args) {
  return testkit::Run(BSPVIEW_EXE, args);
}

// The pixel of the picture under a world point, for the camera the program
// chose for the same options.
Rgb PngPixel(const DecodedPng &png, const ViewOptions &options, DVec3 world) {
  // The camera is worked out again in the test process. The options must therefore repeat the size
  // and the view given on the command line, and the tables must hold the same level as the file,
  // or the point lands on another pixel.
  const Camera camera = ChooseCamera(options, {});
  double px, py;
  ProjectToPicture(camera, ToCameraSpace(camera, world), px, py);
  // Pixel n covers n up to n + 1, hence the floor. At does no range check, so the world point must
  // fall inside the picture.
  return png.At((int)std::floor(px), (int)std::floor(py));
}

}  // namespace

TEST(Bspview, RendersALitRoomBrighterNearTheLight) {
  testkit::GameTree tree;
  const std::string bsp_path = WriteRoom(tree);
  const std::string png_path = (tree.base() / "room.png").string();
  const testkit::RunResult r = View({"-size", "80", "60", bsp_path, png_path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Position and yaw come from the room's info_player_start ("128 -200 96", angle 90). The light
  // entity stands before it in the text and is passed over. Pitch 0 and fov 90 apply because no
  // option sets them.
  EXPECT_NE(r.out.find("camera at 128 -200 96, yaw 90, pitch 0, fov 90"), std::string::npos)
      << r.out;
  // Three faces belong to model 0 and one to model 1, so the count also shows that the second
  // model is drawn.
  EXPECT_NE(r.out.find("4 of 4 faces drawn"), std::string::npos) << r.out;
  const DecodedPng png = ReadPng(png_path);
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 80);
  ASSERT_EQ(png.height, 60);
  ViewOptions o;
  o.width = 80;
  o.height = 60;
  // Samples are 16 units apart. The near point is at sample (0.5, 0.5), about 255 - 10 = 245, and
  // the far one at (7.5, 15.5), about 255 - 230 = 25. The margin of 100 below leaves ample room
  // for the way the light map is sampled.
  const Rgb near = PngPixel(png, o, {8, 8, 0}), far = PngPixel(png, o, {120, 248, 0});
  EXPECT_GT(near.r, far.r + 100) << near << " " << far;
  EXPECT_EQ(PngPixel(png, o, {192, 128, 0}), (Rgb{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY}));
  // With pitch 0 the horizon is row 30 of 60. The eye at z = 96 is higher than every face (the
  // highest is at 32), so the rows above it can hit nothing.
  EXPECT_EQ(png.At(40, 2), BACKGROUND);  // above the horizon: nothing
}

TEST(Bspview, RendersAnUnlitFileInTheFixedGreyFromAbove) {
  testkit::GameTree tree;
  const std::string bsp_path = WriteRoom(tree, false);
  const std::string png_path = (tree.base() / "top.png").string();
  const testkit::RunResult r = View({"-top", "-size", "40", "50", bsp_path, png_path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const DecodedPng png = ReadPng(png_path);
  ASSERT_TRUE(png.ok);
  ViewOptions o;
  o.top = true;
  o.width = 40;
  o.height = 50;
  // One point on each plain face: face 0, which has no light map this time, face 1, and the box
  // top at z = 32, which hides the floor below it.
  for (DVec3 p : {DVec3{8, 8, 0}, DVec3{192, 128, 0}, DVec3{32, 32, 32}})
    EXPECT_EQ(PngPixel(png, o, p), (Rgb{UNLIT_GREY, UNLIT_GREY, UNLIT_GREY}));
  EXPECT_EQ(PngPixel(png, o, {100, 300, 0}), LIQUID_TINT);
}

TEST(Bspview, DrawsTheLeakTrailOverThePicture) {
  testkit::GameTree tree;
  const std::string bsp_path = WriteRoom(tree);
  const std::string pts = (tree.base() / "room.pts").string();
  // The trail runs from corner to corner of the level, so its midpoint is (128, 160). At x = 200
  // it passes y = 250, far from the point (200, 40) that must stay free of it.
  testkit::WriteFile(pts, "0 0 0\n256 320 0\n");
  const std::string png_path = (tree.base() / "leak.png").string();
  const testkit::RunResult r = View({"-top", "-pts", pts, "-size", "64", "80", bsp_path, png_path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("2 trail points"), std::string::npos);
  const DecodedPng png = ReadPng(png_path);
  ASSERT_TRUE(png.ok);
  ViewOptions o;
  o.top = true;
  o.width = 64;
  o.height = 80;
  EXPECT_EQ(PngPixel(png, o, {128, 160, 0}), TRAIL_COLOUR);
  EXPECT_NE(PngPixel(png, o, {200, 40, 0}), TRAIL_COLOUR);
}

TEST(Bspview, ABadFileStopsWithTheBannerAndStatusOne) {
  testkit::GameTree tree;
  // All the cases share this output name. No run may create it, so the check in the loop shows
  // that the program stops before it writes a picture.
  const std::string png_path = (tree.base() / "bad.png").string();
  struct Case {
    std::string name, data, message;
  };
  // A full header of zeros is long enough to get past the length check, so the version is what
  // gets refused. Byte 0 is the low byte of the little-endian version number.
  std::string version30(sizeof(BspHeader), '\0');
  version30[0] = 30;
  // A room whose first face uses a plane that is not there.
  const std::string room_path = WriteRoom(tree);
  std::string bad_plane = testkit::ReadFile(room_path);
  BspHeader header;
  memcpy(&header, bad_plane.data(), sizeof header);
  // The first byte of a face record is the low byte of its 16-bit plane index. Face 0 uses plane
  // 0, so the high byte is already zero and the index becomes 50, while the room has only 2
  // planes.
  bad_plane[header.lumps[BSPLUMP_FACES].offset] = 50;
  const Case cases[] = {
      {"v30.bsp", version30, "is version 30, not 29"},
      {"short.bsp", "abc", "shorter than"},
      {"plane.bsp", bad_plane, "face 0: plane 50 outside the 2 planes"},
  };
  for (const Case &c : cases) {
    const std::string path = (tree.maps() / c.name).string();
    testkit::WriteFile(path, c.data);
    const testkit::RunResult r = View({path, png_path});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out.find(BANNER), 0u) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    EXPECT_FALSE(testkit::FileExists(png_path)) << c.name;
  }
  // This name was never written, so the run fails when it opens the file and not while it checks
  // the contents.
  const testkit::RunResult r = View({(tree.maps() / "none.bsp").string(), png_path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Error opening"), std::string::npos) << r.out;
}

// The files a.bsp and b.png do not exist. An option's own message can thus appear only if the
// command line is checked before the BSP file is opened; otherwise the run would end with an
// opening error.
TEST(Bspview, BadCommandLinesStopWithTheBannerAndStatusOne) {
  const std::string usage = "usage: bspview";
  // Options that run out of values give the usage text, while a value that is present but wrong is
  // named. The spellings "nan" and "inf" are numbers to C's strtod, so they need a refusal of
  // their own.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, usage},
      {{"a.bsp"}, usage},
      {{"a.bsp", "b.png", "c"}, usage},
      {{"-frob", "a.bsp", "b.png"}, "Unknown option \"-frob\""},
      {{"-pos", "1", "2"}, usage},
      {{"-pos", "1", "x", "3", "a.bsp", "b.png"}, "Bad value \"x\" for -pos"},
      {{"-yaw", "nan", "a.bsp", "b.png"}, "Bad value \"nan\" for -yaw"},
      {{"-size", "5000", "10", "a.bsp", "b.png"}, "-size must lie between 1 and 4096"},
      {{"-size", "0", "10", "a.bsp", "b.png"}, "-size must lie between"},
      {{"-size", "10.5", "10", "a.bsp", "b.png"}, "whole numbers"},
      {{"-fov", "180", "a.bsp", "b.png"}, "-fov must lie between 1 and 170"},
      {{"-pitch", "-90", "a.bsp", "b.png"}, "-pitch must lie between -89 and 89"},
      {{"-pts"}, usage},
      {{"-cut"}, usage},
      {{"-cut", "high", "a.bsp", "b.png"}, "Bad value \"high\" for -cut"},
      {{"-cut", "inf", "a.bsp", "b.png"}, "Bad value \"inf\" for -cut"},
  };
  for (const Case &c : cases) {
    const testkit::RunResult r = View(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out.find(BANNER), 0u) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST(ParseViewOptions, ReadsEveryOption) {
  // The values -2, -10 and -12.5 start with a dash like an option. Each option must take its
  // values by position, without looking at the first character.
  const char *argv[] = {"bspview",    "-pos",   "1",        "-2",     "3.5",    "-yaw",
                        "45",         "-pitch", "-10",      "-fov",   "60",     "-size",
                        "320",        "200",    "-top",     "-sky",   "-cut",   "-12.5",
                        "-allstyles", "-pts",   "leak.pts", "in.bsp", "out.png"};
  // The array has no null pointer at its end, unlike the argv of main, so the count is the only
  // limit the parser has.
  const ViewOptions o = ParseViewOptions((int)(sizeof argv / sizeof argv[0]), argv);
  EXPECT_TRUE(o.has_pos);
  EXPECT_EQ(o.pos.y, -2);
  EXPECT_EQ(o.pos.z, 3.5);
  EXPECT_TRUE(o.has_yaw);
  EXPECT_EQ(o.yaw, 45);
  EXPECT_EQ(o.pitch, -10);
  EXPECT_EQ(o.fov, 60);
  EXPECT_EQ(o.width, 320);
  EXPECT_EQ(o.height, 200);
  EXPECT_TRUE(o.top);
  EXPECT_TRUE(o.sky);
  EXPECT_TRUE(o.has_cut);
  EXPECT_EQ(o.cut, -12.5);
  EXPECT_EQ(o.styles, StyleChoice::All);
  EXPECT_EQ(o.pts_name, "leak.pts");
  EXPECT_EQ(o.bsp_name, "in.bsp");
  EXPECT_EQ(o.png_name, "out.png");
}

TEST(Bspview, ShowsTheLightMapsThatTheLightingToolComputed) {
  testkit::GameTree tree;
  BuildLightableRoom();
  const std::string bsp_path = (tree.maps() / "lightable.bsp").string();
  // No swap back is needed after this write, since LoadBSPFile fills the tables again before
  // anything here reads them.
  WriteBSPFile(bsp_path.c_str());
  const testkit::RunResult lit = testkit::Run(testkit::GlowenPath(), {bsp_path});
  // Tested before the exit status, so that a glowen which is not built yet skips the test instead
  // of failing it.
  if (lit.out.find("not built yet") != std::string::npos) GTEST_SKIP() << "glowen is a stand-in";
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  const std::string png_path = (tree.base() / "lit.png").string();
  const testkit::RunResult r = View({"-top", "-size", "64", "80", bsp_path, png_path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const DecodedPng png = ReadPng(png_path);
  ASSERT_TRUE(png.ok);
  // The tables still describe the room as it was before lighting, with every light_offset at -1.
  // Only the file has the results of glowen, so it must be loaded before the next check.
  LoadBSPFile(bsp_path.c_str());
  ASSERT_NE(bsp.faces[0].light_offset, -1);
  ViewOptions o;
  o.top = true;
  o.width = 64;
  o.height = 80;
  // The light hangs at (8, 8, 64): the near point is 64 units from it and the far one about 272.
  // The brightness is computed by the tool and not a fixed ramp, so the margin is only 40.
  const Rgb near = PngPixel(png, o, {8, 8, 0}), far = PngPixel(png, o, {120, 248, 0});
  EXPECT_GT(near.r, far.r + 40) << near << " " << far;
  EXPECT_EQ(PngPixel(png, o, {100, 300, 0}), LIQUID_TINT);
}

namespace {

// A face of the given corners (sky or not) for the selection tests.
ViewFace FaceAt(std::vector<DVec3> points, bool sky) {
  ViewFace face;
  face.points = std::move(points);
  // A sky face counts as special too. The liquid in the test below sets special alone, which tells
  // the two kinds apart.
  face.special = sky;
  face.sky = sky;
  return face;
}

}  // namespace

TEST(FaceIsShown, TheTopViewLeavesOutSkyAndTheCutLeavesOutFacesWhollyAboveIt) {
  const ViewFace floor = FaceAt({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}, false);
  const ViewFace wall = FaceAt({{0, 0, 0}, {64, 0, 0}, {64, 0, 128}}, false);
  const ViewFace lid = FaceAt({{0, 0, 192}, {64, 0, 192}, {64, 64, 192}}, true);
  ViewFace liquid = FaceAt({{0, 0, 8}, {64, 0, 8}, {64, 64, 8}}, false);
  liquid.special = true;
  struct Case {
    bool top, sky, has_cut;
    double cut;
    // The expected answer for each face. A face goes only when its lowest point is above the cut:
    // at 100 the wall (0 to 128) stays and the lid (192) goes; at 0 the floor stays and the liquid
    // at 8 goes.
    bool floor, wall, lid, liquid;
  } cases[] = {
      {false, false, false, 0, true, true, true, true},  // perspective: everything, sky too
      {true, false, false, 0, true, true, false, true},  // top: no sky
      {true, true, false, 0, true, true, true, true},    // top -sky
      {true, true, true, 100, true, true, false, true},  // the cut takes the lid even with -sky
      {true, false, true, 0, true, true, false,
       false},  // a face at the cut stays, one above it goes
      {true, false, true, -1, false, false, false, false},
      {false, false, true, 191.5, true, true, false, true},  // the cut works in perspective too
  };
  for (const Case &c : cases) {
    ViewOptions o;
    o.top = c.top;
    o.sky = c.sky;
    o.has_cut = c.has_cut;
    o.cut = c.cut;
    // The cases share the same four expectations, so the trace is what tells which one failed.
    SCOPED_TRACE(testing::Message() << c.top << c.sky << c.has_cut << " " << c.cut);
    EXPECT_EQ(FaceIsShown(o, floor), c.floor);
    EXPECT_EQ(FaceIsShown(o, wall), c.wall);
    EXPECT_EQ(FaceIsShown(o, lid), c.lid);
    EXPECT_EQ(FaceIsShown(o, liquid), c.liquid);
  }
}

TEST(Bspview, TheTopViewOfARoomUnderASkyLidShowsTheLitFloor) {
  // A room of 256 x 256 with a textured floor at z = 0, brick walls and a
  // sky brush for its whole ceiling (z = 192 to 208), compiled and lit.
  testkit::GameTree tree;
  // The folder must exist before wadtool writes the archive, and the palette, into it.
  testkit::fs::create_directories(tree.game() / "gfx");
  const testkit::RunResult wad = testkit::Run(
      testkit::ToolPath("wadtool"),
      {(tree.game() / "gfx" / "base.wad").string(), "floor1:64x64", "brick1:64x64", "sky1:128x64"});
  ASSERT_EQ(wad.exit_code, 0) << wad.out << wad.err;
  using mapsource::Box;
  using mapsource::BoxBrush;
  // The six brushes close the room. The two walls along x end at x = -128 and 128, where they meet
  // the other two without overlapping them.
  std::string brushes = BoxBrush(Box{{-144, -144, -16}, {144, 144, 0}}, "floor1") +
                        BoxBrush(Box{{-144, -144, 192}, {144, 144, 208}}, "sky1") +
                        BoxBrush(Box{{-144, -144, 0}, {-128, 144, 192}}, "brick1") +
                        BoxBrush(Box{{128, -144, 0}, {144, 144, 192}}, "brick1") +
                        BoxBrush(Box{{-128, -144, 0}, {128, -128, 192}}, "brick1") +
                        BoxBrush(Box{{-128, 128, 0}, {128, 144, 192}}, "brick1");
  tree.WriteMap("sky.map", mapsource::World(brushes, "\"wad\" \"gfx/base.wad\"\n") +
                               mapsource::PointEntity("info_player_start", "0 0 24"));
  // The map name is relative, so kilnar has to run in the game folder.
  const testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/sky.map"}, tree.game());
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  const std::string bsp_path = (tree.maps() / "sky.bsp").string();
  const testkit::RunResult lit = testkit::Run(testkit::GlowenPath(), {bsp_path});
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  // The test puts no light entity in the map, so the floor depends on area lights. Without them
  // the pixel checks below would fail for a less obvious reason.
  ASSERT_NE(lit.out.find("Area lights lit"), std::string::npos) << lit.out;
  LoadBSPFile(bsp_path.c_str());  // the top camera frames the loaded level

  // The pixels over the inside of the room (x and y from -120 to 120).
  auto room_pixels = [&](const std::vector<std::string> &options, const std::string &name,
                         std::string *out) {
    const std::string png_path = (tree.base() / name).string();
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-size", "72", "72", bsp_path, png_path});
    const testkit::RunResult r = View(args);
    // The lambda returns a value, and the ASSERT macros work only in functions returning void, so
    // failures are recorded here and the code goes on.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (out) *out = r.out;
    const DecodedPng png = ReadPng(png_path);
    EXPECT_TRUE(png.ok);
    // The options for the sky and the cut are not repeated here. The pixel positions are right
    // only as long as those leave the framing of the top view alone.
    ViewOptions o;
    o.top = true;
    o.width = o.height = 72;
    std::vector<Rgb> pixels;
    // An unreadable picture has no pixels to index. The empty list also fails the size check on
    // the first picture.
    if (!png.ok) return pixels;
    // From -120 to 120 in steps of 8 gives 31 values each way, so 961 points, all at least 8 units
    // inside the walls at 128.
    for (int y = -120; y <= 120; y += 8)
      for (int x = -120; x <= 120; x += 8)
        pixels.push_back(PngPixel(png, o, {(double)x, (double)y, 0}));
    return pixels;
  };
  auto count = [](const std::vector<Rgb> &pixels, auto pred) {
    return std::count_if(pixels.begin(), pixels.end(), pred);
  };
  auto is_sky = [](Rgb c) { return c == SKY_TINT; };
  // The wad tool writes a palette beside the archive, so the floor comes out
  // in its colour: anything lit that is neither the sky tint nor the background.
  auto is_floor = [](Rgb c) {
    return !(c == SKY_TINT) && !(c == BACKGROUND) && (c.r > 0 || c.g > 0 || c.b > 0);
  };

  std::string out;
  const std::vector<Rgb> top = room_pixels({"-top"}, "top.png", &out);
  ASSERT_EQ(top.size(), 31u * 31u);
  EXPECT_EQ(count(top, is_sky), 0) << "the sky lid is left out";
  EXPECT_EQ(count(top, is_floor), (long)top.size()) << "the textured, lit floor shows everywhere";
  // A floor in one flat colour would pass the check above, so some pixel must also differ from the
  // first.
  EXPECT_GT(count(top, [&](Rgb c) { return !(c == top[0]); }), 0) << "texture and light vary";
  EXPECT_NE(out.find(" sky faces left out (-sky draws them)\n"), std::string::npos) << out;

  const std::vector<Rgb> with_sky = room_pixels({"-top", "-sky"}, "sky.png", nullptr);
  EXPECT_EQ(count(with_sky, is_sky), (long)with_sky.size()) << "-sky draws the lid over everything";

  // The sky is switched on here and the cut alone removes the lid, yet the result must equal the
  // plain top view pixel for pixel.
  const std::vector<Rgb> cut = room_pixels({"-top", "-sky", "-cut", "100"}, "cut.png", &out);
  EXPECT_TRUE(cut == top) << "the lid lies wholly above 100";
  EXPECT_NE(out.find(" faces above z 100 left out\n"), std::string::npos) << out;

  const std::vector<Rgb> below = room_pixels({"-top", "-cut", "-1"}, "below.png", nullptr);
  EXPECT_EQ(count(below, [](Rgb c) { return c == BACKGROUND; }), (long)below.size())
      << "every face lies above -1";

  // The perspective view still draws the sky: looking up from the start.
  const std::string up_path = (tree.base() / "up.png").string();
  // Pitch 89 is the steepest allowed. The lid is 168 units above the start at z = 24, so the view
  // drifts only about 3 units sideways and the centre pixel hits sky.
  const testkit::RunResult up = View({"-pitch", "89", "-size", "32", "32", bsp_path, up_path});
  ASSERT_EQ(up.exit_code, 0) << up.out;
  const DecodedPng up_png = ReadPng(up_path);
  ASSERT_TRUE(up_png.ok);
  EXPECT_EQ(up_png.At(16, 16), SKY_TINT);
}
