// The Windows side of the platform layer and of the path handling, run under
// wine: game directories from drive-letter paths with either separator,
// extensions after backslash-separated folders, and finished files put in
// place over old ones, or refused with the old file left whole.
#include "common/platform.h"

#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/cmdlib.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char *name) {
    // The name holds no "morva": the game root is looked for in these paths.
    path_ = fs::temp_directory_path() / (std::string("kt-win-") + name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(path_, ec))
      _chmod(entry.path().string().c_str(), _S_IREAD | _S_IWRITE);
    fs::remove_all(path_, ec);
  }
  std::string operator/(const char *name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void Write(const std::string &name, const std::string &text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

std::string Read(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The message of the fatal error that fn raises ("" when none).
template <typename F>
std::string FatalMessageOf(F fn) {
  SetFatalMode(FatalMode::Throw);
  try {
    fn();
  } catch (const FatalErrorException &e) {
    return e.what();
  }
  return "";
}

// Names in folder that begin with prefix (temporary files left behind).
int CountStartingWith(const std::string &folder, const std::string &prefix) {
  int count = 0;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) count++;
  return count;
}

TEST(SetMrootFromPath, TakesTheGameRootAndDirectoryFromADriveLetterPathWithEitherSeparator) {
  struct Case {
    const char *path, *mroot, *gamedir;
  } cases[] = {
      {"C:\\levels\\morva\\base\\maps\\x.map", "C:\\levels\\morva\\", "C:\\levels\\morva\\base\\"},
      {"C:/levels/Morva/base/maps/x.map", "C:/levels/Morva/", "C:/levels/Morva/base/"},
      {"D:\\MORVA/game1\\maps/x", "D:\\MORVA/", "D:\\MORVA/game1\\"},
  };
  for (const Case &c : cases) {
    ResetCommonState();
    SetMrootFromPath(c.path);
    EXPECT_STREQ(mroot, c.mroot) << c.path;
    EXPECT_STREQ(gamedir, c.gamedir) << c.path;
  }
  EXPECT_EQ(FatalMessageOf([] { SetMrootFromPath("C:\\levels\\morva"); }),
            "No gamedir in C:\\levels\\morva");
}

TEST(SetMrootFromPath, JoinsTheWorkingDirectoryAndARelativePathWithABackslash) {
  ScratchFolder folder("relative");
  const fs::path game = fs::path(folder / "morva") / "base" / "maps";
  fs::create_directories(game);
  const fs::path before = fs::current_path();
  fs::current_path(game);
  ResetCommonState();
  SetMrootFromPath("hall.map");
  fs::current_path(before);
  const std::string root = (fs::path(folder / "morva")).string() + "\\";
  EXPECT_STREQ(mroot, root.c_str());
  EXPECT_STREQ(gamedir, (root + "base\\").c_str());
}

TEST(FileNames, ABackslashEndsTheExtensionSearch) {
  char path[PATH_BUFFER];
  strcpy(path, "C:\\maps.v2\\hall");
  AddDefaultExtension(path, ".map");
  EXPECT_STREQ(path, "C:\\maps.v2\\hall.map");
  strcpy(path, "C:\\maps.v2\\hall");
  RemoveExtension(path);
  EXPECT_STREQ(path, "C:\\maps.v2\\hall");
  strcpy(path, "C:\\maps\\hall.bsp");
  RemoveExtension(path);
  EXPECT_STREQ(path, "C:\\maps\\hall");
}

TEST(ReplaceFileWith, PutsTheNewFileOverAnExistingOneInOneStep) {
  ScratchFolder folder("replace");
  Write(folder / "x.bsp", "old");
  Write(folder / "x.bsp.tmp1", "new");
  EXPECT_EQ(ReplaceFileWith((folder / "x.bsp.tmp1").c_str(), (folder / "x.bsp").c_str()), 0);
  EXPECT_EQ(Read(folder / "x.bsp"), "new");
  EXPECT_FALSE(FileExists((folder / "x.bsp.tmp1").c_str()));
}

TEST(SafeFileWriter, WritesOverAnExistingFileAndLeavesNoTemporaryFile) {
  ScratchFolder folder("writer");
  const std::string name = folder / "x.bsp";
  Write(name, "old contents");
  {
    SafeFileWriter out(name.c_str());
    fputs("new\n", out.file());
    out.Commit();
  }
  EXPECT_EQ(Read(name), "new\n");  // binary: no carriage return added
  EXPECT_EQ(CountStartingWith(folder / "", "x.bsp.tmp"), 0);
}

TEST(SafeFileWriter, AReadOnlyDestinationIsRefusedAndKeptWhole) {
  ScratchFolder folder("readonly");
  const std::string name = folder / "x.bsp";
  Write(name, "old contents");
  ASSERT_EQ(_chmod(name.c_str(), _S_IREAD), 0);
  EXPECT_EQ(FatalMessageOf([&] { SafeFileWriter out(name.c_str()); }),
            "Error opening " + name + ": Permission denied");
  EXPECT_EQ(Read(name), "old contents");
  EXPECT_EQ(CountStartingWith(folder / "", "x.bsp.tmp"), 0);
}

TEST(SafeFileWriter, ARefusedRenameIsFatalAndLeavesTheOldFileWhole) {
  ScratchFolder folder("refused");
  const std::string name = folder / "x.bsp";
  Write(name, "old contents");
  // Held open without leave to delete it, as an editor or a virus scanner
  // may hold it: the system refuses to replace it.
  HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string message = FatalMessageOf([&] {
    SafeFileWriter out(name.c_str());
    fputs("new contents", out.file());
    out.Commit();
  });
  CloseHandle(held);
  EXPECT_EQ(message, "Error opening " + name + ": Permission denied");
  EXPECT_EQ(Read(name), "old contents");
  EXPECT_EQ(CountStartingWith(folder / "", "x.bsp.tmp"), 0);
}

TEST(Platform, CountsAtLeastOneProcessor) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
