// kilnar end to end on maps as today's level editors save them: faces with
// bracketed texture axes and fractional numbers, lists of texture archives
// (with -wadpath), groups and detail brushes that belong to the world, and
// syntax errors that name the file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "common/bspfile.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

using mapsource::Box;
using mapsource::BoxBrush;
using mapsource::kRoom;
using mapsource::PointEntity;
using mapsource::RoomBrushes;
using testkit::FileExists;
using testkit::GameTree;
using testkit::ReadFile;
using testkit::RunResult;
namespace fs = std::filesystem;

const char kBanner[] = "************ ERROR ************\n";

// ---- Map sources ----------------------------------------------------------------

// The world entity with the archive key and a header of the editors' kind.
std::string World(const std::string &brushes, const std::string &wad = "gfx/a.wad") {
  return "// Game: morva\n// Format: 220\n{\n\"classname\" \"worldspawn\"\n\"mapversion\" \"220\"\n"
         "\"wad\" \"" +
         wad + "\"\n" + brushes + "}\n";
}

std::string Entity(const std::string &classname, const std::string &brushes) {
  return "{\n\"classname\" \"" + classname + "\"\n" + brushes + "}\n";
}

// The texture axes the plain form derives for a side whose normal is n: the
// row of the axis table with the largest dot product (earlier rows win ties).
void PlainAxes(const double n[3], double s[3], double t[3]) {
  static const double rows[6][3][3] = {
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
  };
  double best = 0;
  int row = 0;
  for (int i = 0; i < 6; i++) {
    const double d = n[0] * rows[i][0][0] + n[1] * rows[i][0][1] + n[2] * rows[i][0][2];
    if (d > best) {
      best = d;
      row = i;
    }
  }
  for (int j = 0; j < 3; j++) {
    s[j] = rows[row][1][j];
    t[j] = rows[row][2][j];
  }
}

// Rewrites every plain side line of text (rotation 0) in the bracketed form
// with the axes that reproduce its projection: same points, same offsets and
// scales. Other lines are kept.
std::string ToBracketed(const std::string &text) {
  static const std::regex side(
      R"(\( (-?\d+) (-?\d+) (-?\d+) \) \( (-?\d+) (-?\d+) (-?\d+) \) \( (-?\d+) (-?\d+) (-?\d+) \) (\S+) (-?\d+) (-?\d+) 0 (\S+) (\S+))");
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, side)) {
      out += line + "\n";
      continue;
    }
    double p[3][3];
    for (int i = 0; i < 9; i++) p[i / 3][i % 3] = std::atof(m[1 + i].str().c_str());
    double a[3], b[3], n[3], s[3], t[3];
    for (int j = 0; j < 3; j++) {
      a[j] = p[0][j] - p[1][j];
      b[j] = p[2][j] - p[1][j];
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    PlainAxes(n, s, t);
    char buf[512];
    snprintf(buf, sizeof buf,
             "( %s %s %s ) ( %s %s %s ) ( %s %s %s ) %s [ %g %g %g %s ] [ %g %g %g %s ] 0 %s %s",
             m[1].str().c_str(), m[2].str().c_str(), m[3].str().c_str(), m[4].str().c_str(),
             m[5].str().c_str(), m[6].str().c_str(), m[7].str().c_str(), m[8].str().c_str(),
             m[9].str().c_str(), m[10].str().c_str(), s[0], s[1], s[2], m[11].str().c_str(), t[0],
             t[1], t[2], m[12].str().c_str(), m[13].str().c_str(), m[14].str().c_str());
    out += std::string(buf) + "\n";
  }
  return out;
}

// ---- Running --------------------------------------------------------------------

class EditorMaps : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tree_.game() / "gfx"); }

  // Writes a WAD2 archive with wadtool; textures are "name:WxH".
  void MakeWad(const fs::path &path, const std::vector<std::string> &textures) {
    fs::create_directories(path.parent_path());
    std::vector<std::string> args = {path.string()};
    args.insert(args.end(), textures.begin(), textures.end());
    const RunResult r = testkit::Run(testkit::ToolPath("wadtool"), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  RunResult Kilnar(const std::string &map, const std::string &text,
                   const std::vector<std::string> &options = {}) {
    const fs::path path = tree_.WriteMap(map + ".map", text);
    std::vector<std::string> args = options;
    args.push_back(path.string());
    return testkit::Run(testkit::KilnarPath(), args, {}, 120);
  }

  // Compiles and expects success.
  RunResult Compile(const std::string &map, const std::string &text,
                    const std::vector<std::string> &options = {}) {
    RunResult r = Kilnar(map, text, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
  }

  fs::path Out(const std::string &map, const std::string &ext) const {
    return tree_.maps() / (map + ext);
  }

  bspcheck::BspData Load(const std::string &map) {
    bspcheck::BspData d;
    std::string error;
    EXPECT_TRUE(bspcheck::ReadBsp(Out(map, ".bsp").string(), d, &error)) << error;
    const auto faults = bspcheck::Check(d);
    EXPECT_TRUE(faults.empty()) << bspcheck::Join(faults);
    return d;
  }

  // Every output file of two compiles, byte for byte.
  void ExpectSameOutputs(const std::string &a, const std::string &b) {
    for (const char *ext : {".bsp", ".prt", ".h1", ".h2"}) {
      SCOPED_TRACE(ext);
      ASSERT_TRUE(FileExists(Out(a, ext)));
      ASSERT_TRUE(FileExists(Out(b, ext)));
      EXPECT_TRUE(ReadFile(Out(a, ext)) == ReadFile(Out(b, ext)));
    }
  }

  // The run ended with the message and the line naming the map and line.
  void ExpectParseFatal(const RunResult &r, const std::string &map, const std::string &message,
                        int line) {
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string where = "in " + Out(map, ".map").string() + ", line " + std::to_string(line);
    const std::string tail = kBanner + message + "\n" + where + "\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(testkit::CountOf(r.out, kBanner), 1) << r.out;
    EXPECT_FALSE(FileExists(Out(map, ".bsp")));
  }

  GameTree tree_;
};

// The name, width and height of texture i of the lump (empty name when the
// texture was not found).
struct LumpTexture {
  std::string name;
  uint32_t width = 0, height = 0;
};
LumpTexture TextureOf(const bspcheck::BspData &d, int i) {
  LumpTexture t;
  const int32_t offset = d.TextureOffset(i);
  if (offset < 0) return t;
  BspMipTex head;
  std::memcpy(&head, d.textures.data() + offset, sizeof head);
  t.name.assign(head.name, strnlen(head.name, 16));
  t.width = head.width;
  t.height = head.height;
  return t;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool HasTexInfo(const bspcheck::BspData &d, const float s[4], const float t[4]) {
  for (const BspTexInfo &ti : d.texinfo) {
    bool same = true;
    for (int j = 0; j < 4; j++)
      same = same && SameBits(ti.s_vector[j], s[j]) && SameBits(ti.t_vector[j], t[j]);
    if (same) return true;
  }
  return false;
}

bool HasPlane(const bspcheck::BspData &d, float nx, float ny, float nz, float dist) {
  for (const BspPlane &p : d.planes)
    if (p.normal[0] == nx && p.normal[1] == ny && p.normal[2] == nz && p.distance == dist)
      return true;
  return false;
}

// A sealed room with a light, a block inside with offsets and scales on its
// sides, and a door.
std::string RoomText() {
  std::string block = BoxBrush({{-32, -32, -64}, {32, 32, 0}}, "wall");
  // Offsets and scales that the bracketed form must carry over unchanged.
  block = std::regex_replace(block, std::regex(" wall 0 0 0 1 1"), " wall 8 -24 0 0.5 2");
  return RoomBrushes(kRoom) + block;
}
std::string RoomEntities() {
  return PointEntity("info_player_start", "64 64 24") + PointEntity("light", "0 0 64") +
         Entity("func_door", BoxBrush({{64, -16, -48}, {80, 16, 32}}, "wall"));
}

// ---- Bracketed texture axes ------------------------------------------------------

TEST_F(EditorMaps, BracketedAxesThatReproduceThePlainProjectionGiveTheSameFile) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:64x64"});
  const std::string plain = World(RoomText()) + RoomEntities();
  const std::string bracketed = ToBracketed(plain);
  ASSERT_NE(bracketed, plain);
  ASSERT_EQ(testkit::CountOf(bracketed, " ] [ "), testkit::CountOf(plain, " wall "));
  Compile("plain", plain);
  Compile("bracketed", bracketed);
  ExpectSameOutputs("plain", "bracketed");
  const bspcheck::BspData d = Load("bracketed");
  // The block's scaled sides: s = (1, 0, 0) / 0.5 with offset 8 on its top.
  const float s[4] = {2, 0, 0, 8}, t[4] = {0, -0.5f, 0, -24};
  EXPECT_TRUE(HasTexInfo(d, s, t));
}

TEST_F(EditorMaps, RotatedAndScaledAxesAreStoredAsGivenDividedByTheirScales) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:64x64", "floor:64x64"});
  // A block whose top side (normal +z) has axes turned by 30 degrees; the
  // rotation value is already in them and must not turn them again.
  const Box b = {{-32, -32, -64}, {32, 32, 0}};
  struct Case {
    const char *tail;
    float su, sv;
  } cases[] = {{" 30 0.25 3\n", 0.25f, 3.0f}, {" 30 0 0\n", 1.0f, 1.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tail);
    std::string top = mapsource::BoxSide(b, 2, 1, "floor");
    top.replace(top.find(" 0 0 0 1 1\n"), std::string::npos,
                std::string(" [ 0.866025 0.5 0 60.2351 ] [ -0.5 0.866025 0 -12.75 ]") + c.tail);
    std::string block = "{\n" + top;
    for (int axis = 0; axis < 3; axis++)
      for (int sign : {1, -1})
        if (axis != 2 || sign != 1) block += mapsource::BoxSide(b, axis, sign, "wall");
    block += "}\n";
    Compile("turned", World(RoomBrushes(kRoom) + block) + PointEntity("light", "0 0 64"));
    const bspcheck::BspData d = Load("turned");
    const float s[4] = {(float)0.866025 / c.su, (float)0.5 / c.su, 0, (float)60.2351},
                t[4] = {(float)-0.5 / c.sv, (float)0.866025 / c.sv, 0, (float)-12.75};
    EXPECT_TRUE(HasTexInfo(d, s, t));
    // That record is the only one of "floor" (texture 1).
    int floor_infos = 0;
    for (const BspTexInfo &ti : d.texinfo) floor_infos += ti.texture_index == 1;
    EXPECT_EQ(floor_infos, 1);
  }
}

TEST_F(EditorMaps, AMixedMapReadsBracketedNumbersAsDecimalsAndPlainOnesAsIntegers) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:64x64"});
  // A block whose +x side lies at 40.5 and whose top at 16.75: written in the
  // bracketed form they stay fractional; the same sides written plainly are
  // read as 40 and 16.
  auto block = [](bool bracketed) {
    const std::string ax = bracketed ? " [ 0 1 0 0.5 ] [ 0 0 -1 0 ] 0 1 1\n" : " 0 0 0 1 1\n";
    const std::string az = bracketed ? " [ 1 0 0 0 ] [ 0 -1 0 0.25 ] 0 1 1\n" : " 0 0 0 1 1\n";
    return "{\n"
           "( 40.5 32 16.75 ) ( 40.5 32 -64 ) ( 40.5 -32 -64 ) wall" +
           ax +
           "( -32 -32 16.75 ) ( -32 -32 -64 ) ( -32 32 -64 ) wall 0 0 0 1 1\n"
           "( -32 32 16.75 ) ( -32 32 -64 ) ( 40.5 32 -64 ) wall 0 0 0 1 1\n"
           "( 40.5 -32 16.75 ) ( 40.5 -32 -64 ) ( -32 -32 -64 ) wall 0 0 0 1 1\n"
           "( 40.5 32 16.75 ) ( 40.5 -32 16.75 ) ( -32 -32 16.75 ) wall" +
           az +
           "( -32 -32 -64 ) ( 40.5 -32 -64 ) ( 40.5 32 -64 ) wall 0 0 0 1 1\n"
           "}\n";
  };
  Compile("mixed", World(RoomBrushes(kRoom) + block(true)) + PointEntity("light", "0 0 64"));
  const bspcheck::BspData mixed = Load("mixed");
  EXPECT_TRUE(HasPlane(mixed, 1, 0, 0, 40.5f));
  EXPECT_TRUE(HasPlane(mixed, 0, 0, 1, 16.75f));
  const float s[4] = {0, 1, 0, 0.5f}, t[4] = {0, 0, -1, 0};
  EXPECT_TRUE(HasTexInfo(mixed, s, t));
  const float s2[4] = {1, 0, 0, 0}, t2[4] = {0, -1, 0, 0.25f};
  EXPECT_TRUE(HasTexInfo(mixed, s2, t2));

  Compile("plain", World(RoomBrushes(kRoom) + block(false)) + PointEntity("light", "0 0 64"));
  const bspcheck::BspData plain = Load("plain");
  EXPECT_FALSE(HasPlane(plain, 1, 0, 0, 40.5f));
  EXPECT_TRUE(HasPlane(plain, 1, 0, 0, 40));
  EXPECT_TRUE(HasPlane(plain, 0, 0, 1, 16));
}

TEST_F(EditorMaps, MalformedAxisGroupsEndTheRunNamingTheLine) {
  const std::string good =
      "( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) wall [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n";
  auto map = [&](const std::string &bad) {
    // Line 1 "{", 2 the class name, 3 "{", 4 a good side, 5 the bad one.
    return "{\n\"classname\" \"worldspawn\"\n{\n" + good + bad + "}\n}\n";
  };
  const std::string pts = "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) wall ";
  struct Case {
    const char *what;
    std::string side;
    std::string message;
  } cases[] = {
      {"three numbers", pts + "[ 1 0 0 ] [ 0 -1 0 0 ] 0 1 1\n",
       "Line 5: the first texture axis holds fewer than four numbers"},
      {"line ends inside the group", pts + "[ 1 0\n",
       "Line 5: the first texture axis holds fewer than four numbers"},
      {"second group short", pts + "[ 1 0 0 0 ] [ 0 -1 ] 0 1 1\n",
       "Line 5: the second texture axis holds fewer than four numbers"},
      {"not closed", pts + "[ 1 0 0 0 [ 0 -1 0 0 ] 0 1 1\n",
       "Line 5: the first texture axis is not closed by ']' ('[' found)"},
      {"five numbers", pts + "[ 1 0 0 0 ] [ 0 -1 0 0 7 ] 0 1 1\n",
       "Line 5: the second texture axis is not closed by ']' ('7' found)"},
      {"line ends before ]", pts + "[ 1 0 0 0 ] [ 0 -1 0 0\n",
       "Line 5: the second texture axis is not closed by ']'"},
      {"a word", pts + "[ 1 zero 0 0 ] [ 0 -1 0 0 ] 0 1 1\n",
       "Line 5: the first texture axis holds 'zero', which is not a number"},
      {"a number with a tail", pts + "[ 1 0 0 0 ] [ 0 -1 0 0.5x ] 0 1 1\n",
       "Line 5: the second texture axis holds '0.5x', which is not a number"},
      {"second group missing", pts + "[ 1 0 0 0 ] 0 1 1\n",
       "Line 5: the second texture axis is missing ('[' expected, '0' found)"},
      {"comment instead of the second group", pts + "[ 1 0 0 0 ] // axes\n",
       "Line 5: the second texture axis is missing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectParseFatal(Kilnar("bad", map(c.side)), "bad", c.message, 5);
  }
}

TEST_F(EditorMaps, APlainSyntaxErrorKeepsItsMessageAndGainsTheFileAndLine) {
  const std::string text = World(RoomBrushes(kRoom)) +
                           "{\n\"classname\" \"light\"\n{\n"
                           "( 0 0 64 ( 0 64 64 ) ( 64 64 64 ) wall 0 0 0 1 1\n}\n}\n";
  // The world block ends on its "}" line; the broken side is three lines on.
  const int world_lines = testkit::CountOf(World(RoomBrushes(kRoom)), "\n");
  ExpectParseFatal(Kilnar("bad", text), "bad", "parsing brush", world_lines + 4);
}

// ---- Damaged numbers and projections of bracketed sides ----------------------------

// Every number of a bracketed side must be a decimal number whose float is
// finite: anything else ends the run with the line (of the point, when a
// coordinate is at fault), before any duplicate-plane test.
TEST_F(EditorMaps, ADamagedNumberOfABracketedSideEndsTheRunNamingItsLine) {
  const std::string good =
      "( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) wall [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n";
  auto map = [&](const std::string &bad) {
    // Line 1 "{", 2 the class name, 3 "{", 4 a good side, 5 the bad one.
    return "{\n\"classname\" \"worldspawn\"\n{\n" + good + bad + "}\n}\n";
  };
  const std::string axes = " wall [ 1 0 0 0 ] [ 0 -1 0 0 ] ";
  struct Case {
    const char *what;
    std::string side;
    std::string message;
    int line;
  } cases[] = {
      {"a word for a coordinate", "( 0 0 0 ) ( abc 0 0 ) ( 64 64 0 )" + axes + "0 1 1\n",
       "Line 5: the second point holds 'abc', which is not a number", 5},
      {"not a number", "( nan 0 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "0 1 1\n",
       "Line 5: the first point holds 'nan', which is not a number", 5},
      {"infinity", "( 0 0 0 ) ( 64 0 0 ) ( 64 64 inf )" + axes + "0 1 1\n",
       "Line 5: the third point holds 'inf', which is not a number", 5},
      {"past a float", "( 0 0 0 ) ( 64 0 1e39 ) ( 64 64 0 )" + axes + "0 1 1\n",
       "Line 5: the second point holds '1e39', which is not a number", 5},
      {"hexadecimal", "( 0 0x10 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "0 1 1\n",
       "Line 5: the first point holds '0x10', which is not a number", 5},
      {"a point on a line of its own", "( 0 0 0 )\n( 64 nan 0 )\n( 64 64 0 )" + axes + "0 1 1\n",
       "Line 6: the second point holds 'nan', which is not a number", 6},
      {"an axis of infinity",
       "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) wall [ inf 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n",
       "Line 5: the first texture axis holds 'inf', which is not a number", 5},
      {"a hexadecimal offset",
       "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) wall [ 1 0 0 0 ] [ 0 -1 0 0x10 ] 0 1 1\n",
       "Line 5: the second texture axis holds '0x10', which is not a number", 5},
      {"a rotation that is a word", "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "abc 1 1\n",
       "Line 5: the rotation is 'abc', which is not a number", 5},
      {"a scale of nan", "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "0 nan 1\n",
       "Line 5: the x scale is 'nan', which is not a number", 5},
      {"a scale of inf", "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "0 1 inf\n",
       "Line 5: the y scale is 'inf', which is not a number", 5},
      {"a scale that is a word", "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 )" + axes + "0 abc 1\n",
       "Line 5: the x scale is 'abc', which is not a number", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = Kilnar("bad", map(c.side));
    ExpectParseFatal(r, "bad", c.message, c.line);
    EXPECT_EQ(r.out.find("duplicate plane"), std::string::npos) << r.out;
  }
  // The plain form keeps its integer reading: a word reads as 0.
  const RunResult plain =
      Kilnar("plain", map("( 0 0 0 ) ( 64 abc 0 ) ( 64 64 0 ) wall 0 0 0 1 1\n"), {"-nofill"});
  EXPECT_EQ(plain.exit_code, 0) << plain.out;
}

// A bracketed projection that cannot light its face is warned of with the
// line and the texture, and the face gets the plain form's projection: the
// file is the one of the map with that side written plainly, and glowen
// lights it.
TEST_F(EditorMaps, ABracketedProjectionThatCannotLightItsFaceGetsThePlainOneWithAWarning) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:64x64"});
  const std::string top = "( 32 32 0 ) ( 32 -32 0 ) ( -32 -32 0 ) wall";
  // A block whose top side (normal +z) carries the projection under test.
  auto text = [&](const std::string &projection) {
    std::string block = BoxBrush({{-32, -32, -64}, {32, 32, 0}}, "wall");
    const size_t at = block.find("( 32 -32 0 ) ( -32 -32 0 ) ( -32 32 0 )");
    const size_t line_start = block.rfind('\n', at) + 1;
    const size_t line_end = block.find('\n', at);
    block.replace(line_start, line_end - line_start, top + projection);
    return World(RoomBrushes(kRoom) + block) + PointEntity("light", "0 0 64");
  };
  const std::string plain_text = text(" 0 0 0 1 1");
  Compile("plain", plain_text);
  const int line = testkit::CountOf(plain_text.substr(0, plain_text.find(top)), "\n") + 1;
  struct Case {
    const char *what;
    std::string projection;
    std::string reason;
  } cases[] = {
      {"a zero axis", " [ 0 0 0 0 ] [ 0 -1 0 0 ] 0 1 1", "an axis of length zero"},
      {"an axis along the normal", " [ 0 0 1 0 ] [ 0 -1 0 0 ] 0 1 1",
       "an axis along the face's normal"},
      {"parallel axes", " [ 1 0 0 0 ] [ 1 0 0 0 ] 0 1 1",
       "a texture plane perpendicular to the face"},
      {"a texture plane across the face", " [ 1 0 1 0 ] [ 1 0 -1 0 ] 0 1 1",
       "a texture plane perpendicular to the face"},
      {"a denormal axis", " [ 1e-40 0 0 0 ] [ 0 -1 0 0 ] 0 1 1",
       "a texture step that does not fit a float"},
      {"a small axis under a huge scale", " [ 1e-9 0 0 0 ] [ 0 -1 0 0 ] 0 1e31 1",
       "a texture step that does not fit a float"},
      {"huge offsets", " [ 1 0 0 0 ] [ 0 -1 0 3e7 ] 0 1 1",
       "texture coordinates too large to measure the face"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = Compile("bad", text(c.projection));
    EXPECT_EQ(testkit::CountOf(r.out, "WARNING: Line "), 1) << r.out;
    EXPECT_NE(r.out.find("WARNING: Line " + std::to_string(line) +
                         ": the texture projection of wall cannot light its face (" + c.reason +
                         "); the face gets the plain projection\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadFile(Out("bad", ".bsp")) == ReadFile(Out("plain", ".bsp")));
    const RunResult lit = testkit::Run(testkit::GlowenPath(), {Out("bad", ".bsp").string()});
    EXPECT_EQ(lit.exit_code, 0) << lit.out;
  }
}

// ---- Archive lists ------------------------------------------------------------------

// A room in which each texture of names is used by one brush.
std::string RoomUsing(const std::vector<std::string> &names, const std::string &wad) {
  std::string brushes = RoomBrushes(kRoom);
  int x = -96;
  for (const std::string &name : names) {
    brushes += BoxBrush({{x, -16, -64}, {x + 16, 16, -32}}, name);
    x += 32;
  }
  return World(brushes, wad) + PointEntity("light", "0 0 64");
}

TEST_F(EditorMaps, EveryArchiveOfAListIsReadAndATextureComesFromTheFirstThatHoldsIt) {
  MakeWad(tree_.game() / "gfx/a.wad", {"stone:16x16", "both:16x16"});
  MakeWad(tree_.game() / "gfx/b.wad", {"metal:32x32", "both:64x32"});
  struct Case {
    const char *wad;
    uint32_t both_width;
  } cases[] = {{"gfx/a.wad;gfx/b.wad", 16}, {"gfx/b.wad;gfx/a.wad", 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wad);
    const RunResult r = Compile("list", RoomUsing({"stone", "metal", "both"}, c.wad));
    EXPECT_EQ(r.out.find("WARNING: wadfile"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::CountOf(r.out, "WARNING: texture wall not found\n"), 1) << r.out;
    const bspcheck::BspData d = Load("list");
    ASSERT_EQ(d.TextureCount(), 4);       // wall, stone, metal, both
    EXPECT_EQ(TextureOf(d, 0).name, "");  // wall is in neither archive
    EXPECT_EQ(TextureOf(d, 1).name, "stone");
    EXPECT_EQ(TextureOf(d, 2).name, "metal");
    EXPECT_EQ(TextureOf(d, 2).width, 32u);
    EXPECT_EQ(TextureOf(d, 3).name, "both");
    EXPECT_EQ(TextureOf(d, 3).width, c.both_width);
  }
}

// An empty entry, or one whose head claims more than the entry holds, in the
// first archive of the list is passed over with a warning naming the
// archive, and the texture comes from the next archive that holds it.
TEST_F(EditorMaps, AnEmptyOrDamagedEntryOfTheFirstArchiveLetsTheNextArchiveGiveTheTexture) {
  const fs::path first = tree_.game() / "gfx/a.wad";
  MakeWad(tree_.game() / "gfx/b.wad", {"both:64x32"});
  struct Case {
    const char *what;
    int field;  // byte of the first entry's directory record (4: size) or head (16: width)
    int32_t value;
    std::string why;
  } cases[] = {
      {"empty", 4, 0, "it is empty"},
      {"a width of 4096 in 380 bytes", 16, 4096,
       "image 0 (65536 bytes at 40) does not lie inside the entry of 380 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MakeWad(first, {"both:16x16"});
    std::string bytes = ReadFile(first);
    int32_t dir, data;
    std::memcpy(&dir, bytes.data() + 8, 4);
    std::memcpy(&data, bytes.data() + dir, 4);
    const size_t at = c.field == 4 ? (size_t)dir + 4 : (size_t)data + 16;
    std::memcpy(bytes.data() + at, &c.value, 4);
    testkit::WriteFile(first, bytes);
    const RunResult r = Compile("list", RoomUsing({"both"}, "gfx/a.wad;gfx/b.wad"));
    // The warning names the archive as it was opened (gfx/a.wad below the
    // game directory).
    const size_t warning = r.out.find("WARNING: texture both in ");
    ASSERT_NE(warning, std::string::npos) << r.out;
    const std::string line = r.out.substr(warning, r.out.find('\n', warning) - warning);
    EXPECT_NE(line.find("gfx/a.wad is passed over: " + c.why), std::string::npos) << line;
    EXPECT_EQ(r.out.find("WARNING: texture both not found"), std::string::npos) << r.out;
    const bspcheck::BspData d = Load("list");
    EXPECT_EQ(TextureOf(d, 1).name, "both");
    EXPECT_EQ(TextureOf(d, 1).width, 64u);
  }
}

TEST_F(EditorMaps, ArchivesAreFoundByFileNameInTheGameDirectoryAndTheWadpathFolders) {
  const fs::path elsewhere = tree_.base() / "editor" / "textures";
  MakeWad(elsewhere / "far.wad", {"stone:16x16"});
  MakeWad(tree_.game() / "near.wad", {"metal:16x16"});
  MakeWad(tree_.base() / "abs.wad", {"wall:16x16"});
  // Paths from the designer's machine: only the file names mean anything.
  const std::string wad =
      "C:\\editor\\far.wad;/home/someone/near.wad;" + (tree_.base() / "abs.wad").string();
  const std::string text = RoomUsing({"stone", "metal"}, wad);

  // Without -wadpath far.wad is nowhere: warned of, skipped.
  RunResult r = Compile("found", text);
  EXPECT_NE(r.out.find("WARNING: wadfile C:\\editor\\far.wad not found, skipped\n"),
            std::string::npos)
      << r.out;
  bspcheck::BspData d = Load("found");
  EXPECT_EQ(TextureOf(d, 0).name, "wall");  // the absolute path, as it stands
  EXPECT_EQ(TextureOf(d, 1).name, "");
  EXPECT_EQ(TextureOf(d, 2).name, "metal");  // near.wad by its name in the game directory

  // The folders of -wadpath are searched in order.
  r = Compile("found", text,
              {"-wadpath", (tree_.base() / "none").string(), "-wadpath", elsewhere.string()});
  EXPECT_EQ(r.out.find("WARNING: wadfile"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wadfile: " + (elsewhere / "far.wad").string() + "\n"), std::string::npos)
      << r.out;
  d = Load("found");
  EXPECT_EQ(TextureOf(d, 1).name, "stone");
}

TEST_F(EditorMaps, AListOfWhichNoArchiveIsFoundEndsTheRunLikeAMissingArchive) {
  const RunResult r = Kilnar("none", RoomUsing({}, "gfx/x.wad;y.wad"));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("WARNING: wadfile gfx/x.wad not found, skipped\n"), std::string::npos);
  EXPECT_NE(r.out.find("WARNING: wadfile y.wad not found, skipped\n"), std::string::npos);
  const std::string tail = std::string(kBanner) + "Error opening " + tree_.game().string() +
                           "//gfx/x.wad: No such file or directory\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_FALSE(FileExists(Out("none", ".bsp")));
}

TEST_F(EditorMaps, AValueWithoutSemicolonIsSearchedLikeAnEntryOfAList) {
  const fs::path elsewhere = tree_.base() / "textures";
  MakeWad(elsewhere / "a.wad", {"wall:16x16"});
  // Nowhere to be found without -wadpath: the run ends as it always did.
  RunResult r = Kilnar("one", RoomUsing({}, "a.wad"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("WARNING: wadfile"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error opening " + tree_.game().string() + "//a.wad: "), std::string::npos)
      << r.out;
  // Found by its file name in a -wadpath folder, as an entry of a list is,
  // whatever path the value gives; a trailing ';' changes nothing.
  for (const char *value : {"a.wad", "a.wad;", "../../../../texture-wads/a.wad",
                            "C:\\levels\\wads\\a.wad", "C:/levels/wads/a.wad"}) {
    SCOPED_TRACE(value);
    r = Compile("one", RoomUsing({}, value), {"-wadpath", elsewhere.string()});
    EXPECT_NE(r.out.find("wadfile: " + (elsewhere / "a.wad").string() + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(TextureOf(Load("one"), 0).name, "wall");
  }
}

TEST_F(EditorMaps, AnimationFramesAreTakenFromEveryArchiveOfTheList) {
  MakeWad(tree_.game() / "gfx/a.wad", {"+0BTN:16x16", "+2BTN:16x16", "wall:16x16"});
  MakeWad(tree_.game() / "gfx/b.wad", {"+1BTN:32x32", "+2BTN:64x64", "+AAX:16x16"});
  const RunResult r = Compile("frames", RoomUsing({"+0BTN"}, "gfx/a.wad;gfx/b.wad"));
  EXPECT_NE(r.out.find("added 2 texture frames\n"), std::string::npos) << r.out;
  const bspcheck::BspData d = Load("frames");
  ASSERT_EQ(d.TextureCount(), 4);  // wall, +0BTN, +1BTN, +2BTN
  EXPECT_EQ(TextureOf(d, 1).name, "+0BTN");
  EXPECT_EQ(TextureOf(d, 2).name, "+1BTN");
  EXPECT_EQ(TextureOf(d, 2).width, 32u);
  EXPECT_EQ(TextureOf(d, 3).name, "+2BTN");
  EXPECT_EQ(TextureOf(d, 3).width, 16u);  // the first archive's
  // Offsets run on without gaps: each entry starts where the one before ended.
  EXPECT_EQ(d.TextureOffset(2), d.TextureOffset(1) + 40 + 16 * 16 * 85 / 64);
}

TEST_F(EditorMaps, TheWadpathOptionNeedsAFolderAndMatchesOnlyItsWholeName) {
  const RunResult last = testkit::Run(testkit::KilnarPath(), {"-wadpath"}, {}, 60);
  EXPECT_EQ(last.exit_code, 1);
  EXPECT_NE(last.out.find(std::string(kBanner) + "usage: kilnar [options] sourcefile [destfile]\n"),
            std::string::npos)
      << last.out;
  const RunResult longer = testkit::Run(testkit::KilnarPath(), {"-wadpaths", "x", "y.map"}, {}, 60);
  EXPECT_EQ(longer.exit_code, 1);
  EXPECT_NE(longer.out.find("kilnar: Unknown option '-wadpaths'\n"), std::string::npos)
      << longer.out;
}

// ---- Groups and detail brushes -----------------------------------------------------

// The world's brushes, then those of the entity, as if they stood at the end
// of the world's block.
TEST_F(EditorMaps, GroupAndDetailBrushesGiveTheFileOfTheMapWithThemInTheWorld) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:16x16", "crate:16x16", "trim:16x16"});
  const std::string g1 = BoxBrush({{-96, -96, -64}, {-64, -64, -32}}, "crate") +
                         BoxBrush({{-96, 64, -64}, {-64, 96, 0}}, "wall");
  const std::string g2 = BoxBrush({{64, 64, -64}, {96, 96, -16}}, "trim");
  const std::string rest = PointEntity("light", "0 0 64") +
                           Entity("func_door", BoxBrush({{0, -16, -64}, {16, 16, 0}}, "wall")) +
                           PointEntity("info_player_start", "32 32 24");
  const std::string moved = World(RoomBrushes(kRoom) + g1 + g2) + rest;
  Compile("moved", moved);
  for (const char *classname : {"func_group", "func_detail", "func_detail_wall"}) {
    SCOPED_TRACE(classname);
    const std::string grouped =
        World(RoomBrushes(kRoom)) + Entity(classname, g1) + Entity("func_group", g2) + rest;
    const RunResult r = Compile("grouped", grouped);
    // The groups count in no statistic: world, light, door, player start.
    EXPECT_NE(r.out.find("    4 entities\n"), std::string::npos) << r.out;
    ExpectSameOutputs("moved", "grouped");
  }
  const bspcheck::BspData d = Load("grouped");
  EXPECT_EQ(d.models.size(), 2u);
  EXPECT_EQ(d.entities.find("func_group"), std::string::npos);
  EXPECT_EQ(d.entities.find("func_detail"), std::string::npos);
}

TEST_F(EditorMaps, OtherBrushEntitiesKeepTheirModelNumbersInOrder) {
  MakeWad(tree_.game() / "gfx/a.wad", {"wall:16x16", "door:16x16"});
  auto brush = [](int x) { return BoxBrush({{x, -16, -64}, {x + 16, 16, -32}}, "door"); };
  const std::string text = World(RoomBrushes(kRoom)) + Entity("func_door", brush(-96)) +
                           Entity("func_group", brush(-64)) + Entity("func_wall", brush(-32)) +
                           Entity("func_detail", brush(0)) +
                           Entity("func_detail_illusionary", brush(32)) +
                           Entity("func_detail_wall", brush(64)) + PointEntity("light", "0 0 64");
  Compile("models", text);
  const bspcheck::BspData d = Load("models");
  ASSERT_EQ(d.models.size(), 4u);  // the world, the door, the wall, the illusionary brush
  const std::vector<std::pair<std::string, float>> expect = {
      {"func_door", -96}, {"func_wall", -32}, {"func_detail_illusionary", 32}};
  for (size_t i = 0; i < expect.size(); i++) {
    SCOPED_TRACE(expect[i].first);
    const std::string block =
        "\"model\" \"*" + std::to_string(i + 1) + "\"\n\"classname\" \"" + expect[i].first + "\"\n";
    EXPECT_NE(d.entities.find(block), std::string::npos) << d.entities;
    // The model is the entity's own brush.
    EXPECT_NEAR(d.models[i + 1].bounds_min[0], expect[i].second, 1.5);
  }
  for (const char *dropped : {"func_group", "\"func_detail\"", "func_detail_wall"})
    EXPECT_EQ(d.entities.find(dropped), std::string::npos) << dropped;
}

}  // namespace
