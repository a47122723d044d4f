// A missing portal file beside a leak trail: kilnar writes no portal file for
// a world that leaks, only the trail, so the trail says why.
#include <cstdio>
#include <cstring>

#include "common/cmdlib.h"
#include "vis/vis.h"

void CheckLeakTrail(const char *portal_name) {
  FILE *portal = fopen(portal_name, "rb");
  if (portal) {
    fclose(portal);
    return;
  }
  char trail_name[PATH_BUFFER];
  if (strlen(portal_name) >= sizeof trail_name) return;
  strcpy(trail_name, portal_name);
  RemoveExtension(trail_name);
  if (strlen(trail_name) + 4 >= sizeof trail_name) return;
  strcat(trail_name, ".pts");
  FILE *trail = fopen(trail_name, "rb");
  if (!trail) return;
  const bool empty = fgetc(trail) == EOF;
  fclose(trail);
  if (!empty) FatalError("the level leaks: no portal file; see %s", trail_name);
}
