#include "view/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// A 3 x 5 font of the characters a legend needs: five rows of three bits,
// the high bit on the left.
struct Glyph {
  char c;
  unsigned char rows[5];
};
constexpr Glyph FONT[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'+', {0, 2, 7, 2, 0}},
    {'-', {0, 0, 7, 0, 0}}, {'e', {0, 7, 7, 4, 7}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}},
};
constexpr int GLYPH_W = 3, GLYPH_H = 5, GLYPH_GAP = 1;

void Plot(Picture &p, int x, int y, Rgb c) {
  if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.Set(x, y, c);
}

void FillBox(Picture &p, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) Plot(p, x, y, c);
}

// Width in pixels of text at the given scale.
int TextWidth(const std::string &text, int scale) {
  if (text.empty()) return 0;
  return (int)text.size() * (GLYPH_W + GLYPH_GAP) * scale - GLYPH_GAP * scale;
}

// Draws text with its top left corner at (x, y); unknown characters stay blank.
void DrawText(Picture &p, int x, int y, const std::string &text, int scale) {
  for (char ch : text) {
    for (const Glyph &g : FONT) {
      if (g.c != ch) continue;
      for (int row = 0; row < GLYPH_H; row++)
        for (int col = 0; col < GLYPH_W; col++)
          if (g.rows[row] & (4 >> col))
            FillBox(p, x + col * scale, y + row * scale, x + (col + 1) * scale - 1,
                    y + (row + 1) * scale - 1, OVERLAY_INK);
    }
    x += (GLYPH_W + GLYPH_GAP) * scale;
  }
}

}  // namespace

double ScaleBarUnits(double units_per_pixel, int picture_width) {
  if (!(units_per_pixel > 0) || !std::isfinite(units_per_pixel) || picture_width <= 0) return 0;
  const double most = units_per_pixel * picture_width / 4;
  double power = std::pow(10.0, std::floor(std::log10(most)));
  // log10 may land a hair off for exact powers of ten.
  if (power * 10 <= most) power *= 10;
  if (power > most) power /= 10;
  for (double step : {5.0, 2.0, 1.0})
    if (step * power <= most) return step * power;
  return power;
}

OverlayLayout LayoutOverlay(int width, int height, double bar_pixels) {
  OverlayLayout o;
  o.scale = width >= 480 && height >= 360 ? 2 : 1;
  const int margin = 6 * o.scale;
  o.bar_x1 = width - 1 - margin;
  o.bar_x0 = o.bar_x1 - (int)std::lround(bar_pixels);
  o.bar_y = height - 1 - margin;
  o.origin_x = margin + 2 * o.scale;
  o.origin_y = height - 1 - margin;
  o.x_tip = o.origin_x + 16 * o.scale;
  o.y_tip = o.origin_y - 16 * o.scale;
  return o;
}

double DrawTopViewOverlay(const Camera &camera, Picture &picture) {
  if (!camera.orthographic || picture.width < OVERLAY_MIN_SIZE || picture.height < OVERLAY_MIN_SIZE)
    return 0;
  const double per_pixel = camera.half_x * 2 / camera.width;
  const double units = ScaleBarUnits(per_pixel, picture.width);
  if (units <= 0) return 0;
  const OverlayLayout o = LayoutOverlay(picture.width, picture.height, units / per_pixel);
  const int k = o.scale, glyph_h = GLYPH_H * k;

  // The scale bar: a bar with end ticks, its length written above it.
  char label[32];
  snprintf(label, sizeof label, "%g", units);
  const int label_w = TextWidth(label, k);
  const int label_y = o.bar_y - 4 * k - glyph_h;
  const int centre = (o.bar_x0 + o.bar_x1) / 2;
  FillBox(picture, std::min(o.bar_x0, centre - label_w / 2) - 2 * k, label_y - 2 * k,
          o.bar_x1 + 2 * k, o.bar_y + 2 * k, OVERLAY_PANEL);
  FillBox(picture, o.bar_x0, o.bar_y - k + 1, o.bar_x1, o.bar_y, OVERLAY_INK);
  FillBox(picture, o.bar_x0, o.bar_y - 3 * k, o.bar_x0 + k - 1, o.bar_y, OVERLAY_INK);
  FillBox(picture, o.bar_x1 - k + 1, o.bar_y - 3 * k, o.bar_x1, o.bar_y, OVERLAY_INK);
  DrawText(picture, centre - label_w / 2, label_y, label, k);

  // The axes: +X to the right and +Y up from one origin, each with its head
  // and its name beyond the tip.
  const int x_label = o.x_tip + 3 * k, y_label = o.y_tip - 3 * k - glyph_h;
  FillBox(picture, o.origin_x - 4 * k, y_label - 2 * k, x_label + TextWidth("+X", k) + 2 * k,
          o.origin_y + 2 * k, OVERLAY_PANEL);
  FillBox(picture, o.origin_x, o.origin_y - k + 1, o.x_tip, o.origin_y, OVERLAY_INK);
  FillBox(picture, o.origin_x, o.y_tip, o.origin_x + k - 1, o.origin_y, OVERLAY_INK);
  for (int i = 1; i <= 3 * k; i++) {
    Plot(picture, o.x_tip - i, o.origin_y - i, OVERLAY_INK);
    Plot(picture, o.x_tip - i, o.origin_y + i, OVERLAY_INK);
    Plot(picture, o.origin_x - i, o.y_tip + i, OVERLAY_INK);
    Plot(picture, o.origin_x + i, o.y_tip + i, OVERLAY_INK);
  }
  DrawText(picture, x_label, o.origin_y - glyph_h / 2, "+X", k);
  DrawText(picture, o.origin_x - TextWidth("+Y", k) / 2, y_label, "+Y", k);
  return units;
}
