// The disk side's directory search (4Eh, 4Fh). The listing is taken once at
// the first call, and also kept for name resolution (DirCache);
// the record at the disk transfer area keeps, in its first 21 bytes, the
// search's id and the position of its next entry in the listing, so several
// records can search at once and a search survives any calls in between.
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>

#include "platform/ascii.h"
#include "platform/disk/disk_side.h"
#include "platform/disk/disk_side_internal.h"
#include "platform/disk/dos_time.h"
#include "platform/dos_words.h"

namespace platform {

namespace {

// The layer's own part of the record.
constexpr size_t kIdOffset = 0;        // 4 bytes: the search's id (0: none)
constexpr size_t kPositionOffset = 4;  // 4 bytes: the position of the next entry

// The record at a disk transfer area.
std::span<uint8_t> Record(DtaAddress dta) { return {dta, kSearchRecordSize}; }

// A search name's directory part, as given: what a name of a shown entry
// starts with.
std::string SearchPrefix(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  return std::string(name.substr(0, DosDirectoryLength(name)));
}

}  // namespace

DiskSide::Search* DiskSide::LiveSearch(uint32_t id) {
  if (id == 0) return nullptr;
  for (Search& search : searches_) {
    if (search.id == id) return &search;
  }
  return nullptr;
}

void DiskSide::EndSearch(uint32_t id) {
  searches_.erase(std::remove_if(searches_.begin(), searches_.end(),
                                 [id](const Search& s) { return s.id == id; }),
                  searches_.end());
}

DosStatus DiskSide::FindFirst(std::string_view search_name, uint8_t attributes) {
  const DosPathResult parsed = resolver_.Parse(search_name);
  if (parsed.error != 0) return StatusOf(parsed.error);
  const DosPath& path = parsed.path;
  if (path.components.empty() || path.trailing_separator) {
    return StatusOf(dos_error::kPathNotFound);
  }
  const auto pattern = MakeSearchPattern(path.components.back());
  if (!pattern) return StatusOf(dos_error::kPathNotFound);
  DosPath directory_part = path;
  directory_part.components.pop_back();

  // A new search in a record abandons the search it held.
  EndSearch(GetLe32(Record(dta_), kIdOffset));

  return resolver_.LookingAgainIfGone<DosStatus>([&](LookAgain look) -> OrGone<DosStatus> {
    Resolution where;
    if (const uint16_t error = resolver_.ResolvePath(directory_part, where)) return StatusOf(error);
    if (where.status != Resolution::Status::kFound || where.type == HostFileType::kRegular) {
      return StatusOf(dos_error::kPathNotFound);
    }
    const std::string directory = where.HostPath();
    const OpInfo op = OpInfo::LookingUp(where.drive);
    auto listing = Host(op, [&] { return resolver_.cache().List(directory); });
    if (!listing.ok()) {
      if (look == LookAgain::kMay && IsGone(listing.error())) return Gone{where.directory_path};
      return StatusOf(listing.error() == ENOTDIR ? dos_error::kPathNotFound : listing.answer.error);
    }
    // Files that a run ended by SIGKILL left set aside here go back under
    // their names first, and the search then shows them.
    if (SafeRemover::HoldsNamesSetAside(*listing.value()) &&
        remover_.PutBackLeftovers(directory, *listing.value()) > 0) {
      auto again = Host(op, [&] { return resolver_.cache().List(directory); });
      if (!again.ok()) {
        return StatusOf(again.error() == ENOTDIR ? dos_error::kPathNotFound : again.answer.error);
      }
      listing.value() = std::move(again.value());
    }
    Search search;
    search.id = next_search_id_++;
    if (next_search_id_ == 0) next_search_id_ = 1;
    search.drive = where.drive;
    search.attributes = attributes;
    search.pattern = *pattern;
    search.directory = directory;
    search.dos_prefix = SearchPrefix(search_name);
    MakeDosKey(search.key_prefix, where.drive, where.Components(), {});
    search.pattern_text.assign(path.components.back());
    // Only the volume label is asked for, and this host has none.
    if (attributes != attr::kVolume) {
      search.listing = std::move(listing.value());
      search.end = search.listing->end();
    }
    // The name just resolved into this directory and its listing was just
    // taken: names of its entries resolve there until something changes.
    search.resolves_at = resolver_.Epoch();
    const uint32_t id = search.id;
    searches_.push_back(std::move(search));
    while (searches_.size() > kLiveSearches) searches_.pop_front();
    std::memset(dta_, 0, kSearchRecordSize);
    PutLe32(Record(dta_), kIdOffset, id);
    const DosStatus found = FindEntry(searches_.back(), 0);
    if (!found.ok()) EndSearch(id);
    return StatusOf(found.error());
  });
}

DosStatus DiskSide::FindNext() {
  Search* search = LiveSearch(GetLe32(Record(dta_), kIdOffset));
  if (search == nullptr) return StatusOf(dos_error::kNoMoreFiles);
  uint32_t from = GetLe32(Record(dta_), kPositionOffset);
  // A position this search did not write last (a copy of an older record,
  // or bytes changed by the program) is checked before it is read from;
  // one that names no entry ends the search.
  if (from != search->next &&
      (search->listing.get() == nullptr || !search->listing->IsPosition(from, search->end))) {
    from = search->end;
  }
  return StatusOf(FindEntry(*search, from).error());
}

DosStatus DiskSide::FindEntry(Search& search, uint32_t from) {
  // The sizes and times shown are those that every write so far has left.
  handles_.FlushAllPending();
  const OpInfo op = OpInfo::Reading(search.drive);
  const bool directories = (search.attributes & attr::kDirectory) != 0;
  const DirListing* listing = search.listing.get();
  auto place = [&](uint32_t next) {
    PutLe32(Record(dta_), kPositionOffset, next);
    search.next = next;
  };
  for (uint32_t at = from; at < search.end;) {
    // Entries taken out of the listing since are read as they were listed:
    // the stat tells whether they are still there.
    const DirListing::Entry entry = listing->At(at);
    const uint32_t next = listing->Next(at);
    at = next;
    // Shown: valid DOS names that no other entry of the directory equals
    // with case folded (whether a name is valid does not depend on its
    // case, so a twin of a valid name is valid).
    if (entry.case_twin || !IsValidDosName(entry.name)) {
      NotePassedOver(search, next, entry);
      continue;
    }
    if (!MatchesPattern(search.pattern, entry.name)) continue;
    if (entry.type == HostFileType::kDirectory && !directories) continue;
    if (entry.type == HostFileType::kCharDevice) continue;
    // Stat'ed only now: an entry that has gone since the listing is
    // passed over. The path is built where the found entry's path is kept,
    // which an open of the entry that follows takes its state from.
    const std::string& path =
        found_.Look(search.id, search.directory, search.dos_prefix, search.key_prefix, entry.name);
    auto stat = Host(op, [&] { return core_.fs.Stat(path); });
    if (!stat.ok()) {
      if (stat.error() == ENOENT || stat.error() == ENOTDIR || stat.error() == ELOOP) continue;
      place(next);
      return DosStatus::Error(stat.answer.error);
    }
    const HostStat& st = stat.value();
    uint8_t attribute = 0;
    if (st.type == HostFileType::kRegular) {
      attribute = attr::kArchive;
      if ((st.mode & 0200) == 0) attribute |= attr::kReadOnly;
    } else if (st.type == HostFileType::kDirectory && directories) {
      attribute = attr::kDirectory;
    } else {
      continue;
    }
    const std::span<uint8_t> record = Record(dta_);
    PutLe32(record, kIdOffset, search.id);
    place(next);
    record[search_record::kAttribute] = attribute;
    const DosFileTime when = DosTimeFromHost(st.mtime_seconds);
    PutLe16(record, search_record::kTime, when.time);
    PutLe16(record, search_record::kDate, when.date);
    // A size past DOS's 32 bits reads as the largest it can show, never as
    // a small one.
    PutLe32(record, search_record::kSize,
            static_cast<uint32_t>(std::min<uint64_t>(st.size, 0xFFFFFFFFu)));
    // A shown name is a valid DOS name: at most 12 characters.
    std::memset(record.data() + search_record::kName, 0, 13);
    const size_t length = std::min<size_t>(entry.name.size(), 12);
    char shown[12];
    for (size_t i = 0; i < length; ++i) {
      shown[i] = FoldAscii(entry.name[i]);
      record[search_record::kName + i] = static_cast<uint8_t>(shown[i]);
    }
    // The shown name, resolved now, would choose this entry while the
    // search's directory is still where its names resolve, the entry has
    // not been taken out, and no other entry folds as it does (the listing
    // marks the twins it was taken with, and tells whether one came since).
    const uint64_t epoch = resolver_.Epoch();
    const bool resolves = search.resolves_at == epoch && !entry.removed && !listing->twin_added();
    found_.Show(st, std::string_view(shown, length), entry.type, search.drive,
                resolves ? epoch : kNoEpoch);
    return DosStatus();
  }
  PutLe32(Record(dta_), kPositionOffset, search.end);
  EndSearch(search.id);
  return DosStatus::Error(dos_error::kNoMoreFiles);
}

void DiskSide::NotePassedOver(Search& search, uint32_t after, const DirListing::Entry& entry) {
  // Positions grow along the listing: an entry up to the furthest one
  // counted was counted when the search first walked past it.
  if (after <= search.passed_until) return;
  search.passed_until = after;
  if (entry.type == HostFileType::kDirectory || entry.type == HostFileType::kCharDevice) return;
  const std::string name(entry.name);
  if (::fnmatch(search.pattern_text.c_str(), name.c_str(), FNM_CASEFOLD) != 0) return;
  auto record = std::find_if(passed_over_.begin(), passed_over_.end(),
                             [&](const PassedOver& r) { return r.search_id == search.id; });
  if (record == passed_over_.end()) {
    passed_over_.push_back(PassedOver{search.id, search.directory, search.pattern_text, 0, {}});
    record = std::prev(passed_over_.end());
  }
  ++record->count;
  if (record->names.size() < kPassedOverNames) record->names.push_back(name);
}

}  // namespace platform
