#include "platform/disk/dir_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/disk/names.h"

namespace platform {

namespace {

bool IsPrefixDir(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// The hash of a name (of at most kMaxName bytes) with case folded. Its
// high bits choose the slot of the index, its low three bits are the tag.
uint32_t FoldedHash(std::string_view name) {
  std::array<char, DirListing::kMaxName> folded;
  std::transform(name.begin(), name.end(), folded.begin(), FoldAscii);
  return static_cast<uint32_t>(
      std::hash<std::string_view>{}(std::string_view(folded.data(), name.size())));
}

uint8_t TagOf(uint32_t hash) { return static_cast<uint8_t>((hash & 7u) << 5); }

}  // namespace

// The listing.

bool DirListing::IsPosition(uint32_t at, uint32_t end) const {
  if (at >= end) return at == end;
  const Chunk& chunk = chunks_[at / kChunkBytes];
  const uint32_t offset = at % kChunkBytes;
  uint32_t walk = 0;
  while (walk < offset && walk < chunk.used) walk += 2u + chunk.bytes[walk];
  return walk == offset && offset < chunk.used;
}

bool DirListing::Meets(uint32_t at, size_t size, uint32_t hash) const {
  const uint8_t* entry = Bytes(at);
  return entry[0] == size && (entry[1] & (kTagMask | kRemoved)) == TagOf(hash);
}

std::optional<uint32_t> DirListing::Choose(std::string_view wanted) const {
  if (slots_.empty() || wanted.empty() || wanted.size() > kMaxName) return std::nullopt;
  const uint32_t hash = FoldedHash(wanted);
  std::optional<uint32_t> only;
  size_t folded = 0;
  for (size_t slot = SlotOf(hash); slots_[slot] != 0; slot = NextSlot(slot)) {
    const uint32_t at = slots_[slot] - 1;
    if (!Meets(at, wanted.size(), hash)) continue;
    const Entry entry = At(at);
    if (entry.name == wanted) return at;
    if (!EqualFolded(entry.name, wanted)) continue;
    // No other entry folds as this one does: it is the only choice, and
    // the rest of the run of slots need not be looked at.
    if (!entry.case_twin && !twin_added_) return at;
    only = at;
    ++folded;
  }
  // None, or several names that differ from it only in case.
  if (folded != 1) return std::nullopt;
  return only;
}

std::optional<uint32_t> DirListing::FindExact(std::string_view name) const {
  if (slots_.empty() || name.empty() || name.size() > kMaxName) return std::nullopt;
  const uint32_t hash = FoldedHash(name);
  for (size_t slot = SlotOf(hash); slots_[slot] != 0; slot = NextSlot(slot)) {
    const uint32_t at = slots_[slot] - 1;
    if (Meets(at, name.size(), hash) && At(at).name == name) return at;
  }
  return std::nullopt;
}

std::optional<uint32_t> DirListing::Append(std::string_view name, HostFileType type) {
  if (name.empty() || name.size() > kMaxName) return std::nullopt;
  const uint32_t size = static_cast<uint32_t>(2 + name.size());
  if (chunks_.empty() || kChunkBytes - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) return std::nullopt;
    // Not zeroed: only the bytes written are ever read.
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<uint8_t[]>(kChunkBytes), 0});
  }
  Chunk& chunk = chunks_.back();
  uint8_t* entry = chunk.bytes.get() + chunk.used;
  entry[0] = static_cast<uint8_t>(name.size());
  entry[1] = static_cast<uint8_t>(static_cast<uint8_t>(type) & kTypeMask);
  std::memcpy(entry + 2, name.data(), name.size());
  const uint32_t at = Position(chunks_.size() - 1, chunk.used);
  chunk.used += size;
  if (name.front() == '.') dot_names_ = true;
  ++live_;
  ++stored_;
  return at;
}

void DirListing::Place(uint32_t at, Origin origin) {
  const std::string_view name = At(at).name;
  const uint32_t hash = FoldedHash(name);
  uint8_t* entry = Bytes(at);
  entry[1] = static_cast<uint8_t>((entry[1] & ~kTagMask) | TagOf(hash));
  size_t slot = SlotOf(hash);
  for (; slots_[slot] != 0; slot = NextSlot(slot)) {
    const uint32_t other = slots_[slot] - 1;
    if (!Meets(other, name.size(), hash) || !EqualFolded(At(other).name, name)) continue;
    if (origin == Origin::kListed) {
      Bytes(other)[1] |= kCaseTwin;
      entry[1] |= kCaseTwin;
    } else {
      twin_added_ = true;
    }
  }
  slots_[slot] = at + 1;
  ++indexed_;
}

void DirListing::BuildIndex() {
  // At most three slots in four taken.
  slots_.assign(live_ + live_ / 3 + 4, 0);
  indexed_ = 0;
  twin_added_ = false;
  for (uint32_t at = 0, last = end(); at < last; at = Next(at)) {
    if (!At(at).removed) Place(at, Origin::kListed);
  }
}

void DirListing::Grow() {
  // The entries marked removed leave the index here; the others keep
  // their marks, so they are placed without comparing names.
  std::vector<uint32_t> old = std::move(slots_);
  const size_t live = live_ + live_ / 2 + 1;
  slots_.assign(live + live / 3 + 4, 0);
  indexed_ = 0;
  for (uint32_t value : old) {
    if (value == 0 || At(value - 1).removed) continue;
    size_t slot = SlotOf(FoldedHash(At(value - 1).name));
    while (slots_[slot] != 0) slot = NextSlot(slot);
    slots_[slot] = value;
    ++indexed_;
  }
}

bool DirListing::Insert(std::string_view name, HostFileType type) {
  const std::optional<uint32_t> at = Append(name, type);
  if (!at) return false;
  if ((indexed_ + 1) * 4 > slots_.size() * 3) Grow();
  Place(*at, Origin::kAdded);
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

const DirListing* DirCache::KeptListing(const std::string& dir) const {
  auto it = listings_.find(dir);
  return it == listings_.end() ? nullptr : it->second.listing.get();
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
  ++generation_;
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
    lookup.validity = Validity::kCurrent;
  }
  std::optional<uint32_t> at = kept->listing->Choose(wanted);
  if (!at && lookup.validity != Validity::kCurrent) {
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
    lookup.validity = Validity::kCurrent;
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

void DirCache::Refresh(const std::string& dir, Kept& kept, Validity validity) {
  if (validity != Validity::kCurrent) return;  // stays as old as it was: the next miss lists again
  auto stat = fs_.Stat(dir);
  if (!stat.ok()) {
    Drop(dir);
    return;
  }
  kept.mtime_seconds = stat.value().mtime_seconds;
  kept.mtime_nanoseconds = stat.value().mtime_nanoseconds;
}

void DirCache::NoteAdded(const std::string& dir, const std::string& name, HostFileType type,
                         Validity validity) {
  Kept* kept = Cached(dir);
  if (kept == nullptr) return;
  ++generation_;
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
  Refresh(dir, *kept, validity);
  Trim(dir);
}

void DirCache::NoteRemoved(const std::string& dir, const std::string& name, Validity validity) {
  Kept* kept = Cached(dir);
  if (kept == nullptr) return;
  ++generation_;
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
  Refresh(dir, *kept, validity);
}

void DirCache::Drop(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  entries_ -= it->second.listing->live_count();
  listings_.erase(it);
  ++generation_;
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
      ++generation_;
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
    ++generation_;
  }
}

}  // namespace platform
