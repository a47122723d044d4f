// The BSP file of version 29: records, lump numbers, capacities, the
// process-wide tables that hold a file in memory, and load/write.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

inline constexpr int BSP_FILE_VERSION = 29;

// ---- Capacities of the in-memory tables ------------------------------------
inline constexpr int MAX_MAP_MODELS = 256;
inline constexpr int MAX_MAP_PLANES = 8192;
inline constexpr int MAX_MAP_VERTS = 65535;
inline constexpr int MAX_MAP_NODES = 32767;
inline constexpr int MAX_MAP_TEXINFO = 4096;
inline constexpr int MAX_MAP_FACES = 65535;
inline constexpr int MAX_MAP_CLIPNODES = 32767;
inline constexpr int MAX_LEAF_RECORDS = 32767;
inline constexpr int MAX_MAP_MARKSURFACES = 65535;
inline constexpr int MAX_MAP_EDGES = 256000;
inline constexpr int MAX_MAP_SURFEDGES = 512000;
inline constexpr int MAX_MAP_MIPTEX = 2097152;        // texture lump bytes
inline constexpr int MAX_VISIBILITY_BYTES = 1048576;  // visibility lump bytes
inline constexpr int MAX_LIGHTING_BYTES = 1048576;    // lighting lump bytes
inline constexpr int MAX_ENTITY_TEXT_BYTES = 65536;   // entity lump bytes

// ---- Lump numbers ----------------------------------------------------------
enum BspLumpNumber {
  BSPLUMP_ENTITIES = 0,
  BSPLUMP_PLANES = 1,
  BSPLUMP_TEXTURES = 2,
  BSPLUMP_VERTEXES = 3,
  BSPLUMP_VISIBILITY = 4,
  BSPLUMP_NODES = 5,
  BSPLUMP_TEXINFO = 6,
  BSPLUMP_FACES = 7,
  BSPLUMP_LIGHTING = 8,
  BSPLUMP_CLIPNODES = 9,
  BSPLUMP_LEAFS = 10,
  BSPLUMP_MARKSURFACES = 11,
  BSPLUMP_EDGES = 12,
  BSPLUMP_SURFEDGES = 13,
  BSPLUMP_MODELS = 14,
  BSPLUMP_COUNT = 15
};

// ---- Contents codes (leaf contents; also brush and face contents) ----------
inline constexpr int LEAF_EMPTY = -1;
inline constexpr int LEAF_SOLID = -2;
inline constexpr int LEAF_WATER = -3;
inline constexpr int LEAF_SLIME = -4;
inline constexpr int LEAF_LAVA = -5;
inline constexpr int LEAF_SKY = -6;

// Texture info flag: sky or liquid texture, no light map.
inline constexpr int TEXFLAG_SPECIAL = 1;

// ---- Plane types (BspPlane.type) -------------------------------------------
// 0 to 2: the normal is the unit vector of that axis; 3 to 5: the normal is
// mostly along that axis. Walks that find a point's side test an axial
// plane's coordinate directly.
enum PlaneType {
  PLANE_AXIAL_X = 0,
  PLANE_AXIAL_Y = 1,
  PLANE_AXIAL_Z = 2,
  PLANE_MOSTLY_X = 3,
  PLANE_MOSTLY_Y = 4,
  PLANE_MOSTLY_Z = 5
};

// ---- Light maps ------------------------------------------------------------
// Light style slots of a face (BspFace.styles), filled in order.
inline constexpr int MAX_FACE_STYLES = 4;
// The style value of a free slot: no map in it.
inline constexpr int NO_LIGHT_STYLE = 255;
// Largest extent of a face's light map, in sample steps on either axis: a
// map has at most 18 x 18 samples.
inline constexpr int MAX_LIGHTMAP_EXTENT = 17;
// Largest number of light-map samples the lighting tool keeps for one face
// and style: 36 x 36, the samples of the largest map (18 x 18) taken twice
// per axis by extra sampling. It sizes a face's sample points and each style
// slot's map; a map to be stored with more samples than this is fatal.
inline constexpr int MAX_LIGHTMAP_SIZE = 1296;

// ---- Start values of bounds searches ---------------------------------------
// A search for the smallest and largest coordinate starts at +99999 and
// -99999 (brush, brush set, surface and partition chooser bounds).
inline constexpr float BOUNDS_SEARCH_START = 99999;
// The extent of a face along a texture axis (face subdivision) starts at
// +9999 and -9999.
inline constexpr double TEXTURE_EXTENT_SEARCH_START = 9999;
// A face's light-map frame starts its smallest texture coordinate at 999999
// and its largest at -99999: the two starts differ.
inline constexpr float LIGHTMAP_COORD_MIN_START = 999999;
inline constexpr float LIGHTMAP_COORD_MAX_START = -99999;

// ---- Records (packed, little-endian on disk) -------------------------------
struct BspLump {
  int32_t offset;
  int32_t length;
};

struct BspHeader {
  int32_t version;
  BspLump lumps[BSPLUMP_COUNT];
};

struct BspPlane {
  Vector3 normal;
  float distance;
  int32_t type;
};

struct BspVertex {
  Vector3 point;
};

struct BspNode {
  int32_t plane_index;
  int16_t children[2];  // >= 0 node index, < 0 leaf ~child
  int16_t bounds_min[3];
  int16_t bounds_max[3];
  uint16_t first_face;
  uint16_t face_count;
};

struct BspLeaf {
  int32_t contents;
  int32_t vis_offset;  // -1: no visibility row
  int16_t bounds_min[3];
  int16_t bounds_max[3];
  uint16_t first_marksurface;
  uint16_t marksurface_count;
  uint8_t ambient_levels[4];
};

struct BspClipNode {
  int32_t plane_index;
  int16_t children[2];  // >= 0 clip node index, < 0 contents code
};

struct BspFace {
  int16_t plane_index;
  int16_t side;
  int32_t first_edge;
  int16_t edge_count;
  int16_t texinfo_index;
  uint8_t styles[MAX_FACE_STYLES];  // NO_LIGHT_STYLE: no map in the slot
  int32_t light_offset;             // -1: no light map
};

struct BspEdge {
  uint16_t vertices[2];
};

struct BspTexInfo {
  float s_vector[4];  // x, y, z, offset
  float t_vector[4];
  int32_t texture_index;
  int32_t flags;
};

struct BspModel {
  float bounds_min[3];
  float bounds_max[3];
  float origin[3];
  int32_t head_nodes[4];
  int32_t vis_leaf_count;
  int32_t first_face;
  int32_t face_count;
};

// Start of the textures lump; texture_offsets has texture_count entries.
struct BspMipTexLump {
  int32_t texture_count;
  int32_t texture_offsets[1];
};

// Head of one texture record as copied from a WAD2 archive (neither program
// looks inside it; tools and tests do).
struct BspMipTex {
  char name[16];
  uint32_t width;
  uint32_t height;
  uint32_t offsets[4];
};

static_assert(sizeof(BspLump) == 8);
static_assert(sizeof(BspHeader) == 124);
static_assert(sizeof(BspPlane) == 20);
static_assert(sizeof(BspVertex) == 12);
static_assert(sizeof(BspNode) == 24);
static_assert(sizeof(BspLeaf) == 28);
static_assert(sizeof(BspClipNode) == 8);
static_assert(sizeof(BspFace) == 20);
static_assert(sizeof(BspEdge) == 4);
static_assert(sizeof(BspTexInfo) == 40);
static_assert(sizeof(BspModel) == 64);
static_assert(sizeof(BspMipTex) == 40);

// ---- The process-wide tables -------------------------------------------------
// One table per lump with its count (records) or size (bytes). Every program
// read and write these directly.
struct BspTables {
  int nummodels;
  BspModel models[MAX_MAP_MODELS];
  int numvertexes;
  BspVertex vertexes[MAX_MAP_VERTS];
  int numplanes;
  BspPlane planes[MAX_MAP_PLANES];
  int numleafs;
  BspLeaf leafs[MAX_LEAF_RECORDS];
  int numnodes;
  BspNode nodes[MAX_MAP_NODES];
  int numtexinfo;
  BspTexInfo texinfo[MAX_MAP_TEXINFO];
  int numclipnodes;
  BspClipNode clipnodes[MAX_MAP_CLIPNODES];
  int numfaces;
  BspFace faces[MAX_MAP_FACES];
  int nummarksurfaces;
  uint16_t marksurfaces[MAX_MAP_MARKSURFACES];
  int numsurfedges;
  int32_t surfedges[MAX_MAP_SURFEDGES];
  int numedges;
  BspEdge edges[MAX_MAP_EDGES];
  int texdatasize;
  alignas(4) uint8_t texdata[MAX_MAP_MIPTEX];
  int visdatasize;
  uint8_t visdata[MAX_VISIBILITY_BYTES];
  int lightdatasize;
  uint8_t lightdata[MAX_LIGHTING_BYTES];
  int entdatasize;  // counts the terminating zero
  char entdata[MAX_ENTITY_TEXT_BYTES];
};

extern BspTables bsp;

// Empties every table (all zero), as at the start of the process.
void ResetBspTables();

// Replaces every table with the file's contents, in host order. Fatal on a
// wrong version, an odd lump size, or a lump outside the file or beyond its
// table's capacity.
void LoadBSPFile(const char *name);
// Writes all tables as a BSP file (through a temporary file renamed over the
// destination when complete); leaves the tables in file byte order. Fatal
// before anything is written when a count lies outside 0..its capacity.
void WriteBSPFile(const char *name);
// Converts every multi-byte field of every record lump: to file order when
// to_file is true, to host order otherwise.
void SwapBSPLumps(bool to_file);
// Prints the counts and byte sizes of the tables.
void ReportBSPSizes();
