// What the programs need from the operating system beyond the standard
// library, one definition per host: replacing a finished file, file
// permissions, the process id, the processor count, the working directory,
// the path separators and whether standard output is a terminal. Everything
// else is the same code on every host.
#pragma once

#include <cstddef>
#include <cstdio>

#ifdef _WIN32
// The separator that joins the working directory and a relative path.
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// True for a character that separates folders in a path: '/' everywhere,
// and '\\' too on Windows (elsewhere a backslash is an ordinary file-name
// character).
inline bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The path past its drive letter and colon ("C:"), on Windows; the path
// itself elsewhere, where a colon is an ordinary file-name character.
inline const char *PastDriveLetter(const char *path) {
#ifdef _WIN32
  const char c = path[0];
  if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':') return path + 2;
#endif
  return path;
}

// Renames the complete file from over to, replacing an existing to in one
// step, so that to is always either the old file or the new one. Returns 0,
// or the error number (errno values, for strerror) when the system refuses;
// then both files are left as they were.
int ReplaceFileWith(const char *from, const char *to);

// Gives the open file f the permissions of the regular file original, when
// there is one (on Windows, where a file has only its read-only attribute
// and a read-only destination is refused before writing, nothing to do).
void KeepFilePermissions(FILE *f, const char *original);

// The error number to report for a failed open of name for reading: error
// itself, except on Windows, which refuses a directory with "permission
// denied" where Linux says what it is (EISDIR).
int OpenForReadError(const char *name, int error);

// True when name exists (any kind of file).
bool FileExists(const char *name);
// True when name may be opened for writing; sets errno when not.
bool FileWritable(const char *name);

// The id of this process (for names of temporary files).
long ProcessId();

// Processors the system offers this process, at least 1.
int ProcessorCount();

// The working directory into buffer (size bytes with its zero); false when
// it does not fit.
bool CurrentDirectory(char *buffer, size_t size);

// True when standard output goes to a terminal (a console on Windows).
bool StdoutIsTerminal();

// Per-thread objects: a thread_local object with a destructor (a vector,
// say) must not be declared by code that runs on worker threads. The
// Windows build's runtime keeps thread-local storage in blocks that it
// frees when a thread ends, and runs the destructors of the objects in them
// only afterwards, so workers that end together corrupt each other's heap.
// Such code declares a reference to an object that is never destroyed
// instead ("thread_local std::vector<int> &stack = *new std::vector<int>;"):
// one per thread that used it, kept until the process ends.
