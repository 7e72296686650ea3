// Listings of host directories kept for name resolution, so that resolving
// an upper-case DOS name against lower-case host names does not list a
// directory per call.
//
// A name found in a kept listing (a hit) is trusted: the operation that
// uses it shows whether it still exists, and on ENOENT/ENOTDIR the caller
// forgets the listings of that path and resolves once more. A name not
// found (a miss) is checked with one stat of the directory: when its time
// of last change differs from the one taken with the listing, the
// directory is listed again. The layer's own changes patch the listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace platform {

class DirCache {
 public:
  /// At most `max_entries` names in all kept listings together (the most
  /// recently used listing is kept even when it alone holds more) and at
  /// most `max_dirs` listings.
  DirCache(HostFs& fs, size_t max_entries, size_t max_dirs);

  enum class Answer : uint8_t { kFound, kMissing, kError };
  struct Lookup {
    Answer answer = Answer::kMissing;
    std::string name;  // the host name chosen
    HostFileType type = HostFileType::kUnknown;
    int error = 0;  // kError: the errno of the stat or the listing
    /// The listing was shown current during this lookup (taken or checked
    /// with a stat), so a change made now can keep it current.
    bool validated = false;
  };

  /// The entry of directory `dir` (a host path) that DOS name `wanted`
  /// names by the case-folded rule.
  Lookup Find(const std::string& dir, std::string_view wanted);

  /// A listing as the host gave it.
  struct Listed {
    std::vector<HostDirEntry> entries;  // in the order the host lists them
    /// For each entry: another entry of the directory has the same name
    /// with case folded.
    std::vector<bool> case_twin;
  };
  /// Takes a fresh listing of `dir` (stat, then list) and keeps it.
  HostResult<Listed> List(const std::string& dir);

  /// Drops the listing of `dir`, and of every directory above it.
  void ForgetWithParents(const std::string& dir);
  /// Drops the listings of `dir` and of everything below it.
  void ForgetTree(const std::string& dir);

  /// The layer itself made or removed `name` in `dir`. With `validated`
  /// (the listing was current just before the change) the listing stays
  /// current: one stat takes the directory's new time of last change.
  void NoteAdded(const std::string& dir, const std::string& name, HostFileType type,
                 bool validated);
  void NoteRemoved(const std::string& dir, const std::string& name, bool validated);

  /// The number of listings and of names kept (for tests).
  size_t listing_count() const { return listings_.size(); }
  size_t entry_count() const { return entries_; }

 private:
  struct Entry {
    std::string name;
    HostFileType type = HostFileType::kUnknown;
  };
  struct Listing {
    /// The entries by their names with case folded: the names one DOS name
    /// can choose from are found at once.
    std::unordered_multimap<std::string, Entry> by_folded;
    int64_t mtime_seconds = 0;
    uint32_t mtime_nanoseconds = 0;
    uint64_t last_use = 0;
  };

  Listing* Cached(const std::string& dir);
  HostResult<Listing*> Load(const std::string& dir, Listed* host_order);
  static const Entry* Choose(const Listing& listing, std::string_view wanted);
  void Refresh(const std::string& dir, Listing& listing, bool validated);
  void Drop(const std::string& dir);
  void Trim(const std::string& keep);

  HostFs& fs_;
  size_t max_entries_;
  size_t max_dirs_;
  size_t entries_ = 0;
  uint64_t clock_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
};

}  // namespace platform
