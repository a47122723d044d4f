// The face renderer of the viewer: turns the faces of the loaded BSP tables
// into a z-buffered picture, shaded by their light maps and texture images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/camera.h"

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb &) const = default;
};

// Shade of a face without a light map and without a texture image, and the
// base shade of a lit face without a texture image.
inline constexpr uint8_t UNLIT_GREY = 128;
// Light-map value at which a texel is shown at its own brightness; a lit,
// untextured face therefore shows its light-map values unchanged.
inline constexpr int LIGHT_UNIT = 128;
// Flat colours of sky and liquid faces (texinfo flag TEXFLAG_SPECIAL).
inline constexpr Rgb SKY_TINT = {96, 128, 208};
inline constexpr Rgb LIQUID_TINT = {48, 104, 128};
// Where no face is drawn.
inline constexpr Rgb BACKGROUND = {0, 0, 0};
// One light-map sample covers this many texels on each axis.
inline constexpr int LIGHTMAP_STEP = 16;

// An RGB picture, rows top to bottom, with its depth buffer.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
  std::vector<float> depth;  // distance along the view direction; +inf: empty

  Picture(int w, int h);
  Rgb At(int x, int y) const;
  void Set(int x, int y, Rgb c);
};

// A texture image of the textures lump: mip level 0, one palette index per
// texel, shown through the view palette (view/palette.h; a grey ramp, index
// i grey level i, when no palette was loaded).
struct TextureImage {
  int width = 0, height = 0;
  const uint8_t *texels = nullptr;  // into the textures lump
};

// One face ready to draw: its boundary, plane, projection and light map.
struct ViewFace {
  int face_number = 0;
  std::vector<DVec3> points;  // boundary in surfedge order
  DVec3 normal;               // as the face looks (side applied)
  double distance = 0;
  double s_axis[4] = {}, t_axis[4] = {};
  bool special = false;  // sky or liquid: flat tint
  bool sky = false;      // a special face whose texture name begins with "sky"
  Rgb tint = LIQUID_TINT;
  TextureImage texture;  // texels null: no image
  // Light map, when lit: the sum of the chosen style maps (clipped at 255),
  // grid_w * grid_h values in rows of increasing t, each of increasing s.
  bool lit = false;
  std::vector<uint8_t> light;
  int grid_min[2] = {0, 0};
  int grid_w = 0, grid_h = 0;
};

// Which light styles make up the drawn light: style 0 only (the steady
// light at full brightness), or every style of the face at full brightness.
enum class StyleChoice { SteadyOnly, All };

// Builds the faces of every model (world first) from the loaded BSP tables,
// checking every index it follows: model face ranges, planes, texinfo,
// surfedges, edges, vertexes, texture records and images, and light maps
// within the lighting lump. Fatal on the first bad one. A face shared by two
// models is built once.
std::vector<ViewFace> BuildViewFaces(StyleChoice styles);

// Light value (0..255) of a lit face at texture coordinates (s, t): bilinear
// between the four nearest samples, held at the edge outside the grid.
double SampleLight(const ViewFace &face, double s, double t);

// Colour of a face at texture coordinates (s, t): the texel's palette
// colour (or UNLIT_GREY without an image), each channel scaled by the light
// when the face is lit.
Rgb ShadeFace(const ViewFace &face, double s, double t);

// Draws the faces seen from the camera into the picture, nearest face
// winning; faces seen from behind are not drawn. Returns how many faces
// covered at least one pixel.
int DrawFaces(const Camera &camera, const std::vector<ViewFace> &faces, Picture &picture);

// Bounds of all models of the loaded tables (non-finite values ignored).
void ModelBounds(DVec3 &mins, DVec3 &maxs);
