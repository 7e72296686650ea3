#include "front/report_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace front {

namespace {

// The length of the valid UTF-8 sequence of a printable character that
// starts `text` with a byte of 80h or above (2 to 4 bytes); 0 when there is
// none: a byte that starts no sequence, a sequence cut short, an overlong
// form, a surrogate, a code point past U+10FFFF, or one of the control
// characters U+0080 to U+009F, which some terminals take as the start of
// an escape sequence.
size_t PrintableSequence(std::string_view text) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = at(0);
  size_t length = 0;
  uint8_t low = 0x80;  // the range of the second byte; the rest are 80h to BFh
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F: control characters
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
      ++i;
    } else if (const size_t n = byte >= 0x80 ? PrintableSequence(text.substr(i)) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

std::string Shown(std::string_view text) {
  const bool plain = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\';
  });
  if (!plain) return Quoted(text);
  // Quoted adds nothing but its quotes where no byte needs an escape.
  std::string quoted = Quoted(text);
  if (quoted.size() != text.size() + 2) return quoted;
  return std::string(text);
}

}  // namespace front
