// Tests of the base layer: the error routine, console output, game
// directories, tokens, case comparisons, files, file names and byte order.
#include "common/cmdlib.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/bspfile.h"
#include "testkit.h"

namespace fs = std::filesystem;
using testkit::ExpectFatal;
using testkit::GameTree;

namespace {

// Checks the base layer by comparing exact messages, bytes and return values. Tests on this
// fixture start and end with ResetCommonState, because the code under test keeps its results in
// globals such as mroot, gamedir, token_text and stat_output. Fatal errors are watched in two
// ways: RunInChild shows the exit status and the whole output of a process that ends, while
// ExpectFatal gives the message inside the test process. File tests work in a GameTree of their
// own, and the table-driven suites feed one test body with many cases.
class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCommonState(); }
  void TearDown() override {
    // Some tests switch to Throw and do not switch back; the tests that expect a child to exit
    // with status 1 need Exit mode again.
    SetFatalMode(FatalMode::Exit);
    ResetCommonState();
  }
};

// Runs body with standard output captured and returns what it printed.
std::string Captured(const std::function<void()> &body) {
  // GoogleTest allows one capture of standard output at a time, so calls must not be nested. The
  // body must not let an exception escape either, or the capture would stay open; hence the try
  // block or ExpectFatal inside the bodies that fail.
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  // The old directory is stored by the initialiser, before the body changes it.
  explicit WorkingDirectory(const fs::path &dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  // Runs on an early return from a failed ASSERT too. Objects are destroyed in reverse order, so a
  // WorkingDirectory declared after its GameTree leaves the folder before the tree object goes
  // away.
  ~WorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

// ---- FatalError -------------------------------------------------------------

TEST_F(CommonTest, FatalErrorPrintsTheBannerAndTheMessageAndExitsWithStatusOne) {
  // The error ends the process, so it has to happen in a child. The expected output also shows
  // that the message gets a newline of its own.
  const ChildResult child = RunInChild([] { FatalError("numplanes == %s", "MAX_MAP_PLANES"); });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nnumplanes == MAX_MAP_PLANES\n");
}

TEST_F(CommonTest, FatalErrorKeepsWhatWasPrintedBeforeIt) {
  const ChildResult child = RunInChild([] {
    printf("before ");  // unflushed output must not be lost
    FatalError("File read failure");
  });
  EXPECT_EQ(child.exit_code, 1);
  // The banner follows "before " on the same line: no newline is put between the earlier output
  // and the error.
  EXPECT_EQ(child.out, "before ************ ERROR ************\nFile read failure\n");
}

TEST_F(CommonTest, FatalErrorPrintsALongMessageWhole) {
  // The name is made far longer than a usual message buffer, and ": gone" after it shows that the
  // end is not cut off either.
  const std::string long_name(6000, 'x');
  const ChildResult child =
      RunInChild([&] { FatalError("Error opening %s: %s", long_name.c_str(), "gone"); });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nError opening " + long_name + ": gone\n");
}

TEST_F(CommonTest, FatalErrorInThrowModePrintsTheSameLinesAndThrowsTheMessage) {
  SetFatalMode(FatalMode::Throw);
  std::string what;
  // The exception is caught inside the captured body, so the capture is closed normally. What it
  // carries is the bare message, without the banner and the final newline that are printed.
  const std::string out = Captured([&] {
    try {
      FatalError("%s is version %i, not %i", "maps/x.bsp", 30, 29);
    } catch (const FatalErrorException &e) {
      what = e.what();
    }
  });
  EXPECT_EQ(what, "maps/x.bsp is version 30, not 29");
  EXPECT_EQ(out, "************ ERROR ************\nmaps/x.bsp is version 30, not 29\n");
}

// ---- Invariants ---------------------------------------------------------------

TEST_F(CommonTest, ABrokenInvariantIsAnInternalErrorNamingItAndWhereItIsChecked) {
  static_assert(MORVA_ASSERTS, "the tests are built with the invariant checks on");
  int checked = 0;
  // The increment inside the condition counts evaluations: a macro that expanded its condition
  // twice would leave checked at 2, and one that dropped it would leave 0.
  MORVA_ASSERT(++checked == 1, "never broken");
  EXPECT_EQ(checked, 1);
  // This must stay directly above the line that holds the broken assertion, with nothing put
  // between them, because the expected message contains that line's number.
  const int line = __LINE__ + 1;
  const auto broken = [] { MORVA_ASSERT(1 + 1 == 3, "one and one make three"); };
  std::string message;
  Captured([&] { message = testkit::ExpectFatal(broken); });
  EXPECT_EQ(message, "Internal error: one and one make three (" + std::string(__FILE__) + ":" +
                         std::to_string(line) + ")");
  // The same lambda runs again in a child, so the printed text can be compared with the message
  // caught in the first run.
  const ChildResult child = RunInChild(broken);
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\n" + message + "\n");
}

// ---- VerbosePrintf ------------------------------------------------------------

TEST_F(CommonTest, VerbosePrintfPrintsExactlyWhileStatOutputIsSet) {
  // The fixture's reset must leave verbose output on; the first two checks below depend on it.
  EXPECT_EQ(stat_output, 1);
  // The width of 5 pads 42 with three spaces, which shows that the arguments are really formatted.
  EXPECT_EQ(Captured([] { VerbosePrintf("%5i brushfaces\n", 42); }), "   42 brushfaces\n");
  EXPECT_EQ(Captured([] { VerbosePrintf("no newline"); }), "no newline");
  stat_output = 0;
  EXPECT_EQ(Captured([] { VerbosePrintf("%5i brushfaces\n", 42); }), "");
}

// ---- SetMrootFromPath ---------------------------------------------------------

struct MrootCase {
  // Both expected directories keep the separator that ends them and the letter case of the input
  // path.
  const char *path;
  const char *mroot;
  const char *gamedir;
};

class SetMrootFromPathTest : public CommonTest, public ::testing::WithParamInterface<MrootCase> {};

TEST_P(SetMrootFromPathTest, FindsTheGameRootAndTheGameDirectory) {
  const MrootCase &c = GetParam();
  const std::string out = Captured([&] { SetMrootFromPath(c.path); });
  EXPECT_STREQ(mroot, c.mroot);
  EXPECT_STREQ(gamedir, c.gamedir);
  EXPECT_EQ(out, std::string("mroot: ") + c.mroot + "\ngamedir: " + c.gamedir + "\n");
}

// The root runs through the character after the first "morva" in any case, and the game directory
// runs on through the next slash or backslash. In "d:\morva/main\maps" these are "d:\morva/" and
// "d:\morva/main\", each separator kept as written. In "/x/oldmorva2/main/y" the root ends with
// the 2, so the very next slash already ends the game directory.
INSTANTIATE_TEST_SUITE_P(
    AbsolutePaths, SetMrootFromPathTest,
    ::testing::Values(
        MrootCase{"c:/morva/main/maps/hall", "c:/morva/", "c:/morva/main/"},
        MrootCase{"/home/a/morva/main/maps/hall.map", "/home/a/morva/", "/home/a/morva/main/"},
        MrootCase{"/home/a/MORVA/Main/maps/hall.map", "/home/a/MORVA/", "/home/a/MORVA/Main/"},
        MrootCase{"/g/MoRvA/base1/x", "/g/MoRvA/", "/g/MoRvA/base1/"},
        MrootCase{"\\net\\morva\\main\\maps\\hall", "\\net\\morva\\", "\\net\\morva\\main\\"},
        MrootCase{"d:\\morva/main\\maps", "d:\\morva/", "d:\\morva/main\\"},
        // The match may lie inside a longer name; the character
        // after "morva" ends the game root whatever it is.
        MrootCase{"/x/oldmorva2/main/y", "/x/oldmorva2", "/x/oldmorva2/"},
        // The first match wins.
        MrootCase{"/morva/a/morva/b/c", "/morva/", "/morva/a/"}));

TEST_F(CommonTest, SetMrootFromPathJoinsARelativePathToTheWorkingDirectory) {
  GameTree tree;
  WorkingDirectory cwd(tree.game());
  // Read back after the change of directory, not taken from the tree, because the system reports
  // the path with symbolic links resolved and the joined path is built on that form.
  const std::string here = fs::current_path().string();
  const std::string out = Captured([] { SetMrootFromPath("maps/hall"); });
  const std::string root = fs::path(here).parent_path().string() + "/";
  EXPECT_EQ(std::string(mroot), root);
  EXPECT_EQ(std::string(gamedir), here + "/");
  EXPECT_EQ(out, "mroot: " + root + "\ngamedir: " + here + "/\n");
}

TEST_F(CommonTest, SetMrootFromPathFindsTheGameInTheWorkingDirectoryAlone) {
  GameTree tree;
  // The argument holds no directory at all, so both names must come from the working directory.
  // That is the maps folder, whose parent is the expected game directory.
  WorkingDirectory cwd(tree.maps());
  Captured([] { SetMrootFromPath("hall.map"); });
  EXPECT_EQ(std::string(gamedir), fs::current_path().parent_path().string() + "/");
}

TEST_F(CommonTest, SetMrootFromPathRejectsAPathWithoutTheGameRoot) {
  SetFatalMode(FatalMode::Throw);
  std::string message;
  Captured([&] { message = ExpectFatal([] { SetMrootFromPath("/usr/share/maps/hall"); }); });
  // The prefix is compared letter by letter, so the message and this expectation have to change
  // together.
  EXPECT_EQ(message, "SeetMrootFromPath: no 'morva' in /usr/share/maps/hall");
}

TEST_F(CommonTest, SetMrootFromPathNamesTheAbsolutePathOfARelativeOne) {
  GameTree tree;  // the temporary folder itself holds no game root
  WorkingDirectory cwd(tree.base());
  // The path in the message is the joined one, which tells the user where the search really took
  // place.
  const std::string here = fs::current_path().string();
  std::string message;
  Captured([&] { message = ExpectFatal([] { SetMrootFromPath("maps/hall"); }); });
  EXPECT_EQ(message, "SeetMrootFromPath: no 'morva' in " + here + "/maps/hall");
}

TEST_F(CommonTest, SetMrootFromPathRejectsAPathThatEndsAtTheGameRootOrItsGame) {
  // Each path fails for want of a separator after the root: "/a/morva" and "/a/morva/" have
  // nothing left, "/a/morva/main" has a name that no slash ends, and in "/a/Morvax" the x is taken
  // as the last character of the root.
  const char *const paths[] = {"/a/morva", "/a/morva/", "/a/morva/main", "/a/Morvax"};
  for (const char *path : paths) {
    std::string message;
    const std::string out =
        Captured([&] { message = ExpectFatal([&] { SetMrootFromPath(path); }); });
    EXPECT_EQ(message, std::string("No gamedir in ") + path) << path;
  }
}

TEST_F(CommonTest, SetMrootFromPathPrintsTheRootBeforeFailingOnTheGame) {
  // The capture surrounds ExpectFatal, so it holds both the line printed before the failure and
  // the error itself; the returned message is not needed.
  std::string out = Captured([] { ExpectFatal([] { SetMrootFromPath("/a/morva/main"); }); });
  EXPECT_EQ(out,
            "mroot: /a/morva/\n************ ERROR ************\nNo gamedir in /a/morva/main\n");
}

TEST_F(CommonTest, SetMrootFromPathRefusesAPathLongerThanItsBuffer) {
  // The path has a proper root and game directory, so its length is the only reason to refuse it:
  // the 12 leading characters come on top of PATH_BUFFER more.
  const std::string path = "/morva/main/" + std::string(PATH_BUFFER, 'a');
  std::string message;
  Captured([&] { message = ExpectFatal([&] { SetMrootFromPath(path.c_str()); }); });
  // Only the limit is looked for, which leaves the rest of the wording free to change.
  EXPECT_NE(message.find("1023"), std::string::npos) << message;
}

// ---- Strings and clock -----------------------------------------------------

TEST_F(CommonTest, DuplicateStringMakesAnIndependentCopy) {
  const char *const texts[] = {"", "classname", "a \"quoted\" value"};
  for (const char *text : texts) {
    char *copy = DuplicateString(text);
    EXPECT_STREQ(copy, text);
    // The casts make this a comparison of addresses. Even the empty string must get storage of its
    // own, since the caller releases each copy with free.
    EXPECT_NE((const void *)copy, (const void *)text);
    free(copy);
  }
}

TEST_F(CommonTest, ClockSecondsIsTheCalendarTimeInWholeSeconds) {
  // The clock may tick between two calls, so the value is held between a reading before and one
  // after instead of being compared with a single one.
  const double before = (double)time(nullptr);
  const double now = ClockSeconds();
  const double after = (double)time(nullptr);
  EXPECT_EQ(now, std::floor(now));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// ---- ParseToken ---------------------------------------------------------------

struct TokenCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters and digits only.
  const char *name;
  std::string text;
  std::vector<std::string> tokens;
};

class ParseTokenTest : public CommonTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ParseTokenTest, ReadsTheTokensInTurnThenNone) {
  const TokenCase &c = GetParam();
  const char *data = c.text.c_str();
  std::vector<std::string> got;
  // The bound keeps a parser that stops advancing from hanging the run; data would then still be
  // set after 100 rounds and the null check below would fail.
  for (int guard = 0; guard < 100; guard++) {
    data = ParseToken(data);
    if (!data) break;
    // Copied at once, because the next call overwrites the global token_text.
    got.push_back(token_text);
  }
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(got, c.tokens);
  EXPECT_STREQ(token_text, "");  // emptied by the call that found no token
}

// The cases fix the token rules: a comment counts only where a token could start, so "a//b" stays
// whole, and a quote inside a word belongs to the word. Control bytes and bytes above ASCII
// separate words, but 0x7F does not. Some literals are split because a hex escape takes in all hex
// digits that follow: "\xA9" and "b" written together would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTokenTest,
    ::testing::Values(
        TokenCase{"EntityBraces", "{\"classname\" \"light\"}", {"{", "classname", "light", "}"}},
        TokenCase{"Empty", "", {}}, TokenCase{"OnlySpace", " \t\r\n ", {}},
        TokenCase{"CommentLineSkippedWhole", "// a comment { }\nfoo", {"foo"}},
        TokenCase{"EntityLineAfterACommentLine",
                  "// {\"ignored\" \"line\"}\n{\"classname\" \"light\"}",
                  {"{", "classname", "light", "}"}},
        TokenCase{"CommentAtTheEnd", "foo // the end", {"foo"}},
        TokenCase{"CommentsInARow", "//a\n  //b\n\"x\"", {"x"}},
        TokenCase{"CommentMarkerInsideAWord", "a//b c", {"a//b", "c"}},
        TokenCase{"QuotedKeepsSpaceAndCommentMarker", "\"a // b\n c\" d", {"a // b\n c", "d"}},
        TokenCase{"QuotedEmpty", "\"\" x", {"", "x"}},
        TokenCase{"UnclosedQuoteEndsAtTheEnd", "\"abc def", {"abc def"}},
        TokenCase{
            "SingleCharacters", "(a:b)'c'{}", {"(", "a", ":", "b", ")", "'", "c", "'", "{", "}"}},
        TokenCase{"QuoteInsideAWordIsPartOfIt", "ab\"cd\" e", {"ab\"cd\"", "e"}},
        TokenCase{"HighBytesAreSpace",
                  "a\xC3\xA9"
                  "b\x7F"
                  "c",
                  {"a",
                   "b\x7F"
                   "c"}},
        TokenCase{"ControlBytesAreSpace",
                  "a\x01\x1F"
                  "b",
                  {"a", "b"}},
        TokenCase{"Numbers", "-12.5 3e4", {"-12.5", "3e4"}}),
    [](const ::testing::TestParamInfo<TokenCase> &info) { return std::string(info.param.name); });

TEST_F(CommonTest, ParseTokenOfNoDataReturnsNoneAndEmptiesTheToken) {
  // Fills the token first; without this the last check could pass on a token that had been empty
  // all along.
  ParseToken("word");
  EXPECT_STREQ(token_text, "word");
  EXPECT_EQ(ParseToken(nullptr), nullptr);
  EXPECT_STREQ(token_text, "");
}

TEST_F(CommonTest, ParseTokenReturnsThePositionJustAfterTheToken) {
  const char *text = "\"key\"rest {x";
  const char *next = ParseToken(text);
  // The closing quote is at index 4, so 5 is the r of "rest". That word ends at 9, and the brace
  // after the space is at 10, which gives 11.
  EXPECT_EQ(next, text + 5);
  next = ParseToken(next);
  EXPECT_EQ(next, text + 9);
  next = ParseToken(next);
  EXPECT_EQ(next, text + 11);
  EXPECT_STREQ(token_text, "{");
}

// A token may be as long as the entity lump holds text: 65535 bytes.
TEST_F(CommonTest, ParseTokenAcceptsTokensAsLongAsTheEntityLumpHolds) {
  // The lengths run from just around 1024 up to the longest token allowed, one byte less than
  // MAX_ENTITY_TEXT_BYTES.
  for (int n : {1023, 1024, 2000, MAX_ENTITY_TEXT_BYTES - 1}) {
    const std::string word(n, 'w');
    // The two quotes are not part of the token, so the text is n + 2 bytes long while the token
    // still has n.
    const std::string quoted = "\"" + std::string(n, 'q') + "\"";
    ASSERT_NE(ParseToken(word.c_str()), nullptr);
    EXPECT_EQ(std::string(token_text), word);
    ASSERT_NE(ParseToken(quoted.c_str()), nullptr);
    EXPECT_EQ(std::string(token_text), std::string(n, 'q'));
  }
}

TEST_F(CommonTest, ParseTokenRefusesLongerTokensNamingTheLimit) {
  const int n = MAX_ENTITY_TEXT_BYTES;
  // One byte too many as a plain word, far too many inside closed quotes, and one too many in a
  // quote that never closes: each way of reading a token has to check the limit.
  const std::string texts[] = {std::string(n, 'w'), "\"" + std::string(n + 5000, 'q') + "\"",
                               "\"" + std::string(n, 'q')};
  for (const std::string &text : texts) {
    std::string message;
    Captured([&] { message = ExpectFatal([&] { ParseToken(text.c_str()); }); });
    EXPECT_EQ(message, "ParseToken: token longer than 65535 bytes");
  }
}

// ---- CaseEqualN / CaseEqual -----------------------------------------------

struct CaseCase {
  const char *a;
  const char *b;
  // Since 0 selects CaseEqual here, CaseEqualN with a count of 0 cannot be a row of the table and
  // has a test of its own.
  int n;  // 0: CaseEqual
  // Either 0 for equal or -1 for different. Unlike strcmp the result gives no order: "xyz" against
  // "abc" is -1, and so is "abc" against "abd".
  int expected;
};

class CaseEqualTest : public ::testing::TestWithParam<CaseCase> {};

TEST_P(CaseEqualTest, ComparesIgnoringTheCaseOfAsciiLetters) {
  const CaseCase &c = GetParam();
  if (c.n == 0) {
    EXPECT_EQ(CaseEqual(c.a, c.b), c.expected) << c.a << " / " << c.b;
  } else {
    EXPECT_EQ(CaseEqualN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
  }
}

// "[" and "{" differ by 0x20 just as "A" and "a" do, and so do "@" and the backquote, so folding
// by that bit alone would wrongly match them. A count past the end is harmless: with 99999 the
// comparison of "same" stops at the terminating zero, while "ab" against "abc" with 3 differs at
// that zero.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CaseEqualTest,
    ::testing::Values(CaseCase{"SKY4", "sky", 3, 0}, CaseCase{"sky", "sky4", 0, -1},
                      CaseCase{"sky4", "sky", 0, -1}, CaseCase{"Wall_1", "WALL_1", 0, 0},
                      CaseCase{"wall", "walk", 0, -1}, CaseCase{"", "", 0, 0},
                      CaseCase{"a", "", 0, -1}, CaseCase{"ab", "abc", 2, 0},
                      CaseCase{"ab", "abc", 3, -1}, CaseCase{"abc", "abd", 3, -1},
                      CaseCase{"xyz", "abc", 0, -1}, CaseCase{"anything", "other", 0, -1},
                      CaseCase{"[", "{", 0, -1},        // only letters fold
                      CaseCase{"@", "`", 0, -1},        // neighbours of the letters
                      CaseCase{"\xE9", "\xC9", 0, -1},  // no folding above ASCII
                      CaseCase{"MorvA/x", "morva", 5, 0}, CaseCase{"morv", "morva", 5, -1},
                      CaseCase{"same", "SAME", 99999, 0},
                      // Sky names: the first three letters in any case decide.
                      CaseCase{"Sky9", "sky", 3, 0}, CaseCase{"asky", "sky", 3, -1},
                      CaseCase{"SKY1", "sky", 0, -1}, CaseCase{"SKY", "sky", 0, 0}));

TEST(CaseEqualN, CountOfZeroComparesNothing) { EXPECT_EQ(CaseEqualN("abc", "xyz", 0), 0); }

// ---- Files --------------------------------------------------------------------

TEST_F(CommonTest, LoadWholeFileReturnsTheLengthAndAZeroAfterTheBytes) {
  GameTree tree;
  // The length is given because the text has a zero inside: 9 bytes with the newline, the zero, 6
  // of "binary" and the 0xFF make 17. Without it the string would end at the newline.
  const std::string data = std::string("line one\n\0binary\xFF", 17);
  const fs::path path = tree.base() / "data.bin";
  testkit::WriteFile(path, data);
  char *buffer = nullptr;
  const long length = LoadWholeFile(path.c_str(), &buffer);
  // Stops the test on a wrong length, because the next lines read that many bytes from the buffer.
  ASSERT_EQ(length, (long)data.size());
  EXPECT_EQ(std::string(buffer, length), data);
  EXPECT_EQ(buffer[length], 0);
  // The buffer belongs to the caller, who releases it with free.
  free(buffer);

  testkit::WriteFile(tree.base() / "empty", "");
  buffer = nullptr;
  EXPECT_EQ(LoadWholeFile((tree.base() / "empty").c_str(), &buffer), 0);
  // An empty file still gives a buffer with the closing zero, so callers can treat it as an empty
  // string without a null check.
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 0);
  free(buffer);
}

TEST_F(CommonTest, LoadWholeFileOfAMissingFileNamesItAndTheSystemReason) {
  GameTree tree;
  const std::string name = (tree.base() / "missing.map").string();
  char *buffer = nullptr;
  std::string message;
  Captured([&] { message = ExpectFatal([&] { LoadWholeFile(name.c_str(), &buffer); }); });
  EXPECT_EQ(message, "Error opening " + name + ": No such file or directory");
}

TEST_F(CommonTest, LoadWholeFileOfADirectoryIsRefused) {
  GameTree tree;
  // On Linux fopen opens a directory for reading without complaint and only the read fails, so
  // testing the returned FILE pointer is not enough to refuse it.
  const std::string name = tree.maps().string();
  char *buffer = nullptr;
  std::string message;
  Captured([&] { message = ExpectFatal([&] { LoadWholeFile(name.c_str(), &buffer); }); });
  EXPECT_EQ(message, "Error opening " + name + ": Is a directory");
}

TEST_F(CommonTest, OpenForReadAndOpenForWriteNameTheFileAndTheReason) {
  GameTree tree;
  // The folder is missing, not just the file: opening for writing would simply create a missing
  // file.
  const std::string missing = (tree.base() / "none" / "x.wad").string();
  std::string message;
  Captured([&] { message = ExpectFatal([&] { OpenForRead(missing.c_str()); }); });
  EXPECT_EQ(message, "Error opening " + missing + ": No such file or directory");
  Captured([&] { message = ExpectFatal([&] { OpenForWrite(missing.c_str()); }); });
  EXPECT_EQ(message, "Error opening " + missing + ": No such file or directory");
}

TEST_F(CommonTest, ReadExactAndWriteExactMoveEveryByteOrFail) {
  GameTree tree;
  const fs::path path = tree.base() / "six";
  FILE *out = OpenForWrite(path.c_str());
  WriteExact(out, "abcdef", 6);
  fclose(out);

  FILE *in = OpenForRead(path.c_str());
  char buffer[8] = {};
  ReadExact(in, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  std::string message;
  // Four of the six bytes are gone, so a request for four more finds two; a short read is an
  // error, not a partial result.
  Captured([&] { message = ExpectFatal([&] { ReadExact(in, buffer, 4); }); });
  EXPECT_EQ(message, "File read failure");
  // A file open for reading takes no bytes: the write failure has the same text.
  Captured([&] { message = ExpectFatal([&] { WriteExact(in, "xy", 2); }); });
  EXPECT_EQ(message, "File read failure");
  fclose(in);
}

// ---- SafeFileWriter -----------------------------------------------------------

namespace {
std::vector<std::string> FolderEntries(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order, so they are sorted to be comparable
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST_F(CommonTest, SafeFileWriterReplacesTheDestinationOnlyWhenCommitted) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  testkit::WriteFile(dest, "old contents");
  {
    // The inner block destroys the writer before the last two checks, so they also cover what its
    // destructor does after a Commit.
    SafeFileWriter writer(dest.c_str());
    WriteExact(writer.file(), "new", 3);
    EXPECT_EQ(testkit::ReadFile(dest), "old contents");  // untouched while writing
    // The maps folder held just x.bsp before, so the second entry can only be the writer's.
    EXPECT_EQ(FolderEntries(tree.maps()).size(), 2u);    // the temporary file beside it
    writer.Commit();
  }
  EXPECT_EQ(testkit::ReadFile(dest), "new");
  EXPECT_EQ(FolderEntries(tree.maps()), std::vector<std::string>{"x.bsp"});
}

TEST_F(CommonTest, SafeFileWriterKeepsThePermissionsOfTheReplacedFile) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  testkit::WriteFile(dest, "old");
  // Mode 0640 is chosen because a new file under the common umask of 022 would get 0644; the check
  // below then passes only if the old mode was carried over.
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  SafeFileWriter writer(dest.c_str());
  WriteExact(writer.file(), "new", 3);
  writer.Commit();
  EXPECT_EQ(fs::status(dest).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CommonTest, SafeFileWriterLeftUncommittedRemovesItsTemporaryFile) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  testkit::WriteFile(dest, "old contents");
  {
    SafeFileWriter writer(dest.c_str());
    // The block ends without Commit, which is how a writer is given up: the old contents stay and
    // the bytes written so far are dropped.
    WriteExact(writer.file(), "partial", 7);
  }
  EXPECT_EQ(testkit::ReadFile(dest), "old contents");
  EXPECT_EQ(FolderEntries(tree.maps()), std::vector<std::string>{"x.bsp"});
}

TEST_F(CommonTest, SafeFileWriterInAMissingFolderNamesTheDestination) {
  GameTree tree;
  const std::string dest = (tree.base() / "nowhere" / "x.bsp").string();
  std::string message;
  Captured([&] { message = ExpectFatal([&] { SafeFileWriter writer(dest.c_str()); }); });
  // The message has to name the destination the caller asked for, not the temporary file that
  // could not be made.
  EXPECT_EQ(message, "Error opening " + dest + ": No such file or directory");
}

TEST_F(CommonTest, SafeFileWriterOverADirectoryFailsAndLeavesNoTemporaryFile) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  fs::create_directory(dest);
  std::string message;
  Captured([&] {
    // Constructor, write and Commit all lie inside the expected failure, so the test does not fix
    // which of them notices the directory.
    message = ExpectFatal([&] {
      SafeFileWriter writer(dest.c_str());
      WriteExact(writer.file(), "abc", 3);
      writer.Commit();
    });
  });
  EXPECT_EQ(message, "Error opening " + dest.string() + ": Is a directory");
  // The one entry left is the directory itself.
  EXPECT_EQ(FolderEntries(tree.maps()), std::vector<std::string>{"x.bsp"});
}

TEST_F(CommonTest, AFatalErrorWhileWritingKeepsTheOldFileAndRemovesTheTemporaryOne) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  testkit::WriteFile(dest, "old contents");
  // Ending a process with exit does not destroy local objects, so removing the temporary file here
  // cannot rest on the writer going out of scope.
  const ChildResult child = RunInChild([&] {
    SafeFileWriter writer(dest.c_str());
    WriteExact(writer.file(), "partial", 7);
    FatalError("numfaces == MAX_MAP_FACES");
  });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nnumfaces == MAX_MAP_FACES\n");
  EXPECT_EQ(testkit::ReadFile(dest), "old contents");
  EXPECT_EQ(FolderEntries(tree.maps()), std::vector<std::string>{"x.bsp"});
}

TEST_F(CommonTest, AFullDiskWhileWritingIsAReadFailureThatKeepsTheOldFile) {
  GameTree tree;
  const fs::path dest = tree.maps() / "x.bsp";
  testkit::WriteFile(dest, "old contents");
  // The child keeps the signal setting and the size limit away from the test process. SIGXFSZ is
  // ignored because its default action would kill the child; ignored, it lets the write fail with
  // an error that can be reported.
  const ChildResult child = RunInChild([&] {
    // The file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    SafeFileWriter writer(dest.c_str());
    const std::string block(100000, 'z');
    // The block of 100000 bytes is far above the limit of 4096, so it cannot be written in full.
    WriteExact(writer.file(), block.data(), block.size());
    writer.Commit();
  });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out, "************ ERROR ************\nFile read failure\n");
  EXPECT_EQ(testkit::ReadFile(dest), "old contents");
  EXPECT_EQ(FolderEntries(tree.maps()), std::vector<std::string>{"x.bsp"});
}

// ---- File names -----------------------------------------------------------------

struct ExtensionCase {
  const char *path;
  const char *result;
};

class AddDefaultExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(AddDefaultExtensionTest, AppendsTheExtensionOnlyWhenTheNameHasNone) {
  // The name is changed in place, so the array needs the full PATH_BUFFER size that the function's
  // limit is based on, not just room for the input.
  char path[PATH_BUFFER];
  strcpy(path, GetParam().path);
  AddDefaultExtension(path, ".map");
  EXPECT_STREQ(path, GetParam().result);
}

// The last part of the path decides: "maps.old/hall" has its dot before the slash and still gets
// the extension. A dot as the very first character of the path does not count, so ".hidden"
// becomes ".hidden.map", but one right after a slash does, so "dir/.hidden" stays. A final dot, as
// in "hall.", counts as an extension too.
INSTANTIATE_TEST_SUITE_P(
    Paths, AddDefaultExtensionTest,
    ::testing::Values(ExtensionCase{"maps/hall.map", "maps/hall.map"},
                      ExtensionCase{"maps/hall", "maps/hall.map"},
                      ExtensionCase{"maps.old/hall", "maps.old/hall.map"},
                      ExtensionCase{".hidden", ".hidden.map"}, ExtensionCase{"", ".map"},
                      ExtensionCase{"maps/", "maps/.map"}, ExtensionCase{"hall.", "hall."},
                      ExtensionCase{"a.b/c.d", "a.b/c.d"}, ExtensionCase{"x", "x.map"},
                      // A backslash separates nothing here.
                      ExtensionCase{"maps.old\\hall", "maps.old\\hall"},
                      ExtensionCase{"/abs/.dir/hall", "/abs/.dir/hall.map"},
                      ExtensionCase{"dir/.hidden", "dir/.hidden"}));

TEST(AddDefaultExtension, RefusesANameThatWouldNotFitItsBuffer) {
  char path[PATH_BUFFER];
  // PATH_BUFFER - 3 characters and the four of ".map" make PATH_BUFFER + 1, too long even before
  // the closing zero. The name alone still fits, so the refusal must come from the sum.
  memset(path, 'a', PATH_BUFFER - 3);
  path[PATH_BUFFER - 3] = 0;
  std::string message;
  testing::internal::CaptureStdout();
  message = ExpectFatal([&] { AddDefaultExtension(path, ".map"); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(message.find("1023"), std::string::npos) << message;
}

class RemoveExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(RemoveExtensionTest, CutsTheNameAtTheDotOfItsExtension) {
  char path[PATH_BUFFER];
  strcpy(path, GetParam().path);
  RemoveExtension(path);
  EXPECT_STREQ(path, GetParam().result);
}

// Only the last dot after the last slash is cut, so "x.tar.gz" keeps ".tar" and "out.d/x" stays
// whole. As above, a dot that starts the path is kept while "dir/.bsp" shrinks to "dir/". A
// backslash is an ordinary character, so "a.b\c" is cut at its dot to "a".
INSTANTIATE_TEST_SUITE_P(
    Paths, RemoveExtensionTest,
    ::testing::Values(ExtensionCase{"out/x.bsp", "out/x"}, ExtensionCase{"out.d/x", "out.d/x"},
                      ExtensionCase{".bsp", ".bsp"}, ExtensionCase{"", ""},
                      ExtensionCase{"x.tar.gz", "x.tar"}, ExtensionCase{"x.", "x"},
                      ExtensionCase{"x", "x"}, ExtensionCase{"dir/.bsp", "dir/"},
                      ExtensionCase{"a.b\\c", "a"},
                      ExtensionCase{"/m/morva/main/maps/hall.map", "/m/morva/main/maps/hall"}));

// ---- Byte order -----------------------------------------------------------------

TEST(ByteOrder, LeShortSignExtendsAndLeLongAndLeFloatKeepTheValue) {
  // 0xFFFE as a 16-bit signed value is -2. A result widened without its sign would be 65534, which
  // is what the negative cases would catch.
  EXPECT_EQ(LeShort((int16_t)0xFFFE), -2);
  EXPECT_EQ(LeShort((int16_t)0x8000), -32768);
  EXPECT_EQ(LeShort((int16_t)0x7FFF), 32767);
  EXPECT_EQ(LeShort((int16_t)0xFFFF), -1);
  EXPECT_EQ(LeLong(INT32_MIN), INT32_MIN);
  EXPECT_EQ(LeLong(0x12345678), 0x12345678);
  EXPECT_EQ(LeLong(-1), -1);
  const float values[] = {0.0f, -0.0f, 1.5f, -123456.75f, 1e-40f};
  for (float v : values) {
    const float w = LeFloat(v);
    // Compared byte by byte, since == takes 0.0 and -0.0 as equal. The value 1e-40f is denormal,
    // so it also shows that tiny numbers are not flushed to zero.
    EXPECT_EQ(memcmp(&v, &w, 4), 0) << v;
  }
}

TEST(ByteOrder, TheFileBytesReadAsLittleEndian) {
  const unsigned char bytes[4] = {0x1D, 0x00, 0x00, 0x00};  // 29
  int32_t word;
  // memcpy takes the bytes over exactly as a file holds them, with no alignment or aliasing
  // trouble. The low byte comes first: 0x1D is 1 * 16 + 13 = 29.
  memcpy(&word, bytes, 4);
  EXPECT_EQ(LeLong(word), 29);
  // Low byte first this is 0xFFFE, so -2; read the other way round it would be 0xFEFF, or -257.
  const unsigned char half[2] = {0xFE, 0xFF};
  int16_t s;
  memcpy(&s, half, 2);
  EXPECT_EQ(LeShort(s), -2);
}
