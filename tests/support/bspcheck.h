// A structural checker of BSP files for tests: reads a file on its own (not
// through the programs' loader) and reports every index that leaves its
// table, every face that is not a closed polygon on its plane, every face not
// listed by exactly one node, and similar faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bspfile.h"

namespace bspcheck {

// The tables of one BSP file, in host order.
struct BspData {
  int32_t version = 0;
  BspLump lumps[BSPLUMP_COUNT] = {};
  std::vector<BspPlane> planes;
  std::vector<BspVertex> vertexes;
  std::vector<BspNode> nodes;
  std::vector<BspTexInfo> texinfo;
  std::vector<BspFace> faces;
  std::vector<BspClipNode> clipnodes;
  std::vector<BspLeaf> leafs;
  std::vector<uint16_t> marksurfaces;
  std::vector<BspEdge> edges;
  std::vector<int32_t> surfedges;
  std::vector<BspModel> models;
  std::vector<uint8_t> textures, visibility, lighting;
  std::string entities;  // without the terminating zero

  // The vertex numbers of face f in order, read through its surfedges
  // (empty when its range is out of its table).
  std::vector<int> FaceVertices(int f) const;
  // Texture count of the texture lump (0 when the lump is empty) and offset i.
  int TextureCount() const;
  int32_t TextureOffset(int i) const;
};

// Reads path into data. On failure returns false with the reason in *error.
bool ReadBsp(const std::string &path, BspData &data, std::string *error);

struct Options {
  // Faces are expected as the compiler writes them: no light maps (styles
  // 255 and light_offset -1) and an empty lighting lump.
  bool expect_unlit = true;
  // A face corner may lie this far off its plane.
  double plane_tolerance = 0.1;
};

// Every structural fault of data, one line each; empty when it is sound.
std::vector<std::string> Check(const BspData &data, const Options &options = {});
// ReadBsp and Check together; a read failure is one fault.
std::vector<std::string> CheckFile(const std::string &path, const Options &options = {});
// The faults joined for a test message.
std::string Join(const std::vector<std::string> &faults);

}  // namespace bspcheck
