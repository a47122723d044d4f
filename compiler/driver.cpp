// kilnar's command line, output names, and the order of all stages per hull
// and entity.
#include "compiler/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/miptex.h"
#include "common/progopts.h"
#include "compiler/brush.h"
#include "compiler/cliphull.h"
#include "compiler/csg.h"
#include "compiler/entities.h"
#include "compiler/faceedges.h"
#include "compiler/map.h"
#include "compiler/mapcheck.h"
#include "compiler/merge.h"
#include "compiler/outside.h"
#include "compiler/portalfile.h"
#include "compiler/portals.h"
#include "compiler/solidbsp.h"
#include "compiler/state.h"
#include "compiler/tjunc.h"
#include "compiler/wadsearch.h"
#include "compiler/writebsp.h"

namespace {

const char USAGE_TEXT[] =
    "usage: kilnar [options] sourcefile [destfile]\n"
    "options: -nojunc -nofill -threads[124] -draw -onlyents -verbose -proj <projectpath>";

// What -help prints: every option the command line accepts, one a line.
const char HELP_TEXT[] =
    "usage: kilnar [options] sourcefile [destfile]\n"
    "Compiles a map source (.map added when sourcefile has no extension) into a BSP\n"
    "file: destfile, or the source name with .bsp. The portal file (.prt), leak\n"
    "trail (.pts) and clip hull side files (.h1, .h2) are named after it.\n"
    "options:\n"
    "  -draw              accepted; changes nothing\n"
    "  -notjunc           skip T-junction mending\n"
    "  -nofill            no outside fill, face merge or portal file for the world\n"
    "  -noclip            do not build the collision hulls 1 and 2\n"
    "  -onlyents          only replace the entity text of an existing BSP file\n"
    "  -verbose           print the stage output of every entity and hull\n"
    "  -usehulls          build hull 0 only and join the side files of earlier runs\n"
    "  -hullnum N         build only collision hull N (1 or 2), write its side file\n"
    "  -subdivide N       largest face extent in texture space (default 240)\n"
    "  -wadpath DIR       also look for texture archives in DIR (repeatable)\n"
    "  -leakfail          exit with status 2 when the world leaks\n"
    "  -leakshort         write the shortest leak trail, from the entity to the void\n"
    "  -help, --help, -h  print this help and exit\n"
    "  -version, --version  print the version and exit\n";

// Copies src into a path buffer; a path that does not fit is fatal.
void CopyPath(char *dest, const char *src) {
  if (strlen(src) >= (size_t)PATH_BUFFER)
    FatalError("kilnar: path longer than %i characters: %s", PATH_BUFFER - 1, src);
  strcpy(dest, src);
}

// dest = base with its extension removed and extension appended.
void OutputName(char *dest, const char *base, const char *extension) {
  CopyPath(dest, base);
  RemoveExtension(dest);
  if (strlen(dest) + strlen(extension) >= (size_t)PATH_BUFFER)
    FatalError("kilnar: path longer than %i characters: %s", PATH_BUFFER - 1, base);
  strcat(dest, extension);
}

// The hull_path name of a clip hull side file (last character = digit).
void SetHullDigit(int hull) {
  const size_t length = strlen(run.hull_path);
  if (length) run.hull_path[length - 1] = (char)('0' + hull);
}

// Gives "model" keys to the brush models for an entity-only update, in the
// order a full compile numbers them.
void NumberBrushModels() {
  int modnum = 1;
  for (int i = 1; i < registry.num_entities; i++) {
    Entity *entity = &registry.entities[i];
    if (!entity->brushes) continue;
    char name[16];
    snprintf(name, sizeof name, "*%i", modnum);
    SetKey(entity, "model", name);
    modnum++;
  }
}

}  // namespace

void CompilePass(int hullnum) {
  for (int entnum = 0; entnum < registry.num_entities; entnum++) {
    CompileEntity(entnum, hullnum);
    if (!run.verbose_all) stat_output = 0;
  }
}

void DiscardClipPass() {
  bsp.nummodels = 0;
  bsp.numplanes = 0;
  bsp.numclipnodes = 0;
}

int KilnarMain(int argc, char **argv) {
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] != '-') break;
    if (!strcmp(arg, "-draw")) {
      run.draw = 1;
    } else if (!strcmp(arg, "-notjunc")) {
      run.notjunc = 1;
    } else if (!strcmp(arg, "-nofill")) {
      run.nofill = 1;
    } else if (!strcmp(arg, "-noclip")) {
      run.noclip = 1;
    } else if (!strcmp(arg, "-onlyents")) {
      run.onlyents = 1;
    } else if (!strcmp(arg, "-verbose")) {
      run.verbose_all = 1;
    } else if (!strcmp(arg, "-usehulls")) {
      run.usehulls = 1;
    } else if (!strcmp(arg, "-hullnum")) {
      // A value option given last has no value: that is a usage error.
      if (i + 1 >= argc) FatalError("%s", USAGE_TEXT);
      run.only_hull = atoi(argv[++i]);
      // Only the two clip hulls can be built on their own; 0 is the default.
      if (run.only_hull < 0 || run.only_hull > 2)
        FatalError("kilnar: -hullnum %i is not a clip hull (1 or 2)", run.only_hull);
    } else if (!strcmp(arg, "-subdivide")) {
      if (i + 1 >= argc) FatalError("%s", USAGE_TEXT);
      run.subdivide_limit = atoi(argv[++i]);
    } else if (!strcmp(arg, "-leakfail")) {
      run.leakfail = 1;
    } else if (!strcmp(arg, "-leakshort")) {
      run.leakshort = 1;
    } else if (!strcmp(arg, "-wadpath")) {
      // A folder where the archives of a list are looked for by file name.
      if (i + 1 >= argc) FatalError("%s", USAGE_TEXT);
      run.wadpaths.push_back(argv[++i]);
    } else if (IsHelpOption(arg)) {
      PrintHelpAndExit(HELP_TEXT);
    } else if (IsVersionOption(arg)) {
      PrintVersionAndExit("kilnar");
    } else {
      FatalError("kilnar: Unknown option '%s'", arg);
    }
  }

  if (argc != i + 1 && argc != i + 2) FatalError("%s", USAGE_TEXT);

  SetMrootFromPath(argv[i]);

  char source[PATH_BUFFER];
  CopyPath(source, argv[i]);
  AddDefaultExtension(source, ".map");

  char dest[PATH_BUFFER];
  if (argc == i + 2) {
    CopyPath(dest, argv[i + 1]);
  } else {
    OutputName(dest, argv[i], ".bsp");
    printf("outputfile: %s\n", dest);
  }

  const double start = ClockSeconds();
  if (!CompileFile(source, dest)) {
    // A -hullnum run ends with its side file and prints no elapsed time.
    fflush(stdout);
    return 0;
  }
  const double end = ClockSeconds();
  printf("%5.1f seconds elapsed\n", end - start);
  // A leak is reported last, whatever -verbose says: the leak lines of the
  // fill only print while the stage output is on.
  const bool leaked = ReportWorldLeak();
  fflush(stdout);
  return leaked && run.leakfail ? EXIT_WORLD_LEAKS : 0;
}

bool CompileFile(const char *source, const char *dest) {
  OutputName(run.bsp_path, dest, ".bsp");
  OutputName(run.hull_path, dest, ".h0");
  OutputName(run.portal_path, dest, ".prt");
  OutputName(run.leak_path, dest, ".pts");

  if (!run.onlyents) {
    remove(run.bsp_path);
    if (!run.usehulls) {
      SetHullDigit(1);
      remove(run.hull_path);
      SetHullDigit(2);
      remove(run.hull_path);
    }
    remove(run.portal_path);
    remove(run.leak_path);
  }

  LoadMapFile(source);
  CheckMapHasWorld(source);
  // The archives are looked for before any brush is built, so that a missing
  // one ends the run at once and writes nothing. A -hullnum run never reads
  // them, nor does an entity-only update.
  if (!run.onlyents && !run.only_hull) CheckWadArchives();

  if (run.onlyents) {
    NumberBrushModels();
    printf("Updating entities lump...\n");
    LoadBSPFile(run.bsp_path);
    CheckTextureLump(run.bsp_path);
    BuildEntityText();
    WriteBSPFile(run.bsp_path);
    return true;
  }

  PrepareBspTables();
  if (!BuildHulls()) return false;
  if (run.noclip && !run.usehulls) {
    // No clip hull was built and no side file is read: the models' clip
    // hulls are made from their drawing trees so that every head node names
    // a real clip node.
    EmitDrawTreeClipHulls();
  } else {
    ReadClipHull(1);
    ReadClipHull(2);
  }
  BuildEntityText();
  FinishBSPFile();
  return true;
}

bool BuildHulls() {
  if (run.only_hull) {
    CompilePass(run.only_hull);
    WriteClipHull(run.only_hull);
    return false;
  }
  if (run.usehulls || run.noclip) {
    CompilePass(0);
    return true;
  }

  printf("building hulls sequentially...\n");
  for (int hull = 1; hull <= 2; hull++) {
    CompilePass(hull);
    WriteClipHull(hull);
    DiscardClipPass();
  }

  CompilePass(0);
  return true;
}

void CompileEntity(int entnum, int hullnum) {
  Entity *entity = &registry.entities[entnum];
  if (!entity->brushes) return;

  if (entnum > 0) {
    run.is_world = 0;
    if (entnum == 1) VerbosePrintf("--- Internal Entities ---\n");
    char modname[16];
    snprintf(modname, sizeof modname, "*%i", bsp.nummodels);
    if (stat_output) PrintEntityPairs(entity);
    if (hullnum == 0) printf("MODEL: %s\n", modname);
    SetKey(entity, "model", modname);
  } else {
    run.is_world = 1;
  }

  BrushSet *brushset = Brush_LoadEntity(entity, hullnum);
  if (!brushset || !brushset->brushes) {
    PrintEntityPairs(entity);
    FatalError("Entity with no valid brushes");
  }

  Surface *surfaces = CSGFaces(brushset);

  if (hullnum != 0) {
    Node *nodes = SolidBSP(surfaces, 1, *brushset);
    if (entnum == 0 && !run.nofill) {
      portalize(nodes, *brushset);
      const int filled = FillOutside(nodes, hullnum);
      ReleaseTreePortals(nodes);
      if (filled) {
        surfaces = CollectTreeFaces(nodes);
        nodes = SolidBSP(surfaces, 0, *brushset);
      }
    }
    EmitTreePlanes(nodes);
    EmitClipNodes(nodes);
    RecordClipModel(hullnum);
    return;
  }

  Node *nodes = SolidBSP(surfaces, entnum == 0, *brushset);
  if (entnum == 0 && !run.nofill) {
    portalize(nodes, *brushset);
    if (FillOutside(nodes, hullnum)) {
      ReleaseTreePortals(nodes);
      surfaces = CollectTreeFaces(nodes);
      MergeAll(surfaces);
      nodes = SolidBSP(surfaces, 0, *brushset);
      portalize(nodes, *brushset);
      SavePortalFile(nodes);
      tjunc(nodes, *brushset);
    }
    ReleaseTreePortals(nodes);
  }
  EmitTreePlanes(nodes);
  MakeFaceEdges(nodes);
  EmitDrawTree(nodes);
}
