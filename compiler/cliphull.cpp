// Clip hull side files: each clip hull pass saves its models' head clip
// nodes and its clip nodes, planes by value, as text; after the hull 0 pass
// the files are read back and appended to the clip node table.
//
// File layout:
//   "%i\n"                                      model count
//   "%i\n"            per model                 head clip node (file index)
//   "\n%i\n"                                    clip node count
//   "%5i : %f %f %f %f : %5i %5i\n" per node    index, plane, children
#include "compiler/cliphull.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/cmdlib.h"
#include "compiler/planes.h"
#include "compiler/state.h"
#include "compiler/writebsp.h"

namespace {

// hull_path with its last character replaced by the hull's digit.
const char *SideFileName(int hull) {
  const size_t length = strlen(run.hull_path);
  if (length) run.hull_path[length - 1] = (char)('0' + hull);
  return run.hull_path;
}

}  // namespace

void WriteClipHull() {
  const char *name = SideFileName(run.hullnum);
  VerbosePrintf("---- WriteClipHull ----\n");
  VerbosePrintf("Writing %s\n", name);

  FILE *f = fopen(name, "w");
  if (!f) FatalError("Couldn't open %s", name);

  fprintf(f, "%i\n", bsp.nummodels);
  for (int i = 0; i < bsp.nummodels; i++) fprintf(f, "%i\n", bsp.models[i].head_nodes[run.hullnum]);

  fprintf(f, "\n%i\n", bsp.numclipnodes);
  for (int i = 0; i < bsp.numclipnodes; i++) {
    const BspClipNode &node = bsp.clipnodes[i];
    const BspPlane &plane = bsp.planes[node.plane_index];
    fprintf(f, "%5i : %f %f %f %f : %5i %5i\n", i, plane.normal[0], plane.normal[1],
            plane.normal[2], plane.distance, node.children[0], node.children[1]);
  }
  // A short write (a full disk) would leave a file that a later join reads
  // wrongly or not at all; report it here instead.
  const bool failed = ferror(f) != 0;
  if (fclose(f) != 0 || failed) FatalError("Couldn't write %s", name);
}

void ReadClipHull(int hull) {
  const char *name = SideFileName(hull);
  FILE *f = fopen(name, "r");
  if (!f) FatalError("Couldn't open %s", name);
  // Closed however the read ends, also when a fatal error unwinds (tests).
  std::unique_ptr<FILE, int (*)(FILE *)> close_file(f, fclose);

  int models;
  if (fscanf(f, "%i\n", &models) != 1) FatalError("Error parsing %s", name);
  if (models != bsp.nummodels)
    FatalError("ReadClipHull: hull had %i models, base had %i", models, bsp.nummodels);

  // Indices of this file start after the clip nodes already in the table.
  const int base = bsp.numclipnodes;
  // The clip node count of the file, read below.
  int count = 0;
  // A shifted child must still fit the 16-bit children of a clip node; a
  // value that does not would silently name another node. A child of a
  // node of this file that no longer fits means that the file does not fit
  // the table either, which is the table-full error; any other child that
  // does not fit is no node of the file.
  auto shifted_child = [&](int child) {
    const long long value = (long long)base + child;
    if (value > 32767) {
      if (child < count && (long long)base + count > MAX_MAP_CLIPNODES)
        FatalError("ReadClipHull: MAX_MAP_CLIPNODES");
      FatalError("Error parsing %s", name);
    }
    return (int16_t)value;
  };

  for (int i = 0; i < models; i++) {
    int head;
    if (fscanf(f, "%i\n", &head) != 1) FatalError("Error parsing %s", name);
    bsp.models[i].head_nodes[hull] = (int32_t)((long long)base + head);
  }

  if (fscanf(f, "\n%i\n", &count) != 1) FatalError("Error parsing %s", name);

  for (int i = 0; i < count; i++) {
    if (bsp.numclipnodes == MAX_MAP_CLIPNODES) FatalError("ReadClipHull: MAX_MAP_CLIPNODES");
    BspClipNode &node = bsp.clipnodes[bsp.numclipnodes];
    int index, children[2];
    BspPlane plane{};
    if (fscanf(f, "%i : %f %f %f %f : %i %i\n", &index, &plane.normal[0], &plane.normal[1],
               &plane.normal[2], &plane.distance, &children[0], &children[1]) != 7)
      FatalError("Error parsing %s", name);
    plane.type = PlaneTypeForNormal(plane.normal);
    node.plane_index = AddFilePlane(plane);
    for (int side = 0; side < 2; side++) {
      const int child = children[side];
      if (child < -32768) FatalError("Error parsing %s", name);
      node.children[side] = child >= 0 ? shifted_child(child) : (int16_t)child;
    }
    bsp.numclipnodes++;
  }
  close_file.reset();
}
