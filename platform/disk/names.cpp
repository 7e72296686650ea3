#include "platform/disk/names.h"

#include <algorithm>

#include "platform/dos.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters that never appear in a DOS name (the wildcards included), as
// a table: every name the search may show is tested character by character.
constexpr std::array<bool, 256> kForbiddenInName = [] {
  std::array<bool, 256> forbidden{};
  for (size_t c = 0; c < 0x20; ++c) forbidden[c] = true;
  forbidden[0x7F] = true;
  for (char c : std::string_view(" \"*+,/:;<=>?[\\]|")) {
    forbidden[static_cast<unsigned char>(c)] = true;
  }
  return forbidden;
}();

bool IsForbiddenInName(char c) { return kForbiddenInName[static_cast<unsigned char>(c)]; }

// What a component of a path given to a call may not hold: the characters
// above but the blank and the wildcards, which the calls judge themselves
// (and the separators, which never reach a component).
bool IsUnfitInPath(char c) { return IsForbiddenInName(c) && c != ' ' && c != '*' && c != '?'; }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

}  // namespace

DosPathResult ParseDosPath(std::string_view name) {
  DosPathResult result;
  // DOS reads a name up to its zero byte.
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.size() > kMaxDosName) {
    result.error = dos_error::kPathNotFound;
    return result;
  }
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' && IsAsciiLetter(rest[0])) {
    result.path.drive = static_cast<uint8_t>(FoldAscii(rest[0]) - 'A');
    rest.remove_prefix(2);
  }
  if (!rest.empty() && IsSeparator(rest.front())) {
    result.path.absolute = true;
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end == 0) {  // two separators in a row
      result.error = dos_error::kPathNotFound;
      result.unfit_until = 0;
      return result;
    }
    const std::string_view component = rest.substr(0, end);
    result.path.components.push_back(component);
    if (std::any_of(component.begin(), component.end(), IsUnfitInPath)) {
      result.unfit_until = result.path.components.size();
    }
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) result.path.trailing_separator = true;
  }
  if (result.unfit_until != 0) result.error = dos_error::kPathNotFound;
  return result;
}

bool IsValidDosName(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  return std::none_of(base.begin(), base.end(), IsForbiddenInName) &&
         std::none_of(ext.begin(), ext.end(), IsForbiddenInName);
}

bool HasWildcard(std::string_view name) {
  return std::any_of(name.begin(), name.end(), IsWildcard);
}

std::optional<size_t> ChooseEntry(std::span<const std::string_view> candidates,
                                  std::string_view wanted) {
  std::optional<size_t> folded;
  size_t folded_count = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] == wanted) return i;
    if (EqualFolded(candidates[i], wanted)) {
      folded = i;
      ++folded_count;
    }
  }
  if (folded_count == 1) return folded;
  return std::nullopt;
}

std::optional<SearchPattern> MakeSearchPattern(std::string_view text) {
  SearchPattern pattern;
  pattern.fill(' ');
  const size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (ext.find('.') != std::string_view::npos) return std::nullopt;
  // A field takes its characters up to a "*", which fills the rest of the
  // field with "?"; characters after the "*" in the field are passed over,
  // as DOS does.
  auto fill = [&pattern](std::string_view field, size_t start, size_t width) {
    for (size_t i = 0; i < field.size(); ++i) {
      const char c = field[i];
      if (c == '*') {
        for (size_t j = i; j < width; ++j) pattern[start + j] = '?';
        return true;
      }
      if (c != '?' && IsForbiddenInName(c)) return false;
      pattern[start + i] = FoldAscii(c);
    }
    return true;
  };
  if (!fill(base, 0, 8) || !fill(ext, 8, 3)) return std::nullopt;
  return pattern;
}

bool MatchesPattern(const SearchPattern& pattern, std::string_view name) {
  SearchPattern form;
  form.fill(' ');
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, std::min(dot, size_t{8}));
  for (size_t i = 0; i < base.size(); ++i) form[i] = FoldAscii(base[i]);
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1, 3);
    for (size_t i = 0; i < ext.size(); ++i) form[8 + i] = FoldAscii(ext[i]);
  }
  // Blanks pad the fields of the name, and "?" accepts them: that is how
  // "?" takes no character at the end of a field.
  for (size_t i = 0; i < form.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != form[i]) return false;
  }
  return true;
}

}  // namespace platform
