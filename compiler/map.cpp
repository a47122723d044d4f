// Map source tokenizer and parser: entities with their key/value pairs, and
// brushes as lists of sides (a plane through three points and a texture
// projection).
#include "compiler/map.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/projection.h"
#include "compiler/state.h"
#include "compiler/textures.h"
#include "compiler/winding.h"

namespace {

// Longest key of a key/value pair.
constexpr int MAX_KEY_LENGTH = 30;
// Longest texture name (one slot of the name table, without its zero).
constexpr int MAX_TEXTURE_NAME = 15;
// A point within this distance of a plane (inclusive) lies on it.
constexpr double DUPLICATE_PLANE_EPSILON = PLANESIDE_EPSILON;

// Row: plane normal, s axis, t axis.
const Vector3 texture_axes[6][3] = {
    {{{0, 0, 1}}, {{1, 0, 0}}, {{0, -1, 0}}},   // floor
    {{{0, 0, -1}}, {{1, 0, 0}}, {{0, -1, 0}}},  // ceiling
    {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, -1}}},   // west wall
    {{{-1, 0, 0}}, {{0, 1, 0}}, {{0, 0, -1}}},  // east wall
    {{{0, 1, 0}}, {{1, 0, 0}}, {{0, 0, -1}}},   // south wall
    {{{0, -1, 0}}, {{1, 0, 0}}, {{0, 0, -1}}},  // north wall
};

bool IsMapSpace(char c) { return (signed char)c <= 32; }

// The text of an unquoted token is copied byte for byte into the entity
// text, which has no escapes: a double quote in it would end the string
// early and change what the lighting tool reads back.
void CheckNoQuote(const char *text) {
  if (strchr(text, '"'))
    FatalError("Line %i: a key or value may not contain a double-quote character",
               work.map.map_line);
}

void ParseEpar(Entity *entity) {
  if (strlen(work.map.map_token) > (size_t)MAX_KEY_LENGTH) FatalError("ParseEpar: token too long");
  CheckNoQuote(work.map.map_token);
  EntityPair *pair = (EntityPair *)malloc(sizeof(EntityPair));
  pair->key = DuplicateString(work.map.map_token);
  NextMapToken(0);
  CheckNoQuote(work.map.map_token);
  pair->value = DuplicateString(work.map.map_token);
  pair->next = entity->pairs;
  entity->pairs = pair;
}

// An integer read as atoi reads it (glibc's atoi is this strtol).
float ReadIntToken() { return (float)(int)strtol(work.map.map_token, nullptr, 10); }
// A decimal read as atof reads it, stored as a float.
float ReadDecimalToken() { return (float)atof(work.map.map_token); }

// 1 when text is a decimal number, written as an editor writes one: an
// optional sign, digits with at most one decimal point (at least one digit),
// an optional exponent; and its float is finite. Hexadecimal numbers and the
// words for infinity and not-a-number, which strtod would take, are none.
bool IsDecimalText(const char *text) {
  const char *c = text;
  if (*c == '+' || *c == '-') c++;
  int digits = 0;
  while (*c >= '0' && *c <= '9') c++, digits++;
  if (*c == '.') {
    c++;
    while (*c >= '0' && *c <= '9') c++, digits++;
  }
  if (!digits) return false;
  if (*c == 'e' || *c == 'E') {
    c++;
    if (*c == '+' || *c == '-') c++;
    if (!(*c >= '0' && *c <= '9')) return false;
    while (*c >= '0' && *c <= '9') c++;
  }
  if (*c) return false;
  return std::isfinite((float)strtod(text, nullptr));
}

// 1 when the whole token is a decimal number whose float is finite.
bool IsDecimalToken() { return IsDecimalText(work.map.map_token); }

// The current token read as a decimal for a number of a bracketed side;
// anything else is fatal, naming the line and what the number is.
float ReadBracketedNumber(const char *what) {
  if (!IsDecimalToken())
    FatalError("Line %i: the %s is '%s', which is not a number", work.map.map_line, what,
               work.map.map_token);
  return ReadDecimalToken();
}

// The three points of a side, read both ways: a plain side keeps the integer
// reading, a side of the bracketed form the decimal one. The form is known
// only from the token after the texture name, so the first coordinate that
// is no decimal number is kept with its line for a bracketed side to refuse.
struct SidePoints {
  Vector3 whole[3];
  Vector3 decimal[3];
  int bad_line = 0;  // 0: every coordinate is a decimal number
  int bad_point = 0;
  std::string bad_text;
};

void ReadPoint(SidePoints &points, int i) {
  if (i > 0 && !NextMapToken(1)) FatalError("parsing brush");
  if (strcmp(work.map.map_token, "(")) FatalError("parsing brush");
  for (int j = 0; j < 3; j++) {
    NextMapToken(0);
    points.whole[i][j] = ReadIntToken();
    points.decimal[i][j] = ReadDecimalToken();
    if (!points.bad_line && !IsDecimalToken()) {
      points.bad_line = work.map.map_line;
      points.bad_point = i;
      points.bad_text = work.map.map_token;
    }
  }
  NextMapToken(0);
  if (strcmp(work.map.map_token, ")")) FatalError("parsing brush");
}

// 1 when another token follows on the current line (a comment is none).
bool TokenFollowsOnLine() {
  const char *c = work.map.map_cursor;
  while (*c && *c != '\n' && IsMapSpace(*c)) c++;
  if (!*c || *c == '\n') return false;
  return !(c[0] == '/' && c[1] == '/');
}

// One texture axis group of the bracketed form, "[ x y z offset ]", each
// number read as a decimal. A group that ends early, is not closed on its
// line, or holds anything but numbers is fatal, naming the line.
// opened: its "[" has been read already.
void ReadAxisGroup(float axis[4], const char *which, bool opened) {
  if (!opened) {
    if (!TokenFollowsOnLine())
      FatalError("Line %i: the %s texture axis is missing", work.map.map_line, which);
    NextMapToken(0);
    if (strcmp(work.map.map_token, "["))
      FatalError("Line %i: the %s texture axis is missing ('[' expected, '%s' found)",
                 work.map.map_line, which, work.map.map_token);
  }
  for (int k = 0; k < 4; k++) {
    if (!TokenFollowsOnLine() || (NextMapToken(0), !strcmp(work.map.map_token, "]")))
      FatalError("Line %i: the %s texture axis holds fewer than four numbers", work.map.map_line,
                 which);
    if (!IsDecimalToken())
      FatalError("Line %i: the %s texture axis holds '%s', which is not a number",
                 work.map.map_line, which, work.map.map_token);
    axis[k] = ReadDecimalToken();
  }
  if (!TokenFollowsOnLine())
    FatalError("Line %i: the %s texture axis is not closed by ']'", work.map.map_line, which);
  NextMapToken(0);
  if (strcmp(work.map.map_token, "]"))
    FatalError("Line %i: the %s texture axis is not closed by ']' ('%s' found)", work.map.map_line,
               which, work.map.map_token);
}

// The texture projection of a side, as a texture info record.
void ProjectTexture(const Plane &plane, int miptex, const float shift[2], float rotate,
                    float scale[2], BspTexInfo &tex) {
  memset(&tex, 0, sizeof tex);
  Vector3 vecs[2];
  ChooseTextureAxes(plane, vecs[0], vecs[1]);

  if (scale[0] == 0) scale[0] = 1;
  if (scale[1] == 0) scale[1] = 1;

  float sinv, cosv;
  if (rotate == 0) {
    sinv = 0;
    cosv = 1;
  } else if (rotate == 90) {
    sinv = 1;
    cosv = 0;
  } else if (rotate == 180) {
    sinv = 0;
    cosv = -1;
  } else if (rotate == 270) {
    sinv = -1;
    cosv = 0;
  } else {
    const float angle = (float)((double)rotate * (double)(float)(1.0 / 180) * M_PI);
    sinv = (float)std::sin((double)angle);
    cosv = (float)std::cos((double)angle);
  }

  int sv, tv;
  if (vecs[0][0])
    sv = 0;
  else if (vecs[0][1])
    sv = 1;
  else
    sv = 2;
  if (vecs[1][0])
    tv = 0;
  else if (vecs[1][1])
    tv = 1;
  else
    tv = 2;

  for (int i = 0; i < 2; i++) {
    const double a = vecs[i][sv], b = vecs[i][tv];
    vecs[i][sv] = (float)((double)cosv * a - (double)sinv * b);
    vecs[i][tv] = (float)((double)sinv * a + (double)cosv * b);
  }

  for (int j = 0; j < 3; j++) {
    tex.s_vector[j] = vecs[0][j] / scale[0];
    tex.t_vector[j] = vecs[1][j] / scale[1];
  }
  tex.s_vector[3] = shift[0];
  tex.t_vector[3] = shift[1];
  tex.texture_index = miptex;
  tex.flags = 0;
}

// The texture projection of a side of the bracketed form: the axes are given,
// each divided by its scale (0 counts as 1), with its offset; the rotation is
// part of the axes already.
void GivenTexture(const float axes[2][4], float scale[2], int miptex, BspTexInfo &tex) {
  memset(&tex, 0, sizeof tex);
  if (scale[0] == 0) scale[0] = 1;
  if (scale[1] == 0) scale[1] = 1;
  for (int j = 0; j < 3; j++) {
    tex.s_vector[j] = axes[0][j] / scale[0];
    tex.t_vector[j] = axes[1][j] / scale[1];
  }
  tex.s_vector[3] = axes[0][3];
  tex.t_vector[3] = axes[1][3];
  tex.texture_index = miptex;
  tex.flags = 0;
}

// A kept side whose texture info is entered once its brush is complete: a
// bracketed projection is checked against the side's polygon, which needs
// every side of the brush. The records are entered in the order of the
// sides, as each side would enter its own.
struct PendingSide {
  MapFace *face;
  BspTexInfo tex;
  bool bracketed;
  int line;
};

// The corners of the polygon of side face of the brush: its plane clipped
// by the planes of every other side (none when clipped away).
Winding *SidePolygon(const MapBrush *brush, const MapFace *face) {
  Plane plane = face->plane;
  plane.type = PLANE_MOSTLY_X;
  Winding *w = BaseWindingForPlane(plane);
  for (const MapFace *other = brush->faces; other && w; other = other->next) {
    if (other == face) continue;
    Plane behind = other->plane;
    behind.type = PLANE_MOSTLY_X;
    VecNegate(behind.normal);
    behind.distance = -behind.distance;
    w = ClipWinding(w, behind, 0);
  }
  return w;
}

// Enters the texture info of every kept side of the brush. A bracketed
// projection that cannot light its face is warned of with the side's line
// and texture, and the face gets the plain form's projection for its plane
// (offsets and rotation 0, scales 1), so the map still compiles and lights.
void FinishBrushSides(const MapBrush *brush, std::vector<PendingSide> &sides) {
  const int line = work.map.map_line;
  for (PendingSide &side : sides) {
    work.map.map_line = side.line;  // a fatal limit names the side's line
    if (side.bracketed) {
      Winding *w = SidePolygon(brush, side.face);
      const char *fault = ProjectionFault(side.face->plane, side.tex, w ? w->points : nullptr,
                                          w ? w->numpoints : 0);
      if (w) ReleaseWinding(w);
      if (fault) {
        const int miptex = side.tex.texture_index;
        printf(
            "WARNING: Line %i: the texture projection of %s cannot light its face (%s); the "
            "face gets the plain projection\n",
            side.line, registry.miptex_table[miptex], fault);
        const float shift[2] = {0, 0};
        float scale[2] = {1, 1};
        ProjectTexture(side.face->plane, miptex, shift, 0, scale, side.tex);
      }
    }
    side.face->texinfo = TexinfoIndex(side.tex);
  }
  work.map.map_line = line;
  sides.clear();
}

// Class names of the entities whose brushes are part of the world: editors'
// groups and layers, and detail brushes.
bool JoinsWorld(const Entity *entity) {
  const char *classname = LookupKey(entity, "classname");
  return !strcmp(classname, "func_group") || !strcmp(classname, "func_detail") ||
         !strcmp(classname, "func_detail_wall");
}

// Moves the brushes of entity to the end of the world's block: the world's
// list runs newest first, so they go in front of it, keeping their order.
void JoinWorld(Entity *entity) {
  Entity *world = &registry.entities[0];
  if (!entity->brushes) return;
  MapBrush *last = entity->brushes;
  while (last->next) last = last->next;
  last->next = world->brushes;
  world->brushes = entity->brushes;
  entity->brushes = nullptr;
}

// The second line of a fatal error while the map is parsed.
std::string ParsingContext() {
  if (!work.map.parsing_file) return {};
  return std::string("in ") + work.map.parsing_file + ", line " + std::to_string(work.map.map_line);
}

// 1 when all three points lie on the plane of a side already in the brush.
bool IsDuplicateSide(const MapBrush *brush, const Vector3 points[3]) {
  for (const MapFace *face = brush->faces; face; face = face->next) {
    int j = 0;
    for (; j < 3; j++) {
      const double d = VecDot(points[j], face->plane.normal) - (double)face->plane.distance;
      if (d < -DUPLICATE_PLANE_EPSILON || d > DUPLICATE_PLANE_EPSILON) break;
    }
    if (j == 3) return true;
  }
  return false;
}

}  // namespace

const char *MapToken() { return work.map.map_token; }

int NextMapToken(int crossline) {
  if (!work.map.map_cursor) return 0;
  for (;;) {
    // White space: every byte that is at most 32 as a signed byte.
    while (IsMapSpace(*work.map.map_cursor)) {
      if (!*work.map.map_cursor) {
        if (!crossline) FatalError("Line %i is incomplete", work.map.map_line);
        return 0;
      }
      if (*work.map.map_cursor++ == '\n') {
        if (!crossline) FatalError("Line %i is incomplete", work.map.map_line);
        work.map.map_line++;
      }
    }
    if (work.map.map_cursor[0] != '/' || work.map.map_cursor[1] != '/') break;
    // A comment runs to the end of its line.
    if (!crossline) FatalError("Line %i is incomplete\n", work.map.map_line);
    while (*work.map.map_cursor && *work.map.map_cursor != '\n') work.map.map_cursor++;
    if (!*work.map.map_cursor) return 0;
    work.map.map_cursor++;
    work.map.map_line++;
  }

  std::vector<char> &buffer = work.map.token_buffer;
  if (buffer.size() < (size_t)MAX_MAP_TOKEN + 1) buffer.resize(MAX_MAP_TOKEN + 1);
  int length = 0;
  if (*work.map.map_cursor == '"') {
    // A quoted token (a value, mostly) may be as long as the entity text can
    // carry it; the buffer grows to fit.
    const char *from = ++work.map.map_cursor;
    while (*work.map.map_cursor != '"') {
      if (!*work.map.map_cursor) FatalError("EOF inside quoted token");
      work.map.map_cursor++;
    }
    const size_t n = (size_t)(work.map.map_cursor - from);
    if (n > (size_t)MAX_QUOTED_TOKEN) FatalError("Token too large on line %i", work.map.map_line);
    if (buffer.size() < n + 1) buffer.resize(n + 1);
    memcpy(buffer.data(), from, n);
    length = (int)n;
    work.map.map_cursor++;
  } else {
    while (!IsMapSpace(*work.map.map_cursor)) {
      if (length == MAX_MAP_TOKEN) FatalError("Token too large on line %i", work.map.map_line);
      buffer[(size_t)length++] = *work.map.map_cursor++;
    }
  }
  buffer[(size_t)length] = 0;
  work.map.map_token = buffer.data();
  return 1;
}

void ChooseTextureAxes(const Plane &plane, Vector3 &xv, Vector3 &yv) {
  double best = 0;
  int bestaxis = 0;
  for (int i = 0; i < 6; i++) {
    const double dot = VecDot(plane.normal, texture_axes[i][0]);
    if (dot > best) {
      best = dot;
      bestaxis = i;
    }
  }
  xv = texture_axes[bestaxis][1];
  yv = texture_axes[bestaxis][2];
}

void ParseMapBrush(Entity *entity) {
  if (registry.mapbrush_count == MAX_MAP_BRUSHES) FatalError("mapbrush_count == MAX_MAP_BRUSHES");
  MapBrush *brush = &registry.mapbrush_table[registry.mapbrush_count++];
  brush->faces = nullptr;
  brush->next = entity->brushes;
  entity->brushes = brush;

  std::vector<PendingSide> pending;
  for (;;) {
    if (!NextMapToken(1)) break;
    if (!strcmp(work.map.map_token, "}")) break;

    SidePoints read;
    for (int i = 0; i < 3; i++) ReadPoint(read, i);
    const int side_line = work.map.map_line;

    NextMapToken(0);
    if (strlen(work.map.map_token) > (size_t)MAX_TEXTURE_NAME)
      FatalError("Line %i: texture name '%s' is longer than %i characters", work.map.map_line,
                 work.map.map_token, MAX_TEXTURE_NAME);
    const int miptex = MiptexIndex(work.map.map_token);

    // A "[" after the name: the bracketed form, whose texture axes are given
    // and whose numbers are all decimals. Otherwise the plain form.
    float shift[2] = {0, 0}, rotate = 0, scale[2] = {0, 0};
    float axes[2][4] = {};
    NextMapToken(0);
    const bool bracketed = !strcmp(work.map.map_token, "[");
    if (bracketed) {
      // Every number of a bracketed side is a decimal: a point coordinate
      // that is none (read as 0 it would tilt the side) is refused with
      // the line of its point.
      if (read.bad_line) {
        static const char *const kOrdinal[3] = {"first", "second", "third"};
        work.map.map_line = read.bad_line;
        FatalError("Line %i: the %s point holds '%s', which is not a number", read.bad_line,
                   kOrdinal[read.bad_point], read.bad_text.c_str());
      }
      ReadAxisGroup(axes[0], "first", true);
      ReadAxisGroup(axes[1], "second", false);
      NextMapToken(0);  // the rotation: contained in the axes, not applied again
      ReadBracketedNumber("rotation");
      NextMapToken(0);
      scale[0] = ReadBracketedNumber("x scale");
      NextMapToken(0);
      scale[1] = ReadBracketedNumber("y scale");
    } else {
      shift[0] = ReadIntToken();
      NextMapToken(0);
      shift[1] = ReadIntToken();
      NextMapToken(0);
      rotate = ReadIntToken();
      NextMapToken(0);
      scale[0] = (float)atof(work.map.map_token);
      NextMapToken(0);
      scale[1] = (float)atof(work.map.map_token);
    }
    const Vector3 *points = bracketed ? read.decimal : read.whole;

    if (IsDuplicateSide(brush, points)) {
      printf("WARNING: brush with duplicate plane\n");
      continue;
    }

    Vector3 t1, t2, normal;
    VecSubtract(points[0], points[1], t1);
    VecSubtract(points[2], points[1], t2);
    VecCross(t1, t2, normal);
    const Vector3 zero{{0, 0, 0}};
    if (VecEqual(normal, zero)) {
      printf("WARNING: brush plane with no normal\n");
      continue;
    }
    VecNormalize(normal);

    MapFace *face = (MapFace *)calloc(1, sizeof(MapFace));
    face->plane.normal = normal;
    face->plane.distance = (float)VecDot(points[1], normal);
    face->next = brush->faces;
    brush->faces = face;

    BspTexInfo tex;
    if (bracketed)
      GivenTexture(axes, scale, miptex, tex);
    else
      ProjectTexture(face->plane, miptex, shift, rotate, scale, tex);
    pending.push_back({face, tex, bracketed, side_line});
  }
  FinishBrushSides(brush, pending);
}

int ParseEntity() {
  if (!NextMapToken(1)) return 0;
  if (strcmp(work.map.map_token, "{")) FatalError("ParseEntity: { not found");
  if (registry.num_entities == MAX_MAP_ENTITIES) FatalError("num_entities == MAX_MAP_ENTITIES");
  Entity *entity = &registry.entities[registry.num_entities++];
  *entity = Entity{};  // a slot of an earlier load in the same process starts empty

  for (;;) {
    if (!NextMapToken(1)) FatalError("ParseEntity: EOF without closing brace");
    if (!strcmp(work.map.map_token, "}")) break;
    if (!strcmp(work.map.map_token, "{"))
      ParseMapBrush(entity);
    else
      ParseEpar(entity);
  }
  ReadVectorKey(entity, "origin", entity->origin);

  // A group or detail entity lends its brushes to the world and is dropped:
  // it takes no entity number and is not in the entity text. Written first,
  // it would become the world itself, and the real world a brush model.
  if (entity == &registry.entities[0] && JoinsWorld(entity))
    FatalError("the world entity must come first, not a %s", LookupKey(entity, "classname"));
  if (entity != &registry.entities[0] && JoinsWorld(entity)) {
    JoinWorld(entity);
    *entity = Entity{};
    registry.num_entities--;
  }
  return 1;
}

void LoadMapFile(const char *filename) {
  char *text;
  LoadWholeFile(filename, &text);
  work.map.map_cursor = text;
  work.map.map_line = 1;
  registry.num_entities = 0;
  {
    // A fatal error while parsing names the file and the tokenizer's line on
    // a second line; the guard clears it also when the error unwinds.
    struct ContextGuard {
      explicit ContextGuard(const char *file) {
        work.map.parsing_file = file;
        SetFatalContext(&ParsingContext);
      }
      ~ContextGuard() {
        SetFatalContext(nullptr);
        work.map.parsing_file = nullptr;
      }
    } guard(filename);
    while (ParseEntity()) {
    }
  }
  free(text);
  work.map.map_cursor = nullptr;

  VerbosePrintf("--- LoadMapFile ---\n");
  VerbosePrintf("%s\n", filename);
  VerbosePrintf("%5i brushes\n", registry.mapbrush_count);
  VerbosePrintf("%5i entities\n", registry.num_entities);
  VerbosePrintf("%5i miptex\n", registry.nummiptex);
  VerbosePrintf("%5i texinfo\n", bsp.numtexinfo);
}
