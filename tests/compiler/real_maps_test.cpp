// The whole chain end to end on the shapes that real maps written by editors
// take: long values (archive lists with paths of another machine, messages),
// a single archive named by a path that means nothing here, archive names in
// another letter case, and what the designer meets when something is wrong
// (a missing archive, an empty map, a leak).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

using mapsource::BoxBrush;
using mapsource::kRoom;
using mapsource::PointEntity;
using mapsource::RoomBrushes;
using testkit::FileExists;
using testkit::RunResult;
namespace fs = std::filesystem;

std::string World(const std::string &brushes, const std::string &keys) {
  return "{\n\"classname\" \"worldspawn\"\n" + keys + brushes + "}\n";
}

std::string Key(const std::string &key, const std::string &value) {
  return "\"" + key + "\" \"" + value + "\"\n";
}

// A sealed room with a light, its world carrying keys.
std::string Room(const std::string &keys, const std::string &extra = "") {
  return World(RoomBrushes(kRoom), keys) + PointEntity("light", "0 0 64") + extra;
}

double Distance(const Vector3 &a, const Vector3 &b) {
  const double dx = (double)a[0] - b[0], dy = (double)a[1] - b[1], dz = (double)a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class RealMaps : public ::testing::Test {
 protected:
  void MakeWad(const fs::path &path, const std::vector<std::string> &textures) {
    fs::create_directories(path.parent_path());
    std::vector<std::string> args = {path.string()};
    args.insert(args.end(), textures.begin(), textures.end());
    const RunResult r = testkit::Run(testkit::ToolPath("wadtool"), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  RunResult Kilnar(const std::string &text, const std::vector<std::string> &options = {}) {
    const fs::path path = tree_.WriteMap("real.map", text);
    std::vector<std::string> args = options;
    args.push_back(path.string());
    return testkit::Run(testkit::KilnarPath(), args, {}, 120);
  }

  fs::path Out(const std::string &ext) const { return tree_.maps() / ("real" + ext); }

  bspcheck::BspData Load() {
    bspcheck::BspData d;
    std::string error;
    EXPECT_TRUE(bspcheck::ReadBsp(Out(".bsp").string(), d, &error)) << error;
    return d;
  }

  // The name of texture i of the compiled file's texture lump ("" when the
  // texture was not found).
  std::string TextureName(const bspcheck::BspData &d, int i) {
    const int32_t offset = d.TextureOffset(i);
    if (offset < 0) return "";
    return std::string((const char *)d.textures.data() + offset);
  }

  testkit::GameTree tree_;
};

// ---- Values of any length -------------------------------------------------------

TEST_F(RealMaps, LongValuesCompileAndLightAndReachTheEntityLumpByteForByte) {
  MakeWad(tree_.game() / "gfx/walls.wad", {"wall:16x16"});
  // Twelve archives with absolute paths of another machine (both slash
  // kinds) and relative ones, about 600 characters; only the last exists.
  std::string wads;
  for (int i = 0; wads.size() < 560; i++)
    wads += (i % 2 ? "C:/levels/wads/Set" : "D:\\\\editor\\\\textures\\\\set") + std::to_string(i) +
            "_Fall.wad;../../../texture-wads/archive" + std::to_string(i) + ".wad;";
  wads += "gfx/walls.wad";
  ASSERT_GE(wads.size(), 600u);
  std::string message;
  while (message.size() < 2000) message += "A long message, typed in the editor. ";
  const std::string text = Room(Key("wad", wads) + Key("message", message));

  const RunResult k = Kilnar(text);
  ASSERT_EQ(k.exit_code, 0) << k.out;
  EXPECT_NE(k.out.find("wadfile: " + tree_.game().string() + "//gfx/walls.wad\n"),
            std::string::npos)
      << k.out;
  bspcheck::BspData d = Load();
  EXPECT_NE(d.entities.find("\"wad\" \"" + wads + "\"\n"), std::string::npos);
  EXPECT_NE(d.entities.find("\"message\" \"" + message + "\"\n"), std::string::npos);
  EXPECT_EQ(TextureName(d, 0), "wall");

  // Every later reader of the entity text takes the long values too.
  const RunResult s = testkit::Run(testkit::ToolPath("scryer"), {Out(".bsp").string()}, {}, 120);
  ASSERT_EQ(s.exit_code, 0) << s.out;
  const RunResult g = testkit::Run(testkit::GlowenPath(), {Out(".bsp").string()}, {}, 120);
  ASSERT_EQ(g.exit_code, 0) << g.out;
  d = Load();
  EXPECT_NE(d.entities.find("\"wad\" \"" + wads + "\"\n"), std::string::npos);
  EXPECT_NE(d.entities.find("\"message\" \"" + message + "\"\n"), std::string::npos);
  EXPECT_FALSE(d.lighting.empty());
  EXPECT_FALSE(d.visibility.empty());
  if (FileExists(testkit::ToolPath("bspview"))) {
    const RunResult v = testkit::Run(testkit::ToolPath("bspview"),
                                     {Out(".bsp").string(), Out(".png").string()}, {}, 120);
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    EXPECT_TRUE(FileExists(Out(".png")));
  }

  // The entity-only update carries them too.
  const RunResult e = Kilnar(text, {"-onlyents"});
  ASSERT_EQ(e.exit_code, 0) << e.out;
  d = Load();
  EXPECT_NE(d.entities.find("\"message\" \"" + message + "\"\n"), std::string::npos);
}

TEST_F(RealMaps, ATextureNameLongerThanItsRecordIsRefusedNamingTheLine) {
  const std::string text =
      World(RoomBrushes(kRoom) + BoxBrush({{0, 0, 0}, {16, 16, 16}}, std::string(16, 't')), "");
  const RunResult r = Kilnar(text);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(testkit::FatalMessage(r.out).find("texture name '" + std::string(16, 't') +
                                              "' is longer than 15 characters"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(testkit::FatalMessage(r.out).rfind("Line ", 0), 0u) << r.out;
}

// ---- Archive lookup ------------------------------------------------------------------

TEST_F(RealMaps, ArchivesAreFoundByFileNameWhateverTheirLetterCase) {
  const fs::path folder = tree_.base() / "texture-wads";
  MakeWad(folder / "set2_fall.wad", {"wall:16x16"});
  MakeWad(tree_.game() / "gfx/walls.wad", {"wall:32x32"});
  struct Case {
    std::string value;
    std::vector<std::string> options;
    fs::path found;
  } cases[] = {
      {"C:\\\\levels\\\\wads\\\\Set2_Fall.wad",
       {"-wadpath", folder.string()},
       folder / "set2_fall.wad"},
      {"x.wad;C:/levels/wads/SET2_FALL.WAD",
       {"-wadpath", folder.string()},
       folder / "set2_fall.wad"},
      {"gfx/Walls.WAD", {}, tree_.game() / "gfx/walls.wad"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const RunResult r = Kilnar(Room(Key("wad", c.value)), c.options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string found = c.found.string();
    EXPECT_NE(r.out.find("wadfile: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(found.substr(found.size() - 13) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(TextureName(Load(), 0), "wall");
  }
}

TEST_F(RealMaps, ASingleArchiveFoundWhereItsNamePointsPrintsNothingNew) {
  MakeWad(tree_.game() / "gfx/walls.wad", {"wall:16x16"});
  const RunResult r = Kilnar(Room(Key("wad", "gfx/walls.wad")));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("wadfile"), std::string::npos) << r.out;
  EXPECT_EQ(TextureName(Load(), 0), "wall");
}

// A missing archive ends the run right after the map is read: no brush is
// built and no output of the run is written. Outputs of an earlier run are
// removed at the start, as for every run.
TEST_F(RealMaps, AMissingArchiveEndsTheRunBeforeAnyBrushIsBuilt) {
  MakeWad(tree_.game() / "gfx/walls.wad", {"wall:16x16"});
  ASSERT_EQ(Kilnar(Room(Key("wad", "gfx/walls.wad"))).exit_code, 0);
  ASSERT_TRUE(FileExists(Out(".bsp")));
  for (const std::string &value : {std::string("../../../../texture-wads/dev.wad"),
                                   std::string("gfx/none.wad;C:/wads/other.wad")}) {
    SCOPED_TRACE(value);
    const RunResult r = Kilnar(Room(Key("wad", value)));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string first = value.substr(0, value.find(';'));
    EXPECT_EQ(testkit::FatalMessage(r.out), "Error opening " + tree_.game().string() + "//" +
                                                first + ": No such file or directory")
        << r.out;
    EXPECT_EQ(r.out.find("building hulls"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Brush_LoadEntity"), std::string::npos) << r.out;
    for (const char *ext : {".bsp", ".prt", ".pts", ".h1", ".h2"})
      EXPECT_FALSE(FileExists(Out(ext))) << ext;
  }
}

// ---- Empty maps ------------------------------------------------------------------------

TEST_F(RealMaps, AMapWithoutAWorldOfBrushesEndsWithAClearError) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "holds no entity"},
      {"comments only", "// saved by an editor\n", "holds no entity"},
      {"point entities only",
       World("", "") + PointEntity("light", "0 0 64") + PointEntity("info_player_start", "0 0 0"),
       "the first entity (classname \"worldspawn\") has no brushes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = Kilnar(c.text);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(testkit::FatalMessage(r.out).find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(Out(".bsp")));
  }
}

// ---- Leaks -----------------------------------------------------------------------------

// The room of mapsource with its gap in the +x wall (x 112..128, y -16..16),
// and the entity in the far -x, -y corner.
std::string LeakingRoom(const std::string &origin) {
  return World(RoomBrushes(kRoom, true), "") + PointEntity("info_player_start", origin);
}

TEST_F(RealMaps, ScryerOnALeakingLevelNamesTheLeakTrail) {
  const RunResult k = Kilnar(LeakingRoom("-96 -96 0"));
  ASSERT_EQ(k.exit_code, 0) << k.out;
  ASSERT_FALSE(FileExists(Out(".prt")));
  const RunResult s = testkit::Run(testkit::ToolPath("scryer"), {Out(".bsp").string()}, {}, 60);
  EXPECT_EQ(s.exit_code, 1) << s.out;
  EXPECT_EQ(testkit::FatalMessage(s.out),
            "the level leaks: no portal file; see " + Out(".pts").string())
      << s.out;
  // Without a trail the missing portal file is reported as before.
  fs::remove(Out(".pts"));
  const RunResult n = testkit::Run(testkit::ToolPath("scryer"), {Out(".bsp").string()}, {}, 60);
  EXPECT_EQ(n.exit_code, 1);
  EXPECT_EQ(testkit::FatalMessage(n.out).rfind("Error opening " + Out(".prt").string(), 0), 0u)
      << n.out;
}

TEST_F(RealMaps, TheShortestLeakTrailRunsFromTheEntityStraightThroughTheHole) {
  for (const char *origin : {"-96 -96 0", "-96 96 100"}) {
    SCOPED_TRACE(origin);
    Vector3 start;
    sscanf(origin, "%f %f %f", &start[0], &start[1], &start[2]);
    const RunResult r = Kilnar(LeakingRoom(origin), {"-leakshort"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<Vector3> trail = testkit::ReadTrail(Out(".pts"));
    ASSERT_GE(trail.size(), 2u) << r.out;
    EXPECT_LT(Distance(trail[0], start), 1e-3) << "the trail starts at the entity";
    // The first point in the hole, and the length of the way to it.
    size_t in_hole = trail.size();
    double length = 0;
    for (size_t i = 0; i < trail.size(); i++) {
      if (i > 0) length += Distance(trail[i - 1], trail[i]);
      if (trail[i][0] >= 112 && trail[i][0] <= 128 && std::fabs(trail[i][1]) < 16) {
        in_hole = i;
        break;
      }
    }
    ASSERT_LT(in_hole, trail.size()) << "the trail passes through the hole";
    EXPECT_LE(length, 1.5 * Distance(start, trail[in_hole]));
    // Beyond the hole it goes on to the void outside the walls.
    EXPECT_GT(trail.back()[0], 128);
  }
}

}  // namespace
