// The portal file reader: what it builds from a good file, and every input
// it refuses, each named with the file and the line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/cmdlib.h"
#include "support/testkit.h"
#include "vis/vis.h"

namespace {

// The name "maps/t.prt" is fixed, so the tests can expect it in the messages. The length is passed
// beside the pointer, so a text with a zero byte inside it is handed over whole.
VisGraph Parse(const std::string &text, int world_leafs) {
  VisGraph graph;
  ParsePortalText("maps/t.prt", text.c_str(), (long)text.size(), world_leafs, graph);
  return graph;
}

// A quadrilateral portal on the plane x = 128 between leafs 0 and 1, as the
// compiler writes it. Its winding normal, (w0 - w1) x (w2 - w1), is -x: the
// compiler writes the front leaf first and orients the winding along its
// plane, so leaf 0 lies on the -x side.
const char *const kQuad = "4 0 1 (128 0 0 ) (128 64 0 ) (128 64 64 ) (128 0 64 ) \n";

TEST(ParsePortalText, BuildsTwoPassagesPerPortalFacingTheLeafTheyLeadInto) {
  const VisGraph graph = Parse(std::string("PRT1\n2\n1\n") + kQuad, 2);
  ASSERT_EQ(graph.numleafs, 2);
  ASSERT_EQ(graph.numportals, 1);
  ASSERT_EQ(graph.passages.size(), 2u);
  // Each portal gives two passages side by side: the first goes from the first leaf on its line to
  // the second, the next one goes back. The planes are therefore opposites: with w0 - w1 = (0,
  // -64, 0) and w2 - w1 = (0, 0, 64) the cross product is (-4096, 0, 0), so into_a gets normal -x
  // and distance -1 * 128 = -128, and into_b gets both negated.
  const Passage &into_b = graph.passages[0], &into_a = graph.passages[1];
  EXPECT_EQ(into_b.from, 0);
  EXPECT_EQ(into_b.to, 1);
  EXPECT_EQ(into_a.from, 1);
  EXPECT_EQ(into_a.to, 0);
  EXPECT_EQ(into_b.line, 4);
  EXPECT_NEAR(into_a.plane.normal[0], -1.0, 1e-12);  // faces leaf 0, at -x
  EXPECT_NEAR(into_a.plane.dist, -128.0, 1e-9);
  EXPECT_NEAR(into_b.plane.normal[0], 1.0, 1e-12);
  EXPECT_NEAR(into_b.plane.dist, 128.0, 1e-9);
  EXPECT_EQ(into_b.numpoints, 4);
  // The passages that leave leaf l are leaf_passages[leaf_first[l]] up to, but not including,
  // leaf_first[l + 1], which is why leaf_first has one entry more than there are leafs. Grouped by
  // the leaf they lead into, the list would be {1, 0}.
  EXPECT_EQ(graph.leaf_first, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(graph.leaf_passages, (std::vector<int>{0, 1}));
}

TEST(ParsePortalText, AcceptsCarriageReturnsDecimalsAndBlankLinesAtTheEnd) {
  const VisGraph graph = Parse(
      "PRT1\r\n3\r\n2\r\n3 0 1 (0 0 0 ) (0 64.5 0 ) (0 64.5 64.250000 ) \r\n"
      "3 2 1 (10 0 0 ) (10 0 64 ) (10 64 64 ) \r\n\r\n",
      3);
  EXPECT_EQ(graph.passages.size(), 4u);
  // The points of all portals share one array, so index 2 is the last point of the first triangle.
  // 64.25 has an exact float value.
  EXPECT_FLOAT_EQ((float)graph.points[2].v[2], 64.25f);
  // Passage 2 is the first of the second portal. A carriage return must not count as a line of its
  // own, or this would be past 5.
  EXPECT_EQ(graph.passages[2].line, 5);
}

TEST(ParsePortalText, RefusesEveryMalformedInputNamingTheFileAndLine) {
  struct Bad {
    const char *what;
    std::string text;
    const char *message;
  };
  const std::string head = "PRT1\n2\n1\n";
  // Each text is parsed for a world of 2 leafs. The counts are checked before what follows them:
  // 1048577 portals and 65 points are refused although the lines or points are not there. 1e39 is
  // a finite double but passes the largest float, about 3.4e38. The text with the zero byte is
  // built with an explicit length, because the string would otherwise end at that byte.
  const Bad cases[] = {
      {"empty file", "", "maps/t.prt line 1: not a portal file"},
      {"wrong magic", "PRT2\n2\n1\n", "maps/t.prt line 1: not a portal file"},
      {"text after the magic", "PRT1 x\n2\n0\n", "maps/t.prt line 1: not a portal file"},
      {"negative leaf count", "PRT1\n-2\n1\n", "maps/t.prt line 2: the leaf count is negative"},
      {"leaf count of another world", "PRT1\n3\n1\n",
       "line 2: the leaf count 3 differs from the world's 2 leafs"},
      {"leaf count that does not fit", "PRT1\n99999999999\n1\n",
       "line 2: the leaf count 99999999999 does not fit"},
      {"leaf count that is not a number", "PRT1\ntwo\n1\n",
       "line 2: the leaf count is not a number"},
      {"negative portal count", "PRT1\n2\n-1\n", "line 3: the portal count is negative"},
      {"too many portals", "PRT1\n2\n1048577\n",
       "line 3: 1048577 portals do not fit MAX_PORTALS (1048576)"},
      {"fewer portal lines than counted", "PRT1\n2\n2\n" + std::string(kQuad),
       "line 5: the file ends before the last portal"},
      {"leaf number outside the range", head + "3 0 2 (0 0 0 ) (0 1 0 ) (0 1 1 ) \n",
       "line 4: leaf number 2 outside 0..1"},
      {"negative leaf number", head + "3 -1 1 (0 0 0 ) (0 1 0 ) (0 1 1 ) \n",
       "line 4: leaf number -1 outside 0..1"},
      {"two points", head + "2 0 1 (0 0 0 ) (0 1 0 ) \n",
       "line 4: a portal has fewer than 3 points"},
      {"too many points", head + "65 0 1 (0 0 0 ) \n",
       "line 4: a portal of 65 points passes MAX_PORTAL_POINTS (64)"},
      {"fewer points than counted", head + "4 0 1 (0 0 0 ) (0 1 0 ) (0 1 1 ) \n",
       "line 4: a point does not start with ("},
      {"more points than counted", head + "3 0 1 (0 0 0 ) (0 1 0 ) (0 1 1 ) (0 0 1 ) \n",
       "line 4: text after the portal's points"},
      {"a coordinate that is no number", head + "3 0 1 (0 0 0 ) (0 x 0 ) (0 1 1 ) \n",
       "line 4: a coordinate is not a number"},
      {"a coordinate that is not finite", head + "3 0 1 (0 0 0 ) (0 1e39 0 ) (0 1 1 ) \n",
       "line 4: a coordinate does not fit a float"},
      {"nan", head + "3 0 1 (0 0 0 ) (0 nan 0 ) (0 1 1 ) \n",
       "line 4: a coordinate is not a number"},
      {"two coordinates", head + "3 0 1 (0 0 ) (0 1 0 ) (0 1 1 ) \n",
       "line 4: a coordinate is not a number"},
      {"a point without its )", head + "3 0 1 (0 0 0 (0 1 0 ) (0 1 1 ) \n",
       "line 4: a point does not end with )"},
      {"collinear points", head + "3 0 1 (0 0 0 ) (0 1 0 ) (0 2 0 ) \n",
       "line 4: a portal polygon is degenerate"},
      {"repeated points", head + "4 0 1 (5 5 5 ) (5 5 5 ) (5 5 5 ) (5 5 5 ) \n",
       "line 4: a portal polygon is degenerate"},
      {"text after the last portal", head + kQuad + "junk\n", "line 5: text after the last portal"},
      {"a zero byte in a line", head + std::string("3 0 1 (0 0 0 ) (0 1\0 0 ) (0 1 1 ) \n", 36),
       "line 4:"},
  };
  for (const Bad &c : cases) {
    const std::string message = testkit::ExpectFatal([&] { Parse(c.text, 2); });
    // The expected text is only a part of the message, so most cases leave out the file name and
    // the last one asks for no more than the line.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
}

TEST(LoadPortalFile, RefusesAMissingFileNamingIt) {
  testkit::GameTree tree;
  const std::string name = (tree.maps() / "none.prt").string();
  VisGraph graph;
  // Nothing has written this file into the tree, so the opening fails before the leaf count of 1
  // can matter.
  const std::string message = testkit::ExpectFatal([&] { LoadPortalFile(name.c_str(), 1, graph); });
  EXPECT_NE(message.find("Error opening " + name), std::string::npos) << message;
}

}  // namespace
