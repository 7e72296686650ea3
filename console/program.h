// The program's start and end: the start-up tests, the command tail and
// EndProgram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/text.h"

namespace console {

/// What the program reserves for its texts.
inline constexpr size_t kStringSpaceBytes = size_t{8} << 20;

/// Start-up, in this order: a DOS version below 2 ends the program at once
/// and silently, one below 2.10 with "Requires DOS 2.10 or later"; the
/// display's width and lines; the string space (or "Out of memory"); the
/// redirection test of standard output, then standard input; Ctrl+C
/// checking saved and switched off. Every end restores it.
void StartUp(size_t string_space_bytes = kStringSpaceBytes);

/// The command tail: leading blanks skipped, up to the first carriage
/// return or zero byte, a to z made A to Z. Blanks between and after the
/// words stay.
Text GetCommandTail(Where where = Where::current());

/// Whether the command tail as DOS gives it, up to its first carriage
/// return or zero byte, is exactly `text`: nothing skipped, nothing
/// upper-cased.
bool CommandTailIs(std::string_view text);

/// Ends the program with exit code 0, Ctrl+C checking as it was at start.
[[noreturn]] void EndProgram();

/// How the run came to its end, told to the machine before the program
/// ends: the machine gives the Linux exit status that --exit-status asks
/// for from it (0 done, 1 otherwise). A run that tells nothing ended before
/// its scan had run to its end. DOS's exit code stays 0, and nothing that
/// is printed changes.
enum class RunEnd : uint8_t {
  kDone,          // the scan ran to its end, or there was nothing to do
  kActionFailed,  // the scan ran to its end, and a copy or deletion failed
};
void TellRunEnd(RunEnd end);

}  // namespace console
