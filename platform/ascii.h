// The ASCII upper-case rule that every layer uses: DOS names, the command
// tail, the texts' UpperCase and the names of archive members all change
// the letters a to z into A to Z and leave every other byte as it is
// (bytes of 80h and up too).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// The letter a to z made A to Z; any other byte unchanged.
constexpr char FoldAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether the byte is a letter a to z or A to Z.
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// Whether two texts are equal once both are folded by FoldAscii.
constexpr bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

/// Appends `text` folded by FoldAscii to `out`.
inline void AppendFolded(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(FoldAscii(c));
}

/// A copy of `text` folded by FoldAscii.
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

}  // namespace platform
