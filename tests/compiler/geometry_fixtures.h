// Hand-built map input for the geometry tests: texture names and projections,
// box and prism brushes, entities.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/records.h"
#include "compiler/state.h"

namespace geomtest {

// Adds a texture name and a projection with the given s and t axes; returns
// the texture info index.
inline int AddTexture(const char *name, Vector3 s = {{1, 0, 0}}, Vector3 t = {{0, -1, 0}}) {
  int mip = -1;
  for (int i = 0; i < registry.nummiptex; i++)
    if (!std::strcmp(registry.miptex_table[i], name)) mip = i;
  if (mip == -1) {
    mip = registry.nummiptex++;
    std::strncpy(registry.miptex_table[mip], name, 15);
  }
  BspTexInfo &tex = bsp.texinfo[bsp.numtexinfo];
  tex = BspTexInfo{};
  for (int i = 0; i < 3; i++) {
    tex.s_vector[i] = s[i];
    tex.t_vector[i] = t[i];
  }
  tex.texture_index = mip;
  return bsp.numtexinfo++;
}

// A side with outward normal n (normalised here) at distance d.
inline void AddSide(MapBrush *b, Vector3 n, float d, int texinfo) {
  const double len = std::sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]);
  MapFace *f = new MapFace{};
  for (int i = 0; i < 3; i++) f->plane.normal[i] = (float)(n[i] / len);
  f->plane.distance = d;
  f->texinfo = texinfo;
  f->next = b->faces;
  b->faces = f;
}

// The axis-aligned box [mins, maxs], all sides with one texture.
inline MapBrush *BoxBrush(Vector3 mins, Vector3 maxs, int texinfo) {
  MapBrush *b = new MapBrush{};
  for (int i = 0; i < 3; i++) {
    Vector3 n = {{0, 0, 0}};
    n[i] = -1;
    AddSide(b, n, -mins[i], texinfo);
    n[i] = 1;
    AddSide(b, n, maxs[i], texinfo);
  }
  return b;
}

// A vertical prism over a regular polygon of `sides` corners of radius r
// around the z axis, from z0 to z1: sides + 2 brush sides.
inline MapBrush *PrismBrush(int sides, float r, float z0, float z1, int texinfo) {
  MapBrush *b = new MapBrush{};
  AddSide(b, {{0, 0, -1}}, -z0, texinfo);
  AddSide(b, {{0, 0, 1}}, z1, texinfo);
  for (int i = 0; i < sides; i++) {
    const double a = 2 * M_PI * (i + 0.5) / sides;
    Vector3 n = {{(float)std::cos(a), (float)std::sin(a), 0}};
    AddSide(b, n, r, texinfo);
  }
  return b;
}

// Puts the brush at the head of the entity's list (the parser's order:
// newest first).
inline void AddBrush(Entity &e, MapBrush *b) {
  b->next = e.brushes;
  e.brushes = b;
}

inline int CountFaces(const Face *f) {
  int n = 0;
  for (; f; f = f->next) n++;
  return n;
}

inline int CountSurfaces(const Surface *s) {
  int n = 0;
  for (; s; s = s->next) n++;
  return n;
}

// The fixture every geometry test starts from: a clean compiler, fatal
// errors thrown, the world being compiled.
class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    SetFatalMode(FatalMode::Throw);
    run.is_world = 1;
  }
};

}  // namespace geomtest
