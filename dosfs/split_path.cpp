#include "dosfs/split_path.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace dosfs {

namespace {

// The position of the last "\\" or ":" in `path`, npos when there is none;
// one look at each character from the end.
size_t LastSeparator(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == ':') return i - 1;
  }
  return std::string_view::npos;
}

// Writes as much of `part` as `target` holds and answers how much that was.
int16_t WritePart(std::string_view part, std::span<char> target) {
  constexpr size_t kMaxLength = std::numeric_limits<int16_t>::max();
  const size_t count = std::min({part.size(), target.size(), kMaxLength});
  std::copy_n(part.begin(), count, target.begin());
  return static_cast<int16_t>(count);
}

}  // namespace

void SplitPath(std::string_view path, std::span<char> drive, int16_t& drive_length,
               std::span<char> directory, int16_t& directory_length, std::span<char> name,
               int16_t& name_length) {
  drive_length = 0;
  directory_length = 0;
  name_length = 0;
  if (path.empty()) return;

  // The last "\\" or ":" (the name part follows it).
  const size_t p = LastSeparator(path);
  if (p == std::string_view::npos) {
    name_length = WritePart(path, name);
    return;
  }
  if (p + 1 < path.size()) name_length = WritePart(path.substr(p + 1), name);

  // The drive letter is the character before the colon at `colon`, if any.
  auto write_drive = [&](size_t colon) {
    if (colon > 0) drive_length = WritePart(path.substr(colon - 1, 1), drive);
  };

  if (path[p] == ':') {
    write_drive(p);
    return;
  }

  const size_t k = p == 0 ? std::string_view::npos : path.find_last_of(':', p - 1);
  const size_t start = k == std::string_view::npos ? 0 : k + 1;
  // Nothing between the drive (or the start) and the "\": the root, "\".
  const std::string_view part = start == p ? path.substr(p, 1) : path.substr(start, p - start);
  directory_length = WritePart(part, directory);
  if (k != std::string_view::npos) write_drive(k);
}

}  // namespace dosfs
