#include "common/platform.h"

#include <cerrno>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

// The errno value for a system error code, as the C runtime maps the codes
// of its own file functions, so that strerror gives the text a failed open
// of the same file would give.
int ErrnoFromSystemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace

int ReplaceFileWith(const char *from, const char *to) {
  // A plain rename refuses an existing destination here; this one replaces
  // it, and is done when the new name is on the disk.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoFromSystemError(GetLastError());
}

void KeepFilePermissions(FILE *, const char *) {}

int OpenForReadError(const char *name, int error) {
  const DWORD attributes = GetFileAttributesA(name);
  if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EISDIR;
  return error;
}

bool FileExists(const char *name) { return _access(name, 0) == 0; }

bool FileWritable(const char *name) { return _access(name, 2) == 0; }

long ProcessId() { return (long)_getpid(); }

int ProcessorCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? (int)count : 1;
}

bool CurrentDirectory(char *buffer, size_t size) { return _getcwd(buffer, (int)size) != nullptr; }

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

#else

int ReplaceFileWith(const char *from, const char *to) {
  // rename replaces an existing destination in one step.
  if (rename(from, to) == 0) return 0;
  return errno;
}

void KeepFilePermissions(FILE *f, const char *original) {
  struct stat info;
  if (stat(original, &info) == 0 && S_ISREG(info.st_mode)) fchmod(fileno(f), info.st_mode & 07777);
}

int OpenForReadError(const char *, int error) { return error; }

bool FileExists(const char *name) { return access(name, F_OK) == 0; }

bool FileWritable(const char *name) { return access(name, W_OK) == 0; }

long ProcessId() { return (long)getpid(); }

int ProcessorCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? (int)cores : 1;
}

bool CurrentDirectory(char *buffer, size_t size) { return getcwd(buffer, size) != nullptr; }

bool StdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }

#endif
