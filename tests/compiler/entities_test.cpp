// Entity key/value pairs and the entity text format of the BSP file.
#include "compiler/entities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

// Exercises entity key/value pairs from setting and lookup through vector parsing and printing to
// the text built into bsp.entdata. The tests share the global registry and bsp, so each one starts
// from a compiler reset. A test takes an entity, gives it pairs with SetKey, then reads them back
// directly or calls BuildEntityText and checks both the text and entdatasize, which counts the
// terminating zero.
class EntityPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
  }
  // Claims the next slot by raising num_entities; the pairs found in it are whatever the last
  // reset left there.
  Entity *NewEntity() { return &registry.entities[registry.num_entities++]; }
  std::string EntityText() const { return std::string(bsp.entdata); }
};

TEST_F(EntityPairs, SetKeyAddsAtTheFrontAndReplacesTheFirstMatch) {
  Entity *e = NewEntity();
  SetKey(e, "a", "1");
  SetKey(e, "b", "2");
  SetKey(e, "model", "*1");
  SetKey(e, "model", "*2");
  int count = 0;
  // Four SetKey calls leave three pairs, because the second "model" overwrites the value of the
  // first.
  for (EntityPair *p = e->pairs; p; p = p->next) count++;
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(e->pairs->key, "model");
  EXPECT_STREQ(e->pairs->value, "*2");
  EXPECT_STREQ(LookupKey(e, "a"), "1");
  // Keys compare case-sensitively; an absent key reads as "".
  EXPECT_STREQ(LookupKey(e, "A"), "");
  // A value may be set from the pair's own value.
  SetKey(e, "a", LookupKey(e, "a"));
  EXPECT_STREQ(LookupKey(e, "a"), "1");
}

TEST_F(EntityPairs, ReadVectorKeyReadsUpToThreeNumbers) {
  struct {
    const char *value;
    float x, y, z;
  } cases[] = {
      {"1 2 3", 1, 2, 3}, {"1 2", 1, 2, 0}, {"-4.5", -4.5f, 0, 0},
      {"1 x 3", 1, 0, 0}, {"", 0, 0, 0},    {"0.1 1e2 7", 0.1f, 100, 7},
  };
  for (const auto &c : cases) {
    // Without this reset the table would keep the entities of earlier cases.
    ResetCompiler();
    Entity *e = NewEntity();
    SetKey(e, "origin", c.value);
    // The nines show that components missing from the text are written as zero, not left alone: "1
    // 2" must turn the last 9 into 0.
    Vector3 v{{9, 9, 9}};
    ReadVectorKey(e, "origin", v);
    EXPECT_EQ(v[0], c.x) << c.value;
    EXPECT_EQ(v[1], c.y) << c.value;
    EXPECT_EQ(v[2], c.z) << c.value;
  }
  Vector3 v{{9, 9, 9}};
  ReadVectorKey(NewEntity(), "origin", v);
  EXPECT_EQ(v[0], 0.0f);
}

TEST_F(EntityPairs, PrintEntityPairsRightAlignsKeysInTwentyColumns) {
  Entity *e = NewEntity();
  SetKey(e, "classname", "light");
  SetKey(e, "a_key_longer_than_twenty", "v");
  testing::internal::CaptureStdout();
  PrintEntityPairs(e);
  // "classname" has 9 characters and gets 11 spaces; the 24-character key exceeds the column and
  // is printed whole.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "a_key_longer_than_twenty : v\n"
            "           classname : light\n");
}

TEST_F(EntityPairs, EntityTextListsPairsNewestFirstAndSkipsEntitiesWithoutPairs) {
  Entity *world = NewEntity();
  SetKey(world, "classname", "worldspawn");
  NewEntity();  // only brushes, no pairs
  Entity *door = NewEntity();
  SetKey(door, "A", "1");
  SetKey(door, "B", "2");
  SetKey(door, "model", "*1");
  BuildEntityText();
  const std::string expected =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"model\" \"*1\"\n\"B\" \"2\"\n\"A\" \"1\"\n}\n";
  EXPECT_EQ(EntityText(), expected);
  EXPECT_EQ(bsp.entdatasize, (int)expected.size() + 1);
}

TEST_F(EntityPairs, OnePairOfNineAndTenCharactersGivesTwentyNineCharacters) {
  SetKey(NewEntity(), "123456789", "0123456789");
  BuildEntityText();
  // Braces with their newlines take 4 characters, the quotes, space and newline of the pair 6, and
  // key and value 9 + 10, giving 29.
  EXPECT_EQ(strlen(bsp.entdata), 29u);
  EXPECT_EQ(bsp.entdatasize, 30);
}

TEST_F(EntityPairs, AnEmptyTableGivesAnEmptyTextOfOneByte) {
  BuildEntityText();
  EXPECT_EQ(bsp.entdatasize, 1);
  EXPECT_EQ(bsp.entdata[0], 0);
}

TEST_F(EntityPairs, EntityTextMayFillTheLumpExactlyButNotOneByteMore) {
  // An entity of one pair "k" is 11 characters plus its value, plus the zero.
  const int fixed = 11;
  Entity *e = NewEntity();
  // With this length the text is MAX_ENTITY_TEXT_BYTES - 1 characters, leaving one byte for the
  // zero.
  std::string value(MAX_ENTITY_TEXT_BYTES - 1 - fixed, 'v');
  SetKey(e, "k", value.c_str());
  BuildEntityText();
  EXPECT_EQ(bsp.entdatasize, MAX_ENTITY_TEXT_BYTES);
  value += 'v';
  // Replaces the value in place, so the entity still has one pair and the text grows by exactly
  // one byte.
  SetKey(e, "k", value.c_str());
  EXPECT_EQ(testkit::ExpectFatal([] { BuildEntityText(); }), "Entity text too long");
  // A huge single value is refused without writing past the lump.
  SetKey(e, "k", std::string(3 * MAX_ENTITY_TEXT_BYTES, 'w').c_str());
  EXPECT_EQ(testkit::ExpectFatal([] { BuildEntityText(); }), "Entity text too long");
}

}  // namespace
