/*
 * Finds the host name a DOS name stands for by looking it up in kept directory listings, indexed
 * by case-folded name. A lookup goes through Cached, then Load when nothing is kept, then Choose,
 * and a miss in an older listing leads to a stat and perhaps a second Load. Changes are patched in
 * with NoteAdded and NoteRemoved, while the Forget methods discard listings. The shared count
 * entries_ must equal the sizes of all kept maps together, so code that adds or erases entries has
 * to adjust it, since Trim decides by it.
 */
#include "platform/disk_dircache.h"

#include <algorithm>

#include "platform/disk_names.h"

namespace platform {

namespace {

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// Matches whole path components: "/d" covers "/d" and "/d/files" but not "/data", because a slash
// must follow the prefix. The root already ends in that slash, so it has its own case.
bool IsPrefixDir(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

DirCache::DirCache(HostFs& fs, size_t max_entries, size_t max_dirs)
    : fs_(fs), max_entries_(max_entries), max_dirs_(max_dirs) {}

DirCache::Listing* DirCache::Cached(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return nullptr;
  // The clock is a counter raised on each use, not a time of day. A larger last_use means used
  // more recently, which is what Trim compares.
  it->second->last_use = ++clock_;
  return it->second.get();
}

HostResult<DirCache::Listing*> DirCache::Load(const std::string& dir, Listed* host_order) {
  // The directory's time is taken before the listing, so that a change
  // made after it shows as a different time.
  auto stat = fs_.Stat(dir);
  if (!stat.ok()) {
    Drop(dir);
    return HostResult<Listing*>::Error(stat.error());
  }
  if (stat.value().type != HostFileType::kDirectory) {
    Drop(dir);
    return HostResult<Listing*>::Error(ENOTDIR);
  }
  auto entries = fs_.ListDir(dir);
  if (!entries.ok()) {
    Drop(dir);
    return HostResult<Listing*>::Error(entries.error());
  }
  // Frees the old listing, so pointers to it taken before this call are dead and callers must go
  // on with the returned one.
  Drop(dir);
  std::vector<HostDirEntry>& listed = entries.value();
  const size_t count = listed.size();
  std::vector<std::string> folded(count);
  for (size_t i = 0; i < count; ++i) folded[i] = Folded(listed[i].name);
  // The copy has to come before the loop below, which moves the names out of `listed`.
  if (host_order != nullptr) host_order->entries = listed;
  auto listing = std::make_unique<Listing>();
  listing->mtime_seconds = stat.value().mtime_seconds;
  listing->mtime_nanoseconds = stat.value().mtime_nanoseconds;
  listing->last_use = ++clock_;
  listing->by_folded.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    listing->by_folded.emplace(folded[i], Entry{std::move(listed[i].name), listed[i].type});
  }
  if (host_order != nullptr) {
    // The names that differ from another only in case.
    host_order->case_twin.resize(count);
    for (size_t i = 0; i < count; ++i) {
      host_order->case_twin[i] = listing->by_folded.count(folded[i]) > 1;
    }
  }
  entries_ += count;
  Listing* kept = listing.get();
  listings_[dir] = std::move(listing);
  // Trim spares `dir`, so `kept` still points at a live listing when it is returned.
  Trim(dir);
  return kept;
}

// An exact spelling wins at once, otherwise a lone candidate is taken. If the host holds "a.zip"
// and "A.Zip", wanting "a.zip" finds the first, while "A.ZIP" fits both equally and gives null.
const DirCache::Entry* DirCache::Choose(const Listing& listing, std::string_view wanted) {
  auto [first, last] = listing.by_folded.equal_range(Folded(wanted));
  const Entry* only = nullptr;
  size_t candidates = 0;
  for (auto it = first; it != last; ++it) {
    if (it->second.name == wanted) return &it->second;
    only = &it->second;
    ++candidates;
  }
  // None, or several names that differ from it only in case.
  return candidates == 1 ? only : nullptr;
}

DirCache::Lookup DirCache::Find(const std::string& dir, std::string_view wanted) {
  Lookup lookup;
  Listing* listing = Cached(dir);
  if (listing == nullptr) {
    auto loaded = Load(dir, nullptr);
    if (!loaded.ok()) {
      lookup.answer = Answer::kError;
      lookup.error = loaded.error();
      return lookup;
    }
    listing = loaded.value();
    lookup.validated = true;
  }
  const Entry* entry = Choose(*listing, wanted);
  // A listing loaded by this call needs no second check. A hit in an older one skips the stat too
  // and leaves `validated` false.
  if (entry == nullptr && !lookup.validated) {
    auto stat = fs_.Stat(dir);
    if (!stat.ok()) {
      Drop(dir);
      lookup.answer = Answer::kError;
      lookup.error = stat.error();
      return lookup;
    }
    // Any difference counts, not just a later time, so a directory whose time was set back is
    // listed again as well.
    if (stat.value().mtime_seconds != listing->mtime_seconds ||
        stat.value().mtime_nanoseconds != listing->mtime_nanoseconds) {
      auto loaded = Load(dir, nullptr);
      if (!loaded.ok()) {
        lookup.answer = Answer::kError;
        lookup.error = loaded.error();
        return lookup;
      }
      listing = loaded.value();
      entry = Choose(*listing, wanted);
    }
    lookup.validated = true;
  }
  if (entry == nullptr) {
    lookup.answer = Answer::kMissing;
    return lookup;
  }
  lookup.answer = Answer::kFound;
  lookup.name = entry->name;
  lookup.type = entry->type;
  return lookup;
}

// Loads even when a listing is already kept. The caller gets its own copy, which later patches or
// evictions do not touch.
HostResult<DirCache::Listed> DirCache::List(const std::string& dir) {
  Listed host_order;
  auto loaded = Load(dir, &host_order);
  if (!loaded.ok()) return HostResult<Listed>::Error(loaded.error());
  return host_order;
}

void DirCache::Refresh(const std::string& dir, Listing& listing, bool validated) {
  if (!validated) return;  // stays as old as it was: the next miss lists again
  auto stat = fs_.Stat(dir);
  if (!stat.ok()) {
    // This destroys the object `listing` refers to, so callers must not use their pointer after
    // Refresh returns.
    Drop(dir);
    return;
  }
  listing.mtime_seconds = stat.value().mtime_seconds;
  listing.mtime_nanoseconds = stat.value().mtime_nanoseconds;
}

void DirCache::NoteAdded(const std::string& dir, const std::string& name, HostFileType type,
                         bool validated) {
  Listing* listing = Cached(dir);
  if (listing == nullptr) return;
  auto& entries = listing->by_folded;
  std::string key = Folded(name);
  auto [first, last] = entries.equal_range(key);
  // Compares exact names within the folded group: a replaced file updates its entry and is not
  // counted twice, while a name differing in case gets an entry of its own.
  auto same = std::find_if(first, last, [&](const auto& e) { return e.second.name == name; });
  if (same != last) {
    same->second.type = type;  // replaced in one step
  } else {
    entries.emplace(std::move(key), Entry{name, type});
    ++entries_;
  }
  Refresh(dir, *listing, validated);
  Trim(dir);
}

// Erases the exact host name, so removing "a.zip" leaves an "A.ZIP" that shares its folded key.
void DirCache::NoteRemoved(const std::string& dir, const std::string& name, bool validated) {
  Listing* listing = Cached(dir);
  if (listing == nullptr) return;
  auto& entries = listing->by_folded;
  auto [first, last] = entries.equal_range(Folded(name));
  auto same = std::find_if(first, last, [&](const auto& e) { return e.second.name == name; });
  if (same != last) {
    entries.erase(same);
    --entries_;
  }
  Refresh(dir, *listing, validated);
}

void DirCache::Drop(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  entries_ -= it->second->by_folded.size();
  listings_.erase(it);
}

void DirCache::ForgetWithParents(const std::string& dir) {
  std::string path = dir;
  while (true) {
    Drop(path);
    if (path == "/" || path.empty()) return;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // Keeps one character when the slash is the first, so "/d/sub" goes to "/d", then "/", and the
    // loop ends there.
    path.resize(slash == 0 ? 1 : slash);
  }
}

void DirCache::ForgetTree(const std::string& dir) {
  for (auto it = listings_.begin(); it != listings_.end();) {
    if (IsPrefixDir(dir, it->first)) {
      entries_ -= it->second->by_folded.size();
      it = listings_.erase(it);
    } else {
      ++it;
    }
  }
}

void DirCache::Trim(const std::string& keep) {
  // Evicts the least recently used listing until both limits hold. With limits of 25 names and 4
  // listings, a third directory of ten names makes 30, so the oldest goes and 20 remain. The last
  // listing stays even if it is too large alone.
  while (listings_.size() > 1 && (entries_ > max_entries_ || listings_.size() > max_dirs_)) {
    auto oldest = listings_.end();
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == listings_.end() || it->second->last_use < oldest->second->last_use) {
        oldest = it;
      }
    }
    if (oldest == listings_.end()) return;
    entries_ -= oldest->second->by_folded.size();
    listings_.erase(oldest);
  }
}

}  // namespace platform
