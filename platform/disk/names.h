// DOS names on the host: splitting a DOS path, what the directory search
// may show, the case-folded choice of a host entry, DOS wildcards, and the
// normal form and directory part of a DOS name as the program gives it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The names of the disk side compare and show with the letters folded to
// upper case.
#include "platform/ascii.h"

namespace platform {

/// A DOS path split into its parts. The components point into the text
/// that was parsed.
struct DosPath {
  std::optional<uint8_t> drive;  // 0 = A; none: the current drive
  bool absolute = false;         // starts at the drive's root
  std::vector<std::string_view> components;
  bool trailing_separator = false;  // ends in "\" or "/" after a component
};

/// Splits `name` (up to a zero byte, if it holds one): an optional drive
/// letter and ":", components separated by "\" or "/". Answers DOS error 3 for a name longer than
/// 79 characters, an empty name, or an empty component between two separators. "." and ".." are
/// left as components; the resolution applies them.
///
/// A component that holds a character DOS does not allow in a name (a
/// colon other than the drive's, " + , ; < = > [ ] |, a control character)
/// is refused with 3 too, so that no call takes such a name to the host
/// (a word such as "EE:" would otherwise name a host entry "EE:"). Blanks
/// and the wildcards "*" and "?" are left to the calls, which treat them as
/// DOS does. Such a refusal still gives the whole path, and `unfit_until`
/// tells which components it is about.
struct DosPathResult {
  DosPath path;
  uint16_t error = 0;
  /// Not 0: error 3 comes only from characters DOS does not allow, found
  /// in components before this index (the last one holding any is at
  /// unfit_until - 1).
  size_t unfit_until = 0;
};
DosPathResult ParseDosPath(std::string_view name);

/// Whether a host name is a valid DOS name, which the search may show: a
/// base of 1 to 8 characters, optionally "." and 1 to 3 characters, no
/// blank, no second ".", none of " * + , / : ; < = > ? [ \ ] | and no
/// control character.
bool IsValidDosName(std::string_view name);

/// Whether a name contains a DOS wildcard ("*" or "?").
bool HasWildcard(std::string_view name);

/// The resolution rule for one component: among `candidates`, the host
/// names that equal `wanted` with case folded, the one that matches exactly
/// wins, else the only one; several and none exact: no choice.
std::optional<size_t> ChooseEntry(std::span<const std::string_view> candidates,
                                  std::string_view wanted);

/// A search name in the 11-character form of a directory entry: base and
/// extension blank-padded, "*" expanded to "?" up to the end of its field,
/// letters upper case.
using SearchPattern = std::array<char, 11>;

/// The pattern of the last part of a search name; none when it is not a
/// DOS name with wildcards (a base of 1 to 8, an extension of at most 3
/// characters counting "*" as one, no second ".", no forbidden character).
std::optional<SearchPattern> MakeSearchPattern(std::string_view text);

/// Whether a valid DOS name matches a pattern: "?" takes one character, or
/// none at the end of a field; letters compare with case folded.
bool MatchesPattern(const SearchPattern& pattern, std::string_view name);

/// A DOS name as files made by 5Bh are known by: upper case, "\\" as the
/// separator.
inline std::string NormalDosName(std::string_view name) {
  std::string normal = UpperAscii(name);
  std::replace(normal.begin(), normal.end(), '/', '\\');
  return normal;
}

/// How much of a DOS name is its directory part: up to and with its last
/// separator or its drive's colon; 0 when it has neither.
inline size_t DosDirectoryLength(std::string_view name) {
  const size_t separator = name.find_last_of("\\/:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

/// The directory part of a DOS name (what stands before its last
/// separator), upper case with "\\" as the separator.
inline std::string DosDirectoryOf(std::string_view name) {
  const size_t length = DosDirectoryLength(name);
  return NormalDosName(name.substr(0, length == 0 ? 0 : length - 1));
}

}  // namespace platform
