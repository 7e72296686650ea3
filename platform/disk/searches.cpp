// The directory searches (searches.h).
#include "platform/disk/searches.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "platform/ascii.h"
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

// What a listing's failure answers: a directory that is none is a path not
// found.
uint16_t ListingError(const Attempted<HostResult<ListingReader>>& listing) {
  return listing.error() == ENOTDIR ? dos_error::kPathNotFound : listing.answer.error;
}

}  // namespace

Searches::Search* Searches::LiveSearch(uint32_t id) {
  if (id == 0) return nullptr;
  for (Search& search : searches_) {
    if (search.id == id) return &search;
  }
  return nullptr;
}

void Searches::EndSearch(uint32_t id) {
  searches_.erase(std::remove_if(searches_.begin(), searches_.end(),
                                 [id](const Search& s) { return s.id == id; }),
                  searches_.end());
}

DosStatus Searches::FindFirst(std::string_view search_name, uint8_t attributes) {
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
    ListingReader listing;
    OrGone<uint16_t> taken = TakeListing(where, look, listing);
    if (const Gone* gone = std::get_if<Gone>(&taken)) return *gone;
    if (const uint16_t error = std::get<uint16_t>(taken)) return StatusOf(error);
    return Begin(search_name, path, where, *pattern, attributes, std::move(listing));
  });
}

OrGone<uint16_t> Searches::TakeListing(const Resolution& where, LookAgain look,
                                       ListingReader& listing) {
  const std::string directory = where.HostPath();
  const HostErrorOp op = HostErrorOp::LookingUp(where.drive);
  auto taken = calls_.Make(op, [&] { return resolver_.cache().List(directory); });
  if (!taken.ok()) {
    if (look == LookAgain::kMay && IsGone(taken.error())) return Gone{where.directory_path};
    return ListingError(taken);
  }
  // Files that a run ended by SIGKILL left set aside here go back under
  // their names first, where the program's front has it so, and the search
  // then shows them.
  if (SafeRemover::HoldsNamesSetAside(*taken.value()) &&
      calls_.core().front.WhenLeftoversListed(directory) == LeftoverAction::kPutBack &&
      remover_.PutBackLeftovers(directory, *taken.value()) > 0) {
    auto again = calls_.Make(op, [&] { return resolver_.cache().List(directory); });
    if (!again.ok()) return ListingError(again);
    taken.value() = std::move(again.value());
  }
  listing = std::move(taken.value());
  return uint16_t{0};
}

DosStatus Searches::Begin(std::string_view search_name, const DosPath& path,
                          const Resolution& where, const SearchPattern& pattern, uint8_t attributes,
                          ListingReader listing) {
  Search search;
  search.id = next_search_id_++;
  if (next_search_id_ == 0) next_search_id_ = 1;
  search.drive = where.drive;
  search.attributes = attributes;
  search.pattern = pattern;
  search.directory = where.HostPath();
  search.dos_prefix = SearchPrefix(search_name);
  MakeDosKey(search.key_prefix, where.drive, where.Components(), {});
  search.pattern_text.assign(path.components.back());
  // Only the volume label is asked for, and this host has none.
  if (attributes != attr::kVolume) {
    search.listing = std::move(listing);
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
}

DosStatus Searches::FindNext() {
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

DosStatus Searches::FindEntry(Search& search, uint32_t from) {
  // The sizes and times shown are those that every write so far has left.
  handles_.FlushAllPending();
  const HostErrorOp op = HostErrorOp::Reading(search.drive);
  const bool directories = (search.attributes & attr::kDirectory) != 0;
  const DirListing* listing = search.listing.get();
  for (uint32_t at = from; at < search.end;) {
    // Entries taken out of the listing since are read as they were listed:
    // the stat tells whether they are still there.
    const DirListing::Entry entry = listing->At(at);
    const uint32_t next = listing->Next(at);
    at = next;
    const std::optional<EntryDosName> dos = Resolver::DosNameOf(entry);
    if (!dos) {
      NotePassedOver(search, next, entry);
      continue;
    }
    if (!MatchesPattern(search.pattern, dos->view())) continue;
    if (entry.type == HostFileType::kDirectory && !directories) continue;
    if (entry.type == HostFileType::kCharDevice) continue;
    // Stat'ed only now: an entry that has gone since the listing is
    // passed over. The path is built where the found entry's path is kept,
    // which an open of the entry that follows takes its state from.
    const std::string& path =
        found_.Look(search.id, search.directory, search.dos_prefix, search.key_prefix, entry.name);
    auto stat = calls_.Make(op, [&] { return calls_.fs().Stat(path); });
    if (!stat.ok()) {
      if (stat.error() == ENOENT || stat.error() == ENOTDIR || stat.error() == ELOOP) continue;
      PutLe32(Record(dta_), kPositionOffset, next);
      search.next = next;
      return DosStatus::Error(stat.answer.error);
    }
    const HostStat& st = stat.value();
    uint8_t attribute = 0;
    if (st.type == HostFileType::kRegular) {
      attribute = attr::kArchive;
      if ((st.mode & kOwnerWrite) == 0) attribute |= attr::kReadOnly;
    } else if (st.type == HostFileType::kDirectory && directories) {
      attribute = attr::kDirectory;
    } else {
      continue;
    }
    search.next = next;
    Show(search, entry, *dos, st, attribute);
    return DosStatus();
  }
  PutLe32(Record(dta_), kPositionOffset, search.end);
  EndSearch(search.id);
  return DosStatus::Error(dos_error::kNoMoreFiles);
}

void Searches::Show(Search& search, const DirListing::Entry& entry, const EntryDosName& dos,
                    const HostStat& stat, uint8_t attribute) {
  const std::span<uint8_t> record = Record(dta_);
  PutLe32(record, kIdOffset, search.id);
  PutLe32(record, kPositionOffset, search.next);
  record[search_record::kAttribute] = attribute;
  const DosFileTime when = DosTimeFromHost(stat.mtime_seconds);
  PutLe16(record, search_record::kTime, when.time);
  PutLe16(record, search_record::kDate, when.date);
  // A size past DOS's 32 bits reads as the largest it can show, never as
  // a small one.
  PutLe32(record, search_record::kSize,
          static_cast<uint32_t>(std::min<uint64_t>(stat.size, 0xFFFFFFFFu)));
  // A DOS name: at most 12 characters, and the zero that ends it.
  std::memset(record.data() + search_record::kName, 0, 13);
  std::memcpy(record.data() + search_record::kName, dos.text.data(), dos.length);
  // The shown name, resolved now, would choose this entry while the
  // search's directory is still where its names resolve, the entry has
  // not been taken out, and no other entry folds as it does (the listing
  // marks the twins it was taken with, and tells whether one came since).
  const uint64_t epoch = resolver_.Epoch();
  const bool resolves =
      search.resolves_at == epoch && !entry.removed && !search.listing->twin_added();
  found_.Show(stat, dos.view(), entry.type, search.drive, resolves ? epoch : FoundEntry::kNoEpoch);
}

void Searches::NotePassedOver(Search& search, uint32_t after, const DirListing::Entry& entry) {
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

void Searches::NoteResolved(std::string_view name, const Resolution& where,
                            const std::string& path) {
  // The name of the entry the search just showed resolved to it, into the
  // search's directory through the search's listing: so will the names of
  // the entries it shows next, while nothing changes.
  if (!found_.ShownUnder(name, path)) return;
  Search* search = LiveSearch(found_.search_id());
  if (search == nullptr ||
      resolver_.cache().KeptListing(where.directory_path) != search->listing.get()) {
    return;
  }
  search->resolves_at = resolver_.Epoch();
}

}  // namespace platform
