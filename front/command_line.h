// The command line as a Linux shell hands it over, made into the command
// tail that DOS would have given the program. Each argument that is a host
// path becomes a DOS path first, so that a "/D" or "/T" inside it can never
// turn into a switch; the Linux options are taken; what cannot be given to
// the program is refused, with one line for standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "front/exit_status.h"

namespace platform {
class FrontServices;
class HostFs;
class HostProcess;
}  // namespace platform

namespace front {

/// What an argument of the command line is.
enum class ArgumentKind : uint8_t {
  /// Given to the program as it stands: switches only ("/D", "/d/t"),
  /// blanks only, a word holding "\" or beginning with a drive letter and
  /// ":", and every word that is no host path ("in", ".", "in/d").
  kDosWord,
  /// Begins with "/", "./", "../" or "~", holds a blank, holds a "/"
  /// followed by two or more characters before the next "/" or its end, or
  /// ends with "/".
  kHostPath,
  /// Begins with "-".
  kOption,
  /// Could be read both ways, and is refused: no "\\" and no drive, and a
  /// name followed by "/" and the letter D or T (in either case) before the
  /// next "/" or the end: a Linux path with a one-letter directory, and to
  /// DOS a name with a glued switch ("files/d", "in/d/t", "IN/D").
  kTwoReadings,
};

ArgumentKind ClassifyArgument(std::string_view argument);

/// The line that refuses an argument of kTwoReadings: both readings, and
/// how to write each ("files/d/" or "./files/d" for the directory, "files
/// /D" for the switch).
std::string TwoReadingsLine(std::string_view argument);

/// The exit status of a refused command line.
inline constexpr uint8_t kRefusedCommandLine = 2;

struct CommandLine {
  /// The command tail, without the carriage return that ends it.
  std::string tail;
  /// Lines for standard error: a drive mapped onto a host directory, or
  /// the one line of a refusal.
  std::string report;
  /// The program is not to run: it ends at once with kRefusedCommandLine.
  bool refused = false;
  /// --exit-status: the process ends with a Linux exit status
  /// (exit_status.h) instead of DOS's exit code.
  ExitStatusKind exit_status = ExitStatusKind::kDos;
  /// --help, -h or --version: the program only prints text, which goes to
  /// standard output as a Linux tool's does, without clearing or drawing on
  /// the terminal.
  bool text_only = false;
};

/// The command tail made from `arguments`:
/// - "--help" or "-h" anywhere: the tail is that option alone ("--help"
///   when both are given), and nothing else is looked at; else "--version"
///   anywhere: "--version" alone;
/// - "-t", "-n", "--test" and "--dry-run" are left out and a "/T" is added
///   at the end (before a carriage return, where the program's tail ends);
///   "--exit-status" is left out and asks for a Linux exit status; any
///   other option is refused;
/// - an argument that could be read both ways is refused (TwoReadingsLine),
///   before any host path is looked at;
/// - each host path becomes the DOS path of the directory it names (or of
///   a missing one to be made, whose parent exists and whose name is a DOS
///   name, made later under the name as typed): its C: path, or a drive
///   mapped onto the directory (or the parent), told in `report`; any other
///   host path is refused;
/// - the other words stay as they are; all are joined by single blanks.
/// "~" at the start of a host path is the home directory (HOME); a relative
/// one is taken from the working directory.
/// `fs` and `process` are the host the machine stands on; `machine` tells
/// the DOS paths of host directories and maps drives.
CommandLine MakeCommandLine(const std::vector<std::string>& arguments, platform::HostFs& fs,
                            platform::HostProcess& process, platform::FrontServices& machine);

}  // namespace front
