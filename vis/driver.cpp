// The visibility tool's command line and the order of its stages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/miptex.h"
#include "common/progopts.h"
#include "vis/portalcheck.h"
#include "vis/vis.h"

namespace {

// Turns the command line into settings and paths, then runs the visibility stages in order.
// ScryerMain scans the options, derives the .prt name from the BSP name, loads and checks the
// level, and hands over to RunScryer. That loads the portals into a VisGraph, which each later
// stage reads or fills: the check against the tree, the coarse flood, the full flow unless -fast
// is given, and the row writer. Errors found here end the run through FatalError.
const char *const kUsage = "usage: %s [-fast] [-threads n] [-v] [-help] bspfile";

[[noreturn]] void Usage(const char *program) { FatalError(kUsage, program); }

// The worker limit is formatted into the text first. snprintf cuts off whatever passes 1023
// characters, so a longer help text needs a larger buffer.
[[noreturn]] void PrintHelp() {
  static char text[1024];
  snprintf(text, sizeof text,
           "usage: scryer [-fast] [-threads n] [-v] [-help] bspfile\n"
           "Fills the visibility lump of bspfile (.bsp added when missing) from the portal\n"
           "file of the same name (.prt) that kilnar wrote beside it.\n"
           "  -fast        coarse visibility only (the flood through the portals)\n"
           "  -threads n   number of workers, 1 to %i (default: the number of cores);\n"
           "               the file and the output are the same for every n\n"
           "  -v           the coarse and full leaf counts of every portal\n"
           "  -help, --help, -h  print this help and exit\n"
           "  -version, --version  print the version and exit\n",
           MAX_VIS_WORKERS);
  PrintHelpAndExit(text);
}

int DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number of cores cannot be told; one worker still
  // does all the work.
  if (cores == 0) return 1;
  return cores > (unsigned)MAX_VIS_WORKERS ? MAX_VIS_WORKERS : (int)cores;
}

// Reads the options; returns the index of the BSP file argument.
int ScanOptions(int argc, char **argv, VisSettings &settings) {
  const char *program = argc > 0 ? argv[0] : "scryer";
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    if (!strcmp(arg, "-fast")) {
      settings.fast = 1;
      printf("fast vis: coarse sets only\n");
    } else if (!strcmp(arg, "-threads")) {
      if (i + 1 >= argc) Usage(program);
      const char *value = argv[++i];
      char *end = nullptr;
      const long n = strtol(value, &end, 10);
      // end == value means no digits were read and a nonzero *end means something follows them, so
      // "x", "4x" and "0" are all refused. A number too large for a long comes back as LONG_MAX
      // and is capped below.
      if (end == value || *end || n < 1)
        FatalError("-threads needs a number of workers from 1 to %i, not \"%s\"", MAX_VIS_WORKERS,
                   value);
      settings.thread_count = n > MAX_VIS_WORKERS ? MAX_VIS_WORKERS : (int)n;
    } else if (!strcmp(arg, "-v")) {
      settings.verbose = 1;
    } else if (IsHelpOption(arg)) {
      PrintHelp();
    } else if (IsVersionOption(arg)) {
      PrintVersionAndExit("scryer");
    } else if (arg[0] == '-') {
      // Tested after every known option, so a file whose name starts with '-' has to be given with
      // a path, such as ./-a.bsp.
      FatalError("Unknown option \"%s\"", arg);
    } else {
      break;
    }
  }
  // The scan stops at the first argument that is not an option, which must also be the last. For
  // "-fast a.bsp -v", i is 2 while argc - 1 is 3, so usage is shown; with no file name i equals
  // argc and fails too.
  if (i != argc - 1) Usage(program);
  return i;
}

// From the portal file to the written BSP file.
void RunScryer(const VisSettings &settings, int threads, const char *source,
               const char *portal_name, int world, VisGraph &graph) {
  LoadPortalFile(portal_name, world, graph);
  printf("%5i leafs\n", graph.numleafs);
  printf("%5i portals\n", graph.numportals);
  const auto check_start = std::chrono::steady_clock::now();
  CheckPortalsAgainstTree(graph);
  if (settings.verbose)
    printf("portals checked against the world tree in %.3f seconds\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - check_start).count());

  // Has to run before PortalFlow, which orders the passages by coarse_count and bounds its first
  // walk by the coarse sets.
  CoarseFlood(graph, threads);
  const double coarse_average = AverageLeafVis(graph, false);
  printf("average leafs visible (coarse): %.1f\n", coarse_average);
  if (!settings.fast) {
    PortalFlow(graph, threads);
    printf("average leafs visible (full): %.1f\n", AverageLeafVis(graph, true));
  }
  if (settings.verbose) {
    for (int i = 0; i < (int)graph.passages.size(); i++) {
      const Passage &p = graph.passages[i];
      // With -fast, PortalFlow has not sized or filled full_count, so only the coarse count may be
      // read.
      if (settings.fast)
        printf("portal %i (line %i) leaf %i to %i: coarse %i\n", i, p.line, p.from, p.to,
               graph.coarse_count[i]);
      else
        printf("portal %i (line %i) leaf %i to %i: coarse %i, full %i\n", i, p.line, p.from, p.to,
               graph.coarse_count[i], graph.full_count[i]);
    }
  }

  const VisRowStats stats = WriteVisRows(graph, !settings.fast, source);
  printf("visdatasize: %i bytes, %i rows, %i shared\n", stats.size, stats.rows, stats.shared);
  printf("writing %s\n", source);
  WriteBSPFile(source);
}

}  // namespace

int ScryerMain(int argc, char **argv) {
  // Help and version as the first argument print only themselves.
  if (argc > 1 && IsHelpOption(argv[1])) PrintHelp();
  if (argc > 1 && IsVersionOption(argv[1])) PrintVersionAndExit("scryer");
  printf("scryer -- visibility for morva levels\n");
  VisSettings settings;
  const int file_arg = ScanOptions(argc, argv, settings);
  // ScanOptions stores 1 or more, so 0 stands for no -threads option.
  const int threads = settings.thread_count ? settings.thread_count : DefaultThreads();
  const double start = ClockSeconds();

  char source[PATH_BUFFER];
  // Keeps room for a four-character extension and the terminating zero: the longest name accepted
  // has PATH_BUFFER - 5 characters. The unchecked strcpy and strcat calls below rely on this.
  if (strlen(argv[file_arg]) >= sizeof source - 4)
    FatalError("File name %.64s... is longer than %i characters", argv[file_arg], PATH_BUFFER - 5);
  strcpy(source, argv[file_arg]);
  AddDefaultExtension(source, ".bsp");
  char portal_name[PATH_BUFFER];
  strcpy(portal_name, source);
  RemoveExtension(portal_name);
  strcat(portal_name, ".prt");

  printf("reading %s\n", source);
  LoadBSPFile(source);
  CheckTextureLump(source);
  // Must come before models[0] is read.
  if (bsp.nummodels < 1) FatalError("%s has no world model", source);
  const int world = bsp.models[0].vis_leaf_count;
  // The world may count at most one leaf fewer than the file holds: with 100 leafs in the file, 0
  // to 99 pass.
  if (world < 0 || world > bsp.numleafs - 1)
    FatalError("%s: the world model's %i leafs do not fit the %i leafs of the file", source, world,
               bsp.numleafs);
  CheckWorldTree(source);

  printf("reading %s\n", portal_name);
  CheckLeakTrail(portal_name);
  // Declared outside the try block so that the out-of-memory message can still read its counts.
  VisGraph graph;
  // Running out of memory (the leaf sets of a huge level) or of threads ends
  // the run as every other failure does.
  try {
    RunScryer(settings, threads, source, portal_name, world, graph);
  } catch (const std::bad_alloc &) {
    FatalError("%s: out of memory for the leaf sets of %i leafs and %i portals", source,
               graph.numleafs, graph.numportals);
  } catch (const std::system_error &error) {
    FatalError("cannot start the workers: %s", error.what());
  }
  printf("%5.1f seconds elapsed\n", ClockSeconds() - start);
  return 0;
}
