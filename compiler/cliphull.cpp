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

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

void WriteClipHull(int hull) {
  const char *name = SideFileName(hull);
  VerbosePrintf("---- WriteClipHull ----\n");
  VerbosePrintf("Writing %s\n", name);

  FILE *f = fopen(name, "wb");
  if (!f) FatalError("Couldn't open %s", name);

  fprintf(f, "%i\n", bsp.nummodels);
  for (int i = 0; i < bsp.nummodels; i++) fprintf(f, "%i\n", bsp.models[i].head_nodes[hull]);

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

namespace {

// Leaf contents codes a clip node child may hold: LEAF_SKY (-6) to
// LEAF_EMPTY (-1), the codes of a BSP leaf.
constexpr int LOWEST_CONTENTS = LEAF_SKY;
// What the six decimals of the writer leave of a unit normal, with room to
// spare; a hand-edited or damaged normal beyond these makes no usable plane.
constexpr double SIDE_NORMAL_LENGTH_MIN = 0.99;
constexpr double SIDE_NORMAL_LENGTH_MAX = 1.01;

// The text of the side file being read, so that every value can be named by
// its line: the values are read with fscanf from the stream, and the stream
// position says where each one starts.
class SideFileLines {
 public:
  explicit SideFileLines(FILE *f) : f_(f) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text_.append(buffer, n);
    rewind(f);
  }
  // Moves past the white space that the next read skips anyway and returns
  // the line the next value starts on (the first line is 1).
  int Next() {
    long at = ftell(f_);
    if (at < 0) at = 0;
    size_t pos = (size_t)at;
    while (pos < text_.size() && isspace((unsigned char)text_[pos])) pos++;
    while (counted_ < pos && counted_ < text_.size()) {
      if (text_[counted_] == '\n') line_++;
      counted_++;
    }
    at_end_ = pos >= text_.size();
    return line_;
  }
  // Whether only white space followed the position of the last Next().
  bool AtEnd() const { return at_end_; }

 private:
  FILE *f_;
  std::string text_;
  size_t counted_ = 0;
  int line_ = 1;
  bool at_end_ = false;
};

// One clip node line, checked and waiting to be stored.
struct SideClipNode {
  BspPlane plane;
  int children[2];
};

}  // namespace

void ReadClipHull(int hull) {
  const char *name = SideFileName(hull);
  FILE *f = fopen(name, "rb");
  if (!f) FatalError("Couldn't open %s", name);
  // Closed however the read ends, also when a fatal error unwinds (tests).
  std::unique_ptr<FILE, int (*)(FILE *)> close_file(f, fclose);
  SideFileLines lines(f);

  // Everything is read and checked against the file itself before anything
  // is stored, so a damaged file leaves the tables as they were: every head
  // node and child must name a clip node of this file (or, for a child, a
  // contents code), and every plane must be a plane.
  lines.Next();
  int models;
  if (fscanf(f, "%i\n", &models) != 1) FatalError("Error parsing %s", name);
  if (models != bsp.nummodels)
    FatalError("ReadClipHull: hull had %i models, base had %i", models, bsp.nummodels);

  std::vector<int> heads, head_lines;
  for (int i = 0; i < models; i++) {
    head_lines.push_back(lines.Next());
    int head;
    if (fscanf(f, "%i\n", &head) != 1) FatalError("Error parsing %s", name);
    heads.push_back(head);
  }

  int line = lines.Next();
  int count;
  if (fscanf(f, "\n%i\n", &count) != 1) FatalError("Error parsing %s", name);
  if (count < 0)
    FatalError("Error parsing %s line %i: the clip node count %i is negative", name, line, count);
  // The head nodes come before the count; they are checked now.
  for (int i = 0; i < models; i++) {
    if (heads[i] < 0 || heads[i] >= count)
      FatalError(
          "Error parsing %s line %i: head node %i of model %i is not a clip node of the "
          "file, which holds %i",
          name, head_lines[i], heads[i], i, count);
  }

  // Indices of this file start after the clip nodes already in the table.
  const int base = bsp.numclipnodes;
  std::vector<SideClipNode> nodes;
  for (int i = 0; i < count; i++) {
    if (base + i >= MAX_MAP_CLIPNODES) FatalError("ReadClipHull: MAX_MAP_CLIPNODES");
    line = lines.Next();
    if (lines.AtEnd())
      FatalError(
          "Error parsing %s line %i: the clip node count is %i, but the file ends after %i "
          "clip node lines",
          name, line, count, i);
    SideClipNode node{};
    int index;
    float values[4];
    if (fscanf(f, "%i : %f %f %f %f : %i %i\n", &index, &values[0], &values[1], &values[2],
               &values[3], &node.children[0], &node.children[1]) != 7)
      FatalError("Error parsing %s", name);
    // The index written first is the line's own position; it is not used.
    for (int k = 0; k < 4; k++) {
      if (!std::isfinite(values[k]))
        FatalError(
            "Error parsing %s line %i: plane value %f of clip node %i is not a finite number", name,
            line, values[k], i);
    }
    const double length = std::sqrt((double)values[0] * values[0] + (double)values[1] * values[1] +
                                    (double)values[2] * values[2]);
    if (!(length >= SIDE_NORMAL_LENGTH_MIN && length <= SIDE_NORMAL_LENGTH_MAX))
      FatalError(
          "Error parsing %s line %i: the plane normal (%f %f %f) of clip node %i has length "
          "%f, not 1",
          name, line, values[0], values[1], values[2], i, length);
    for (int side = 0; side < 2; side++) {
      const int child = node.children[side];
      if (child >= count || child < LOWEST_CONTENTS)
        FatalError(
            "Error parsing %s line %i: child %i of clip node %i is neither a clip node of "
            "the file, which holds %i, nor a contents code from %i to %i",
            name, line, child, i, count, LOWEST_CONTENTS, LEAF_EMPTY);
    }
    node.plane.normal = Vector3{{values[0], values[1], values[2]}};
    node.plane.distance = values[3];
    node.plane.type = PlaneTypeForNormal(node.plane.normal);
    nodes.push_back(node);
  }
  close_file.reset();

  // Every index of the file is below count and base + count fits the table
  // (checked line by line above), so the shifted values fit 16 bits.
  for (int i = 0; i < models; i++) bsp.models[i].head_nodes[hull] = base + heads[i];
  for (const SideClipNode &node : nodes) {
    BspClipNode &out = bsp.clipnodes[bsp.numclipnodes];
    out.plane_index = AddFilePlane(node.plane);
    for (int side = 0; side < 2; side++) {
      const int child = node.children[side];
      out.children[side] = (int16_t)(child >= 0 ? base + child : child);
    }
    bsp.numclipnodes++;
  }
}
