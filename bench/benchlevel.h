// The generated level the micro-benchmarks work on: written by levelgen and
// compiled by kilnar into the build folder the first time it is needed.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline bool FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

inline void RunOrDie(const std::string &command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench: command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Path of the map source of a level of the given brush count (seed 1),
// written on first use; with compile set, the compiled BSP file next to it.
inline std::string BenchLevel(int brushes, bool compile) {
  const std::string game = std::string(MORVA_BENCH_DATA) + "/morva/base";
  const std::string tools = MORVA_TOOLS_DIR;
  const std::string map = game + "/maps/micro" + std::to_string(brushes) + ".map";
  const std::string bsp = game + "/maps/micro" + std::to_string(brushes) + ".bsp";
  if (!FileExists(game + "/gfx/base.wad")) {
    RunOrDie("mkdir -p '" + game + "/gfx' '" + game + "/maps'");
    RunOrDie("'" + tools + "/wadtool' '" + game +
             "/gfx/base.wad' brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 metal1:32x32 "
             "door1:64x128 '*water1:64x64' '*lava1:64x64' '*slime1:64x64' sky1:128x64 +0BTN:32x32 "
             "+1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16 > /dev/null");
  }
  if (!FileExists(map))
    RunOrDie("'" + tools + "/levelgen' -brushes " + std::to_string(brushes) + " -seed 1 '" + map +
             "' > /dev/null");
  if (compile && !FileExists(bsp))
    RunOrDie("'" + tools + "/kilnar' '" + map + "' > '" + bsp + ".log' 2>&1");
  return compile ? bsp : map;
}

}  // namespace bench
