// Listings of host directories kept for name resolution, so that resolving
// an upper-case DOS name against lower-case host names does not list a
// directory per call. The directory search reads the same listings.
//
// A name found in a kept listing (a hit) is trusted: the operation that
// uses it shows whether it still exists, and on ENOENT/ENOTDIR the caller
// forgets the listings of that path and resolves once more. A name not
// found (a miss) is checked with one stat of the directory: when its time
// of last change differs from the one taken with the listing, the
// directory is listed again. The layer's own changes are applied to the
// kept listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace platform {

/// One directory's listing, held compactly: the entries in the order the
/// host listed them, then those the layer added since, one after another in
/// blocks of 16 KiB (a byte of name length, a byte of type and marks, the
/// name), and an index of their positions by a hash of the case-folded name
/// (open addressing, linear probing).
///
/// This form is made by hand for its size: about 17 bytes an entry of ten
/// characters, allocated in blocks that never move. One std::string of all
/// names, a std::vector of entries and a sorted std::vector of (hash,
/// position) pairs took some 10 bytes an entry more, and a directory of
/// 30,000 archives then raised the peak memory of a run by 276 KiB, past
/// the bound the benchmark holds it to.
///
/// After the listing is taken, the cache only marks entries removed and
/// adds entries at the end; it never changes the name, type or case-twin
/// mark of an entry. So a directory search that stops at the end the
/// listing had when it began, and ignores the marks of removal, reads the
/// listing exactly as the host gave it.
class DirListing {
 public:
  /// The longest name a listing holds. No DOS name is that long, so a
  /// longer host name can be neither chosen nor shown.
  static constexpr size_t kMaxName = 255;

  struct Entry {
    std::string_view name;
    HostFileType type = HostFileType::kUnknown;
    /// Another entry of the listing, as the host gave it, has the same name
    /// with case folded.
    bool case_twin = false;
    /// The cache took it out after the listing was taken.
    bool removed = false;
  };

  /// Positions are byte offsets: the first entry is at 0; end() is past
  /// the last entry, and entries added later lie at or after it.
  uint32_t end() const {
    return chunks_.empty() ? 0 : Position(chunks_.size() - 1, chunks_.back().used);
  }
  /// The entry at `at`, an entry's position before end().
  Entry At(uint32_t at) const {
    const uint8_t* entry = Bytes(at);
    return Entry{std::string_view(reinterpret_cast<const char*>(entry + 2), entry[0]),
                 static_cast<HostFileType>(entry[1] & kTypeMask), (entry[1] & kCaseTwin) != 0,
                 (entry[1] & kRemoved) != 0};
  }
  /// The position after the entry at `at`.
  uint32_t Next(uint32_t at) const {
    const size_t chunk = at / kChunkBytes;
    const uint32_t offset = at % kChunkBytes + 2u + chunks_[chunk].bytes[at % kChunkBytes];
    if (offset >= chunks_[chunk].used && chunk + 1 < chunks_.size()) return Position(chunk + 1, 0);
    return Position(chunk, offset);
  }
  /// Whether `at` is an entry's position before `end`, or `end` itself.
  bool IsPosition(uint32_t at, uint32_t end) const;

  /// The entry that DOS name `wanted` names by the case-folded rule: the
  /// one whose name matches exactly, else the only one that matches with
  /// case folded. Entries marked removed do not count.
  std::optional<uint32_t> Choose(std::string_view wanted) const;

  /// Entries not marked removed, and all entries held.
  size_t live_count() const { return live_; }
  size_t stored_count() const { return stored_; }
  /// Whether a directory search reads this listing (a ListingReader of it
  /// exists).
  bool read() const { return readers_ > 0; }
  /// An entry was added since the index was built that folds as another
  /// does, so the case-twin marks no longer tell every twin.
  bool twin_added() const { return twin_added_; }
  /// Whether a name of the listing begins with "." (files the layer set
  /// aside have such names).
  bool has_dot_names() const { return dot_names_; }

 private:
  friend class DirCache;
  friend class ListingReader;

  static constexpr uint32_t kChunkBytes = 16 * 1024;
  // Chunks a listing may have: every position and position + 1 fit in 32 bits.
  static constexpr size_t kMaxChunks = (size_t{1} << 32) / kChunkBytes - 1;
  // The second byte of an entry: its type, its marks, and three bits of
  // the hash of its folded name (its tag), at which most entries that do
  // not fold alike fail without a comparison of names.
  static constexpr uint8_t kTypeMask = 0x07;
  static constexpr uint8_t kCaseTwin = 0x08;
  static constexpr uint8_t kRemoved = 0x10;
  static constexpr uint8_t kTagMask = 0xE0;

  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t used = 0;
  };

  static uint32_t Position(size_t chunk, uint32_t offset) {
    return static_cast<uint32_t>(chunk * kChunkBytes + offset);
  }
  uint8_t* Bytes(uint32_t at) { return chunks_[at / kChunkBytes].bytes.get() + at % kChunkBytes; }
  const uint8_t* Bytes(uint32_t at) const {
    return chunks_[at / kChunkBytes].bytes.get() + at % kChunkBytes;
  }

  /// Adds an entry at the end, outside the index, and answers its
  /// position; none when the name is empty or longer than kMaxName, or the
  /// listing cannot grow.
  std::optional<uint32_t> Append(std::string_view name, HostFileType type);
  /// Indexes every entry held and marks the case twins; once, when the
  /// host's entries are all in.
  void BuildIndex();
  /// Adds an entry at the end and to the index (false where Append answers none).
  bool Insert(std::string_view name, HostFileType type);
  /// The position of the entry named exactly `name`, not marked removed.
  std::optional<uint32_t> FindExact(std::string_view name) const;
  void MarkRemoved(uint32_t at);
  /// A listing of the entries not marked removed, in their order, indexed.
  std::shared_ptr<DirListing> Compacted() const;

  // The slots of the index: where the probe for `hash` starts, and the
  // slot after `slot`.
  size_t SlotOf(uint32_t hash) const {
    return static_cast<size_t>((uint64_t{hash} * slots_.size()) >> 32);
  }
  size_t NextSlot(size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }
  // Whether the entry at `at` is not marked removed and may fold as a
  // name of `size` bytes and of hash `hash` does (its length and tag).
  bool Meets(uint32_t at, size_t size, uint32_t hash) const;
  // Where an entry placed in the index comes from: the host's listing, or
  // the layer's own change after it.
  enum class Origin : uint8_t { kListed, kAdded };
  // Puts the entry at `at` into the index. An entry of the index that
  // folds alike is a case twin: while the host's entries are indexed
  // (kListed) both are marked; an entry added later only notes that the
  // marks no longer tell every twin.
  void Place(uint32_t at, Origin origin);
  void Grow();

  std::vector<Chunk> chunks_;
  /// Position + 1 of an entry, or 0 for a free slot. Slots of entries
  /// marked removed stay until the index is grown.
  std::vector<uint32_t> slots_;
  size_t indexed_ = 0;
  /// An entry added after the index was built folds as another does: an
  /// entry without the case-twin mark may no longer be the only one to
  /// fold as it does.
  bool twin_added_ = false;
  bool dot_names_ = false;
  size_t live_ = 0;
  size_t stored_ = 0;
  size_t readers_ = 0;
};

/// A directory search's hold on a listing: it keeps the listing as it was
/// when the search began for as long as the search lives, even after the
/// cache has dropped it or taken a new one; and while it exists the
/// listing tells the cache that it is read (DirListing::read()), so the
/// cache neither drops it to keep within its bounds nor rebuilds it.
class ListingReader {
 public:
  ListingReader() = default;
  explicit ListingReader(std::shared_ptr<DirListing> listing);
  ListingReader(ListingReader&& other) noexcept = default;
  ListingReader& operator=(ListingReader&& other) noexcept;
  ~ListingReader();

  const DirListing* get() const { return listing_.get(); }
  const DirListing* operator->() const { return listing_.get(); }
  const DirListing& operator*() const { return *listing_; }

 private:
  std::shared_ptr<DirListing> listing_;
};

/// Whether a kept listing was shown current (taken, or checked with a
/// stat) during a lookup, so that a change the layer makes right after it
/// can keep it current.
enum class Validity : uint8_t { kUnchecked, kCurrent };

class DirCache {
 public:
  /// At most `max_entries` names in all kept listings together (the most
  /// recently used listing, and listings that a search reads, are kept
  /// even when they hold more) and at most `max_dirs` listings.
  DirCache(HostFs& fs, size_t max_entries, size_t max_dirs);

  enum class Answer : uint8_t { kFound, kMissing, kError };
  struct Lookup {
    Answer answer = Answer::kMissing;
    std::string name;  // the host name chosen
    HostFileType type = HostFileType::kUnknown;
    int error = 0;  // kError: the errno of the stat or the listing
    /// Whether the listing was shown current during this lookup.
    Validity validity = Validity::kUnchecked;
  };

  /// The entry of directory `dir` (a host path) that DOS name `wanted`
  /// names by the case-folded rule.
  Lookup Find(const std::string& dir, std::string_view wanted);

  /// Takes a fresh listing of `dir` (stat, then list), keeps it, and
  /// answers a reader of it for a directory search.
  HostResult<ListingReader> List(const std::string& dir);

  /// Drops the listing of `dir`, and of every directory above it.
  void ForgetWithParents(const std::string& dir);
  /// Drops the listings of `dir` and of everything below it.
  void ForgetTree(const std::string& dir);

  /// The layer itself made or removed `name` in `dir`. Where the listing
  /// was current just before the change (kCurrent) it stays current: one
  /// stat takes the directory's new time of last change.
  void NoteAdded(const std::string& dir, const std::string& name, HostFileType type,
                 Validity validity);
  void NoteRemoved(const std::string& dir, const std::string& name, Validity validity);

  /// Counts every change to what the cache keeps (a listing taken,
  /// dropped or replaced, an entry noted added or removed): while it stands
  /// still, every lookup answers as it did.
  uint64_t generation() const { return generation_; }
  /// The listing kept for `dir`, if any; it is not counted as a use.
  const DirListing* KeptListing(const std::string& dir) const;

  /// The number of listings and of names kept (for tests).
  size_t listing_count() const { return listings_.size(); }
  size_t entry_count() const { return entries_; }

 private:
  struct Kept {
    std::shared_ptr<DirListing> listing;
    int64_t mtime_seconds = 0;
    uint32_t mtime_nanoseconds = 0;
    uint64_t last_use = 0;
  };

  Kept* Cached(const std::string& dir);
  HostResult<Kept*> Load(const std::string& dir);
  void Refresh(const std::string& dir, Kept& kept, Validity validity);
  void Drop(const std::string& dir);
  void Trim(const std::string& keep);

  HostFs& fs_;
  size_t max_entries_;
  size_t max_dirs_;
  size_t entries_ = 0;  // entries not marked removed, in all kept listings
  uint64_t clock_ = 0;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, Kept> listings_;
};

}  // namespace platform
