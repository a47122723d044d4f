// The portal file reader: PRT1, the leaf and portal counts, and one line per
// portal ("points leafA leafB (x y z ) ..."), checked as it is read.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/cmdlib.h"
#include "vis/vis.h"

namespace {

// A cursor over the text with the number of the line it is on.
struct PortalText {
  const char *name;
  const char *at;
  const char *end;
  int line;
};

[[noreturn]] void PortalError(const PortalText &t, const char *what) {
  FatalError("%s line %i: %s", t.name, t.line, what);
}

// Skips blanks within the line (a carriage return counts as one, for files
// written with other line ends).
void SkipBlanks(PortalText &t) {
  while (t.at < t.end && (*t.at == ' ' || *t.at == '\t' || *t.at == '\r')) t.at++;
}

// Ends a line: only blanks may follow before the newline (or the end).
void EndLine(PortalText &t, const char *what) {
  SkipBlanks(t);
  if (t.at < t.end && *t.at != '\n') PortalError(t, what);
  if (t.at < t.end) t.at++;
  t.line++;
}

bool AtLineEnd(PortalText &t) {
  SkipBlanks(t);
  return t.at >= t.end || *t.at == '\n';
}

// A whole number on the current line. A zero byte inside the text ends it
// for strtol, so numbers are copied out first.
long ReadInteger(PortalText &t, const char *what) {
  SkipBlanks(t);
  char digits[32];
  int n = 0;
  const char *p = t.at;
  if (p < t.end && (*p == '-' || *p == '+')) digits[n++] = *p++;
  bool too_long = false;
  while (p < t.end && *p >= '0' && *p <= '9') {
    if (n < 31)
      digits[n++] = *p;
    else
      too_long = true;
    p++;
  }
  digits[n] = 0;
  const bool has_digit = n > 0 && digits[n - 1] >= '0' && digits[n - 1] <= '9';
  const bool ended = p >= t.end || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '(';
  if (!has_digit || !ended) {
    char message[160];
    snprintf(message, sizeof message, "%s is not a number", what);
    PortalError(t, message);
  }
  errno = 0;
  const long value = strtol(digits, nullptr, 10);
  if (too_long || errno == ERANGE || value > INT_MAX || value < INT_MIN) {
    char message[160];
    snprintf(message, sizeof message, "%s %s does not fit", what, digits);
    PortalError(t, message);
  }
  t.at = p;
  return value;
}

// A coordinate: a decimal number as the compiler writes them ("%i" or "%f"),
// finite as a float.
double ReadCoordinate(PortalText &t) {
  SkipBlanks(t);
  char text[64];
  int n = 0;
  const char *p = t.at;
  while (
      p < t.end && n < 63 &&
      ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E'))
    text[n++] = *p++;
  text[n] = 0;
  char *stop = nullptr;
  const double value = n ? strtod(text, &stop) : 0.0;
  const bool ended = p >= t.end || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ')';
  if (n == 0 || *stop != 0 || !ended) PortalError(t, "a coordinate is not a number");
  const float stored = (float)value;
  if (!std::isfinite(stored)) PortalError(t, "a coordinate does not fit a float");
  t.at = p;
  return stored;
}

void Expect(PortalText &t, char c, const char *what) {
  SkipBlanks(t);
  if (t.at >= t.end || *t.at != c) PortalError(t, what);
  t.at++;
}

// The plane of a polygon from the sum of its fan's cross products (twice its
// area along the normal), oriented as the compiler's winding normal
// (w0 - w1) x (w2 - w1), which points into the portal line's first leaf.
// Returns false for a polygon without area.
bool PolygonPlane(const VisPoint *p, int n, VisPlane &plane) {
  double sum[3] = {0, 0, 0};
  for (int i = 1; i + 1 < n; i++) {
    double a[3], b[3];
    for (int k = 0; k < 3; k++) {
      a[k] = p[i].v[k] - p[0].v[k];
      b[k] = p[i + 1].v[k] - p[0].v[k];
    }
    sum[0] += a[1] * b[2] - a[2] * b[1];
    sum[1] += a[2] * b[0] - a[0] * b[2];
    sum[2] += a[0] * b[1] - a[1] * b[0];
  }
  const double length = sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (!(length >= VIS_DEGENERATE_AREA) || !std::isfinite(length)) return false;
  double dist = 0;
  for (int k = 0; k < 3; k++) plane.normal[k] = -sum[k] / length;
  for (int i = 0; i < n; i++)
    dist += plane.normal[0] * p[i].v[0] + plane.normal[1] * p[i].v[1] + plane.normal[2] * p[i].v[2];
  plane.dist = dist / n;
  return true;
}

void BuildLeafPassages(VisGraph &graph) {
  graph.leaf_first.assign((size_t)graph.numleafs + 1, 0);
  for (const Passage &p : graph.passages) graph.leaf_first[(size_t)p.from + 1]++;
  for (int l = 0; l < graph.numleafs; l++) graph.leaf_first[l + 1] += graph.leaf_first[l];
  graph.leaf_passages.assign(graph.passages.size(), 0);
  std::vector<int> fill(graph.leaf_first.begin(), graph.leaf_first.end() - 1);
  for (int i = 0; i < (int)graph.passages.size(); i++)
    graph.leaf_passages[fill[graph.passages[i].from]++] = i;
  graph.leaf_words = (graph.numleafs + 63) / 64;
}

}  // namespace

int CountLeafBits(const uint64_t *set, int words) {
  int n = 0;
  for (int i = 0; i < words; i++) n += __builtin_popcountll(set[i]);
  return n;
}

void ParsePortalText(const char *name, const char *text, long length, int world_leafs,
                     VisGraph &graph) {
  graph = VisGraph{};
  PortalText t{name, text, text + length, 1};

  // Line 1: the magic word.
  SkipBlanks(t);
  if (t.end - t.at < 4 || memcmp(t.at, "PRT1", 4) != 0)
    PortalError(t, "not a portal file (no PRT1)");
  t.at += 4;
  EndLine(t, "not a portal file (no PRT1)");

  const long leafs = ReadInteger(t, "the leaf count");
  if (leafs < 0) PortalError(t, "the leaf count is negative");
  if (leafs != world_leafs) {
    char message[200];
    snprintf(message, sizeof message,
             "the leaf count %li differs from the world's %i leafs in the BSP file", leafs,
             world_leafs);
    PortalError(t, message);
  }
  EndLine(t, "text after the leaf count");

  const long portals = ReadInteger(t, "the portal count");
  if (portals < 0) PortalError(t, "the portal count is negative");
  if (portals > MAX_PORTALS) {
    char message[160];
    snprintf(message, sizeof message, "%li portals do not fit MAX_PORTALS (%i)", portals,
             MAX_PORTALS);
    PortalError(t, message);
  }
  EndLine(t, "text after the portal count");

  graph.numleafs = (int)leafs;
  graph.numportals = (int)portals;
  graph.passages.reserve((size_t)portals * 2);
  VisPoint polygon[MAX_PORTAL_POINTS];
  for (long i = 0; i < portals; i++) {
    if (t.at >= t.end) PortalError(t, "the file ends before the last portal");
    const long count = ReadInteger(t, "the point count");
    if (count < 3) PortalError(t, "a portal has fewer than 3 points");
    if (count > MAX_PORTAL_POINTS) {
      char message[160];
      snprintf(message, sizeof message, "a portal of %li points passes MAX_PORTAL_POINTS (%i)",
               count, MAX_PORTAL_POINTS);
      PortalError(t, message);
    }
    const long a = ReadInteger(t, "a leaf number");
    const long b = ReadInteger(t, "a leaf number");
    if (a < 0 || a >= leafs || b < 0 || b >= leafs) {
      char message[160];
      snprintf(message, sizeof message, "leaf number %li outside 0..%li",
               (a < 0 || a >= leafs) ? a : b, leafs - 1);
      PortalError(t, message);
    }
    for (long k = 0; k < count; k++) {
      Expect(t, '(', "a point does not start with (");
      for (int c = 0; c < 3; c++) polygon[k].v[c] = ReadCoordinate(t);
      Expect(t, ')', "a point does not end with )");
    }
    VisPlane plane;
    if (!PolygonPlane(polygon, (int)count, plane)) PortalError(t, "a portal polygon is degenerate");
    if (!AtLineEnd(t)) PortalError(t, "text after the portal's points");

    const int first = (int)graph.points.size();
    graph.points.insert(graph.points.end(), polygon, polygon + count);
    // The polygon's normal points into leaf a: the passage into b faces the
    // other way.
    Passage into_b{{{-plane.normal[0], -plane.normal[1], -plane.normal[2]}, -plane.dist},
                   (int)a,
                   (int)b,
                   first,
                   (int)count,
                   t.line};
    Passage into_a{plane, (int)b, (int)a, first, (int)count, t.line};
    graph.passages.push_back(into_b);
    graph.passages.push_back(into_a);
    EndLine(t, "text after the portal's points");
  }
  while (t.at < t.end) {
    if (!AtLineEnd(t)) PortalError(t, "text after the last portal");
    EndLine(t, "text after the last portal");
  }
  BuildLeafPassages(graph);
}

void LoadPortalFile(const char *name, int world_leafs, VisGraph &graph) {
  char *buffer = nullptr;
  const long length = LoadWholeFile(name, &buffer);
  std::unique_ptr<char, void (*)(void *)> guard(buffer, free);
  ParsePortalText(name, buffer, length, world_leafs, graph);
}
