/*
 * Loads the tables of a BSP file into plain vectors and tests how they refer to one another,
 * gathering readable fault lines instead of stopping at the first. CheckFile runs ReadBsp, which
 * checks the header's version and cuts the lumps out of one in-memory copy of the file, then hands
 * the filled BspData to Check. Check goes through the tables in turn; where a bad index would make
 * a later lookup leave its table, it reports the record and skips the tests that depend on it. The
 * lines collect in a capped list, which Join turns into one text for a test message.
 */
#include "bspcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/cmdlib.h"

namespace bspcheck {

namespace {

// One broken table can produce a fault per record, so the list stops here and Check ends it with a
// count of the rest.
constexpr int MAX_FAULTS = 60;

struct Faults {
  std::vector<std::string> list;
  int dropped = 0;
  // The format positions are 2 and 3 because the hidden this argument counts as 1. A line longer
  // than the buffer is cut off, not overrun.
  void Add(const char *format, ...) MORVA_PRINTF_FORMAT(2, 3) {
    if ((int)list.size() >= MAX_FAULTS) {
      dropped++;
      return;
    }
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    list.emplace_back(buf);
  }
};

// Copies one lump into a vector of its record type. The lump must lie wholly inside the file and
// hold a whole number of records; otherwise *error names the lump and out is left untouched.
template <typename T>
bool CopyLump(const std::string &file, const BspLump &lump, std::vector<T> &out, const char *name,
              std::string *error) {
  // Both values are 32-bit and come from the file, so the sum is taken in 64 bits; a huge offset
  // plus length could otherwise overflow and pass the test.
  if (lump.offset < 0 || lump.length < 0 ||
      (int64_t)lump.offset + lump.length > (int64_t)file.size()) {
    *error = std::string("lump ") + name + " lies outside the file";
    return false;
  }
  if (lump.length % (int)sizeof(T) != 0) {
    *error = std::string("lump ") + name + " has an odd size";
    return false;
  }
  out.resize((size_t)lump.length / sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), file.data() + lump.offset, (size_t)lump.length);
  return true;
}

// Contents are a run of values with LEAF_SKY as the lowest and LEAF_EMPTY as the highest, so a
// range test covers them.
bool ValidContents(int c) { return c >= LEAF_SKY && c <= LEAF_EMPTY; }

}  // namespace

// A surfedge e >= 0 walks edge e from vertices[0] to vertices[1], and a negative one walks edge -e
// backwards, so the corner taken is the edge's starting end in that direction. For example, -7
// yields vertices[1] of edge 7. An edge number past the table empties the whole result, which lets
// Check notice it by comparing sizes.
std::vector<int> BspData::FaceVertices(int f) const {
  std::vector<int> out;
  const BspFace &face = faces[(size_t)f];
  if (face.first_edge < 0 || face.edge_count < 0 ||
      (size_t)face.first_edge + (size_t)face.edge_count > surfedges.size())
    return out;
  for (int k = 0; k < face.edge_count; k++) {
    const int32_t e = surfedges[(size_t)face.first_edge + (size_t)k];
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t index = e >= 0 ? e : -(int64_t)e;
    if (index >= (int64_t)edges.size()) return {};
    out.push_back(e >= 0 ? edges[(size_t)index].vertices[0] : edges[(size_t)index].vertices[1]);
  }
  return out;
}

// The count is the lump's first four bytes, returned as stored. It can be negative or too large,
// so callers must test it against the lump size before using it.
int BspData::TextureCount() const {
  if (textures.size() < 4) return 0;
  int32_t count;
  std::memcpy(&count, textures.data(), 4);
  return count;
}

// Does no range test of its own: i must be below a count whose offset table has been found to fit
// the lump, as Check makes sure before calling. Offset i sits after the count, so offset 2 is read
// at byte 12. memcpy avoids an unaligned read from the byte vector.
int32_t BspData::TextureOffset(int i) const {
  int32_t v;
  std::memcpy(&v, textures.data() + 4 + 4 * (size_t)i, 4);
  return v;
}

bool ReadBsp(const std::string &path, BspData &data, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(BspHeader)) {
    *error = "file shorter than its header";
    return false;
  }
  BspHeader header;
  std::memcpy(&header, file.data(), sizeof header);
  // Version and lump directory are stored before the version is judged, so a caller still has them
  // after a version failure.
  data.version = header.version;
  std::memcpy(data.lumps, header.lumps, sizeof data.lumps);
  if (header.version != BSP_FILE_VERSION) {
    *error = "version " + std::to_string(header.version);
    return false;
  }
  const BspLump *l = header.lumps;
  // The && chain stops at the first lump that fails, so *error describes that lump and the tables
  // after it are not filled.
  return CopyLump(file, l[BSPLUMP_PLANES], data.planes, "planes", error) &&
         CopyLump(file, l[BSPLUMP_VERTEXES], data.vertexes, "vertexes", error) &&
         CopyLump(file, l[BSPLUMP_NODES], data.nodes, "nodes", error) &&
         CopyLump(file, l[BSPLUMP_TEXINFO], data.texinfo, "texinfo", error) &&
         CopyLump(file, l[BSPLUMP_FACES], data.faces, "faces", error) &&
         CopyLump(file, l[BSPLUMP_CLIPNODES], data.clipnodes, "clipnodes", error) &&
         CopyLump(file, l[BSPLUMP_LEAFS], data.leafs, "leafs", error) &&
         CopyLump(file, l[BSPLUMP_MARKSURFACES], data.marksurfaces, "marksurfaces", error) &&
         CopyLump(file, l[BSPLUMP_EDGES], data.edges, "edges", error) &&
         CopyLump(file, l[BSPLUMP_SURFEDGES], data.surfedges, "surfedges", error) &&
         CopyLump(file, l[BSPLUMP_MODELS], data.models, "models", error) &&
         CopyLump(file, l[BSPLUMP_TEXTURES], data.textures, "textures", error) &&
         CopyLump(file, l[BSPLUMP_VISIBILITY], data.visibility, "visibility", error) &&
         CopyLump(file, l[BSPLUMP_LIGHTING], data.lighting, "lighting", error) && [&] {
           std::vector<char> text;
           if (!CopyLump(file, l[BSPLUMP_ENTITIES], text, "entities", error)) return false;
           data.entities.assign(text.begin(), text.end());
           // Drops one terminating zero only; further zeros stay in the text.
           if (!data.entities.empty() && data.entities.back() == '\0') data.entities.pop_back();
           return true;
         }();
}

std::vector<std::string> Check(const BspData &d, const Options &options) {
  Faults out;
  const int numplanes = (int)d.planes.size(), numnodes = (int)d.nodes.size(),
            numleafs = (int)d.leafs.size();
  const int numfaces = (int)d.faces.size(), numclip = (int)d.clipnodes.size();

  // Lump placement.
  for (int i = 0; i < BSPLUMP_COUNT; i++)
    if (d.lumps[i].offset % 4)
      out.Add("lump %i starts at %i, not a multiple of 4", i, d.lumps[i].offset);

  // Capacities.
  struct Cap {
    const char *name;
    size_t count, cap;
  } caps[] = {{"planes", d.planes.size(), MAX_MAP_PLANES},
              {"vertexes", d.vertexes.size(), MAX_MAP_VERTS},
              {"nodes", d.nodes.size(), MAX_MAP_NODES},
              {"texinfo", d.texinfo.size(), MAX_MAP_TEXINFO},
              {"faces", d.faces.size(), MAX_MAP_FACES},
              {"clipnodes", d.clipnodes.size(), MAX_MAP_CLIPNODES},
              {"leafs", d.leafs.size(), MAX_LEAF_RECORDS},
              {"marksurfaces", d.marksurfaces.size(), MAX_MAP_MARKSURFACES},
              {"edges", d.edges.size(), MAX_MAP_EDGES},
              {"surfedges", d.surfedges.size(), MAX_MAP_SURFEDGES},
              {"models", d.models.size(), MAX_MAP_MODELS},
              {"textures", d.textures.size(), MAX_MAP_MIPTEX}};
  // The file may hold more records than the fixed tables of the programs, because ReadBsp sizes
  // its vectors from the lumps.
  for (const Cap &c : caps)
    if (c.count > c.cap)
      out.Add("%s: %zu records, more than the table's %zu", c.name, c.count, c.cap);

  // Planes.
  for (int i = 0; i < numplanes; i++) {
    const BspPlane &p = d.planes[(size_t)i];
    const double len =
        std::sqrt((double)p.normal[0] * p.normal[0] + (double)p.normal[1] * p.normal[1] +
                  (double)p.normal[2] * p.normal[2]);
    // Written as a negated comparison so that a NaN length, for which every comparison is false,
    // is reported too.
    if (!(std::fabs(len - 1.0) < 0.001)) out.Add("plane %i: normal of length %g", i, len);
    if (p.type < 0 || p.type > 5) out.Add("plane %i: type %i", i, p.type);
    // An axial plane must point along the positive axis exactly: type 0 with normal (-1, 0, 0) is
    // a fault although its length is 1. The type is tested first because it indexes the normal.
    if (p.type >= 0 && p.type <= 2 && p.normal[p.type] != 1.0f)
      out.Add("plane %i: axial type %i, normal not that axis", i, p.type);
  }

  // Edges and surfedges.
  for (size_t e = 1; e < d.edges.size(); e++)
    for (int k = 0; k < 2; k++)
      if (d.edges[e].vertices[k] >= d.vertexes.size())
        out.Add("edge %zu: vertex %u of %zu", e, d.edges[e].vertices[k], d.vertexes.size());
  // Edge 0 is a dummy and is passed over above. A surfedge may not name it, because the sign gives
  // the direction and zero has none.
  for (size_t i = 0; i < d.surfedges.size(); i++) {
    const int64_t e = d.surfedges[i];
    if (e == 0 || std::llabs(e) >= (int64_t)d.edges.size())
      out.Add("surfedge %zu: edge %lld of %zu", i, (long long)e, d.edges.size());
  }

  // Faces.
  for (int f = 0; f < numfaces; f++) {
    const BspFace &face = d.faces[(size_t)f];
    // Without a valid plane the corner test below has nothing to measure against, so the rest of
    // this face is skipped. A bad texinfo index is only reported, as nothing later in this loop
    // uses it.
    if (face.plane_index < 0 || face.plane_index >= numplanes) {
      out.Add("face %i: plane %i of %i", f, face.plane_index, numplanes);
      continue;
    }
    if (face.texinfo_index < 0 || face.texinfo_index >= (int)d.texinfo.size())
      out.Add("face %i: texinfo %i of %zu", f, face.texinfo_index, d.texinfo.size());
    if (face.edge_count < 3) out.Add("face %i: %i edges", f, face.edge_count);
    // A negative edge count is clamped to 0 here, because cast to size_t it would become enormous;
    // the test for fewer than three edges has already reported it.
    if (face.first_edge < 0 ||
        (size_t)face.first_edge + (size_t)std::max<int>(face.edge_count, 0) > d.surfedges.size()) {
      out.Add("face %i: surfedges %i+%i of %zu", f, face.first_edge, face.edge_count,
              d.surfedges.size());
      continue;
    }
    const std::vector<int> verts = d.FaceVertices(f);
    // A shorter list means FaceVertices met a bad edge number. Going on would index the edge table
    // with it below.
    if (verts.size() != (size_t)face.edge_count) continue;  // reported with the surfedges
    const BspPlane &p = d.planes[(size_t)face.plane_index];
    for (size_t k = 0; k < verts.size(); k++) {
      if (verts[k] >= (int)d.vertexes.size()) continue;  // reported with the edges
      const Vector3 &v = d.vertexes[(size_t)verts[k]].point;
      // Signed distance of the corner from the plane: dot(normal, point) - distance. A corner at x
      // = 64.05 on the plane x = 64 gives 0.05, within the default tolerance of 0.1.
      const double dist = (double)p.normal[0] * v[0] + (double)p.normal[1] * v[1] +
                          (double)p.normal[2] * v[2] - p.distance;
      if (!(std::fabs(dist) <= options.plane_tolerance))
        out.Add("face %i: corner %zu lies %g off its plane", f, k, dist);
      // The edge after corner k must start where edge k ends.
      const int32_t e = d.surfedges[(size_t)face.first_edge + k];
      // The far end of the edge, opposite to the choice in FaceVertices. The edge number is known
      // to be in range here, since FaceVertices returned a full list.
      const int end =
          e >= 0 ? d.edges[(size_t)e].vertices[1] : d.edges[(size_t) - (int64_t)e].vertices[0];
      // The modulo closes the polygon: in a face of four corners, edge 3 must end at corner (3 +
      // 1) % 4 = 0.
      if (end != verts[(k + 1) % verts.size()])
        out.Add("face %i: edge %zu does not lead to the next corner", f, k);
    }
    // Unlit files must have no light offset and all four styles at 255. In lit files -1 still
    // means no light map, and for other offsets only the first byte is required to lie within the
    // lump.
    if (options.expect_unlit) {
      if (face.light_offset != -1) out.Add("face %i: light offset %i", f, face.light_offset);
      for (int s = 0; s < 4; s++)
        if (face.styles[s] != 255) out.Add("face %i: style %i is %i", f, s, face.styles[s]);
    } else if (face.light_offset < -1 ||
               (face.light_offset >= 0 && (size_t)face.light_offset >= d.lighting.size())) {
      out.Add("face %i: light offset %i of %zu", f, face.light_offset, d.lighting.size());
    }
  }
  if (options.expect_unlit && !d.lighting.empty())
    out.Add("lighting lump of %zu bytes", d.lighting.size());

  // Nodes: indices, face ranges, and every face listed by exactly one node.
  std::vector<int> face_owner(d.faces.size(), 0);
  for (int n = 0; n < numnodes; n++) {
    const BspNode &node = d.nodes[(size_t)n];
    if (node.plane_index < 0 || node.plane_index >= numplanes)
      out.Add("node %i: plane %i of %i", n, node.plane_index, numplanes);
    for (int i = 0; i < 2; i++) {
      const int c = node.children[i];
      // Requiring children to have higher numbers than their parent also rules out cycles, so a
      // descent through such nodes must end.
      if (c >= 0 && (c >= numnodes || c <= n))
        out.Add("node %i: child %i is node %i of %i (children follow their parent)", n, i, c,
                numnodes);
      // Negative children are leafs encoded as ~leaf: -1 is leaf 0 and -2 is leaf 1.
      if (c < 0 && ~c >= numleafs)
        out.Add("node %i: child %i is leaf %i of %i", n, i, ~c, numleafs);
    }
    // Skipped when out of range, because the loop below indexes the faces. The faces of such a
    // node go uncounted, so they may also be reported as listed by 0 nodes.
    if ((int)node.first_face + node.face_count > numfaces) {
      out.Add("node %i: faces %i+%i of %i", n, node.first_face, node.face_count, numfaces);
      continue;
    }
    for (int f = node.first_face; f < node.first_face + node.face_count; f++) {
      face_owner[(size_t)f]++;
      if (d.faces[(size_t)f].plane_index != node.plane_index)
        out.Add("face %i: on plane %i, listed by node %i of plane %i", f,
                d.faces[(size_t)f].plane_index, n, node.plane_index);
    }
  }
  // A count of 0 means no node draws the face; 2 or more means that node ranges overlap.
  for (int f = 0; f < numfaces; f++)
    if (face_owner[(size_t)f] != 1)
      out.Add("face %i: listed by %i nodes", f, face_owner[(size_t)f]);

  // Leafs and marksurfaces.
  if (numleafs == 0)
    out.Add("no leaf 0");
  else if (d.leafs[0].contents != LEAF_SOLID)
    out.Add("leaf 0: contents %i, not solid", d.leafs[0].contents);
  for (int l = 0; l < numleafs; l++) {
    const BspLeaf &leaf = d.leafs[(size_t)l];
    if (!ValidContents(leaf.contents)) out.Add("leaf %i: contents %i", l, leaf.contents);
    if ((size_t)leaf.first_marksurface + leaf.marksurface_count > d.marksurfaces.size())
      out.Add("leaf %i: marksurfaces %i+%i of %zu", l, leaf.first_marksurface,
              leaf.marksurface_count, d.marksurfaces.size());
    // An offset of -1 means the leaf has no row. Leaf 0, the solid leaf, is excused from the upper
    // limit. Only the start of a row is checked, not its packed bytes.
    if (leaf.vis_offset < -1 ||
        (leaf.vis_offset >= 0 && l > 0 && (size_t)leaf.vis_offset >= d.visibility.size()))
      out.Add("leaf %i: visibility offset %i of %zu", l, leaf.vis_offset, d.visibility.size());
  }
  for (size_t i = 0; i < d.marksurfaces.size(); i++)
    if (d.marksurfaces[i] >= numfaces)
      out.Add("marksurface %zu: face %i of %i", i, d.marksurfaces[i], numfaces);

  // Clip nodes.
  for (int c = 0; c < numclip; c++) {
    const BspClipNode &node = d.clipnodes[(size_t)c];
    if (node.plane_index < 0 || node.plane_index >= numplanes)
      out.Add("clipnode %i: plane %i of %i", c, node.plane_index, numplanes);
    for (int i = 0; i < 2; i++) {
      // Unlike in the drawing nodes, a negative child here is a contents value itself and not an
      // encoded leaf number.
      const int child = node.children[i];
      if (child >= 0 && (child >= numclip || child <= c))
        out.Add("clipnode %i: child %i is clip node %i of %i", c, i, child, numclip);
      if (child < 0 && !ValidContents(child))
        out.Add("clipnode %i: child %i is contents %i", c, i, child);
    }
  }

  // Models: heads in their tables, face ranges consecutive from the world on.
  if (d.models.empty()) out.Add("no models");
  // The first face the next model must start with. If the world has faces 0 to 99, model 1 must
  // begin at 100.
  int next_face = 0;
  for (size_t m = 0; m < d.models.size(); m++) {
    const BspModel &model = d.models[m];
    // Head 0 points into the nodes, while heads 1 and 2 point into the clip nodes, so they have
    // different limits.
    if (model.head_nodes[0] < 0 || model.head_nodes[0] >= numnodes)
      out.Add("model %zu: head node %i of %i", m, model.head_nodes[0], numnodes);
    for (int h = 1; h <= 2; h++)
      if (model.head_nodes[h] < 0 || model.head_nodes[h] >= numclip)
        out.Add("model %zu: hull %i head %i of %i clip nodes", m, h, model.head_nodes[h], numclip);
    if (model.first_face != next_face)
      out.Add("model %zu: first face %i, expected %i", m, model.first_face, next_face);
    if (model.face_count < 0) out.Add("model %zu: %i faces", m, model.face_count);
    // Continues from the model's own start, not from the expected one, so a single gap is reported
    // once and not again for each later model.
    next_face = model.first_face + std::max(model.face_count, 0);
    for (int i = 0; i < 3; i++)
      if (!(model.bounds_min[i] <= model.bounds_max[i]))
        out.Add("model %zu: bounds inverted on axis %i", m, i);
  }
  if (!d.models.empty() && next_face != numfaces)
    out.Add("models cover %i of %i faces", next_face, numfaces);

  // Texture info and the texture lump.
  const int texcount = d.TextureCount();
  if (!d.textures.empty()) {
    // The sign is tested before the cast to size_t. A lump of 1 to 3 bytes counts as 0 textures
    // and is caught here, as even the count needs 4 bytes.
    if (texcount < 0 || 4 + 4 * (size_t)texcount > d.textures.size()) {
      out.Add("texture lump: count %i does not fit its %zu bytes", texcount, d.textures.size());
    } else {
      for (int t = 0; t < texcount; t++) {
        const int32_t off = d.TextureOffset(t);
        // Marks a texture that has no data in this lump, which is allowed.
        if (off == -1) continue;
        // Texture data must start after the count and the offset table: with 2 textures, at byte
        // 12 or later.
        if (off < 4 + 4 * texcount || (size_t)off + sizeof(BspMipTex) > d.textures.size()) {
          out.Add("texture %i: offset %i of %zu", t, off, d.textures.size());
          continue;
        }
        BspMipTex head;
        std::memcpy(&head, d.textures.data() + off, sizeof head);
        // Multiplied in 64 bits, as two large 32-bit sizes would wrap and seem to fit.
        const uint64_t pixels = (uint64_t)head.width * head.height;
        // Four mip levels, each half as wide and high as the one before, take 1 + 1/4 + 1/16 +
        // 1/64 = 85/64 of the full image. For 64x64 that is 4096 + 1024 + 256 + 64 = 5440 bytes.
        // Sides that are multiples of 16 keep the division exact.
        if (head.width == 0 || head.height == 0 || head.width % 16 || head.height % 16 ||
            (size_t)off + sizeof head + pixels * 85 / 64 > d.textures.size())
          out.Add("texture %i: %ux%u does not fit the lump", t, head.width, head.height);
      }
    }
  }
  for (size_t i = 0; i < d.texinfo.size(); i++) {
    const int t = d.texinfo[i].texture_index;
    // With an empty texture lump there is no count to compare with, so only negative indices are
    // faults.
    if (t < 0 || (!d.textures.empty() && t >= texcount))
      out.Add("texinfo %zu: texture %i of %i", i, t, texcount);
  }

  // The world is model 0 with node 0 as its head.
  if (!d.models.empty() && d.models[0].head_nodes[0] != 0)
    out.Add("model 0: head node %i, not 0", d.models[0].head_nodes[0]);
  if (d.entities.empty()) out.Add("empty entity text");

  if (out.dropped) out.list.push_back("... and " + std::to_string(out.dropped) + " more");
  return out.list;
}

std::vector<std::string> CheckFile(const std::string &path, const Options &options) {
  BspData data;
  std::string error;
  // Tables may be partly filled after a failed read, so Check is not run on them.
  if (!ReadBsp(path, data, &error)) return {path + ": " + error};
  return Check(data, options);
}

std::string Join(const std::vector<std::string> &faults) {
  std::string s;
  for (const std::string &f : faults) s += f + "\n";
  return s;
}

}  // namespace bspcheck
