// Console output: clearing the screen and printing texts and numbers as
// items, each with the fit check against the line width W. On the screen
// the characters are drawn at the cursor and wrap at column W; scrolling
// moves the text area (all lines but the bottom one). With standard output
// redirected the characters go to it as bytes, CR LF at each line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/text.h"

namespace console {

enum class Ending : uint8_t { kNone, kLineEnd };

/// Blanks the whole display and puts the cursor on line 1, column 1. The
/// display is cleared also when standard output is redirected; that output
/// receives nothing and keeps its column.
void ClearScreen();

/// Prints the text as one output item, then a line end if asked.
void PrintText(const Text& text, Ending ending = Ending::kNone, Where where = Where::current());

namespace internal {
/// What PrintText does with the characters of a text.
void PrintItem(std::string_view chars, Ending ending);
}  // namespace internal

/// Prints the text of a string literal (its characters up to the first
/// zero byte, as Text makes them) the way PrintText prints that text,
/// without making it: a literal printed takes no string space.
template <size_t N>
void PrintText(const char (&literal)[N], Ending ending = Ending::kNone,
               Where where = Where::current()) {
  const std::string_view chars(literal);
  CheckTextLength(chars.size(), where);
  internal::PrintItem(chars, ending);
}

/// Prints the integer's number text as one output item, then a line end if
/// asked.
void PrintNumber(int16_t value, Ending ending = Ending::kNone, Where where = Where::current());

/// A blank or a minus sign, the decimal digits, one blank.
Text NumberText(int16_t value, Where where = Where::current());

/// Prints a line end.
void PrintLineEnd();

/// The current column col (1 = nothing printed on the line yet).
int32_t CurrentColumn();

bool OutputRedirected();
bool InputRedirected();

}  // namespace console
