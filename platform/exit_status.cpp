/*
 * Turns a program's DOS exit code into the host's status; a zero code becomes 1 when the outcome
 * isn't kDone, unless the kind is kDos.
 */
#include "platform/exit_status.h"

namespace platform {

uint8_t HostExitStatus(uint8_t dos_code, ExitStatusKind kind, RunOutcome outcome) {
  if (kind == ExitStatusKind::kDos || dos_code != 0) return dos_code;
  return outcome == RunOutcome::kDone ? 0 : 1;
}

}  // namespace platform
