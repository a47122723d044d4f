/*
 * Matches help and version switches by exact, case-sensitive comparison; both printers write to
 * stdout, flush it and exit with status 0, so they never return.
 */
#include "common/progopts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool IsHelpOption(const char *arg) {
  return !strcmp(arg, "-help") || !strcmp(arg, "--help") || !strcmp(arg, "-h");
}

bool IsVersionOption(const char *arg) {
  return !strcmp(arg, "-version") || !strcmp(arg, "--version");
}

void PrintHelpAndExit(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
  exit(0);
}

void PrintVersionAndExit(const char *program) {
  printf("%s %s\n", program, MORVA_VERSION);
  fflush(stdout);
  exit(0);
}
