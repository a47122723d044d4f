/*
 * Moves a compiled level between a BSP file and the tables of the global bsp, and prints how full
 * those tables are. Loading reads the whole file, checks the version and the lump directory,
 * copies the lumps into the tables, sets their counts and then converts the records to host byte
 * order. Writing goes the other way: it checks the counts, converts the tables to file order,
 * appends the lumps one by one and finally writes the header again with the finished directory.
 * The counts in bsp stay in host order throughout and bound the loops of the conversion, so they
 * must be right before it runs.
 */
#include "common/bspfile.h"

#include <cstdlib>
#include <cstring>

#include "common/cmdlib.h"

// The one set of tables that the loader fills and the writer and the report read; a record is
// valid only below the count of its table.
BspTables bsp;

// Zeroing the counts is what empties the tables. The memset also requires BspTables to stay plain
// data, without members that own memory or have constructors.
void ResetBspTables() { memset(&bsp, 0, sizeof bsp); }

namespace {

// Names of the lumps in messages, by lump number.
const char *const kLumpNames[BSPLUMP_COUNT] = {
    "entities", "planes",       "textures", "vertexes",  "visibility",
    "nodes",    "texinfo",      "faces",    "lighting",  "clipnodes",
    "leafs",    "marksurfaces", "edges",    "surfedges", "models"};

// One lump as the loader copies it: its table, record size and capacity.
struct LumpSlot {
  // Index into both the header's directory and kLumpNames.
  int lump;
  void *table;
  // 1 for the byte lumps, which makes their record count equal to their length in bytes.
  int record_size;
  int capacity;  // records (bytes for the byte lumps)
  // Used only in the message about a lump that is too large.
  const char *limit_name;
  // Points at the counter inside bsp, which is set only after the records have been copied.
  int *count;
};

// The lumps in the order in which they are copied out of a loaded file.
constexpr int kLoadOrderCount = BSPLUMP_COUNT;
// Taking the array by reference makes the compiler check its size. A new lump needs a row here as
// well as a name in kLumpNames: a missing row would leave a zeroed slot at the end, and CheckLump
// would divide by its record size of 0.
void LoadOrder(LumpSlot (&slots)[kLoadOrderCount]) {
  const LumpSlot order[kLoadOrderCount] = {
      {BSPLUMP_MODELS, bsp.models, sizeof(BspModel), MAX_MAP_MODELS, "MAX_MAP_MODELS",
       &bsp.nummodels},
      {BSPLUMP_VERTEXES, bsp.vertexes, sizeof(BspVertex), MAX_MAP_VERTS, "MAX_MAP_VERTS",
       &bsp.numvertexes},
      {BSPLUMP_PLANES, bsp.planes, sizeof(BspPlane), MAX_MAP_PLANES, "MAX_MAP_PLANES",
       &bsp.numplanes},
      {BSPLUMP_LEAFS, bsp.leafs, sizeof(BspLeaf), MAX_LEAF_RECORDS, "MAX_LEAF_RECORDS",
       &bsp.numleafs},
      {BSPLUMP_NODES, bsp.nodes, sizeof(BspNode), MAX_MAP_NODES, "MAX_MAP_NODES", &bsp.numnodes},
      {BSPLUMP_TEXINFO, bsp.texinfo, sizeof(BspTexInfo), MAX_MAP_TEXINFO, "MAX_MAP_TEXINFO",
       &bsp.numtexinfo},
      {BSPLUMP_CLIPNODES, bsp.clipnodes, sizeof(BspClipNode), MAX_MAP_CLIPNODES,
       "MAX_MAP_CLIPNODES", &bsp.numclipnodes},
      {BSPLUMP_FACES, bsp.faces, sizeof(BspFace), MAX_MAP_FACES, "MAX_MAP_FACES", &bsp.numfaces},
      {BSPLUMP_MARKSURFACES, bsp.marksurfaces, sizeof(uint16_t), MAX_MAP_MARKSURFACES,
       "MAX_MAP_MARKSURFACES", &bsp.nummarksurfaces},
      {BSPLUMP_SURFEDGES, bsp.surfedges, sizeof(int32_t), MAX_MAP_SURFEDGES, "MAX_MAP_SURFEDGES",
       &bsp.numsurfedges},
      {BSPLUMP_EDGES, bsp.edges, sizeof(BspEdge), MAX_MAP_EDGES, "MAX_MAP_EDGES", &bsp.numedges},
      {BSPLUMP_TEXTURES, bsp.texdata, 1, MAX_MAP_MIPTEX, "MAX_MAP_MIPTEX", &bsp.texdatasize},
      {BSPLUMP_VISIBILITY, bsp.visdata, 1, MAX_VISIBILITY_BYTES, "MAX_VISIBILITY_BYTES",
       &bsp.visdatasize},
      {BSPLUMP_LIGHTING, bsp.lightdata, 1, MAX_LIGHTING_BYTES, "MAX_LIGHTING_BYTES",
       &bsp.lightdatasize},
      {BSPLUMP_ENTITIES, bsp.entdata, 1, MAX_ENTITY_TEXT_BYTES, "MAX_ENTITY_TEXT_BYTES",
       &bsp.entdatasize},
  };
  for (int i = 0; i < kLoadOrderCount; i++) slots[i] = order[i];
}

// The loaded file while LoadBSPFile runs.
struct LoadedFile {
  // Used only in error messages.
  const char *name;
  // Points into the buffer that LoadBSPFile owns, so it is valid only until that buffer is freed.
  const uint8_t *data;
  long length;
  BspHeader header;  // in host order
};

// Checks one lump's directory entry before anything is copied: a whole
// number of records, inside the file, and no more than its table holds.
void CheckLump(const LoadedFile &file, const LumpSlot &slot) {
  // These are read from the header after its conversion to host order; they are signed, so a
  // damaged file can make them negative.
  const int offset = file.header.lumps[slot.lump].offset;
  const int length = file.header.lumps[slot.lump].length;
  // A negative length that is a multiple of the record size passes this test and is caught by the
  // next one.
  if (length % slot.record_size) FatalError("LoadBSPFile: odd lump size");
  // Subtracting the offset from the file length, instead of adding offset and length, keeps the
  // sum from overflowing. In a file of 1000 bytes, offset 990 with length 20 fails because 20 >
  // 10, while offset 1000 with length 0 passes.
  if (offset < 0 || length < 0 || (long)offset > file.length || (long)length > file.length - offset)
    FatalError("LoadBSPFile: %s lump (offset %i, length %i) lies outside the %li bytes of %s",
               kLumpNames[slot.lump], offset, length, file.length, file.name);
  // A lump that fills its table exactly is accepted.
  if (length / slot.record_size > slot.capacity) {
    // The two messages differ only in the unit: bytes for the byte lumps, records for the others.
    if (slot.record_size == 1)
      FatalError("LoadBSPFile: %s lump of %i bytes exceeds %s (%i)", kLumpNames[slot.lump], length,
                 slot.limit_name, slot.capacity);
    FatalError("LoadBSPFile: %s lump of %i records exceeds %s (%i)", kLumpNames[slot.lump],
               length / slot.record_size, slot.limit_name, slot.capacity);
  }
}

// Copies one checked lump into its table; returns the record count (the
// byte size for byte lumps).
int ReadLumpRecords(const LoadedFile &file, const LumpSlot &slot) {
  const BspLump &entry = file.header.lumps[slot.lump];
  // Relies on CheckLump having accepted this slot, since nothing here tests the range again. The
  // bytes arrive in file order and are converted later by SwapBSPLumps.
  if (entry.length) memcpy(slot.table, file.data + entry.offset, entry.length);
  return entry.length / slot.record_size;
}

// Writes one lump at the current end of the output file, followed by 0 to 3
// zero bytes up to the next multiple of 4, and fills its directory entry
// (in file order). A lump of length 0 writes nothing and records the
// current position.
void AppendLump(FILE *f, BspHeader &header, int lump, const void *data, int length) {
  // The current position becomes the lump's offset, so the file must stand at its end when this is
  // called.
  const long position = ftell(f);
  if (position < 0) FatalError("File read failure");
  header.lumps[lump].offset = LeLong((int32_t)position);
  // The directory holds the length without the padding, so a reader gets the exact size back.
  header.lumps[lump].length = LeLong(length);
  if (length == 0) return;
  WriteExact(f, data, length);
  static const uint8_t pad[3] = {0, 0, 0};
  // Length 5 rounds up to 8 and gets 3 zero bytes; length 8 stays 8 and gets none.
  const int padding = ((length + 3) & ~3) - length;
  if (padding) WriteExact(f, pad, padding);
}

inline void SwapFloats(float *v, int n) {
  for (int i = 0; i < n; i++) v[i] = LeFloat(v[i]);
}
inline void SwapShorts(int16_t *v, int n) {
  for (int i = 0; i < n; i++) v[i] = (int16_t)LeShort(v[i]);
}
// The value passes through a signed short with its bits unchanged: where no swap is needed, 40000
// goes in as -25536 and comes back as 40000.
inline void SwapUShort(uint16_t &v) { v = (uint16_t)LeShort((int16_t)v); }

}  // namespace

// The same helpers serve both directions, because swapping bytes twice restores them; to_file
// matters only for the texture count. Lighting, visibility and entity text are plain bytes and are
// not touched. A field added to a record needs a line here.
void SwapBSPLumps(bool to_file) {
  for (int i = 0; i < bsp.nummodels; i++) {
    BspModel &m = bsp.models[i];
    for (int j = 0; j < 4; j++) m.head_nodes[j] = LeLong(m.head_nodes[j]);
    m.vis_leaf_count = LeLong(m.vis_leaf_count);
    m.first_face = LeLong(m.first_face);
    m.face_count = LeLong(m.face_count);
    SwapFloats(m.bounds_min, 3);
    SwapFloats(m.bounds_max, 3);
    SwapFloats(m.origin, 3);
  }
  for (int i = 0; i < bsp.numvertexes; i++) SwapFloats(bsp.vertexes[i].point.v, 3);
  for (int i = 0; i < bsp.numplanes; i++) {
    BspPlane &p = bsp.planes[i];
    SwapFloats(p.normal.v, 3);
    p.distance = LeFloat(p.distance);
    p.type = LeLong(p.type);
  }
  for (int i = 0; i < bsp.numtexinfo; i++) {
    BspTexInfo &t = bsp.texinfo[i];
    SwapFloats(t.s_vector, 4);
    SwapFloats(t.t_vector, 4);
    t.texture_index = LeLong(t.texture_index);
    t.flags = LeLong(t.flags);
  }
  for (int i = 0; i < bsp.numfaces; i++) {
    BspFace &f = bsp.faces[i];
    f.texinfo_index = (int16_t)LeShort(f.texinfo_index);
    f.plane_index = (int16_t)LeShort(f.plane_index);
    f.side = (int16_t)LeShort(f.side);
    f.light_offset = LeLong(f.light_offset);
    f.first_edge = LeLong(f.first_edge);
    f.edge_count = (int16_t)LeShort(f.edge_count);
  }
  for (int i = 0; i < bsp.numnodes; i++) {
    BspNode &n = bsp.nodes[i];
    n.plane_index = LeLong(n.plane_index);
    SwapShorts(n.bounds_min, 3);
    SwapShorts(n.bounds_max, 3);
    SwapShorts(n.children, 2);
    SwapUShort(n.first_face);
    SwapUShort(n.face_count);
  }
  for (int i = 0; i < bsp.numleafs; i++) {
    BspLeaf &l = bsp.leafs[i];
    l.contents = LeLong(l.contents);
    SwapShorts(l.bounds_min, 3);
    SwapShorts(l.bounds_max, 3);
    SwapUShort(l.first_marksurface);
    SwapUShort(l.marksurface_count);
    l.vis_offset = LeLong(l.vis_offset);
  }
  for (int i = 0; i < bsp.numclipnodes; i++) {
    BspClipNode &c = bsp.clipnodes[i];
    c.plane_index = LeLong(c.plane_index);
    SwapShorts(c.children, 2);
  }
  // The texture lump starts with a count word, followed by that many words; only these are
  // converted, and the bytes after them stay as they are.
  if (bsp.texdatasize) {
    // The count that bounds the loop is the host-order one: read before the
    // conversion to file order, after the conversion to host order. Only
    // whole words inside the lump are touched, whatever the count says.
    const int words = bsp.texdatasize / 4;
    int32_t word;
    if (words > 0) {
      // The lump is a byte array, so its words go through memcpy, which needs no alignment.
      memcpy(&word, bsp.texdata, 4);
      // Taken before the word is overwritten below, as only one side of the conversion is in host
      // order.
      int count = to_file ? word : LeLong(word);
      word = LeLong(word);
      memcpy(bsp.texdata, &word, 4);
      // One word is the count itself. A lump of 10 bytes has 2 whole words, so a count of 5 is cut
      // to 1 and only bytes 4 to 7 are converted. A negative count converts nothing.
      if (count > words - 1) count = words - 1;
      for (int i = 0; i < count; i++) {
        memcpy(&word, bsp.texdata + 4 * (i + 1), 4);
        word = LeLong(word);
        memcpy(bsp.texdata + 4 * (i + 1), &word, 4);
      }
    }
  }
  for (int i = 0; i < bsp.nummarksurfaces; i++) SwapUShort(bsp.marksurfaces[i]);
  for (int i = 0; i < bsp.numsurfedges; i++) bsp.surfedges[i] = LeLong(bsp.surfedges[i]);
  for (int i = 0; i < bsp.numedges; i++) {
    SwapUShort(bsp.edges[i].vertices[0]);
    SwapUShort(bsp.edges[i].vertices[1]);
  }
}

// Replaces the contents of the tables and counts in bsp. Records beyond the new counts keep
// whatever they held before, so they must not be read.
void LoadBSPFile(const char *name) {
  char *buffer = nullptr;
  // The buffer belongs to this function from here on and is released with free.
  const long length = LoadWholeFile(name, &buffer);
  // Frees the file buffer on every way out, including a fatal error that
  // unwinds in the test mode.
  struct Guard {
    char *p;
    ~Guard() { free(p); }
  } guard{buffer};

  LoadedFile file{name, reinterpret_cast<const uint8_t *>(buffer), length, {}};
  // The version word comes first, so that a file of another version is named
  // as such even when it is too short for this version's header.
  if (length >= 4) {
    int32_t version;
    memcpy(&version, buffer, 4);
    version = LeLong(version);
    if (version != BSP_FILE_VERSION)
      FatalError("%s is version %i, not %i", name, version, BSP_FILE_VERSION);
  }
  if (length < (long)sizeof(BspHeader))
    FatalError("LoadBSPFile: %s is %li bytes long, shorter than the %i-byte header", name, length,
               (int)sizeof(BspHeader));
  memcpy(&file.header, buffer, sizeof(BspHeader));
  int32_t *words = reinterpret_cast<int32_t *>(&file.header);
  // The header is handled as 31 words: the version, then an offset and a length for each of the 15
  // lumps. The number must change together with BSPLUMP_COUNT.
  for (int i = 0; i < 31; i++) words[i] = LeLong(words[i]);

  // Every lump is checked before the first is copied, so that a rejected
  // file leaves the tables as they were.
  LumpSlot slots[kLoadOrderCount];
  LoadOrder(slots);
  for (const LumpSlot &slot : slots) CheckLump(file, slot);
  // Sets the counts along with the records, which the conversion at the end depends on.
  for (const LumpSlot &slot : slots) *slot.count = ReadLumpRecords(file, slot);

  free(guard.p);
  // Clearing the pointer keeps the guard's destructor from freeing the buffer a second time.
  guard.p = nullptr;
  // Must come after the copying, since it works in place on the tables and their new counts.
  SwapBSPLumps(false);
}

namespace {
// A count outside its table would make the writer read past the table.
void CheckCount(int count, int capacity, const char *counter, const char *limit) {
  // A count equal to the capacity is a full table and passes.
  if (count < 0 || count > capacity)
    FatalError("WriteBSPFile: %s (%i) outside 0..%s (%i)", counter, count, limit, capacity);
}
}  // namespace

// Leaves the tables in file order when it returns, so on a host with another byte order they must
// be converted back or reloaded before further use.
void WriteBSPFile(const char *name) {
  // All counts are checked before the tables are converted and the output is opened, so a bad
  // count stops the run with both untouched.
  CheckCount(bsp.nummodels, MAX_MAP_MODELS, "nummodels", "MAX_MAP_MODELS");
  CheckCount(bsp.numvertexes, MAX_MAP_VERTS, "numvertexes", "MAX_MAP_VERTS");
  CheckCount(bsp.numplanes, MAX_MAP_PLANES, "numplanes", "MAX_MAP_PLANES");
  CheckCount(bsp.numleafs, MAX_LEAF_RECORDS, "numleafs", "MAX_LEAF_RECORDS");
  CheckCount(bsp.numnodes, MAX_MAP_NODES, "numnodes", "MAX_MAP_NODES");
  CheckCount(bsp.numtexinfo, MAX_MAP_TEXINFO, "numtexinfo", "MAX_MAP_TEXINFO");
  CheckCount(bsp.numclipnodes, MAX_MAP_CLIPNODES, "numclipnodes", "MAX_MAP_CLIPNODES");
  CheckCount(bsp.numfaces, MAX_MAP_FACES, "numfaces", "MAX_MAP_FACES");
  CheckCount(bsp.nummarksurfaces, MAX_MAP_MARKSURFACES, "nummarksurfaces", "MAX_MAP_MARKSURFACES");
  CheckCount(bsp.numsurfedges, MAX_MAP_SURFEDGES, "numsurfedges", "MAX_MAP_SURFEDGES");
  CheckCount(bsp.numedges, MAX_MAP_EDGES, "numedges", "MAX_MAP_EDGES");
  CheckCount(bsp.texdatasize, MAX_MAP_MIPTEX, "texdatasize", "MAX_MAP_MIPTEX");
  CheckCount(bsp.visdatasize, MAX_VISIBILITY_BYTES, "visdatasize", "MAX_VISIBILITY_BYTES");
  CheckCount(bsp.lightdatasize, MAX_LIGHTING_BYTES, "lightdatasize", "MAX_LIGHTING_BYTES");
  CheckCount(bsp.entdatasize, MAX_ENTITY_TEXT_BYTES, "entdatasize", "MAX_ENTITY_TEXT_BYTES");

  BspHeader header;
  memset(&header, 0, sizeof header);
  // Has to precede the first AppendLump, which writes the table bytes as they are.
  SwapBSPLumps(true);
  header.version = LeLong(BSP_FILE_VERSION);

  SafeFileWriter out(name);
  FILE *f = out.file();
  // Holds the place of the header, whose directory is still empty, so that the first lump starts
  // right behind it.
  WriteExact(f, &header, sizeof header);

  // The order of these calls sets only the layout in the file; readers find a lump through its
  // directory entry.
  AppendLump(f, header, BSPLUMP_PLANES, bsp.planes, bsp.numplanes * (int)sizeof(BspPlane));
  AppendLump(f, header, BSPLUMP_LEAFS, bsp.leafs, bsp.numleafs * (int)sizeof(BspLeaf));
  AppendLump(f, header, BSPLUMP_VERTEXES, bsp.vertexes, bsp.numvertexes * (int)sizeof(BspVertex));
  AppendLump(f, header, BSPLUMP_NODES, bsp.nodes, bsp.numnodes * (int)sizeof(BspNode));
  AppendLump(f, header, BSPLUMP_TEXINFO, bsp.texinfo, bsp.numtexinfo * (int)sizeof(BspTexInfo));
  AppendLump(f, header, BSPLUMP_FACES, bsp.faces, bsp.numfaces * (int)sizeof(BspFace));
  AppendLump(f, header, BSPLUMP_CLIPNODES, bsp.clipnodes,
             bsp.numclipnodes * (int)sizeof(BspClipNode));
  AppendLump(f, header, BSPLUMP_MARKSURFACES, bsp.marksurfaces,
             bsp.nummarksurfaces * (int)sizeof(uint16_t));
  AppendLump(f, header, BSPLUMP_SURFEDGES, bsp.surfedges, bsp.numsurfedges * (int)sizeof(int32_t));
  AppendLump(f, header, BSPLUMP_EDGES, bsp.edges, bsp.numedges * (int)sizeof(BspEdge));
  AppendLump(f, header, BSPLUMP_MODELS, bsp.models, bsp.nummodels * (int)sizeof(BspModel));
  AppendLump(f, header, BSPLUMP_LIGHTING, bsp.lightdata, bsp.lightdatasize);
  AppendLump(f, header, BSPLUMP_VISIBILITY, bsp.visdata, bsp.visdatasize);
  AppendLump(f, header, BSPLUMP_ENTITIES, bsp.entdata, bsp.entdatasize);
  AppendLump(f, header, BSPLUMP_TEXTURES, bsp.texdata, bsp.texdatasize);

  // By now AppendLump has filled in the offsets and lengths, in file order, so the header can
  // overwrite its placeholder as it is.
  if (fseek(f, 0, SEEK_SET) != 0) FatalError("File read failure");
  WriteExact(f, &header, sizeof header);
  // Comes last, after the final header has been written without an error.
  out.Commit();
}

// Prints the record count and the size in bytes, without header and padding. The tables must be in
// host order, because the texture count is read from the lump itself.
void ReportBSPSizes() {
  printf("%5i planes       %6i\n", bsp.numplanes, bsp.numplanes * (int)sizeof(BspPlane));
  printf("%5i vertexes     %6i\n", bsp.numvertexes, bsp.numvertexes * (int)sizeof(BspVertex));
  printf("%5i nodes        %6i\n", bsp.numnodes, bsp.numnodes * (int)sizeof(BspNode));
  printf("%5i texinfo      %6i\n", bsp.numtexinfo, bsp.numtexinfo * (int)sizeof(BspTexInfo));
  printf("%5i faces        %6i\n", bsp.numfaces, bsp.numfaces * (int)sizeof(BspFace));
  printf("%5i clipnodes    %6i\n", bsp.numclipnodes, bsp.numclipnodes * (int)sizeof(BspClipNode));
  printf("%5i leafs        %6i\n", bsp.numleafs, bsp.numleafs * (int)sizeof(BspLeaf));
  printf("%5i marksurfaces %6i\n", bsp.nummarksurfaces,
         bsp.nummarksurfaces * (int)sizeof(uint16_t));
  printf("%5i surfedges    %6i\n", bsp.numsurfedges, bsp.numsurfedges * (int)sizeof(int32_t));
  printf("%5i edges        %6i\n", bsp.numedges, bsp.numedges * (int)sizeof(BspEdge));
  // An empty lump has no count word to read.
  if (bsp.texdatasize == 0) {
    printf("    0 textures          0\n");
  } else {
    int32_t count;
    memcpy(&count, bsp.texdata, 4);
    printf("%5i textures     %6i\n", count, bsp.texdatasize);
  }
  printf("      lightdata    %6i\n", bsp.lightdatasize);
  printf("      visdata      %6i\n", bsp.visdatasize);
  printf("      entdata      %6i\n", bsp.entdatasize);
}
