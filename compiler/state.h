// The compiler's process-wide state: the run settings and run state, the
// registries that the map input fills and the hull passes share, and the
// working tables of the stages.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/faceedges.h"
#include "compiler/merge.h"
#include "compiler/records.h"
#include "compiler/tjunc.h"
#include "compiler/winding.h"

// Settings from the command line and the state of the current compile.
struct CompilerRun {
  int draw = 0;                       // -draw: accepted, no effect
  int notjunc = 0;                    // -notjunc
  int nofill = 0;                     // -nofill
  int noclip = 0;                     // -noclip
  int onlyents = 0;                   // -onlyents
  int verbose_all = 0;                // -verbose
  int usehulls = 0;                   // -usehulls
  int only_hull = 0;                  // -hullnum n: only clip hull n; 0 for all hulls
  int subdivide_limit = 240;          // -subdivide n
  int leakfail = 0;                   // -leakfail: a leaking world ends the run with status 2
  int leakshort = 0;                  // -leakshort: the shortest leak trail, entity to void
  std::vector<std::string> wadpaths;  // -wadpath DIR, repeatable: archive folders
  char bsp_path[PATH_BUFFER] = {};
  char hull_path[PATH_BUFFER] = {};
  char portal_path[PATH_BUFFER] = {};
  char leak_path[PATH_BUFFER] = {};
  int is_world = 0;  // 1 while entity 0 is compiled
};

extern CompilerRun run;

// The failure of a write of the text outputs beside the BSP file (portal file,
// leak trail), with the file's name: a full disk is an error, not a cut file.
inline constexpr const char *TEXT_WRITE_FAILURE = "Couldn't write %s";

// Tables filled by the map input and by brush building; never reset within a run.
struct CompilerRegistries {
  Plane plane_table[MAX_MAP_PLANES];
  int numbrushplanes;
  char miptex_table[MAX_MAP_TEXINFO][16];
  int nummiptex;
  Entity entities[MAX_MAP_ENTITIES];
  int num_entities;
  MapBrush mapbrush_table[MAX_MAP_BRUSHES];
  int mapbrush_count;
};

extern CompilerRegistries registry;

// Working tables of the compile stages, one part per stage. They hold what a
// stage keeps between its calls (lists, counters, indexes, scratch arrays);
// Reset returns a part, CompilerWork::Reset every part, to its
// start-of-process state.

// Brush building: the working state of the brush being built. The lists grow
// with the brush: a many-sided brush grown for a clip hull has many bevel
// planes, corners and edges, and each is kept in the order it was recorded.
struct BrushPlane {
  Plane plane;
  int texinfo;
};
struct BrushWork {
  std::vector<BrushPlane> brush_planes;
  int numbrushfaces;
  Face *brush_faces;
  Vector3 brush_mins, brush_maxs;
  std::vector<Vector3> hull_points;
  std::vector<Vector3> hull_corners;  // eight per hull point
  int num_hull_points;
  std::vector<std::array<int, 2>> hull_edges;
  int num_hull_edges;
  void Reset();
};

// Constructive solid geometry.
struct CsgWork {
  Face *planefaces[MAX_MAP_PLANES];
  Face *outside_list;
  Face *inside_list;
  int brushfaces;
  int csgfaces;
  int mergedfaces;
  // The per-plane lists while CSGFaces saves faces; moved into planefaces at
  // the end, in the order the plain lists would have.
  std::unique_ptr<MergeList> merge_lists[MAX_MAP_PLANES];
  // The carving of one brush's faces by the others (CarveByBrush): the
  // outside list as an array from its head (outside), each face with the box
  // of its points; the faces of the carving brush (carving); the new pieces
  // of one carve (extra) and its runs of pieces by the face they left the
  // brush at, in array order and sorted (runs, sorted_runs, exit_starts);
  // the array being rebuilt (reordered).
  struct Piece {
    Face *face;
    float mins[3], maxs[3];
    int planeindex, sideflag;  // the face's, at hand
  };
  // A face of the carving brush: its plane and facing, and for the quick side
  // test of a box the normal's positive and negative parts (the others 0)
  // and the bounds that settle it.
  struct CarvingPlane {
    double pos[3], neg[3];
    double back_below, front_above;
    const Plane *plane;
    int planeindex, sideflag;
  };
  // The largest coordinate (in size) of the pieces of the brush being carved.
  float piece_extent;
  std::vector<CarvingPlane> carving;
  // Pieces [begin, end) of the outside array (or of the new pieces, extra)
  // that fell outside carving face exit (the face count: left inside).
  struct PieceRun {
    uint32_t begin, end;
    int exit;
    bool extra;
  };
  std::vector<Piece> outside;
  std::vector<Piece> extra;
  std::vector<PieceRun> runs;
  std::vector<PieceRun> sorted_runs;
  std::vector<Piece> reordered;
  std::vector<int> exit_starts;
  // Tests only: carve with the plain list walk of CarveFaces instead of the
  // array carve (both give the same pieces in the same order).
  bool plain_carve = false;
  void Reset();
};

// Shared vertices and edges of the faces written to the BSP tables. The
// vertex hash has one record per new vertex of a model; a model can never
// need more than the vertex lump holds.
inline constexpr int VERTEX_HASH_POOL_SIZE = MAX_MAP_VERTS + 1;
struct HashVertex {
  int next;  // next record of the bucket, -1 at the end
  Vector3 point;
  int num;  // BSP vertex number
};
struct VertexHash {
  int buckets[VERTEX_HASH_SIZE];
  HashVertex pool[VERTEX_HASH_POOL_SIZE];
  int used;
  float scale[2];  // columns (rows) per unit on x (y)
  float width;     // columns per row
  void Clear();    // empty, with the scale of the hashed square
};
// The edges of the current model, chained per (start, end) vertex pair in
// increasing edge number, so that GetEdge finds the lowest-numbered candidate
// without scanning every edge of the model.
inline constexpr int EDGE_HASH_BITS = 16;
inline constexpr int EDGE_HASH_SIZE = 1 << EDGE_HASH_BITS;
struct EdgeIndex {
  int head[EDGE_HASH_SIZE];  // lowest edge of the chain, -1 when empty
  int tail[EDGE_HASH_SIZE];  // highest edge of the chain
  int next[MAX_MAP_EDGES];   // next higher edge of the same chain, -1 at the end
  void Clear();
};
struct FaceEdgeWork {
  VertexHash vertex_hash;
  EdgeIndex edge_index;
  // Faces that made ([0]) and reused ([1]) each edge.
  Face *edge_users[MAX_MAP_EDGES][2];
  int model_first_edge = 1;
  int stats_first_face = 0;
  void Reset();
};

// The map tokenizer. Longest unquoted token (a bare word: numbers, brackets,
// texture names, which have tighter limits of their own):
inline constexpr int MAX_MAP_TOKEN = 127;
// Longest quoted token: the longest value that one pair line of the entity
// text can carry ("{\n", an empty key, the quotes, the space, "}\n" and the
// lump's terminating zero take the other 11 bytes). Editors write long values
// (archive lists, messages); the entity text is their only real bound.
inline constexpr int MAX_QUOTED_TOKEN = MAX_ENTITY_TEXT_BYTES - 11;
struct MapWork {
  const char *map_cursor;
  int map_line;
  // The last token, zero-terminated, in a buffer that grows as a quoted
  // token needs; map_token points at it once a token has been read.
  std::vector<char> token_buffer = std::vector<char>(MAX_MAP_TOKEN + 1, 0);
  char *map_token = token_buffer.data();
  // The file being parsed, named by the second line of a fatal error while
  // the map is parsed; nullptr outside the parse.
  const char *parsing_file = nullptr;
  void Reset();
};

// The outside fill and the leak trail.
inline constexpr int TRAIL_BUDGET_START = INT_MAX;
struct OutsideWork {
  int fill_stamp = 0;
  int outleafs = 0;
  int leak_occupant = 0;
  Node *leak_leaf = nullptr;  // the occupied leaf that the leaking flood reached
  int trail_budget = TRAIL_BUDGET_START;
  Portal *last_trail_portal = nullptr;
  // The leak trail, written whole to a temporary file (a failed write is an
  // error, never a cut trail) while FillOutside runs in the hull 0 pass.
  std::unique_ptr<SafeFileWriter> leak_writer;
  FILE *leak_file = nullptr;
  // Entity reached by the leak of the hull 0 fill; -1 while none was found.
  int world_leak_entity = -1;
  void Reset();
};

// The plane index: entries whose distance is not finite can never match
// anything (the difference is NaN or infinite); they are kept out of it.
struct PlaneWork {
  std::unordered_map<uint64_t, std::vector<int>> plane_cells;
  void Reset();
};

// The portal file being written.
struct PortalFileWork {
  int portal_leaf_count = 0;
  int portal_count = 0;
  FILE *portal_file = nullptr;
  void Reset();
};

// The BSP build: statistics and the scratch arrays of the fewest-splits
// chooser, kept between calls so that the hot loop never allocates.
struct BspStats {
  int midsplit;
  int splitnodes;
  int solidleafs;
  int emptyleafs;
  int waterleafs;
  int leaffaces;
  int nodefaces;
};
struct ChooserFace {
  const Face *face;
  float mins[3], maxs[3];  // bounds of the face's points
};
struct ChooserSurface {
  Surface *surf;
  const Plane *plane;
  int firstface, numfaces;
  float mins[3], maxs[3];  // bounds of all its faces' points
};
struct BspWork {
  BspStats stats;
  std::vector<ChooserFace> chooser_faces;
  std::vector<ChooserSurface> chooser_surfaces;
  void Reset();
};

// T-junction mending. The working face: a Face with room for many more points.
struct MendFace {
  int32_t planeindex;
  int32_t sideflag;
  int32_t texinfo;
  int32_t contents[2];
  Face *original;
  int32_t fileface;
  int32_t numpoints;
  Vector3 points[MAX_MEND_POINTS];
};
inline constexpr int TJUNC_NUM_HASH = 1024;
struct TjuncWork {
  WorldEdge wedges[MAXWEDGES];
  int numwedges = 0;
  EdgePoint wverts[MAXWVERTS];
  int numwverts = 0;
  WorldEdge *edge_hash[TJUNC_NUM_HASH];
  Vector3 hash_origin;
  float hash_factor[3];
  MendFace mend_face;
  Face *mended_list = nullptr;
  int edges_added = 0;
  int faces_added = 0;
  void Reset();
};

// Texture archives. One open archive and its directory: a world may name
// several archives; they are kept in list order, and a texture comes from the
// first that holds it. Each stays open from its loading to the end of the run.
struct WadEntry {
  int32_t dataoffset;
  int32_t datasize;
  char entryname[16];  // upper case, zero-padded; no terminator at 16 characters
};
struct WadArchive {
  FILE *file = nullptr;
  std::string path;
  std::vector<WadEntry> directory;
};
struct WadWork {
  std::vector<WadArchive> wad_archives;
  void Reset();
};

// The BSP writer.
struct WriteBspWork {
  // Index of each compiler plane's copy in the plane lump for the tree being
  // written; -1 when not written yet.
  int plane_file_index[MAX_MAP_PLANES];
  // First face of the next drawing model.
  int model_first_face = 0;
  // First clip node of the current clip tree.
  int clip_head_node = 0;
  void Reset();
};

struct CompilerWork {
  BrushWork brush;
  CsgWork csg;
  FaceEdgeWork faceedges;
  MapWork map;
  OutsideWork outside;
  PlaneWork planes;
  PortalFileWork portalfile;
  // The node beyond the outside of the tree; the six sides of the portal box
  // lead to it.
  Node void_node;
  BspWork bsp;
  TjuncWork tjunc;
  WadWork wad;
  // Live and peak counts of the allocated records.
  RecordCounts record_counts;
  WriteBspWork writebsp;

  // Start-of-process state of every part. The outside part drops an
  // unfinished leak trail's temporary file, the archive part closes the
  // archives.
  void Reset();
};

extern CompilerWork work;

// Restores the start-of-process state of the whole compiler: run settings,
// registries, working tables, BSP tables and common state. Tests call it
// before each case.
void ResetCompiler();
