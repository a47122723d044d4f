/*
 * Defines the compiler's global state and returns it to its start-of-process values. ResetCompiler
 * is the entry point: it resets the common state and BSP tables, then the settings and registries,
 * and hands the stage tables to CompilerWork::Reset, which calls each part's own Reset. Parts that
 * own files or heap lists release them on the way; plain record pointers are only dropped.
 */
#include "compiler/state.h"

#include <cstdio>
#include <cstring>

CompilerRun run;
CompilerRegistries registry;
CompilerWork work;

void BrushWork::Reset() { *this = BrushWork{}; }

void CsgWork::Reset() {
  std::memset(planefaces, 0, sizeof planefaces);
  outside_list = nullptr;
  inside_list = nullptr;
  brushfaces = 0;
  csgfaces = 0;
  mergedfaces = 0;
  // Each list is owned by its unique_ptr, so this destroys it, unlike the raw face pointers above.
  for (auto &list : merge_lists) list.reset();
  outside.clear();
  carving.clear();
  piece_extent = 0;
  extra.clear();
  runs.clear();
  sorted_runs.clear();
  reordered.clear();
  exit_starts.clear();
  plain_carve = false;
}

void FaceEdgeWork::Reset() {
  vertex_hash.Clear();
  edge_index.Clear();
  std::memset(edge_users, 0, sizeof edge_users);
  model_first_edge = 1;
  stats_first_face = 0;
}

void MapWork::Reset() {
  map_cursor = nullptr;
  map_line = 1;
  token_buffer.assign(MAX_MAP_TOKEN + 1, 0);
  // Taken again after assign, which may have moved the buffer.
  map_token = token_buffer.data();
  parsing_file = nullptr;
}

void OutsideWork::Reset() {
  fill_stamp = 0;
  outleafs = 0;
  leak_occupant = 0;
  leak_leaf = nullptr;
  trail_budget = TRAIL_BUDGET_START;
  last_trail_portal = nullptr;
  leak_file = nullptr;
  world_leak_entity = -1;
  leak_writer.reset();  // an unfinished trail's temporary file goes
}

void PlaneWork::Reset() { plane_cells.clear(); }

void PortalFileWork::Reset() { *this = PortalFileWork{}; }

void BspWork::Reset() {
  stats = BspStats{};
  chooser_faces.clear();
  chooser_surfaces.clear();
}

// The lines, points and working face past the counts are written before they
// are read.
void TjuncWork::Reset() {
  numwedges = 0;
  numwverts = 0;
  // The buckets point into wedges, so they must empty together with numwedges.
  std::memset(edge_hash, 0, sizeof edge_hash);
  hash_origin = Vector3{};
  hash_factor[0] = hash_factor[1] = hash_factor[2] = 0;
  mended_list = nullptr;
  edges_added = 0;
  faces_added = 0;
}

void WadWork::Reset() {
  // WadArchive has no destructor that closes its FILE, so this must come before clear. TEX_AddWad
  // appends an entry before opening it, hence the null test.
  for (WadArchive &archive : wad_archives)
    if (archive.file) std::fclose(archive.file);
  wad_archives.clear();
}

void WriteBspWork::Reset() {
  // 0 is a valid plane index, so "not written" needs -1.
  for (int &i : plane_file_index) i = -1;
  model_first_face = 0;
  clip_head_node = 0;
}

void CompilerWork::Reset() {
  brush.Reset();
  csg.Reset();
  faceedges.Reset();
  map.Reset();
  outside.Reset();
  planes.Reset();
  portalfile.Reset();
  void_node = Node{};
  bsp.Reset();
  tjunc.Reset();
  wad.Reset();
  record_counts = RecordCounts{};
  writebsp.Reset();
}

void ResetCompiler() {
  ResetCommonState();
  ResetBspTables();
  run = CompilerRun{};
  // The map brushes and pairs of a previous compile are not freed: records
  // live until the process ends.
  std::memset(&registry, 0, sizeof registry);
  work.Reset();
}
