/*
 * Turns a command line into a PNG picture of a BSP level. ParseViewOptions fills a ViewOptions,
 * and RunBspView takes it through loading, palette choice, rendering and writing. The loaded level
 * is not passed along: LoadBSPFile must run first because ChooseCamera reads the global bsp.
 * RenderLoadedBsp collects the faces, drops those FaceIsShown refuses, picks the camera, and draws
 * faces, trail and overlay into one Picture.
 */
#include "view/bspview.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/miptex.h"
#include "common/progopts.h"
#include "view/overlay.h"
#include "view/palette.h"
#include "view/png_writer.h"
#include "view/trail.h"

namespace {

[[noreturn]] void Usage() {
  FatalError(
      "usage: bspview [-pos x y z] [-yaw deg] [-pitch deg] [-fov deg] [-size w h] [-top] [-sky] "
      "[-cut z] [-allstyles] [-pts file.pts] file.bsp out.png");
}

// What -help prints: every option the command line accepts, one a line.
const char HELP_TEXT[] =
    "usage: bspview [options] file.bsp out.png\n"
    "Renders a compiled (and usually lit) BSP file to a PNG picture.\n"
    "options:\n"
    "  -pos X Y Z         camera position\n"
    "  -yaw DEG           view direction, degrees from +X toward +Y\n"
    "  -pitch DEG         degrees up (negative looks down), -89 to 89\n"
    "  -fov DEG           horizontal field of view, 1 to 170 (default 90)\n"
    "  -size W H          picture size, 1 to 4096 each (default 640 480)\n"
    "  -top               top-down view of the whole level, with scale bar and axes\n"
    "  -sky               the top view also draws sky faces\n"
    "  -cut Z             the top view leaves out faces above height Z\n"
    "  -allstyles         add every light style of a face, not just style 0\n"
    "  -pts FILE          draw the leak trail FILE over the picture in red\n"
    "  -palette FILE      colours of the texture images (default: gfx/palette.lmp\n"
    "                     in the game directory above the BSP file's folder)\n"
    "  -help, --help, -h  print this help and exit\n"
    "  -version, --version  print the version and exit\n";

// Accepts text only if strtod consumes all of it: "90x" and an empty string are fatal. The
// isfinite test also refuses "nan", "inf" and overflowing input such as 1e999, so callers get a
// finite number.
double ParseNumber(const char *text, const char *option) {
  char *end = nullptr;
  const double value = strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value))
    FatalError("Bad value \"%s\" for %s", text, option);
  return value;
}

// Both ends are allowed. A NaN would pass, since both comparisons are false for it; ParseNumber
// has already refused those.
void CheckRange(double value, double lo, double hi, const char *option) {
  if (value < lo || value > hi) FatalError("%s must lie between %g and %g", option, lo, hi);
}

}  // namespace

// Options must come before the two file names, and a repeated option overwrites its earlier value.
ViewOptions ParseViewOptions(int argc, const char *const *argv) {
  ViewOptions o;
  int i = 1;
  // Values an option still needs: fatal usage when the arguments run out.
  auto need = [&](int count) {
    // With -pos at index 1, the values sit at 2 to 4, so argc must be at least 5.
    if (i + count >= argc) Usage();
  };
  // Stops at the first argument without a leading '-'. Each option moves i past its own values, so
  // the -90 in "-yaw -90" is read as a number and not as an option.
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char *arg = argv[i];
    if (!strcmp(arg, "-pos")) {
      need(3);
      o.has_pos = true;
      o.pos = {ParseNumber(argv[i + 1], arg), ParseNumber(argv[i + 2], arg),
               ParseNumber(argv[i + 3], arg)};
      i += 3;
    } else if (!strcmp(arg, "-yaw")) {
      need(1);
      o.has_yaw = true;
      o.yaw = ParseNumber(argv[++i], arg);
    } else if (!strcmp(arg, "-pitch")) {
      need(1);
      o.pitch = ParseNumber(argv[++i], arg);
      CheckRange(o.pitch, -MAX_VIEW_PITCH, MAX_VIEW_PITCH, arg);
    } else if (!strcmp(arg, "-fov")) {
      need(1);
      o.fov = ParseNumber(argv[++i], arg);
      CheckRange(o.fov, MIN_VIEW_FOV, MAX_VIEW_FOV, arg);
    } else if (!strcmp(arg, "-size")) {
      need(2);
      const double w = ParseNumber(argv[i + 1], arg), h = ParseNumber(argv[i + 2], arg);
      CheckRange(w, 1, MAX_VIEW_SIZE, arg);
      CheckRange(h, 1, MAX_VIEW_SIZE, arg);
      // Range and wholeness are both checked before the casts, so the conversion to int is exact:
      // 640.5 is refused, not cut to 640.
      if (w != std::floor(w) || h != std::floor(h)) FatalError("-size takes whole numbers");
      o.width = (int)w;
      o.height = (int)h;
      i += 2;
    } else if (!strcmp(arg, "-top")) {
      o.top = true;
    } else if (!strcmp(arg, "-sky")) {
      o.sky = true;
    } else if (!strcmp(arg, "-cut")) {
      need(1);
      o.has_cut = true;
      o.cut = ParseNumber(argv[++i], arg);
    } else if (!strcmp(arg, "-allstyles")) {
      o.styles = StyleChoice::All;
    } else if (!strcmp(arg, "-pts")) {
      need(1);
      o.pts_name = argv[++i];
    } else if (!strcmp(arg, "-palette")) {
      need(1);
      o.palette_name = argv[++i];
    } else if (IsHelpOption(arg)) {
      PrintHelpAndExit(HELP_TEXT);
    } else if (IsVersionOption(arg)) {
      PrintVersionAndExit("bspview");
    } else {
      FatalError("Unknown option \"%s\"", arg);
    }
  }
  if (argc - i != 2) Usage();
  o.bsp_name = argv[i];
  o.png_name = argv[i + 1];
  return o;
}

// The trail matters only to the top view, where it widens the framed box. Otherwise the eye comes
// from -pos, then from a viewpoint entity, then from the centre of the world model.
Camera ChooseCamera(const ViewOptions &options, const std::vector<DVec3> &trail) {
  if (options.top) {
    DVec3 mins, maxs;
    ModelBounds(mins, maxs);
    for (const DVec3 &p : trail) {
      mins = {std::min(mins.x, p.x), std::min(mins.y, p.y), std::min(mins.z, p.z)};
      maxs = {std::max(maxs.x, p.x), std::max(maxs.y, p.y), std::max(maxs.z, p.z)};
    }
    // Written as a negated "all in order" test so that NaN bounds fail it as well as inverted
    // ones; either becomes a box of a single point.
    if (!(mins.x <= maxs.x && mins.y <= maxs.y && mins.z <= maxs.z)) mins = maxs = DVec3{};
    return MakeTopCamera(mins, maxs, options.width, options.height);
  }
  DVec3 eye;
  double yaw = 0;
  if (options.has_pos) {
    eye = options.pos;
  } else {
    // strnlen stops at entdatasize, so entity text without a terminating zero is not read past its
    // end.
    const std::string text(bsp.entdata, strnlen(bsp.entdata, bsp.entdatasize));
    if (!FindEntityViewpoint(text, eye, yaw)) {
      if (bsp.nummodels == 0)
        FatalError("%s has no world model and no viewpoint entity; give -pos",
                   options.bsp_name.c_str());
      const BspModel &world = bsp.models[0];
      // Midpoint of the bounds: -512 and 1024 give 256. The cast makes the sum a double.
      eye = {((double)world.bounds_min[0] + world.bounds_max[0]) * 0.5,
             ((double)world.bounds_min[1] + world.bounds_max[1]) * 0.5,
             ((double)world.bounds_min[2] + world.bounds_max[2]) * 0.5};
      if (!IsFinite(eye)) FatalError("world model bounds are not finite; give -pos");
    }
  }
  // -yaw replaces an entity's yaw, while pitch comes from the options alone. With -pos and no
  // -yaw, yaw stays 0.
  if (options.has_yaw) yaw = options.yaw;
  return MakePerspectiveCamera(eye, yaw, options.pitch, options.fov, options.width, options.height);
}

bool FaceIsShown(const ViewOptions &options, const ViewFace &face) {
  if (options.top && face.sky && !options.sky) return false;
  if (options.has_cut) {
    // The lowest corner decides, so a face that crosses the cut stays. With -cut 128, a face from
    // z 64 to 192 is kept and one starting at 129 goes. A face without points keeps infinity and
    // is dropped.
    double lowest = std::numeric_limits<double>::infinity();
    for (const DVec3 &p : face.points) lowest = std::min(lowest, p.z);
    if (lowest > options.cut) return false;
  }
  return true;
}

Picture RenderLoadedBsp(const ViewOptions &options) {
  std::vector<DVec3> trail;
  if (!options.pts_name.empty()) trail = LoadPointFile(options.pts_name.c_str());
  std::vector<ViewFace> faces = BuildViewFaces(options.styles);
  int sky_left_out = 0, cut_left_out = 0;
  std::erase_if(faces, [&](const ViewFace &face) {
    if (FaceIsShown(options, face)) return false;
    // Repeats the sky test of FaceIsShown to tell the reasons apart; a sky face that is also above
    // the cut counts as sky.
    if (options.top && face.sky && !options.sky)
      sky_left_out++;
    else
      cut_left_out++;
    return true;
  });
  if (sky_left_out > 0) printf("%i sky faces left out (-sky draws them)\n", sky_left_out);
  if (cut_left_out > 0) printf("%i faces above z %g left out\n", cut_left_out, options.cut);
  const Camera camera = ChooseCamera(options, trail);
  if (camera.orthographic) {
    printf("top view, %g world units per pixel\n", camera.half_x * 2 / camera.width);
  } else {
    // The yaw may have come from an entity inside ChooseCamera, so it is recovered from the view
    // direction. atan2 yields -180 to 180, so a heading of 270 prints as -90.
    const double yaw = atan2(camera.forward.y, camera.forward.x) * (180 / 3.14159265358979323846);
    printf("camera at %g %g %g, yaw %g, pitch %g, fov %g\n", camera.eye.x, camera.eye.y,
           camera.eye.z, yaw, options.pitch, options.fov);
  }
  Picture picture(options.width, options.height);
  const int drawn = DrawFaces(camera, faces, picture);
  printf("%i of %i faces drawn\n", drawn, (int)faces.size());
  if (!trail.empty()) {
    // Drawn after the faces so that the trail lies over them.
    DrawTrail(camera, trail, picture);
    printf("%i trail points\n", (int)trail.size());
  }
  if (const double units = DrawTopViewOverlay(camera, picture); units > 0)
    printf("scale bar %g units\n", units);
  return picture;
}

// Sets the palette and returns the line describing it, leaving the printing to the caller. A
// palette named by option is loaded directly and never falls back to grey.
std::string ChooseViewPalette(const ViewOptions &options) {
  if (!options.palette_name.empty()) {
    SetViewPalette(LoadPaletteFile(options.palette_name.c_str()));
    return "palette " + options.palette_name + "\n";
  }
  const std::string path = DefaultPalettePath(options.bsp_name);
  // Opened only to see whether the default file can be read; if not, the grey ramp is used instead
  // of ending the run.
  if (FILE *f = fopen(path.c_str(), "rb")) {
    fclose(f);
    SetViewPalette(LoadPaletteFile(path.c_str()));
    return "palette " + path + "\n";
  }
  SetViewPalette(GreyRampPalette());
  return "no palette at " + path + ": texture images drawn through a grey ramp\n";
}

void RunBspView(const ViewOptions &options) {
  LoadBSPFile(options.bsp_name.c_str());
  CheckTextureLump(options.bsp_name.c_str());
  const std::string palette_note = ChooseViewPalette(options);
  const Picture picture = RenderLoadedBsp(options);
  // Printed once the file has proved sound, so that a damaged file's error
  // is all its run prints.
  fputs(palette_note.c_str(), stdout);
  WritePng(options.png_name.c_str(), picture);
  printf("wrote %s (%ix%i)\n", options.png_name.c_str(), picture.width, picture.height);
}
