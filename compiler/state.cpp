#include "compiler/state.h"

#include <cstring>
#include <vector>

CompilerRun run;
CompilerRegistries registry;

namespace {
std::vector<void (*)()> &ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace

CompilerResetHook::CompilerResetHook(void (*reset)()) { ResetHooks().push_back(reset); }

void ResetCompiler() {
  ResetCommonState();
  ResetBspTables();
  run = CompilerRun{};
  // The map brushes and pairs of a previous compile are not freed: records
  // live until the process ends.
  std::memset(&registry, 0, sizeof registry);
  for (auto reset : ResetHooks()) reset();
}
