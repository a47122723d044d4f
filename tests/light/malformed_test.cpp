// Malformed BSP files given to the real glowen: each case damages one field
// of a small valid file (a lit box room) and expects a clean fatal error
// (exit status 1, the banner, a message that names what is wrong), a run of
// a few seconds, and the file on disk left exactly as it was. A second table
// holds damage that the tool tolerates by design (visibility rows that run
// past their lump, entity text without its closing zero, a face of 1000
// edges): those files are lit and written back.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bspbuild.h"
#include "common/bspfile.h"
#include "light/settings.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using bspbuild::Vec;

using testkit::kFatalBanner;
// Every malformed file must be refused well within this time.
constexpr double kSecondsAllowed = 20;

// ---- The file and its fields -------------------------------------------------

// A box room from (0, 0, 0) to (128, 128, 96) with a light and a vised leaf.
std::string BuildRoomFile(const fs::path &path) {
  ResetLight();
  bspbuild::BuildBoxRoom(Vec(0, 0, 0), Vec(128, 128, 96), true);
  bspbuild::SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\" \"64 64 "
      "48\"\n\"light\" "
      "\"200\"\n}\n");
  bspbuild::WriteBsp(path.string());
  // The bytes come back from disk rather than from the tables, so each case damages exactly what
  // WriteBsp produced, with real offsets in the header.
  return testkit::ReadFile(path);
}

// One entry of the lump directory, in the file's own layout: GetLump and SetLump copy it byte for
// byte, so the two fields must keep their order and 32-bit width. They are signed, which lets a
// case store a negative offset or length.
struct LumpEntry {
  int32_t offset;
  int32_t length;
};

// The directory follows the 4-byte version word with 8 bytes per lump, so lump 2 has its entry at
// byte 20. There is no bounds check: the string must still hold the whole header, so a case that
// cuts the file must not call this afterwards.
LumpEntry GetLump(const std::string &file, int lump) {
  LumpEntry entry;
  memcpy(&entry, file.data() + 4 + 8 * lump, sizeof entry);
  return entry;
}

// Rewrites the directory entry alone. The lump's data and the file size stay as they are, which is
// how a case can claim a range that the file does not have.
void SetLump(std::string &file, int lump, int32_t offset, int32_t length) {
  const LumpEntry entry{offset, length};
  memcpy(file.data() + 4 + 8 * lump, &entry, sizeof entry);
}

// Edits record index of a lump in place through fn.
template <class Record>
void Edit(std::string &file, int lump, int index, const std::function<void(Record &)> &fn) {
  const LumpEntry entry = GetLump(file, lump);
  const size_t at = (size_t)entry.offset + (size_t)index * sizeof(Record);
  // ASSERT_LE can stand here because the function returns void. On failure it leaves Edit with the
  // bytes untouched, but the calling case carries on and glowen then runs on a file without that
  // damage.
  ASSERT_LE(at + sizeof(Record), (size_t)entry.offset + (size_t)entry.length)
      << "no record " << index;
  // The record goes through a local copy because a position inside the string need not be aligned
  // for Record.
  Record record;
  memcpy(&record, file.data() + at, sizeof record);
  fn(record);
  memcpy(file.data() + at, &record, sizeof record);
}

// Reads a record without changing the file. As it returns a value it cannot use ASSERT, so a
// record that would run past the end of the file comes back zeroed. The limit is the end of the
// file, not the end of the lump as in Edit.
template <class Record>
Record Get(const std::string &file, int lump, int index) {
  const LumpEntry entry = GetLump(file, lump);
  Record record{};
  const size_t at = (size_t)entry.offset + (size_t)index * sizeof(Record);
  if (at + sizeof(Record) <= file.size()) memcpy(&record, file.data() + at, sizeof record);
  return record;
}

// Appends bytes (padded to 4) at the end of the file as the new data of lump.
void ReplaceLump(std::string &file, int lump, const std::string &bytes) {
  while (file.size() % 4) file.push_back('\0');
  // The entry must be set before the bytes are appended, since the current size is the offset of
  // the new data. A file of 1001 bytes is first padded to 1004, and the lump then starts at 1004.
  // The old data stay in the file with no entry pointing at them, and the length counts only the
  // new bytes.
  SetLump(file, lump, (int32_t)file.size(), (int32_t)bytes.size());
  file += bytes;
}

// Overwrites four existing bytes and never grows the string, so at + 4 must not exceed its size.
void SetWord(std::string &file, size_t at, int32_t value) { memcpy(file.data() + at, &value, 4); }

// A textures lump of one entry named wall, of bytes bytes, whose head claims
// width x height texels with its first image at first (the others follow it
// as in a whole entry).
std::string TexturesLump(int32_t width, int32_t height, int32_t first, int bytes) {
  // Eight bytes come before the entry: the count and one offset. The entry's head takes 40 bytes
  // (name 16, width and height 8, four image offsets 16), so first = 40 puts image 0 right behind
  // it. A whole 16 x 16 entry then needs 40 + 256 + 64 + 16 + 4 = 380 bytes, the size that two of
  // the cases pass.
  std::string lump(8 + (size_t)bytes, '\0');
  SetWord(lump, 0, 1);
  // Offsets in this list count from the start of the lump, and the entry begins right after the
  // list at byte 8.
  SetWord(lump, 4, 8);
  memcpy(lump.data() + 8, "wall", 4);
  SetWord(lump, 8 + 16, width);
  SetWord(lump, 8 + 20, height);
  // Image offsets count from the start of the entry, not of the lump. For 16 x 16 and first = 40
  // they come out as 40, 296, 360 and 376.
  int32_t at = first;
  for (int level = 0; level < 4; level++) {
    SetWord(lump, 8 + 24 + 4 * (size_t)level, at);
    at += (width >> level) * (height >> level);
  }
  return lump;
}

// ---- Cases ----------------------------------------------------------------------

struct BadFile {
  // Becomes part of the gtest test name, so it must be unique in its table and hold only letters,
  // digits and underscores. A name starting with "Texture" also puts the case into the run with
  // several workers.
  const char *name;
  // Changes the bytes of the valid room file in memory, before they are written over the file on
  // disk.
  std::function<void(std::string &)> damage;
  const char *message;  // must appear in the line after the banner
};

// The list is built on the first call and shared by the parameterized suite and the worker test.
// Indices and expected messages rely on the room that BuildRoomFile makes: 6 nodes, 6 planes, 6
// faces and 2 leafs. Changing that room means updating the messages here.
const std::vector<BadFile> &BadFiles() {
  static const std::vector<BadFile> cases = {
      {"EmptyFile", [](std::string &f) { f.clear(); }, "shorter than the 124-byte header"},
      {"WrongVersion", [](std::string &f) { SetWord(f, 0, 30); }, "is version 30, not 29"},
      {"TruncatedInsideTheHeader", [](std::string &f) { f.resize(100); },
       "shorter than the 124-byte header"},
      {"TruncatedInsideTheLumps", [](std::string &f) { f.resize(f.size() / 2); },
       "lies outside the"},
      {"LumpOffsetPastTheEnd",
       [](std::string &f) {
         // The length stays valid, so the offset alone is what puts the lump outside the file.
         SetLump(f, BSPLUMP_FACES, (int32_t)f.size() + 64, GetLump(f, BSPLUMP_FACES).length);
       },
       "faces lump (offset"},
      {"NegativeLumpOffset",
       [](std::string &f) { SetLump(f, BSPLUMP_PLANES, -8, GetLump(f, BSPLUMP_PLANES).length); },
       "lies outside the"},
      {"NegativeLumpLength",
       [](std::string &f) { SetLump(f, BSPLUMP_PLANES, GetLump(f, BSPLUMP_PLANES).offset, -20); },
       "lies outside the"},
      {"LengthRunningPastTheEnd",
       [](std::string &f) {
         // INT_MAX - 3 is 2147483644, still a multiple of 4. Added to an offset behind the
         // 124-byte header it exceeds INT_MAX, so a range check done in 32-bit integers would not
         // see the true end.
         SetLump(f, BSPLUMP_EDGES, GetLump(f, BSPLUMP_EDGES).offset, INT_MAX - 3);
       },
       "lies outside the"},
      {"OddLumpSize",
       [](std::string &f) { SetLump(f, BSPLUMP_PLANES, GetLump(f, BSPLUMP_PLANES).offset, 30); },
       "LoadBSPFile: odd lump size"},
      {"ModelsOverCapacity",
       [](std::string &f) {
         // One model more than the table holds, in whole records and really present in the file,
         // so neither the odd-size check nor the range check has a reason to refuse it.
         ReplaceLump(f, BSPLUMP_MODELS, std::string(257 * sizeof(BspModel), '\0'));
       },
       "exceeds MAX_MAP_MODELS (256)"},
      {"EntityTextOverCapacity",
       [](std::string &f) {
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(MAX_ENTITY_TEXT_BYTES + 1, ' '));
       },
       "exceeds MAX_ENTITY_TEXT_BYTES (65536)"},
      {"VisibilityOverCapacity",
       [](std::string &f) {
         ReplaceLump(f, BSPLUMP_VISIBILITY, std::string(MAX_VISIBILITY_BYTES + 1, '\1'));
       },
       "exceeds MAX_VISIBILITY_BYTES"},
      {"NoNodes",
       [](std::string &f) { SetLump(f, BSPLUMP_NODES, GetLump(f, BSPLUMP_NODES).offset, 0); },
       "has no nodes"},
      {"NodeChildNodeOutOfRange",
       [](std::string &f) {
         Edit<BspNode>(f, BSPLUMP_NODES, 0, [](BspNode &n) { n.children[0] = 100; });
       },
       "node 0 has child node 100, outside the 6 nodes"},
      {"NodeChildLeafOutOfRange",
       [](std::string &f) {
         // A negative child is a leaf written as its complement: ~50 is stored as -51 and reads
         // back as leaf 50.
         Edit<BspNode>(f, BSPLUMP_NODES, 0, [](BspNode &n) { n.children[1] = ~50; });
       },
       "node 0 has child leaf 50, outside the 2 leafs"},
      {"NodePlaneOutOfRange",
       [](std::string &f) {
         Edit<BspNode>(f, BSPLUMP_NODES, 0, [](BspNode &n) { n.plane_index = 999; });
       },
       "node 0 uses plane 999, outside the 6 planes"},
      {"NodePlaneNegative",
       [](std::string &f) {
         // A negative index passes a check that only compares with the number of planes, so the
         // lower bound needs a case of its own.
         Edit<BspNode>(f, BSPLUMP_NODES, 2, [](BspNode &n) { n.plane_index = -1; });
       },
       "node 2 uses plane -1"},
      {"NodeCycle",
       [](std::string &f) {
         // Child 0 is a valid node index, so range checks accept it. It leads from node 3 back to
         // the first node, and a walk down the tree that did not notice the repeat would never
         // end.
         Edit<BspNode>(f, BSPLUMP_NODES, 3, [](BspNode &n) { n.children[1] = 0; });
       },
       "node 0 is reached twice"},
      {"FacePlaneOutOfRange",
       [](std::string &f) {
         Edit<BspFace>(f, BSPLUMP_FACES, 0, [](BspFace &x) { x.plane_index = 500; });
       },
       "face 0 uses plane 500"},
      {"FaceTexinfoOutOfRange",
       [](std::string &f) {
         Edit<BspFace>(f, BSPLUMP_FACES, 1, [](BspFace &x) { x.texinfo_index = 77; });
       },
       "face 1 uses texinfo 77"},
      {"FaceEdgesPastTheSurfedges",
       [](std::string &f) {
         Edit<BspFace>(f, BSPLUMP_FACES, 2, [](BspFace &x) { x.first_edge = 100000; });
       },
       "face 2 uses surfedges 100000"},
      {"FaceOf1000EdgesPastTheSurfedges",
       [](std::string &f) {
         // The last surfedge is first_edge + edge_count - 1, here 0 + 1000 - 1 = 999. The count
         // alone is no fault: a face whose 1000 surfedges exist is lit in a later test.
         Edit<BspFace>(f, BSPLUMP_FACES, 0, [](BspFace &x) { x.edge_count = 1000; });
       },
       "face 0 uses surfedges 0 to 999, outside the"},
      {"FaceWithoutEdges",
       [](std::string &f) {
         // An empty edge list names no surfedge that could be out of range, so the fault shows up
         // only at the light-map size check.
         Edit<BspFace>(f, BSPLUMP_FACES, 3, [](BspFace &x) { x.edge_count = 0; });
       },
       "Bad lightmap size"},
      {"SurfedgeEdgeOutOfRange",
       [](std::string &f) {
         Edit<int32_t>(f, BSPLUMP_SURFEDGES, 1, [](int32_t &e) { e = 99999; });
       },
       "names edge 99999"},
      {"SurfedgeOfTheSmallestInteger",
       [](std::string &f) {
         // The magnitude of INT_MIN does not fit in 32 bits, so the expected 2147483648 can only
         // be printed if the sign is removed in a wider type.
         Edit<int32_t>(f, BSPLUMP_SURFEDGES, 0, [](int32_t &e) { e = INT_MIN; });
       },
       "names edge 2147483648"},
      {"EdgeVertexOutOfRange",
       [](std::string &f) {
         // A surfedge gives its edge by magnitude and the direction by sign, so -5 means edge 5
         // walked backwards. Taking the edge from surfedge 0 makes sure that the damaged edge is
         // one in use.
         const int32_t e = Get<int32_t>(f, BSPLUMP_SURFEDGES, 0);
         // Both ends are damaged, so the bad vertex is met whichever way the edge is walked.
         Edit<BspEdge>(f, BSPLUMP_EDGES, e < 0 ? -e : e,
                       [](BspEdge &x) { x.vertices[0] = x.vertices[1] = 60000; });
       },
       "names vertex 60000"},
      {"MarksurfaceFaceOutOfRange",
       [](std::string &f) {
         Edit<uint16_t>(f, BSPLUMP_MARKSURFACES, 0, [](uint16_t &m) { m = 5000; });
       },
       "names face 5000, outside the 6 faces"},
      {"LeafMarksurfacesPastTheLump",
       [](std::string &f) {
         Edit<BspLeaf>(f, BSPLUMP_LEAFS, 1, [](BspLeaf &l) { l.marksurface_count = 500; });
       },
       "leaf 1 lists marksurfaces"},
      {"LeafContentsNotAContentsCode",
       [](std::string &f) {
         // Contents codes in this format are negative, so a positive value is none of them.
         Edit<BspLeaf>(f, BSPLUMP_LEAFS, 1, [](BspLeaf &l) { l.contents = 5; });
       },
       "leaf 1 has contents 5"},
      {"TextureScaleThatOverflowsTheExtents",
       [](std::string &f) {
         Edit<BspTexInfo>(f, BSPLUMP_TEXINFO, 0, [](BspTexInfo &t) { t.s_vector[1] = 1e30f; });
       },
       "Bad surface extents"},
      {"TextureOffsetThatOverflowsTheExtents",
       [](std::string &f) {
         // The offset is added to every point alike. At 1e30 a float cannot resolve the room's
         // coordinates, so the smallest and largest values come out equal: their difference is 0
         // although both are far outside the range of an int.
         Edit<BspTexInfo>(f, BSPLUMP_TEXINFO, 0, [](BspTexInfo &t) { t.s_vector[3] = 1e30f; });
       },
       "Bad surface extents"},
      {"TextureAxesThatAreNoNumbers",
       [](std::string &f) {
         // One component per axis is enough: a NaN times any coordinate, even 0, is NaN and spoils
         // the whole sum.
         Edit<BspTexInfo>(f, BSPLUMP_TEXINFO, 0,
                          [](BspTexInfo &t) { t.s_vector[1] = t.t_vector[2] = NAN; });
       },
       // Values that are no numbers never replace the start extents: the
       // grid comes out negative and the light-map size check refuses it.
       "Bad lightmap size"},
      {"TextureAxesParallel",
       [](std::string &f) {
         // Sixteen bytes are all four floats, the axis and its offset. With equal axes the cross
         // product is zero, so the texture plane has no normal.
         Edit<BspTexInfo>(f, BSPLUMP_TEXINFO, 0,
                          [](BspTexInfo &t) { memcpy(t.t_vector, t.s_vector, 16); });
       },
       "Texture axis perpendicular to face"},
      {"EntityTextCutInsideAnEntityWithoutItsZero",
       [](std::string &f) {
         SetLump(f, BSPLUMP_ENTITIES, GetLump(f, BSPLUMP_ENTITIES).offset, 40);
       },
       "LoadEntities: EOF without closing brace"},
      {"EntityTextThatIsNoEntity",
       [](std::string &f) {
         const std::string text = "\"classname\" \"light\"\n";
         // The extra byte is the closing zero of c_str(), which std::string does not count in
         // size() but the entity lump is meant to contain.
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(text.c_str(), text.size() + 1));
       },
       "LoadEntities: found classname when expecting {"},
      {"LightStyleOutOfRange",
       [](std::string &f) {
         const std::string text = "{\n\"classname\" \"light\"\n\"style\" \"300\"\n}\n";
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(text.c_str(), text.size() + 1));
       },
       "Bad light style 300 (must be 0-254)"},
      {"SwitchableTargets33",
       [](std::string &f) {
         std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
         // The names t0 to t32 all differ, so they make 33 separate targets, one more than the
         // limit.
         for (int i = 0; i < 33; i++)
           text += "{\n\"classname\" \"light\"\n\"targetname\" \"t" + std::to_string(i) + "\"\n}\n";
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(text.c_str(), text.size() + 1));
       },
       "MAX_SWITCH_TARGETS is 32"},
      {"EntityTextThatGrowsPastTheLump",
       // Near-full text; the "style" pairs of 32 switchable lights push the
       // rewritten text past 65536 bytes.
       [](std::string &f) {
         std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
         // Exactly 32 targets, the most allowed, so this case gets past the target limit and fails
         // on the text length instead.
         for (int i = 0; i < 32; i++)
           text += "{\n\"classname\" \"light\"\n\"targetname\" \"t" + std::to_string(i) + "\"\n}\n";
         // A pad entity is 31 + 1000 + 4 = 1035 bytes. The loop adds the last one at 64435 bytes
         // or fewer, so the text ends at 65470 at most. That leaves room for the closing entity's
         // fixed 35 bytes, and the unsigned subtraction below cannot wrap. A longer pad needs a
         // larger margin than 1100.
         while (text.size() < MAX_ENTITY_TEXT_BYTES - 1100)
           text += "{\n\"classname\" \"pad\"\n\"message\" \"" + std::string(1000, 'p') + "\"\n}\n";
         const std::string last = "{\n\"classname\" \"pad\"\n\"message\" \"";
         // The filler brings the text to 65535 bytes, which with the closing zero makes exactly
         // 65536. The lump therefore loads, and any pair added later overflows it.
         text += last +
                 std::string(MAX_ENTITY_TEXT_BYTES - 1 - text.size() - last.size() - 4, 'q') +
                 "\"\n}\n";
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(text.c_str(), text.size() + 1));
       },
       "Entity text too long"},
      // A textures lump that cannot hold its offset list, and entries whose
      // head describes images that the entry does not hold.
      {"TextureLumpWithAHugeCount",
       [](std::string &f) {
         // Room for the count and a single offset. Four bytes for each of INT_MAX offsets would
         // overflow a 32-bit product, so the size check has to work in a wider type.
         std::string lump(8, '\0');
         SetWord(lump, 0, INT_MAX);
         ReplaceLump(f, BSPLUMP_TEXTURES, lump);
       },
       "cannot hold 2147483647 texture offsets"},
      {"TextureEntryOf4096By4096In56Bytes",
       [](std::string &f) { ReplaceLump(f, BSPLUMP_TEXTURES, TexturesLump(4096, 4096, 40, 56)); },
       "texture 0 (wall) of the textures lump is damaged: its size 4096 x 4096 does not fit"},
      {"TextureEntryOfANegativeWidth",
       [](std::string &f) { ReplaceLump(f, BSPLUMP_TEXTURES, TexturesLump(-16, 16, 40, 380)); },
       "texture 0 (wall) of the textures lump is damaged: its size -16 x 16 is not made of"},
      {"TextureEntryWithAnImageOutsideIt",
       [](std::string &f) { ReplaceLump(f, BSPLUMP_TEXTURES, TexturesLump(16, 16, 100000, 380)); },
       "texture 0 (wall) of the textures lump is damaged: image 0 (256 bytes at 100000)"},
  };
  return cases;
}

// Damage that glowen is built to tolerate: the file is lit and written back.
const std::vector<BadFile> &ToleratedFiles() {
  // The message stays empty in this table because ToleratedBsp does not read it.
  static const std::vector<BadFile> cases = {
      {"VisibilityOffsetPastTheLump",
       [](std::string &f) {
         Edit<BspLeaf>(f, BSPLUMP_LEAFS, 1, [](BspLeaf &l) { l.vis_offset = 1000000; });
       },
       ""},
      {"NegativeVisibilityOffset",
       [](std::string &f) {
         // Not -1, which the format uses for a leaf without visibility data, but another negative
         // value that must not be used as a position.
         Edit<BspLeaf>(f, BSPLUMP_LEAFS, 1, [](BspLeaf &l) { l.vis_offset = -7; });
       },
       ""},
      {"VisibilityRunPastTheLump",
       // A zero byte whose count byte is missing, at the very end of the lump.
       [](std::string &f) { ReplaceLump(f, BSPLUMP_VISIBILITY, std::string(1, '\0')); }, ""},
      {"VisibilityRunLongerThanTheLeafs",
       [](std::string &f) { ReplaceLump(f, BSPLUMP_VISIBILITY, std::string("\0\377\0\377", 4)); },
       ""},
      // Keys and values of any length (a file of another compiler may hold
      // them): read, and written back byte for byte.
      {"LongKeysAndValues",
       [](std::string &f) {
         // The target repeats the targetname, so the long names also go through the matching of
         // targets. The classname is no light, so the entity needs no style pair.
         const std::string text =
             "{\n\"classname\" \"" + std::string(300, 'c') + "\"\n\"" + std::string(200, 'k') +
             "\" \"v\"\n\"targetname\" \"" + std::string(100, 't') + "\"\n\"target\" \"" +
             std::string(100, 't') + "\"\n\"message\" \"" + std::string(5000, 'm') + "\"\n}\n";
         ReplaceLump(f, BSPLUMP_ENTITIES, std::string(text.c_str(), text.size() + 1));
       },
       ""},
      {"EntityTextWithoutItsClosingZero",
       [](std::string &f) {
         const LumpEntry e = GetLump(f, BSPLUMP_ENTITIES);
         // Only the directory entry changes: the lump loses its last byte while the file keeps its
         // size.
         SetLump(f, BSPLUMP_ENTITIES, e.offset, e.length - 1);
       },
       ""},
  };
  return cases;
}

// gtest finds this by the argument's type when it prints a parameter. Without it, the raw bytes of
// the struct would be printed in place of a readable name.
void PrintTo(const BadFile &bad, std::ostream *os) { *os << bad.name; }

// Names each test after its case instead of its index, so a single one can be picked with a gtest
// filter.
std::string Name(const testing::TestParamInfo<BadFile> &info) { return info.param.name; }

struct Outcome {
  testkit::RunResult result;
  double seconds;
  // The file as glowen received it, damage included, and as it was after the run.
  std::string before, after;
};

// Builds the valid room, damages its bytes and writes them over the same path before glowen
// starts. Each call has its own game tree, so no run sees the files of another. The tree ends with
// the call, which is why everything the tests check is copied into the Outcome.
Outcome RunGlowenOn(const BadFile &bad, const std::vector<std::string> &options = {}) {
  testkit::GameTree tree;
  const fs::path path = tree.maps() / "damaged.bsp";
  std::string bytes = BuildRoomFile(path);
  bad.damage(bytes);
  testkit::WriteFile(path, bytes);

  Outcome outcome;
  outcome.before = bytes;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = options;
  args.push_back(path.string());
  outcome.result = testkit::Run(testkit::GlowenPath(), args, {}, 120);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A file that has vanished counts as empty, so the comparison with non-empty bytes fails in the
  // test instead of the read failing here.
  outcome.after = testkit::FileExists(path) ? testkit::ReadFile(path) : std::string();
  return outcome;
}

using testkit::FatalMessage;

class MalformedBsp : public testing::TestWithParam<BadFile> {};

// The checks are EXPECTs, so one run reports everything that went wrong with a case. The banner
// and message are looked for on standard output, and any text on standard error fails the case.
TEST_P(MalformedBsp, EndsWithTheBannerAndAMessageAndLeavesTheFileAlone) {
  const BadFile &bad = GetParam();
  const Outcome o = RunGlowenOn(bad);
  EXPECT_EQ(o.result.exit_code, 1) << o.result.out;
  const std::string message = FatalMessage(o.result.out);
  EXPECT_NE(message.find(bad.message), std::string::npos)
      << "expected \"" << bad.message << "\" after the banner, got:\n"
      << o.result.out;
  EXPECT_LT(o.seconds, kSecondsAllowed);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(o.after == o.before) << "the damaged file was changed";
  EXPECT_TRUE(o.result.err.empty()) << o.result.err;
}

INSTANTIATE_TEST_SUITE_P(Glowen, MalformedBsp, testing::ValuesIn(BadFiles()), Name);

// Faults found while faces are lit end the run the same way with several
// workers: one banner, the message, status 1, the file untouched.
TEST(MalformedBspWithWorkers, EndsLikeASingleWorkerRun) {
  for (const BadFile &bad : BadFiles()) {
    const std::string name = bad.name;
    // rfind with position 0 matches only at the start of the name, so FaceTexinfoOutOfRange is
    // left out although it concerns texture info.
    if (name.rfind("Texture", 0) != 0) continue;  // the faults of the lighting stages
    SCOPED_TRACE(name);
    const Outcome o = RunGlowenOn(bad, {"-threads", "4"});
    EXPECT_EQ(o.result.exit_code, 1) << o.result.out;
    // Several workers can meet a fault at the same time, as when faces share a damaged texinfo,
    // yet only one of them may report it.
    EXPECT_EQ(testkit::CountOf(o.result.out, kFatalBanner), 1) << o.result.out;
    EXPECT_NE(FatalMessage(o.result.out).find(bad.message), std::string::npos) << o.result.out;
    EXPECT_TRUE(o.after == o.before);
  }
}

class ToleratedBsp : public testing::TestWithParam<BadFile> {};

// Success is read from the status, the missing banner and the light data size line. The file's new
// contents are not compared here.
TEST_P(ToleratedBsp, IsLitAndWrittenBack) {
  const Outcome o = RunGlowenOn(GetParam());
  EXPECT_EQ(o.result.exit_code, 0) << o.result.out;
  EXPECT_EQ(o.result.out.find(kFatalBanner), std::string::npos) << o.result.out;
  EXPECT_LT(o.seconds, kSecondsAllowed);
  EXPECT_NE(o.result.out.find("lightdatasize: "), std::string::npos) << o.result.out;
  EXPECT_TRUE(o.result.err.empty()) << o.result.err;
}

INSTANTIATE_TEST_SUITE_P(Glowen, ToleratedBsp, testing::ValuesIn(ToleratedFiles()), Name);

// A face of 1000 edges inside its lumps is no damage: the face's light map
// is made like any other, with no fixed-size table of face points in the way.
TEST(MalformedBspFaceOf1000Edges, IsLitLikeAnyOtherFace) {
  testkit::GameTree tree;
  const fs::path path = tree.maps() / "round.bsp";
  ResetLight();
  bspbuild::BuildBoxRoom(Vec(0, 0, 0), Vec(128, 128, 96), false);
  std::vector<Vector3> points;
  for (int i = 0; i < 1000; i++) {
    const double a = -2 * M_PI * i / 1000;  // clockwise seen from above: looks up
    // The circle has radius 40 around (64, 64), so it spans 24 to 104 and stays inside the
    // 128-unit room. Point 250, a quarter turn on, lies at (64, 24).
    points.push_back(Vec((float)(64 + 40 * std::cos(a)), (float)(64 + 40 * std::sin(a)), 0.5f));
  }
  // The distance must equal the z of the points, half a unit above the floor, so that the corners
  // lie on the face's plane.
  const int plane = bspbuild::AddPlane(Vec(0, 0, 1), 0.5f);
  const int face = bspbuild::AddFace(plane, 0, bspbuild::AddAxialTexInfo(2), points);
  bspbuild::SetEntityText(
      "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\" \"64 64 "
      "48\"\n\"light\" "
      "\"200\"\n}\n");
  bspbuild::WriteBsp(path.string());

  const testkit::RunResult r = testkit::Run(testkit::GlowenPath(), {path.string()}, {}, 120);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ResetLight();
  // The world built above came from this process, while the light map was made by the glowen
  // process, so the file has to be loaded again before the face is checked.
  LoadBSPFile(path.string().c_str());
  // An ASSERT, because the next lines index the face table with this number.
  ASSERT_GT(bsp.numfaces, face);
  EXPECT_EQ(bsp.faces[face].edge_count, 1000);
  // An offset of -1 marks a face without a light map, while 0 is a valid position in the light
  // data.
  EXPECT_GE(bsp.faces[face].light_offset, 0) << "the round face got no light map";
}

}  // namespace

namespace {

TEST(MalformedPaths, AFileNameLongerThanTheNameBufferIsRefused) {
  testkit::GameTree tree;
  // The last part alone exceeds 1023 characters, so the result does not depend on how long the
  // path of the game tree is. Nothing is created under this name.
  const std::string deep = (tree.maps() / std::string(1500, 'a')).string();
  const testkit::RunResult r = testkit::Run(testkit::GlowenPath(), {deep}, {}, 60);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(FatalMessage(r.out).find("longer than 1023 characters"), std::string::npos) << r.out;
}

TEST(MalformedPaths, AFolderInPlaceOfTheBspFileIsRefused) {
  testkit::GameTree tree;
  fs::create_directories(tree.maps() / "folder.bsp");
  const testkit::RunResult r =
      testkit::Run(testkit::GlowenPath(), {(tree.maps() / "folder.bsp").string()}, {}, 60);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // This is the system's own error text for reading a directory: on Linux, opening one for reading
  // can succeed and only the read fails.
  EXPECT_NE(FatalMessage(r.out).find("Is a directory"), std::string::npos) << r.out;
  // The folder must still be there, neither removed nor replaced by an output file.
  EXPECT_TRUE(fs::is_directory(tree.maps() / "folder.bsp"));
}

}  // namespace
