// The top view's legend: a scale bar with its length in world units and the
// +X and +Y directions, drawn over the picture in its bottom corners.
#pragma once

#include "view/camera.h"
#include "view/render.h"

// Pictures narrower or lower than this get no legend (it would hide most of
// the level).
inline constexpr int OVERLAY_MIN_SIZE = 128;
// Ink of the legend and the panel behind it.
inline constexpr Rgb OVERLAY_INK = {255, 255, 255};
inline constexpr Rgb OVERLAY_PANEL = {24, 24, 24};

// Length of the scale bar in world units: the largest 1, 2 or 5 times a
// power of ten that spans at most a quarter of the picture's width. 0 when
// units_per_pixel is not a positive finite number.
double ScaleBarUnits(double units_per_pixel, int picture_width);

// Where the legend's parts lie in the picture, for a width x height picture
// (pixels, y down): the scale bar's ink row and columns, and the origin and
// tips of the two arrows.
struct OverlayLayout {
  int scale = 1;  // size of a font pixel
  int bar_x0 = 0, bar_x1 = 0, bar_y = 0;
  int origin_x = 0, origin_y = 0;  // where the arrows start
  int x_tip = 0;                   // +X arrow: origin_y row, origin_x .. x_tip
  int y_tip = 0;                   // +Y arrow: origin_x column, y_tip .. origin_y
};
OverlayLayout LayoutOverlay(int width, int height, double bar_pixels);

// Draws the legend of an orthographic top camera; returns the scale bar's
// length in world units, or 0 when the picture is too small or the camera
// is not a top view (nothing is drawn then).
double DrawTopViewOverlay(const Camera &camera, Picture &picture);
