// bspview: renders a compiled (and usually lit) BSP file to a PNG picture.
#pragma once

#include <string>

#include "view/camera.h"
#include "view/render.h"

inline constexpr int DEFAULT_VIEW_WIDTH = 640;
inline constexpr int DEFAULT_VIEW_HEIGHT = 480;
inline constexpr double DEFAULT_VIEW_FOV = 90.0;

struct ViewOptions {
  std::string bsp_name, png_name;
  std::string pts_name;      // empty: no leak trail
  std::string palette_name;  // -palette; empty: the game's gfx/palette.lmp
  bool has_pos = false;      // -pos given
  DVec3 pos;
  bool has_yaw = false;  // -yaw given
  double yaw = 0, pitch = 0, fov = DEFAULT_VIEW_FOV;
  int width = DEFAULT_VIEW_WIDTH, height = DEFAULT_VIEW_HEIGHT;
  bool top = false;      // -top: orthographic view from above
  bool sky = false;      // -sky: the top view draws sky faces too
  bool has_cut = false;  // -cut given: faces wholly above cut are left out
  double cut = 0;
  StyleChoice styles = StyleChoice::SteadyOnly;
};

// Reads the command line; fatal on an unknown option, a bad or missing value
// or a wrong number of file names (the usage line).
ViewOptions ParseViewOptions(int argc, const char *const *argv);

// The camera for the loaded BSP tables: -top, or the position and yaw of
// the options, else the default viewpoint of the entity text, else the
// centre of the world model's bounds looking along +X.
Camera ChooseCamera(const ViewOptions &options, const std::vector<DVec3> &trail);

// Whether the options draw a face: the top view leaves out sky faces unless
// -sky is given (a level under a sky box then shows its floors), and -cut z
// leaves out, in either view, every face whose lowest point lies above z, so
// that ceilings and upper floors above z no longer hide what lies below.
bool FaceIsShown(const ViewOptions &options, const ViewFace &face);

// Renders the loaded BSP tables as the options say (without writing).
Picture RenderLoadedBsp(const ViewOptions &options);

// Sets the view palette: the -palette file, else the game directory's
// gfx/palette.lmp (DefaultPalettePath), else the grey ramp. Returns the one
// line to print: the palette's path, or the path it did not find. Fatal
// when the palette file is not 768 bytes.
std::string ChooseViewPalette(const ViewOptions &options);

// The whole program: load, render, write the PNG. Prints what it did.
void RunBspView(const ViewOptions &options);
