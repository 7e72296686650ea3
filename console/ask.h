// The question: a prompt, one line read with the line editor, and the answer
// taken from that line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/text.h"

namespace console {

/// The longest answer line.
inline constexpr size_t kMaxAnswerLine = 255;

/// Prints the prompt unchanged (no fit check, nothing added), reads one line
/// and returns the answer taken from it; a malformed answer gives "Redo from
/// start" and the question again. Ctrl+C or Ctrl+Break at the question, and
/// a redirected standard input that ends before the line does, end the
/// program. In redirected standard input a carriage return ends the line,
/// and so does a line feed, unless it follows a carriage return (CR LF is
/// one line end).
Text AskLine(const Text& prompt, Where where = Where::current());

/// The answer in a line: leading blanks, tabs and line feeds skipped; then
/// either the text between double quotes (the closing one may be missing),
/// or the text up to the first comma without its trailing blanks. Only
/// blanks, tabs and line feeds may follow; otherwise nullopt.
std::optional<std::string> AnswerOf(std::string_view line);

}  // namespace console
