// The coarse and full sets on small levels drawn in the tests and compiled
// by kilnar: a straight corridor, an L-shaped corridor, a room with a pillar,
// two rooms with a closed door of solid brush (and with a door entity).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "support/testkit.h"
#include "vis/vis.h"
#include "vislevels.h"

namespace {

using vislevels::CellCentre;

// A plan compiled and run through the flood and the flow in-process.
struct VisedLevel {
  testkit::GameTree tree;
  VisGraph graph;

  explicit VisedLevel(const std::vector<std::string> &plan, int threads = 1) {
    vislevels::WriteWad(tree);
    const std::string bsp_name = vislevels::Compile(tree, "level", vislevels::PlanMap(plan));
    ResetBspTables();
    LoadBSPFile(bsp_name.c_str());
    const std::string prt = (tree.maps() / "level.prt").string();
    LoadPortalFile(prt.c_str(), bsp.models[0].vis_leaf_count, graph);
    CoarseFlood(graph, threads);
    PortalFlow(graph, threads);
  }

  // Portal-file leaf of the centre of a cell.
  int Leaf(int column, int row) const { return vislevels::LeafAt(CellCentre(column, row)) - 1; }

  bool Sees(int from, int to, bool full) {
    std::vector<uint64_t> set((size_t)graph.leaf_words + 1);
    LeafVisSet(graph, from, full, set.data());
    return LeafBit(set.data(), to);
  }
};

class VisLevels : public ::testing::Test {
 protected:
  void SetUp() override { SetFatalMode(FatalMode::Throw); }
};

TEST_F(VisLevels, EveryLeafOfAStraightCorridorSeesEveryOther) {
  VisedLevel level({"##########", "#........#", "##########"});
  ASSERT_GT(level.graph.numleafs, 0);
  for (int a = 0; a < level.graph.numleafs; a++)
    for (int b = 0; b < level.graph.numleafs; b++)
      EXPECT_TRUE(level.Sees(a, b, true)) << a << " " << b;
}

// The far ends of the two legs of an L: the flood reaches round the corner,
// the flow does not. A pool of water across each leg splits it into leafs of
// their own without blocking sight.
TEST_F(VisLevels, TheEndsOfAnLShapedCorridorSeeEachOtherOnlyInTheCoarseSets) {
  VisedLevel level({
      "##########",
      "#..~~....#",
      "#######..#",
      "#######~~#",
      "#######~~#",
      "#######..#",
      "#######..#",
      "##########",
  });
  const int start = level.Leaf(1, 1), end = level.Leaf(8, 6), corner = level.Leaf(8, 1);
  ASSERT_NE(level.Leaf(1, 1), level.Leaf(6, 1));
  ASSERT_NE(level.Leaf(8, 6), level.Leaf(8, 2));
  ASSERT_GE(start, 0);
  ASSERT_NE(start, end);
  EXPECT_TRUE(level.Sees(start, end, false));
  EXPECT_TRUE(level.Sees(end, start, false));
  EXPECT_FALSE(level.Sees(start, end, true));
  EXPECT_FALSE(level.Sees(end, start, true));
  EXPECT_TRUE(level.Sees(start, corner, true));
  EXPECT_TRUE(level.Sees(end, corner, true));
  // The full sets never hold more than the coarse ones.
  for (size_t p = 0; p < level.graph.passages.size(); p++) {
    const uint64_t *full = level.graph.FullSet((int)p), *coarse = level.graph.CoarseSet((int)p);
    for (int w = 0; w < level.graph.leaf_words; w++) EXPECT_EQ(full[w] & ~coarse[w], 0u) << p;
  }
}

TEST_F(VisLevels, TheTwoSidesOfAPillarSeeEachOtherRoundIt) {
  VisedLevel level({
      "#########",
      "#.......#",
      "#.......#",
      "#.......#",
      "#...#...#",
      "#.......#",
      "#.......#",
      "#.......#",
      "#########",
  });
  const int left = level.Leaf(1, 4), right = level.Leaf(7, 4), above = level.Leaf(4, 1),
            below = level.Leaf(4, 7);
  EXPECT_TRUE(level.Sees(left, right, true));
  EXPECT_TRUE(level.Sees(right, left, true));
  EXPECT_TRUE(level.Sees(above, below, true));
  EXPECT_TRUE(level.Sees(below, above, true));
}

const std::vector<std::string> kTwoRooms(const char door) {
  std::string wall = "#...#...#";
  wall[4] = door;
  return {"#########", "#...#...#", "#...#...#", wall, "#...#..L#", "#########"};
}

TEST_F(VisLevels, AClosedDoorOfSolidBrushSeparatesTwoRooms) {
  VisedLevel level(kTwoRooms('#'));
  const int a = level.Leaf(1, 1), b = level.Leaf(7, 4);
  for (bool full : {false, true}) {
    EXPECT_FALSE(level.Sees(a, b, full)) << full;
    EXPECT_FALSE(level.Sees(b, a, full)) << full;
    EXPECT_TRUE(level.Sees(a, level.Leaf(3, 4), full)) << full;
  }
}

TEST_F(VisLevels, ADoorEntityDoesNotBlockTheWorldsSight) {
  VisedLevel level(kTwoRooms('+'));
  const int a = level.Leaf(3, 3), b = level.Leaf(5, 3);
  EXPECT_TRUE(level.Sees(a, b, true));
  EXPECT_TRUE(level.Sees(b, a, true));
}

TEST_F(VisLevels, TheSetsAreTheSameForEveryWorkerCount) {
  const std::vector<std::string> plan = {
      "###########", "#...#.....#", "#.#...#.#.#", "#...#.....#",
      "##.####.###", "#.........#", "###########",
  };
  VisedLevel one(plan, 1), eight(plan, 8);
  EXPECT_EQ(one.graph.coarse, eight.graph.coarse);
  EXPECT_EQ(one.graph.full, eight.graph.full);
}

}  // namespace
