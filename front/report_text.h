// How the program's lines on standard error show the texts they name (a
// setting's value, a path, a word of the command line, a file name): so
// that no name, whatever bytes it holds, can move a terminal's cursor,
// colour it, end a line, or forge a line of the program's own.
#pragma once

#include <string>
#include <string_view>

namespace front {

/// The text in double quotes, with every byte that could break the line or
/// hide the quotes shown as an escape: the quote and the backslash as `\"`
/// and `\\`; a byte below 20h, DEL, each byte of a control character of
/// the range 80h to 9Fh (in UTF-8, C2h 80h to C2h 9Fh) and each byte that
/// is not part of valid UTF-8 as `\xNN`.
std::string Quoted(std::string_view text);

/// The text as it stands when that reads unmistakably; Quoted when it is
/// empty or holds a blank, a quote, or any byte that Quoted escapes.
std::string Shown(std::string_view text);

}  // namespace front
