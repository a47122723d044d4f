// Finding the texture archives that the world names: where each entry of its
// "_wad" (else "wad") value lies on disk. Only the lookup; reading and
// checking an archive's contents is compiler/wad.cpp's.
#pragma once

#include <string>
#include <vector>

// One entry of the world's archive value and where it was found.
struct WadLookup {
  std::string entry;  // as written, trimmed of surrounding white space
  std::string path;   // the file found; empty when found nowhere
  bool as_named;      // found at the first place, relative to the game directory
};

// The archives of one value, in the order the value lists them.
struct WadSearch {
  bool is_list = false;  // the value holds ';'
  std::vector<WadLookup> entries;
  // The first place of the first entry and why it could not be opened:
  // what the run's error names when no entry is found at all.
  std::string first_place;
  int first_error = 0;
  int FoundCount() const;
};

// The world's archive value: "_wad" when set and not empty, else "wad"; the
// empty string when neither is.
const char *WorldWadValue();

// Looks up every entry of value (a single name, or a list separated by ';'
// whose empty entries are passed over). Each entry is looked for, in order:
// relative to the game directory (a single value exactly as written); as it
// stands when it is an absolute path; then by its file name alone (what
// follows its last '/' or '\') in the game directory and in each -wadpath
// folder. In each folder, when no file has exactly that name, a file whose
// name differs from it only in ASCII letter case is taken (the first such
// name in byte order). Prints nothing.
WadSearch FindWadArchives(const char *value);

// Ends the run as a missing archive does: for a list, the warning "WARNING:
// wadfile ENTRY not found, skipped" of each entry, then "Error opening %s: %s"
// with the first place of the first entry and the system's text for its
// error.
[[noreturn]] void FailMissingWads(const WadSearch &search);

// Right after the map is read: when the world names archives and none of them
// can be found and opened, ends the run with FailMissingWads, before any work
// is done and any output written. Prints nothing otherwise.
void CheckWadArchives();
