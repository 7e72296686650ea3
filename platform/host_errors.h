// Host errors as DOS answers them: the one errno table of the machine, which
// errors are device errors that go to the critical-error vector, and the one
// road every host error takes, on the disk side and the console side alike.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/machine.h"

namespace platform {

/// What an operation was doing when the host refused it; some errno values
/// mean different things in different places.
struct HostErrorContext {
  /// What ENOENT means here: 2 when the last name is missing, 3 when a
  /// directory on the way is.
  uint16_t not_found = 2;
  /// A record lock was being taken: EAGAIN and EACCES are a sharing
  /// violation (32).
  bool locking = false;
  /// What ENOSPC and EDQUOT (no free blocks or inodes) mean here: 39, or 5
  /// for a create or a make-directory, which DOS refuses on a full disk or
  /// directory with "access denied".
  uint16_t no_room = dos_error::kHandleDiskFull;
};

/// The DOS error number for a host error that is not a device error.
uint16_t DosErrorFor(int host_error, const HostErrorContext& context);

/// The critical-error code (0 write protect, 2 drive not ready, 10 write
/// fault, 11 read fault, 12 general failure) of a device error; none for
/// an ordinary error. `writing`: the operation was a write, so EIO is a
/// write fault.
std::optional<uint8_t> CriticalErrorCode(int host_error, bool writing);

/// What a host operation was doing, for the road its error takes.
struct HostErrorOp {
  uint8_t drive = 0;  // 0 = A
  bool writing = false;
  HostErrorContext context;
};

/// Where that road ends.
struct HostErrorAnswer {
  enum class Kind : uint8_t { kNone, kRetry, kIgnore, kError };
  Kind kind = Kind::kNone;
  /// kError: the DOS error number; kIgnore: 19 + the critical-error code,
  /// for calls that are not reads, writes or seeks.
  uint16_t error = 0;
};

/// Times a host operation is tried again when the handler answers "retry",
/// before the call fails as after "fail".
inline constexpr int kMaxCritRetries = 5;

/// The road of a host error: an ordinary error becomes its DOS number; a
/// device error is handed to the critical-error vector first, and the
/// handler's answer decides: retry (at most kMaxCritRetries times, counted
/// in `retries`), ignore, or fail (error 83). "Abort" counts as "fail": the
/// program's own handler never answers it.
HostErrorAnswer TakeHostError(MachineCore& core, int host_error, const HostErrorOp& op,
                              int& retries);

}  // namespace platform
