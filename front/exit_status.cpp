/*
 * Turns a zero DOS code into 1 under kLinux unless the outcome is kDone.
 */
#include "front/exit_status.h"

namespace front {

uint8_t HostExitStatus(uint8_t dos_code, ExitStatusKind kind, platform::RunOutcome outcome) {
  if (kind == ExitStatusKind::kDos || dos_code != 0) return dos_code;
  return outcome == platform::RunOutcome::kDone ? 0 : 1;
}

}  // namespace front
