// The program's start and end: the start-up tests, the command tail and
// EndProgram.
#pragma once

#include <cstddef>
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

}  // namespace console
