// SplitPath on any path, into caller strings of any size (the first three
// bytes give the sizes of the drive, directory and name strings; the rest
// is the path). Each string lies in storage of exactly its size, filled
// with a mark, so that a write past its end meets the sanitizer and a write
// past the reported length shows. The parts are compared with the split
// made here by the rules, character by character: the last "\" or ":"
// divides the name from what stands before it; the directory runs from the
// last ":" before that "\" (or the start) up to it, the root "\" itself when
// it is empty; the drive is the character before that colon. A string
// shorter than its part holds the part's first characters and reports
// their number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/split_path.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char kMark = '\x7E';

struct Parts {
  std::string drive;
  std::string directory;
  std::string name;
};

// The split by the rules, with loops that scan as the rules say.
Parts Expected(std::string_view path) {
  Parts parts;
  if (path.empty()) return parts;
  size_t p = path.size();
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '\\' || path[i] == ':') {
      p = i;
      break;
    }
  }
  if (p == path.size()) {
    parts.name = std::string(path);
    return parts;
  }
  parts.name = std::string(path.substr(p + 1));
  if (path[p] == ':') {
    if (p > 0) parts.drive = std::string(1, path[p - 1]);
    return parts;
  }
  size_t k = path.size();  // none
  for (size_t i = p; i-- > 0;) {
    if (path[i] == ':') {
      k = i;
      break;
    }
  }
  const size_t start = k == path.size() ? 0 : k + 1;
  parts.directory = start == p ? "\\" : std::string(path.substr(start, p - start));
  if (k != path.size() && k > 0) parts.drive = std::string(1, path[k - 1]);
  return parts;
}

void CheckPart(const std::vector<char>& storage, int16_t length, const std::string& expected) {
  const size_t held = std::min(expected.size(), storage.size());
  FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) == held);
  FUZZ_CHECK(std::string(storage.data(), held) == expected.substr(0, held));
  for (size_t i = held; i < storage.size(); ++i) FUZZ_CHECK(storage[i] == kMark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::vector<char> drive(data[0] % 4, kMark);
  std::vector<char> directory(data[1] % 128, kMark);
  std::vector<char> name(data[2] % 32, kMark);
  // The path in storage of its own exact size.
  const std::vector<char> path(data + 3, data + size);
  const std::string_view path_view(path.data(), path.size());

  int16_t drive_length = -7;
  int16_t directory_length = -7;
  int16_t name_length = -7;
  dosfs::SplitPath(path_view, drive, drive_length, directory, directory_length, name, name_length);

  const Parts expected = Expected(path_view);
  CheckPart(drive, drive_length, expected.drive);
  CheckPart(directory, directory_length, expected.directory);
  CheckPart(name, name_length, expected.name);
  return 0;
}
