// End-to-end checks of the compiled BSP file: runs kilnar on small maps in a
// temporary game tree and reads the results back with the structural checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bspcheck.h"
#include "mapsource.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::GameTree;
using testkit::ReadFile;
using testkit::RunResult;

// ---- Map text ------------------------------------------------------------------

std::string Box(int x0, int y0, int z0, int x1, int y1, int z1, const std::string &tex) {
  return mapsource::BoxBrush({{x0, y0, z0}, {x1, y1, z1}}, tex);
}

// Six brushes that enclose the box x0..x1, y0..y1, z0..z1 with 16-unit walls.
std::string Room(int x0, int y0, int z0, int x1, int y1, int z1, const std::string &tex) {
  const int t = 16;
  return Box(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0, tex) +
         Box(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t, tex) +
         Box(x0 - t, y0 - t, z0, x0, y1 + t, z1, tex) +
         Box(x1, y0 - t, z0, x1 + t, y1 + t, z1, tex) + Box(x0, y0 - t, z0, x1, y0, z1, tex) +
         Box(x0, y1, z0, x1, y1 + t, z1, tex);
}

std::string Entity(const std::vector<std::pair<std::string, std::string>> &pairs,
                   const std::string &brushes = "") {
  std::string s = "{\n";
  for (const auto &[k, v] : pairs) s += "\"" + k + "\" \"" + v + "\"\n";
  return s + brushes + "}\n";
}

std::string World(const std::string &brushes, const std::string &wad = "gfx/test.wad") {
  return Entity({{"classname", "worldspawn"}, {"wad", wad}}, brushes);
}

// A sealed room 0..256 x 0..256 x 0..128 with a light, a player start and a
// door (a second model) inside.
std::string RoomWithDoor(const std::string &wall = "wall1", const std::string &door = "door1") {
  return World(Room(0, 0, 0, 256, 256, 128, wall)) +
         Entity({{"classname", "info_player_start"}, {"origin", "64 64 24"}}) +
         Entity({{"classname", "light"}, {"origin", "128 128 96"}, {"light", "200"}}) +
         Entity({{"classname", "func_door"}, {"angle", "90"}}, Box(160, 96, 0, 176, 160, 96, door));
}

// ---- Running -------------------------------------------------------------------

class Output : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tree_.game() / "gfx"); }

  void MakeWad(const std::vector<std::string> &textures, const std::string &name = "gfx/test.wad") {
    std::vector<std::string> args = {(tree_.game() / name).string()};
    args.insert(args.end(), textures.begin(), textures.end());
    const RunResult r = testkit::Run(testkit::ToolPath("wadtool"), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Runs kilnar with args and then the map path; expects success.
  RunResult Compile(const std::string &map, const std::string &text,
                    std::vector<std::string> options = {}) {
    const fs::path path = tree_.WriteMap(map + ".map", text);
    std::vector<std::string> args;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path.string());
    RunResult r = testkit::Run(testkit::KilnarPath(), args);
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

  GameTree tree_;
};

// A clip hull side file, parsed.
struct SideFile {
  std::vector<int> heads;
  struct Line {
    int index;
    std::string plane;  // the four numbers as printed
    int front, back;
  };
  std::vector<Line> nodes;
};

SideFile ParseSideFile(const std::string &text) {
  SideFile s;
  std::istringstream in(text);
  int models = -1;
  in >> models;
  for (int i = 0; i < models; i++) {
    int h;
    in >> h;
    s.heads.push_back(h);
  }
  int count = -1;
  in >> count;
  std::string line;
  std::getline(in, line);
  for (int i = 0; i < count && std::getline(in, line); i++) {
    SideFile::Line l;
    char plane[4][64];
    if (std::sscanf(line.c_str(), "%d : %63s %63s %63s %63s : %d %d", &l.index, plane[0], plane[1],
                    plane[2], plane[3], &l.front, &l.back) != 7)
      break;
    l.plane = std::string(plane[0]) + " " + plane[1] + " " + plane[2] + " " + plane[3];
    s.nodes.push_back(l);
  }
  EXPECT_EQ((int)s.nodes.size(), count) << text;
  return s;
}

// A plane as the side files print it; a negative zero prints as "-0.000000"
// and still equals 0 (planes are matched by float comparison), so it is
// written as 0 here.
std::string PrintedPlane(const BspPlane &p) {
  auto z = [](float v) { return v == 0.0f ? 0.0f : v; };
  char buf[256];
  std::snprintf(buf, sizeof buf, "%f %f %f %f", z(p.normal[0]), z(p.normal[1]), z(p.normal[2]),
                z(p.distance));
  return buf;
}

// Normals print -0.000000 where a component is a negative zero.
std::string WithoutNegativeZeros(std::string s) {
  for (size_t at; (at = s.find("-0.000000")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// The clip nodes and clip heads of d are those of the side files h1 and h2
// joined: hull 1 as it stands, then hull 2 shifted past it.
void ExpectJoinedSideFiles(const bspcheck::BspData &d, const SideFile &h1, const SideFile &h2) {
  ASSERT_EQ(h1.heads.size(), d.models.size());
  ASSERT_EQ(h2.heads.size(), d.models.size());
  const int base = (int)h1.nodes.size();
  ASSERT_EQ(d.clipnodes.size(), h1.nodes.size() + h2.nodes.size());
  for (size_t m = 0; m < d.models.size(); m++) {
    EXPECT_EQ(d.models[m].head_nodes[1], h1.heads[m]);
    EXPECT_EQ(d.models[m].head_nodes[2], base + h2.heads[m]);
  }
  auto shift = [](int child, int by) { return child >= 0 ? child + by : child; };
  for (size_t i = 0; i < d.clipnodes.size(); i++) {
    const bool first = (int)i < base;
    const SideFile::Line &l = first ? h1.nodes[i] : h2.nodes[i - (size_t)base];
    const int by = first ? 0 : base;
    EXPECT_EQ(d.clipnodes[i].children[0], shift(l.front, by)) << i;
    EXPECT_EQ(d.clipnodes[i].children[1], shift(l.back, by)) << i;
    EXPECT_EQ(PrintedPlane(d.planes[(size_t)d.clipnodes[i].plane_index]),
              WithoutNegativeZeros(l.plane))
        << i;
  }
}

// ---- Tests -------------------------------------------------------------------------

TEST_F(Output, TheHullOneSideFileOfOneSolidBoxHoldsItsSixGrownPlanes) {
  MakeWad({"wall1:64x64"});
  Compile("box", World(Box(0, 0, 0, 64, 64, 64, "wall1")));
  const std::string text = ReadFile(Out("box", ".h1"));
  const SideFile s = ParseSideFile(text);
  ASSERT_EQ(s.heads, std::vector<int>{0});
  ASSERT_EQ(s.nodes.size(), 6u);
  EXPECT_EQ(text.substr(0, 5), "1\n0\n\n");
  // The box grown by hull 1's (-16, -16, -32)..(16, 16, 24), canonical normals.
  const std::set<std::string> want = {
      "1.000000 0.000000 0.000000 -16.000000", "1.000000 0.000000 0.000000 80.000000",
      "0.000000 1.000000 0.000000 -16.000000", "0.000000 1.000000 0.000000 80.000000",
      "0.000000 0.000000 1.000000 -32.000000", "0.000000 0.000000 1.000000 88.000000"};
  std::set<std::string> got;
  for (size_t i = 0; i < s.nodes.size(); i++) {
    EXPECT_EQ(s.nodes[i].index, (int)i);
    got.insert(WithoutNegativeZeros(s.nodes[i].plane));
    for (int child : {s.nodes[i].front, s.nodes[i].back})
      EXPECT_TRUE(child == -1 || child == -2 || child > (int)i) << text;
  }
  EXPECT_EQ(got, want);
  // Each line is laid out with five-column indices.
  EXPECT_NE(text.find("\n    0 : "), std::string::npos) << text;

  const bspcheck::BspData d = Load("box");
  EXPECT_EQ(d.models.size(), 1u);
  EXPECT_EQ(d.faces.size(), 6u);
  EXPECT_EQ(d.clipnodes.size(), 6u + 6u);  // hull 1 then hull 2
}

TEST_F(Output, TheClipNodeTableIsHullOneThenHullTwoWithShiftedHeads) {
  MakeWad({"wall1:64x64", "door1:64x64"});
  Compile("room", RoomWithDoor());
  const SideFile h1 = ParseSideFile(ReadFile(Out("room", ".h1")));
  const SideFile h2 = ParseSideFile(ReadFile(Out("room", ".h2")));
  const bspcheck::BspData d = Load("room");
  ASSERT_EQ(d.models.size(), 2u);
  ExpectJoinedSideFiles(d, h1, h2);
}

// -hullnum 1, then -hullnum 2 -usehulls, then -usehulls: the drawing hull is
// the one of a default run and the clip nodes are the two side files joined.
// (The hull 2 tree itself may differ from a default run's: there the plane
// table already holds the hull 1 planes, and surfaces are listed in plane
// order, so the hull 2 build can meet its surfaces in another order.)
TEST_F(Output, ClipHullsBuiltInSeparateRunsAreJoinedUnderTheDefaultDrawingHull) {
  MakeWad({"wall1:64x64", "door1:64x64"});
  const std::string text = RoomWithDoor();
  Compile("room", text);
  const bspcheck::BspData full = Load("room");
  const std::string full_h1 = ReadFile(Out("room", ".h1"));

  const fs::path path = tree_.WriteMap("room.map", text);
  auto kilnar = [&](std::vector<std::string> args) {
    args.push_back(path.string());
    return testkit::Run(testkit::KilnarPath(), args);
  };
  RunResult r = kilnar({"-hullnum", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(testkit::FileExists(Out("room", ".bsp")));
  EXPECT_FALSE(testkit::FileExists(Out("room", ".h2")));
  EXPECT_EQ(ReadFile(Out("room", ".h1")), full_h1);  // the first pass of both runs
  r = kilnar({"-hullnum", "2", "-usehulls"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(testkit::FileExists(Out("room", ".bsp")));
  EXPECT_EQ(ReadFile(Out("room", ".h1")), full_h1);
  r = kilnar({"-usehulls"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("building hulls sequentially"), std::string::npos);

  const bspcheck::BspData d = Load("room");
  ExpectJoinedSideFiles(d, ParseSideFile(ReadFile(Out("room", ".h1"))),
                        ParseSideFile(ReadFile(Out("room", ".h2"))));
  auto bytes = [](const auto &v) {
    return std::string((const char *)v.data(), v.size() * sizeof(v[0]));
  };
  EXPECT_TRUE(bytes(d.vertexes) == bytes(full.vertexes));
  EXPECT_TRUE(bytes(d.edges) == bytes(full.edges));
  EXPECT_TRUE(bytes(d.surfedges) == bytes(full.surfedges));
  EXPECT_TRUE(bytes(d.faces) == bytes(full.faces));
  EXPECT_TRUE(bytes(d.nodes) == bytes(full.nodes));
  EXPECT_TRUE(bytes(d.leafs) == bytes(full.leafs));
  EXPECT_TRUE(bytes(d.marksurfaces) == bytes(full.marksurfaces));
  EXPECT_TRUE(bytes(d.texinfo) == bytes(full.texinfo));
  EXPECT_TRUE(bytes(d.textures) == bytes(full.textures));
  EXPECT_EQ(d.entities, full.entities);
  for (const BspNode &n : d.nodes)
    EXPECT_EQ(PrintedPlane(d.planes[(size_t)n.plane_index]),
              PrintedPlane(full.planes[(size_t)n.plane_index]));
  ASSERT_EQ(d.models.size(), full.models.size());
  for (size_t m = 0; m < d.models.size(); m++) {
    EXPECT_EQ(d.models[m].head_nodes[0], full.models[m].head_nodes[0]);
    EXPECT_EQ(d.models[m].head_nodes[1], full.models[m].head_nodes[1]);
    EXPECT_EQ(d.models[m].first_face, full.models[m].first_face);
    EXPECT_EQ(d.models[m].face_count, full.models[m].face_count);
  }
}

TEST_F(Output, AMissingTextureHasOffsetMinusOneAndTakesNoBytes) {
  MakeWad({"wall1:64x64"});
  const RunResult r = Compile("room", RoomWithDoor("wall1", "nothere"));
  EXPECT_NE(r.out.find("WARNING: texture nothere not found\n"), std::string::npos) << r.out;
  const bspcheck::BspData d = Load("room");
  ASSERT_EQ(d.TextureCount(), 2);
  EXPECT_EQ(d.TextureOffset(0), 4 + 4 * 2);
  EXPECT_EQ(d.TextureOffset(1), -1);
  EXPECT_EQ(d.textures.size(), 12u + 40 + 64 * 64 * 85 / 64);
  BspMipTex head;
  std::memcpy(&head, d.textures.data() + 12, sizeof head);
  EXPECT_STREQ(head.name, "wall1");
}

TEST_F(Output, AnimationFramesJoinTheLumpOnlyWhenTheMapWritesThemInCapitals) {
  MakeWad({"wall1:64x64", "+0BTN:16x16", "+1BTN:16x16", "+3BTN:16x16", "+ABTN:16x16"});
  struct Case {
    const char *door;
    int added;
    int count;
  } cases[] = {{"+0BTN", 3, 5}, {"+0btn", 0, 2}};
  for (const Case &c : cases) {
    const RunResult r = Compile("anim", RoomWithDoor("wall1", c.door));
    EXPECT_NE(r.out.find("added " + std::to_string(c.added) + " texture frames\n"),
              std::string::npos)
        << r.out;
    const bspcheck::BspData d = Load("anim");
    EXPECT_EQ(d.TextureCount(), c.count) << c.door;
    for (int i = 0; i < d.TextureCount(); i++)
      EXPECT_NE(d.TextureOffset(i), -1) << c.door << " " << i;
  }
}

TEST_F(Output, NoWadKeyGivesAnEmptyTextureLump) {
  const RunResult r =
      Compile("nowad", Entity({{"classname", "worldspawn"}}, Box(0, 0, 0, 64, 64, 64, "wall1")));
  EXPECT_NE(r.out.find("WARNING: no wadfile specified\n"), std::string::npos);
  EXPECT_NE(r.out.find("    0 textures          0\n"), std::string::npos);
  const bspcheck::BspData d = Load("nowad");
  EXPECT_TRUE(d.textures.empty());
}

TEST_F(Output, ModelBoundsNodeBoundsAndFaceRangesFollowTheBrushes) {
  MakeWad({"wall1:64x64", "door1:64x64"});
  Compile("room", RoomWithDoor());
  const bspcheck::BspData d = Load("room");
  ASSERT_EQ(d.models.size(), 2u);
  // World brushes span -16..272 x -16..272 x -16..144, the door
  // 160..176 x 96..160 x 0..96; a model's bounds are one unit inside.
  const float world_min[3] = {-15, -15, -15}, world_max[3] = {271, 271, 143};
  const float door_min[3] = {161, 97, 1}, door_max[3] = {175, 159, 95};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(d.models[0].bounds_min[i], world_min[i]);
    EXPECT_EQ(d.models[0].bounds_max[i], world_max[i]);
    EXPECT_EQ(d.models[1].bounds_min[i], door_min[i]);
    EXPECT_EQ(d.models[1].bounds_max[i], door_max[i]);
    EXPECT_EQ(d.models[0].origin[i], 0.0f);
  }
  // Head node bounds carry the 24-unit padding, in whole units.
  const BspNode &head = d.nodes[(size_t)d.models[1].head_nodes[0]];
  EXPECT_EQ(head.bounds_min[0], 160 - 24);
  EXPECT_EQ(head.bounds_max[2], 96 + 24);
  EXPECT_EQ(d.nodes[0].bounds_min[0], -16 - 24);
  EXPECT_EQ(d.nodes[0].bounds_max[1], 272 + 24);
  // The door is a closed box of six faces after the world's faces.
  EXPECT_EQ(d.models[1].face_count, 6);
  EXPECT_EQ(d.models[1].first_face, d.models[0].face_count);
  EXPECT_EQ(d.models[0].head_nodes[3], 0);
  EXPECT_GT(d.models[0].vis_leaf_count, 0);
  // Leaf numbers of the models are consecutive: the door's start after the world's.
  int leafs = 1;
  for (const BspModel &m : d.models) leafs += m.vis_leaf_count;
  EXPECT_EQ(leafs, (int)d.leafs.size());
}

TEST_F(Output, EveryLeafSeesOnlyFacesOnThePlanesAboveIt) {
  MakeWad({"wall1:64x64", "door1:64x64"});
  Compile("room", RoomWithDoor());
  const bspcheck::BspData d = Load("room");
  // Walk each model's tree and collect the planes on the way to every leaf.
  std::set<int> seen_faces;
  int leafs_seen = 0;
  std::vector<std::pair<int, std::set<int>>> stack;
  for (const BspModel &m : d.models) stack.push_back({m.head_nodes[0], {}});
  while (!stack.empty()) {
    auto [n, planes] = stack.back();
    stack.pop_back();
    const BspNode &node = d.nodes[(size_t)n];
    planes.insert(node.plane_index);
    for (int i = 0; i < 2; i++) {
      const int c = node.children[i];
      if (c >= 0) {
        stack.push_back({c, planes});
        continue;
      }
      if (c == -1) continue;
      const BspLeaf &leaf = d.leafs[(size_t)~c];
      leafs_seen++;
      for (int k = 0; k < leaf.marksurface_count; k++) {
        const int f = d.marksurfaces[(size_t)leaf.first_marksurface + (size_t)k];
        seen_faces.insert(f);
        EXPECT_TRUE(planes.count(d.faces[(size_t)f].plane_index)) << "leaf " << ~c << " face " << f;
      }
    }
  }
  EXPECT_EQ(leafs_seen + 1, (int)d.leafs.size());
  // After the outside fill every world face faces the inside and is seen by some leaf.
  for (int f = 0; f < d.models[0].face_count; f++) EXPECT_TRUE(seen_faces.count(f)) << "face " << f;
}

TEST_F(Output, LiquidAndSkyLeafsKeepTheirContentsInTheDrawingTree) {
  MakeWad({"wall1:64x64", "*water1:64x64", "*lava1:64x64", "sky1:64x64", "door1:64x64"});
  const std::string map =
      World(Room(0, 0, 0, 256, 256, 128, "wall1") + Box(16, 16, 0, 96, 96, 32, "*water1") +
            Box(160, 160, 0, 240, 240, 16, "*lava1") + Box(0, 0, 112, 256, 256, 128, "sky1")) +
      Entity({{"classname", "info_player_start"}, {"origin", "128 128 64"}});
  Compile("liquid", map);
  const bspcheck::BspData d = Load("liquid");
  std::set<int> contents;
  for (const BspLeaf &l : d.leafs) contents.insert(l.contents);
  EXPECT_TRUE(contents.count(LEAF_WATER));
  EXPECT_TRUE(contents.count(LEAF_LAVA));
  EXPECT_TRUE(contents.count(LEAF_SKY));
  EXPECT_TRUE(contents.count(LEAF_EMPTY));
  // No liquid reaches the clip hulls: they hold only empty and solid.
  for (const BspClipNode &c : d.clipnodes)
    for (int child : c.children)
      EXPECT_TRUE(child >= 0 || child == LEAF_EMPTY || child == LEAF_SOLID) << child;
  // Sky and liquid faces are marked special in their texture info.
  std::set<int> special, plain;
  for (const BspTexInfo &t : d.texinfo)
    (t.flags & TEXFLAG_SPECIAL ? special : plain).insert(t.texture_index);
  EXPECT_EQ(special.size(), 3u);
  EXPECT_EQ(plain.size(), 1u);
}

TEST_F(Output, ARunWithoutClipHullsReadsNoSideFileAndPointsAtValidClipNodes) {
  MakeWad({"wall1:64x64", "door1:64x64"});
  const RunResult r = Compile("noclip", RoomWithDoor(), {"-noclip"});
  EXPECT_FALSE(testkit::FileExists(Out("noclip", ".h1")));
  EXPECT_FALSE(testkit::FileExists(Out("noclip", ".h2")));
  const bspcheck::BspData d = Load("noclip");  // every head node within its table
  ASSERT_EQ(d.models.size(), 2u);
  EXPECT_GT(d.clipnodes.size(), 0u);
  for (const BspModel &m : d.models) EXPECT_EQ(m.head_nodes[1], m.head_nodes[2]);
}

}  // namespace

namespace {

// The example game tree of the repository compiles sealed, and every file is
// structurally sound, with the liquids and the sky of the examples in it,
// before and after the lighting tool has lit it.
TEST(ExampleMaps, CompileSealedIntoSoundFilesAndLight) {
  const fs::path examples =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
  ASSERT_TRUE(fs::exists(examples / "morva" / "base" / "maps")) << examples;
  GameTree tree("base");
  fs::copy(examples / "morva" / "base" / "maps", tree.maps(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(tree.game() / "gfx");
  const RunResult w =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx" / "base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(w.exit_code, 0) << w.err;

  std::set<int> contents;
  int maps = 0;
  for (const auto &entry : fs::directory_iterator(tree.maps())) {
    if (entry.path().extension() != ".map") continue;
    maps++;
    const RunResult r = testkit::Run(testkit::KilnarPath(), {entry.path().string()});
    ASSERT_EQ(r.exit_code, 0) << entry.path() << "\n" << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << entry.path() << "\n" << r.out;
    fs::path base = entry.path();
    base.replace_extension();
    EXPECT_EQ(fs::file_size(base.string() + ".pts"), 0u) << entry.path() << " leaks";
    EXPECT_TRUE(testkit::FileExists(base.string() + ".prt")) << entry.path();
    const auto faults = bspcheck::CheckFile(base.string() + ".bsp");
    EXPECT_TRUE(faults.empty()) << entry.path() << "\n" << bspcheck::Join(faults);
    bspcheck::BspData d;
    std::string error;
    ASSERT_TRUE(bspcheck::ReadBsp(base.string() + ".bsp", d, &error)) << error;
    EXPECT_GE(d.models.size(), 4u) << entry.path();
    for (const BspLeaf &l : d.leafs) contents.insert(l.contents);

    // The lighting tool reads the file and writes it back, still sound.
    const RunResult lit = testkit::Run(testkit::GlowenPath(), {base.string() + ".bsp"});
    ASSERT_EQ(lit.exit_code, 0) << entry.path() << "\n" << lit.out;
    bspcheck::Options options;
    options.expect_unlit = false;
    const auto lit_faults = bspcheck::CheckFile(base.string() + ".bsp", options);
    EXPECT_TRUE(lit_faults.empty()) << entry.path() << "\n" << bspcheck::Join(lit_faults);
    bspcheck::BspData l;
    ASSERT_TRUE(bspcheck::ReadBsp(base.string() + ".bsp", l, &error)) << error;
    EXPECT_GT(l.lighting.size(), 0u);
    EXPECT_EQ(l.faces.size(), d.faces.size());
  }
  EXPECT_GE(maps, 2);
  for (int c : {LEAF_EMPTY, LEAF_SOLID, LEAF_WATER, LEAF_SLIME, LEAF_LAVA, LEAF_SKY})
    EXPECT_TRUE(contents.count(c)) << c;
}

}  // namespace
