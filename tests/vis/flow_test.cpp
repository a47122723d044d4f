// The two walks of the full flow on a generated level compiled in the test:
// the groups of leafs the first walk steps through, the sets of that walk on
// its own (conservative against sampled sight lines, never looser than the
// coarse sets), and the sets of the whole flow inside them.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "support/testkit.h"
#include "vis/vis.h"
#include "vislevels.h"

namespace {

namespace fs = std::filesystem;

// levelgen's level of `brushes` brushes, compiled by kilnar, loaded with its
// portal file and flooded.
struct GeneratedLevel {
  testkit::GameTree tree;
  VisGraph graph;

  // kind: levelgen's options of another kind of level (-skybox, -real).
  GeneratedLevel(int brushes, int seed, const std::vector<std::string> &kind = {}) {
    const fs::path map = tree.maps() / "gen.map";
    std::vector<std::string> args = kind;
    for (const std::string &a : {std::string("-brushes"), std::to_string(brushes),
                                 std::string("-seed"), std::to_string(seed), map.string()})
      args.push_back(a);
    const auto gen = testkit::Run(testkit::ToolPath("levelgen"), args);
    EXPECT_EQ(gen.exit_code, 0) << gen.out << gen.err;
    fs::create_directories(tree.game() / "gfx");
    const auto wad =
        testkit::Run(testkit::ToolPath("wadtool"),
                     {(tree.game() / "gfx/base.wad").string(), "brick1:64x64", "stone1:64x64",
                      "floor1:64x64", "ceil1:64x64", "metal1:32x32", "door1:64x128",
                      "*water1:64x64", "*lava1:64x64", "*slime1:64x64", "sky1:128x64",
                      "+0BTN:32x32", "+1BTN:32x32", "+2BTN:32x32", "trigger:16x16", "clip:16x16"});
    EXPECT_EQ(wad.exit_code, 0) << wad.out << wad.err;
    const auto k = testkit::Run(testkit::KilnarPath(), {map.string()}, tree.game(), 300);
    EXPECT_EQ(k.exit_code, 0) << k.out;
    ResetBspTables();
    LoadBSPFile((tree.maps() / "gen.bsp").string().c_str());
    LoadPortalFile((tree.maps() / "gen.prt").string().c_str(), bsp.models[0].vis_leaf_count, graph);
    CoarseFlood(graph, 1);
  }

  // The number of sampled sight lines between two open points of different
  // leafs whose leafs' sets (LeafVisSet over graph.full) miss each other;
  // tested counts the lines drawn.
  int MissedSightLines(int wanted, int &tested) {
    const int world = bsp.models[0].vis_leaf_count;
    std::vector<std::vector<uint64_t>> rows((size_t)world);
    for (int l = 0; l < world; l++) {
      rows[(size_t)l].assign((size_t)graph.leaf_words + 1, 0);
      LeafVisSet(graph, l, true, rows[(size_t)l].data());
    }
    const BspModel &w = bsp.models[0];
    std::mt19937 random(777);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int missed = 0;
    tested = 0;
    for (int attempt = 0; attempt < 100 * wanted && tested < wanted; attempt++) {
      double a[3], b[3];
      Vector3 va, vb;
      for (int k = 0; k < 3; k++) {
        va.v[k] = (float)(w.bounds_min[k] + unit(random) * (w.bounds_max[k] - w.bounds_min[k]));
        vb.v[k] = (float)(w.bounds_min[k] + unit(random) * (w.bounds_max[k] - w.bounds_min[k]));
        a[k] = va.v[k];
        b[k] = vb.v[k];
      }
      const int la = vislevels::OpenLeaf(va), lb = vislevels::OpenLeaf(vb);
      if (la < 1 || lb < 1 || la > world || lb > world || la == lb) continue;
      if (!vislevels::SegmentIsOpen(0, a, b)) continue;
      tested++;
      if (!LeafBit(rows[(size_t)la - 1].data(), lb - 1) ||
          !LeafBit(rows[(size_t)lb - 1].data(), la - 1))
        missed++;
    }
    return missed;
  }
};

class VisFlow : public ::testing::Test {
 protected:
  void SetUp() override { SetFatalMode(FatalMode::Throw); }
};

// The groups are the world leafs below small nodes of the tree: every leaf in
// one group, at most MAX_CLUSTER_LEAFS to a group, and (the portal file
// numbering the leafs in the tree's depth-first order) each group a run of
// consecutive leaf numbers. Each leaf's passages are split between those
// within its group and those out of it, the latter widest first.
TEST_F(VisFlow, GroupsAreTheLeafsOfSmallSubtreesAndSplitEveryLeafsPassages) {
  GeneratedLevel level(200, 5);
  VisGraph &graph = level.graph;
  ASSERT_TRUE(BuildClusters(graph, true));
  const int groups = (int)graph.cluster_first.size() - 1;
  ASSERT_GT(groups, 1);
  EXPECT_LT(groups, graph.numleafs / 2) << "most leafs share a group";
  std::vector<int> seen((size_t)graph.numleafs, 0);
  for (int c = 0; c < groups; c++) {
    const int first = graph.cluster_first[c], end = graph.cluster_first[c + 1];
    ASSERT_GE(end - first, 1);
    ASSERT_LE(end - first, MAX_CLUSTER_LEAFS);
    for (int i = first; i < end; i++) {
      const int l = graph.cluster_leafs[i];
      seen[(size_t)l]++;
      EXPECT_EQ(graph.leaf_cluster[l], c);
      EXPECT_EQ(graph.leaf_local[l], i - first);
      EXPECT_EQ(l, graph.cluster_leafs[first] + (i - first)) << "group " << c;
    }
    // The passages out of the group, leaf by leaf, each leaf's widest first.
    int last_from = -1;
    double last_area = 0;
    for (int k = graph.cluster_exit_first[c]; k < graph.cluster_exit_first[c + 1]; k++) {
      const Passage &p = graph.passages[graph.cluster_exits[k]];
      EXPECT_EQ(graph.leaf_cluster[p.from], c);
      EXPECT_NE(graph.leaf_cluster[p.to], c);
      const VisPoint *w = graph.points.data() + p.first_point;
      double s[3] = {0, 0, 0};
      for (int i = 1; i + 1 < p.numpoints; i++) {
        const double e[3] = {w[i].v[0] - w[0].v[0], w[i].v[1] - w[0].v[1], w[i].v[2] - w[0].v[2]};
        const double f[3] = {w[i + 1].v[0] - w[0].v[0], w[i + 1].v[1] - w[0].v[1],
                             w[i + 1].v[2] - w[0].v[2]};
        s[0] += e[1] * f[2] - e[2] * f[1];
        s[1] += e[2] * f[0] - e[0] * f[2];
        s[2] += e[0] * f[1] - e[1] * f[0];
      }
      const double area = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
      EXPECT_GE(graph.leaf_local[p.from], last_from < 0 ? 0 : graph.leaf_local[last_from]);
      if (p.from == last_from) {
        EXPECT_LE(area, last_area * (1 + 1e-9)) << k;
      }
      last_from = p.from;
      last_area = area;
    }
  }
  for (int l = 0; l < graph.numleafs; l++) {
    EXPECT_EQ(seen[(size_t)l], 1) << l;
    int inner = 0, out = 0;
    for (int k = graph.leaf_inner_first[l]; k < graph.leaf_inner_first[l + 1]; k++) {
      EXPECT_EQ(graph.passages[graph.leaf_inner[k]].from, l);
      EXPECT_EQ(graph.leaf_cluster[graph.passages[graph.leaf_inner[k]].to], graph.leaf_cluster[l]);
      inner++;
    }
    const int c = graph.leaf_cluster[l];
    for (int k = graph.cluster_exit_first[c]; k < graph.cluster_exit_first[c + 1]; k++)
      out += graph.passages[graph.cluster_exits[k]].from == l;
    EXPECT_EQ(inner + out, graph.leaf_first[l + 1] - graph.leaf_first[l]) << l;
  }

  // Without the tree (or asked for single leafs) every leaf is its own group.
  EXPECT_FALSE(BuildClusters(graph, false));
  EXPECT_EQ((int)graph.cluster_first.size() - 1, graph.numleafs);
  ResetBspTables();
  EXPECT_FALSE(BuildClusters(graph, true));
  EXPECT_EQ((int)graph.cluster_first.size() - 1, graph.numleafs);
  for (int l = 0; l < graph.numleafs; l++) EXPECT_EQ(graph.leaf_cluster[l], l);
}

// The walk over groups on its own misses no sampled sight line and holds no
// leaf outside the coarse sets; the whole flow's sets lie inside its sets
// (and are tighter somewhere), miss no sight line either, and are the same
// with one, four and fifteen workers.
TEST_F(VisFlow, TheGroupWalkBoundsTheLeafWalkAndBothMissNoSightLine) {
  GeneratedLevel level(300, 3);
  VisGraph &graph = level.graph;
  const size_t words = (size_t)graph.leaf_words;
  ASSERT_TRUE(BuildClusters(graph, true));
  WalkPassages(graph, 4, graph.coarse.data());
  const std::vector<uint64_t> groups = graph.full;
  int tested = 0;
  EXPECT_EQ(level.MissedSightLines(20000, tested), 0);
  EXPECT_GE(tested, 20000);

  PortalFlow(graph, 1);
  const std::vector<uint64_t> one = graph.full;
  for (const int workers : {4, 15}) {
    PortalFlow(graph, workers);
    EXPECT_EQ(graph.full, one) << workers << " workers";
  }
  EXPECT_EQ(level.MissedSightLines(20000, tested), 0);
  int tighter = 0;
  for (size_t p = 0; p < graph.passages.size(); p++) {
    for (size_t w = 0; w < words; w++) {
      const size_t i = p * words + w;
      EXPECT_EQ(groups[i] & ~graph.coarse[i], 0u) << p;
      EXPECT_EQ(graph.full[i] & ~groups[i], 0u) << p;
      tighter += std::popcount(groups[i] & ~graph.full[i]);
    }
  }
  EXPECT_GT(tighter, 0);
}

// An open level, courtyards and towers under one sky, where most leafs see
// most others (the case the walk drops unreachable leafs and looks for leafs
// first for): the whole flow misses no sampled sight line, holds no leaf
// outside the coarse sets, and is the same with one and with eight workers.
TEST_F(VisFlow, OnAnOpenLevelTheFlowMissesNoSightLineAndIsTheSameForEveryWorkerCount) {
  GeneratedLevel level(120, 3, {"-skybox"});
  VisGraph &graph = level.graph;
  PortalFlow(graph, 1);
  const std::vector<uint64_t> one = graph.full;
  PortalFlow(graph, 8);
  EXPECT_EQ(graph.full, one);
  int tested = 0;
  EXPECT_EQ(level.MissedSightLines(20000, tested), 0);
  EXPECT_GE(tested, 20000);
  for (size_t i = 0; i < graph.full.size(); i++) EXPECT_EQ(graph.full[i] & ~graph.coarse[i], 0u);
}

}  // namespace
