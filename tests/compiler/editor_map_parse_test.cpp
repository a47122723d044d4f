// The map parser on editors' maps, in-process: bracketed sides beside plain
// ones, group and detail brushes moved to the world, and the file and line
// that a parse error names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/map.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;

// Runs the map parser inside the test process and checks what it leaves in the globals registry
// and bsp. A test hands its map text to Load, which writes it to path_ and parses it from there,
// so error messages name that path.
class EditorMapParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parser fills globals that outlive a test, so counts such as num_entities would otherwise
    // carry over from the one before.
    ResetCompiler();
    stat_output = 0;
    // A fatal error now throws, which lets ExpectFatal return its message while the process goes
    // on.
    SetFatalMode(FatalMode::Throw);
    path_ = (tree_.maps() / "unit.map").string();
  }
  void TearDown() override { stat_output = 1; }

  void Load(const std::string &text) {
    testkit::WriteFile(path_, text);
    LoadMapFile(path_.c_str());
  }

  testkit::GameTree tree_;
  std::string path_;
};

// A brush of one side only: enough to tell brushes apart by the side's plane.
std::string MarkerBrush(int height) {
  const std::string h = std::to_string(height);
  // With the points in this order the normal is +z, so the plane's distance equals height:
  // MarkerBrush(3) gives 3.
  return "{\n( 0 0 " + h + " ) ( 0 64 " + h + " ) ( 64 64 " + h + " ) wall 0 0 0 1 1\n}\n";
}

// Reads the first face only, so b must hold at least one.
float MarkerOf(const MapBrush *b) { return b->faces->plane.distance; }

TEST_F(EditorMapParse, GroupAndDetailBrushesJoinTheEndOfTheWorldInFileOrder) {
  // In the first func_group, brush 3 stands before the classname, so where a brush belongs can't
  // be settled until its entity has been read to the end.
  Load("{\n\"classname\" \"worldspawn\"\n" + MarkerBrush(1) + MarkerBrush(2) + "}\n" +
       "{\n\"classname\" \"func_door\"\n" + MarkerBrush(9) + "}\n" + "{\n" + MarkerBrush(3) +
       "\"classname\" \"func_group\"\n" + MarkerBrush(4) + "}\n" +
       "{\n\"classname\" \"func_detail\"\n" + MarkerBrush(5) + "}\n" +
       "{\n\"classname\" \"func_detail_illusionary\"\n" + MarkerBrush(8) + "}\n" +
       "{\n\"classname\" \"func_detail_wall\"\n" + MarkerBrush(6) + "}\n" +
       "{\n\"classname\" \"func_group\"\n}\n");
  ASSERT_EQ(registry.num_entities, 3);  // world, door, illusionary
  EXPECT_STREQ(LookupKey(&registry.entities[1], "classname"), "func_door");
  // The illusionary entity is fifth in the text but lands in slot 2, because the group and the
  // detail entity before it gave theirs back.
  EXPECT_STREQ(LookupKey(&registry.entities[2], "classname"), "func_detail_illusionary");
  EXPECT_EQ(registry.entities[3].brushes, nullptr);  // the dropped slots are empty
  EXPECT_EQ(registry.entities[3].pairs, nullptr);
  // The world's list runs newest first: as if 3, 4, 5, 6 followed 1 and 2.
  std::vector<float> world;
  for (const MapBrush *b = registry.entities[0].brushes; b; b = b->next)
    world.push_back(MarkerOf(b));
  EXPECT_EQ(world, (std::vector<float>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(MarkerOf(registry.entities[1].brushes), 9);
  // The total counts moved brushes once each: six in the world, one in the door and one in the
  // illusionary entity.
  EXPECT_EQ(registry.mapbrush_count, 8);
}

TEST_F(EditorMapParse, AGroupOrDetailEntityBeforeTheWorldEndsTheRun) {
  for (const char *classname : {"func_group", "func_detail", "func_detail_wall"}) {
    SCOPED_TRACE(classname);
    // SetUp runs once per test, not per round, and the previous round stopped in the middle of a
    // load.
    ResetCompiler();
    // Line 1 "{", 2 the class name, 3 to 5 the brush, 6 the group's "}".
    const std::string text = "{\n\"classname\" \"" + std::string(classname) + "\"\n" +
                             MarkerBrush(1) + "}\n{\n\"classname\" \"worldspawn\"\n\"wad\" " +
                             "\"gfx/a.wad\"\n" + MarkerBrush(2) + "}\n";
    testing::internal::CaptureStdout();
    const std::string message = ExpectFatal([&] { Load(text); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "the world entity must come first, not a " + std::string(classname));
    EXPECT_NE(out.find(message + "\nin " + path_ + ", line 6\n"), std::string::npos) << out;
  }
}

TEST_F(EditorMapParse, GroupsTakeNoSlotOfTheEntityTable) {
  std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
  // Starts at 1 because the world holds slot 0; the point entities then fill the table exactly,
  // and a group that kept a slot would overflow it.
  for (int i = 1; i < MAX_MAP_ENTITIES; i++) {
    text += "{\n\"classname\" \"info_null\"\n}\n";
    if (i % 100 == 0) text += "{\n\"classname\" \"func_group\"\n" + MarkerBrush(i) + "}\n";
  }
  Load(text);
  EXPECT_EQ(registry.num_entities, MAX_MAP_ENTITIES);
  int world = 0;
  for (const MapBrush *b = registry.entities[0].brushes; b; b = b->next) world++;
  // One group follows every hundredth entity. A table of 1000, for example, would give 999 / 100 =
  // 9 world brushes.
  EXPECT_EQ(world, (MAX_MAP_ENTITIES - 1) / 100);
}

TEST_F(EditorMapParse, ABracketedSideReadsDecimalsAndTakesItsAxesAsGiven) {
  Load(
      "{\n{\n"
      "( 0 0 16.75 ) ( 0 64 16.75 ) ( 64 64 16.75 ) wall 4.5 2.5 0 1 1\n"
      "( 0 0 -8.25 ) ( 64 64 -8.25 ) ( 0 64 -8.25 ) wall [ 0.6 0.8 0 60.2351 ] "
      "[ -0.8 0.6 0 -3.5 ] 53.13 0.5 0\n"
      "}\n}\n");
  const MapFace *bracketed = registry.entities[0].brushes->faces;  // newest first
  const MapFace *plain = bracketed->next;
  EXPECT_EQ(plain->plane.distance, 16.0f);  // integers in the plain form
  // The second side lists its points in the opposite turn, so its normal is -z and the distance is
  // -1 * -8.25 = 8.25.
  EXPECT_EQ(bracketed->plane.normal[2], -1.0f);
  EXPECT_EQ(bracketed->plane.distance, 8.25f);
  const BspTexInfo &p = bsp.texinfo[plain->texinfo];
  EXPECT_EQ(p.s_vector[3], 4.0f);
  EXPECT_EQ(p.t_vector[3], 2.0f);
  const BspTexInfo &b = bsp.texinfo[bracketed->texinfo];
  // Each axis is divided by its scale, 0.6 / 0.5 = 1.2, while the offset is not. A scale of 0
  // counts as 1, and the rotation of 53.13 changes nothing.
  const float s[4] = {0.6f / 0.5f, 0.8f / 0.5f, 0, 60.2351f}, t[4] = {-0.8f, 0.6f, 0, -3.5f};
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(b.s_vector[j], s[j]) << j;
    EXPECT_EQ(b.t_vector[j], t[j]) << j;
  }
  EXPECT_EQ(b.texture_index, p.texture_index);
  EXPECT_EQ(bsp.numtexinfo, 2);
}

TEST_F(EditorMapParse, ABracketedSideOfSkyIsSpecialAndEqualRecordsAreShared) {
  const std::string side = "( 0 0 0 ) ( 0 64 0 ) ( 64 64 0 ) sky1 [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n";
  const std::string other =
      "( 0 0 64 ) ( 0 64 64 ) ( 64 64 64 ) sky1 [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n";
  Load("{\n{\n" + side + "}\n{\n" + other + "}\n}\n");
  // The two sides differ only in height, which a texinfo record doesn't hold, so one record serves
  // both.
  EXPECT_EQ(bsp.numtexinfo, 1);
  EXPECT_EQ(bsp.texinfo[0].flags & TEXFLAG_SPECIAL, TEXFLAG_SPECIAL);
}

TEST_F(EditorMapParse, AParseErrorNamesTheFileAndLineOnASecondLineOnlyWhileParsing) {
  testing::internal::CaptureStdout();
  const std::string message = ExpectFatal([&] {
    Load("{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ( 0 64 0 ) ( 64 64 0 ) w 0 0 0 1 1\n}\n}\n");
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "parsing brush");  // the message itself is unchanged
  EXPECT_EQ(out, "************ ERROR ************\nparsing brush\nin " + path_ + ", line 4\n");

  // After the load, even one ended by an error, no line is added.
  testing::internal::CaptureStdout();
  // The failed load left by a throw, so this also checks that the file and line are forgotten on
  // that path.
  EXPECT_EQ(ExpectFatal([] { FatalError("later"); }), "later");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "************ ERROR ************\nlater\n");
}

}  // namespace
