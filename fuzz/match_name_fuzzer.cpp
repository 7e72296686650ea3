// ArcMatchName, the reader's member-name test, on any name and pattern. The
// first byte gives the pattern's length (0 to 15), the pattern follows, the
// rest is the name. Both lie in storage of exactly their size, so that a
// read past either end meets the sanitizer. What must hold whatever the
// bytes:
//  - "*.*" matches every name; an empty pattern matches none;
//  - a name of at most 12 characters without a zero byte matches itself;
//  - letters compare without case, on either side;
//  - only the first 12 characters of a pattern count;
//  - the walk's test, with the pattern's form made once, answers the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader_state.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Match(std::string_view name, std::string_view pattern) {
  const std::vector<char> name_storage(name.begin(), name.end());
  const std::vector<char> pattern_storage(pattern.begin(), pattern.end());
  return archive::ArcMatchName(std::string_view(name_storage.data(), name_storage.size()),
                               std::string_view(pattern_storage.data(), pattern_storage.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t pattern_length = std::min<size_t>(bytes[0] & 0x0F, size - 1);
  const std::string_view pattern = bytes.substr(1, pattern_length);
  const std::string_view name = bytes.substr(1 + pattern_length);

  const bool matched = Match(name, pattern);
  {
    const std::vector<char> name_storage(name.begin(), name.end());
    const std::vector<char> pattern_storage(pattern.begin(), pattern.end());
    archive::PrepareMemberPattern(std::string_view(pattern_storage.data(), pattern_storage.size()));
    FUZZ_CHECK(archive::MatchesMemberPattern(
                   std::string_view(name_storage.data(), name_storage.size())) == matched);
  }
  FUZZ_CHECK(Match(name, "*.*"));
  FUZZ_CHECK(!Match(name, ""));
  if (!pattern.empty() && pattern[0] == '\0') FUZZ_CHECK(!matched);
  if (name.size() <= archive::kMaxPattern && name.find('\0') == std::string_view::npos &&
      !name.empty()) {
    FUZZ_CHECK(Match(name, name));
  }
  FUZZ_CHECK(Match(UpperAscii(name), pattern) == matched);
  FUZZ_CHECK(Match(LowerAscii(name), pattern) == matched);
  FUZZ_CHECK(Match(name, UpperAscii(pattern)) == matched);
  FUZZ_CHECK(Match(name, LowerAscii(pattern)) == matched);
  // A longer pattern counts with its first 12 characters (the rest of the
  // input, glued on, must change nothing).
  const std::string longer = std::string(pattern) + std::string(name);
  if (longer.size() > archive::kMaxPattern) {
    FUZZ_CHECK(Match(name, longer) == Match(name, longer.substr(0, archive::kMaxPattern)));
  }
  return 0;
}
