// scryer end to end: kilnar, then scryer, then glowen on small levels; the
// console output; what it changes in the BSP file and what it leaves alone;
// the same file for every worker count; full rows inside the -fast rows;
// sampled sight lines on a generated level; and every input it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "support/testkit.h"
#include "vislevels.h"

namespace fs = std::filesystem;

namespace {

using testkit::FileExists;
using testkit::ReadFile;
using testkit::RunResult;

// Column 4 is wall from top to bottom, so the two rooms are sealed from each other and the portal
// file has no portals.
const std::vector<std::string> kClosedRooms = {
    "#########", "#...#...#", "#...#...#", "#...#...#", "#...#..L#", "#########",
};
// The same two rooms, but the cell in column 4, row 3 holds a door, which is a brush model of its
// own and not part of the world.
const std::vector<std::string> kDoorRooms = {
    "#########", "#...#...#", "#...#...#", "#...+...#", "#...#..L#", "#########",
};

// The header is copied out rather than read through a cast pointer, since the bytes of a string
// need not be aligned for it. The file must hold at least a whole header; an offset past its end
// makes substr throw.
std::string Lump(const std::string &file, int lump) {
  BspHeader header;
  memcpy(&header, file.data(), sizeof header);
  return file.substr((size_t)header.lumps[lump].offset, (size_t)header.lumps[lump].length);
}

// Every lump but the visibility lump, with the leafs' vis_offset blanked.
std::vector<std::string> LumpsBesidesVisibility(const std::string &file) {
  // The lumps are compared one by one, not as a whole file, because a visibility lump of another
  // size may move the lumps behind it and change the offsets in the header.
  std::vector<std::string> lumps;
  for (int l = 0; l < BSPLUMP_COUNT; l++) {
    if (l == BSPLUMP_VISIBILITY) continue;
    std::string data = Lump(file, l);
    // vis_offset is the four bytes at offset 4 of a leaf record. It has to differ once rows are
    // written, so it is zeroed in both files before they are compared.
    if (l == BSPLUMP_LEAFS)
      for (size_t at = 0; at + sizeof(BspLeaf) <= data.size(); at += sizeof(BspLeaf))
        memset(&data[at + 4], 0, 4);
    lumps.push_back(data);
  }
  return lumps;
}

// A newline at the end adds no empty line, so "a\nb\n" gives two lines, and so does "a\nb". Empty
// lines in between are kept, which lets the tests count lines exactly.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class ScryerEndToEnd : public ::testing::Test {
 protected:
  // The tests also load and write BSP files in their own process. With the Throw mode a fatal
  // error there fails the one test instead of ending the whole test program.
  void SetUp() override {
    SetFatalMode(FatalMode::Throw);
    vislevels::WriteWad(tree);
  }
  testkit::GameTree tree;
};

TEST_F(ScryerEndToEnd, FillsTheRowsAndLeavesEverythingElseAsItWas) {
  const std::string name = vislevels::Compile(tree, "rooms", vislevels::PlanMap(kClosedRooms));
  const std::string compiled = ReadFile(name);
  // The level is named without its extension and relative to the game folder; the two "reading"
  // lines below show that .bsp and .prt are both derived from that name.
  const RunResult r = vislevels::Scryer({"-threads", "2", "maps/rooms"}, tree.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The console output line by line: the banner, the files, the counts, a
  // warning for each leaf without a portal (each room here is one leaf, and
  // no portal joins them), the two progress lines, the averages, the data
  // size, the elapsed time.
  const std::vector<std::string> all = Lines(r.out);
  ASSERT_GE(all.size(), 5u) << r.out;
  EXPECT_EQ(all[0], "scryer -- visibility for morva levels");
  EXPECT_EQ(all[1], "reading maps/rooms.bsp");
  EXPECT_EQ(all[2], "reading maps/rooms.prt");
  // done and total start out different, so a progress line that could not be read does not pass as
  // a finished one.
  int leafs = -1, portals = -1, done = -1, total = -2, size = 0, rows = 0, shared = 0;
  float average = -1, seconds = -1;
  char tail[64];
  // %n stores a position but does not count as a conversion, so a full match still returns 1.
  EXPECT_EQ(sscanf(all[3].c_str(), "%d leafs%n", &leafs, &done), 1) << all[3];
  // %s needs at least one more character, so a result of 2 proves that the word goes on after
  // "portal", as in "0 portals". The elapsed time line is read the same way.
  EXPECT_EQ(sscanf(all[4].c_str(), "%d portal%s", &portals, tail), 2) << all[4];
  ASSERT_EQ(leafs, 2) << r.out;
  ASSERT_EQ(portals, 0) << r.out;
  // Five lines come before the warnings, two are warnings, and seven come after them.
  ASSERT_EQ(all.size(), 14u) << r.out;
  // BSP leaf 0 is the shared solid leaf, so world leaf l of the portal file is BSP leaf l + 1.
  for (int l = 0; l < leafs; l++)
    EXPECT_EQ(all[(size_t)5 + l], "WARNING: world leaf " + std::to_string(l) + " (BSP leaf " +
                                      std::to_string(l + 1) +
                                      ") has no portal: it sees only itself");
  // With the warnings taken out, the remaining lines have fixed places: BasePortalVis is at 5 and
  // the elapsed time at 11.
  std::vector<std::string> lines(all.begin(), all.begin() + 5);
  lines.insert(lines.end(), all.begin() + 5 + leafs, all.end());
  EXPECT_EQ(sscanf(lines[5].c_str(), "BasePortalVis: %d/%d", &done, &total), 2) << lines[5];
  EXPECT_EQ(done, 2 * portals);
  EXPECT_EQ(total, 2 * portals);
  EXPECT_EQ(sscanf(lines[6].c_str(), "average leafs visible (coarse): %f", &average), 1)
      << lines[6];
  EXPECT_EQ(sscanf(lines[7].c_str(), "PortalFlow: %d/%d", &done, &total), 2) << lines[7];
  EXPECT_EQ(done, total);
  EXPECT_EQ(sscanf(lines[8].c_str(), "average leafs visible (full): %f", &average), 1) << lines[8];
  // A leaf sees at least itself, so the average cannot fall below 1.
  EXPECT_GE(average, 1.0f);
  EXPECT_EQ(
      sscanf(lines[9].c_str(), "visdatasize: %d bytes, %d rows, %d shared", &size, &rows, &shared),
      3)
      << lines[9];
  EXPECT_GT(size, 0);
  EXPECT_EQ(rows, leafs);
  EXPECT_EQ(lines[10], "writing maps/rooms.bsp");
  EXPECT_EQ(sscanf(lines[11].c_str(), "%f seconds elapse%s", &seconds, tail), 2) << lines[11];
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no carriage return off a terminal";

  const std::string vised = ReadFile(name);
  EXPECT_TRUE(LumpsBesidesVisibility(vised) == LumpsBesidesVisibility(compiled));
  // The BSP tables are global to the process. They are cleared before each load so that nothing of
  // an earlier level stays in them.
  ResetBspTables();
  LoadBSPFile(name.c_str());
  ASSERT_GT(bsp.visdatasize, 0);
  EXPECT_EQ(bsp.leafs[0].vis_offset, 0) << "the shared solid leaf keeps its field";
  const int world = bsp.models[0].vis_leaf_count;
  for (int l = 1; l <= world; l++) {
    const std::vector<bool> row = vislevels::DecodedRow(l);
    ASSERT_FALSE(row.empty()) << l;
    EXPECT_TRUE(row[(size_t)l]) << "a leaf sees itself: " << l;
  }
  // The two rooms do not see each other.
  const int a = vislevels::LeafAt(vislevels::CellCentre(1, 1)),
            b = vislevels::LeafAt(vislevels::CellCentre(7, 4));
  EXPECT_FALSE(vislevels::DecodedRow(a)[(size_t)b]);
  // Cell (3, 4) is in the same room as (1, 1). Without this check a row with too few leafs marked
  // could still pass the one above.
  EXPECT_TRUE(vislevels::DecodedRow(a)[(size_t)vislevels::LeafAt(vislevels::CellCentre(3, 4))]);

  // A second run gives the same file.
  const RunResult again = vislevels::Scryer({"maps/rooms.bsp"}, tree.game());
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(ReadFile(name) == vised);
}

TEST_F(ScryerEndToEnd, BrushModelLeafsGetNoRowAndEveryRowMarksThem) {
  const std::string name = vislevels::Compile(tree, "door", vislevels::PlanMap(kDoorRooms));
  const RunResult r = vislevels::Scryer({name}, tree.game());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ResetBspTables();
  LoadBSPFile(name.c_str());
  const int world = bsp.models[0].vis_leaf_count;
  // The leafs are numbered with the solid leaf first, then the world's, then those of the brush
  // models. With 2 world leafs, for example, the door's would start at 3.
  ASSERT_GT(bsp.numleafs, world + 1) << "the door has leafs of its own";
  // An offset of -1 means that the leaf has no row.
  for (int m = world + 1; m < bsp.numleafs; m++) EXPECT_EQ(bsp.leafs[m].vis_offset, -1) << m;
  for (int l = 1; l <= world; l++) {
    const std::vector<bool> row = vislevels::DecodedRow(l);
    // A brush model's leafs are not in the portal file, so no row may rule them out; their bits
    // are set in the row of every world leaf.
    for (int m = world + 1; m < bsp.numleafs; m++) EXPECT_TRUE(row[(size_t)m]) << l << " " << m;
  }
  // Through the door's opening the rooms see each other.
  const int a = vislevels::LeafAt(vislevels::CellCentre(3, 3)),
            b = vislevels::LeafAt(vislevels::CellCentre(5, 3));
  EXPECT_TRUE(vislevels::DecodedRow(a)[(size_t)b]);
}

// kilnar, scryer, glowen: glowen finds the rows, culls by them (its Skipped
// line), and the culled light maps are those of a run without culling, since
// what the rows rule out is hidden anyway.
TEST_F(ScryerEndToEnd, GlowenCullsByTheRowsAndLightsAsWithoutCulling) {
  const std::string name = vislevels::Compile(tree, "rooms", vislevels::PlanMap(kClosedRooms));
  ASSERT_EQ(vislevels::Scryer({name}, tree.game()).exit_code, 0);
  const fs::path copy = tree.maps() / "novis.bsp";
  // The copy is taken after scryer and before glowen, so both files hold the same rows and no
  // light yet. The two glowen runs then differ only in whether they use the rows.
  fs::copy_file(name, copy);
  const RunResult lit = testkit::Run(testkit::GlowenPath(), {name}, tree.game(), 300);
  ASSERT_EQ(lit.exit_code, 0) << lit.out;
  EXPECT_EQ(lit.out.find("Map is not vised"), std::string::npos) << lit.out;
  const size_t at = lit.out.find("\nSkipped ");
  ASSERT_NE(at, std::string::npos) << lit.out;
  int skipped = 0;
  ASSERT_EQ(sscanf(lit.out.c_str() + at, "\nSkipped %d faces", &skipped), 1) << lit.out;
  EXPECT_GT(skipped, 0) << "each room's faces skip the other room's light";
  const RunResult plain =
      testkit::Run(testkit::GlowenPath(), {"-novis", copy.string()}, tree.game(), 300);
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_TRUE(Lump(ReadFile(name), BSPLUMP_LIGHTING) == Lump(ReadFile(copy), BSPLUMP_LIGHTING));
  // Equal light data alone would not show that the faces still refer to it in the same way, so the
  // face records are compared too.
  EXPECT_TRUE(Lump(ReadFile(name), BSPLUMP_FACES) == Lump(ReadFile(copy), BSPLUMP_FACES));
}

using vislevels::OpenLeaf;
using vislevels::SegmentIsOpen;

// A generated level: the rows with 1 and 8 workers are the same bytes, the
// full rows lie inside the -fast rows (and are tighter somewhere), and no
// sampled sight line between two open points is missing from the rows.
TEST_F(ScryerEndToEnd, GeneratedLevelRowsAreConservativeAndIndependentOfWorkers) {
  const fs::path map = tree.maps() / "gen.map";
  const RunResult gen =
      testkit::Run(testkit::ToolPath("levelgen"), {"-brushes", "200", "-seed", "2", map.string()});
  ASSERT_EQ(gen.exit_code, 0) << gen.out << gen.err;
  // The folder has to exist before wadtool writes the wad into it, and the wad before kilnar
  // compiles the map.
  fs::create_directories(tree.game() / "gfx");
  const RunResult wad =
      testkit::Run(testkit::ToolPath("wadtool"),
                   {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                    "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128", "*water1:64x64",
                    "*lava1:64x64", "*slime1:64x64", "sky1:128x64", "+0BTN:32x32", "+1BTN:32x32",
                    "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
  ASSERT_EQ(wad.exit_code, 0) << wad.out << wad.err;
  const RunResult k = testkit::Run(testkit::KilnarPath(), {map.string()}, tree.game(), 300);
  ASSERT_EQ(k.exit_code, 0) << k.out;
  const fs::path bsp_path = tree.maps() / "gen.bsp";
  // The three copies differ in their folder, not in their file name. Each gets its portal file
  // beside it under the same name, and the console output differs only by the folder.
  const fs::path one = tree.maps() / "t1/gen.bsp", eight = tree.maps() / "t8/gen.bsp",
                 fast = tree.maps() / "tf/gen.bsp";
  for (const fs::path &p : {one, eight, fast}) {
    fs::create_directories(p.parent_path());
    fs::copy_file(bsp_path, p);
    // replace_extension changes the path it is called on, so it works on a copy of p.
    fs::copy_file(tree.maps() / "gen.prt", fs::path(p).replace_extension(".prt"));
  }
  const RunResult r1 = vislevels::Scryer({"-threads", "1", one.string()});
  const RunResult r8 = vislevels::Scryer({"-threads", "8", eight.string()});
  const RunResult rf = vislevels::Scryer({"-fast", fast.string()});
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  ASSERT_EQ(r8.exit_code, 0) << r8.out;
  ASSERT_EQ(rf.exit_code, 0) << rf.out;
  EXPECT_TRUE(ReadFile(one) == ReadFile(eight)) << "the same file";
  // The same console output, but for the folder names and the time.
  std::vector<std::string> out1 = Lines(r1.out), out8 = Lines(r8.out);
  ASSERT_EQ(out1.size(), out8.size());
  // The last line is left out because it holds the elapsed time.
  for (size_t i = 0; i + 1 < out1.size(); i++) {
    std::string a = out1[i], b = out8[i];
    if (a.find("/t1/") != std::string::npos) a.replace(a.find("/t1/"), 4, "/");
    if (b.find("/t8/") != std::string::npos) b.replace(b.find("/t8/"), 4, "/");
    EXPECT_EQ(a, b);
  }
  // With -fast the coarse rows are the final ones, and the full pass does not run.
  EXPECT_EQ(rf.out.find("PortalFlow"), std::string::npos) << rf.out;

  ResetBspTables();
  LoadBSPFile(fast.string().c_str());
  const int world = bsp.models[0].vis_leaf_count;
  // One entry more than the world has leafs, so that BSP leaf numbers index it directly; entry 0
  // stays empty. The fast rows must be decoded before the next load overwrites the tables.
  std::vector<std::vector<bool>> fast_rows((size_t)world + 1);
  for (int l = 1; l <= world; l++) fast_rows[(size_t)l] = vislevels::DecodedRow(l);
  ResetBspTables();
  LoadBSPFile(one.string().c_str());
  int tighter = 0;
  std::vector<std::vector<bool>> rows((size_t)world + 1);
  for (int l = 1; l <= world; l++) {
    rows[(size_t)l] = vislevels::DecodedRow(l);
    for (int m = 1; m < bsp.numleafs; m++) {
      // A leaf seen in the full row but not in the fast one is a failure, since the full pass may
      // only take leafs away. The opposite case is what tighter counts.
      EXPECT_FALSE(rows[(size_t)l][(size_t)m] && !fast_rows[(size_t)l][(size_t)m]) << l << " " << m;
      if (!rows[(size_t)l][(size_t)m] && fast_rows[(size_t)l][(size_t)m]) tighter++;
    }
  }
  EXPECT_GT(tighter, 0) << "the full rows are tighter than the coarse ones somewhere";

  // Sight lines between random open points.
  const BspModel &w = bsp.models[0];
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto point = [&](double *p) {
    for (int k = 0; k < 3; k++)
      p[k] = w.bounds_min[k] + unit(random) * (w.bounds_max[k] - w.bounds_min[k]);
  };
  int tested = 0, across = 0;
  // The limit on attempts ends the loop on a level where few random pairs see each other; the
  // check of tested after the loop then fails.
  for (int attempt = 0; attempt < 400000 && tested < 4000; attempt++) {
    double a[3], b[3];
    point(a);
    point(b);
    Vector3 va, vb;
    for (int k = 0; k < 3; k++) {
      va.v[k] = (float)a[k];
      vb.v[k] = (float)b[k];
      // The doubles are set to the rounded floats, so that the leaf lookup and the line test use
      // exactly the same point. Otherwise a point close to a plane could be on one side for the
      // first and on the other for the second.
      a[k] = va.v[k];
      b[k] = vb.v[k];
    }
    const int la = OpenLeaf(va), lb = OpenLeaf(vb);
    // Only leafs 1 to world have a row here, so this also keeps the index below in range.
    if (la < 1 || lb < 1 || la > world || lb > world) continue;
    if (!SegmentIsOpen(0, a, b)) continue;
    tested++;
    if (la != lb) across++;
    // Only a missing leaf is an error. A row may mark a leaf that no sampled line reaches, because
    // rows are allowed to show too much but never too little.
    EXPECT_TRUE(rows[(size_t)la][(size_t)lb])
        << "leaf " << la << " at (" << a[0] << " " << a[1] << " " << a[2] << ") sees leaf " << lb
        << " at (" << b[0] << " " << b[1] << " " << b[2] << ")";
  }
  EXPECT_GE(tested, 4000);
  // A line inside one leaf proves little, as a leaf sees itself anyway, so more than half of the
  // lines must join two different leafs.
  EXPECT_GT(across, tested / 2);
}

TEST_F(ScryerEndToEnd, HelpListsTheOptionsAndExitsZero) {
  // Asking for help succeeds without a BSP file, while leaving the file out otherwise is refused
  // with the usage text.
  const RunResult r = vislevels::Scryer({"-help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char *option : {"-fast", "-threads n", "-v", "-help", "bspfile"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
}

TEST_F(ScryerEndToEnd, VerboseListsEveryPortal) {
  const std::string name = vislevels::Compile(tree, "rooms", vislevels::PlanMap(kClosedRooms));
  const RunResult r = vislevels::Scryer({"-v", name});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string prt = ReadFile(tree.maps() / "rooms.prt");
  const int portals = std::stoi(prt.substr(prt.find('\n', prt.find('\n') + 1) + 1));
  EXPECT_EQ(testkit::CountOf(r.out, ": coarse "), 2 * portals);
}

// Every refusal: the banner, a message that names the file (and the line of
// the portal file), exit status 1, and the BSP file as it was.
TEST_F(ScryerEndToEnd, RefusesBadInputAndLeavesTheBspFileAlone) {
  const std::string name = vislevels::Compile(tree, "rooms", vislevels::PlanMap(kDoorRooms));
  const std::string compiled = ReadFile(name);
  const fs::path prt = tree.maps() / "rooms.prt";
  const std::string good_prt = ReadFile(prt);
  ASSERT_NE(good_prt.find('('), std::string::npos) << "the level has portals";
  // "PRT1\n" is 5 characters long, so the leaf count starts at 5. after_leafs keeps its leading
  // newline: "PRT1\n2\n1\n" splits into "2" and "\n1\n", and another count can be put between the
  // magic and the rest.
  const std::string leafs_line = good_prt.substr(5, good_prt.find('\n', 5) - 5);
  const std::string after_leafs = good_prt.substr(good_prt.find('\n', 5));
  struct Bad {
    const char *what;
    std::vector<std::string> args;
    std::string prt;  // written over the portal file; "-" removes it
    std::string message;
  };
  // The cut portal line loses its last point, so it has fewer than it counts. Which line that is
  // depends on the level, so the message is expected only up to the word "line".
  const Bad cases[] = {
      {"a missing portal file", {name}, "-", "Error opening " + prt.string()},
      {"a file of another kind", {name}, "PRT2\n", prt.string() + " line 1: not a portal file"},
      {"a leaf count of another world",
       {name},
       "PRT1\n" + std::to_string(std::stoi(leafs_line) + 1) + after_leafs,
       prt.string() + " line 2: the leaf count"},
      {"a portal line that is cut short",
       {name},
       good_prt.substr(0, good_prt.rfind('(')),
       prt.string() + " line "},
      {"an unknown option", {"-slow", name}, "", "Unknown option \"-slow\""},
      {"no file", {"-fast"}, "", "usage: "},
      {"a worker count that is no number", {"-threads", "x", name}, "", "-threads needs a number"},
      {"a missing BSP file", {(tree.maps() / "none.bsp").string()}, "", "Error opening"},
  };
  // The portal file is set anew for each case, so the damage of one does not reach the next. An
  // empty prt puts the good file back, which leaves the arguments as the only thing wrong.
  for (const Bad &c : cases) {
    if (c.prt == "-")
      fs::remove(prt);
    else if (!c.prt.empty())
      testkit::WriteFile(prt, c.prt);
    else
      testkit::WriteFile(prt, good_prt);
    const RunResult r = vislevels::Scryer(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("scryer -- visibility for morva levels\n", 0), 0u) << c.what;
    // The message must come straight after the error heading, so c.message is checked as its
    // beginning and not just as some part of the output.
    EXPECT_NE(r.out.find("************ ERROR ************\n" + c.message), std::string::npos)
        << c.what << "\n"
        << r.out;
    EXPECT_TRUE(ReadFile(name) == compiled) << c.what;
  }
}

// Made-up BSP files: no world, and a world whose rows would not fit the
// visibility lump (32766 leafs that see only themselves).
TEST_F(ScryerEndToEnd, RefusesAFileWithoutWorldAndRowsPastTheLumpsCapacity) {
  struct Made {
    const char *what;
    int models;
    int leafs;
    std::string prt;
    std::string message;
  };
  // Rows that mark only their own leaf all differ, so none can be shared. 32766 rows of 32 bytes
  // would take 1048512 of the 1048576 bytes, so an average of 33 already passes the limit.
  const Made cases[] = {
      {"no world", 0, 1, "PRT1\n0\n0\n", "has no world model"},
      {"rows past the lump", 1, MAX_LEAF_RECORDS, "PRT1\n32766\n0\n",
       "MAX_VISIBILITY_BYTES (1048576)"},
      {"more world leafs than leafs", 1, 3, "PRT1\n5\n0\n", "do not fit the 3 leafs"},
  };
  for (const Made &c : cases) {
    ResetBspTables();
    bsp.nummodels = c.models;
    bsp.numleafs = c.leafs;
    // Leaf 0 is not one of the world's, hence leafs - 1. The last case claims 5 where the file has
    // 3. Its name is compared as a std::string because comparing two char pointers would compare
    // addresses.
    if (c.models)
      bsp.models[0].vis_leaf_count =
          c.what == std::string("more world leafs than leafs") ? 5 : c.leafs - 1;
    for (int l = 0; l < c.leafs; l++) {
      bsp.leafs[l].contents = l ? LEAF_EMPTY : LEAF_SOLID;
      bsp.leafs[l].vis_offset = l ? -1 : 0;
    }
    // A world tree that reaches every leaf: a chain of nodes, node i with
    // leaf i + 1 in front and node i + 1 (the last leaf after the last node)
    // behind.
    if (c.models && c.leafs > 2) {
      bsp.numplanes = 1;
      bsp.planes[0].normal.v[0] = 1;
      // A binary tree has one node fewer than leafs, and the world has c.leafs - 1 of them. With 4
      // leaf records that gives two nodes: node 0 leads to leaf 1 and node 1, node 1 to leafs 2
      // and 3. A leaf is stored as its complement, so leaf 1 is -2, and even leaf 32766 fits an
      // int16_t as -32767.
      bsp.numnodes = c.leafs - 2;
      for (int i = 0; i < bsp.numnodes; i++) {
        bsp.nodes[i].children[0] = (int16_t) ~(i + 1);
        bsp.nodes[i].children[1] = (int16_t)(i + 1 < bsp.numnodes ? i + 1 : ~(i + 2));
      }
    }
    const fs::path path = tree.maps() / "made.bsp";
    WriteBSPFile(path.string().c_str());
    testkit::WriteFile(tree.maps() / "made.prt", c.prt);
    const std::string before = ReadFile(path);
    const RunResult r = vislevels::Scryer({path.string()});
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("************ ERROR ************\n"), std::string::npos) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(path.string()), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_TRUE(ReadFile(path) == before) << c.what;
  }
}

}  // namespace
