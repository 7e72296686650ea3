// The failure report: what the user sees when an operation of the console
// layer cannot be carried out, and the way the program ends after it.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace console {

enum class Failure : uint8_t {
  kIllegalFunctionCall,
  kOutOfStringSpace,
  kInputPastEndOfFile,
};

/// The message of a failure, as the report shows it.
const char* MessageOf(Failure failure);

/// The place of a call in the report's form: four hexadecimal digits, a
/// colon, four more, upper case. The same source line gives the same
/// location in every build.
std::string LocationOf(const std::source_location& where);

/// Prints the failure report through DOS console output and ends the
/// program (exit code 0).
[[noreturn]] void Fail(Failure failure, const std::source_location& where);

/// The end shared by the failure report and a break at the question: the
/// "Hit any key to return to system" step when neither standard handle is
/// redirected, Ctrl+C checking restored, exit code 0.
[[noreturn]] void EndAfterReport();

/// Writes bytes through DOS console output (06h), one call each.
void ConsoleOut(std::string_view bytes);

}  // namespace console
