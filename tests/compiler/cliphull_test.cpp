// Clip hull side files: the written format, reading back with the base
// shift, and every failure of a read.
#include "compiler/cliphull.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;

// Each test fills the global bsp tables or a side file by hand, calls WriteClipHull or
// ReadClipHull, and then looks at the tables, the file text or the fatal message. Both functions
// find their file through run.hull_path, so a test that resets the compiler midway has to set that
// path again before the next call. The model count must also be in place before a read, because
// the file's own count is compared with it.
class ClipHullFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    // Fatal errors have to arrive as exceptions for ReadFatal and the try block of the truncation
    // test to see them. The mode is set once here; the loops below call ResetCompiler for each
    // case without setting it again.
    SetFatalMode(FatalMode::Throw);
    // With the switch at 0 progress lines stay out of the test output. It is a global that
    // outlives the fixture, so TearDown puts it back to 1.
    stat_output = 0;
    base_ = (tree_.maps() / "side").string();
    // The path starts out naming hull 0. The hull functions swap the digit at its end for their
    // own hull, so ".h0" becomes ".h1" for hull 1, and a write leaves the path in that state.
    strcpy(run.hull_path, (base_ + ".h0").c_str());
  }
  void TearDown() override { stat_output = 1; }

  std::string SidePath(int hull) const { return base_ + ".h" + std::to_string(hull); }

  // Appends without looking for an equal plane and stores the type as given, so the caller must
  // pass the type that fits the normal. The returned index is what AddClipNode expects.
  int AddPlane(float x, float y, float z, float d, int type) {
    BspPlane &p = bsp.planes[bsp.numplanes];
    p.normal = Vector3{{x, y, z}};
    p.distance = d;
    p.type = type;
    return bsp.numplanes++;
  }
  // A child of 0 or more is the index of another clip node, a negative one is a contents code.
  // Nodes may name children that are added later, as the first node of a tree usually does.
  void AddClipNode(int plane, int front, int back) {
    BspClipNode &c = bsp.clipnodes[bsp.numclipnodes++];
    c.plane_index = plane;
    c.children[0] = (int16_t)front;
    c.children[1] = (int16_t)back;
  }
  std::string ReadFatal(int hull) {
    return ExpectFatal([&] { ReadClipHull(hull); });
  }

  testkit::GameTree tree_;
  std::string base_;
};

// The expected text starts with the model count 2, then one head node per model (0 and 2), a blank
// line and the clip node count 3. The file has no plane table: each node line spells out its plane
// with six decimals, so the x = 64 plane shared by nodes 0 and 2 appears twice.
TEST_F(ClipHullFile, WriteClipHullWritesCountsHeadNodesAndOneLinePerClipNode) {
  const int x64 = AddPlane(1, 0, 0, 64, PLANE_AXIAL_X);
  const int slant = AddPlane(0.6f, 0, 0.8f, -8.5f, PLANE_MOSTLY_Z);
  AddClipNode(x64, 1, -2);
  AddClipNode(slant, -1, -2);
  AddClipNode(x64, -2, -1);
  bsp.nummodels = 2;
  bsp.models[0].head_nodes[1] = 0;
  bsp.models[1].head_nodes[1] = 2;
  bsp.models[1].head_nodes[2] = 99;  // another hull's entry is not written
  WriteClipHull(1);
  EXPECT_EQ(std::string(run.hull_path), SidePath(1));
  EXPECT_EQ(testkit::ReadFile(SidePath(1)),
            "2\n0\n2\n\n3\n"
            "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
            "    1 : 0.600000 0.000000 0.800000 -8.500000 :    -1    -2\n"
            "    2 : 1.000000 0.000000 0.000000 64.000000 :    -2    -1\n");
}

// Nothing is added to the tables here, so the file shrinks to its frame: zero models, the blank
// line and zero clip nodes.
TEST_F(ClipHullFile, WriteClipHullReportsThroughTheVerboseSwitch) {
  stat_output = 1;
  testing::internal::CaptureStdout();
  WriteClipHull(2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "---- WriteClipHull ----\nWriting " + SidePath(2) + "\n");
  EXPECT_EQ(testkit::ReadFile(SidePath(2)), "0\n\n0\n");
}

TEST_F(ClipHullFile, HullTwoIsShiftedBehindTheClipNodesOfHullOne) {
  testkit::WriteFile(SidePath(1),
                     "2\n0\n1\n\n2\n"
                     "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
                     "    1 : 0.000000 0.000000 1.000000 -16.000000 :    -1    -2\n");
  testkit::WriteFile(SidePath(2),
                     "2\n1\n0\n\n3\n"
                     "    0 : 1.000000 0.000000 0.000000 64.000000 :    -2     2\n"
                     "    1 : 0.000000 1.000000 0.000000 8.000000 :     0    -1\n"
                     "    2 : 0.600000 0.000000 0.800000 0.123457 :    -1    -2\n");
  // The hull 0 pass left two models and one plane equal to a file plane.
  bsp.nummodels = 2;
  // This plane takes index 0 and equals the first plane of both side files, so neither read may
  // append it again.
  AddPlane(1, 0, 0, 64, PLANE_AXIAL_X);
  ReadClipHull(1);
  ReadClipHull(2);
  ASSERT_EQ(bsp.numclipnodes, 5);
  EXPECT_EQ(bsp.models[0].head_nodes[1], 0);
  EXPECT_EQ(bsp.models[1].head_nodes[1], 1);
  EXPECT_EQ(bsp.models[0].head_nodes[2], 3);
  EXPECT_EQ(bsp.models[1].head_nodes[2], 2);
  // Hull 1 is read into an empty table and keeps its numbers. Hull 2 starts at base 2, so its head
  // nodes 1 and 0 become 3 and 2, its child 2 becomes 4 and its child 0 becomes 2. Negative
  // children are contents codes and must not be shifted: -2 stays -2.
  const int expected_children[5][2] = {{1, -2}, {-1, -2}, {-2, 4}, {2, -1}, {-1, -2}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(bsp.clipnodes[i].children[0], expected_children[i][0]) << i;
    EXPECT_EQ(bsp.clipnodes[i].children[1], expected_children[i][1]) << i;
  }
  // Planes: the x = 64 plane is reused; the others are appended in order of
  // first use with their types.
  ASSERT_EQ(bsp.numplanes, 4);
  EXPECT_EQ(bsp.clipnodes[0].plane_index, 0);
  EXPECT_EQ(bsp.clipnodes[2].plane_index, 0);
  EXPECT_EQ(bsp.clipnodes[1].plane_index, 1);
  EXPECT_EQ(bsp.planes[1].type, PLANE_AXIAL_Z);
  EXPECT_EQ(bsp.planes[1].distance, -16.0f);
  EXPECT_EQ(bsp.clipnodes[3].plane_index, 2);
  EXPECT_EQ(bsp.planes[2].type, PLANE_AXIAL_Y);
  EXPECT_EQ(bsp.clipnodes[4].plane_index, 3);
  EXPECT_EQ(bsp.planes[3].type, PLANE_MOSTLY_Z);
  EXPECT_EQ(bsp.planes[3].distance, 0.123457f);
}

TEST_F(ClipHullFile, APlaneThatDoesNotSurviveSixDecimalsBecomesANewPlane) {
  // Write a hull whose plane distance has more than six decimals, then join
  // it to a hull 0 pass that holds the exact plane.
  const int p = AddPlane(1, 0, 0, 0.1234567f, PLANE_AXIAL_X);
  AddClipNode(p, -1, -2);
  bsp.nummodels = 1;
  bsp.models[0].head_nodes[1] = 0;
  WriteClipHull(1);
  // Drops the written nodes but keeps the exact plane, so the read starts at base 0 and has a
  // close candidate to match. The file says 0.123457 where the table holds 0.1234567; that gap of
  // about 0.0000003 is enough to make the reader append plane 1.
  bsp.numclipnodes = 0;
  ReadClipHull(1);
  ASSERT_EQ(bsp.numplanes, 2);
  EXPECT_EQ(bsp.clipnodes[0].plane_index, 1);
  EXPECT_EQ(bsp.planes[1].distance, 0.123457f);
}

// The distances 32 and -4 and the axial normals lose nothing in six decimals, which is why the
// comparisons below can be exact.
TEST_F(ClipHullFile, WrittenFileReadsBackToTheSameClipNodes) {
  const int a = AddPlane(0, 1, 0, 32, PLANE_AXIAL_Y);
  const int b = AddPlane(0, 0, 1, -4, PLANE_AXIAL_Z);
  AddClipNode(a, 1, -1);
  AddClipNode(b, -2, 2);
  AddClipNode(a, -2, -1);
  bsp.nummodels = 1;
  bsp.models[0].head_nodes[1] = 0;
  WriteClipHull(1);
  // Copies are taken because the reset below empties the tables that the written hull lives in.
  const BspPlane plane_a = bsp.planes[a], plane_b = bsp.planes[b];
  BspClipNode nodes[3];
  memcpy(nodes, bsp.clipnodes, sizeof nodes);

  // A fresh hull 0 pass with planes of its own.
  ResetCompiler();
  strcpy(run.hull_path, (base_ + ".h0").c_str());
  // This unrelated plane occupies index 0, so the planes read from the file land on other indices
  // than they had when written. The loop therefore compares planes by value and not by index;
  // children can be compared directly because the clip node base is 0 again.
  AddPlane(1, 0, 0, 0, PLANE_AXIAL_X);
  bsp.nummodels = 1;
  ReadClipHull(1);
  ASSERT_EQ(bsp.numclipnodes, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(bsp.clipnodes[i].children[0], nodes[i].children[0]);
    EXPECT_EQ(bsp.clipnodes[i].children[1], nodes[i].children[1]);
    const BspPlane &got = bsp.planes[bsp.clipnodes[i].plane_index];
    const BspPlane &want = nodes[i].plane_index == a ? plane_a : plane_b;
    EXPECT_EQ(got.distance, want.distance);
    EXPECT_EQ(got.type, want.type);
    for (int j = 0; j < 3; j++) EXPECT_EQ(got.normal[j], want.normal[j]);
  }
  EXPECT_EQ(bsp.numplanes, 3);
}

// The end of the message for a child that names nothing in the file.
std::string NotAChild(int line, int child, int node, int count) {
  return "line " + std::to_string(line) + ": child " + std::to_string(child) + " of clip node " +
         std::to_string(node) + " is neither a clip node of the file, which holds " +
         std::to_string(count) + ", nor a contents code from -6 to -1";
}

TEST_F(ClipHullFile, ReadFailuresEndTheRunWithTheirMessages) {
  const std::string name = SidePath(1);
  // Text that cannot be parsed gives the bare "Error parsing" message, while values that parse but
  // contradict the file add a line number. The child 40000 is refused because the file holds one
  // node, before it could be narrowed to 16 bits, where it would turn into -25536. The normal (0,
  // -1, 0) has unit length and passes the file's checks; it fails only when its plane type is
  // worked out.
  struct {
    const char *what;
    const char *text;
    std::string message;
  } cases[] = {
      {"empty file", "", "Error parsing " + name},
      {"model count not a number", "x\n", "Error parsing " + name},
      {"model count differs", "2\n0\n0\n\n0\n", "ReadClipHull: hull had 2 models, base had 1"},
      {"head node missing", "1\n\n", "Error parsing " + name},
      {"clip node count missing", "1\n0\n\nx\n", "Error parsing " + name},
      {"clip node line short", "1\n0\n\n1\n    0 : 1 0 0 64 :     1\n", "Error parsing " + name},
      // Caught by the checks of the file against itself, with the line.
      {"clip node line missing", "1\n0\n\n2\n    0 : 1 0 0 64 :     1    -2\n",
       "Error parsing " + name +
           " line 6: the clip node count is 2, but the file ends after 1 clip node lines"},
      {"child beyond 16 bits", "1\n0\n\n1\n    0 : 1 0 0 64 : 40000 -2\n",
       "Error parsing " + name + " " + NotAChild(5, 40000, 0, 1)},
      {"non-canonical normal", "1\n0\n\n1\n    0 : 0 -1 0 64 : -1 -2\n",
       "PlaneTypeForNormal: not a canonical vector"},
  };
  for (const auto &c : cases) {
    ResetCompiler();
    strcpy(run.hull_path, (base_ + ".h0").c_str());
    // One model in the base makes the cases that declare 1 pass the model check and the case that
    // declares 2 fail it.
    bsp.nummodels = 1;
    testkit::WriteFile(name, c.text);
    EXPECT_EQ(ReadFatal(1), c.message) << c.what;
  }
}

// A side file that does not agree with itself: every value is checked
// before anything is stored, so the tables stay as they were, and the
// message names the file, the line and what is wrong.
TEST_F(ClipHullFile, ValuesThatNameNothingInTheFileAreRefusedBeforeAnythingIsStored) {
  const std::string name = SidePath(2);
  const std::string good = "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n";
  const std::string last = "    1 : 0.000000 0.000000 1.000000 -16.000000 :    -1    -2\n";
  struct {
    const char *what;
    std::string text;
    std::string message;  // after "Error parsing <name> "
  } cases[] = {
      {"head past the count", "2\n0\n2\n\n2\n" + good + last,
       "line 3: head node 2 of model 1 is not a clip node of the file, which holds 2"},
      {"negative head", "2\n-1\n0\n\n2\n" + good + last,
       "line 2: head node -1 of model 0 is not a clip node of the file, which holds 2"},
      {"head of a file without clip nodes", "2\n0\n0\n\n0\n",
       "line 2: head node 0 of model 0 is not a clip node of the file, which holds 0"},
      {"negative count", "2\n0\n0\n\n-1\n", "line 5: the clip node count -1 is negative"},
      {"count larger than the lines", "2\n0\n1\n\n3\n" + good + last,
       "line 8: the clip node count is 3, but the file ends after 2 clip node lines"},
      {"child past the count", "2\n0\n1\n\n2\n" + good + "    1 : 0 0 1 -16 :     2    -2\n",
       NotAChild(7, 2, 1, 2)},
      {"child of -7", "2\n0\n1\n\n2\n" + good + "    1 : 0 0 1 -16 :    -1    -7\n",
       NotAChild(7, -7, 1, 2)},
      {"child far below the codes", "2\n0\n1\n\n2\n    0 : 1 0 0 64 : -40000 -2\n" + last,
       NotAChild(6, -40000, 0, 2)},
      {"not a number", "2\n0\n1\n\n2\n    0 : nan nan nan nan :     1    -2\n" + last,
       "line 6: plane value nan of clip node 0 is not a finite number"},
      {"infinite distance", "2\n0\n1\n\n2\n" + good + "    1 : 0 0 1 inf :    -1    -2\n",
       "line 7: plane value inf of clip node 1 is not a finite number"},
      {"beyond the float range", "2\n0\n1\n\n2\n" + good + "    1 : 0 0 1 -1e39 :    -1    -2\n",
       "line 7: plane value -inf of clip node 1 is not a finite number"},
      {"zero normal", "2\n0\n1\n\n2\n    0 : 0 0 0 0 :     1    -2\n" + last,
       "line 6: the plane normal (0.000000 0.000000 0.000000) of clip node 0 has length 0.000000, "
       "not 1"},
      {"short normal", "2\n0\n1\n\n2\n" + good + "    1 : 0 0.6 0.78 8 :    -1    -2\n",
       "line 7: the plane normal (0.000000 0.600000 0.780000) of clip node 1 has length 0.984073, "
       "not 1"},
      {"long normal", "2\n0\n1\n\n2\n" + good + "    1 : 1 0.15 0 8 :    -1    -2\n",
       "line 7: the plane normal (1.000000 0.150000 0.000000) of clip node 1 has length 1.011187, "
       "not 1"},
      // Lines are counted wherever the values stand.
      {"values spread over lines",
       "\n\n2\n\n0\n\n\n1\n\n\n2\n" + good + "\n\n    1 : 0 0 1 -16 :    -1    9\n",
       NotAChild(15, 9, 1, 2)},
  };
  for (const auto &c : cases) {
    ResetCompiler();
    strcpy(run.hull_path, (base_ + ".h0").c_str());
    // Hull 1 joined already (one plane, one clip node); the hull 2 head
    // entries hold marks that a refused file must leave alone.
    bsp.nummodels = 2;
    AddPlane(1, 0, 0, 0, PLANE_AXIAL_X);
    AddClipNode(0, -1, -2);
    bsp.models[0].head_nodes[2] = 77;
    bsp.models[1].head_nodes[2] = 78;
    testkit::WriteFile(name, c.text);
    EXPECT_EQ(ReadFatal(2), "Error parsing " + name + " " + c.message) << c.what;
    // Several cases pair a good node 0 with a bad node 1. A reader that stored nodes as it went
    // would leave 2 clip nodes here, and 2 planes as well, since x = 64 is not the x = 0 plane
    // already present.
    EXPECT_EQ(bsp.numclipnodes, 1) << c.what;
    EXPECT_EQ(bsp.numplanes, 1) << c.what;
    EXPECT_EQ(bsp.models[0].head_nodes[2], 77) << c.what;
    EXPECT_EQ(bsp.models[1].head_nodes[2], 78) << c.what;
  }
}

// Every contents code of a leaf is a child, and normals a little off unit
// length (within 0.99 to 1.01) are planes.
TEST_F(ClipHullFile, EveryContentsCodeAndANormalWithinTheRangeAreTaken) {
  bsp.nummodels = 1;
  testkit::WriteFile(SidePath(1),
                     "1\n2\n\n3\n"
                     "    0 : 0 0.6 0.79 8 :    -1    -2\n"
                     "    1 : 0 0.6 0.806 8 :    -3    -4\n"
                     "    2 : 1 0 0 -8 :    -5    -6\n");
  ReadClipHull(1);
  ASSERT_EQ(bsp.numclipnodes, 3);
  EXPECT_EQ(bsp.models[0].head_nodes[1], 2);
  for (int i = 0; i < 3; i++) {
    // Node i holds the codes -1 - 2i and -2 - 2i, so the three nodes run through -1 to -6.
    EXPECT_EQ(bsp.clipnodes[i].children[0], -1 - 2 * i);
    EXPECT_EQ(bsp.clipnodes[i].children[1], -2 - 2 * i);
  }
  EXPECT_EQ(bsp.numplanes, 3);
}

TEST_F(ClipHullFile, AMissingSideFileCannotBeOpened) {
  bsp.nummodels = 1;
  EXPECT_EQ(ReadFatal(2), "Couldn't open " + SidePath(2));
}

TEST_F(ClipHullFile, TheClipNodeTableEndsAt32767) {
  bsp.nummodels = 1;
  // Only the counter is raised; the entries themselves stay unfilled. The file is valid, so its
  // single node is refused for lack of room alone.
  bsp.numclipnodes = MAX_MAP_CLIPNODES;
  testkit::WriteFile(SidePath(1), "1\n0\n\n1\n    0 : 1 0 0 64 : -1 -2\n");
  EXPECT_EQ(ReadFatal(1), "ReadClipHull: MAX_MAP_CLIPNODES");
}

TEST_F(ClipHullFile, ASideFileThatOverflowsTheTableNamesTheTableLimit) {
  // Hull 2's three nodes land after 32766 hull 1 nodes: the first node's
  // back child 2 no longer fits 16 bits once shifted, and the file does not
  // fit the table either.
  bsp.nummodels = 1;
  // The base is 32766, so child 2 would become 32768, one above the largest 16-bit value, and the
  // table would need 32769 entries. Within the file that child is valid, so the message must name
  // the table limit and not the child.
  bsp.numclipnodes = MAX_MAP_CLIPNODES - 1;
  testkit::WriteFile(SidePath(2),
                     "1\n0\n\n3\n    0 : 1 0 0 64 :     1     2\n    1 : 0 1 0 8 :    -1    -2\n"
                     "    2 : 0 0 1 8 :    -1    -2\n");
  EXPECT_EQ(ReadFatal(2), "ReadClipHull: MAX_MAP_CLIPNODES");
}

TEST_F(ClipHullFile, AnUnwritableSideFileCannotBeOpened) {
  // The directory "missing" is never created, and opening a file for writing does not create
  // directories.
  strcpy(run.hull_path, (base_ + "/missing/dir.h0").c_str());
  EXPECT_EQ(ExpectFatal([] { WriteClipHull(1); }), "Couldn't open " + base_ + "/missing/dir.h1");
}

TEST_F(ClipHullFile, EveryTruncationOfASideFileReadsOrEndsWithAFatalError) {
  const std::string text =
      "1\n0\n\n2\n"
      "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
      "    1 : 0.000000 0.000000 1.000000 -16.000000 :    -1    -2\n";
  int read = 0, refused = 0;
  // The bound is inclusive, so the lengths run from the empty text, which must be refused, to the
  // whole text, which must read. The reset in each round keeps nodes of an earlier successful read
  // from adding up.
  for (size_t n = 0; n <= text.size(); n++) {
    ResetCompiler();
    strcpy(run.hull_path, (base_ + ".h0").c_str());
    bsp.nummodels = 1;
    testkit::WriteFile(SidePath(1), text.substr(0, n));
    testing::internal::CaptureStdout();
    // Either outcome is allowed here, so the error is caught directly instead of through
    // ReadFatal. An exception of another type is not caught and fails the test.
    try {
      ReadClipHull(1);
      read++;
      EXPECT_LE(bsp.numclipnodes, 2);
    } catch (const FatalErrorException &) {
      refused++;
    }
    // The capture has to end in every round, after a refusal too, because gtest allows only one
    // stdout capture at a time. The text itself is dropped.
    testing::internal::GetCapturedStdout();
  }
  // Both counters must move; otherwise a reader that refused everything, or accepted everything,
  // would pass the loop.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
