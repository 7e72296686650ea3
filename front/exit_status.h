// The exit status the process ends with: DOS's exit code as the program
// gives it, or, where the command line asks for it (--exit-status), a Linux
// exit status made from how the program said its run went, for cron,
// systemd and scripts.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace front {

/// Which exit status the command line asked for.
enum class ExitStatusKind : uint8_t {
  kDos,    // DOS's exit code: 0 at every end of the program itself
  kLinux,  // --exit-status
};

/// The process's exit status for the DOS exit code `dos_code`: the code
/// itself, unless a Linux exit status is asked for and the program ended
/// with 0; then 0 for a run that said it is done (kDone), and 1 for every
/// other (a copy or deletion failed, or the run ended before its scan had
/// run to its end). Another code (2, a refused command line) stays.
uint8_t HostExitStatus(uint8_t dos_code, ExitStatusKind kind, platform::RunOutcome outcome);

}  // namespace front
