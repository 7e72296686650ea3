#include "platform/disk/short_names.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/ascii.h"
#include "platform/disk/names.h"

namespace platform {

namespace {

// Whether DOS allows `c` in a name: a name of that one character is valid
// exactly then (a dot alone is no name). Made once into a table, as every
// character of every name made is looked up.
bool AllowedInName(char c) {
  static const std::array<bool, 256> allowed = [] {
    std::array<bool, 256> table{};
    for (size_t byte = 0; byte < table.size(); ++byte) {
      const char one = static_cast<char>(byte);
      table[byte] = IsValidDosName(std::string_view(&one, 1));
    }
    return table;
  }();
  return allowed[static_cast<unsigned char>(c)];
}

bool SpelledInUpperCase(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A host name that a short name could equal with case folded: a valid DOS
// name holding "~". Only these are kept in a table to keep short names off.
bool MayBeTakenByShortName(std::string_view name) {
  return name.find('~') != std::string_view::npos && IsValidDosName(name);
}

// The length of the character of valid UTF-8 that begins `bytes`; 1 for a
// byte that begins none (ASCII among them).
size_t CharacterLength(std::string_view bytes) {
  const auto byte = [bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  size_t length = 1;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 1;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 1;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  }
  return length;
}

// The length of the longest beginning of `text` of at most `limit` bytes
// that does not cut a character of UTF-8 in two, so that a short name made
// of a name in UTF-8 is UTF-8 too. A byte that begins no such character
// counts as one character.
size_t Fitting(std::string_view text, size_t limit) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t next = static_cast<unsigned char>(text[at]) < 0x80
                            ? at + 1
                            : at + CharacterLength(text.substr(at));
    if (next > limit) break;
    at = next;
  }
  return at;
}

// What a host name's short names are made of, whatever their number: up
// to six characters of the name before its last dot, and the form of its
// last extension.
struct Stem {
  std::array<char, 6> base{};
  uint8_t base_length = 0;
  std::array<char, 3> extension{};
  uint8_t extension_length = 0;  // 0: no extension

  auto operator<=>(const Stem&) const = default;
};

// The characters of `part` that DOS allows, ASCII letters in upper case,
// up to N of them; the others (blanks, dots, " * + , / : ; < = > ? [ \ ] |
// and control characters) are left out.
template <size_t N>
size_t KeptCharacters(std::string_view part, std::array<char, N>& kept) {
  size_t count = 0;
  for (const char c : part) {
    if (count == N) break;
    if (AllowedInName(c)) kept[count++] = FoldAscii(c);
  }
  return count;
}

Stem StemOf(std::string_view host_name) {
  Stem stem;
  const size_t dot = host_name.rfind('.');
  // Three bytes more than the six kept: enough to tell whether a character
  // of UTF-8 that begins within the six ends within them.
  std::array<char, 9> base;
  const size_t base_count = KeptCharacters(host_name.substr(0, dot), base);
  stem.base_length = static_cast<uint8_t>(Fitting({base.data(), base_count}, stem.base.size()));
  std::copy_n(base.begin(), stem.base_length, stem.base.begin());
  if (dot == std::string_view::npos) return stem;
  // A name that ends in its dot has no extension, as DOS reads "NAME.".
  const std::string_view extension = host_name.substr(dot + 1);
  if (extension.empty()) return stem;
  if (extension.size() <= 3 && std::all_of(extension.begin(), extension.end(), AllowedInName)) {
    std::transform(extension.begin(), extension.end(), stem.extension.begin(), FoldAscii);
    stem.extension_length = static_cast<uint8_t>(extension.size());
    return stem;
  }
  // Longer, or holding characters DOS does not allow: its first two
  // characters that DOS allows and "~", so that no pattern matches the
  // short name whose extension it would not match in the host name
  // (old.zipx never shows as .ZIP).
  std::array<char, 5> kept;
  const size_t kept_count = KeptCharacters(extension, kept);
  const size_t length = Fitting({kept.data(), kept_count}, 2);
  std::copy_n(kept.begin(), length, stem.extension.begin());
  stem.extension[length] = '~';
  stem.extension_length = static_cast<uint8_t>(length + 1);
  return stem;
}

// The short name of `stem` with `number` (1 to kMaxNumber).
ShownName ShortNameOf(const Stem& stem, uint32_t number) {
  std::array<char, 7> digits;
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  const size_t digit_count = static_cast<size_t>(written.ptr - digits.data());
  // Within eight characters: "~" and the number after what is kept.
  const size_t room = std::min<size_t>(stem.base_length, 7 - digit_count);
  const size_t base_length = Fitting({stem.base.data(), stem.base_length}, room);
  ShownName name;
  auto out = name.text.begin();
  if (base_length == 0) {
    *out++ = '_';
  } else {
    out = std::copy_n(stem.base.begin(), base_length, out);
  }
  *out++ = '~';
  out = std::copy_n(digits.begin(), digit_count, out);
  if (stem.extension_length > 0) {
    *out++ = '.';
    out = std::copy_n(stem.extension.begin(), stem.extension_length, out);
  }
  name.length = static_cast<uint8_t>(out - name.text.begin());
  return name;
}

// The number of a short name: the digits after the last "~" of its part
// before the dot.
std::optional<uint32_t> NumberOf(const ShownName& name) {
  const std::string_view text = name.view();
  const std::string_view base = text.substr(0, text.find('.'));
  const size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos) return std::nullopt;
  const std::string_view digits = base.substr(tilde + 1);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  uint32_t number = 0;
  const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The stem of a short name of number 1: its part before "~1", and its
// extension. (A stem of nothing and the stem "_" give the same names.)
Stem StemOfFirst(const ShownName& first) {
  const std::string_view text = first.view();
  const size_t dot = text.find('.');
  const std::string_view base = text.substr(0, std::min(dot, text.size()) - 2);
  Stem stem;
  stem.base_length = static_cast<uint8_t>(base.size());
  std::copy(base.begin(), base.end(), stem.base.begin());
  if (dot != std::string_view::npos) {
    const std::string_view extension = text.substr(dot + 1);
    stem.extension_length = static_cast<uint8_t>(extension.size());
    std::copy(extension.begin(), extension.end(), stem.extension.begin());
  }
  return stem;
}

// Numbers from which a stem keeps a hint.
constexpr uint32_t kHintFrom = 8;

// A name that a call gives, folded; none when it is longer than a DOS name.
std::optional<ShownName> FoldedName(std::string_view text) {
  ShownName name;
  if (text.size() > name.text.size()) return std::nullopt;
  std::transform(text.begin(), text.end(), name.text.begin(), FoldAscii);
  name.length = static_cast<uint8_t>(text.size());
  return name;
}

uint32_t HashName(const ShownName& name) {
  const size_t hash = std::hash<std::string_view>{}(name.view());
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t HashId(uint32_t id) {
  return static_cast<uint32_t>((uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32);
}

size_t SlotOf(uint32_t hash, const std::vector<uint32_t>& slots) {
  return static_cast<size_t>((uint64_t{hash} * slots.size()) >> 32);
}

size_t NextSlot(size_t slot, const std::vector<uint32_t>& slots) {
  return slot + 1 == slots.size() ? 0 : slot + 1;
}

void Place(std::vector<uint32_t>& slots, uint32_t hash, size_t item) {
  size_t slot = SlotOf(hash, slots);
  while (slots[slot] != 0) slot = NextSlot(slot, slots);
  slots[slot] = static_cast<uint32_t>(item + 1);
}

}  // namespace

ShownAs ShownAsOf(const ListedName& entry) {
  const bool shown_type = entry.type == HostFileType::kRegular ||
                          entry.type == HostFileType::kDirectory ||
                          entry.type == HostFileType::kUnknown;
  // A valid DOS name is neither empty nor hidden. Whether a name is valid
  // does not depend on its case: of twins of a valid name, the one spelled
  // in upper case is shown under it.
  if (IsValidDosName(entry.name)) {
    if (!shown_type) return ShownAs::kNotShown;
    if (!entry.case_twin || SpelledInUpperCase(entry.name)) return ShownAs::kOwnName;
    return ShownAs::kShortName;
  }
  if (!shown_type || entry.name.empty() || entry.name.front() == '.') return ShownAs::kNotShown;
  return ShownAs::kShortName;
}

ShownName OwnShownName(std::string_view host_name) {
  ShownName name;
  name.length = static_cast<uint8_t>(std::min(host_name.size(), name.text.size()));
  std::transform(host_name.begin(), host_name.begin() + name.length, name.text.begin(), FoldAscii);
  return name;
}

std::optional<ShownName> MakeShortName(std::string_view host_name, uint32_t number) {
  if (number == 0 || number > ShortNames::kMaxNumber) return std::nullopt;
  return ShortNameOf(StemOf(host_name), number);
}

// The table.

template <class NameFor>
uint32_t ShortNames::Number(uint32_t id, uint32_t from, const NameFor& name_for) {
  const ShownName first = name_for(1);
  const auto hint = hints_.find(first);
  if (hint != hints_.end()) from = std::max(from, hint->second);
  for (uint32_t number = from; number <= kMaxNumber; ++number) {
    const ShownName name = name_for(number);
    if (Taken(name)) continue;
    Push(id, Kind::kShort, name);
    // Every number up to this one is taken now. Stems of a few names are
    // tried from 1: cheap, and no hint is kept for them.
    if (hint != hints_.end()) {
      hint->second = number + 1;
    } else if (number >= kHintFrom) {
      hints_.emplace(first, number + 1);
    }
    return number + 1;
  }
  return kMaxNumber + 1;
}

void ShortNames::Freed(const ShownName& name) {
  if (hints_.empty()) return;
  const std::optional<uint32_t> number = NumberOf(name);
  if (!number) return;
  for (auto& [first, below] : hints_) {
    if (*number < below && ShortNameOf(StemOfFirst(first), *number) == name) below = *number;
  }
}

bool ShortNames::Needed(std::span<const ListedName> entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ListedName& entry) {
    return ShownAsOf(entry) == ShownAs::kShortName;
  });
}

ShortNames ShortNames::Make(std::span<const ListedName> entries, const Earlier& earlier) {
  // The entries to number, each with the stem of its short names, its
  // place in the order of the host names, and its group: the entries of
  // one stem, whose short names differ only in their number.
  struct Work {
    uint32_t entry = 0;  // its index in `entries`
    uint32_t rank = 0;
    uint32_t group = 0;
    Stem stem;
  };
  std::vector<Work> work;
  size_t taken_count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (MayBeTakenByShortName(entries[i].name)) ++taken_count;
    if (ShownAsOf(entries[i]) == ShownAs::kShortName) {
      work.push_back(Work{static_cast<uint32_t>(i), 0, 0, StemOf(entries[i].name)});
    }
  }
  ShortNames table;
  table.items_.reserve(taken_count + work.size());
  table.Reindex(taken_count + work.size());
  if (taken_count > 0) {
    for (const ListedName& entry : entries) {
      if (MayBeTakenByShortName(entry.name)) {
        table.Push(entry.id, Kind::kHost, OwnShownName(entry.name));
      }
    }
  }

  // The order of the host names' bytes (string_view compares bytes as
  // unsigned), the caller's id only between names given twice.
  std::sort(work.begin(), work.end(), [entries](const Work& a, const Work& b) {
    const ListedName& x = entries[a.entry];
    const ListedName& y = entries[b.entry];
    if (x.name != y.name) return x.name < y.name;
    return x.id < y.id;
  });
  for (size_t i = 0; i < work.size(); ++i) work[i].rank = static_cast<uint32_t>(i);
  std::sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
    if (a.stem != b.stem) return a.stem < b.stem;
    return a.rank < b.rank;
  });
  // Per group, the number to try next. Within a group the entries are
  // numbered in name order and the names taken only grow, so every number
  // below the one given last is taken: the next entry of the group starts
  // after it.
  std::vector<uint32_t> next;
  for (size_t i = 0; i < work.size(); ++i) {
    if (i == 0 || work[i].stem != work[i - 1].stem) next.push_back(1);
    work[i].group = static_cast<uint32_t>(next.size() - 1);
  }
  std::sort(work.begin(), work.end(), [](const Work& a, const Work& b) { return a.rank < b.rank; });

  if (earlier) {
    // The names kept go first, so that no number given afresh takes one;
    // the entries that keep theirs leave the work.
    size_t left = 0;
    for (const Work& w : work) {
      const ListedName& entry = entries[w.entry];
      const std::optional<ShownName> had = earlier(entry.name);
      const std::optional<uint32_t> number = had ? NumberOf(*had) : std::nullopt;
      if (number && *number <= kMaxNumber) {
        const ShownName name = ShortNameOf(w.stem, *number);
        if (name == *had && !table.Taken(name)) {
          table.Push(entry.id, Kind::kShort, name);
          continue;
        }
      }
      work[left++] = w;
    }
    work.resize(left);
  }
  for (const Work& w : work) {
    next[w.group] = table.Number(entries[w.entry].id, next[w.group],
                                 [&w](uint32_t number) { return ShortNameOf(w.stem, number); });
  }
  return table;
}

std::optional<ShownName> ShortNames::Of(uint32_t id) const {
  const std::optional<uint32_t> item = FindId(id, Kind::kShort);
  if (!item) return std::nullopt;
  return items_[*item].name;
}

std::optional<uint32_t> ShortNames::Find(std::string_view wanted) const {
  // Every short name holds "~": any other name is answered without a look.
  if (wanted.find('~') == std::string_view::npos) return std::nullopt;
  const std::optional<ShownName> name = FoldedName(wanted);
  if (!name) return std::nullopt;
  const std::optional<uint32_t> item = FindName(*name, Kind::kShort);
  if (!item) return std::nullopt;
  return items_[*item].id;
}

std::optional<uint32_t> ShortNames::NoteEntry(const ListedName& entry) {
  std::optional<uint32_t> displaced;
  if (MayBeTakenByShortName(entry.name) && !FindId(entry.id, Kind::kHost)) {
    // A host name is its entry's DOS name: it takes the name from a short
    // name that has it.
    const ShownName folded = OwnShownName(entry.name);
    const std::optional<uint32_t> holder = FindName(folded, Kind::kShort);
    if (holder && items_[*holder].id != entry.id) {
      displaced = items_[*holder].id;
      MarkRemoved(*holder);
    }
    Push(entry.id, Kind::kHost, folded);
  }
  const bool needs = ShownAsOf(entry) == ShownAs::kShortName;
  const std::optional<uint32_t> has = FindId(entry.id, Kind::kShort);
  if (needs && !has) {
    const Stem stem = StemOf(entry.name);
    (void)Number(entry.id, 1, [&stem](uint32_t number) { return ShortNameOf(stem, number); });
  }
  if (!needs && has) MarkRemoved(*has);
  return displaced;
}

void ShortNames::NoteRemoved(uint32_t id) {
  for (const Kind kind : {Kind::kShort, Kind::kHost}) {
    if (const std::optional<uint32_t> item = FindId(id, kind)) MarkRemoved(*item);
  }
  // Mostly given up: the items left are indexed anew.
  if (removed_ > (items_.size() - removed_) / 2 + 64) Reindex(0);
}

std::optional<uint32_t> ShortNames::FindName(const ShownName& name,
                                             std::optional<Kind> kind) const {
  if (by_name_.empty()) return std::nullopt;
  for (size_t slot = SlotOf(HashName(name), by_name_); by_name_[slot] != 0;
       slot = NextSlot(slot, by_name_)) {
    const uint32_t at = by_name_[slot] - 1;
    const Item& item = items_[at];
    if (item.kind == Kind::kRemoved || (kind && item.kind != *kind)) continue;
    if (item.name == name) return at;
  }
  return std::nullopt;
}

std::optional<uint32_t> ShortNames::FindId(uint32_t id, Kind kind) const {
  if (by_id_.empty()) return std::nullopt;
  for (size_t slot = SlotOf(HashId(id), by_id_); by_id_[slot] != 0; slot = NextSlot(slot, by_id_)) {
    const uint32_t at = by_id_[slot] - 1;
    if (items_[at].id == id && items_[at].kind == kind) return at;
  }
  return std::nullopt;
}

void ShortNames::Push(uint32_t id, Kind kind, const ShownName& name) {
  // At most three slots in four taken; slots of items given up count.
  if ((items_.size() + 1) * 4 > by_name_.size() * 3) Reindex(items_.size() / 2 + 1);
  items_.push_back(Item{id, kind, name});
  if (kind == Kind::kShort) ++short_count_;
  Place(by_name_, HashName(name), items_.size() - 1);
  Place(by_id_, HashId(id), items_.size() - 1);
}

void ShortNames::MarkRemoved(uint32_t item) {
  if (items_[item].kind == Kind::kShort) --short_count_;
  items_[item].kind = Kind::kRemoved;
  ++removed_;
  Freed(items_[item].name);
}

void ShortNames::Reindex(size_t more) {
  std::erase_if(items_, [](const Item& item) { return item.kind == Kind::kRemoved; });
  removed_ = 0;
  const size_t slots = (items_.size() + more) * 4 / 3 + 4;
  by_name_.assign(slots, 0);
  by_id_.assign(slots, 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    Place(by_name_, HashName(items_[i].name), i);
    Place(by_id_, HashId(items_[i].id), i);
  }
}

// The rules over a directory.

std::optional<ShownName> ShownNameOf(const ListedName& entry, const ShortNames& short_names) {
  switch (ShownAsOf(entry)) {
    case ShownAs::kOwnName:
      return OwnShownName(entry.name);
    case ShownAs::kShortName:
      return short_names.Of(entry.id);
    case ShownAs::kNotShown:
      break;
  }
  return std::nullopt;
}

std::optional<uint32_t> ChooseNamed(std::span<const ListedName> entries,
                                    const ShortNames& short_names, std::string_view wanted) {
  std::optional<uint32_t> only;
  std::optional<uint32_t> shown;
  size_t folded = 0;
  for (const ListedName& entry : entries) {
    if (entry.name == wanted) return entry.id;
    if (!EqualFolded(entry.name, wanted)) continue;
    ++folded;
    only = entry.id;
    if (ShownAsOf(entry) == ShownAs::kOwnName) shown = entry.id;
  }
  if (folded == 1) return only;
  if (shown) return shown;
  // Where any host name folds as `wanted` does, no short name does.
  return short_names.Find(wanted);
}

}  // namespace platform
