// The glowen program end to end: command line, run order, messages, the
// file written back over itself, and malformed files.
#include "light/driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/settings.h"
#include "support/bspbuild.h"
#include "support/testkit.h"

using namespace bspbuild;
namespace fs = std::filesystem;

namespace {

// Builds small levels in the global bsp tables, writes them into a game tree, lights them with
// glowen and checks the exit code, the console text and the file written back. Runs are either
// child processes started through Glowen or direct calls of GlowenMain, after which the settings
// can be read. Builders, loader and direct runs share one set of bsp tables, so ResetLight comes
// before each build or load, and data needed later is copied out first. Since glowen overwrites
// its input, a test that needs an unlit level again must write it again.
const char kBanner[] = "glowen beta2 -- lighting for morva levels\n----- LightFaces ----\n";
// Printed ahead of a fatal message. The usage line and the unknown-option message follow this
// header too.
const char kError[] = "************ ERROR ************\n";

// A vised room from -64 to 64 with a light of 200 at its middle.
void BuildLitRoom(bool vised = true) {
  ResetLight();
  BuildBoxRoom(Vec(-64, -64, -64), Vec(64, 64, 64), vised);
  // The order of the pairs matters: the first test expects glowen to write them back reversed
  // within each entity, with the entities themselves in the same order.
  SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"light\" \"200\"\n}\n");
}

// Writes the room as maps/<name>.bsp and returns its path.
fs::path WriteRoom(const testkit::GameTree &tree, const std::string &name, bool vised = true) {
  BuildLitRoom(vised);
  fs::path path = tree.maps() / (name + ".bsp");
  WriteBsp(path.string());
  return path;
}

// The child process has its own tables and settings, so a test sees its results only through the
// console text, the exit code and the file, which it must load again.
testkit::RunResult Glowen(const testkit::GameTree &tree, const std::vector<std::string> &args) {
  return testkit::Run(testkit::GlowenPath(), args, tree.game(), 120);
}

// Counts from 0 up to and including faces, so 6 faces give seven entries, (0/6) to (6/6). Each
// ends in a carriage return, not a newline; callers add the newline that follows the last one.
std::string Progress(int faces) {
  std::string out;
  for (int i = 0; i <= faces; i++)
    out += "LightFace: (" + std::to_string(i) + "/" + std::to_string(faces) + ")\r";
  return out;
}

// The elapsed-time line is the only one that may vary between runs.
std::string WithoutTime(const std::string &out) {
  // Matches leading blanks and exactly one decimal, so "   0.3 seconds elapsed" becomes "<time>
  // seconds elapsed". A time printed in another form stays in the text and makes the comparison
  // fail.
  return std::regex_replace(out, std::regex(" *[0-9]+\\.[0-9] seconds elapsed\n"),
                            "<time> seconds elapsed\n");
}

TEST(GlowenRun, LightsARoomAndWritesTheFileBackWithEveryLineInOrder) {
  testkit::GameTree tree;
  fs::path path = WriteRoom(tree, "hall");
  testkit::RunResult r = Glowen(tree, {"maps/hall"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The tables still hold the unlit room that the test built. Without the reset and load, the
  // checks below would look at that and not at what glowen wrote.
  ResetLight();
  LoadBSPFile(path.string().c_str());
  EXPECT_GT(bsp.lightdatasize, 0);
  // The whole output is compared, so an extra, missing or moved line fails. The size is taken from
  // the loaded file, which ties the printed number to what was really stored.
  EXPECT_EQ(WithoutTime(r.out), std::string(kBanner) + "2 entities read\n" + Progress(6) + "\n" +
                                    "lightdatasize: " + std::to_string(bsp.lightdatasize) + "\n" +
                                    "0 switchable light styles\n<time> seconds elapsed\n"
                                    "Skipped 36 faces\nArea lights lit 0 pixels\n")
      << "each of the 6 faces passes over the 6 faces that emit no light";
  for (int f = 0; f < 6; f++) {
    // An offset of -1 marks a face without a light map, so 0 or more means that the face was lit.
    // Offsets are multiples of 4 because each block of maps starts on such a boundary.
    EXPECT_GE(bsp.faces[f].light_offset, 0) << f;
    EXPECT_EQ(bsp.faces[f].light_offset % 4, 0) << f;
    // The one steady light gives one map of style 0. The value 255 marks an unused slot, so it
    // shows that no second map was opened.
    EXPECT_EQ(bsp.faces[f].styles[0], 0) << f;
    EXPECT_EQ(bsp.faces[f].styles[1], 255) << f;
  }
  EXPECT_STREQ(bsp.entdata,
               "{\n\"wad\" \"test.wad\"\n\"classname\" \"worldspawn\"\n}\n"
               "{\n\"light\" \"200\"\n\"origin\" \"0 0 0\"\n\"classname\" \"light\"\n}\n");
  EXPECT_EQ(bsp.numfaces, 6);
  EXPECT_EQ(bsp.visdatasize, 1) << "visibility passes through";
  for (const auto &entry : fs::directory_iterator(tree.maps()))
    EXPECT_EQ(entry.path().filename(), "hall.bsp") << "no temporary file is left behind";
}

TEST(GlowenRun, TheNameWithOrWithoutItsExtensionAndAnyThreadCountGiveTheSameFile) {
  testkit::GameTree tree;
  // Three equal rooms are needed because each run replaces its own input. They differ only in file
  // name, so the lit files can be compared byte for byte.
  WriteRoom(tree, "a");
  WriteRoom(tree, "b");
  WriteRoom(tree, "c");
  ASSERT_EQ(Glowen(tree, {"maps/a"}).exit_code, 0);
  ASSERT_EQ(Glowen(tree, {"maps/b.bsp"}).exit_code, 0);
  testkit::RunResult threaded = Glowen(tree, {"-threads", "4", "maps/c.bsp"});
  ASSERT_EQ(threaded.exit_code, 0) << threaded.out;
  std::string a = testkit::ReadFile(tree.maps() / "a.bsp");
  EXPECT_EQ(a, testkit::ReadFile(tree.maps() / "b.bsp"));
  EXPECT_EQ(a, testkit::ReadFile(tree.maps() / "c.bsp"));
}

TEST(GlowenRun, AFileWithoutVisibilityDataWarnsAndSkipsNothing) {
  testkit::GameTree tree;
  WriteRoom(tree, "open", false);
  testkit::RunResult r = Glowen(tree, {"maps/open"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Position 0 pins the warning between the banner and the entity count. A plain search would also
  // accept it anywhere later in the output.
  EXPECT_EQ(r.out.find(std::string(kBanner) +
                       "Warning: Map is not vised, fast lighting disabled\n2 entities read\n"),
            0u)
      << r.out;
  EXPECT_EQ(r.out.find("Skipped"), std::string::npos);
  EXPECT_NE(r.out.find("Area lights lit 0 pixels\n"), std::string::npos);
}

TEST(GlowenRun, EachSwitchPrintsItsLineAndSuppressesItsStatistics) {
  // The two flags say whether the line with skipped faces and the line with area light pixels must
  // appear: -novis removes the first, -noarealights the second, and both together remove both. The
  // options that take a number print nothing, hence the empty text.
  struct Case {
    std::vector<std::string> options;
    const char *printed;
    bool skipped_line;
    bool area_line;
  } cases[] = {
      {{"-novis"}, "Fast lighting disabled\n", false, true},
      {{"-water"}, "Transparent water enabled\n", true, true},
      {{"-nopointlights"}, "Skipping normal light sources\n", true, true},
      {{"-noarealights"}, "Area light disable\n", true, false},
      {{"-extra"}, "Extra sampling enabled\n", true, true},
      {{"-dist", "2", "-range", "1", "-areadensity", "0.5"}, "", true, true},
      {{"-novis", "-noarealights"}, "Fast lighting disabled\nArea light disable\n", false, false},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    // The previous case left a lit hall.bsp under this name, so the room is written again for
    // every case.
    WriteRoom(tree, "hall");
    std::vector<std::string> args = c.options;
    args.push_back("maps/hall");
    testkit::RunResult r = Glowen(tree, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The text of the switches must stand directly between the banner and the entity count. With
    // two switches the lines come in the order of the command line.
    EXPECT_EQ(r.out.find(std::string(kBanner) + c.printed + "2 entities read\n"), 0u) << r.out;
    EXPECT_EQ(r.out.find("\nSkipped ") != std::string::npos, c.skipped_line) << c.printed;
    EXPECT_EQ(r.out.find("Area lights lit") != std::string::npos, c.area_line) << c.printed;
  }
}

TEST(GlowenRun, PointLightsCanBeSwitchedOffAndRangeScalesTheStoredBytes) {
  testkit::GameTree tree;
  fs::path path = WriteRoom(tree, "hall");
  ASSERT_EQ(Glowen(tree, {"-nopointlights", "maps/hall"}).exit_code, 0);
  ResetLight();
  LoadBSPFile(path.string().c_str());
  EXPECT_EQ(bsp.lightdatasize, 0) << "no light reaches any face";
  EXPECT_EQ(bsp.faces[0].light_offset, -1);

  WriteRoom(tree, "hall");
  ASSERT_EQ(Glowen(tree, {"maps/hall"}).exit_code, 0);
  ResetLight();
  LoadBSPFile(path.string().c_str());
  // Copied out because the next load replaces the tables. These are the bytes at the default range
  // of 0.5: the middle of a wall, 63 units from the light, gets 200 - 63 = 137 and stores 68,
  // while -range 1 stores 137.
  std::vector<uint8_t> half(bsp.lightdata, bsp.lightdata + bsp.lightdatasize);
  WriteRoom(tree, "hall");
  ASSERT_EQ(Glowen(tree, {"-range", "1", "maps/hall"}).exit_code, 0);
  ResetLight();
  LoadBSPFile(path.string().c_str());
  // Must hold before the loop, which uses one index for both arrays. The range scales the bytes
  // but opens or drops no map here.
  ASSERT_EQ((size_t)bsp.lightdatasize, half.size());
  int brighter = 0;
  for (size_t i = 0; i < half.size(); i++) {
    // A byte may stay equal, for example where no light arrives, so each one is only required not
    // to get darker. The count afterwards makes sure that the option had an effect at all.
    EXPECT_GE(bsp.lightdata[i], half[i]);
    brighter += bsp.lightdata[i] > half[i];
  }
  EXPECT_GT(brighter, 0);
}

TEST(GlowenRun, DistAndRangeValuesAreStoredInTheSettings) {
  testkit::GameTree tree;
  fs::path path = WriteRoom(tree, "hall");
  ResetLight();
  std::string name = (tree.maps() / "hall").string();
  std::vector<std::string> args = {"glowen", "-dist", "2", "-range", "1", "-threads", "3", name};
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must not grow or change between here and
  // the end of the GlowenMain call.
  for (auto &a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  // Called in this process, since light_settings of a child process could not be read afterwards.
  int status = GlowenMain((int)argv.size(), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(light_settings.dist_factor, 2.0f);
  EXPECT_EQ(light_settings.range_factor, 1.0f);
  EXPECT_EQ(light_settings.thread_count, 3);
  // No -areadensity was given, so this is the default and shows that the other options left it
  // alone.
  EXPECT_EQ(light_settings.area_density, 1.0f);
}

// The worker count: one per processor without the option and for any value
// that atoi reads as below 1; the value itself up to the limit, the limit
// above it. Every count lights the same file with the same console text.
TEST(GlowenRun, ThreadsDefaultsToOneWorkerPerProcessorAndEveryCountLightsTheSameFile) {
  // The standard allows hardware_concurrency to return 0 when the number is unknown; the test then
  // expects one worker.
  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;
  const int per_processor = cores > (unsigned)MAX_LIGHT_WORKERS ? MAX_LIGHT_WORKERS : (int)cores;
  struct Case {
    std::vector<std::string> options;
    int workers;
  };
  // atoi stops at the first character that is no digit: "x" reads as 0 and falls back to the
  // processor count, "5workers" reads as 5. The value 1000 stands for any count above the limit.
  const Case cases[] = {
      {{}, per_processor},
      {{"-threads", "1"}, 1},
      {{"-threads", "0"}, per_processor},
      {{"-threads", "-3"}, per_processor},
      {{"-threads", "x"}, per_processor},
      {{"-threads", "2"}, 2},
      {{"-threads", "5workers"}, 5},
      {{"-threads", "1000"}, MAX_LIGHT_WORKERS},
  };
  testkit::GameTree tree;
  std::string first_file, first_out;
  for (const Case &c : cases) {
    // The value of the option is element 1, after "-threads". The first case has no options at
    // all, so it needs its own label.
    SCOPED_TRACE(c.options.empty() ? std::string("no -threads") : c.options[1]);
    fs::path path = WriteRoom(tree, "hall");
    ResetLight();
    std::vector<std::string> args = {"glowen"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path.string());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int status = GlowenMain((int)argv.size(), argv.data());
    const std::string out = WithoutTime(testing::internal::GetCapturedStdout());
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(LightWorkerCount(), c.workers);
    const std::string file = testkit::ReadFile(path);
    // The first case, without the option, supplies the reference file and text. A file from a
    // successful run is not empty, so the reference is set once and every later case is compared
    // with it.
    if (first_file.empty()) {
      first_file = file;
      first_out = out;
    }
    EXPECT_EQ(file, first_file);
    EXPECT_EQ(out, first_out);
  }
}

// A room of six wall brushes, 256 x 256 x 128 inside, with a light of 300
// in its middle: compiled by kilnar, then lit.
std::string RoomMap() {
  // Six sides, each a plane through three points one unit apart. Opposite sides take their second
  // and third points in swapped order, so that their planes face opposite ways; keep that order
  // when changing a side, or the plane turns round.
  auto brush = [](int x0, int y0, int z0, int x1, int y1, int z1) {
    auto side = [](int ax, int ay, int az, int bx, int by, int bz, int cx, int cy, int cz) {
      char line[160];
      snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) wall 0 0 0 1 1\n", ax, ay,
               az, bx, by, bz, cx, cy, cz);
      return std::string(line);
    };
    return "{\n" + side(x0, y0, z0, x0, y0 + 1, z0, x0, y0, z0 + 1) +
           side(x1, y0, z0, x1, y0, z0 + 1, x1, y0 + 1, z0) +
           side(x0, y0, z0, x0, y0, z0 + 1, x0 + 1, y0, z0) +
           side(x0, y1, z0, x0 + 1, y1, z0, x0, y1, z0 + 1) +
           side(x0, y0, z0, x0 + 1, y0, z0, x0, y0 + 1, z0) +
           side(x0, y0, z1, x0, y0 + 1, z1, x0 + 1, y0, z1) + "}\n";
  };
  // Floor and ceiling reach over the full 288 x 288 outline. The walls on x run the whole length
  // in y, while the walls on y only fill the gap from -128 to 128, so the six brushes close the
  // room without overlapping.
  return "{\n\"classname\" \"worldspawn\"\n" + brush(-144, -144, -16, 144, 144, 0) +
         brush(-144, -144, 128, 144, 144, 144) + brush(-144, -144, 0, -128, 144, 128) +
         brush(128, -144, 0, 144, 144, 128) + brush(-128, -144, 0, 128, -128, 128) +
         brush(-128, 128, 0, 128, 144, 128) +
         "}\n{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n\"light\" \"300\"\n}\n"
         "{\n\"classname\" \"info_player_start\"\n\"origin\" \"32 32 24\"\n}\n";
}

TEST(GlowenRun, LightsAFileCompiledByKilnar) {
  testkit::GameTree tree;
  tree.WriteMap("room.map", RoomMap());
  testkit::RunResult compiled =
      testkit::Run(testkit::KilnarPath(), {"maps/room.map"}, tree.game(), 120);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  fs::path path = tree.maps() / "room.bsp";
  ResetLight();
  LoadBSPFile(path.string().c_str());
  // The face count and the entity text are kept from the compiled file, because the lit file is
  // loaded into the same tables later.
  const int faces = bsp.numfaces;
  const std::string entities = bsp.entdata;
  ASSERT_GT(faces, 0);

  testkit::RunResult lit = Glowen(tree, {"maps/room"});
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  EXPECT_NE(lit.out.find(Progress(faces) + "\n"), std::string::npos);
  EXPECT_NE(lit.out.find("Warning: Map is not vised, fast lighting disabled\n3 entities read\n"),
            std::string::npos)
      << lit.out;
  ResetLight();
  LoadBSPFile(path.string().c_str());
  EXPECT_EQ(bsp.numfaces, faces);
  EXPECT_GT(bsp.lightdatasize, 0);
  EXPECT_NE(lit.out.find("lightdatasize: " + std::to_string(bsp.lightdatasize) + "\n"),
            std::string::npos);
  for (int f = 0; f < bsp.models[0].face_count; f++) {
    EXPECT_GE(bsp.faces[f].light_offset, 0) << "every wall sees the light: face " << f;
    EXPECT_EQ(bsp.faces[f].styles[0], 0) << f;
  }
  // Reversing the pairs moves text but adds and drops none, so the length must stay the same.
  EXPECT_EQ(std::string(bsp.entdata).size(), entities.size()) << "same pairs, in reverse order";
  // kilnar wrote the pairs newest first; glowen turns them round once more.
  EXPECT_NE(
      entities.find("{\n\"light\" \"300\"\n\"origin\" \"0 0 64\"\n\"classname\" \"light\"\n}\n"),
      std::string::npos)
      << entities;
  EXPECT_NE(std::string(bsp.entdata)
                .find("{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n\"light\" \"300\"\n}\n"),
            std::string::npos)
      << bsp.entdata;

  // A second run lights the file afresh and gives the same lighting.
  std::string once = testkit::ReadFile(path);
  ASSERT_EQ(Glowen(tree, {"maps/room.bsp"}).exit_code, 0);
  ResetLight();
  LoadBSPFile(path.string().c_str());
  std::vector<uint8_t> light_twice(bsp.lightdata, bsp.lightdata + bsp.lightdatasize);
  ResetLight();
  // Puts the file of the first run back in place of the twice-lit one, so that its lighting can be
  // loaded from the same path and compared with the copy taken above.
  testkit::WriteFile(path, once);
  LoadBSPFile(path.string().c_str());
  EXPECT_EQ(std::vector<uint8_t>(bsp.lightdata, bsp.lightdata + bsp.lightdatasize), light_twice);
}

TEST(LightStatistics, CountersAddedByWorkersKeepAndPrintTheirWholeValuePastTwoToThe31) {
  LightStats stats;
  // Four workers add 10^9 each to the pixels, one by one million.
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++)
    workers.emplace_back([&stats] {
      // Each thread makes 1000 additions of 10^6, and four threads reach 4 x 10^9, past the
      // 2147483647 that a signed 32-bit int can hold. An addition lost between threads would leave
      // the sum short.
      for (int i = 0; i < 1000; i++) stats.area_pixel_count.Add(1000000);
    });
  // All workers must have ended before the total is read; also, destroying a std::thread that is
  // still joinable ends the program.
  for (std::thread &worker : workers) worker.join();
  EXPECT_EQ(stats.area_pixel_count.Value(), 4000000000LL);
  stats.skipped_count = 2147483647;
  stats.skipped_count.Add(1);
  EXPECT_EQ(stats.skipped_count, 2147483648LL);

  // fast_lighting decides whether the skipped line appears and area_lights the pixel line; with
  // both 0 the text is empty whatever the counts are. The figure -1616356535 is 2678610761 - 2^32,
  // what is left of that count in 32 bits.
  struct Case {
    int fast_lighting, area_lights;
    int64_t skipped, pixels;
    std::string text;
  } cases[] = {
      {1, 1, 2147483648LL, 4000000000LL,
       "Skipped 2147483648 faces\nArea lights lit 4000000000 pixels\n"},
      // The figure that a wrapping counter printed as -1616356535.
      {0, 1, 0, 2678610761LL, "Area lights lit 2678610761 pixels\n"},
      {1, 0, 9000000000000LL, 5, "Skipped 9000000000000 faces\n"},
      // Values that fit an int print as before.
      {1, 1, 41, 0, "Skipped 41 faces\nArea lights lit 0 pixels\n"},
      {1, 1, 2147483647, 1, "Skipped 2147483647 faces\nArea lights lit 1 pixels\n"},
      {0, 0, 7, 7, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    LightSettings settings;
    settings.fast_lighting = c.fast_lighting;
    settings.area_lights = c.area_lights;
    LightStats counts;
    counts.skipped_count = c.skipped;
    counts.area_pixel_count = c.pixels;
    EXPECT_EQ(LightStatisticsText(settings, counts), c.text);
  }
}

TEST(GlowenCommandLine, BadArgumentsEndWithTheUsageLineOrTheUnknownOption) {
  testkit::GameTree tree;
  WriteRoom(tree, "hall");
  // The usage line names the program by the path it was started with, so the text is built from
  // GlowenPath.
  const std::string usage =
      "usage: " + testkit::GlowenPath() +
      " [-novis] [-water] [-nopointlights] [-noarealights] [-extra] [-dist num] [-range num] "
      "[-areadensity num] bspfile\n";
  // The printed field holds what the options before the mistake had already said, since they are
  // handled from left to right: "-novis" alone prints its line and only then fails for want of a
  // file. An option after the file name is not carried out. Names must match exactly, including
  // case.
  struct Case {
    std::vector<std::string> args;
    std::string printed;
    std::string message;
  } cases[] = {
      {{"-foo", "maps/hall.bsp"}, "", "Unknown option \"-foo\"\n"},
      {{"-NOVIS", "maps/hall.bsp"}, "", "Unknown option \"-NOVIS\"\n"},
      {{"-novisx", "maps/hall.bsp"}, "", "Unknown option \"-novisx\"\n"},
      {{}, "", usage},
      {{"maps/hall.bsp", "maps/hall.bsp"}, "", usage},
      {{"maps/hall.bsp", "-novis"}, "", usage},
      {{"-novis"}, "Fast lighting disabled\n", usage},
      {{"-dist"}, "", usage},
      {{"maps/hall.bsp", "-range"}, "", usage},
      {{"-water", "-areadensity"}, "Transparent water enabled\n", usage},
      {{"-threads"}, "", usage},
  };
  std::string before = testkit::ReadFile(tree.maps() / "hall.bsp");
  for (const Case &c : cases) {
    testkit::RunResult r = Glowen(tree, c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, kBanner + c.printed + kError + c.message);
  }
  EXPECT_EQ(testkit::ReadFile(tree.maps() / "hall.bsp"), before) << "the file is untouched";
}

TEST(GlowenMalformedFile, EveryBadFileEndsWithExit1AndLeavesTheFileAsItWas) {
  // Each case damages either the tables or the written bytes and leaves the other null. A child
  // below 0 names leaf -1 - child, so -100 is leaf 99. In the file, a 4-byte version comes first,
  // then 8 bytes per lump: offset, then length. Thus +4 hits the low byte of a length, and +2 set
  // to 0x70 adds about 7 million to an offset. A size of 60 cuts into this 124-byte header.
  struct Case {
    const char *what;
    std::function<void()> spoil;               // on the tables before writing
    std::function<void(std::string &)> bytes;  // on the written file
    const char *message;
  } cases[] = {
      {"node cycle", [] { bsp.nodes[5].children[1] = 2; }, nullptr, "node 2 is reached twice"},
      {"child node outside", [] { bsp.nodes[1].children[1] = 300; }, nullptr, "child node 300"},
      {"child leaf outside", [] { bsp.nodes[0].children[1] = -100; }, nullptr, "child leaf 99"},
      {"node plane outside", [] { bsp.nodes[0].plane_index = 1000; }, nullptr,
       "node 0 uses plane 1000"},
      {"marksurfaces outside", [] { bsp.leafs[1].first_marksurface = 4; }, nullptr,
       "leaf 1 lists marksurfaces 4"},
      {"face outside", [] { bsp.marksurfaces[0] = 7; }, nullptr, "names face 7"},
      {"face plane outside", [] { bsp.faces[3].plane_index = -3; }, nullptr,
       "face 3 uses plane -3"},
      {"texinfo outside", [] { bsp.faces[3].texinfo_index = 77; }, nullptr,
       "face 3 uses texinfo 77"},
      {"surfedges outside", [] { bsp.faces[4].edge_count = 2000; }, nullptr,
       "face 4 uses surfedges"},
      {"edge outside", [] { bsp.surfedges[0] = 4000; }, nullptr, "names edge 4000"},
      {"vertex outside", [] { bsp.edges[3].vertices[0] = 9000; }, nullptr, "names vertex 9000"},
      {"no nodes", [] { bsp.numnodes = 0; }, nullptr, "no nodes"},
      {"bad entity text", [] { SetEntityText("{ \"classname\" "); }, nullptr,
       "LoadEntities: EOF without closing brace"},
      {"version", nullptr, [](std::string &f) { f[0] = 30; }, "is version 30, not 29"},
      {"odd lump", nullptr, [](std::string &f) { f[4 + 8 * BSPLUMP_PLANES + 4] += 1; },
       "LoadBSPFile: odd lump size"},
      {"lump outside", nullptr, [](std::string &f) { f[4 + 8 * BSPLUMP_NODES + 2] = 0x70; },
       "LoadBSPFile:"},
      {"cut short", nullptr, [](std::string &f) { f.resize(60); }, "LoadBSPFile:"},
      {"texture frame on edge",
       [] {
         // Turns the s axis of this texinfo to x. On a wall that faces x this is the direction of
         // the normal, so s does not change across the face and cannot be used to place samples.
         bsp.texinfo[0].s_vector[0] = 1;
         bsp.texinfo[0].s_vector[1] = 0;
       },
       nullptr, "Texture axis perpendicular to face"},
  };
  testkit::GameTree tree;
  for (const Case &c : cases) {
    BuildLitRoom();
    if (c.spoil) c.spoil();
    fs::path path = tree.maps() / "bad.bsp";
    WriteBsp(path.string());
    // Changes to the bytes come after WriteBsp because they concern the header and length of the
    // finished file, which the tables cannot express.
    if (c.bytes) {
      std::string data = testkit::ReadFile(path);
      c.bytes(data);
      testkit::WriteFile(path, data);
    }
    // Read after the damage, so the last check compares with the bad file that glowen was given,
    // not with the good room.
    std::string before = testkit::ReadFile(path);
    testkit::RunResult r = Glowen(tree, {"maps/bad"});
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    // The node cycle in particular must be detected: a walk that followed it would not end.
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << c.what;
    size_t error = r.out.find(kError);
    ASSERT_NE(error, std::string::npos) << c.what << "\n" << r.out;
    // The search starts at the error header, so the same words in earlier output do not count.
    EXPECT_NE(r.out.find(c.message, error), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(testkit::ReadFile(path), before) << c.what;
  }
}

}  // namespace

namespace {

// Runs glowen in-process on path; returns "" after a complete run, else the
// fatal message.
std::string RunInProcess(const std::string &path) {
  ResetLight();
  // A fatal error normally ends the process, which here would be the test program itself. In this
  // mode it arrives as an exception; the default is restored before returning, for the tests that
  // follow.
  SetFatalMode(FatalMode::Throw);
  std::string name = path;
  std::string program = "glowen";
  // GlowenMain takes writable char pointers, so they point to local strings that live until the
  // call is over, not to the const path.
  char *argv[] = {program.data(), name.data()};
  std::string message;
  testing::internal::CaptureStdout();
  try {
    GlowenMain(2, argv);
  } catch (const FatalErrorException &e) {
    message = e.what();
    // An empty return value means a complete run, so a fatal error without text gets a substitute
    // and is still counted as fatal.
    if (message.empty()) message = "(empty message)";
  }
  // Reached after a complete run and after a caught fatal error, so the capture is ended both
  // times. The text itself is dropped.
  testing::internal::GetCapturedStdout();
  SetFatalMode(FatalMode::Exit);
  return message;
}

TEST(GlowenMalformedFile, RandomlyDamagedFilesEndInAFatalErrorOrACompleteRunNeverACrash) {
  testkit::GameTree tree;
  fs::path good = WriteRoom(tree, "good");
  const std::string original = testkit::ReadFile(good);
  const std::string path = (tree.maps() / "damaged.bsp").string();
  // The fixed seed makes every run of the test damage the same bytes, so a failing round can be
  // repeated.
  std::mt19937 random(20240613);
  int fatal = 0, complete = 0;
  for (int round = 0; round < 400; round++) {
    // Starts from the undamaged bytes each time, so damage does not add up over the rounds.
    std::string data = original;
    int flips = 1 + (int)(random() % 4);
    for (int i = 0; i < flips; i++) {
      // Mostly the lump data, sometimes the directory.
      size_t at = random() % 8 ? 124 + random() % (data.size() - 124) : random() % 124;
      // One time in three the byte becomes 0xff, which easily makes negative or very large
      // numbers; otherwise it is random and may happen to equal the old one.
      data[at] = (char)(random() % 3 == 0 ? 0xff : random());
    }
    // Rounds 0, 25 and so on up to 375, sixteen in all, also cut the file to a random shorter
    // length, which may be 0.
    if (round % 25 == 0) data.resize(random() % data.size());
    testkit::WriteFile(path, data);
    std::string message = RunInProcess(path);
    (message.empty() ? complete : fatal)++;
  }
  // Both outcomes must occur. If every round ended the same way, the damage would be too heavy or
  // too light to exercise both the checks and the lighting.
  EXPECT_GT(fatal, 0);
  EXPECT_GT(complete, 0);
  RecordProperty("fatal", fatal);
  RecordProperty("complete", complete);
}

}  // namespace
