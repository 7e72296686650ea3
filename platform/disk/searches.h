// The directory searches (4Eh, 4Fh) and the disk transfer area (1Ah, 2Fh).
// A search's listing is taken once, at its first call, and also kept for
// name resolution (DirCache); the record at the disk transfer area keeps,
// in its first 21 bytes, the search's id and the position of its next
// entry in the listing, so several records can search at once and a search
// survives any calls in between. The entry shown last is handed to the
// open that follows (FoundEntry); the entries a search passes over for
// their names are counted for the program's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/dir_cache.h"
#include "platform/disk/found_entry.h"
#include "platform/disk/handle_table.h"
#include "platform/disk/host_calls.h"
#include "platform/disk/names.h"
#include "platform/disk/resolver.h"
#include "platform/disk/safe_remover.h"
#include "platform/dos.h"

namespace platform {

class Searches {
 public:
  /// `handles`: their collected bytes are written before a search shows a
  /// size or a time; `remover`: puts back what a killed run left in a
  /// directory searched.
  Searches(HostCalls& calls, Resolver& resolver, HandleTable& handles, SafeRemover& remover)
      : calls_(calls), resolver_(resolver), handles_(handles), remover_(remover) {
    dta_ = default_dta_.data();
  }
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;

  /// Searches kept live at once; a FindNext on an older one answers 18.
  static constexpr size_t kLiveSearches = 16;

  DtaAddress GetDta() const { return dta_; }
  void SetDta(DtaAddress dta) { dta_ = dta; }
  /// 4Eh: the first entry of `search_name`'s directory that matches its last
  /// part and `attributes`, written to the record at the disk transfer area.
  DosStatus FindFirst(std::string_view search_name, uint8_t attributes);
  /// 4Fh: the next entry of the search in the record at the disk transfer
  /// area.
  DosStatus FindNext();

  /// The entry shown last, for the open that follows.
  FoundEntry& found() { return found_; }
  /// An open resolved `name` to `path` (where: its resolution): when that
  /// is the entry the search just showed, by the name it showed, the names
  /// of the entries it shows next resolve the same way until something
  /// changes, and the opens that follow need not resolve them.
  void NoteResolved(std::string_view name, const Resolution& where, const std::string& path);

  /// Entries that searches passed over although they match the search's
  /// pattern, as a shell matches it and without regard to case, because
  /// DOS cannot show their names (not DOS names, or case twins).
  struct PassedOver {
    uint32_t search_id = 0;
    std::string directory;  // host path
    std::string pattern;    // the search's last part, as given
    uint64_t count = 0;
    std::vector<std::string> names;  // the first kPassedOverNames of them
  };
  static constexpr size_t kPassedOverNames = 3;
  /// One record per search that passed over any, in the order of the
  /// searches.
  const std::vector<PassedOver>& passed_over() const { return passed_over_; }

 private:
  // One directory search: the listing taken at its first call (also kept
  // by the cache) up to the end it had then; the entries it shows (valid
  // DOS names matching the pattern) are stat'ed when their turn comes.
  struct Search {
    uint32_t id = 0;
    uint8_t drive = 0;
    uint8_t attributes = 0;
    SearchPattern pattern{};
    std::string directory;
    ListingReader listing;  // none: nothing to show
    uint32_t end = 0;
    uint32_t next = 0;  // the position last written to a record
    // The search name up to its last part: with a shown name, the name a
    // caller opens that entry by.
    std::string dos_prefix;
    // The canonical DOS name of the directory (MakeDosKey, ending in "\").
    std::string key_prefix;
    // The resolution epoch at which such a name was last known to resolve
    // into `directory` through `listing` (kNoEpoch: not known).
    uint64_t resolves_at = FoundEntry::kNoEpoch;
    // The last part of the search name, and the position up to which
    // entries passed over for their names have been counted.
    std::string pattern_text;
    uint32_t passed_until = 0;
  };

  // The listing of the directory `where` for a new search, taken after
  // what a killed run left set aside there is put back; 0 or the DOS error.
  OrGone<uint16_t> TakeListing(const Resolution& where, LookAgain look, ListingReader& listing);
  // Starts a search of `where` for the last part of `path` (given as
  // `search_name`), its pattern `pattern`, and shows its first entry.
  DosStatus Begin(std::string_view search_name, const DosPath& path, const Resolution& where,
                  const SearchPattern& pattern, uint8_t attributes, ListingReader listing);
  // Shows the first entry from position `from` that the search shows, or
  // ends the search (18).
  DosStatus FindEntry(Search& search, uint32_t from);
  // Writes the entry at the record (its attribute from its stat), and
  // hands it to the open that follows.
  void Show(Search& search, const DirListing::Entry& entry, const EntryDosName& dos,
            const HostStat& stat, uint8_t attribute);
  // Counts an entry that the search passes over for its name (`after`: the
  // position that follows it), when it matches the search's pattern as a
  // host name. (It was kept out of line when the counting came, so that an
  // entry shown cost what it did; in this part the attribute cost 17
  // instructions a small archive on the bench instead, and went.)
  void NotePassedOver(Search& search, uint32_t after, const DirListing::Entry& entry);
  Search* LiveSearch(uint32_t id);
  void EndSearch(uint32_t id);

  HostCalls& calls_;
  Resolver& resolver_;
  HandleTable& handles_;
  SafeRemover& remover_;
  std::array<uint8_t, 128> default_dta_{};
  DtaAddress dta_ = nullptr;
  std::deque<Search> searches_;
  uint32_t next_search_id_ = 1;
  FoundEntry found_;
  std::vector<PassedOver> passed_over_;
};

}  // namespace platform
