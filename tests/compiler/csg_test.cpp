// CSG: carving brush faces by each other, liquids, mirrored faces, the
// per-plane surfaces and SplitFace.
#include "compiler/csg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compiler/brush.h"
#include "compiler/driver.h"
#include "compiler/planes.h"
#include "compiler/state.h"
#include "compiler/winding.h"
#include "geometry_fixtures.h"
#include "testkit.h"

namespace {

using namespace geomtest;

class CsgTest : public GeometryTest {
 protected:
  // Builds the entity's brushes for hull 0 and runs CSG on them, keeping
  // the printed statistics.
  Surface *Run(Entity &e) {
    testing::internal::CaptureStdout();
    BrushSet *set = Brush_LoadEntity(&e, 0);
    Surface *s = CSGFaces(set);
    out = testing::internal::GetCapturedStdout();
    return s;
  }
  std::string out;
};

// The surface of the plane with the given outward normal and distance.
Surface *FindSurface(Surface *list, Vector3 n, float d) {
  Plane p{};
  p.normal = n;
  p.distance = d;
  int side;
  const int index = FindPlane(p, &side);
  for (Surface *s = list; s; s = s->next)
    if (s->planeindex == index) return s;
  return nullptr;
}

void FaceBounds(const Face *f, Vector3 &mins, Vector3 &maxs) {
  mins = {{99999, 99999, 99999}};
  maxs = {{-99999, -99999, -99999}};
  for (int i = 0; i < f->numpoints; i++)
    for (int j = 0; j < 3; j++) {
      mins[j] = std::min(mins[j], f->points[i][j]);
      maxs[j] = std::max(maxs[j], f->points[i][j]);
    }
}

TEST_F(CsgTest, ALoneBoxKeepsAllItsFaces) {
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, AddTexture("wall")));
  Surface *s = Run(e);
  EXPECT_EQ(out,
            "--- Brush_LoadEntity ---\n1 brushes read\n---- CSGFaces ----\n"
            "    6 brushfaces\n    6 csgfaces\n    6 mergedfaces\n");
  EXPECT_EQ(CountSurfaces(s), 6);
  // From the highest plane index down, one face each, looking out of solid.
  int last = MAX_MAP_PLANES;
  for (Surface *p = s; p; p = p->next) {
    EXPECT_LT(p->planeindex, last);
    last = p->planeindex;
    ASSERT_EQ(CountFaces(p->facelist), 1);
    EXPECT_EQ(p->facelist->contents[0], LEAF_EMPTY);
    EXPECT_EQ(p->facelist->contents[1], LEAF_SOLID);
  }
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->boxmin[0], 0);
  EXPECT_EQ(top->boxmax[0], 64);
  EXPECT_EQ(top->boxmin[2], 64);
  EXPECT_EQ(top->boxmax[2], 64);
}

TEST_F(CsgTest, OverlappingBoxesKeepOneTopFaceOverTheOverlap) {
  // A [0,64]^3 parsed first, B [32,96]x[0,64]x[0,64] second; different
  // textures keep their top faces from merging. The set runs A, B.
  Entity e{};
  const int ta = AddTexture("a");
  const int tb = AddTexture("b");
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, ta));
  AddBrush(e, BoxBrush({{32, 0, 0}}, {{96, 64, 64}}, tb));
  Surface *s = Run(e);
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 2);
  for (const Face *f = top->facelist; f; f = f->next) {
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    if (f->texinfo == ta) {
      EXPECT_EQ(mins[0], 0);
      EXPECT_EQ(maxs[0], 32);
    } else {
      EXPECT_EQ(f->texinfo, tb);
      EXPECT_EQ(mins[0], 32);
      EXPECT_EQ(maxs[0], 96);
    }
  }
  // Nothing is left inside the union.
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 32), nullptr);
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 64), nullptr);
  EXPECT_NE(out.find("   12 brushfaces\n"), std::string::npos);
}

TEST_F(CsgTest, TouchingBoxesLoseTheFacesBetweenThemAndMerge) {
  Entity e{};
  const int tex = AddTexture("wall");
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{64, 64, 64}}, tex));
  AddBrush(e, BoxBrush({{64, 0, 0}}, {{128, 64, 64}}, tex));
  Surface *s = Run(e);
  EXPECT_NE(out.find("   12 brushfaces\n   10 csgfaces\n    6 mergedfaces\n"), std::string::npos)
      << out;
  EXPECT_EQ(FindSurface(s, {{1, 0, 0}}, 64), nullptr);
  Surface *top = FindSurface(s, {{0, 0, 1}}, 64);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 1);
  EXPECT_EQ(top->facelist->numpoints, 4);  // both corners on the seam dropped
  EXPECT_EQ(top->boxmin[0], 0);
  EXPECT_EQ(top->boxmax[0], 128);
}

TEST_F(CsgTest, ASolidBrushInWaterKeepsItsWetFacesAndTheWaterShowsBothSides) {
  // Water [0,128]^3, a solid pillar [32,96]^2 x [-32,32] sticking out of its
  // bottom.
  Entity e{};
  AddBrush(e, BoxBrush({{0, 0, 0}}, {{128, 128, 128}}, AddTexture("*water")));
  AddBrush(e, BoxBrush({{32, 32, -32}}, {{96, 96, 32}}, AddTexture("wall")));
  Surface *s = Run(e);

  // The pillar's top lies inside the water and looks into it.
  Surface *top = FindSurface(s, {{0, 0, 1}}, 32);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(CountFaces(top->facelist), 1);
  EXPECT_EQ(top->facelist->contents[0], LEAF_WATER);
  EXPECT_EQ(top->facelist->contents[1], LEAF_SOLID);

  // A pillar side is cut at the water's bottom: wet above, dry below.
  Surface *side = FindSurface(s, {{1, 0, 0}}, 96);
  ASSERT_NE(side, nullptr);
  ASSERT_EQ(CountFaces(side->facelist), 2);
  for (const Face *f = side->facelist; f; f = f->next) {
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    if (mins[2] >= 0)
      EXPECT_EQ(f->contents[0], LEAF_WATER);
    else
      EXPECT_EQ(f->contents[0], LEAF_EMPTY);
  }

  // The water's bottom lost the pillar's cross-section but appears from both
  // sides; its outer wall appears twice, once per facing.
  Surface *bottom = FindSurface(s, {{0, 0, 1}}, 0);
  ASSERT_NE(bottom, nullptr);
  int facing[2] = {0, 0};
  for (const Face *f = bottom->facelist; f; f = f->next) {
    facing[f->sideflag]++;
    Vector3 mins, maxs;
    FaceBounds(f, mins, maxs);
    // No piece lies inside the pillar.
    EXPECT_FALSE(mins[0] >= 32 && maxs[0] <= 96 && mins[1] >= 32 && maxs[1] <= 96);
    if (f->sideflag == 1) {
      EXPECT_EQ(f->contents[0], LEAF_EMPTY);
      EXPECT_EQ(f->contents[1], LEAF_WATER);
    } else {
      EXPECT_EQ(f->contents[0], LEAF_WATER);
      EXPECT_EQ(f->contents[1], LEAF_EMPTY);
    }
  }
  EXPECT_GT(facing[0], 0);
  EXPECT_EQ(facing[0], facing[1]);
  Surface *wall = FindSurface(s, {{1, 0, 0}}, 128);
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(CountFaces(wall->facelist), 2);
  EXPECT_NE(wall->facelist->sideflag, wall->facelist->next->sideflag);
}

TEST_F(CsgTest, SplitFaceCutsAndKeepsEverythingElse) {
  Face *f = NewFace();
  f->planeindex = 3;
  f->texinfo = 2;
  f->contents[0] = LEAF_EMPTY;
  f->contents[1] = LEAF_SOLID;
  const Vector3 pts[4] = {{{0, 0, 0}}, {{0, 64, 0}}, {{64, 64, 0}}, {{64, 0, 0}}};
  for (const Vector3 &p : pts) f->points[f->numpoints++] = p;

  Plane cut{};
  cut.normal = {{1, 0, 0}};
  cut.distance = 16;
  Face *front, *back;
  SplitFace(f, cut, &front, &back);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(front->numpoints, 4);
  EXPECT_EQ(back->numpoints, 4);
  EXPECT_EQ(back->planeindex, 3);
  EXPECT_EQ(front->texinfo, 2);
  for (int i = 0; i < 4; i++) {
    EXPECT_GE(front->points[i][0], 16);
    EXPECT_LE(back->points[i][0], 16);
  }

  // Wholly on one side: the face itself comes back.
  Face *f2, *b2;
  cut.distance = -10;
  SplitFace(front, cut, &f2, &b2);
  EXPECT_EQ(f2, front);
  EXPECT_EQ(b2, nullptr);
  cut.distance = 0;  // back lies on x in [0, 16]: touching, not crossing
  SplitFace(back, cut, &f2, &b2);
  EXPECT_EQ(f2, back);
  cut.normal = {{0, 0, 1}};
  SplitFace(back, cut, &f2, &b2);  // in the plane: goes to the back
  EXPECT_EQ(f2, nullptr);
  EXPECT_EQ(b2, back);
}

TEST_F(CsgTest, SplitFaceRefusesFreedFacesAndTooManyPoints) {
  Face *f = NewFace();
  f->numpoints = -1;
  Plane cut{};
  cut.normal = {{1, 0, 0}};
  Face *a, *b;
  EXPECT_EQ(testkit::ExpectFatal([&] { SplitFace(f, cut, &a, &b); }), "SplitFace: freed face");

  // A 32-gon cut just inside its point at angle 0: the front keeps 31
  // points and both crossings, 33 in all, more than the face record holds
  // of its own; the piece gets room of its own.
  Face *g = NewFace();
  g->contents[0] = LEAF_EMPTY;
  g->contents[1] = LEAF_SOLID;
  for (int i = 0; i < MAXEDGES; i++) {
    const double ang = 2 * M_PI * i / MAXEDGES;
    g->points[g->numpoints++] = {{(float)(100 * std::cos(ang)), (float)(100 * std::sin(ang)), 0}};
  }
  cut.normal = {{-1, 0, 0}};
  cut.distance = -99;
  SplitFace(g, cut, &a, &b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->numpoints, 33);
  EXPECT_EQ(b->numpoints, 3);
  for (int i = 0; i < a->numpoints; i++) EXPECT_LE(a->points[i][0], 99.0f + 1e-3f);

  // Beyond MAX_FACE_POINTS a piece is fatal.
  Face *h = NewFace();
  h->Reserve(MAX_FACE_POINTS);
  for (int i = 0; i < MAX_FACE_POINTS; i++) {
    const double ang = 2 * M_PI * i / MAX_FACE_POINTS;
    h->points[h->numpoints++] = {
        {(float)(10000 * std::cos(ang)), (float)(10000 * std::sin(ang)), 0}};
  }
  cut.distance = -9999.9f;  // the point at angle 0 is behind, all others in front
  EXPECT_EQ(testkit::ExpectFatal([&] { SplitFace(h, cut, &a, &b); }),
            "SplitFace: numpoints > MAX_FACE_POINTS");
}

TEST_F(CsgTest, SurfacesNeedFacesWithNegativeContents) {
  Surface *s = NewSurface();
  EXPECT_EQ(testkit::ExpectFatal([&] { CalcSurfaceInfo(s); }),
            "CalcSurfaceInfo: surface without a face");
  s->facelist = NewFace();
  s->facelist->contents[0] = LEAF_EMPTY;
  s->facelist->contents[1] = 0;
  EXPECT_EQ(testkit::ExpectFatal([&] { CalcSurfaceInfo(s); }), "Bad contents");
}

// ---- The carve of whole levels ---------------------------------------------------

namespace fs = std::filesystem;

// Writes the texture archive of the generated levels into the game tree.
void WriteLevelTextures(const testkit::GameTree &tree) {
  fs::create_directories(tree.game() / "gfx");
  const testkit::RunResult r =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Writes maps/<name>.map with levelgen (kind: "", "-hall", "-real", "-skybox").
void GenerateLevel(const testkit::GameTree &tree, const std::string &name, const std::string &kind,
                   int brushes) {
  std::vector<std::string> args;
  if (!kind.empty()) args.push_back(kind);
  for (const std::string &a :
       {std::string("-brushes"), std::to_string(brushes), (tree.maps() / (name + ".map")).string()})
    args.push_back(a);
  const testkit::RunResult r = testkit::Run(testkit::ToolPath("levelgen"), args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The outputs of one compile: every file named after the map, and the
// console text without the elapsed time.
struct CompileOutputs {
  std::string console;
  std::map<std::string, std::string> files;  // by extension
};

// Compiles maps/<name>.map in this process, carving with the plain list walk
// or with the array carve.
CompileOutputs CompileInProcess(const testkit::GameTree &tree, const std::string &name,
                                bool plain) {
  ResetCompiler();
  work.csg.plain_carve = plain;
  std::vector<std::string> args = {"kilnar", (tree.maps() / (name + ".map")).string()};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  const int status = KilnarMain((int)argv.size(), argv.data());
  CompileOutputs out;
  out.console = testing::internal::GetCapturedStdout();
  ResetCompiler();
  EXPECT_EQ(status, 0) << out.console;
  const size_t elapsed = out.console.find("seconds elapsed");
  if (elapsed != std::string::npos) out.console.erase(out.console.rfind('\n', elapsed) + 1);
  for (const char *ext : {"bsp", "prt", "pts", "h1", "h2"}) {
    const fs::path path = tree.maps() / (name + "." + ext);
    if (testkit::FileExists(path)) out.files[ext] = testkit::ReadFile(path);
  }
  return out;
}

// 64-bit FNV-1a of a file's bytes.
std::string Checksum(const std::string &bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
  return text;
}

// The array carve (a face sorted by the box of its points where the box
// settles it, blocks of pieces tested together, the carved list rebuilt from
// the face each piece left the brush at, the touching brushes found through a
// grid) against the plain walk of CarveFaces over linked lists after a test
// of every pair of boxes: every output file and every console line the same, on a
// hall of round pillars on one floor and under one ceiling (each pillar
// carves the two large brushes' faces into many pieces) and on the other
// level kinds (liquids, sky, brush models, sloped and round sides).
TEST(CsgCarve, TheArrayCarveGivesEveryOutputByteOfThePlainListWalk) {
  struct Level {
    const char *kind;
    int brushes;
  };
  const Level levels[] = {
      {"-hall", 106}, {"-hall", 156}, {"", 300}, {"-real", 300}, {"-skybox", 200}};
  testkit::GameTree tree;
  WriteLevelTextures(tree);
  for (const Level &level : levels) {
    const std::string name = std::string("level") + level.kind + std::to_string(level.brushes);
    SCOPED_TRACE(name);
    GenerateLevel(tree, name, level.kind, level.brushes);
    const CompileOutputs plain = CompileInProcess(tree, name, true);
    const CompileOutputs array = CompileInProcess(tree, name, false);
    ASSERT_EQ(plain.files.count("bsp"), 1u);
    EXPECT_EQ(array.console, plain.console);
    ASSERT_EQ(array.files.size(), plain.files.size());
    for (const auto &[ext, bytes] : plain.files) EXPECT_TRUE(array.files.at(ext) == bytes) << ext;
  }
}

// The 300-pillar hall (levelgen -hall -brushes 306) compiles to the bytes
// that the compiler gave before the array carve: the checksums were recorded
// from kilnar built at commit ec712a2 (the plain list walk, no other carve),
// and the first one is that of the map levelgen writes, so that a change of
// the generator shows as such.
TEST(CsgCarve, ThePillarHallCompilesToTheBytesOfTheCompilerBeforeTheArrayCarve) {
  testkit::GameTree tree;
  WriteLevelTextures(tree);
  GenerateLevel(tree, "hall", "-hall", 306);
  EXPECT_EQ(Checksum(testkit::ReadFile(tree.maps() / "hall.map")), "c5fd7bbf13c4425a");
  const testkit::RunResult k =
      testkit::Run(testkit::KilnarPath(), {(tree.maps() / "hall.map").string()}, {}, 600);
  ASSERT_EQ(k.exit_code, 0) << k.out;
  const std::map<std::string, std::string> recorded = {{"bsp", "87e3b86708732be3"},
                                                       {"prt", "ac9827c35d56f78f"},
                                                       {"h1", "66826bf8120e6eed"},
                                                       {"h2", "5d0bc31ada4d02ec"}};
  for (const auto &[ext, sum] : recorded)
    EXPECT_EQ(Checksum(testkit::ReadFile(tree.maps() / ("hall." + ext))), sum) << ext;
}

}  // namespace
