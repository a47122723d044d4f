// Tests of the BSP file code: record layout, writing, loading, byte order,
// the size report, and the loader's refusal of malformed files.
#include "common/bspfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/cmdlib.h"
#include "testkit.h"

namespace fs = std::filesystem;
using testkit::GameTree;

namespace {

// Record sizes by lump number (1 for the byte lumps).
constexpr int kRecordSize[BSPLUMP_COUNT] = {1, 20, 1, 12, 1, 24, 40, 20, 1, 8, 28, 2, 4, 4, 64};
// Capacities by lump number, in records (bytes for the byte lumps).
constexpr int kCapacity[BSPLUMP_COUNT] = {
    MAX_ENTITY_TEXT_BYTES, MAX_MAP_PLANES,    MAX_MAP_MIPTEX,   MAX_MAP_VERTS,
    MAX_VISIBILITY_BYTES,  MAX_MAP_NODES,     MAX_MAP_TEXINFO,  MAX_MAP_FACES,
    MAX_LIGHTING_BYTES,    MAX_MAP_CLIPNODES, MAX_LEAF_RECORDS, MAX_MAP_MARKSURFACES,
    MAX_MAP_EDGES,         MAX_MAP_SURFEDGES, MAX_MAP_MODELS};
// Like kRecordSize and kCapacity this table is indexed by lump number, and its entries must spell
// the limits as the loader prints them, since the capacity test builds the whole expected message
// from it.
const char *const kLimitName[BSPLUMP_COUNT] = {
    "MAX_ENTITY_TEXT_BYTES", "MAX_MAP_PLANES",    "MAX_MAP_MIPTEX",   "MAX_MAP_VERTS",
    "MAX_VISIBILITY_BYTES",  "MAX_MAP_NODES",     "MAX_MAP_TEXINFO",  "MAX_MAP_FACES",
    "MAX_LIGHTING_BYTES",    "MAX_MAP_CLIPNODES", "MAX_LEAF_RECORDS", "MAX_MAP_MARKSURFACES",
    "MAX_MAP_EDGES",         "MAX_MAP_SURFEDGES", "MAX_MAP_MODELS"};
// The names the loader uses for the lumps in its messages, by lump number; they also label
// failures inside loops over the lumps.
const char *const kLumpName[BSPLUMP_COUNT] = {"entities",   "planes",    "textures", "vertexes",
                                              "visibility", "nodes",     "texinfo",  "faces",
                                              "lighting",   "clipnodes", "leafs",    "marksurfaces",
                                              "edges",      "surfedges", "models"};
// The order of the lumps in a written file.
constexpr int kFileOrder[BSPLUMP_COUNT] = {
    BSPLUMP_PLANES, BSPLUMP_LEAFS,     BSPLUMP_VERTEXES,     BSPLUMP_NODES,     BSPLUMP_TEXINFO,
    BSPLUMP_FACES,  BSPLUMP_CLIPNODES, BSPLUMP_MARKSURFACES, BSPLUMP_SURFEDGES, BSPLUMP_EDGES,
    BSPLUMP_MODELS, BSPLUMP_LIGHTING,  BSPLUMP_VISIBILITY,   BSPLUMP_ENTITIES,  BSPLUMP_TEXTURES};

// The pattern depends on the seed and on the position, so swapped tables or shifted records show
// up in a comparison. i * 7 alone repeats every 256 bytes, and the i >> 8 term breaks that: with
// seed 1 byte 0 is 31 and byte 256 is 32.
void FillBytes(void *table, size_t bytes, int seed) {
  auto *p = static_cast<uint8_t *>(table);
  for (size_t i = 0; i < bytes; i++) p[i] = (uint8_t)(seed * 31 + i * 7 + (i >> 8));
}

// Fills every lump with a few records of patterned bytes. The textures lump
// is a real one (two textures, the second missing) whose length is a
// multiple of 4, so that the written file ends with no pad bytes.
void FillSmallTables() {
  // The counts below fix the lump lengths listed in the write and reorder tests (count times
  // record size, such as 4 planes of 20 bytes = 80), so a change here must be made there too. Each
  // table gets its own seed.
  bsp.nummodels = 2;
  FillBytes(bsp.models, 2 * sizeof(BspModel), 1);
  bsp.numvertexes = 3;
  FillBytes(bsp.vertexes, 3 * sizeof(BspVertex), 2);
  bsp.numplanes = 4;
  FillBytes(bsp.planes, 4 * sizeof(BspPlane), 3);
  bsp.numleafs = 2;
  FillBytes(bsp.leafs, 2 * sizeof(BspLeaf), 4);
  bsp.numnodes = 2;
  FillBytes(bsp.nodes, 2 * sizeof(BspNode), 5);
  bsp.numtexinfo = 2;
  FillBytes(bsp.texinfo, 2 * sizeof(BspTexInfo), 6);
  bsp.numclipnodes = 3;
  FillBytes(bsp.clipnodes, 3 * sizeof(BspClipNode), 7);
  bsp.numfaces = 2;
  FillBytes(bsp.faces, 2 * sizeof(BspFace), 8);
  bsp.nummarksurfaces = 3;  // 6 bytes: two pad bytes follow
  FillBytes(bsp.marksurfaces, 3 * sizeof(uint16_t), 9);
  bsp.numsurfedges = 5;
  FillBytes(bsp.surfedges, 5 * sizeof(int32_t), 10);
  bsp.numedges = 3;
  FillBytes(bsp.edges, 3 * sizeof(BspEdge), 11);
  // Seven bytes need one pad byte in the file, and the five visibility bytes below need three;
  // with the marksurfaces and the entity text this covers every pad length.
  bsp.lightdatasize = 7;
  FillBytes(bsp.lightdata, 7, 12);
  bsp.visdatasize = 5;
  FillBytes(bsp.visdata, 5, 13);
  // The copy and the size both include the terminating zero, so the entity text is stored as a C
  // string.
  memcpy(bsp.entdata, "ab", 3);
  bsp.entdatasize = 3;
  // The texture count, then one offset per texture from the start of the lump: 12 is the first
  // byte after these three words, and -1 marks the missing texture.
  const int32_t head[3] = {2, 12, -1};
  memcpy(bsp.texdata, head, sizeof head);
  BspMipTex tex = {};
  strcpy(tex.name, "wall1");
  tex.width = 16;
  tex.height = 16;
  memcpy(bsp.texdata + 12, &tex, sizeof tex);
  bsp.texdatasize = 12 + (int)sizeof tex;  // 52
}

std::vector<uint8_t> ReadBytes(const fs::path &path) {
  const std::string s = testkit::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  testkit::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Copies the word out because at need not be aligned for an int32_t. The bytes are taken in host
// order, which matches the file only on a little-endian host. There is no range check: at + 4 must
// not exceed the size.
int32_t WordAt(const std::vector<uint8_t> &bytes, size_t at) {
  int32_t w;
  memcpy(&w, bytes.data() + at, 4);
  return w;
}

// The counterpart of WordAt, with the same conditions; it overwrites four bytes in place and never
// grows the vector.
void SetWord(std::vector<uint8_t> &bytes, size_t at, int32_t value) {
  memcpy(bytes.data() + at, &value, 4);
}

// Offsets of a lump's directory entry in the header.
size_t OffsetField(int lump) { return 4 + 8 * (size_t)lump; }
// The directory follows the 4-byte version as pairs of offset and length, 8 bytes a lump: planes,
// lump 1, has its offset at byte 12 and its length at byte 16.
size_t LengthField(int lump) { return 8 + 8 * (size_t)lump; }

// The code under test works on the global bsp tables, so the fixture resets them around each test.
// It also makes fatal errors throw, so that a refused file yields a message to compare instead of
// ending the test program.
class BspFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBspTables();
    ResetCommonState();
    SetFatalMode(FatalMode::Throw);
  }
  // The fatal mode is global as well; without this, tests that run later in the same program would
  // inherit throw mode.
  void TearDown() override {
    SetFatalMode(FatalMode::Exit);
    ResetBspTables();
  }

  // A copy of all the tables, to compare whole states.
  static std::unique_ptr<BspTables> Snapshot() {
    // On the heap, because the tables hold the full capacity of every lump, over a megabyte for
    // the lighting alone. The raw copy takes padding bytes along, which lets SameAsTables compare
    // with memcmp.
    auto copy = std::make_unique<BspTables>();
    memcpy(copy.get(), &bsp, sizeof bsp);
    return copy;
  }
  // Compares all bytes, also those of records beyond the current counts. A round trip therefore
  // resets the tables before loading, so that stale records can neither hide a loss nor cause a
  // difference.
  static bool SameAsTables(const BspTables &copy) { return memcmp(&copy, &bsp, sizeof bsp) == 0; }

  // Loads name and returns the fatal message (empty when it loaded).
  static std::string LoadMessage(const std::string &name) {
    // Captured only to keep the loader's console output out of the test log; the text itself is
    // dropped, and the message is taken from the exception.
    testing::internal::CaptureStdout();
    std::string message;
    try {
      LoadBSPFile(name.c_str());
    } catch (const FatalErrorException &e) {
      // Only the fatal error is turned into a message; an exception of another type passes through
      // and fails the test.
      message = e.what();
    }
    testing::internal::GetCapturedStdout();
    return message;
  }

  // A valid file of the small tables, written to <tree>/maps/small.bsp.
  fs::path WriteSmallFile() {
    // The tables are reset again after the write, so whatever a test finds in them later came from
    // a load.
    FillSmallTables();
    const fs::path path = tree_.maps() / "small.bsp";
    WriteBSPFile(path.c_str());
    ResetBspTables();
    return path;
  }

  // googletest builds a new fixture object for each test, so each test has a GameTree of its own.
  GameTree tree_;
};

}  // namespace

// ---- Records -------------------------------------------------------------------

TEST(BspRecords, HaveTheFileSizesAndFieldOffsets) {
  // The header is the 4-byte version plus 15 directory entries of 8 bytes: 4 + 15 * 8 = 124. The
  // offsets below pin the file layout, so that a reordered field or compiler padding fails here
  // and not as garbled maps.
  EXPECT_EQ(sizeof(BspHeader), 124u);
  EXPECT_EQ(offsetof(BspHeader, lumps), 4u);
  EXPECT_EQ(offsetof(BspPlane, distance), 12u);
  EXPECT_EQ(offsetof(BspPlane, type), 16u);
  // The two children lie between offsets 4 and 8, so each has 16 bits.
  EXPECT_EQ(offsetof(BspNode, children), 4u);
  EXPECT_EQ(offsetof(BspNode, bounds_min), 8u);
  EXPECT_EQ(offsetof(BspNode, bounds_max), 14u);
  EXPECT_EQ(offsetof(BspNode, first_face), 20u);
  EXPECT_EQ(offsetof(BspNode, face_count), 22u);
  EXPECT_EQ(offsetof(BspLeaf, vis_offset), 4u);
  EXPECT_EQ(offsetof(BspLeaf, bounds_min), 8u);
  EXPECT_EQ(offsetof(BspLeaf, bounds_max), 14u);
  EXPECT_EQ(offsetof(BspLeaf, first_marksurface), 20u);
  EXPECT_EQ(offsetof(BspLeaf, marksurface_count), 22u);
  EXPECT_EQ(offsetof(BspLeaf, ambient_levels), 24u);
  EXPECT_EQ(offsetof(BspClipNode, children), 4u);
  EXPECT_EQ(offsetof(BspFace, side), 2u);
  EXPECT_EQ(offsetof(BspFace, first_edge), 4u);
  EXPECT_EQ(offsetof(BspFace, edge_count), 8u);
  EXPECT_EQ(offsetof(BspFace, texinfo_index), 10u);
  EXPECT_EQ(offsetof(BspFace, styles), 12u);
  EXPECT_EQ(offsetof(BspFace, light_offset), 16u);
  EXPECT_EQ(offsetof(BspTexInfo, t_vector), 16u);
  EXPECT_EQ(offsetof(BspTexInfo, texture_index), 32u);
  EXPECT_EQ(offsetof(BspTexInfo, flags), 36u);
  EXPECT_EQ(offsetof(BspModel, bounds_max), 12u);
  EXPECT_EQ(offsetof(BspModel, origin), 24u);
  EXPECT_EQ(offsetof(BspModel, head_nodes), 36u);
  // The next field starts at 52, which leaves 16 bytes for the head nodes.
  EXPECT_EQ(offsetof(BspModel, vis_leaf_count), 52u);
  EXPECT_EQ(offsetof(BspModel, first_face), 56u);
  EXPECT_EQ(offsetof(BspModel, face_count), 60u);
  EXPECT_EQ(sizeof(BspEdge), 4u);
  EXPECT_EQ(sizeof(BspVertex), 12u);
}

TEST(BspRecords, ConstantsHaveTheirFileValues) {
  // Literal numbers on purpose: comparing a constant with itself would not notice a change that
  // makes existing files unreadable.
  EXPECT_EQ(BSP_FILE_VERSION, 29);
  EXPECT_EQ(BSPLUMP_COUNT, 15);
  EXPECT_EQ(BSPLUMP_ENTITIES, 0);
  EXPECT_EQ(BSPLUMP_TEXTURES, 2);
  EXPECT_EQ(BSPLUMP_MODELS, 14);
  EXPECT_EQ(LEAF_EMPTY, -1);
  EXPECT_EQ(LEAF_SOLID, -2);
  EXPECT_EQ(LEAF_WATER, -3);
  EXPECT_EQ(LEAF_SLIME, -4);
  EXPECT_EQ(LEAF_LAVA, -5);
  EXPECT_EQ(LEAF_SKY, -6);
  EXPECT_EQ(TEXFLAG_SPECIAL, 1);
  EXPECT_EQ(MAX_MAP_VERTS, 65535);
  // 32767 is the largest signed 16-bit number, which keeps every index into these tables within
  // the 16-bit child fields of the records.
  EXPECT_EQ(MAX_MAP_NODES, 32767);
  EXPECT_EQ(MAX_LEAF_RECORDS, 32767);
  EXPECT_EQ(MAX_MAP_CLIPNODES, 32767);
}

// ---- WriteBSPFile ----------------------------------------------------------------

TEST_F(BspFileTest, WritesTheLumpsInFileOrderEachAtAMultipleOfFour) {
  FillSmallTables();
  // Expected lengths by lump number, without padding: 5 surfedges of 4 bytes give 20, 2 models of
  // 64 bytes give 128.
  const int lengths[BSPLUMP_COUNT] = {3, 80, 52, 36, 5, 48, 80, 40, 7, 24, 56, 6, 12, 20, 128};
  const fs::path path = tree_.maps() / "x.bsp";
  WriteBSPFile(path.c_str());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // Stops the test here when even the header is incomplete, because WordAt would read past the
  // vector.
  ASSERT_GE(bytes.size(), 124u);
  EXPECT_EQ(WordAt(bytes, 0), 29);
  size_t position = 124;
  // Walks the lumps in written order while position keeps the place where the next one must start:
  // planes at 124, leafs at 124 + 80 = 204, vertexes at 204 + 56 = 260.
  for (int lump : kFileOrder) {
    const int offset = WordAt(bytes, OffsetField(lump));
    const int length = WordAt(bytes, LengthField(lump));
    EXPECT_EQ(offset, (int)position) << kLumpName[lump];
    EXPECT_EQ(length, lengths[lump]) << kLumpName[lump];
    EXPECT_EQ(offset % 4, 0) << kLumpName[lump];
    // Visits just the pad bytes: for length 5 the bytes 5, 6 and 7, for a multiple of 4 none. at()
    // throws if the file ends too early.
    for (int pad = length; pad % 4; pad++) EXPECT_EQ(bytes.at(offset + pad), 0) << kLumpName[lump];
    // Rounds up to a multiple of 4: 5 and 7 become 8, 80 stays 80.
    position += (length + 3) & ~3;
  }
  // Nothing may follow the last lump and its padding.
  EXPECT_EQ(bytes.size(), position);
}

TEST_F(BspFileTest, AThreeByteEntityLumpRecordsThreeAndAdvancesByFour) {
  // Three bytes: the two braces and the terminating zero.
  memcpy(bsp.entdata, "{}", 3);
  bsp.entdatasize = 3;
  const fs::path path = tree_.maps() / "x.bsp";
  WriteBSPFile(path.c_str());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  const int offset = WordAt(bytes, OffsetField(BSPLUMP_ENTITIES));
  EXPECT_EQ(WordAt(bytes, LengthField(BSPLUMP_ENTITIES)), 3);
  EXPECT_EQ(offset, 124);  // every lump before it is empty
  // The (empty) textures lump comes next: its offset is the position then.
  EXPECT_EQ(WordAt(bytes, OffsetField(BSPLUMP_TEXTURES)), offset + 4);
  EXPECT_EQ(WordAt(bytes, LengthField(BSPLUMP_TEXTURES)), 0);
  ASSERT_EQ(bytes.size(), 128u);
  // The explicit length 4 is needed because the literal contains zeros. The first zero is the
  // text's own terminator, the second is the pad byte.
  EXPECT_EQ(std::string(bytes.begin() + 124, bytes.end()), std::string("{}\0\0", 4));
}

TEST_F(BspFileTest, EmptyTablesWriteAHeaderOnlyFileWithEveryLumpAtItsEnd) {
  const fs::path path = tree_.maps() / "empty.bsp";
  WriteBSPFile(path.c_str());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 124u);
  EXPECT_EQ(WordAt(bytes, 0), 29);
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    EXPECT_EQ(WordAt(bytes, OffsetField(lump)), 124) << kLumpName[lump];
    EXPECT_EQ(WordAt(bytes, LengthField(lump)), 0) << kLumpName[lump];
  }
  // Such a file must also load: an empty lump may start exactly where the file ends.
  LoadBSPFile(path.c_str());
  EXPECT_EQ(bsp.numplanes, 0);
  EXPECT_EQ(bsp.texdatasize, 0);
}

TEST_F(BspFileTest, WritingReplacesTheOldFileAndLeavesNoTemporaryFile) {
  const fs::path path = tree_.maps() / "x.bsp";
  // The old contents do not begin with the version word 29, so the check below shows that they
  // were replaced.
  testkit::WriteFile(path, std::string(5000, 'q'));
  FillSmallTables();
  WriteBSPFile(path.c_str());
  EXPECT_EQ(WordAt(ReadBytes(path), 0), 29);
  int entries = 0;
  // A temporary file left beside the target would appear here as a second entry.
  for (const auto &entry : fs::directory_iterator(tree_.maps())) {
    EXPECT_EQ(entry.path().filename(), "x.bsp");
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(BspFileTest, WritingIntoAMissingFolderNamesTheFile) {
  const std::string path = (tree_.base() / "no" / "x.bsp").string();
  testing::internal::CaptureStdout();
  const std::string message = testkit::ExpectFatal([&] { WriteBSPFile(path.c_str()); });
  testing::internal::GetCapturedStdout();
  // The message must carry the path the caller passed, not the name of a temporary file.
  EXPECT_EQ(message, "Error opening " + path + ": No such file or directory");
}

TEST_F(BspFileTest, WritingRefusesACountBeyondItsTable) {
  const fs::path path = tree_.maps() / "x.bsp";
  // Only the count is changed, so the writer has to refuse it before it reads a single plane.
  bsp.numplanes = MAX_MAP_PLANES + 1;
  testing::internal::CaptureStdout();
  std::string message = testkit::ExpectFatal([&] { WriteBSPFile(path.c_str()); });
  // Put back, so that the second attempt has the negative size as its only fault.
  bsp.numplanes = 0;
  bsp.lightdatasize = -4;
  const std::string negative = testkit::ExpectFatal([&] { WriteBSPFile(path.c_str()); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "WriteBSPFile: numplanes (8193) outside 0..MAX_MAP_PLANES (8192)");
  EXPECT_EQ(negative, "WriteBSPFile: lightdatasize (-4) outside 0..MAX_LIGHTING_BYTES (1048576)");
  // Both refusals must come before the target is created.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(BspFileTest, AWriteThatFailsHalfwayKeepsTheOldFile) {
  const fs::path path = tree_.maps() / "x.bsp";
  testkit::WriteFile(path, "old");
  // Runs in a child process, because the signal setting and the hard file size limit would
  // otherwise stay in force for all later tests.
  const ChildResult child = RunInChild([&] {
    // By default this signal kills the process at the limit; once it is ignored, the write call
    // returns an error that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);  // the file size limit stands in for a full disk
    struct rlimit limit = {20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // 1048576 bytes against a limit of 20000, so the write is sure to fail after part of the file
    // is out.
    bsp.lightdatasize = MAX_LIGHTING_BYTES;
    WriteBSPFile(path.c_str());
  });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nFile read failure\n");
  EXPECT_EQ(testkit::ReadFile(path), "old");
  int entries = 0;
  // Adds 1 for each regular file and 0 for anything else; a half-written temporary file would make
  // the total 2.
  for (const auto &entry : fs::directory_iterator(tree_.maps())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// ---- Round trips -------------------------------------------------------------------

TEST_F(BspFileTest, AFileWithEveryLumpFilledLoadsBackTheSameTables) {
  FillSmallTables();
  const auto before = Snapshot();
  const fs::path path = tree_.maps() / "x.bsp";
  WriteBSPFile(path.c_str());
  // Without the reset the comparison below would pass even if the load did nothing.
  ResetBspTables();
  LoadBSPFile(path.c_str());
  EXPECT_TRUE(SameAsTables(*before));
  EXPECT_EQ(bsp.nummodels, 2);
  EXPECT_EQ(bsp.numsurfedges, 5);
  EXPECT_EQ(bsp.entdatasize, 3);
  EXPECT_STREQ(bsp.entdata, "ab");
}

TEST_F(BspFileTest, LoadingThenWritingKeepsTheContentsOfAFileInAnotherLumpOrder) {
  // Another writer's file: lumps in lump-number order, pad bytes that are
  // not zero, and an extra gap between lumps.
  FillSmallTables();
  // Kept as the expected state, since the tables are reset and loaded again twice below.
  const auto tables = Snapshot();
  // Pointers into the live tables, by lump number. They hold the wanted bytes only until the
  // reset, so the file is assembled completely before that.
  const void *data[BSPLUMP_COUNT] = {bsp.entdata,   bsp.planes,    bsp.texdata, bsp.vertexes,
                                     bsp.visdata,   bsp.nodes,     bsp.texinfo, bsp.faces,
                                     bsp.lightdata, bsp.clipnodes, bsp.leafs,   bsp.marksurfaces,
                                     bsp.edges,     bsp.surfedges, bsp.models};
  const int lengths[BSPLUMP_COUNT] = {3, 80, 52, 36, 5, 48, 80, 40, 7, 24, 56, 6, 12, 20, 128};
  std::vector<uint8_t> file(124, 0);
  SetWord(file, 0, 29);
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    // The end of the vector is the next lump's offset. It stays a multiple of 4, because each lump
    // is followed by its padding and a gap of 8 bytes.
    SetWord(file, OffsetField(lump), (int32_t)file.size());
    SetWord(file, LengthField(lump), lengths[lump]);
    const auto *p = static_cast<const uint8_t *>(data[lump]);
    file.insert(file.end(), p, p + lengths[lump]);
    while (file.size() % 4) file.push_back(0xAA);
    // The gap means a reader that expects each lump right after the previous one finds the wrong
    // bytes; the directory offsets must be followed.
    file.insert(file.end(), 8, 0xBB);
  }
  const fs::path other = tree_.maps() / "other.bsp";
  WriteBytes(other, file);

  ResetBspTables();
  LoadBSPFile(other.c_str());
  EXPECT_TRUE(SameAsTables(*tables));
  const fs::path again = tree_.maps() / "again.bsp";
  WriteBSPFile(again.c_str());
  const std::vector<uint8_t> written = ReadBytes(again);
  // The files differ as wholes, in order, padding and gaps, so the contents are compared lump by
  // lump, each at the offset its own directory gives.
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    const int at_old = WordAt(file, OffsetField(lump));
    const int at_new = WordAt(written, OffsetField(lump));
    // A fatal check, because the memcmp below reads lengths[lump] bytes from both files.
    ASSERT_EQ(WordAt(written, LengthField(lump)), lengths[lump]) << kLumpName[lump];
    EXPECT_EQ(memcmp(file.data() + at_old, written.data() + at_new, lengths[lump]), 0)
        << kLumpName[lump];
  }
  ResetBspTables();
  LoadBSPFile(again.c_str());
  EXPECT_TRUE(SameAsTables(*tables));
}

TEST_F(BspFileTest, LoadingReplacesEveryTableEvenWithEmptyLumps) {
  const fs::path path = tree_.maps() / "empty.bsp";
  // Written while the tables are still empty and loaded after they are filled, so the load itself
  // must bring every count back to 0.
  WriteBSPFile(path.c_str());
  FillSmallTables();
  LoadBSPFile(path.c_str());
  EXPECT_EQ(bsp.nummodels, 0);
  EXPECT_EQ(bsp.numplanes, 0);
  EXPECT_EQ(bsp.numedges, 0);
  EXPECT_EQ(bsp.texdatasize, 0);
  EXPECT_EQ(bsp.entdatasize, 0);
}

TEST_F(BspFileTest, ByteLumpsOfAnyLengthLoad) {
  // Lengths 0 to 8 cover every remainder modulo 4, and textures lumps too short to hold even the
  // 4-byte texture count.
  for (int length = 0; length < 9; length++) {
    ResetBspTables();
    bsp.visdatasize = length;
    bsp.lightdatasize = length;
    bsp.entdatasize = length;
    bsp.texdatasize = length;  // also too short for its texture count
    FillBytes(bsp.visdata, length, 1);
    // From length 4 on, the pattern reads as a texture count of over a billion, which must not
    // keep the lump from loading unchanged.
    FillBytes(bsp.texdata, length, 2);
    const auto before = Snapshot();
    const fs::path path = tree_.maps() / "bytes.bsp";
    WriteBSPFile(path.c_str());
    ResetBspTables();
    LoadBSPFile(path.c_str());
    EXPECT_TRUE(SameAsTables(*before)) << length;
  }
}

// ---- SwapBSPLumps -------------------------------------------------------------------

TEST_F(BspFileTest, SwappingOnALittleEndianHostChangesNoByteInEitherDirection) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  auto *raw = reinterpret_cast<uint8_t *>(&bsp);
  for (size_t i = 0; i < sizeof bsp; i++) raw[i] = (uint8_t)random();
  // The random fill also hit the counts. They are set to the capacities, which keeps them in range
  // and puts every record of these tables within the swap.
  bsp.nummodels = MAX_MAP_MODELS;
  bsp.numvertexes = MAX_MAP_VERTS;
  bsp.numplanes = MAX_MAP_PLANES;
  bsp.numleafs = MAX_LEAF_RECORDS;
  bsp.numnodes = MAX_MAP_NODES;
  bsp.numtexinfo = MAX_MAP_TEXINFO;
  bsp.numclipnodes = MAX_MAP_CLIPNODES;
  bsp.numfaces = MAX_MAP_FACES;
  bsp.nummarksurfaces = MAX_MAP_MARKSURFACES;
  bsp.numsurfedges = MAX_MAP_SURFEDGES;
  bsp.numedges = MAX_MAP_EDGES;
  bsp.texdatasize = 4000;
  const int32_t huge = 0x7FFFFFF0;  // a texture count far beyond the lump
  memcpy(bsp.texdata, &huge, 4);
  bsp.visdatasize = MAX_VISIBILITY_BYTES;
  bsp.lightdatasize = MAX_LIGHTING_BYTES;
  bsp.entdatasize = MAX_ENTITY_TEXT_BYTES;
  const auto before = Snapshot();
  // File order is little-endian, so on such a host both directions must leave each byte alone. On
  // a big-endian host this expectation would not hold.
  SwapBSPLumps(true);
  EXPECT_TRUE(SameAsTables(*before));
  SwapBSPLumps(false);
  EXPECT_TRUE(SameAsTables(*before));
}

// ---- ReportBSPSizes -------------------------------------------------------------------

TEST_F(BspFileTest, ReportBSPSizesPrintsCountsAndBytesInItsFixedLayout) {
  // The models are filled too but have no line in the report. The textures line takes its count,
  // 2, from the first word of the lump, so the missing texture is counted; the last three lumps
  // show bytes only.
  FillSmallTables();
  testing::internal::CaptureStdout();
  ReportBSPSizes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    4 planes           80\n"
            "    3 vertexes         36\n"
            "    2 nodes            48\n"
            "    2 texinfo          80\n"
            "    2 faces            40\n"
            "    3 clipnodes        24\n"
            "    2 leafs            56\n"
            "    3 marksurfaces      6\n"
            "    5 surfedges        20\n"
            "    3 edges            12\n"
            "    2 textures         52\n"
            "      lightdata         7\n"
            "      visdata           5\n"
            "      entdata           3\n");
}

TEST_F(BspFileTest, ReportBSPSizesPrintsTheFixedLineForAnEmptyTexturesLump) {
  // The count has six digits in a five-wide column, so the line grows by one character instead of
  // losing a digit; 123456 * 20 gives the 2469120 bytes expected.
  bsp.numplanes = 123456;  // wider than its column
  bsp.entdatasize = 1234567;
  testing::internal::CaptureStdout();
  ReportBSPSizes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "123456 planes       2469120\n"
            "    0 vertexes          0\n"
            "    0 nodes             0\n"
            "    0 texinfo           0\n"
            "    0 faces             0\n"
            "    0 clipnodes         0\n"
            "    0 leafs             0\n"
            "    0 marksurfaces      0\n"
            "    0 surfedges         0\n"
            "    0 edges             0\n"
            "    0 textures          0\n"
            "      lightdata         0\n"
            "      visdata           0\n"
            "      entdata      1234567\n");
}

// ---- Loading: version and lump errors ----------------------------------------------------

TEST_F(BspFileTest, AFileOfAnotherVersionIsRejectedWithTheNameAsGiven) {
  std::vector<uint8_t> bytes(124, 0);
  SetWord(bytes, 0, 30);
  WriteBytes(tree_.maps() / "x.bsp", bytes);
  const fs::path old = fs::current_path();
  // The name is relative to the game folder, so the load works only from there. The message must
  // repeat it unchanged, not as an absolute path.
  fs::current_path(tree_.game());
  const std::string message = LoadMessage("maps/x.bsp");
  // Restored before the check; LoadMessage turns the fatal error into a string, so this line is
  // reached although the load fails.
  fs::current_path(old);
  EXPECT_EQ(message, "maps/x.bsp is version 30, not 29");
}

TEST_F(BspFileTest, TheVersionIsCheckedBeforeTheHeaderIsComplete) {
  const int32_t versions[] = {30, 0, -1, 38};
  for (int32_t version : versions) {
    // Only the version word, far short of the 124-byte header: getting the version message and not
    // the length message shows which check comes first.
    std::vector<uint8_t> bytes(4, 0);
    SetWord(bytes, 0, version);
    const fs::path path = tree_.maps() / "v.bsp";
    WriteBytes(path, bytes);
    EXPECT_EQ(LoadMessage(path.string()),
              path.string() + " is version " + std::to_string(version) + ", not 29");
  }
}

TEST_F(BspFileTest, AFileShorterThanTheHeaderIsRejected) {
  const fs::path path = tree_.maps() / "short.bsp";
  // 0 and 3 bytes cannot hold a version at all; 4 and 123 hold a valid one and then fall short,
  // the last by a single byte.
  for (size_t length : {0u, 3u, 4u, 123u}) {
    std::vector<uint8_t> bytes(length, 0);
    // With any other version the load would stop at the version check.
    if (length >= 4) SetWord(bytes, 0, 29);
    WriteBytes(path, bytes);
    EXPECT_EQ(LoadMessage(path.string()), "LoadBSPFile: " + path.string() + " is " +
                                              std::to_string(length) +
                                              " bytes long, shorter than the 124-byte header");
  }
}

TEST_F(BspFileTest, AMissingFileNamesItself) {
  const std::string path = (tree_.maps() / "none.bsp").string();
  EXPECT_EQ(LoadMessage(path), "Error opening " + path + ": No such file or directory");
}

// A header of version 29 with every lump empty at 124, followed by data.
std::vector<uint8_t> HeaderWithData(size_t data_bytes) {
  // The base of the malformed files below: valid as it stands, so a test that changes one entry
  // knows which rule it breaks. Lumps may share the same data area.
  std::vector<uint8_t> bytes(124 + data_bytes, 0);
  SetWord(bytes, 0, 29);
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) SetWord(bytes, OffsetField(lump), 124);
  return bytes;
}

TEST_F(BspFileTest, ARecordLumpOfAnOddLengthIsRejected) {
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    // Any length is a whole number of one-byte records, so byte lumps cannot be odd.
    if (kRecordSize[lump] == 1) continue;
    // Just over one record, just under one, and just over three. The longest, 3 * 64 + 1 = 193 for
    // models, still fits in the 256 data bytes, so only the odd size can be the reason for
    // refusal.
    for (int length : {kRecordSize[lump] + 1, kRecordSize[lump] - 1, 3 * kRecordSize[lump] + 1}) {
      std::vector<uint8_t> bytes = HeaderWithData(256);
      SetWord(bytes, LengthField(lump), length);
      const fs::path path = tree_.maps() / "odd.bsp";
      WriteBytes(path, bytes);
      EXPECT_EQ(LoadMessage(path.string()), "LoadBSPFile: odd lump size")
          << kLumpName[lump] << " " << length;
    }
  }
}

TEST_F(BspFileTest, APlanesLumpOf30BytesIsAnOddLumpSize) {
  std::vector<uint8_t> bytes = HeaderWithData(32);
  // One and a half records of 20 bytes, inside the 32 data bytes.
  SetWord(bytes, LengthField(BSPLUMP_PLANES), 30);
  const fs::path path = tree_.maps() / "odd.bsp";
  WriteBytes(path, bytes);
  EXPECT_EQ(LoadMessage(path.string()), "LoadBSPFile: odd lump size");
}

// One bad directory entry, applied to each lump in turn by the test below.
struct OutsideCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores.
  const char *name;
  int64_t offset;  // relative to the end of the file when from_end is set
  bool from_end;
  // Counted in records; the test multiplies it by the record size, so the odd-size check cannot
  // fire first.
  int32_t length;
};

class BspOutsideTest : public BspFileTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(BspOutsideTest, ALumpOutsideTheFileIsRejectedNamingTheLump) {
  const OutsideCase &c = GetParam();
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    // 124 + 400 = 524 bytes, the size named in the expected message.
    std::vector<uint8_t> bytes = HeaderWithData(400);
    // StartsPastTheEnd gives 524 + 4 = 528, RunsPastTheEnd 524 - 1 = 523.
    const int64_t offset = c.from_end ? (int64_t)bytes.size() + c.offset : c.offset;
    const int32_t length = c.length * kRecordSize[lump];
    SetWord(bytes, OffsetField(lump), (int32_t)offset);
    SetWord(bytes, LengthField(lump), length);
    const fs::path path = tree_.maps() / "outside.bsp";
    WriteBytes(path, bytes);
    const std::string expected = "LoadBSPFile: " + std::string(kLumpName[lump]) + " lump (offset " +
                                 std::to_string((int32_t)offset) + ", length " +
                                 std::to_string(length) + ") lies outside the 524 bytes of " +
                                 path.string();
    // Some cases also exceed the lump's capacity, so the message shows that the place in the file
    // is checked before the table limit.
    EXPECT_EQ(LoadMessage(path.string()), expected) << kLumpName[lump];
  }
}

// An empty lump at 525 is refused although it would read nothing. In the last case 0x7FFFFFF0 / 64
// is 33554431 records; for models that is 2147483584 bytes, which fits 32 bits, but adding the
// offset 124 passes 2147483647, so a 32-bit sum would wrap to a negative end.
INSTANTIATE_TEST_SUITE_P(
    Entries, BspOutsideTest,
    ::testing::Values(OutsideCase{"StartsPastTheEnd", 4, true, 1},
                      OutsideCase{"EmptyButPastTheEnd", 1, true, 0},
                      OutsideCase{"RunsPastTheEnd", -1, true, 2},
                      OutsideCase{"NegativeOffset", -4, false, 1},
                      OutsideCase{"HugeOffset", 0x7FFFFFF0, false, 1},
                      OutsideCase{"NegativeLength", 124, false, -2},
                      OutsideCase{"HugeLengthThatWouldWrap", 124, false, 0x7FFFFFF0 / 64}),
    [](const ::testing::TestParamInfo<OutsideCase> &info) { return std::string(info.param.name); });

TEST_F(BspFileTest, AnEmptyLumpRightAtTheEndOfTheFileIsValid) {
  std::vector<uint8_t> bytes = HeaderWithData(40);
  // Offset 164 in a file of 164 bytes with length 0: the end itself is still allowed, while the
  // EmptyButPastTheEnd case, one byte further, is not.
  SetWord(bytes, OffsetField(BSPLUMP_MODELS), (int32_t)bytes.size());
  const fs::path path = tree_.maps() / "end.bsp";
  WriteBytes(path, bytes);
  EXPECT_EQ(LoadMessage(path.string()), "");
}

TEST_F(BspFileTest, ALumpBeyondItsTableIsRejectedNamingTheLimit) {
  // All lumps share one data area; each case makes one of them one record
  // longer than its table.
  const size_t data = (size_t)MAX_MAP_MIPTEX + 64;
  const fs::path path = tree_.maps() / "big.bsp";
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++) {
    // The data area is large enough for each oversized lump, the extra 64 bytes being the largest
    // record size; otherwise the lump would be refused as lying outside the file.
    std::vector<uint8_t> bytes = HeaderWithData(data);
    // The smallest count that must fail, such as 8193 planes for a table of 8192.
    const int records = kCapacity[lump] + 1;
    SetWord(bytes, LengthField(lump), records * kRecordSize[lump]);
    WriteBytes(path, bytes);
    // The loader counts byte lumps in bytes and all others in records, and words its message
    // accordingly.
    const std::string what = kRecordSize[lump] == 1 ? std::to_string(records) + " bytes"
                                                    : std::to_string(records) + " records";
    EXPECT_EQ(LoadMessage(path.string()), "LoadBSPFile: " + std::string(kLumpName[lump]) +
                                              " lump of " + what + " exceeds " + kLimitName[lump] +
                                              " (" + std::to_string(kCapacity[lump]) + ")");
  }
}

TEST_F(BspFileTest, EveryLumpFilledToItsCapacityLoads) {
  // All lumps start at 124 and overlap, so one area as long as the largest lump serves them all.
  // With the test above this pins the limit exactly: the capacity loads, one more is refused.
  std::vector<uint8_t> bytes = HeaderWithData((size_t)MAX_MAP_MIPTEX);
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++)
    SetWord(bytes, LengthField(lump), kCapacity[lump] * kRecordSize[lump]);
  const fs::path path = tree_.maps() / "full.bsp";
  WriteBytes(path, bytes);
  ASSERT_EQ(LoadMessage(path.string()), "");
  EXPECT_EQ(bsp.nummodels, MAX_MAP_MODELS);
  EXPECT_EQ(bsp.numvertexes, MAX_MAP_VERTS);
  EXPECT_EQ(bsp.numplanes, MAX_MAP_PLANES);
  EXPECT_EQ(bsp.numleafs, MAX_LEAF_RECORDS);
  EXPECT_EQ(bsp.numnodes, MAX_MAP_NODES);
  EXPECT_EQ(bsp.numtexinfo, MAX_MAP_TEXINFO);
  EXPECT_EQ(bsp.numclipnodes, MAX_MAP_CLIPNODES);
  EXPECT_EQ(bsp.numfaces, MAX_MAP_FACES);
  EXPECT_EQ(bsp.nummarksurfaces, MAX_MAP_MARKSURFACES);
  EXPECT_EQ(bsp.numsurfedges, MAX_MAP_SURFEDGES);
  EXPECT_EQ(bsp.numedges, MAX_MAP_EDGES);
  EXPECT_EQ(bsp.texdatasize, MAX_MAP_MIPTEX);
  EXPECT_EQ(bsp.visdatasize, MAX_VISIBILITY_BYTES);
  EXPECT_EQ(bsp.lightdatasize, MAX_LIGHTING_BYTES);
  EXPECT_EQ(bsp.entdatasize, MAX_ENTITY_TEXT_BYTES);
}

TEST_F(BspFileTest, ARejectedFileLeavesTheTablesAsTheyWere) {
  FillSmallTables();
  const auto before = Snapshot();
  // The entity lump is the last one copied; make only it bad.
  std::vector<uint8_t> bytes = HeaderWithData(400);
  // Every lump but one is well formed and would change the filled tables if it were copied.
  for (int lump = 0; lump < BSPLUMP_COUNT; lump++)
    SetWord(bytes, LengthField(lump), 2 * kRecordSize[lump]);
  // Far beyond the 524 bytes of the file. A loader that checked each lump just before copying it
  // would already have overwritten the other tables here, so all checks must come before the first
  // copy.
  SetWord(bytes, OffsetField(BSPLUMP_ENTITIES), 100000);
  const fs::path path = tree_.maps() / "bad.bsp";
  WriteBytes(path, bytes);
  EXPECT_NE(LoadMessage(path.string()), "");
  EXPECT_TRUE(SameAsTables(*before));
}

TEST_F(BspFileTest, EveryTruncationOfAValidFileIsRejectedCleanly) {
  const fs::path path = WriteSmallFile();
  const std::vector<uint8_t> whole = ReadBytes(path);
  // If the file ended in padding, a cut that removed only pad bytes would leave every lump whole,
  // and the file would rightly load.
  ASSERT_EQ(WordAt(whole, LengthField(BSPLUMP_TEXTURES)) % 4, 0);  // no pad bytes at the end
  ASSERT_EQ(LoadMessage(path.string()), "");
  const fs::path cut = tree_.maps() / "cut.bsp";
  // Cuts below 124 bytes break the header; from there on the textures lump, written last, always
  // loses at least its final byte.
  for (size_t length = 0; length < whole.size(); length++) {
    WriteBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + (long)length));
    const std::string message = LoadMessage(cut.string());
    // rfind with position 0 tests for a prefix: the refusal must come from the loader's own checks
    // and not from a failed read.
    EXPECT_EQ(message.rfind("LoadBSPFile: ", 0), 0u) << length << ": " << message;
  }
}

TEST_F(BspFileTest, HeadersWithRandomDirectoriesLoadOrFailCleanly) {
  const fs::path path = WriteSmallFile();
  const std::vector<uint8_t> whole = ReadBytes(path);
  const fs::path bad = tree_.maps() / "random.bsp";
  // Fixed seed, so all 600 rounds are the same on every run.
  std::mt19937 random(29);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 600; round++) {
    std::vector<uint8_t> bytes = whole;
    const int changes = 1 + (int)(random() % 3);
    for (int i = 0; i < changes; i++) {
      // Words 1 to 30 are the 15 pairs of offset and length. Word 0, the version, is left alone,
      // because a wrong version gives a message without the prefix checked below.
      const size_t word = 1 + random() % 30;
      int32_t value;
      // Four kinds of value: any 32-bit number, zero or a small negative one, a place in the file
      // or up to 7 bytes past its end, and the present value moved by -4 to 4. The last two stay
      // near the limits, where off-by-one errors show.
      switch (random() % 4) {
        case 0:
          value = (int32_t)random();
          break;
        case 1:
          value = -(int32_t)(random() % 100);
          break;
        case 2:
          value = (int32_t)(random() % (whole.size() + 8));
          break;
        default:
          value = WordAt(bytes, 4 * word) + (int32_t)(random() % 9) - 4;
          break;
      }
      SetWord(bytes, 4 * word, value);
    }
    WriteBytes(bad, bytes);
    const std::string message = LoadMessage(bad.string());
    if (message.empty()) {
      loaded++;
    } else {
      refused++;
      EXPECT_EQ(message.rfind("LoadBSPFile: ", 0), 0u) << message;
    }
  }
  // Both outcomes must occur; if every round ended the same way, the loop would have tried only
  // one side of the checks.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}

TEST_F(BspFileTest, AHugeOrNegativeTextureCountLoadsWithoutWalkingPastTheLump) {
  // The lump is 8 bytes long and has room for one offset after the count, so each of these counts
  // disagrees with it; trusting 1000 would mean reading offsets up to byte 4004.
  for (int32_t count : {0x7FFFFFFF, -5, 1000}) {
    ResetBspTables();
    // The single offset, 12, also points past the end of the 8-byte lump.
    const int32_t words[2] = {count, 12};
    memcpy(bsp.texdata, words, sizeof words);
    bsp.texdatasize = 8;
    const fs::path path = tree_.maps() / "tex.bsp";
    WriteBSPFile(path.c_str());
    ResetBspTables();
    ASSERT_EQ(LoadMessage(path.string()), "");
    EXPECT_EQ(bsp.texdatasize, 8);
    int32_t back[2];
    memcpy(back, bsp.texdata, sizeof back);
    // The bad count is kept as it is, neither clamped nor refused: the lump's length and not its
    // count decides what is loaded.
    EXPECT_EQ(back[0], count);
    EXPECT_EQ(back[1], 12);
  }
}
