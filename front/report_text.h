// How the program's lines on standard error show the texts they name (a
// setting's value, a path, a word of the command line, a file name).
#pragma once

#include <string>
#include <string_view>

namespace front {

/// The text in double quotes, with what would break the line or hide the
/// quotes (control characters, DEL, the quote and the backslash) shown as
/// escapes.
std::string Quoted(std::string_view text);

/// The text as it stands when that reads unmistakably; Quoted when it is
/// empty or holds a blank, a quote, a backslash or a control character.
std::string Shown(std::string_view text);

}  // namespace front
