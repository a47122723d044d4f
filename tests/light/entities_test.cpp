// Light entities: reading the keys, default brightness, switchable styles,
// targets, and the entity text written back.
#include "light/entities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "light/settings.h"
#include "light/state.h"
#include "support/bspbuild.h"
#include "support/testkit.h"

using namespace bspbuild;
using testkit::ExpectFatal;

namespace {

// Each test gets a clean light state and a box room whose inside is leaf 1 and whose solid is leaf
// 0, because LoadEntities looks up a leaf for origins. The helpers put text into the entity lump,
// run the loader or writer on the global tables, and hand back what was printed or thrown.
class EntitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLight();
    SetFatalMode(FatalMode::Throw);
    BuildBoxRoom(Vec(-512, -512, -512), Vec(512, 512, 512));
  }
  // The fatal mode is global, so it goes back to Exit here and does not leak into other test
  // suites.
  void TearDown() override { SetFatalMode(FatalMode::Exit); }

  // Loads text as the entity lump and returns what LoadEntities printed.
  std::string Load(const std::string &text) {
    // Use this only for text that must load. A fatal error would throw past GetCapturedStdout and
    // leave the capture running; LoadFatal takes such text and starts no capture.
    SetEntityText(text);
    testing::internal::CaptureStdout();
    LoadEntities();
    return testing::internal::GetCapturedStdout();
  }
  std::string LoadFatal(const std::string &text) {
    SetEntityText(text);
    return ExpectFatal([] { LoadEntities(); });
  }
  // Writes the table back and returns the new entity lump text.
  std::string Write(std::string *printed = nullptr) {
    testing::internal::CaptureStdout();
    WriteLightEntityText();
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    // The lump size counts the terminating zero, so it is one more than the string length.
    EXPECT_EQ(bsp.entdatasize, (int)strlen(bsp.entdata) + 1);
    return bsp.entdata;
  }
  const LightEntity &Entity(int i) { return light_work.light_entities.entities[i]; }
};

TEST_F(EntitiesTest, EveryKeyThatSteersLightingIsRead) {
  std::string out = Load(
      "{\n\"classname\" \"light_spot\"\n\"origin\" \"10.5 -20 30\"\n\"light\" \"250\"\n\"style\" "
      "\"7\"\n"
      "\"angle\" \"45\"\n\"mangle\" \"90 -45 12\"\n\"wait\" \"0.5\"\n\"target\" "
      "\"t1\"\n\"targetname\" \"me\"\n"
      "\"_color\" \"1 0 0\"\n}\n"
      "{ \"targetname\" \"t1\" }");
  EXPECT_EQ(out, "2 entities read\n");
  // This is an assertion because the checks below index both entities.
  ASSERT_EQ(light_work.light_entities.num_entities, 2);
  const LightEntity &e = Entity(0);
  EXPECT_EQ(e.classname, "light_spot");
  EXPECT_FLOAT_EQ(e.origin[0], 10.5f);
  EXPECT_FLOAT_EQ(e.origin[1], -20);
  EXPECT_FLOAT_EQ(e.origin[2], 30);
  EXPECT_EQ(e.light, 250);
  EXPECT_EQ(e.style, 7);
  EXPECT_FLOAT_EQ(e.angle, 45);
  EXPECT_EQ(e.mangle_set, 1);
  EXPECT_FLOAT_EQ(e.mangle[0], 90);
  EXPECT_FLOAT_EQ(e.mangle[1], -45);
  EXPECT_FLOAT_EQ(e.wait, 0.5f);
  EXPECT_EQ(e.target, "t1");
  EXPECT_EQ(e.targetname, "me");
  // The target is named before its entity appears in the text, so targets can only be resolved
  // once all entities have been read.
  EXPECT_EQ(e.target_entity, &light_work.light_entities.entities[1]);
  EXPECT_EQ(light_work.light_entities.light_leaf[0], 1);
  EXPECT_EQ(light_work.light_entities.light_leaf[1], 0) << "no origin";
  EXPECT_EQ(Entity(1).wait, 1.0f) << "wait defaults to 1";
  EXPECT_EQ(Entity(1).mangle_set, 0);
  int pairs = 0;
  // Keys that are copied into fields stay in the pair list as well. All ten keys of the first
  // entity are counted, and the writer can give them all back.
  for (LightPair *p = e.pairs; p; p = p->next) pairs++;
  EXPECT_EQ(pairs, 10);
  EXPECT_EQ(e.pairs->key, "_color") << "newest pair first";
}

// Three keys set the brightness: light, _light and lightlevel. Fractions are cut toward zero, so
// 200.9 gives 200 and -50.5 gives -50, and of two light keys the later wins. The default of 300
// goes to entities whose brightness is still 0 and whose class begins with lower-case light. An
// explicit 0 is therefore the same as no key, and "Light" stays at 0.
TEST_F(EntitiesTest, BrightnessComesFromTheLightKeysAndDefaultsTo300ForLights) {
  struct Case {
    const char *pairs;
    int light;
  } cases[] = {
      {"\"classname\" \"light\"", 300},
      {"\"classname\" \"light_torch_small\"", 300},
      {"\"classname\" \"info_null\"", 0},
      {"\"classname\" \"light\" \"light\" \"200.9\"", 200},
      {"\"classname\" \"light\" \"light\" \"-50.5\"", -50},
      {"\"classname\" \"info_null\" \"_light\" \"150\"", 150},
      {"\"classname\" \"info_null\" \"lightlevel\" \"75\"", 75},
      {"\"classname\" \"light\" \"light\" \"0\"", 300},
      {"\"classname\" \"Light\"", 0},
      {"\"light\" \"120\" \"light\" \"80\"", 80},
  };
  for (const Case &c : cases) {
    Load(std::string("{ ") + c.pairs + " }");
    EXPECT_EQ(Entity(0).light, c.light) << c.pairs;
    // Emptying the table makes the next case's entity number 0 again.
    ResetLightEntities();
  }
}

// Style 255 marks an unused style slot in a face, so no light may have it. The value is cut to an
// integer before the range check, which is why 254.7 passes as 254.
TEST_F(EntitiesTest, LightStylesOutside0To254AreFatal) {
  EXPECT_EQ(LoadFatal("{ \"style\" \"255\" }"), "Bad light style 255 (must be 0-254)");
  ResetLightEntities();
  EXPECT_EQ(LoadFatal("{ \"style\" \"-1\" }"), "Bad light style -1 (must be 0-254)");
  ResetLightEntities();
  Load("{ \"style\" \"254.7\" }");
  EXPECT_EQ(Entity(0).style, 254);
}

// Styles are handed out from 32 upward in the order target names first appear: a gets 32, b gets
// 33, and the second a reuses 32. The trigger has no light of its own but takes 33 from the name
// it targets.
TEST_F(EntitiesTest, SwitchableLightsShareAStylePerTargetNameAndTriggersTakeIt) {
  Load(
      "{ \"classname\" \"light\" \"targetname\" \"a\" }\n"
      "{ \"classname\" \"light\" \"targetname\" \"b\" }\n"
      "{ \"classname\" \"light\" \"targetname\" \"a\" }\n"
      "{ \"classname\" \"trigger_once\" \"target\" \"b\" }\n"
      "{ \"classname\" \"light\" \"targetname\" \"c\" \"style\" \"5\" }\n"
      "{ \"classname\" \"light_torch\" \"targetname\" \"d\" }\n");
  EXPECT_EQ(Entity(0).style, 32);
  EXPECT_EQ(Entity(1).style, 33);
  EXPECT_EQ(Entity(2).style, 32);
  EXPECT_EQ(Entity(3).style, 33);
  EXPECT_EQ(Entity(3).target_entity, &light_work.light_entities.entities[1]);
  EXPECT_EQ(Entity(4).style, 5) << "a style of its own is kept";
  EXPECT_EQ(Entity(5).style, 0) << "only the class light is switchable";
  // Lights c and d use up no slot, since c brought its own style and d is not of class light.
  EXPECT_EQ(light_work.light_entities.switch_target_count, 2);
  EXPECT_EQ(light_work.light_entities.switch_targets[0], "a");
  EXPECT_EQ(light_work.light_entities.switch_targets[1], "b");

  std::string printed;
  std::string text = Write(&printed);
  EXPECT_EQ(printed, "2 switchable light styles\n");
  // A style that was handed out is a new pair and so stands first. Entity c shows its own style
  // key first only because it came last in the input, and d, with style 0, gets no style key at
  // all.
  EXPECT_EQ(text,
            "{\n\"style\" \"32\"\n\"targetname\" \"a\"\n\"classname\" \"light\"\n}\n"
            "{\n\"style\" \"33\"\n\"targetname\" \"b\"\n\"classname\" \"light\"\n}\n"
            "{\n\"style\" \"32\"\n\"targetname\" \"a\"\n\"classname\" \"light\"\n}\n"
            "{\n\"style\" \"33\"\n\"target\" \"b\"\n\"classname\" \"trigger_once\"\n}\n"
            "{\n\"style\" \"5\"\n\"targetname\" \"c\"\n\"classname\" \"light\"\n}\n"
            "{\n\"targetname\" \"d\"\n\"classname\" \"light_torch\"\n}\n");
}

// The button's style of 0 counts as unset, so it takes 32 from the light it targets. Its style key
// already exists, so the new value keeps the place between target and classname instead of moving
// to the front.
TEST_F(EntitiesTest, ATargetMayPointForwardOrAtItselfAndAStyleKeyIsReplacedInPlace) {
  Load(
      "{ \"classname\" \"func_button\" \"style\" \"0\" \"target\" \"x\" }\n"
      "{ \"classname\" \"light\" \"targetname\" \"x\" \"target\" \"x\" }\n");
  EXPECT_EQ(Entity(0).target_entity, &light_work.light_entities.entities[1]);
  EXPECT_EQ(Entity(1).target_entity, &light_work.light_entities.entities[1]);
  EXPECT_EQ(Entity(0).style, 32);
  std::string text = Write();
  // Only the first entity is compared: the text up to and including its closing brace and newline.
  EXPECT_EQ(text.substr(0, text.find("}\n") + 2),
            "{\n\"target\" \"x\"\n\"style\" \"32\"\n\"classname\" \"func_button\"\n}\n");
}

// An unmatched target is no fatal error; the pointer just stays null. The printed origin shows the
// cut: -10.7 becomes -10, where rounding down would give -11.
TEST_F(EntitiesTest, AnUnmatchedTargetWarnsWithTheOriginCutTowardZero) {
  std::string out = Load(
      "{ \"classname\" \"trigger_once\" \"origin\" \"-10.7 0 5.9\" \"target\" \"nowhere\" }\n"
      "{ \"targetname\" \"elsewhere\" }");
  EXPECT_EQ(out,
            "2 entities read\nWARNING: entity at (-10,0,5) (trigger_once) has unmatched target\n");
  EXPECT_EQ(Entity(0).target_entity, nullptr);
}

TEST_F(EntitiesTest, PairsAreWrittenNewestFirstAndEntitiesWithoutPairsAreLeftOut) {
  Load("{\n\"a\" \"1\"\n\"b\" \"2\"\n}\n{ }\n{\n\"classname\" \"info_null\"\n}\n");
  // The empty entity still takes a place in the table and is dropped only on writing, so table
  // indexes can differ from positions in the written text.
  EXPECT_EQ(light_work.light_entities.num_entities, 3);
  EXPECT_EQ(Write(), "{\n\"b\" \"2\"\n\"a\" \"1\"\n}\n{\n\"classname\" \"info_null\"\n}\n");
  // The first entity takes 2 + 8 + 8 + 2 = 20 bytes, the second 2 + 24 + 2 = 28, and the
  // terminating zero adds 1.
  EXPECT_EQ(bsp.entdatasize, 20 + 28 + 1);
}

// Leaf 0 stands both for an origin in the solid and for an entity without one. The -1 is no valid
// leaf index, so code that indexes with light_leaf must check for it first.
TEST_F(EntitiesTest, TheLeafOfEachOriginIsLookedUp) {
  Load("{ \"origin\" \"0 0 0\" }\n{ \"origin\" \"-512 0 0\" }\n{ \"origin\" \"900 0 0\" }\n{ }");
  EXPECT_EQ(light_work.light_entities.light_leaf[0], 1);
  EXPECT_EQ(light_work.light_entities.light_leaf[1], -1) << "on the root's plane";
  EXPECT_EQ(light_work.light_entities.light_leaf[2], 0) << "in the solid";
  EXPECT_EQ(light_work.light_entities.light_leaf[3], 0);
}

// The cases stop the parser at each point of an entity: before the opening brace, after a full
// pair, and after a key without its value. Vector keys need exactly the three numbers they are
// read into, so an empty value fails like a short one.
TEST_F(EntitiesTest, MalformedTextIsFatal) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"\"classname\" \"light\"", "LoadEntities: found classname when expecting {"},
      {"{ \"classname\" \"light\"", "LoadEntities: EOF without closing brace"},
      {"{ \"classname\"", "LoadEntities: EOF without closing brace"},
      {"{ \"classname\" }", "LoadEntities: closing brace without data"},
      {"{ \"origin\" \"1 2\" }", "LoadEntities: not 3 values for origin"},
      {"{ \"origin\" \"\" }", "LoadEntities: not 3 values for origin"},
      {"{ \"mangle\" \"0 -90\" }", "LoadEntities: not 3 values for mangle"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LoadFatal(c.text), c.message) << c.text;
    // The throw can come after an entity was begun, so the table is emptied before the next case.
    ResetLightEntities();
  }
}

// The table holds every entity a full lump can carry: 32767 of the shortest.
TEST_F(EntitiesTest, AsManyEntitiesAsTheLumpHoldsAreRead) {
  std::string text;
  for (int i = 0; i < 1025; i++) text += "{}";
  Load(text);
  EXPECT_EQ(light_work.light_entities.num_entities, 1025);
  ResetLightEntities();
  // The strict comparison keeps a byte free for the terminating zero: the text grows by 2 up to
  // 65534 bytes, which is 32767 entities.
  text.clear();
  while (text.size() + 2 < (size_t)MAX_ENTITY_TEXT_BYTES) text += "{}";
  Load(text);
  EXPECT_EQ(light_work.light_entities.num_entities, (MAX_ENTITY_TEXT_BYTES - 1) / 2);
  // The text limit is reached before the table limit, so a lump that fits cannot overflow the
  // table.
  EXPECT_LT(light_work.light_entities.num_entities, MAX_LIGHT_ENTITIES);
}

// Names t0 to t31 use all 32 slots and get styles 32 to 63. One more light named t0 is accepted
// because it reuses slot 0, so the limit counts distinct names and not lights.
TEST_F(EntitiesTest, The33rdSwitchableTargetNameIsFatalAndNamesTheLimit) {
  std::string text;
  for (int i = 0; i < 32; i++)
    text += "{ \"classname\" \"light\" \"targetname\" \"t" + std::to_string(i) + "\" }";
  Load(text + "{ \"classname\" \"light\" \"targetname\" \"t0\" }");
  EXPECT_EQ(light_work.light_entities.switch_target_count, 32);
  EXPECT_EQ(Entity(32).style, 32);
  EXPECT_EQ(Entity(31).style, 63);
  ResetLightEntities();
  std::string message = LoadFatal(text + "{ \"classname\" \"light\" \"targetname\" \"t32\" }");
  EXPECT_NE(message.find("MAX_SWITCH_TARGETS is 32"), std::string::npos) << message;
  EXPECT_NE(message.find("\"t32\""), std::string::npos) << message;
}

// No field has a fixed room: class names, targets, keys and values are kept
// whole and written back byte for byte.
TEST_F(EntitiesTest, FieldsOfAnyLengthAreKeptWholeAndWrittenBack) {
  const std::string classname(300, 'c'), target(100, 't'), key(200, 'k'), value(20000, 'v');
  Load("{ \"classname\" \"" + classname + "\" \"targetname\" \"" + target + "\" \"target\" \"" +
       target + "\" \"" + key + "\" \"" + value + "\" }");
  ASSERT_EQ(light_work.light_entities.num_entities, 1);
  const LightEntity &e = light_work.light_entities.entities[0];
  EXPECT_EQ(e.classname, classname);
  EXPECT_EQ(e.targetname, target);
  // The entity targets its own name, so the match needs both 100-character strings compared in
  // full.
  EXPECT_EQ(e.target_entity, &e) << "a long target still finds its targetname";
  EXPECT_EQ(e.pairs->key, key);
  EXPECT_EQ(e.pairs->value, value);
  testing::internal::CaptureStdout();
  WriteLightEntityText();
  testing::internal::GetCapturedStdout();
  // The quotes and the newline are part of the search, so a shortened key or value would not
  // match.
  EXPECT_NE(std::string(bsp.entdata).find("\"" + key + "\" \"" + value + "\"\n"),
            std::string::npos);
  EXPECT_NE(std::string(bsp.entdata).find("\"classname\" \"" + classname + "\"\n"),
            std::string::npos);
}

TEST_F(EntitiesTest, RewrittenTextThatDoesNotFitIsFatalAndLeavesTheLumpAlone) {
  // 1000 compact entities of 62 bytes each; written back with spaces,
  // newlines and a style key they need 82 bytes each.
  std::string text;
  // Every light shares the name a, so only one switch slot is used and loading succeeds. Writing
  // adds 21 bytes to each entity: 13 for the style line, 6 for a space and a newline in each of
  // three pairs, and 2 for the newlines after the braces.
  for (int i = 0; i < 1000; i++)
    text += "{\"classname\"\"light\"\"targetname\"\"a\"\"p\"\"01234567890123456789\"}";
  ASSERT_LT(text.size() + 1, (size_t)MAX_ENTITY_TEXT_BYTES);
  Load(text);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExpectFatal([] { WriteLightEntityText(); }), "Entity text too long");
  testing::internal::GetCapturedStdout();
  // The old text is still complete, which shows that the size is checked before the lump is
  // touched.
  EXPECT_EQ(std::string(bsp.entdata), text) << "nothing written";
}

TEST_F(EntitiesTest, ALumpWithoutItsTerminatingZeroIsReadToItsEnd) {
  std::string text = "{ \"classname\" \"light\" }";
  // The bytes are copied directly so that the lump size leaves out the zero. A reader that ran
  // past the size would meet the x where it expects an opening brace, and fail.
  memcpy(bsp.entdata, text.data(), text.size());
  bsp.entdatasize = (int)text.size();
  bsp.entdata[text.size()] = 'x';  // garbage after the lump
  testing::internal::CaptureStdout();
  LoadEntities();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(light_work.light_entities.num_entities, 1);
}

// The first match is the first in list order, which is newest first. The list starts as style 2,
// a, style 1, so the 9 replaces the 2, the later of the two in the text.
TEST_F(EntitiesTest, SetLightKeyReplacesTheFirstMatchingPairOrAddsOneInFront) {
  Load("{ \"style\" \"1\" \"a\" \"x\" \"style\" \"2\" }");
  LightEntity *e = &light_work.light_entities.entities[0];
  SetLightKey(e, "style", "9");
  SetLightKey(e, "new", "v");
  EXPECT_EQ(Write(), "{\n\"new\" \"v\"\n\"style\" \"9\"\n\"a\" \"x\"\n\"style\" \"1\"\n}\n");
}

}  // namespace
