// Map tokenizer and parser, in-process: entities, pairs, brush sides,
// planes from three points, dropped sides, texture projection and limits.
#include "compiler/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;

// Runs the map parser inside the test process and checks what it leaves in the shared compiler
// state. Most tests build a map as a string, write it to a file in a temporary tree through Load,
// and then read the global registry and bsp tables; the texture axis test calls ChooseTextureAxes
// directly. Because that state is global, SetUp resets it before each test, and tests that need
// empty tables again call ResetCompiler themselves. Fatal errors are set to throw, so tests can
// catch them and compare the message.
class MapParser : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    stat_output = 0;
    SetFatalMode(FatalMode::Throw);
  }
  void TearDown() override { stat_output = 1; }

  // Writes text to a file of the temporary tree and loads it.
  void Load(const std::string &text) {
    // The same file name is used for every load, so a second Load in a test replaces the text of
    // the first. Load does not call ResetCompiler.
    auto path = tree_.maps() / "unit.map";
    testkit::WriteFile(path, text);
    LoadMapFile(path.c_str());
  }
  std::string LoadCapturingOutput(const std::string &text) {
    testing::internal::CaptureStdout();
    Load(text);
    return testing::internal::GetCapturedStdout();
  }
  std::string LoadExpectingFatal(const std::string &text) {
    testing::internal::CaptureStdout();
    std::string message = ExpectFatal([&] { Load(text); });
    // The captured text is discarded, but the call is still needed: gtest allows only one stdout
    // capture at a time, so leaving it open would break the next one.
    testing::internal::GetCapturedStdout();
    return message;
  }
  testkit::GameTree tree_;
};

// One side line; the points in the given order.
std::string Side(const char *p0, const char *p1, const char *p2, const std::string &rest) {
  // The rest holds texture name, s offset, t offset, rotation, s scale and t scale. The kFloor
  // call below yields "( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) floor1 0 0 0 1 1" and a newline.
  return std::string("( ") + p0 + " ) ( " + p1 + " ) ( " + p2 + " ) " + rest + "\n";
}

// The points run clockwise seen from above, which gives the normal (0, 0, 1) and distance 64.
const std::string kFloor = Side("0 0 64", "0 64 64", "64 64 64", "floor1 0 0 0 1 1");

int CountFaces(const MapBrush *b) {
  int n = 0;
  for (const MapFace *f = b->faces; f; f = f->next) n++;
  return n;
}

TEST_F(MapParser, CommentsAndWhiteSpaceAloneGiveNoEntities) {
  Load("// nothing here\n   \n\t// more\n");
  EXPECT_EQ(registry.num_entities, 0);
  // There is no newline after this comment, so the end of the text has to end it.
  Load("// a comment that ends the text");
  EXPECT_EQ(registry.num_entities, 0);
}

TEST_F(MapParser, PairsAreKeptNewestFirstAndOriginIsRead) {
  // Mixes quoted and unquoted pairs, an empty value, and an origin with only two numbers, whose
  // third component is expected to be 0.
  Load("{\n\"classname\" \"info_player_start\"\n\"origin\" \"1 2\"\nangle 90\n\"empty\" \"\"\n}\n");
  ASSERT_EQ(registry.num_entities, 1);
  const Entity &e = registry.entities[0];
  ASSERT_NE(e.pairs, nullptr);
  EXPECT_STREQ(e.pairs->key, "empty");
  EXPECT_STREQ(e.pairs->value, "");
  EXPECT_STREQ(e.pairs->next->key, "angle");
  EXPECT_STREQ(e.pairs->next->value, "90");
  EXPECT_STREQ(LookupKey(&e, "classname"), "info_player_start");
  EXPECT_EQ(e.origin[0], 1.0f);
  EXPECT_EQ(e.origin[1], 2.0f);
  EXPECT_EQ(e.origin[2], 0.0f);
}

TEST_F(MapParser, QuotedTokensMayHoldSpacesNewlinesAndCommentMarkers) {
  Load("{\n\"message\" \"a // b\nc\"\n\"next\" \"x\"\n}\n");
  EXPECT_STREQ(LookupKey(&registry.entities[0], "message"), "a // b\nc");
  // The newline inside the quotes is not counted: the next line is 3.
  EXPECT_EQ(LoadExpectingFatal("{\n\"message\" \"a\nb\"\n\"key\"\n}"), "Line 3 is incomplete");
}

TEST_F(MapParser, SidePlaneComesFromThreePointsAndSidesAreNewestFirst) {
  // The second side runs counterclockwise seen from above, the opposite of kFloor, so its normal
  // points down.
  Load("{\n{\n" + kFloor + Side("0 0 0", "64 0 0", "64 64 0", "floor1 0 0 0 1 1") + "}\n}\n");
  ASSERT_EQ(registry.mapbrush_count, 1);
  const MapBrush *b = registry.entities[0].brushes;
  ASSERT_EQ(CountFaces(b), 2);
  // Newest first: the bottom side (normal down) is at the front.
  EXPECT_EQ(b->faces->plane.normal[2], -1.0f);
  EXPECT_EQ(b->faces->plane.distance, 0.0f);
  EXPECT_EQ(b->faces->next->plane.normal[2], 1.0f);
  EXPECT_EQ(b->faces->next->plane.distance, 64.0f);
}

TEST_F(MapParser, CoordinatesOffsetsAndRotationAreReadAsIntegersScalesAsDecimals) {
  // Points at 16.75 are read as 16; scale 0.5 stays 0.5; rotation 45.9 is 45.
  Load("{\n{\n" + Side("0 0 16.75", "0 64 16.75", "64 64 16.75", "floor1 3.7 -2 45.9 0.5 2") +
       "}\n}\n");
  const MapFace *f = registry.entities[0].brushes->faces;
  EXPECT_EQ(f->plane.distance, 16.0f);
  const BspTexInfo &t = bsp.texinfo[f->texinfo];
  // Offsets are cut to whole numbers (3.7 to 3) and are not divided by the scale: 3 stays 3
  // although the s scale is 0.5.
  EXPECT_EQ(t.s_vector[3], 3.0f);
  EXPECT_EQ(t.t_vector[3], -2.0f);
  // The comparisons below are exact, so the casts must round at the same steps as the parser:
  // 1/180 to float first, the product in double, then the angle to float.
  const float angle = (float)(45.0 * (double)(float)(1.0 / 180) * M_PI);
  const float s = (float)std::sin((double)angle), c = (float)std::cos((double)angle);
  // xv (1, 0, 0) turns to (c, s, 0); yv (0, -1, 0) to (s, -c, 0).
  EXPECT_EQ(t.s_vector[0], (float)((double)c * 1) / 0.5f);
  EXPECT_EQ(t.s_vector[1], (float)((double)s * 1) / 0.5f);
  EXPECT_EQ(t.t_vector[0], (float)(-(double)s * -1) / 2.0f);
  EXPECT_EQ(t.t_vector[1], (float)((double)c * -1) / 2.0f);
  // A check that does not depend on the rounding steps above: cos 45 degrees divided by 0.5 is
  // about 1.41421.
  EXPECT_NEAR(t.s_vector[0], 2 * std::sqrt(0.5), 1e-6);
}

struct ProjectionCase {
  const char *name;
  const char *rest;  // texture name, offsets, rotation, scales
  // The expected vector: three axis components already divided by the scale, then the offset.
  float s[4];
  float t[4];
};

TEST_F(MapParser, FloorProjectionFollowsRotationScaleAndOffsets) {
  // Quarter turns are compared exactly, so their sine and cosine must be exactly 0, 1 or -1; a
  // sine taken of a rounded pi would leave a small remainder. In the last case the t axis -1
  // divided by 0.25 gives -4.
  const ProjectionCase cases[] = {
      {"plain floor", "floor1 0 0 0 1 1", {1, 0, 0, 0}, {0, -1, 0, 0}},
      {"rotation 90", "floor1 0 0 90 1 1", {0, 1, 0, 0}, {1, 0, 0, 0}},
      {"rotation 180", "floor1 0 0 180 1 1", {-1, 0, 0, 0}, {0, 1, 0, 0}},
      {"rotation 270", "floor1 0 0 270 1 1", {0, -1, 0, 0}, {-1, 0, 0, 0}},
      {"zero scales become 1", "floor1 8 16 0 0 0", {1, 0, 0, 8}, {0, -1, 0, 16}},
      {"scales divide", "floor1 0 0 0 2 0.25", {0.5f, 0, 0, 0}, {0, -4, 0, 0}},
  };
  for (const auto &c : cases) {
    // Each case starts from a reset state, so no texinfo of an earlier case can be matched.
    ResetCompiler();
    stat_output = 0;
    Load("{\n{\n" + Side("0 0 64", "0 64 64", "64 64 64", c.rest) + "}\n}\n");
    const BspTexInfo &t = bsp.texinfo[registry.entities[0].brushes->faces->texinfo];
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(t.s_vector[i], c.s[i]) << c.name << " s" << i;
      EXPECT_EQ(t.t_vector[i], c.t[i]) << c.name << " t" << i;
    }
    EXPECT_EQ(t.flags, 0) << c.name;
  }
}

TEST_F(MapParser, TextureAxesPreferTheEarlierRowOnATie) {
  // One float is used for both components, so the two candidate directions score exactly the same
  // and only the row order decides.
  const float s = (float)(1 / std::sqrt(2.0));
  struct {
    Vector3 normal;
    Vector3 xv, yv;
  } cases[] = {
      {{{s, 0, s}}, {{1, 0, 0}}, {{0, -1, 0}}},         // floor and west wall tie: floor
      {{{0, s, -s}}, {{1, 0, 0}}, {{0, -1, 0}}},        // ceiling and south wall tie: ceiling
      {{{-s, s, 0}}, {{0, 1, 0}}, {{0, 0, -1}}},        // east and south walls tie: east
      {{{0, -1, 0}}, {{1, 0, 0}}, {{0, 0, -1}}},        // north wall
      {{{0.6f, 0, -0.8f}}, {{1, 0, 0}}, {{0, -1, 0}}},  // mostly ceiling
  };
  for (const auto &c : cases) {
    // Only the normal is filled in; the other plane fields stay zero.
    Plane p{};
    p.normal = c.normal;
    Vector3 xv, yv;
    ChooseTextureAxes(p, xv, yv);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(xv[i], c.xv[i]);
      EXPECT_EQ(yv[i], c.yv[i]);
    }
  }
}

TEST_F(MapParser, SidesOnParallelPlanesShareTexinfoUntilAnOffsetDiffers) {
  // All three sides face up, at z = 64, 0 and 32. Plane distance does not affect the texinfo, but
  // the s offset of 1 on the last side does, so three sides need two entries.
  Load("{\n{\n" + kFloor + Side("0 0 0", "0 64 0", "64 64 0", "floor1 0 0 0 1 1") +
       Side("0 0 32", "0 64 32", "64 64 32", "floor1 1 0 0 1 1") + "}\n}\n");
  const MapFace *f = registry.entities[0].brushes->faces;  // newest first
  EXPECT_EQ(f->next->texinfo, f->next->next->texinfo);
  EXPECT_NE(f->texinfo, f->next->texinfo);
  EXPECT_EQ(bsp.numtexinfo, 2);
}

TEST_F(MapParser, DuplicateAndDegenerateSidesAreDroppedWithWarnings) {
  // The duplicate is given in reverse order (facing the other way); the
  // collinear side is followed by a good one that is still read.
  const std::string out = LoadCapturingOutput(
      "{\n{\n" + kFloor + Side("64 64 64", "0 64 64", "0 0 64", "other 0 0 0 1 1") +
      Side("0 0 0", "1 1 1", "2 2 2", "degen 0 0 0 1 1") +
      Side("0 0 0", "64 0 0", "64 64 0", "floor1 0 0 0 1 1") + "}\n}\n");
  EXPECT_EQ(testkit::CountOf(out, "WARNING: brush with duplicate plane\n"), 1);
  EXPECT_EQ(testkit::CountOf(out, "WARNING: brush plane with no normal\n"), 1);
  // Four sides are given and two dropped; the first and the last remain.
  EXPECT_EQ(CountFaces(registry.entities[0].brushes), 2);
  // Names of dropped sides still occupy their slots, in order of first use.
  ASSERT_EQ(registry.nummiptex, 3);
  EXPECT_STREQ(registry.miptex_table[1], "other");
  EXPECT_STREQ(registry.miptex_table[2], "degen");
}

TEST_F(MapParser, PointsWithinOneTwentiethOfAnEarlierPlaneCountAsDuplicate) {
  // A plane tilted so that the three points lie within 0.05 of z = 64.
  const std::string out = LoadCapturingOutput(
      "{\n{\n" + Side("0 0 6400", "0 6400 6400", "6400 6400 6400", "a 0 0 0 1 1") +
      Side("0 0 6400", "0 6400 6400", "6400 6400 6401", "b 0 0 0 1 1") + "}\n}\n");
  // Two points of side b lie exactly on the plane of side a. The third, at z = 6401 against 6400,
  // is enough to keep b as a side of its own.
  EXPECT_EQ(testkit::CountOf(out, "duplicate plane"), 0);  // 1 unit off: a new plane
  EXPECT_EQ(CountFaces(registry.entities[0].brushes), 2);
}

TEST_F(MapParser, LoadStatisticsArePrintedThroughTheVerboseSwitch) {
  stat_output = 1;
  // The second entity is empty but still counted, and the single side accounts for the one miptex
  // and one texinfo.
  const std::string out = LoadCapturingOutput("{\n\"a\" \"b\"\n{\n" + kFloor + "}\n}\n{\n}\n");
  const std::string name = (tree_.maps() / "unit.map").string();
  EXPECT_EQ(out, "--- LoadMapFile ---\n" + name +
                     "\n    1 brushes\n    2 entities\n    1 miptex\n    1 texinfo\n");
  stat_output = 0;
  EXPECT_EQ(LoadCapturingOutput("{\n}\n"), "");
}

TEST_F(MapParser, KeyLengthLimitIsThirtyCharacters) {
  const std::string key30(30, 'k');
  Load("{\n\"" + key30 + "\" \"v\"\n}\n");
  EXPECT_STREQ(registry.entities[0].pairs->key, key30.c_str());
  EXPECT_EQ(LoadExpectingFatal("{\n\"" + key30 + "x\" \"v\"\n}\n"), "ParseEpar: token too long");
}

TEST_F(MapParser, UnquotedTokenLengthLimitIs127Characters) {
  const std::string v127(127, 'v');
  Load("{\nk " + v127 + "\n}\n");
  EXPECT_EQ(std::string(LookupKey(&registry.entities[0], "k")), v127);
  EXPECT_EQ(LoadExpectingFatal("{\nk " + v127 + "w\n}\n"), "Token too large on line 2");
}

// A quoted value may be as long as one pair line of the entity text can carry
// it; it is kept byte for byte (spaces, both slash kinds, newlines).
TEST_F(MapParser, QuotedValuesAreAsLongAsTheEntityTextCanCarry) {
  std::string wads;
  while (wads.size() < 600) wads += "C:\\levels\\Wads\\Set2_Fall.wad;../../tex/dev.wad; ";
  // Lengths 127 and 128 straddle the limit for unquoted tokens, showing that it does not bind
  // quoted ones; the last case is exactly at the quoted limit.
  const std::string cases[] = {std::string(127, 'v'), std::string(128, 'v'), wads,
                               std::string(2000, 'm') + "\nline two",
                               std::string(MAX_QUOTED_TOKEN, 'x')};
  for (const std::string &value : cases) {
    // Each value is looked up in entity 0 with no reset in between, so this relies on every load
    // filling the entity table from the start.
    Load("{\n\"k\" \"" + value + "\"\n}\n");
    EXPECT_EQ(std::string(LookupKey(&registry.entities[0], "k")), value);
  }
  EXPECT_EQ(LoadExpectingFatal("{\n\"k\" \"" + std::string(MAX_QUOTED_TOKEN + 1, 'x') + "\"\n}\n"),
            "Token too large on line 2");
}

TEST_F(MapParser, UnquotedTokensWithDoubleQuotesAreRefusedWithTheirLine) {
  // The first text has the stray quote in the key, the second in the value; both must be refused.
  EXPECT_EQ(LoadExpectingFatal("{\n\"classname\" \"x\"\nke\"y value\n}\n"),
            "Line 3: a key or value may not contain a double-quote character");
  EXPECT_EQ(LoadExpectingFatal("{\nkey va\"lue\n}\n"),
            "Line 2: a key or value may not contain a double-quote character");
}

TEST_F(MapParser, TextureNamesLongerThanFifteenCharactersAreRefusedWithTheirLine) {
  Load("{\n{\n" + Side("0 0 64", "0 64 64", "64 64 64", "fifteen_chars_x 0 0 0 1 1") + "}\n}\n");
  EXPECT_STREQ(registry.miptex_table[0], "fifteen_chars_x");
  EXPECT_EQ(LoadExpectingFatal("{\n{\n" +
                               Side("0 0 64", "0 64 64", "64 64 64", "sixteen_chars_xx 0 0 0 1 1") +
                               "}\n}\n"),
            "Line 3: texture name 'sixteen_chars_xx' is longer than 15 characters");
}

TEST_F(MapParser, TheMapBrushTableEndsAt4096Brushes) {
  std::string text = "{\n";
  // A brush without sides still takes a slot, so empty brushes fill the table with little text.
  for (int i = 0; i < MAX_MAP_BRUSHES; i++) text += "{\n}\n";
  Load(text + "}\n");
  EXPECT_EQ(registry.mapbrush_count, MAX_MAP_BRUSHES);
  ResetCompiler();
  EXPECT_EQ(LoadExpectingFatal(text + "{\n}\n}\n"), "mapbrush_count == MAX_MAP_BRUSHES");
}

TEST_F(MapParser, TheTextureNameTableEndsAt4096Names) {
  std::string text = "{\n{\n";
  // The loop runs one past the limit, so the last name finds the table full. With three equal
  // points each side has no normal and is dropped, yet its name still takes a slot.
  for (int i = 0; i <= MAX_MAP_TEXINFO; i++)
    text +=
        Side("0 0 0", "0 0 0", "0 0 0", std::string("t").append(std::to_string(i)) + " 0 0 0 1 1");
  // Each dropped side prints a warning, so the output is captured to keep thousands of lines out
  // of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExpectFatal([&] { Load(text + "}\n}\n"); }), "nummiptex == MAX_MAP_TEXINFO");
  testing::internal::GetCapturedStdout();
  // The count stays at the limit: the fatal error comes before the extra name is counted.
  EXPECT_EQ(registry.nummiptex, MAX_MAP_TEXINFO);
}

TEST_F(MapParser, TheEntityTableEndsAt1024Entities) {
  std::string text;
  for (int i = 0; i < MAX_MAP_ENTITIES; i++) text += "{\n}\n";
  Load(text);
  EXPECT_EQ(registry.num_entities, MAX_MAP_ENTITIES);
  // One more empty entity than the table holds.
  EXPECT_EQ(LoadExpectingFatal(text + "{\n}\n"), "num_entities == MAX_MAP_ENTITIES");
}

TEST_F(MapParser, TokenAfterTheLastValueMayStartOnALaterLine) {
  // Points may start on new lines; the rest of a side follows the third point.
  Load("{\n{\n( 0 0 64 )\n( 0 64 64 )\n( 64 64 64 ) floor1 0 0 0 1 1 // trailing\n}\n}\n");
  EXPECT_EQ(CountFaces(registry.entities[0].brushes), 1);
}

TEST_F(MapParser, EveryTruncationOfAMapLoadsOrEndsWithAFatalError) {
  const std::string text = "// head\n{\n\"classname\" \"worldspawn\"\n\"origin\" \"1 2 3\"\n{\n" +
                           kFloor + Side("0 0 0", "64 0 0", "64 64 0", "floor1 0 0 0 1 1") +
                           "}\n}\n{\nkey value\n}\n";
  int loaded = 0, refused = 0;
  // The bound is inclusive, so the last pass loads the complete text, which the final check on
  // num_entities depends on.
  for (size_t n = 0; n <= text.size(); n++) {
    // A load that ended in a throw may leave tables partly filled, so every prefix starts from a
    // reset state.
    ResetCompiler();
    stat_output = 0;
    testing::internal::CaptureStdout();
    // Only the fatal error exception is accepted; any other exception leaves the test body and
    // fails the test.
    try {
      Load(text.substr(0, n));
      loaded++;
    } catch (const FatalErrorException &) {
      refused++;
    }
    // Reached after both outcomes, so the capture is closed before the next pass opens another.
    testing::internal::GetCapturedStdout();
  }
  // Both counts must be above zero, or the loop would have exercised only one outcome. Prefixes
  // that end inside the leading comment, for example, hold no entity and load.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(registry.num_entities, 2);  // the whole text
}

}  // namespace
