#include <algorithm>
#include <array>
#include <string_view>

#include "archive/reader_state.h"
#include "platform/ascii.h"

namespace archive {

namespace {

constexpr size_t kBaseWidth = 8;
constexpr size_t kExtensionWidth = 3;
constexpr size_t kDotPosition = kBaseWidth;

enum class FormOf : uint8_t { kName, kPattern };

// Ends a field that holds fewer characters than its width: one zero
// character, then blanks.
void EndField(std::array<char, kMatchFormSize>& form, size_t used, size_t start, size_t width) {
  if (used >= width) return;
  form[start + used] = '\0';
  std::fill(form.begin() + static_cast<std::ptrdiff_t>(start + used + 1),
            form.begin() + static_cast<std::ptrdiff_t>(start + width), ' ');
}

// The match form of `text`: the first 8 characters before the first '.',
// '.', and up to 3 characters after it. In a pattern a '*' fills the rest of
// its field with '*' and the characters after it in that field are passed
// over.
void MakeMatchForm(std::string_view text, FormOf of, std::array<char, kMatchFormSize>& form) {
  size_t i = 0;
  size_t used = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    if (used == kBaseWidth) continue;  // past the base's width: passed over
    if (of == FormOf::kPattern && text[i] == '*') {
      std::fill(form.begin() + static_cast<std::ptrdiff_t>(used),
                form.begin() + static_cast<std::ptrdiff_t>(kBaseWidth), '*');
      used = kBaseWidth;
    } else {
      form[used++] = text[i];
    }
  }
  EndField(form, used, 0, kBaseWidth);
  form[kDotPosition] = '.';

  constexpr size_t start = kDotPosition + 1;
  used = 0;
  // After the first '.', a further '.' is an ordinary character.
  for (size_t j = i + 1; j < text.size() && used < kExtensionWidth; ++j) {
    if (of == FormOf::kPattern && text[j] == '*') {
      std::fill(form.begin() + static_cast<std::ptrdiff_t>(start + used), form.end(), '*');
      used = kExtensionWidth;
    } else {
      form[start + used++] = text[j];
    }
  }
  EndField(form, used, start, kExtensionWidth);
}

// `text` up to its first zero byte, if it holds one.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

namespace {

bool FormsMatch(const std::array<char, kMatchFormSize>& pattern_form,
                const std::array<char, kMatchFormSize>& name_form) {
  for (size_t k = 0; k < kMatchFormSize; ++k) {
    const char p = pattern_form[k];
    const char c = name_form[k];
    if (p == '*') continue;
    if (platform::FoldAscii(p) == platform::FoldAscii(c)) continue;
    if (p == '?' && c != '\0') continue;
    return false;
  }
  return true;
}

// The pattern as it counts: its first 12 characters, up to a zero.
std::string_view CountedPattern(std::string_view pattern) {
  return UpToZero(pattern.substr(0, std::min(pattern.size(), kMaxPattern)));
}

}  // namespace

bool ArcMatchName(std::string_view name, std::string_view pattern) {
  pattern = CountedPattern(pattern);
  if (pattern.empty()) return false;
  ReaderState& state = State();
  MakeMatchForm(pattern, FormOf::kPattern, state.pattern_form);
  MakeMatchForm(UpToZero(name), FormOf::kName, state.name_form);
  return FormsMatch(state.pattern_form, state.name_form);
}

void PrepareMemberPattern(std::string_view pattern) {
  ReaderState& state = State();
  pattern = CountedPattern(pattern);
  state.walk_pattern_empty = pattern.empty();
  state.walk_matches_any = false;
  if (pattern.empty()) return;
  MakeMatchForm(pattern, FormOf::kPattern, state.walk_pattern_form);
  // The '.' between the fields always meets the name form's own '.'.
  state.walk_matches_any = true;
  for (size_t k = 0; k < kMatchFormSize; ++k) {
    if (k != kDotPosition && state.walk_pattern_form[k] != '*') state.walk_matches_any = false;
  }
}

bool MatchesMemberPatternForm(std::string_view name) {
  ReaderState& state = State();
  if (state.walk_pattern_empty) return false;
  if (state.walk_matches_any) return true;
  MakeMatchForm(UpToZero(name), FormOf::kName, state.name_form);
  return FormsMatch(state.walk_pattern_form, state.name_form);
}

}  // namespace archive
