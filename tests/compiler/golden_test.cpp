// The example job's outputs, byte for byte: the example maps compiled by
// kilnar and lit by glowen through examples/run-demo.sh --no-vis must give
// the recorded checksums of tests/golden/examples.txt, and the same job with
// scryer between kilnar and glowen (the README's main job) the checksums of
// the BSP files in tests/golden/examples-vised.txt. Any change to a compiled or lit
// byte shows up here; when a change of output is intended, run the test with
// UPDATE_GOLDEN=1 to rewrite tests/golden/examples.txt and review the diff.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a of a file's bytes.
std::string Checksum(const std::string &bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
  return text;
}

const fs::path kGoldenFile = fs::path(SOURCE_DIR) / "tests/golden/examples.txt";
const fs::path kVisedGoldenFile = fs::path(SOURCE_DIR) / "tests/golden/examples-vised.txt";

std::map<std::string, std::string> ReadGolden(const fs::path &file = kGoldenFile) {
  std::map<std::string, std::string> golden;
  std::ifstream in(file);
  std::string name, sum;
  while (in >> name >> sum) golden[name] = sum;
  return golden;
}

TEST(ExampleJob, CompilesAndLightsTheExampleMapsToTheRecordedBytes) {
  testkit::GameTree tree;  // only for its temporary folder
  const fs::path out = tree.base() / "demo";
  const auto run = testkit::Run(
      "/bin/bash",
      {std::string(SOURCE_DIR) + "/examples/run-demo.sh", TOOLS_DIR, out.string(), "--no-vis"}, {},
      900);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  std::map<std::string, std::string> actual;
  const fs::path maps = out / "morva/base/maps";
  for (const auto &entry : fs::directory_iterator(maps)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".bsp" || ext == ".prt" || ext == ".pts" || ext == ".h1" || ext == ".h2")
      actual[name] = Checksum(testkit::ReadFile(entry.path()));
  }
  ASSERT_FALSE(actual.empty());

  const char *update = getenv("UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::ofstream file(kGoldenFile);
    for (const auto &[name, sum] : actual) file << name << " " << sum << "\n";
    GTEST_SKIP() << "wrote " << kGoldenFile;
  }

  const auto golden = ReadGolden();
  ASSERT_FALSE(golden.empty()) << "no recorded checksums in " << kGoldenFile;
  for (const auto &[name, sum] : golden) {
    auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << name << " was not written";
    EXPECT_EQ(it->second, sum) << name
                               << " differs from the recorded bytes (UPDATE_GOLDEN=1 rewrites "
                               << kGoldenFile << " when the change is intended)";
  }
  EXPECT_EQ(actual.size(), golden.size()) << "the example job wrote other files than recorded";
}

// The example job as the README runs it: kilnar, scryer, glowen.
TEST(ExampleJob, CompilesVisesAndLightsTheExampleMapsToTheRecordedBytes) {
  testkit::GameTree tree;  // only for its temporary folder
  const fs::path out = tree.base() / "demo";
  const auto run = testkit::Run(
      "/bin/bash", {std::string(SOURCE_DIR) + "/examples/run-demo.sh", TOOLS_DIR, out.string()}, {},
      900);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  std::map<std::string, std::string> actual;
  for (const auto &entry : fs::directory_iterator(out / "morva/base/maps"))
    if (entry.path().extension() == ".bsp")
      actual[entry.path().filename().string()] = Checksum(testkit::ReadFile(entry.path()));
  ASSERT_FALSE(actual.empty());

  const char *update = getenv("UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::ofstream file(kVisedGoldenFile);
    for (const auto &[name, sum] : actual) file << name << " " << sum << "\n";
    GTEST_SKIP() << "wrote " << kVisedGoldenFile;
  }

  const auto golden = ReadGolden(kVisedGoldenFile);
  ASSERT_FALSE(golden.empty()) << "no recorded checksums in " << kVisedGoldenFile;
  for (const auto &[name, sum] : golden) {
    auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << name << " was not written";
    EXPECT_EQ(it->second, sum) << name
                               << " differs from the recorded bytes (UPDATE_GOLDEN=1 rewrites "
                               << kVisedGoldenFile << " when the change is intended)";
  }
  EXPECT_EQ(actual.size(), golden.size()) << "the example job wrote other BSP files than recorded";
}

}  // namespace
