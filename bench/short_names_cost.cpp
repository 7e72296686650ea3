// What the short names of one directory cost: bench/short_names_cost runs
// this program under callgrind for its instructions; the bytes it reports
// are counted by its own operator new.
//
//     short_names_cost MODE COUNT
//
// MODE is one of
//   dos-names   the entries of a directory of DOS names (half in lower case)
//               only made, as a listing holds them
//   dos-today   the same, and each entry tested as the search tests it
//               today (no case twin, a valid DOS name)
//   dos-shown   the same, and each entry told how it is shown (ShownAsOf),
//               which is all a directory of DOS names needs
//   long-names  the entries of a directory of long names only made
//   long-made   the same, the table made, and each entry's short name asked
//               for and found back by it
//   long-noted  the same entries noted one by one into the table of an empty
//               directory, as copies arriving in a directory2
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/names.h"
#include "platform/disk/short_names.h"

namespace {

size_t g_current = 0;
size_t g_peak = 0;

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_current += malloc_usable_size(p);
  if (g_current > g_peak) g_peak = g_current;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  g_current -= malloc_usable_size(p);
  std::free(p);
}

// Names of a directory of DOS names, as bench/peak_memory makes them.
std::vector<std::string> DosNames(size_t count) {
  std::mt19937 random(23);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, random() % 2 ? "a%05zu.zip" : "A%05zu.ZIP", i);
    names.push_back(name);
  }
  return names;
}

// Names of a modern upload area: a few words, a version, ".zip"; many
// begin alike, so numbers of several digits are given.
std::vector<std::string> LongNames(size_t count) {
  static const char* const words[] = {
      "Commander", "Keen",    "Doom",    "Quake",   "Duke",   "Nukem", "Heretic", "Hexen",
      "Descent",   "Raptor",  "Jazz",    "Jill",    "Jungle", "Cosmo", "Monster", "Bash",
      "Secret",    "Agent",   "Crystal", "Caves",   "Blake",  "Stone", "Rise",    "Triad",
      "Shadow",    "Warrior", "Blood",   "Strife",  "Levels", "Maps",  "Music",   "Demo",
      "Episode",   "Part",    "Final",   "Edition", "Deluxe", "Gold",  "Classic", "Remix"};
  constexpr size_t kWords = sizeof words / sizeof words[0];
  static const char* const separators[] = {" ", "-", "_", ""};
  std::mt19937 random(26);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    const size_t length = 2 + random() % 3;
    for (size_t w = 0; w < length; ++w) {
      if (w > 0) name += separators[random() % 4];
      name += words[random() % kWords];
    }
    name += " v" + std::to_string(random() % 10) + "." + std::to_string(i) + ".zip";
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<platform::ListedName> Listed(const std::vector<std::string>& names) {
  std::vector<platform::ListedName> entries;
  entries.reserve(names.size());
  uint32_t position = 0;
  for (const std::string& name : names) {
    entries.push_back({name, platform::HostFileType::kRegular, false, position});
    position += static_cast<uint32_t>(name.size() + 2);
  }
  return entries;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: short_names_cost MODE COUNT\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const size_t count = std::strtoull(argv[2], nullptr, 10);
  const bool dos = mode.starts_with("dos-");
  const std::vector<std::string> names = dos ? DosNames(count) : LongNames(count);
  const std::vector<platform::ListedName> entries = Listed(names);
  const size_t listing_bytes = g_current;
  g_peak = g_current;

  size_t shown = 0;
  size_t short_names = 0;
  size_t found = 0;
  if (mode == "dos-today") {
    for (const platform::ListedName& entry : entries) {
      if (!entry.case_twin && platform::IsValidDosName(entry.name)) ++shown;
    }
  } else if (mode == "dos-shown") {
    for (const platform::ListedName& entry : entries) {
      const platform::ShownAs as = platform::ShownAsOf(entry);
      if (as == platform::ShownAs::kOwnName) ++shown;
      if (as == platform::ShownAs::kShortName) ++short_names;
    }
  } else if (mode == "long-made" || mode == "long-noted") {
    platform::ShortNames table;
    if (mode == "long-made") {
      table = platform::ShortNames::Make(entries);
    } else {
      table = platform::ShortNames::Make({});
      for (const platform::ListedName& entry : entries) (void)table.NoteEntry(entry);
    }
    short_names = table.size();
    const size_t held = g_current - listing_bytes;
    for (const platform::ListedName& entry : entries) {
      const std::optional<platform::ShownName> name = platform::ShownNameOf(entry, table);
      if (!name) continue;
      ++shown;
      if (table.Find(name->view()) == entry.id) ++found;
    }
    std::printf("held %zu\n", held);
  } else if (mode != "dos-names" && mode != "long-names") {
    std::fprintf(stderr, "short_names_cost: no mode %s\n", argv[1]);
    return 2;
  }
  std::printf("entries %zu\nshown %zu\nshort %zu\nfound %zu\npeak %zu\n", entries.size(), shown,
              short_names, found, g_peak - listing_bytes);
  return 0;
}
