// Errors, console output, game directories, tokens, checked file I/O,
// file-name helpers and byte order: the base layer of every program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

// Size of every path buffer (output names, game directories).
inline constexpr int PATH_BUFFER = 1024;
// Size of the token buffer of ParseToken: the size of the entity lump (the
// text it reads), so that any value the lump can hold is one token. The
// longest token is 65535 bytes.
inline constexpr int TOKEN_BUFFER = 65536;

// Marks a function that takes a printf format and its values. The Windows
// build formats with the C99 printf of its runtime, which the compiler calls
// gnu_printf there (printf means the system's own, which lacks %zu).
#ifdef _WIN32
#define MORVA_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(gnu_printf, format_index, first_value)))
#else
#define MORVA_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#endif

// ---- Fatal errors -------------------------------------------------------

// How FatalError ends a run. The programs always exit; tests and fuzz
// harnesses switch to Throw so that error paths run in-process.
enum class FatalMode { Exit, Throw };

// Thrown by FatalError in FatalMode::Throw; what() is the formatted message.
struct FatalErrorException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void SetFatalMode(FatalMode mode);
FatalMode GetFatalMode();

// For the workers of a parallel loop (set per thread): while on, FatalError on
// the calling thread prints nothing and throws FatalErrorException whatever
// the mode, so that the loop can report the one error that a single thread
// would have met first, with FatalError on the main thread.
void SetFatalDeferredOnThisThread(bool deferred);

// Prints "************ ERROR ************\n", the formatted message and "\n"
// to standard output, then exits with status 1 (or throws, see FatalMode).
[[noreturn]] void FatalError(const char *format, ...) MORVA_PRINTF_FORMAT(1, 2);

// While a context is set, FatalError prints one more line after the message:
// the text the function gives (without its newline), when it gives one. The
// map reader sets it to name the file and line being parsed. The message of a
// FatalErrorException stays the message alone. nullptr clears it.
void SetFatalContext(std::string (*context)());
// ---- Invariants -----------------------------------------------------------

// MORVA_ASSERT(condition, invariant) checks an invariant of the programs'
// own making, one that no input can break: a failure is a bug, not a broken
// map or file. It is fatal "Internal error: <invariant> (<file>:<line>)"
// through FatalError, so it ends a run like any error (and throws in tests).
// Checked in builds with MORVA_ASSERTS (tests, sanitizers, fuzzers); compiled
// out elsewhere. Bad input is never checked this way: it goes to FatalError
// with a message naming the line, entity, lump or limit.
[[noreturn]] void InvariantFailed(const char *invariant, const char *file, int line);
#if defined(MORVA_ASSERTS) && MORVA_ASSERTS
#define MORVA_ASSERT(condition, invariant) \
  ((condition) ? (void)0 : InvariantFailed(invariant, __FILE__, __LINE__))
#else
#define MORVA_ASSERT(condition, invariant) ((void)0)
#endif

// ---- Console --------------------------------------------------------------

// The switch read by VerbosePrintf; starts at 1, only the compiler driver
// changes it.
extern int stat_output;

// printf while stat_output is non-zero, nothing otherwise.
void VerbosePrintf(const char *format, ...) MORVA_PRINTF_FORMAT(1, 2);

// ---- Game directories ---------------------------------------------------

// Game root ("…/morva/") and game directory ("…/morva/<game>/"), both ending
// with their separator; empty until SetMrootFromPath.
extern char mroot[PATH_BUFFER];
extern char gamedir[PATH_BUFFER];

// Takes the game root and game directory from a (possibly relative) path and
// prints "mroot: %s\n" and "gamedir: %s\n". Fatal when the path holds no
// "morva" (any case) or nothing after it.
void SetMrootFromPath(const char *path);

// ---- Strings, clock, tokens ---------------------------------------------

// A malloc'd copy of s with its terminating zero.
char *DuplicateString(const char *s);

// Calendar time in whole seconds.
double ClockSeconds();

// The last token read by ParseToken, zero-terminated.
extern char token_text[TOKEN_BUFFER];

// Reads the next token of zero-terminated text into token_text and returns
// the position after it, or nullptr at the end of the text (data may be
// nullptr). Handles // comments, quoted tokens and the single-character
// tokens { } ( ) ' :. A token longer than TOKEN_BUFFER - 1 bytes is fatal.
const char *ParseToken(const char *data);

// ASCII-case-insensitive comparison of at most n bytes: 0 equal, -1 different.
int CaseEqualN(const char *a, const char *b, int n);
// CaseEqualN with n = 99999.
int CaseEqual(const char *a, const char *b);

// ---- Files ----------------------------------------------------------------

// Binary open; fatal "Error opening %s: %s" on failure.
FILE *OpenForWrite(const char *name);
FILE *OpenForRead(const char *name);
// Fatal "File read failure" when fewer than count bytes move.
void ReadExact(FILE *f, void *buffer, size_t count);
void WriteExact(FILE *f, const void *buffer, size_t count);

// Reads a whole file into a malloc'd buffer of length + 1 bytes whose last
// byte is 0; returns the length. The caller frees the buffer. Fatal "Error
// opening %s: %s" (a directory too) or "File read failure".
long LoadWholeFile(const char *name, char **buffer);

// Writes a file through a temporary file in the same folder that is renamed
// over the destination only once it is complete, so that a failure never
// leaves a damaged file where a good one was. Used for every file that is
// written over an existing one. The new file keeps the permissions of the
// one it replaces. A fatal error before Commit removes the temporary file,
// whether it exits (FatalError removes every open one) or throws (the
// destructor does).
class SafeFileWriter {
 public:
  // Opens "<name>.tmp<pid>" for binary writing. Fatal "Error opening %s: %s"
  // naming the destination when the folder cannot take the file or an
  // existing destination is not writable; a file with a message of its own
  // passes open_failure, a format with one %s for the destination's name.
  explicit SafeFileWriter(const char *name, const char *open_failure = nullptr);
  ~SafeFileWriter();  // removes the temporary file when not committed
  SafeFileWriter(const SafeFileWriter &) = delete;
  SafeFileWriter &operator=(const SafeFileWriter &) = delete;
  FILE *file() { return file_; }
  // Flushes, closes and renames over the destination; fatal on failure: a
  // failed write (a full disk) is "File read failure", or write_failure, a
  // format with one %s for the destination's name.
  void Commit(const char *write_failure = nullptr);

 private:
  std::string name_;
  std::string temp_;
  FILE *file_ = nullptr;
  // Fatal "Error opening" for the destination: open_failure when given.
  [[noreturn]] void OpenFailure(const char *open_failure, int error);
};

// ---- File names -----------------------------------------------------------

// Appends extension (with its dot) when the last path component has none.
// The path buffer holds PATH_BUFFER bytes; a result that would not fit is fatal.
void AddDefaultExtension(char *path, const char *extension);
// Cuts the path at the dot of its extension, if any.
void RemoveExtension(char *path);

// ---- Byte order (files are little-endian) ----------------------------------

int LeShort(int16_t value);
int LeLong(int32_t value);
float LeFloat(float value);

// Restores the start-of-process state of this module (for tests).
void ResetCommonState();
