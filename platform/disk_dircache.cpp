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

// Entries by their folded names; byte for byte, as LessFolded orders them.
struct FoldedOrder {
  template <class Entry>
  bool operator()(const Entry& a, std::string_view b) const {
    return std::string_view(a.folded) < b;
  }
  template <class Entry>
  bool operator()(std::string_view a, const Entry& b) const {
    return a < std::string_view(b.folded);
  }
};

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
  Drop(dir);
  std::vector<HostDirEntry>& listed = entries.value();
  const size_t count = listed.size();
  // One sort, of the folded names made once: it orders the listing kept
  // for resolution and shows the names that differ only in case.
  std::vector<std::string> folded(count);
  for (size_t i = 0; i < count; ++i) folded[i] = Folded(listed[i].name);
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&folded](uint32_t a, uint32_t b) {
    const int c = folded[a].compare(folded[b]);
    return c < 0 || (c == 0 && a < b);
  });
  if (host_order != nullptr) {
    host_order->case_twin.assign(count, false);
    for (size_t k = 1; k < count; ++k) {
      if (folded[order[k - 1]] == folded[order[k]]) {
        host_order->case_twin[order[k - 1]] = true;
        host_order->case_twin[order[k]] = true;
      }
    }
    host_order->entries = listed;
  }
  auto listing = std::make_unique<Listing>();
  listing->mtime_seconds = stat.value().mtime_seconds;
  listing->mtime_nanoseconds = stat.value().mtime_nanoseconds;
  listing->last_use = ++clock_;
  listing->by_folded.reserve(count);
  for (uint32_t i : order) {
    listing->by_folded.push_back(
        Entry{std::move(folded[i]), std::move(listed[i].name), listed[i].type});
  }
  entries_ += count;
  Listing* kept = listing.get();
  listings_[dir] = std::move(listing);
  Trim(dir);
  return kept;
}

const DirCache::Entry* DirCache::Choose(const Listing& listing, std::string_view wanted) {
  const std::string key = Folded(wanted);
  auto [first, last] =
      std::equal_range(listing.by_folded.begin(), listing.by_folded.end(), key, FoldedOrder{});
  if (first == last) return nullptr;
  for (auto it = first; it != last; ++it) {
    if (it->name == wanted) return &*it;
  }
  if (last - first == 1) return &*first;
  return nullptr;  // several names differ from it only in case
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
  if (entry == nullptr && !lookup.validated) {
    auto stat = fs_.Stat(dir);
    if (!stat.ok()) {
      Drop(dir);
      lookup.answer = Answer::kError;
      lookup.error = stat.error();
      return lookup;
    }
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
  auto [first, last] = std::equal_range(entries.begin(), entries.end(), key, FoldedOrder{});
  auto same = std::find_if(first, last, [&](const Entry& e) { return e.name == name; });
  if (same != last) {
    same->type = type;  // replaced in one step
  } else {
    entries.insert(last, Entry{std::move(key), name, type});
    ++entries_;
  }
  Refresh(dir, *listing, validated);
  Trim(dir);
}

void DirCache::NoteRemoved(const std::string& dir, const std::string& name, bool validated) {
  Listing* listing = Cached(dir);
  if (listing == nullptr) return;
  auto& entries = listing->by_folded;
  const std::string key = Folded(name);
  auto [first, last] = std::equal_range(entries.begin(), entries.end(), key, FoldedOrder{});
  auto same = std::find_if(first, last, [&](const Entry& e) { return e.name == name; });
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
