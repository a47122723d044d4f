// vis_sightlines: samples sight lines of a BSP file whose visibility lump
// scryer filled, and counts those the rows miss.
//
//   vis_sightlines [-lines N] [-seed S] [-reach R] file.bsp
//
// Draws random pairs of points in the world model's bounds, half of them
// anywhere in the bounds and half within R units of each other (default
// 1500), keeps the pairs whose points lie in two different open world leafs
// and whose segment crosses no solid leaf of the world tree (split exactly
// at every plane it crosses), until N pairs (default 300000) are kept. A
// pair is missed when the row of either leaf does not mark the other. Prints
// the lines drawn, the lines kept and the misses; exits with status 1 when a
// line is missed. Not part of the test suite (the suite samples a few
// thousand lines per level); for checking the rows of large levels by hand.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "common/visrow.h"

namespace {

// The leaf of the world tree that holds p (a point on a plane goes to the
// front).
int LeafAt(const double *p) {
  int node = bsp.models[0].head_nodes[0];
  for (int steps = 0; steps < 4096; steps++) {
    const BspNode &n = bsp.nodes[node];
    const BspPlane &plane = bsp.planes[n.plane_index];
    const double d = plane.normal.v[0] * p[0] + plane.normal.v[1] * p[1] +
                     plane.normal.v[2] * p[2] - plane.distance;
    const int child = n.children[d >= 0 ? 0 : 1];
    if (child < 0) return ~child;
    node = child;
  }
  return 0;
}

// True when the segment a-b crosses no solid leaf below node.
bool SegmentIsOpen(int node, const double *a, const double *b, int depth) {
  if (node < 0) return bsp.leafs[~node].contents != LEAF_SOLID;
  if (depth > 400) return false;
  const BspNode &n = bsp.nodes[node];
  const BspPlane &plane = bsp.planes[n.plane_index];
  const double da = plane.normal.v[0] * a[0] + plane.normal.v[1] * a[1] + plane.normal.v[2] * a[2] -
                    plane.distance;
  const double db = plane.normal.v[0] * b[0] + plane.normal.v[1] * b[1] + plane.normal.v[2] * b[2] -
                    plane.distance;
  if (da >= 0 && db >= 0) return SegmentIsOpen(n.children[0], a, b, depth + 1);
  if (da < 0 && db < 0) return SegmentIsOpen(n.children[1], a, b, depth + 1);
  const double t = da / (da - db);
  const double m[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]),
                       a[2] + t * (b[2] - a[2])};
  return SegmentIsOpen(n.children[da >= 0 ? 0 : 1], a, m, depth + 1) &&
         SegmentIsOpen(n.children[da >= 0 ? 1 : 0], m, b, depth + 1);
}

}  // namespace

int main(int argc, char **argv) {
  long wanted = 300000;
  unsigned seed = 1;
  double reach = 1500;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (!strcmp(argv[i], "-lines"))
      wanted = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "-seed"))
      seed = (unsigned)atol(argv[i + 1]);
    else if (!strcmp(argv[i], "-reach"))
      reach = atof(argv[i + 1]);
    else
      break;
  }
  if (i != argc - 1 || wanted < 1 || !(reach > 0)) {
    fprintf(stderr, "usage: vis_sightlines [-lines N] [-seed S] [-reach R] file.bsp\n");
    return 2;
  }
  LoadBSPFile(argv[i]);
  if (bsp.nummodels < 1 || bsp.numnodes < 1 || bsp.visdatasize <= 0) {
    fprintf(stderr, "%s: no world tree or no visibility data\n", argv[i]);
    return 2;
  }
  const int world = bsp.models[0].vis_leaf_count;
  const int bytes = VisRowBytes(bsp.numleafs);
  std::vector<std::vector<uint8_t>> rows((size_t)world + 1);
  for (int l = 1; l <= world && l < bsp.numleafs; l++) {
    rows[(size_t)l].assign((size_t)bytes + 1, 0);
    if (bsp.leafs[l].vis_offset >= 0)
      DecompressVisRow(bsp.visdata, bsp.visdatasize, bsp.leafs[l].vis_offset,
                       rows[(size_t)l].data(), bytes);
  }
  // Leaf m of the file is bit m - 1 of a row.
  auto marks = [&](int l, int m) {
    return ((rows[(size_t)l][(size_t)(m - 1) >> 3] >> ((m - 1) & 7)) & 1) != 0;
  };
  const BspModel &w = bsp.models[0];
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  long drawn = 0, kept = 0, missed = 0;
  while (kept < wanted && drawn < 1000 * wanted) {
    drawn++;
    double a[3], b[3];
    for (int k = 0; k < 3; k++)
      a[k] = w.bounds_min[k] + unit(random) * (w.bounds_max[k] - w.bounds_min[k]);
    if (drawn & 1) {
      for (int k = 0; k < 3; k++)
        b[k] = w.bounds_min[k] + unit(random) * (w.bounds_max[k] - w.bounds_min[k]);
    } else {
      for (int k = 0; k < 3; k++) b[k] = a[k] + (2 * unit(random) - 1) * reach;
    }
    const int la = LeafAt(a), lb = LeafAt(b);
    if (la < 1 || lb < 1 || la > world || lb > world || la == lb) continue;
    if (bsp.leafs[la].contents == LEAF_SOLID || bsp.leafs[lb].contents == LEAF_SOLID) continue;
    if (!SegmentIsOpen(w.head_nodes[0], a, b, 0)) continue;
    kept++;
    if (!marks(la, lb) || !marks(lb, la)) {
      missed++;
      if (missed <= 10)
        printf("missed: leaf %i (%.2f %.2f %.2f) and leaf %i (%.2f %.2f %.2f)\n", la, a[0], a[1],
               a[2], lb, b[0], b[1], b[2]);
    }
  }
  printf("%s: %ld lines drawn, %ld sight lines kept, %ld missed\n", argv[i], drawn, kept, missed);
  return missed ? 1 : 0;
}
