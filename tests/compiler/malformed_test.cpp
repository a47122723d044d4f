// Malformed input given to the real kilnar: map sources that break the rules
// of the tokenizer, the parser and brush building, binary garbage, absurd
// numbers, tables pushed past their limits, damaged WAD2 archives and clip
// hull side files. Each case must end with exit status 1, the banner and a
// message that says what is wrong, within seconds, and leave every input
// file exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compiler/records.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

using testkit::kFatalBanner;
constexpr double kSecondsAllowed = 20;

// ---- Map text --------------------------------------------------------------------

struct P {
  double x, y, z;
};

// One side through three points, texture and projection numbers as written.
std::string Side(P a, P b, P c, const std::string &tex = "wall",
                 const std::string &numbers = "0 0 0 1 1") {
  char buf[512];
  snprintf(buf, sizeof buf, "( %.0f %.0f %.0f ) ( %.0f %.0f %.0f ) ( %.0f %.0f %.0f ) %s %s\n", a.x,
           a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, tex.c_str(), numbers.c_str());
  return buf;
}

// The six sides of an axis-aligned box, normals pointing out.
std::string BoxSides(int x0, int y0, int z0, int x1, int y1, int z1,
                     const std::string &tex = "wall", const std::string &numbers = "0 0 0 1 1") {
  return Side({(double)x0, (double)y0, (double)z0}, {(double)x0, (double)y1, (double)z0},
              {(double)x0, (double)y1, (double)z1}, tex, numbers) +
         Side({(double)x1, (double)y1, (double)z1}, {(double)x1, (double)y1, (double)z0},
              {(double)x1, (double)y0, (double)z0}, tex, numbers) +
         Side({(double)x1, (double)y0, (double)z1}, {(double)x1, (double)y0, (double)z0},
              {(double)x0, (double)y0, (double)z0}, tex, numbers) +
         Side({(double)x0, (double)y1, (double)z0}, {(double)x1, (double)y1, (double)z0},
              {(double)x1, (double)y1, (double)z1}, tex, numbers) +
         Side({(double)x0, (double)y0, (double)z0}, {(double)x1, (double)y0, (double)z0},
              {(double)x1, (double)y1, (double)z0}, tex, numbers) +
         Side({(double)x1, (double)y1, (double)z1}, {(double)x1, (double)y0, (double)z1},
              {(double)x0, (double)y0, (double)z1}, tex, numbers);
}

std::string Box(int x0, int y0, int z0, int x1, int y1, int z1, const std::string &tex = "wall",
                const std::string &numbers = "0 0 0 1 1") {
  return "{\n" + BoxSides(x0, y0, z0, x1, y1, z1, tex, numbers) + "}\n";
}

// A sealed room 0..128 on each axis with 16-unit walls.
std::string Room(const std::string &tex = "wall", const std::string &numbers = "0 0 0 1 1") {
  const int s = 128, w = 16;
  return Box(-w, -w, -w, s + w, s + w, 0, tex, numbers) +
         Box(-w, -w, s, s + w, s + w, s + w, tex, numbers) +
         Box(-w, -w, 0, 0, s + w, s, tex, numbers) + Box(s, -w, 0, s + w, s + w, s, tex, numbers) +
         Box(0, -w, 0, s, 0, s, tex, numbers) + Box(0, s, 0, s, s + w, s, tex, numbers);
}

std::string World(const std::string &brushes, const std::string &pairs = "") {
  return "{\n\"classname\" \"worldspawn\"\n" + pairs + brushes + "}\n";
}

const std::string kPlayer = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 32\"\n}\n";

// 720 twelve-sided prisms, each turned by its own angle: more than 8192
// distinct planes.
std::string ManyPlanes() {
  std::string out;
  const int n = 12;
  for (int b = 0; b < 720; b++) {
    const double cx = (b % 30) * 200, cy = (b / 30) * 200, turn = b * 0.37;
    std::vector<P> ring;
    for (int i = 0; i < n; i++)
      ring.push_back({cx + std::round(60 * std::cos(turn + 2 * M_PI * i / n)),
                      cy + std::round(60 * std::sin(turn + 2 * M_PI * i / n)), 0});
    out += "{\n";
    for (int i = 0; i < n; i++) {
      const P a = ring[i], c = ring[(i + 1) % n];
      out += Side({c.x, c.y, 0}, {a.x, a.y, 0}, {a.x, a.y, 64});
    }
    const double low = -(b % 7), high = 64 + b % 5;
    out += Side({0, 0, low}, {100, 0, low}, {100, 100, low});
    out += Side({100, 100, high}, {100, 0, high}, {0, 0, high});
    out += "}\n";
  }
  return out;
}

// Deterministic bytes of every value (a small linear congruential sequence).
std::string Garbage(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = (char)(seed >> 24);
  }
  return out;
}

// ---- WAD2 archives --------------------------------------------------------------

std::string Le32(int32_t v) {
  std::string out(4, '\0');
  memcpy(out.data(), &v, 4);
  return out;
}

std::string WadEntry(int32_t offset, int32_t size, const std::string &name) {
  std::string entry = Le32(offset) + Le32(size) + std::string(8, '\0') + name;
  entry.resize(32, '\0');
  return entry;
}

// An archive with one 40-byte entry named WALL, the directory after it.
std::string Wad(const std::string &magic = "WAD2", int32_t count = 1, int32_t diroffset = 52,
                int32_t dataoffset = 12, int32_t datasize = 40) {
  return magic + Le32(count) + Le32(diroffset) + std::string(40, 'x') +
         WadEntry(dataoffset, datasize, "WALL");
}

std::string SealedWorldWithWad() { return World(Room(), "\"wad\" \"gfx/bad.wad\"\n") + kPlayer; }

// ---- Cases ---------------------------------------------------------------------

struct BadInput {
  const char *name;
  std::string map;                           // written to maps/bad.map
  std::map<std::string, std::string> files;  // other files, relative to the game directory
  std::vector<std::string> options;          // before the map name
  const char *message;                       // must appear in the line after the banner
  // The message is the whole text after the banner (its own newline
  // included), and the banner and message end the output.
  bool whole = false;
};

void PrintTo(const BadInput &bad, std::ostream *os) { *os << bad.name; }

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Repeat(int n, const std::function<std::string(int)> &part) {
  std::string out;
  for (int i = 0; i < n; i++) out += part(i);
  return out;
}

const std::string kSideFile1 =
    "1\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 0.000000 :    -1    -2\n";

const std::vector<BadInput> &BadInputs() {
  static const std::vector<BadInput> cases = {
      // The tokenizer and the parser.
      {"EntityTextPastTheLump",
       World(Room()) + Repeat(600,
                              [](int i) {
                                return "{\n\"classname\" \"info_note\"\n\"message\" \"" +
                                       std::to_string(i) + std::string(120, 'm') + "\"\n}\n";
                              }),
       {},
       {},
       "Entity text too long"},
      {"BinaryGarbage", Garbage(3000, 7), {}, {}, "ParseEntity: { not found"},
      {"BinaryGarbageAfterAWorld",
       World(Room()) + Garbage(2000, 11),
       {},
       {},
       "ParseEntity: { not found"},
      {"ValueOnTheNextLine",
       "{\n\"classname\"\n\"worldspawn\"\n}\n",
       {},
       {},
       "Line 2 is incomplete",
       true},
      {"EndInsideAPair", "{\n\"classname\"", {}, {}, "Line 2 is incomplete", true},
      {"TextureNameOnTheNextLine",
       World("{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 )\nwall 0 0 0 1 1\n}\n"),
       {},
       {},
       "Line 4 is incomplete",
       true},
      // This message carries a newline of its own.
      {"CommentBetweenTwoCoordinates",
       World("{\n( 0 // 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n}\n"),
       {},
       {},
       "Line 4 is incomplete\n",
       true},
      {"ScaleMissing",
       World("{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1\n}\n"),
       {},
       {},
       "Line 4 is incomplete",
       true},
      {"QuoteInsideAnUnquotedKey",
       "{\nclass\"name worldspawn\n}\n",
       {},
       {},
       "Line 2: a key or value may not contain a double-quote character",
       true},
      {"EndInsideAQuotedToken",
       "{\n\"classname\" \"worlds",
       {},
       {},
       "EOF inside quoted token",
       true},
      {"TokenOf128Characters",
       "{\n\"classname\" " + std::string(128, 'w') + "\n}\n",
       {},
       {},
       "Token too large on line 2",
       true},
      {"NoOpeningBrace",
       "\"classname\" \"worldspawn\"\n",
       {},
       {},
       "ParseEntity: { not found",
       true},
      {"EndWithoutClosingBrace",
       "{\n\"classname\" \"worldspawn\"\n",
       {},
       {},
       "ParseEntity: EOF without closing brace",
       true},
      {"EndInsideABrush",
       "{\n\"classname\" \"worldspawn\"\n{\n" + Side({0, 0, 0}, {0, 1, 0}, {1, 0, 0}),
       {},
       {},
       "ParseEntity: EOF without closing brace",
       true},
      {"KeyOf31Characters",
       "{\n\"" + std::string(31, 'k') + "\" \"v\"\n}\n",
       {},
       {},
       "ParseEpar: token too long",
       true},
      {"PointWithoutParenthesis",
       World("{\n( 0 0 0 ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n}\n"),
       {},
       {},
       "parsing brush",
       true},
      {"PointWithoutItsOpeningParenthesis",
       World("{\n( 0 0 0 ) 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n}\n"),
       {},
       {},
       "parsing brush",
       true},
      {"ParenthesisGluedToANumber",
       World("{\n(0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n}\n"),
       {},
       {},
       "parsing brush",
       true},
      {"EndAfterTwoPoints", "{\n{\n( 0 0 64 ) ( 0 64 64 )\n", {}, {}, "parsing brush", true},
      {"TextureNameOf16Characters",
       World(Box(0, 0, 0, 64, 64, 64, "abcdefghijklmnop")),
       {},
       {},
       "is longer than 15 characters"},
      {"TextureNameOf16CharactersNamesItsLine",
       "{\n{\n( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) abcdefghijklmnop 0 0 0 1 1\n}\n}\n",
       {},
       {},
       "Line 3: texture name 'abcdefghijklmnop' is longer than 15 characters",
       true},
      {"Entities8193",
       World(Room()) +
           Repeat(MAX_MAP_ENTITIES, [](int) { return std::string("{\n\"classname\" \"x\"\n}\n"); }),
       {},
       {},
       "num_entities == MAX_MAP_ENTITIES"},
      // 4097 names on the sides of one brush: the duplicates are dropped, the
      // names stay in the texture name table.
      {"TextureNames4097",
       World("{\n" +
             Repeat(4097,
                    [](int i) {
                      return Side({0, 0, 0}, {0, 64, 0}, {64, 0, 0},
                                  std::string("t").append(std::to_string(i)));
                    }) +
             "}\n"),
       {},
       {},
       "nummiptex == MAX_MAP_TEXINFO"},
      // 4098 sides, each with its own offset, on 683 copies of one box.
      {"TextureInfo4097",
       World(Repeat(683,
                    [](int b) {
                      std::string out = "{\n";
                      const std::string box = BoxSides(0, 0, 0, 64, 64, 64);
                      size_t at = 0;
                      for (int s = 0; s < 6; s++) {
                        const size_t end = box.find('\n', at);
                        std::string line = box.substr(at, end - at);
                        line = line.substr(0, line.find("wall")) + "wall " +
                               std::to_string(b * 6 + s) + " 0 0 1 1\n";
                        out += line;
                        at = end + 1;
                      }
                      return out + "}\n";
                    })),
       {},
       {},
       "numtexinfo == MAX_MAP_TEXINFO"},
      // Brushes without sides: the table is full before any brush is built.
      {"Brushes65537",
       World(Room() + Repeat(MAX_MAP_BRUSHES - 5, [](int) { return std::string("{\n}\n"); })),
       {},
       {},
       "mapbrush_count == MAX_MAP_BRUSHES"},
      // Brush building.
      {"BrushModels300",
       World(Room()) + kPlayer +
           Repeat(300,
                  [](int i) {
                    const int x = 8 + (i % 15) * 8, y = 8 + (i / 15) * 6;
                    return "{\n\"classname\" \"func_wall\"\n" + Box(x, y, 8, x + 4, y + 4, 12) +
                           "}\n";
                  }),
       {},
       {},
       "nummodels == MAX_MAP_MODELS"},
      {"Planes8193", World(ManyPlanes()), {}, {"-noclip"}, "numbrushplanes == MAX_MAP_PLANES"},
      // Prisms of 15, 17 and 40 sides (17 planes with the axial ones, 34
      // corners, 40 points on a face) compile now: the working lists of a
      // brush grow (e2e_manysided_test.cpp, brush_test.cpp).
      {"BrushBeyondTheRange",
       World(Box(20000, 0, 0, 20064, 64, 64)),
       {},
       {},
       "CheckFace: BUGUS_RANGE: "},
      {"HugeCoordinates",
       World(ReplaceAll(Box(0, 0, 0, 64, 64, 64), "64", "99999999999")),
       {},
       {},
       "CheckFace: BUGUS_RANGE: "},
      {"NotANumberCoordinates",
       // Read as atoi reads them: every point is (0, 0, 0), so no side has a normal.
       World("{\n" +
             Repeat(6,
                    [](int) {
                      return std::string(
                          "( nan nan nan ) ( NaN nan nan ) ( nan -nan nan ) wall 0 0 0 1 1\n");
                    }) +
             "}\n"),
       {},
       {},
       "Entity with no valid brushes"},
      {"BrushModelWithoutValidBrushes",
       World(Room()) + kPlayer + "{\n\"classname\" \"func_door\"\n{\n" +
           Side({0, 0, 0}, {1, 1, 1}, {2, 2, 2}) + Side({8, 0, 0}, {0, 8, 0}, {16, -8, 0}) +
           "}\n}\n",
       {},
       {},
       "Entity with no valid brushes"},
      // Damaged texture archives.
      {"MissingArchive", SealedWorldWithWad(), {}, {}, "Error opening"},
      {"ArchiveWithTheWrongMagic",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD3")}},
       {},
       "isn't a wadfile"},
      {"ArchiveShorterThanItsHeader",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", "WAD2"}},
       {},
       "File read failure"},
      {"ArchiveWithANegativeCount",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", -1)}},
       {},
       "negative entry count"},
      {"ArchiveWithANegativeDirectoryOffset",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 1, -52)}},
       {},
       "negative directory offset"},
      {"ArchiveWithAHugeCount",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 0x7fffffff)}},
       {},
       "File read failure"},
      {"ArchiveDirectoryPastTheEnd",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 1, 5000)}},
       {},
       "File read failure"},
      {"ArchiveEntryPastTheEnd",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 1, 52, 12, 100000)}},
       {},
       "File read failure"},
      {"ArchiveEntryWithANegativeOffset",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 1, 52, -12, 40)}},
       {},
       "negative offset or size"},
      {"ArchiveEntryWithANegativeSize",
       SealedWorldWithWad(),
       {{"gfx/bad.wad", Wad("WAD2", 1, 52, 12, -40)}},
       {},
       "negative offset or size"},
      // Clip hull side files joined by -usehulls.
      {"MissingSideFile", World(Room()) + kPlayer, {}, {"-usehulls"}, "Couldn't open"},
      {"SideFileOfGarbage",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", Garbage(500, 3)}, {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "Error parsing"},
      {"SideFileOfAnotherMap",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "5\n0\n0\n0\n0\n0\n\n0\n"}, {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "ReadClipHull: hull had 5 models, base had 1"},
      {"SideFileCutAfterItsHeadNodes",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n"}, {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "Error parsing"},
      {"SideFileWithAChildBeyond16Bits",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 0.000000 : 40000    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "Error parsing"},
      {"SideFileWithANonCanonicalNormal",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : -1.000000 0.000000 0.000000 0.000000 :    -1    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "PlaneTypeForNormal: not a canonical vector"},
      // Side files whose values name nothing in the file: refused with the
      // file and the line before anything is joined.
      {"SideFileWithAHeadPastTheCount",
       World(Room()) + kPlayer,
       {{"maps/bad.h1",
         "1\n9999\n\n1\n    0 : 1.000000 0.000000 0.000000 0.000000 :    -1    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 2: head node 9999 of model 0 is not a clip node of the file, which holds 1"},
      {"SideFileWithAChildPastTheCount",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", kSideFile1},
        {"maps/bad.h2", "1\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 0.000000 :   500    -2\n"}},
       {"-usehulls"},
       "bad.h2 line 5: child 500 of clip node 0 is neither a clip node of the file, which holds 1, "
       "nor a contents code from -6 to -1"},
      {"SideFileWithAChildOfMinus7",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 0.000000 :    -1    -7\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 5: child -7 of clip node 0 is neither a clip node of the file"},
      {"SideFileWithANaN",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : nan nan nan nan :    -1    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 5: plane value nan of clip node 0 is not a finite number"},
      {"SideFileWithAnInfiniteValue",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 inf :    -1    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 5: plane value inf of clip node 0 is not a finite number"},
      {"SideFileWithAZeroNormal",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n1\n    0 : 0 0 0 0 :    -1    -2\n"}, {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 5: the plane normal (0.000000 0.000000 0.000000) of clip node 0 has length "
       "0.000000, not 1"},
      {"SideFileWithMoreNodesCountedThanItHolds",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n3\n    0 : 1.000000 0.000000 0.000000 0.000000 :    -1    -2\n"},
        {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 6: the clip node count is 3, but the file ends after 1 clip node lines"},
      {"SideFileWithANegativeCount",
       World(Room()) + kPlayer,
       {{"maps/bad.h1", "1\n0\n\n-1\n"}, {"maps/bad.h2", kSideFile1}},
       {"-usehulls"},
       "bad.h1 line 4: the clip node count -1 is negative"},
      // An entity update of a damaged BSP file.
      {"EntityUpdateOfGarbage",
       World(Room()) + kPlayer,
       {{"maps/bad.bsp", Garbage(4000, 5)}},
       {"-onlyents"},
       "bad.bsp is version"},
      {"EntityUpdateOfATruncatedFile",
       World(Room()) + kPlayer,
       {{"maps/bad.bsp", Le32(29) + std::string(60, '\0')}},
       {"-onlyents"},
       "shorter than the 124-byte header"},
  };
  return cases;
}

std::string Name(const testing::TestParamInfo<BadInput> &info) { return info.param.name; }

using testkit::FatalMessage;

class MalformedInput : public testing::TestWithParam<BadInput> {};

TEST_P(MalformedInput, EndsWithTheBannerAndAMessageAndLeavesTheInputsAlone) {
  const BadInput &bad = GetParam();
  testkit::GameTree tree;
  const fs::path map = tree.WriteMap("bad.map", bad.map);
  std::map<fs::path, std::string> inputs = {{map, bad.map}};
  for (const auto &[name, bytes] : bad.files) {
    const fs::path path = tree.game() / name;
    fs::create_directories(path.parent_path());
    testkit::WriteFile(path, bytes);
    inputs[path] = bytes;
  }

  std::vector<std::string> args = bad.options;
  args.push_back(map.string());
  const auto start = std::chrono::steady_clock::now();
  const testkit::RunResult r = testkit::Run(testkit::KilnarPath(), args, {}, 120);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(r.exit_code, 1) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  const std::string message = FatalMessage(r.out);
  if (bad.whole) {
    // A parse error names the file and line on one more line after the
    // message (its text is checked by the command-line suite); the message
    // before it is what this table holds.
    testkit::RunResult trimmed = r;
    const std::string context = "in " + map.string() + ", line ";
    const size_t at = trimmed.out.rfind(context);
    if (at != std::string::npos && trimmed.out.find('\n', at) == trimmed.out.size() - 1)
      trimmed.out.erase(at);
    testkit::ExpectFatalEnd(trimmed, bad.message);
  } else {
    EXPECT_NE(message.find(bad.message), std::string::npos)
        << "expected \"" << bad.message << "\" after the banner, got:\n"
        << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  }
  EXPECT_LT(seconds, kSecondsAllowed);
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (const auto &[path, bytes] : inputs)
    EXPECT_TRUE(testkit::ReadFile(path) == bytes) << path << " was changed";
  if (!bad.files.count("maps/bad.bsp")) {
    EXPECT_FALSE(testkit::FileExists(tree.maps() / "bad.bsp")) << "a BSP file was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Kilnar, MalformedInput, testing::ValuesIn(BadInputs()), Name);

// ---- Absurd numbers that the compiler reads as written -------------------------------
//
// Offsets and rotations are read as atoi reads them and scales as atof does,
// so "nan" and numbers past every range give a texture projection that the
// compiler stores as it is. Such a map either fails in the compiler (a scale
// so small that subdivision cannot cut the faces) or compiles, and then the
// lighting tool refuses the projection. Either way the chain ends with a
// clean fatal error, in seconds, and nothing crashes.

struct AbsurdMap {
  const char *name;
  std::string map;
  const char *kilnar_message;  // "" when the map compiles
  const char *glowen_message;  // "" when the file is lit
};

void PrintTo(const AbsurdMap &m, std::ostream *os) { *os << m.name; }
std::string AbsurdName(const testing::TestParamInfo<AbsurdMap> &info) { return info.param.name; }

const std::string kLight = "{\n\"classname\" \"light\"\n\"origin\" \"64 64 64\"\n}\n";

const std::vector<AbsurdMap> &AbsurdMaps() {
  static const std::vector<AbsurdMap> cases = {
      {"ScaleOfATenThousandth", World(Room("wall", "0 0 0 0.0001 0.0001")) + kLight,
       "SubdivideFace: didn't split the polygon", ""},
      {"NegativeScaleNearZero", World(Room("wall", "0 0 0 -1e-30 1")) + kLight,
       "SubdivideFace: didn't split the polygon", ""},
      {"ScaleThatIsNoNumber", World(Room("wall", "0 0 0 nan nan")) + kLight, "",
       "Bad lightmap size"},
      {"ScalePastTheFloatRange", World(Room("wall", "0 0 0 1e39 1e39")) + kLight, "",
       "Texture axis perpendicular to face"},
      {"OffsetsPastTheIntegerRange", World(Room("wall", "99999999999 -99999999999 0 1 1")) + kLight,
       "", "Bad surface extents"},
      {"RotationPastTheIntegerRange", World(Room("wall", "0 0 99999999999 1 1")) + kLight, "", ""},
      {"OffsetsAndRotationThatAreNoNumbers", World(Room("wall", "nan nan nan 1 1")) + kLight, "",
       ""},
      // No world at all: the compiler refuses the map (it wrote a file
      // without models once, which every later tool refused).
      {"EmptyFile", "", "holds no entity", ""},
      {"OnlyComments", "// nothing here\n// at all\n", "holds no entity", ""},
  };
  return cases;
}

class AbsurdNumbers : public testing::TestWithParam<AbsurdMap> {};

TEST_P(AbsurdNumbers, EndTheChainCleanly) {
  const AbsurdMap &m = GetParam();
  testkit::GameTree tree;
  const fs::path map = tree.WriteMap("odd.map", m.map);
  const fs::path bsp = tree.maps() / "odd.bsp";

  auto start = std::chrono::steady_clock::now();
  const testkit::RunResult k = testkit::Run(testkit::KilnarPath(), {map.string()}, {}, 120);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            kSecondsAllowed);
  EXPECT_TRUE(testkit::ReadFile(map) == m.map) << "the map source was changed";
  if (*m.kilnar_message) {
    EXPECT_EQ(k.exit_code, 1) << k.out;
    EXPECT_NE(FatalMessage(k.out).find(m.kilnar_message), std::string::npos) << k.out;
    EXPECT_FALSE(testkit::FileExists(bsp));
    return;
  }
  ASSERT_EQ(k.exit_code, 0) << k.out;
  ASSERT_TRUE(testkit::FileExists(bsp));

  const std::string compiled = testkit::ReadFile(bsp);
  start = std::chrono::steady_clock::now();
  const testkit::RunResult g = testkit::Run(testkit::GlowenPath(), {bsp.string()}, {}, 120);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            kSecondsAllowed);
  EXPECT_TRUE(g.err.empty()) << g.err;
  if (*m.glowen_message) {
    EXPECT_EQ(g.exit_code, 1) << g.out;
    EXPECT_NE(FatalMessage(g.out).find(m.glowen_message), std::string::npos) << g.out;
    EXPECT_TRUE(testkit::ReadFile(bsp) == compiled) << "the refused BSP file was changed";
  } else {
    EXPECT_EQ(g.exit_code, 0) << g.out;
  }
}

INSTANTIATE_TEST_SUITE_P(KilnarThenGlowen, AbsurdNumbers, testing::ValuesIn(AbsurdMaps()),
                         AbsurdName);

}  // namespace

namespace {

// Paths longer than the 1024-byte name buffers are refused by name, whether
// the path itself is too long or only the names made from it would be; a
// folder given as the map source is refused as such.
TEST(MalformedPaths, AreRefusedWithAMessage) {
  testkit::GameTree tree;
  struct Case {
    std::string arg;
    std::vector<std::string> extra;
    const char *message;
  };
  const std::string deep = (tree.maps() / std::string(1500, 'a')).string();
  // Fits the buffer as typed; the ".map" that is added does not.
  const std::string base = (tree.maps() / "").string();
  const std::string edge = base + std::string(1023 - base.size(), 'b');
  std::vector<Case> cases = {
      {deep, {}, "longer than 1023 characters"},
      {edge, {}, "longer than 1023 characters"},
      {(tree.maps() / "x.map").string(), {deep}, "longer than 1023 characters"},
  };
  fs::create_directories(tree.maps() / "folder.map");
  cases.push_back({(tree.maps() / "folder.map").string(), {}, "Is a directory"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg.size());
    std::vector<std::string> args = {c.arg};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const testkit::RunResult r = testkit::Run(testkit::KilnarPath(), args, {}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(FatalMessage(r.out).find(c.message), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

}  // namespace
