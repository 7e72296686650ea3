// Splitting a DOS path into drive letter, directory part and name, on the
// text alone: no DOS call, no trap.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dosfs {

/// Splits `path` at its last "\" or ":". Each part is written from the first
/// character of its caller-sized string and its length goes into the length
/// that follows it; a part that is absent leaves its string unwritten and
/// gets length 0. All three lengths are written on every path.
///
///   drive:     the letter before the colon (unchanged case), length 1 or 0;
///   directory: what stands between the drive and the last "\", without
///              that "\"; the root "\" itself when nothing stands there;
///   name:      everything after the last separator.
///
/// A string shorter than its part receives as much of the part as it holds,
/// and the length reports what was written, so the caller never takes
/// characters that were not written. A colon in the first position has no
/// letter before it: the drive is then absent.
void SplitPath(std::string_view path, std::span<char> drive, int16_t& drive_length,
               std::span<char> directory, int16_t& directory_length, std::span<char> name,
               int16_t& name_length);

}  // namespace dosfs
