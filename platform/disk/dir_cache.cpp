#include "platform/disk/dir_cache.h"

#include <array>
#include <cstring>

#include "platform/disk/names.h"

namespace platform {

namespace {

// Slots for `count` entries: at most three in four taken.
size_t SlotsFor(size_t count) { return count + count / 3 + 4; }

bool IsPrefixDir(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

// The listing.

namespace {

// Up to eight bytes of a name as one word, zero-padded past its end.
uint64_t LoadWord(const char* bytes, size_t left) {
  uint64_t word = 0;
  if (left >= 8) {
    std::memcpy(&word, bytes, 8);
    return word;
  }
  for (size_t i = 0; i < left; ++i) word |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return word;
}

// FoldAscii on each of the eight bytes of a word at once: bit 7 of a byte
// of `lower` is set where the byte is a small letter, 'a' (61h) to 'z'.
uint64_t FoldWord(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t low7 = word & kLow7;
  const uint64_t at_least_a = low7 + 0x1F1F1F1F1F1F1F1Fu;  // 61h + 1Fh = 80h
  const uint64_t past_z = low7 + 0x0505050505050505u;      // 7Bh + 05h = 80h
  const uint64_t lower = at_least_a & ~past_z & ~word & kHigh;
  return word ^ (lower >> 2);
}

}  // namespace

// A name with case folded, as words, and the hash the index files it
// under. The high bits of the hash choose the slot; its low bits are the
// entry's tag, at which most entries that do not fold alike fail at once.
struct DirListing::Key {
  explicit Key(std::string_view name) : size(name.size()) {
    uint64_t h = 0x9E3779B97F4A7C15u ^ size;
    for (size_t at = 0, i = 0; at < size; at += 8, ++i) {
      words[i] = FoldWord(LoadWord(name.data() + at, size - at));
      h = (h ^ words[i]) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    // The final mix of MurmurHash3.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    hash = static_cast<uint32_t>(h >> 32);
  }
  uint8_t tag() const { return static_cast<uint8_t>((hash << 5) & kTagMask); }
  // Whether the entry at `entry` is not marked removed and may fold as this
  // name does, by its length and tag.
  bool Meets(const uint8_t* entry) const {
    return entry[0] == size && (entry[1] & (kTagMask | kRemoved)) == tag();
  }
  // Whether `name`, of this key's length, folds as this name does.
  bool FoldsAlike(const uint8_t* name) const {
    const char* bytes = reinterpret_cast<const char*>(name);
    for (size_t at = 0, i = 0; at < size; at += 8, ++i) {
      if (FoldWord(LoadWord(bytes + at, size - at)) != words[i]) return false;
    }
    return true;
  }

  size_t size = 0;
  uint32_t hash = 0;
  // Only the words of the name are written and read.
  std::array<uint64_t, (kMaxName + 7) / 8> words;
};

bool DirListing::IsPosition(uint32_t at, uint32_t end) const {
  if (at >= end) return at == end;
  const size_t chunk = at / kChunkBytes;
  const uint32_t offset = at % kChunkBytes;
  const Chunk& holder = chunks_[chunk];
  uint32_t walk = 0;
  while (walk < offset && walk < holder.used) walk += 2u + holder.bytes[walk];
  return walk == offset && offset < holder.used;
}

size_t DirListing::SlotOf(uint32_t hash) const {
  return static_cast<size_t>((uint64_t{hash} * slots_.size()) >> 32);
}

std::optional<uint32_t> DirListing::Choose(std::string_view wanted) const {
  if (slots_.empty() || wanted.empty() || wanted.size() > kMaxName) return std::nullopt;
  const Key key(wanted);
  std::optional<uint32_t> only;
  size_t candidates = 0;
  for (size_t slot = SlotOf(key.hash); slots_[slot] != 0;
       slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    const uint32_t at = slots_[slot] - 1;
    const uint8_t* entry = Bytes(at);
    if (!key.Meets(entry)) continue;
    if (std::memcmp(entry + 2, wanted.data(), wanted.size()) == 0) return at;
    if (!key.FoldsAlike(entry + 2)) continue;
    // No other entry folds as this one does: it is the only choice, and
    // the rest of the run of slots need not be looked at.
    if ((entry[1] & kCaseTwin) == 0 && !twin_added_) return at;
    only = at;
    ++candidates;
  }
  // None, or several names that differ from it only in case.
  if (candidates != 1) return std::nullopt;
  return only;
}

std::optional<uint32_t> DirListing::FindExact(std::string_view name) const {
  if (slots_.empty() || name.empty() || name.size() > kMaxName) return std::nullopt;
  const Key key(name);
  for (size_t slot = SlotOf(key.hash); slots_[slot] != 0;
       slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    const uint32_t at = slots_[slot] - 1;
    const uint8_t* entry = Bytes(at);
    if (key.Meets(entry) && std::memcmp(entry + 2, name.data(), name.size()) == 0) return at;
  }
  return std::nullopt;
}

std::optional<uint32_t> DirListing::Append(std::string_view name, HostFileType type) {
  if (name.empty() || name.size() > kMaxName) return std::nullopt;
  const uint32_t size = static_cast<uint32_t>(2 + name.size());
  if (chunks_.empty() || kChunkBytes - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) return std::nullopt;
    // Not zeroed: only the bytes written are ever touched.
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<uint8_t[]>(kChunkBytes), 0});
  }
  Chunk& chunk = chunks_.back();
  uint8_t* entry = chunk.bytes.get() + chunk.used;
  entry[0] = static_cast<uint8_t>(name.size());
  entry[1] = static_cast<uint8_t>(static_cast<uint8_t>(type) & kTypeMask);
  std::memcpy(entry + 2, name.data(), name.size());
  const uint32_t at = Position(chunks_.size() - 1, chunk.used);
  chunk.used += size;
  ++live_;
  ++stored_;
  return at;
}

void DirListing::Place(uint32_t at, PlaceMode mode) {
  uint8_t* entry = Bytes(at);
  const Key key(std::string_view(reinterpret_cast<const char*>(entry + 2), entry[0]));
  entry[1] = static_cast<uint8_t>((entry[1] & ~kTagMask) | key.tag());
  size_t slot = SlotOf(key.hash);
  for (; slots_[slot] != 0; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    if (mode == PlaceMode::kMoved) continue;
    uint8_t* other = Bytes(slots_[slot] - 1);
    if (!key.Meets(other) || !key.FoldsAlike(other + 2)) continue;
    if (mode == PlaceMode::kListed) {
      other[1] |= kCaseTwin;
      entry[1] |= kCaseTwin;
    } else {
      twin_added_ = true;
    }
  }
  slots_[slot] = at + 1;
  ++indexed_;
}

void DirListing::BuildIndex() {
  slots_.assign(SlotsFor(live_), 0);
  indexed_ = 0;
  twin_added_ = false;
  for (uint32_t at = 0, last = end(); at < last; at = Next(at)) {
    if (!At(at).removed) Place(at, PlaceMode::kListed);
  }
}

void DirListing::Grow() {
  // The entries marked removed leave the index here.
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(SlotsFor(live_ + live_ / 2 + 1), 0);
  indexed_ = 0;
  for (uint32_t value : old) {
    if (value != 0 && !At(value - 1).removed) Place(value - 1, PlaceMode::kMoved);
  }
}

bool DirListing::Insert(std::string_view name, HostFileType type) {
  const std::optional<uint32_t> at = Append(name, type);
  if (!at) return false;
  if ((indexed_ + 1) * 4 > slots_.size() * 3) Grow();
  Place(*at, PlaceMode::kAdded);
  return true;
}

void DirListing::MarkRemoved(uint32_t at) {
  Bytes(at)[1] |= kRemoved;
  --live_;
}

std::shared_ptr<DirListing> DirListing::Compacted() const {
  auto fresh = std::make_shared<DirListing>();
  for (uint32_t at = 0, last = end(); at < last; at = Next(at)) {
    const Entry entry = At(at);
    if (!entry.removed) (void)fresh->Append(entry.name, entry.type);
  }
  fresh->BuildIndex();
  return fresh;
}

// The reader.

ListingReader::ListingReader(std::shared_ptr<DirListing> listing) : listing_(std::move(listing)) {
  if (listing_) ++listing_->readers_;
}

ListingReader& ListingReader::operator=(ListingReader&& other) noexcept {
  if (this != &other) {
    if (listing_) --listing_->readers_;
    listing_ = std::move(other.listing_);
  }
  return *this;
}

ListingReader::~ListingReader() {
  if (listing_) --listing_->readers_;
}

// The cache.

DirCache::DirCache(HostFs& fs, size_t max_entries, size_t max_dirs)
    : fs_(fs), max_entries_(max_entries), max_dirs_(max_dirs) {}

DirCache::Kept* DirCache::Cached(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return nullptr;
  it->second.last_use = ++clock_;
  return &it->second;
}

HostResult<DirCache::Kept*> DirCache::Load(const std::string& dir) {
  // The directory's time is taken before the listing, so that a change
  // made after it shows as a different time. The old listing goes first,
  // so that the two are not held at once.
  auto stat = fs_.Stat(dir);
  Drop(dir);
  if (!stat.ok()) return HostResult<Kept*>::Error(stat.error());
  if (stat.value().type != HostFileType::kDirectory) return HostResult<Kept*>::Error(ENOTDIR);
  auto listing = std::make_shared<DirListing>();
  bool full = false;
  auto listed = fs_.ListDirEach(dir, [&](std::string_view name, HostFileType type) {
    // A name longer than a listing holds is no DOS name's choice.
    if (name.size() > DirListing::kMaxName) return;
    if (!listing->Append(name, type)) full = true;
  });
  if (!listed.ok()) return HostResult<Kept*>::Error(listed.error());
  if (full) return HostResult<Kept*>::Error(ENOMEM);
  listing->BuildIndex();
  entries_ += listing->live_count();
  Kept& kept = listings_[dir];
  kept.listing = std::move(listing);
  kept.mtime_seconds = stat.value().mtime_seconds;
  kept.mtime_nanoseconds = stat.value().mtime_nanoseconds;
  kept.last_use = ++clock_;
  Trim(dir);
  return &kept;
}

DirCache::Lookup DirCache::Find(const std::string& dir, std::string_view wanted) {
  Lookup lookup;
  auto failed = [&lookup](int error) {
    lookup.answer = Answer::kError;
    lookup.error = error;
    return lookup;
  };
  Kept* kept = Cached(dir);
  if (kept == nullptr) {
    auto loaded = Load(dir);
    if (!loaded.ok()) return failed(loaded.error());
    kept = loaded.value();
    lookup.validated = true;
  }
  std::optional<uint32_t> at = kept->listing->Choose(wanted);
  if (!at && !lookup.validated) {
    auto stat = fs_.Stat(dir);
    if (!stat.ok()) {
      Drop(dir);
      return failed(stat.error());
    }
    if (stat.value().mtime_seconds != kept->mtime_seconds ||
        stat.value().mtime_nanoseconds != kept->mtime_nanoseconds) {
      auto loaded = Load(dir);
      if (!loaded.ok()) return failed(loaded.error());
      kept = loaded.value();
      at = kept->listing->Choose(wanted);
    }
    lookup.validated = true;
  }
  if (!at) {
    lookup.answer = Answer::kMissing;
    return lookup;
  }
  const DirListing::Entry entry = kept->listing->At(*at);
  lookup.answer = Answer::kFound;
  lookup.name = entry.name;
  lookup.type = entry.type;
  return lookup;
}

HostResult<ListingReader> DirCache::List(const std::string& dir) {
  auto loaded = Load(dir);
  if (!loaded.ok()) return HostResult<ListingReader>::Error(loaded.error());
  return ListingReader(loaded.value()->listing);
}

void DirCache::Refresh(const std::string& dir, Kept& kept, bool validated) {
  if (!validated) return;  // stays as old as it was: the next miss lists again
  auto stat = fs_.Stat(dir);
  if (!stat.ok()) {
    Drop(dir);
    return;
  }
  kept.mtime_seconds = stat.value().mtime_seconds;
  kept.mtime_nanoseconds = stat.value().mtime_nanoseconds;
}

void DirCache::NoteAdded(const std::string& dir, const std::string& name, HostFileType type,
                         bool validated) {
  Kept* kept = Cached(dir);
  if (kept == nullptr) return;
  DirListing& listing = *kept->listing;
  const std::optional<uint32_t> same = listing.FindExact(name);
  if (same && listing.At(*same).type == type) {
    // Replaced in one step by an entry of the same kind: nothing to note.
  } else {
    // An entry whose kind changed is taken out and added anew, so that a
    // search reading this listing still sees the kind it was listed with.
    if (same) {
      listing.MarkRemoved(*same);
      --entries_;
    }
    if (!listing.Insert(name, type)) {
      // Cannot be noted: listed afresh when next needed.
      Drop(dir);
      return;
    }
    ++entries_;
  }
  Refresh(dir, *kept, validated);
  Trim(dir);
}

void DirCache::NoteRemoved(const std::string& dir, const std::string& name, bool validated) {
  Kept* kept = Cached(dir);
  if (kept == nullptr) return;
  if (const std::optional<uint32_t> same = kept->listing->FindExact(name)) {
    kept->listing->MarkRemoved(*same);
    --entries_;
    // Mostly taken out, and read by no search: the entries left move to a
    // listing of their own. A listing that a search reads is left as it
    // is; a copy would only add to it.
    const DirListing& listing = *kept->listing;
    if (!listing.read() &&
        listing.stored_count() - listing.live_count() > listing.live_count() / 2 + 64) {
      kept->listing = listing.Compacted();
    }
  }
  Refresh(dir, *kept, validated);
}

void DirCache::Drop(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  entries_ -= it->second.listing->live_count();
  listings_.erase(it);
}

void DirCache::ForgetWithParents(const std::string& dir) {
  std::string path = dir;
  while (true) {
    Drop(path);
    if (path == "/" || path.empty()) return;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    path.resize(slash == 0 ? 1 : slash);
  }
}

void DirCache::ForgetTree(const std::string& dir) {
  for (auto it = listings_.begin(); it != listings_.end();) {
    if (IsPrefixDir(dir, it->first)) {
      entries_ -= it->second.listing->live_count();
      it = listings_.erase(it);
    } else {
      ++it;
    }
  }
}

void DirCache::Trim(const std::string& keep) {
  while (listings_.size() > 1 && (entries_ > max_entries_ || listings_.size() > max_dirs_)) {
    // A listing that a search reads is not dropped: that would free nothing
    // and cost a listing at its next lookup.
    auto oldest = listings_.end();
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
      if (it->first == keep || it->second.listing->read()) continue;
      if (oldest == listings_.end() || it->second.last_use < oldest->second.last_use) {
        oldest = it;
      }
    }
    if (oldest == listings_.end()) return;
    entries_ -= oldest->second.listing->live_count();
    listings_.erase(oldest);
  }
}

}  // namespace platform
