// A small BSP file built in memory for the viewer's tests, and a PNG reader.
//
// The room, seen from above (z = 0 is the floor, all faces look up, +Z):
//
//   y=320 +-------------------+
//         |  face 2: liquid   |   TEXFLAG_SPECIAL
//   y=256 +---------+---------+
//         | face 0  | face 1  |
//         | lit,    | no      |   face 3 (model 1): x,y 16..48 at z = 32,
//         | bright  | light   |   no light map, hides part of face 0
//         | at 0,0  | map     |
//   y=0   +---------+---------+
//        x=0      x=128     x=256
//
// Face 0's light map is 9 x 17 samples (s = x, t = y, 16 texels a sample),
// value 255 - 10 (i + j) at sample (i, j): brightest at the corner (0, 0).
#pragma once

#include <png.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "view/camera.h"
#include "view/render.h"

namespace viewtest {

class BspBuilder {
 public:
  BspBuilder() {
    ResetBspTables();
    bsp.numedges = 1;  // edge 0 is never referenced
  }

  int AddPlane(float nx, float ny, float nz, float dist) {
    BspPlane &p = bsp.planes[bsp.numplanes];
    p.normal = Vector3{{nx, ny, nz}};
    p.distance = dist;
    p.type = nz == 1 ? 2 : 3;
    return bsp.numplanes++;
  }

  // s = x + s_offset, t = y + t_offset
  int AddTexinfo(int flags = 0, int texture = 0, float s_offset = 0, float t_offset = 0) {
    BspTexInfo &t = bsp.texinfo[bsp.numtexinfo];
    const float s[4] = {1, 0, 0, s_offset}, tv[4] = {0, 1, 0, t_offset};
    memcpy(t.s_vector, s, sizeof s);
    memcpy(t.t_vector, tv, sizeof tv);
    t.texture_index = texture;
    t.flags = flags;
    return bsp.numtexinfo++;
  }

  // An axial rectangle x0..x1 by y0..y1 at height z, on the given plane.
  int AddQuad(int plane, int texinfo, float x0, float y0, float x1, float y1, float z) {
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    int first_vertex = bsp.numvertexes;
    for (auto &c : corners) bsp.vertexes[bsp.numvertexes++].point = Vector3{{c[0], c[1], z}};
    BspFace &f = bsp.faces[bsp.numfaces];
    f.plane_index = (int16_t)plane;
    f.side = 0;
    f.first_edge = bsp.numsurfedges;
    f.edge_count = 4;
    f.texinfo_index = (int16_t)texinfo;
    memset(f.styles, 255, 4);
    f.light_offset = -1;
    for (int i = 0; i < 4; i++) {
      // Every other edge is walked backwards, to use both surfedge signs.
      BspEdge &e = bsp.edges[bsp.numedges];
      const uint16_t a = (uint16_t)(first_vertex + i), b = (uint16_t)(first_vertex + (i + 1) % 4);
      if (i % 2 == 0) {
        e.vertices[0] = a;
        e.vertices[1] = b;
        bsp.surfedges[bsp.numsurfedges++] = bsp.numedges;
      } else {
        e.vertices[0] = b;
        e.vertices[1] = a;
        bsp.surfedges[bsp.numsurfedges++] = -bsp.numedges;
      }
      bsp.numedges++;
    }
    return bsp.numfaces++;
  }

  // Appends light maps for the face (one block of bytes per style, in slot
  // order) at a multiple of 4 in the lighting lump.
  void SetLight(int face, const std::vector<int> &styles, const std::vector<uint8_t> &maps) {
    int at = (bsp.lightdatasize + 3) & ~3;
    memcpy(bsp.lightdata + at, maps.data(), maps.size());
    bsp.lightdatasize = at + (int)maps.size();
    BspFace &f = bsp.faces[face];
    f.light_offset = at;
    for (size_t i = 0; i < styles.size(); i++) f.styles[i] = (uint8_t)styles[i];
  }

  int AddModel(int first_face, int count, DVec3 mins, DVec3 maxs) {
    BspModel &m = bsp.models[bsp.nummodels];
    m.first_face = first_face;
    m.face_count = count;
    m.bounds_min[0] = (float)mins.x, m.bounds_min[1] = (float)mins.y,
    m.bounds_min[2] = (float)mins.z;
    m.bounds_max[0] = (float)maxs.x, m.bounds_max[1] = (float)maxs.y,
    m.bounds_max[2] = (float)maxs.z;
    return bsp.nummodels++;
  }

  void SetEntities(const std::string &text);

  // A textures lump of the given textures: name, size, and every texel the
  // given value. Mip levels 1 to 3 are left out of the record (the viewer
  // reads level 0 only); their offsets point at the end of level 0.
  struct Texture {
    std::string name;
    int width, height;
    uint8_t value;
  };
  void SetTextures(const std::vector<Texture> &textures) { SetTextureLump(textures); }
  // The same, on the tables as they are (no builder needed).
  static void SetTextureLump(const std::vector<Texture> &textures) {
    std::vector<uint8_t> lump(4 + 4 * textures.size());
    const int32_t count = (int32_t)textures.size();
    memcpy(lump.data(), &count, 4);
    for (size_t i = 0; i < textures.size(); i++) {
      const Texture &t = textures[i];
      const int32_t offset = (int32_t)lump.size();
      memcpy(lump.data() + 4 + 4 * i, &offset, 4);
      BspMipTex head;
      memset(&head, 0, sizeof head);
      memcpy(head.name, t.name.c_str(), std::min(t.name.size(), sizeof head.name));
      head.width = (uint32_t)t.width;
      head.height = (uint32_t)t.height;
      for (auto &o : head.offsets) o = sizeof head;
      head.offsets[1] = head.offsets[2] = head.offsets[3] = sizeof head + t.width * t.height;
      const uint8_t *raw = reinterpret_cast<const uint8_t *>(&head);
      lump.insert(lump.end(), raw, raw + sizeof head);
      lump.insert(lump.end(), (size_t)t.width * t.height, t.value);
      while (lump.size() % 4) lump.push_back(0);
    }
    memcpy(bsp.texdata, lump.data(), lump.size());
    bsp.texdatasize = (int)lump.size();
  }
};

inline void SetEntitiesText(const std::string &text) {
  memcpy(bsp.entdata, text.c_str(), text.size() + 1);
  bsp.entdatasize = (int)text.size() + 1;
}

inline void BspBuilder::SetEntities(const std::string &text) { SetEntitiesText(text); }

// Light value of face 0's sample (i, j).
inline uint8_t RoomLight(int i, int j) { return (uint8_t)(255 - 10 * (i + j)); }

inline constexpr int ROOM_LIT = 0;  // the face with the light map

// Fills the BSP tables with the room above. With lit false no face has a
// light map and the lighting lump is empty.
inline void BuildRoom(bool lit = true) {
  BspBuilder b;
  const int floor = b.AddPlane(0, 0, 1, 0);
  const int box_top = b.AddPlane(0, 0, 1, 32);
  const int plain = b.AddTexinfo();
  const int liquid = b.AddTexinfo(TEXFLAG_SPECIAL);
  b.AddQuad(floor, plain, 0, 0, 128, 256, 0);
  b.AddQuad(floor, plain, 128, 0, 256, 256, 0);
  b.AddQuad(floor, liquid, 0, 256, 256, 320, 0);
  b.AddQuad(box_top, plain, 16, 16, 48, 48, 32);
  if (lit) {
    std::vector<uint8_t> map;
    for (int j = 0; j < 17; j++)
      for (int i = 0; i < 9; i++) map.push_back(RoomLight(i, j));
    b.SetLight(ROOM_LIT, {0}, map);
  }
  b.AddModel(0, 3, {0, 0, 0}, {256, 320, 0});
  b.AddModel(3, 1, {16, 16, 32}, {48, 48, 32});
  b.SetEntities(
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"8 8 64\"\n}\n"
      "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 -200 96\"\n\"angle\" \"90\"\n}\n");
}

// The room of BuildRoom without light maps, made lightable: a drawing tree
// of one node per model on the plane of its faces (front: an empty leaf,
// back: the shared solid leaf 0), the faces listed in the empty leaf, and a
// light of 300 at (8, 8, 64) above the bright corner.
inline void BuildLightableRoom() {
  BuildRoom(false);
  bsp.numleafs = 2;
  bsp.leafs[0].contents = LEAF_SOLID;
  bsp.leafs[0].vis_offset = 0;
  bsp.leafs[1].contents = LEAF_EMPTY;
  bsp.leafs[1].vis_offset = -1;
  bsp.leafs[1].bounds_min[0] = bsp.leafs[1].bounds_min[1] = -16;
  bsp.leafs[1].bounds_max[0] = bsp.leafs[1].bounds_max[1] = 336;
  bsp.leafs[1].bounds_max[2] = 128;
  bsp.leafs[1].first_marksurface = 0;
  bsp.leafs[1].marksurface_count = 4;
  for (int i = 0; i < 4; i++) bsp.marksurfaces[i] = (uint16_t)i;
  bsp.nummarksurfaces = 4;
  bsp.numnodes = 2;
  for (int n = 0; n < 2; n++) {
    BspNode &node = bsp.nodes[n];
    node.plane_index = n;   // plane 0: the floor, plane 1: the box top
    node.children[0] = -2;  // leaf 1
    node.children[1] = -1;  // leaf 0
    node.first_face = (uint16_t)(n == 0 ? 0 : 3);
    node.face_count = (uint16_t)(n == 0 ? 3 : 1);
    node.bounds_min[0] = node.bounds_min[1] = -16;
    node.bounds_max[0] = node.bounds_max[1] = 336;
    node.bounds_max[2] = 128;
  }
  bsp.models[0].head_nodes[0] = 0;
  bsp.models[0].vis_leaf_count = 1;
  bsp.models[1].head_nodes[0] = 1;
  bsp.models[1].vis_leaf_count = 1;
  SetEntitiesText(
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"8 8 64\"\n\"light\" \"300\"\n}\n");
}

// A decoded PNG: 8-bit RGB, rows top to bottom.
struct DecodedPng {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const size_t i = ((size_t)y * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline DecodedPng ReadPng(const std::string &path) {
  DecodedPng out;
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.width = (int)image.width;
  out.height = (int)image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  return out;
}

}  // namespace viewtest

inline std::ostream &operator<<(std::ostream &os, Rgb c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
