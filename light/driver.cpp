// The lighting tool's command line and the order of its stages.
#include "light/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/miptex.h"
#include "common/progopts.h"
#include "light/entities.h"
#include "light/lightface.h"
#include "light/settings.h"
#include "light/trace.h"
#include "light/worldkeys.h"

namespace {

// Ends the run through FatalError with the short option list. ScanOptions calls it when an option
// lacks its value and when the options are not followed by exactly one argument.
[[noreturn]] void Usage(const char *program) {
  FatalError(
      "usage: %s [-novis] [-water] [-nopointlights] [-noarealights] [-extra] [-dist num] [-range "
      "num] "
      "[-areadensity num] bspfile",
      program);
}

// What -help prints: every option the command line accepts, one a line.
const char HELP_TEXT[] =
    "usage: glowen [options] bspfile\n"
    "Lights a compiled BSP file (extension replaced by .bsp) and writes it back\n"
    "under the same name.\n"
    "options:\n"
    "  -novis             do not cull lights with the visibility data\n"
    "  -water             liquids hide nothing in the visibility test\n"
    "  -nopointlights     point lights add no light\n"
    "  -noarealights      sky and lava faces do not light other faces\n"
    "  -threads N         light the faces with N workers (default, and for N below 1:\n"
    "                     one per processor; at most 64); the output is the same for every N\n"
    "  -extra             four samples per light-map sample\n"
    "  -dist X            multiply every distance from a point light by X (default 1)\n"
    "  -range X           multiply every sample by X before it is stored (default 0.5)\n"
    "  -areadensity X     density of the sample grid on emitting faces (default 1)\n"
    "  -classic           ignore the sun, sky dome, minimum light, falloff and shadow keys\n"
    "  -nosun             no sun and no sky dome\n"
    "  -dome K            directions of a sky dome, 1 to 1024 (default 64)\n"
    "  -help, --help, -h  print this help and exit\n"
    "  -version, --version  print the version and exit\n";

// Reads the options from argv[1] on; returns the index of the first
// argument that is not an option.
int ScanOptions(int argc, char **argv) {
  // argc can be 0, and then argv[0] names no program; the name is used only in the usage line.
  const char *program = argc > 0 ? argv[0] : "glowen";
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    // The value of an option that takes one; an option without its value
    // (the last argument) ends the run with the usage line.
    auto value = [&]() -> const char * {
      // i is captured by reference, so taking a value also moves the scan past it: for "-dist 2
      // map" i goes from 1 to 2 here and the loop's own step brings it to 3. The next argument is
      // taken as it stands, even when it starts with a dash.
      if (i + 1 >= argc) Usage(program);
      return argv[++i];
    };
    if (!strcmp(arg, "-novis")) {
      light_settings.fast_lighting = 0;
      printf("Fast lighting disabled\n");
    } else if (!strcmp(arg, "-water")) {
      light_settings.transparent_water = 1;
      printf("Transparent water enabled\n");
    } else if (!strcmp(arg, "-nopointlights")) {
      light_settings.no_point_lights = 1;
      printf("Skipping normal light sources\n");
    } else if (!strcmp(arg, "-noarealights")) {
      light_settings.area_lights = 0;
      printf("Area light disable\n");
    } else if (!strcmp(arg, "-threads")) {
      // Text that holds no number gives 0, which like every count below 1 means one worker per
      // processor.
      light_settings.thread_count = (int)strtoll(value(), nullptr, 10);
    } else if (!strcmp(arg, "-extra")) {
      light_settings.extra_sampling = 1;
      printf("Extra sampling enabled\n");
    } else if (!strcmp(arg, "-dist")) {
      light_settings.dist_factor = (float)strtod(value(), nullptr);
    } else if (!strcmp(arg, "-range")) {
      light_settings.range_factor = (float)strtod(value(), nullptr);
    } else if (!strcmp(arg, "-areadensity")) {
      light_settings.area_density = (float)strtod(value(), nullptr);
    } else if (!strcmp(arg, "-classic")) {
      light_settings.classic = 1;
      printf("Classic lighting: sun, sky dome, minimum light, falloff and shadow keys ignored\n");
    } else if (!strcmp(arg, "-nosun")) {
      light_settings.no_sun = 1;
      printf("Sun and sky dome disabled\n");
    } else if (!strcmp(arg, "-dome")) {
      const char *count = value();
      char *end = nullptr;
      const long k = strtol(count, &end, 10);
      // Refuses text without digits (end stays at count) and trailing characters, as in "64x". The
      // range is tested while the number is still a long; strtol saturates on overflow, so a huge
      // number fails here too and the cast to int below loses nothing.
      if (end == count || *end != 0 || k < 1 || k > MAX_DOME_DIRECTIONS)
        FatalError("-dome takes a number of directions from 1 to %i, not \"%s\"",
                   MAX_DOME_DIRECTIONS, count);
      light_settings.dome_count = (int)k;
    } else if (IsHelpOption(arg)) {
      PrintHelpAndExit(HELP_TEXT);
    } else if (IsVersionOption(arg)) {
      PrintVersionAndExit("glowen");
    } else if (arg[0] == '-') {
      // This test has to stay behind the named options, because it catches whatever else starts
      // with a dash. A file name therefore cannot begin with one.
      FatalError("Unknown option \"%s\"", arg);
    } else {
      break;
    }
  }
  // The file name must be the last argument. Without a file i equals argc; for "glowen -extra a b"
  // i is 2 while argc - 1 is 3, so a second name, or an option after the file, is refused as well.
  if (i != argc - 1) Usage(program);
  return i;
}

}  // namespace

// Runs the stages one after another on the shared bsp and light_work tables and returns 0. Errors
// found here or in the option scan end the run through FatalError, so no error code comes back to
// the caller.
int GlowenMain(int argc, char **argv) {
  // Help and version as the first argument answer before the banner; later
  // in the options the scan answers them where it would refuse them.
  if (argc > 1 && IsHelpOption(argv[1])) PrintHelpAndExit(HELP_TEXT);
  if (argc > 1 && IsVersionOption(argv[1])) PrintVersionAndExit("glowen");
  printf("glowen beta2 -- lighting for morva levels\n");
  printf("----- LightFaces ----\n");
  int file_arg = ScanOptions(argc, argv);

  double start = ClockSeconds();

  char source[PATH_BUFFER];
  // strcpy below checks no length. Using >= keeps one byte for the terminating zero.
  if (strlen(argv[file_arg]) >= sizeof source)
    FatalError("File name %.64s... is longer than %i characters", argv[file_arg], PATH_BUFFER - 1);
  strcpy(source, argv[file_arg]);
  RemoveExtension(source);
  AddDefaultExtension(source, ".bsp");

  LoadBSPFile(source);
  CheckTextureLump(source);
  ValidateLightInput();

  BuildFaceLeafLists();
  // PointLightPass tests leaf visibility only while fast_lighting is set; with it cleared, each
  // light is considered for each face. This has to be settled before the workers start, since they
  // read the setting.
  if (bsp.visdatasize == 0 && light_settings.fast_lighting) {
    printf("Warning: Map is not vised, fast lighting disabled\n");
    light_settings.fast_lighting = 0;
  }

  LoadEntities();
  BuildTraceTree();
  // This also drops the cached emitter state. GetAreaRunState reuses that state whenever the face
  // count matches, so one left from another map with as many faces would otherwise be taken for
  // this map's.
  ResetLightingSpace();

  RunOnWorkers(LightFaceWorker);
  printf("\n");

  // The size is final only after the last face is stored. It includes the padding between blocks:
  // from offset 0, blocks of 10 and 5 bytes lie at 0 and 12, which gives 17.
  bsp.lightdatasize = LightingSpaceUsed();
  printf("lightdatasize: %i\n", bsp.lightdatasize);

  // Replaces the entity lump in memory, so it must come before the file is written or the added
  // styles would be missing from it.
  WriteLightEntityText();
  WriteBSPFile(source);

  printf("%5.1f seconds elapsed\n", ClockSeconds() - start);
  fputs(LightStatisticsText(light_settings, light_stats).c_str(), stdout);
  return 0;
}
