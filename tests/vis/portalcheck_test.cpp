// scryer refuses a portal file that does not belong to its BSP file: each
// portal must lie on a plane of the world tree between the two leafs its
// line names, and the world model must name the leafs its tree reaches. The
// damaged portal files are made from the real one of a small level.
#include "vis/portalcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "support/testkit.h"
#include "vislevels.h"

namespace fs = std::filesystem;

namespace {

using testkit::ReadFile;
using testkit::RunResult;

// Four rooms in a row joined by openings, and the same plan mirrored: the
// same number of leafs, other portals.
const std::vector<std::string> kRooms = {
    "###########", "#...#.....#", "#.........#", "#...#..#..#", "#...#..#.L#", "###########",
};
const std::vector<std::string> kMirrored = {
    "###########", "#.....#...#", "#.........#", "#..#..#...#", "#L.#..#...#", "###########",
};

// A portal file as its header and its portal lines: the point count and the
// two leaf numbers, then three coordinates per point, as written.
struct PortalFile {
  int leafs = 0;
  std::vector<std::vector<std::string>> lines;  // n, a, b, x0, y0, z0, x1, ...

  static PortalFile Parse(const std::string &text) {
    PortalFile f;
    std::istringstream in(text);
    std::string magic, line;
    int portals = 0;
    in >> magic >> f.leafs >> portals;
    std::getline(in, line);
    for (int i = 0; i < portals && std::getline(in, line); i++) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) {
        if (word == ")") continue;
        w.push_back(word[0] == '(' ? word.substr(1) : word);
      }
      f.lines.push_back(w);
    }
    return f;
  }

  std::string Text() const {
    std::string out = "PRT1\n" + std::to_string(leafs) + "\n" + std::to_string(lines.size()) + "\n";
    for (const auto &w : lines) {
      out += w[0] + " " + w[1] + " " + w[2] + " ";
      for (size_t i = 3; i + 2 < w.size(); i += 3)
        out += "(" + w[i] + " " + w[i + 1] + " " + w[i + 2] + " ) ";
      out += "\n";
    }
    return out;
  }

  static int Points(const std::vector<std::string> &w) { return std::stoi(w[0]); }
};

class ScryerPortalCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFatalMode(FatalMode::Throw);
    vislevels::WriteWad(tree);
    bsp_name = vislevels::Compile(tree, "rooms", vislevels::PlanMap(kRooms));
    compiled = ReadFile(bsp_name);
    good = PortalFile::Parse(ReadFile(prt()));
    ASSERT_GE(good.lines.size(), 4u) << "the level has portals";
  }
  fs::path prt() const { return tree.maps() / "rooms.prt"; }

  // Runs scryer on the level with the portal file text; expects the refusal
  // with the message and the BSP file as it was.
  std::string ExpectRefused(const std::string &what, const std::string &text,
                            const std::string &message) {
    testkit::WriteFile(prt(), text);
    const RunResult r = vislevels::Scryer({bsp_name});
    EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.out;
    EXPECT_EQ(testkit::FatalMessage(r.out).rfind(message, 0), 0u)
        << what << "\n"
        << testkit::FatalMessage(r.out) << "\nwanted: " << message;
    EXPECT_TRUE(ReadFile(bsp_name) == compiled) << what;
    return testkit::FatalMessage(r.out);
  }

  testkit::GameTree tree;
  std::string bsp_name, compiled;
  PortalFile good;
};

const char kNotThis[] = "the portal file does not belong to this BSP file: ";

// The refusal of portal `portal` (from 0) whose line says it faces leaf a
// from leaf b, where the tree has tree_a in front of it and tree_b behind.
std::string Faces(size_t portal, const std::string &a, const std::string &b,
                  const std::string &tree_a, const std::string &tree_b) {
  return std::string(kNotThis) + "portal " + std::to_string(portal + 1) + " (line " +
         std::to_string(portal + 4) + ") faces leaf " + a + " from leaf " + b +
         ", but in the world tree it faces leaf " + tree_a + " from leaf " + tree_b;
}

TEST_F(ScryerPortalCheck, TheLevelsOwnPortalFileIsAccepted) {
  testkit::WriteFile(prt(), good.Text());
  const RunResult r = vislevels::Scryer({"-v", bsp_name});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("portals checked against the world tree in "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

// A portal turned around (its points in the other order) and a portal whose
// two leaf numbers are swapped both face the wrong way; the portals of the
// level renumbered by one face leafs of other numbers.
TEST_F(ScryerPortalCheck, APortalTurnedSwappedOrRenumberedIsRefusedNamingItsLineAndLeafs) {
  const size_t k = good.lines.size() / 2;
  const std::string a = good.lines[k][1], b = good.lines[k][2];

  PortalFile reversed = good;
  {
    std::vector<std::string> &w = reversed.lines[k];
    const int n = PortalFile::Points(w);
    std::vector<std::string> turned(w.begin(), w.begin() + 3);
    for (int p = n - 1; p >= 0; p--)
      turned.insert(turned.end(), w.begin() + 3 + 3 * p, w.begin() + 6 + 3 * p);
    w = turned;
  }
  ExpectRefused("reversed", reversed.Text(), Faces(k, a, b, b, a));

  PortalFile swapped = good;
  std::swap(swapped.lines[k][1], swapped.lines[k][2]);
  ExpectRefused("swapped", swapped.Text(), Faces(k, b, a, a, b));

  PortalFile renumbered = good;
  for (auto &w : renumbered.lines)
    for (int i : {1, 2}) w[(size_t)i] = std::to_string((std::stoi(w[(size_t)i]) + 1) % good.leafs);
  const std::string a0 = good.lines[0][1], b0 = good.lines[0][2];
  ExpectRefused("renumbered", renumbered.Text(),
                Faces(0, renumbered.lines[0][1], renumbered.lines[0][2], a0, b0));
}

TEST_F(ScryerPortalCheck, APortalMovedAwayFromItsPlaneIsRefused) {
  const size_t k = good.lines.size() - 1;
  PortalFile moved = good;
  std::vector<std::string> &w = moved.lines[k];
  for (int p = 0; p < PortalFile::Points(w); p++) {
    std::string &x = w[(size_t)3 + 3 * p];
    x = std::to_string(std::stod(x) + 1000);
  }
  const std::string message =
      ExpectRefused("moved", moved.Text(),
                    std::string(kNotThis) + "portal " + std::to_string(k + 1) + " (line " +
                        std::to_string(k + 4) + ") ");
  EXPECT_TRUE(message.find("lies on no plane") != std::string::npos ||
              message.find("crosses the plane of node") != std::string::npos ||
              message.find("but in the world tree it faces") != std::string::npos)
      << message;
}

TEST_F(ScryerPortalCheck, ThePortalFileOfAnotherLevelWithAsManyLeafsIsRefused) {
  vislevels::Compile(tree, "mirrored", vislevels::PlanMap(kMirrored));
  const PortalFile other = PortalFile::Parse(ReadFile(tree.maps() / "mirrored.prt"));
  ASSERT_EQ(other.leafs, good.leafs) << "both plans give as many leafs";
  testkit::WriteFile(prt(), other.Text());
  const RunResult r = vislevels::Scryer({bsp_name});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(testkit::FatalMessage(r.out).rfind(std::string(kNotThis) + "portal ", 0), 0u) << r.out;
  EXPECT_TRUE(ReadFile(bsp_name) == compiled);
}

// A file cut short, with its portal count edited to match, is read: its
// portals belong to the level. The leafs that lost every portal would see
// only themselves; each is named in a warning.
TEST_F(ScryerPortalCheck, LeafsLeftWithoutAPortalByACutFileAreNamedInWarnings) {
  PortalFile cut = good;
  cut.lines.resize(2);
  std::vector<bool> touched((size_t)good.leafs, false);
  for (const auto &w : cut.lines)
    touched[(size_t)std::stoi(w[1])] = touched[(size_t)std::stoi(w[2])] = true;
  std::string warnings;
  int lonely = 0;
  for (int l = 0; l < good.leafs; l++) {
    if (touched[(size_t)l]) continue;
    if (++lonely <= 8)
      warnings += "WARNING: world leaf " + std::to_string(l) + " (BSP leaf " +
                  std::to_string(l + 1) + ") has no portal: it sees only itself\n";
  }
  ASSERT_GT(lonely, 0);
  if (lonely > 8)
    warnings += "WARNING: " + std::to_string(lonely - 8) + " more world leafs have no portal\n";
  testkit::WriteFile(prt(), cut.Text());
  const RunResult r = vislevels::Scryer({bsp_name});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const size_t at = r.out.find("WARNING: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at, warnings.size()), warnings);
  EXPECT_EQ(testkit::CountOf(r.out, "WARNING: "), std::min(lonely, 9)) << r.out;
}

// A world model that names fewer (or more) leafs than its tree reaches: the
// leafs past its count would get no row.
TEST_F(ScryerPortalCheck, AWorldModelThatNamesOtherLeafsThanItsTreeReachesIsRefused) {
  ResetBspTables();
  LoadBSPFile(bsp_name.c_str());
  const int world = bsp.models[0].vis_leaf_count;
  ASSERT_GT(world, 2);
  struct Case {
    int named;
    std::string message;
  } cases[] = {
      {world - 1, ": the world model names " + std::to_string(world - 1) +
                      " leafs, but its tree reaches " + std::to_string(world)},
      {world - 2, ": the world model names " + std::to_string(world - 2) +
                      " leafs, but its tree reaches " + std::to_string(world)},
  };
  for (const Case &c : cases) {
    ResetBspTables();
    LoadBSPFile(bsp_name.c_str());
    bsp.models[0].vis_leaf_count = c.named;
    WriteBSPFile(bsp_name.c_str());
    const std::string edited = ReadFile(bsp_name);
    PortalFile fewer = good;
    fewer.leafs = c.named;
    testkit::WriteFile(prt(), fewer.Text());
    const RunResult r = vislevels::Scryer({bsp_name});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(testkit::FatalMessage(r.out), bsp_name + c.message) << r.out;
    EXPECT_TRUE(ReadFile(bsp_name) == edited);
  }
}

}  // namespace

namespace {

// Made-up world trees of three nodes over three leafs (node 0 with leaf 1 in
// front and node 1 behind; node 1 with leaf 2 and node 2; node 2 with leaf 3
// and the solid leaf), damaged one way each.
TEST(CheckWorldTree, RefusesATreeOfBadIndicesOrOtherLeafsThanTheWorldModelNames) {
  SetFatalMode(FatalMode::Throw);
  auto make = [] {
    ResetBspTables();
    bsp.nummodels = 1;
    bsp.models[0].vis_leaf_count = 3;
    bsp.numleafs = 4;
    bsp.numplanes = 1;
    bsp.numnodes = 3;
    const int16_t children[3][2] = {{~1, 1}, {~2, 2}, {~3, ~0}};
    for (int i = 0; i < 3; i++) {
      bsp.nodes[i].children[0] = children[i][0];
      bsp.nodes[i].children[1] = children[i][1];
    }
  };
  make();
  CheckWorldTree("t.bsp");
  struct Case {
    const char *what;
    void (*damage)();
    std::string message;
  } cases[] = {
      {"a node cycle", [] { bsp.nodes[2].children[1] = 1; },
       "t.bsp: the world tree reaches node 1 twice"},
      {"a child past the nodes", [] { bsp.nodes[1].children[1] = 7; },
       "t.bsp: node 1 of the world tree has child 7 outside the 3 nodes"},
      {"a plane past the planes", [] { bsp.nodes[2].plane_index = 1; },
       "t.bsp: node 2 of the world tree has plane 1 outside the 1 planes"},
      {"a leaf past the leafs", [] { bsp.nodes[2].children[0] = ~9; },
       "t.bsp: node 2 of the world tree leads to leaf 9 outside the 4 leafs"},
      {"a leaf reached twice", [] { bsp.nodes[2].children[0] = ~2; },
       "t.bsp: the world tree reaches leaf 2 twice"},
      {"fewer leafs named", [] { bsp.models[0].vis_leaf_count = 2; },
       "t.bsp: the world model names 2 leafs, but its tree reaches 3"},
      {"a leaf of another model",
       [] {
         bsp.numleafs = 5;
         bsp.nodes[2].children[0] = ~4;
       },
       "t.bsp: the world tree reaches leaf 4, past the world model's 3 leafs"},
      {"a single leaf for three", [] { bsp.models[0].head_nodes[0] = 3; },
       "t.bsp: the world model names 3 leafs, but its tree is a single leaf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make();
    c.damage();
    EXPECT_EQ(testkit::ExpectFatal([] { CheckWorldTree("t.bsp"); }), c.message);
  }
  SetFatalMode(FatalMode::Exit);
}

}  // namespace
