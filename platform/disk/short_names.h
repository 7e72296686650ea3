// The DOS names of the entries of one host directory. An entry whose host
// name is a DOS name is shown under that name in upper case; every other
// file or directory (a long name, blanks, characters DOS does not allow, a
// case twin) under a short name made from its host name (MY-COO~1.ZIP),
// numbered in the order of the host names' bytes, so that the same
// directory shows the same short names whatever order the host lists it in.
//
// Cost: ShownAsOf looks at one entry only and allocates nothing; it is all
// that a directory of DOS names ever needs. A ShortNames table is made only
// for a directory that holds an entry shown under a short name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace platform {

/// A DOS name of at most 8 + 1 + 3 characters, held in place.
struct ShownName {
  std::array<char, 12> text{};
  uint8_t length = 0;

  std::string_view view() const { return {text.data(), length}; }
  friend auto operator<=>(const ShownName&, const ShownName&) = default;
};

/// One entry of a host directory, as its listing has it.
struct ListedName {
  std::string_view name;
  HostFileType type = HostFileType::kUnknown;
  /// Another entry of the directory has the same name with case folded.
  bool case_twin = false;
  /// The caller's key for the entry (for a listing, the entry's position),
  /// by which a ShortNames table answers.
  uint32_t id = 0;
};

/// How an entry is shown to DOS.
enum class ShownAs : uint8_t {
  /// Under its host name in upper case: a valid DOS name that no other
  /// entry folds as, or, of such twins, the one spelled in upper case.
  kOwnName,
  /// Under the short name its directory's ShortNames gives it. Of twins
  /// none of which is spelled in upper case (Game.zip beside game.zip),
  /// every one: none is more GAME.ZIP than the other, and a rule that gave
  /// the name to one of them would have it find the other once the first
  /// is gone. So GAME.ZIP finds neither, and each is found by its own
  /// short name.
  kShortName,
  /// Not at all: an entry that is neither a file nor a directory, or a
  /// hidden name (one that begins with "."; the names the layer sets files
  /// aside under are such names). A hidden name gets no short name and
  /// takes no number: files in progress (rsync's, uploaders') come and
  /// go, and a number they took would move a visible file's short name
  /// from one run to the next, or give a file still being written a name
  /// the program could be handed. Such a file is found by its host name
  /// only, as before.
  kNotShown,
};

/// How `entry` is shown. Entries of unknown type (a file system that does
/// not tell, a symbolic link) are taken as files: the search that shows
/// one looks at it first.
ShownAs ShownAsOf(const ListedName& entry);

/// The name `host_name` shows under as its own: folded to upper case. For
/// a name that ShownAsOf answers kOwnName for.
ShownName OwnShownName(std::string_view host_name);

/// The short name made from `host_name` with `number`: up to six
/// characters of the name before its last dot, "~" and the number (the
/// characters before it shortened so that the whole stays within eight),
/// and the form of its last extension. None when the number is 0 or has
/// more than six digits.
std::optional<ShownName> MakeShortName(std::string_view host_name, uint32_t number);

/// The short names of one directory's entries, and the entry each one
/// finds. Every short name is a valid DOS name that no other short name
/// and no host name of the directory equals with case folded.
///
/// Held compactly, for a directory of many long names: the names (each
/// with its entry's id) in one vector, with two indexes of 32-bit slots
/// into it, by name and by id (open addressing, linear probing), about 32
/// bytes an entry in all. The host names that could be short names (valid
/// DOS names holding "~") are held beside them, so that no short name
/// takes one; no other host name is.
class ShortNames {
 public:
  /// The largest number a short name takes (six digits after "~" and one
  /// character before it).
  static constexpr uint32_t kMaxNumber = 999999;

  /// The short name a host name had before (in the listing that this one
  /// replaces), if any.
  using Earlier = std::function<std::optional<ShownName>(std::string_view host_name)>;

  ShortNames() = default;

  /// Whether any of `entries` is shown under a short name, that is,
  /// whether the directory needs a table at all.
  static bool Needed(std::span<const ListedName> entries);

  /// The table of a directory whose entries are `entries`, in any order,
  /// each with its case-twin mark. Each entry shown under a short name
  /// gets the smallest number that no host name and no short name given
  /// before it takes, the entries taken in the order of their host names'
  /// bytes. With `earlier`, an entry keeps the short name it had, where
  /// that is still its to have (made from its host name, and no host name
  /// of the directory takes it now); the others are numbered after them.
  /// An entry for which no number is left gets none, and is not shown.
  static ShortNames Make(std::span<const ListedName> entries, const Earlier& earlier = nullptr);

  /// The short name of entry `id`; none when it has none.
  std::optional<ShownName> Of(uint32_t id) const;
  /// The entry whose short name `wanted` is, with case folded.
  std::optional<uint32_t> Find(std::string_view wanted) const;

  /// Entry `entry` came into the directory the table was made for, or its
  /// case-twin mark changed. Where it needs a short name, it keeps the one
  /// it has, or gets the smallest number free; where it needs none (its
  /// twin spelled in upper case left), it has none from now on. Where its
  /// host name equals another entry's short name with case folded, that
  /// entry loses it, and its id is answered: note it again to give it
  /// another.
  std::optional<uint32_t> NoteEntry(const ListedName& entry);
  /// Entry `id` left the directory: its short name, and its host name, are
  /// free from now on.
  void NoteRemoved(uint32_t id);

  /// The number of entries that have a short name.
  size_t size() const { return short_count_; }

 private:
  enum class Kind : uint8_t {
    kShort,    // the short name of entry `id`
    kHost,     // the host name of entry `id`, folded: no short name may take it
    kRemoved,  // given up; its slots stay until the indexes are made again
  };
  struct Item {
    uint32_t id = 0;
    Kind kind = Kind::kRemoved;
    ShownName name;
  };

  // The item of `kind` named `name` (folded); any kind but kRemoved when
  // `kind` is none.
  std::optional<uint32_t> FindName(const ShownName& name, std::optional<Kind> kind) const;
  std::optional<uint32_t> FindId(uint32_t id, Kind kind) const;
  bool Taken(const ShownName& name) const { return FindName(name, std::nullopt).has_value(); }
  void Push(uint32_t id, Kind kind, const ShownName& name);
  void MarkRemoved(uint32_t item);
  // Makes both indexes anew for the items kept, with room for `more`.
  void Reindex(size_t more);
  // Gives entry `id` the smallest number from `from` whose short name
  // (`name_for(number)`) is free; answers the number after it (kMaxNumber
  // + 1 when none was).
  template <class NameFor>
  uint32_t Number(uint32_t id, uint32_t from, const NameFor& name_for);
  // `name` is free again: no hint may be past a number it gives.
  void Freed(const ShownName& name);

  std::vector<Item> items_;
  // Open addressing, linear probing: an item's index + 1, 0 for a free slot.
  std::vector<uint32_t> by_name_;
  std::vector<uint32_t> by_id_;
  // Per stem that has many short names (named by its short name of number
  // 1), a number below which every short name of the stem is taken, so
  // that an entry noted is numbered without trying them all.
  std::map<ShownName, uint32_t> hints_;
  size_t removed_ = 0;
  size_t short_count_ = 0;
};

/// The DOS name `entry` is shown under: its own name in upper case, or its
/// short name in `short_names`; none when it is not shown.
std::optional<ShownName> ShownNameOf(const ListedName& entry, const ShortNames& short_names);

/// The entry of a directory that `wanted`, a name given to a call, finds:
/// the entry named exactly so; else the only one whose host name folds as
/// `wanted` does; else, of several such twins, the one shown under that
/// name; else the one whose short name `wanted` is. A short name never
/// folds as a host name does, so it finds no entry but its own.
std::optional<uint32_t> ChooseNamed(std::span<const ListedName> entries,
                                    const ShortNames& short_names, std::string_view wanted);

}  // namespace platform
