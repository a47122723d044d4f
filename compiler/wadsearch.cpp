// Finding the texture archives of the world on disk. Editors write archive
// names as the designer's own machine knows them: absolute paths with either
// separator, relative paths that climb out of the game tree, and names whose
// letter case differs from the files (editors run where names ignore case).
// So after the place the name itself points to, an archive is looked for by
// its file name in the folders this run knows.
#include "compiler/wadsearch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/state.h"

namespace {

// A file that can be opened for reading and is no folder; otherwise the
// reason in *error.
bool IsReadableFile(const std::string &path, int *error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = EISDIR;
    return false;
  }
  errno = 0;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = errno ? errno : ENOENT;
    return false;
  }
  std::fclose(f);
  return true;
}

// folder and name joined by one separator.
std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool SameIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The readable file of folder whose name equals name ignoring ASCII case,
// the first in byte order; empty when there is none.
std::string FindIgnoringCase(const std::string &place) {
  const size_t cut = place.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : place.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? place : place.substr(cut + 1);
  if (name.empty()) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  std::string best;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string found = it->path().filename().string();
    if (!SameIgnoringCase(found, name)) continue;
    if (best.empty() || found < best) {
      int error = 0;
      if (IsReadableFile(JoinPath(folder, found), &error)) best = found;
    }
  }
  if (best.empty()) return {};
  return cut == std::string::npos ? best : JoinPath(folder, best);
}

// The places where one entry is looked for, in order. first is the first
// place (the game directory and the entry, joined as a single name is).
std::vector<std::string> Places(const std::string &first, const std::string &entry) {
  std::vector<std::string> out;
  out.push_back(first);
  if (!entry.empty() && entry[0] == '/') out.push_back(entry);
  const size_t cut = entry.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
  if (!name.empty()) {
    out.push_back(JoinPath(gamedir, name));
    for (const std::string &folder : run.wadpaths) out.push_back(JoinPath(folder, name));
  }
  return out;
}

std::string Trimmed(const std::string &text) {
  const size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

}  // namespace

int WadSearch::FoundCount() const {
  int n = 0;
  for (const WadLookup &e : entries) n += !e.path.empty();
  return n;
}

const char *WorldWadValue() {
  if (registry.num_entities < 1) return "";
  const Entity *world = &registry.entities[0];
  const char *value = LookupKey(world, "_wad");
  if (!value[0]) value = LookupKey(world, "wad");
  return value;
}

WadSearch FindWadArchives(const char *value) {
  WadSearch search;
  search.is_list = std::strchr(value, ';') != nullptr;
  std::vector<std::pair<std::string, std::string>> wanted;  // entry, first place
  if (!search.is_list) {
    // A single name's first place is the name exactly as written.
    wanted.emplace_back(Trimmed(value), std::string(gamedir) + "/" + value);
  } else {
    const std::string list = value;
    size_t begin = 0;
    while (begin <= list.size()) {
      size_t end = list.find(';', begin);
      if (end == std::string::npos) end = list.size();
      const std::string entry = Trimmed(list.substr(begin, end - begin));
      begin = end + 1;
      if (!entry.empty()) wanted.emplace_back(entry, std::string(gamedir) + "/" + entry);
    }
  }

  for (const auto &[entry, first] : wanted) {
    WadLookup lookup{entry, {}, false};
    const std::vector<std::string> places = Places(first, entry);
    for (size_t c = 0; c < places.size() && lookup.path.empty(); c++) {
      int error = 0;
      if (IsReadableFile(places[c], &error)) {
        lookup.path = places[c];
      } else {
        if (c == 0 && search.first_place.empty()) {
          search.first_place = places[0];
          search.first_error = error;
        }
        lookup.path = FindIgnoringCase(places[c]);
      }
      lookup.as_named = c == 0 && lookup.path == places[0];
    }
    search.entries.push_back(lookup);
  }
  if (search.first_place.empty()) {
    search.first_place = std::string(gamedir) + "/" + value;
    search.first_error = ENOENT;
  }
  return search;
}

void FailMissingWads(const WadSearch &search) {
  // A list warns of each entry found nowhere, as when some were found.
  if (search.is_list)
    for (const WadLookup &lookup : search.entries)
      printf("WARNING: wadfile %s not found, skipped\n", lookup.entry.c_str());
  FatalError("Error opening %s: %s", search.first_place.c_str(), strerror(search.first_error));
}

void CheckWadArchives() {
  const char *value = WorldWadValue();
  if (!value[0]) return;
  const WadSearch search = FindWadArchives(value);
  if (search.FoundCount() == 0) FailMissingWads(search);
}
