/*
 * Reads point files into lists of world points and draws such lists as lines over a picture. The
 * reading tests cover the accepted layouts and the line number in the error; the drawing test
 * covers clipping at the picture's edges and at the camera's near plane.
 */
#include "view/trail.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "testkit.h"

TEST(LoadPointFile, ReadsOnePointPerLineAndSkipsBlankLines) {
  testkit::GameTree tree;
  const std::string path = (tree.base() / "a.pts").string();
  testkit::WriteFile(path, "1 2 3\n\n  -4.5 5e1 6 \r\n7 8 9");
  const std::vector<DVec3> points = LoadPointFile(path.c_str());
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].x, -4.5);
  EXPECT_EQ(points[1].y, 50);
  EXPECT_EQ(points[2].z, 9);
}

TEST(LoadPointFile, StopsAtALineThatIsNotAPoint) {
  testkit::GameTree tree;
  const std::string path = (tree.base() / "b.pts").string();
  for (const char *bad : {"1 2\n", "1 2 3 4\n", "1 2 x\n", "1 2 inf\n"}) {
    testkit::WriteFile(path, std::string("0 0 0\n") + bad);
    const std::string message = testkit::ExpectFatal([&] { LoadPointFile(path.c_str()); });
    EXPECT_NE(message.find("b.pts line 2: expected a point"), std::string::npos) << message;
  }
}

TEST(DrawTrail, DrawsEachSegmentAndClipsWhatLiesOutsideOrBehind) {
  const Camera top = MakeTopCamera({0, 0, 0}, {100, 100, 0}, 50, 50);
  Picture picture(50, 50);
  DrawTrail(top, {{0, 50, 0}, {100, 50, 0}, {1e30, 1e30, 0}}, picture);
  // y = 50 is the middle of the 0 to 100 range and projects onto the border between rows 24 and
  // 25, so either row counts.
  int marked = 0;
  for (int x = 0; x < 50; x++)
    marked += picture.At(x, 25) == TRAIL_COLOUR || picture.At(x, 24) == TRAIL_COLOUR;
  EXPECT_GE(marked, 45);

  // A segment behind a perspective camera leaves the picture untouched.
  const Camera eye = MakePerspectiveCamera({0, 0, 0}, 0, 0, 90, 20, 20);
  Picture clean(20, 20);
  DrawTrail(eye, {{-10, -5, 0}, {-10, 5, 0}}, clean);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) ASSERT_EQ(clean.At(x, y), BACKGROUND);
  // One that crosses the near plane is cut there and drawn in front.
  DrawTrail(eye, {{-10, 0, 0}, {10, 0, 0}}, clean);
  // The segment runs along the line of sight, so it lands on the centre of the 20 x 20 picture.
  EXPECT_EQ(clean.At(10, 10), TRAIL_COLOUR);
}
