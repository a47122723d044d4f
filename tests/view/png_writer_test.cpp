/*
 * Writes pictures with WritePng and judges the result from the file itself: the first test decodes
 * it again and compares size and RGB bytes with the source picture, the second expects a fatal
 * error when the target's directories do not exist.
 */
#include "view/png_writer.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "testkit.h"

TEST(WritePng, WritesEveryPixelAsEightBitRgb) {
  testkit::GameTree tree;
  Picture picture(5, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) picture.Set(x, y, {(uint8_t)(x * 50), (uint8_t)(y * 100), 7});
  const std::string path = (tree.base() / "p.png").string();
  WritePng(path.c_str(), picture);
  const viewtest::DecodedPng png = viewtest::ReadPng(path);
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 5);
  ASSERT_EQ(png.height, 3);
  EXPECT_EQ(png.rgb, picture.rgb);
}

TEST(WritePng, IsFatalWhenTheFileCannotBeWritten) {
  testkit::GameTree tree;
  const std::string path = (tree.base() / "no" / "such" / "p.png").string();
  const std::string message = testkit::ExpectFatal([&] { WritePng(path.c_str(), Picture(2, 2)); });
  EXPECT_NE(message.find("Error opening"), std::string::npos) << message;
}
