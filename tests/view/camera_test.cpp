/*
 * Checks the camera arithmetic in-process, without a BSP file or a run of the program. Cameras are
 * built for both views, points are carried from picture to world and back, and a starting eye and
 * yaw are taken from entity text. The conventions held here are those the picture tests lean on:
 * yaw 90 looks along +Y, and picture y grows downwards.
 */
#include "view/camera.h"

#include <gtest/gtest.h>

namespace {
void ExpectNear(DVec3 a, DVec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}
}  // namespace

TEST(MakePerspectiveCamera, TurnsByYawFromXTowardYAndPitchesUp) {
  Camera c = MakePerspectiveCamera({0, 0, 0}, 90, 0, 90, 100, 50);
  ExpectNear(c.forward, {0, 1, 0});
  ExpectNear(c.right, {1, 0, 0});
  ExpectNear(c.up, {0, 0, 1});
  // The field of view is horizontal: tan(90 / 2) = 1 across, and 50 / 100 of that upwards.
  EXPECT_NEAR(c.half_x, 1, 1e-12);
  EXPECT_NEAR(c.half_y, 0.5, 1e-12);
  c = MakePerspectiveCamera({0, 0, 0}, 0, 30, 90, 100, 50);
  EXPECT_GT(c.forward.z, 0.49);
  EXPECT_GT(c.up.z, 0.86);
}

TEST(ProjectToPicture, IsTheInverseOfPixelRay) {
  for (bool top : {false, true}) {
    const Camera c = top ? MakeTopCamera({-100, -50, 0}, {100, 50, 10}, 64, 32)
                         : MakePerspectiveCamera({10, 20, 30}, 33, -12, 75, 64, 32);
    for (double px : {0.5, 17.25, 63.5}) {
      for (double py : {0.5, 20.0}) {
        DVec3 origin, dir;
        PixelRay(c, px, py, origin, dir);
        // The direction has length 1 along forward, not overall, so the 37 below is a depth.
        EXPECT_NEAR(Dot(dir, c.forward), 1, 1e-12);
        const DVec3 p = origin + dir * 37.0;
        const DVec3 cam = ToCameraSpace(c, p);
        double x, y;
        ProjectToPicture(c, cam, x, y);
        EXPECT_NEAR(x, px, 1e-9);
        EXPECT_NEAR(y, py, 1e-9);
      }
    }
  }
}

TEST(MakeTopCamera, FitsTheWholeBoxWithNorthUp) {
  const Camera c = MakeTopCamera({0, 0, -10}, {400, 100, 50}, 100, 100);
  EXPECT_TRUE(c.orthographic);
  double x0, y0, x1, y1;
  ProjectToPicture(c, ToCameraSpace(c, {0, 0, 0}), x0, y0);
  ProjectToPicture(c, ToCameraSpace(c, {400, 100, 0}), x1, y1);
  EXPECT_GT(x0, 0);
  EXPECT_LT(x1, 100);
  EXPECT_LT(x0, x1);
  EXPECT_GT(y0, y1);                             // +Y is up in the picture
  EXPECT_GT(ToCameraSpace(c, {0, 0, 50}).z, 0);  // the camera is above the box
}

TEST(FindEntityViewpoint, TakesTheFirstEntityWithAnOriginThatIsNotALight) {
  // Lights are skipped, as is an origin with fewer than three numbers. A missing or unreadable
  // angle gives yaw 0, and text that breaks off finds nothing.
  struct Case {
    const char *text;
    bool found;
    DVec3 eye;
    double yaw;
  } cases[] = {
      {"{ \"classname\" \"worldspawn\" }", false, {}, 0},
      {"{ \"classname\" \"light\" \"origin\" \"1 2 3\" }"
       "{ \"classname\" \"light_fluoro\" \"origin\" \"1 2 3\" }"
       "{ \"classname\" \"info_player_start\" \"origin\" \"4 5 6\" \"angle\" \"270\" }",
       true,
       {4, 5, 6},
       270},
      {"{ \"origin\" \"-8 0 16\" }", true, {-8, 0, 16}, 0},
      {"{ \"classname\" \"monster\" \"origin\" \"1 2\" }{ \"origin\" \"7 8 9\" }",
       true,
       {7, 8, 9},
       0},
      {"{ \"classname\" \"a\" \"origin\" \"1 2 3\" \"angle\" \"junk\" }", true, {1, 2, 3}, 0},
      {"{ \"classname\" \"a\" \"origin\" ", false, {}, 0},
      {"\"origin\" \"1 2 3\"", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const Case &c : cases) {
    // The 99s show that a found viewpoint really sets both results, even a yaw of 0.
    DVec3 eye{99, 99, 99};
    double yaw = 99;
    EXPECT_EQ(FindEntityViewpoint(c.text, eye, yaw), c.found) << c.text;
    if (!c.found) continue;
    ExpectNear(eye, c.eye);
    EXPECT_EQ(yaw, c.yaw) << c.text;
  }
}
