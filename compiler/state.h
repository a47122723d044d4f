// The compiler's process-wide state: the run settings and run state, and the
// registries that the map input fills and the hull passes share.
#pragma once

#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/records.h"

// Settings from the command line and the state of the current compile.
struct CompilerRun {
  int draw = 0;           // -draw: accepted, no effect
  int notjunc = 0;        // -notjunc
  int nofill = 0;         // -nofill
  int noclip = 0;         // -noclip
  int onlyents = 0;       // -onlyents
  int verbose_all = 0;    // -verbose
  int usehulls = 0;       // -usehulls
  int hullnum = 0;        // -hullnum n; then the hull being built
  int subdivide_limit = 240;  // -subdivide n
  int leakfail = 0;       // -leakfail: a leaking world ends the run with status 2
  std::vector<std::string> wadpaths;  // -wadpath DIR, repeatable: archive folders
  char bsp_path[PATH_BUFFER] = {};
  char hull_path[PATH_BUFFER] = {};
  char portal_path[PATH_BUFFER] = {};
  char leak_path[PATH_BUFFER] = {};
  int is_world = 0;               // 1 while entity 0 is compiled
  BrushSet *cur_brushset = nullptr;  // brush set of the entity being compiled
};

extern CompilerRun run;

// The failure of a write of the text outputs beside the BSP file (portal file,
// leak trail), with the file's name: a full disk is an error, not a cut file.
inline constexpr const char *TEXT_WRITE_FAILURE = "Couldn't write %s";

// Tables filled by the map input and by brush building; never reset within a run.
struct CompilerRegistries {
  Plane plane_table[MAX_MAP_PLANES];
  int numbrushplanes;
  char miptex_table[MAX_MAP_TEXINFO][16];
  int nummiptex;
  Entity entities[MAX_MAP_ENTITIES];
  int num_entities;
  MapBrush mapbrush_table[MAX_MAP_BRUSHES];
  int mapbrush_count;
};

extern CompilerRegistries registry;

// A module with state of its own that must start clean registers a reset at
// static initialization: `static CompilerResetHook hook(ResetPlaneState);`
struct CompilerResetHook {
  explicit CompilerResetHook(void (*reset)());
};

// Restores the start-of-process state of the whole compiler: run settings,
// registries, BSP tables, common state and every module's own state. Tests
// call it before each case.
void ResetCompiler();
