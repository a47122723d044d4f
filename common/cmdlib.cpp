#include "common/cmdlib.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform.h"

int stat_output = 1;
char mroot[PATH_BUFFER];
char gamedir[PATH_BUFFER];
char token_text[TOKEN_BUFFER];

namespace {
FatalMode fatal_mode = FatalMode::Exit;
std::mutex fatal_lock;  // one fatal message at a time when workers run
thread_local bool fatal_deferred = false;
std::string (*fatal_context)() = nullptr;

// Temporary files of SafeFileWriter objects that are still open. A fatal
// error in exit mode removes them, so that a failed write leaves neither a
// stray temporary file nor a damaged destination behind.
std::vector<std::string> &PendingTempFiles() {
  static std::vector<std::string> names;
  return names;
}

void ForgetTempFile(const std::string &name) {
  auto &names = PendingTempFiles();
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == name) {
      names.erase(names.begin() + (long)i);
      return;
    }
  }
}
}  // namespace

void SetFatalMode(FatalMode mode) { fatal_mode = mode; }
void SetFatalContext(std::string (*context)()) { fatal_context = context; }
void SetFatalDeferredOnThisThread(bool deferred) { fatal_deferred = deferred; }
FatalMode GetFatalMode() { return fatal_mode; }

void FatalError(const char *format, ...) {
  // Format into a buffer of the exact size, so that no message is cut.
  std::string message;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    message.resize((size_t)needed + 1);
    vsnprintf(message.data(), message.size(), format, args);
    message.resize((size_t)needed);
  }
  va_end(args);
  if (fatal_deferred) throw FatalErrorException(message);
  std::lock_guard<std::mutex> guard(fatal_lock);
  printf("************ ERROR ************\n");
  printf("%s\n", message.c_str());
  if (fatal_context) {
    const std::string where = fatal_context();
    if (!where.empty()) printf("%s\n", where.c_str());
  }
  fflush(stdout);
  if (fatal_mode == FatalMode::Throw) throw FatalErrorException(message);
  for (const std::string &name : PendingTempFiles()) remove(name.c_str());
  exit(1);
}

void InvariantFailed(const char *invariant, const char *file, int line) {
  FatalError("Internal error: %s (%s:%i)", invariant, file, line);
}

void VerbosePrintf(const char *format, ...) {
  if (!stat_output) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void SetMrootFromPath(const char *path) {
  char full[PATH_BUFFER * 2];
  if (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':')) {
    if (strlen(path) >= PATH_BUFFER)
      FatalError("SetMrootFromPath: path longer than %i characters", PATH_BUFFER - 1);
    strcpy(full, path);
  } else {
    char cwd[PATH_BUFFER];
    if (!CurrentDirectory(cwd, sizeof cwd))
      FatalError("SetMrootFromPath: working directory longer than %i characters", PATH_BUFFER - 1);
    // The working directory and the relative path are joined with the
    // host's separator ('/', or '\\' on Windows, where a backslash
    // separates folders).
    if (strlen(cwd) + 1 + strlen(path) >= PATH_BUFFER)
      FatalError("SetMrootFromPath: path longer than %i characters", PATH_BUFFER - 1);
    snprintf(full, sizeof full, "%s%c%s", cwd, PATH_SEPARATOR, path);
  }

  const size_t length = strlen(full);
  size_t at = 0;
  bool found = false;
  for (; at + 5 <= length; at++) {
    if (!CaseEqualN(full + at, "morva", 5)) {
      found = true;
      break;
    }
  }
  if (!found) FatalError("SeetMrootFromPath: no 'morva' in %s", full);

  // mroot: up to and including the character after "morva".
  size_t root_end = at + 5;  // index of the character after "morva"
  if (root_end < length) root_end++;
  memcpy(mroot, full, root_end);
  mroot[root_end] = 0;
  printf("mroot: %s\n", mroot);

  for (size_t i = root_end; i < length; i++) {
    if (full[i] == '/' || full[i] == '\\') {
      memcpy(gamedir, full, i + 1);
      gamedir[i + 1] = 0;
      printf("gamedir: %s\n", gamedir);
      return;
    }
  }
  FatalError("No gamedir in %s", full);
}

char *DuplicateString(const char *s) {
  const size_t n = strlen(s) + 1;
  char *copy = static_cast<char *>(malloc(n));
  if (!copy) FatalError("DuplicateString: out of memory");
  memcpy(copy, s, n);
  return copy;
}

double ClockSeconds() { return (double)time(nullptr); }

const char *ParseToken(const char *data) {
  token_text[0] = 0;
  if (!data) return nullptr;

  auto is_space = [](char c) { return (signed char)c <= 32; };
  for (;;) {
    while (is_space(*data)) {
      if (*data == 0) return nullptr;
      data++;
    }
    if (data[0] == '/' && data[1] == '/') {
      while (*data && *data != '\n') data++;
      continue;
    }
    break;
  }

  int length = 0;
  auto append = [&](char c) {
    if (length >= TOKEN_BUFFER - 1)
      FatalError("ParseToken: token longer than %i bytes", TOKEN_BUFFER - 1);
    token_text[length++] = c;
  };

  if (*data == '"') {
    data++;
    while (*data && *data != '"') append(*data++);
    if (*data == '"') data++;
    token_text[length] = 0;
    return data;
  }

  auto is_single = [](char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ':';
  };
  if (is_single(*data)) {
    append(*data++);
    token_text[length] = 0;
    return data;
  }

  while (!is_space(*data) && !is_single(*data)) append(*data++);
  token_text[length] = 0;
  return data;
}

int CaseEqualN(const char *a, const char *b, int n) {
  while (n-- > 0) {
    int c1 = (unsigned char)*a++;
    int c2 = (unsigned char)*b++;
    if (c1 != c2) {
      if (c1 >= 'a' && c1 <= 'z') c1 -= 'a' - 'A';
      if (c2 >= 'a' && c2 <= 'z') c2 -= 'a' - 'A';
      if (c1 != c2) return -1;
    }
    if (!c1) return 0;
  }
  return 0;
}

int CaseEqual(const char *a, const char *b) { return CaseEqualN(a, b, 99999); }

FILE *OpenForWrite(const char *name) {
  FILE *f = fopen(name, "wb");
  if (!f) FatalError("Error opening %s: %s", name, strerror(errno));
  return f;
}

FILE *OpenForRead(const char *name) {
  FILE *f = fopen(name, "rb");
  if (!f) FatalError("Error opening %s: %s", name, strerror(OpenForReadError(name, errno)));
  // A directory opens for reading on this host but has no length and no
  // bytes; refuse it here with the error a read would give.
  struct stat info;
  if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(f);
    FatalError("Error opening %s: %s", name, strerror(EISDIR));
  }
  return f;
}

void ReadExact(FILE *f, void *buffer, size_t count) {
  if (fread(buffer, 1, count, f) != count) FatalError("File read failure");
}

void WriteExact(FILE *f, const void *buffer, size_t count) {
  if (fwrite(buffer, 1, count, f) != count) FatalError("File read failure");
}

long LoadWholeFile(const char *name, char **buffer) {
  FILE *f = OpenForRead(name);
  if (fseek(f, 0, SEEK_END) != 0) {
    fclose(f);
    FatalError("File read failure");
  }
  const long length = ftell(f);
  if (length < 0 || length == LONG_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    FatalError("File read failure");
  }
  char *data = static_cast<char *>(malloc(length + 1));
  if (!data) {
    fclose(f);
    FatalError("LoadWholeFile: out of memory for %s", name);
  }
  data[length] = 0;
  if (fread(data, 1, length, f) != (size_t)length) {
    free(data);
    fclose(f);
    FatalError("File read failure");
  }
  fclose(f);
  *buffer = data;
  return length;
}

void SafeFileWriter::OpenFailure(const char *open_failure, int error) {
  if (open_failure) FatalError(open_failure, name_.c_str());
  FatalError("Error opening %s: %s", name_.c_str(), strerror(error));
}

SafeFileWriter::SafeFileWriter(const char *name, const char *open_failure) : name_(name) {
  // An existing destination that could not be opened for writing is refused
  // as a direct open would refuse it (the rename would replace it anyway).
  if (FileExists(name) && !FileWritable(name)) OpenFailure(open_failure, errno);
  temp_ = name_ + ".tmp" + std::to_string(ProcessId());
  file_ = fopen(temp_.c_str(), "wb");
  // The temporary file lies in the destination's folder, so a failure here
  // (missing folder, no permission) is the destination's failure.
  if (!file_) OpenFailure(open_failure, errno);
  PendingTempFiles().push_back(temp_);
  // The new file keeps the permissions of the one it replaces.
  KeepFilePermissions(file_, name);
}

SafeFileWriter::~SafeFileWriter() {
  if (file_) {
    fclose(file_);
    remove(temp_.c_str());
    ForgetTempFile(temp_);
  }
}

void SafeFileWriter::Commit(const char *write_failure) {
  FILE *f = file_;
  file_ = nullptr;
  const bool flushed = fflush(f) == 0;
  const bool failed = ferror(f) != 0;
  const bool closed = fclose(f) == 0;
  if (!flushed || failed || !closed) {
    remove(temp_.c_str());
    ForgetTempFile(temp_);
    if (write_failure) FatalError(write_failure, name_.c_str());
    FatalError("File read failure");
  }
  // The destination is the old file or the complete new one, never a part.
  if (const int error = ReplaceFileWith(temp_.c_str(), name_.c_str())) {
    remove(temp_.c_str());
    ForgetTempFile(temp_);
    FatalError("Error opening %s: %s", name_.c_str(), strerror(error));
  }
  ForgetTempFile(temp_);
}

void AddDefaultExtension(char *path, const char *extension) {
  const size_t length = strlen(path);
  if (length > 0) {
    // Look back from the last character for a dot; a folder separator or
    // reaching the first character ends the search. A trailing separator
    // means no extension.
    for (size_t i = length - 1; i > 0 && !IsPathSeparator(path[i]); i--) {
      if (path[i] == '.') return;
    }
  }
  if (length + strlen(extension) >= (size_t)PATH_BUFFER)
    FatalError("AddDefaultExtension: path longer than %i characters", PATH_BUFFER - 1);
  strcat(path, extension);
}

void RemoveExtension(char *path) {
  const size_t length = strlen(path);
  if (length == 0) return;
  for (size_t i = length - 1; i > 0 && !IsPathSeparator(path[i]); i--) {
    if (path[i] == '.') {
      path[i] = 0;
      return;
    }
  }
}

int LeShort(int16_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (int16_t)__builtin_bswap16((uint16_t)value);
#else
  return value;
#endif
}

int LeLong(int32_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (int32_t)__builtin_bswap32((uint32_t)value);
#else
  return value;
#endif
}

float LeFloat(float value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint32_t bits;
  memcpy(&bits, &value, 4);
  bits = __builtin_bswap32(bits);
  memcpy(&value, &bits, 4);
#endif
  return value;
}

void ResetCommonState() {
  stat_output = 1;
  fatal_context = nullptr;
  mroot[0] = 0;
  gamedir[0] = 0;
  token_text[0] = 0;
}
