// Host errors as DOS answers them: the one errno table of the disk side,
// and which errors are device errors that go to the critical-error vector.
#pragma once

#include <cstdint>
#include <optional>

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
};

/// The DOS error number for a host error that is not a device error.
uint16_t DosErrorFor(int host_error, const HostErrorContext& context);

/// The critical-error code (0 write protect, 2 drive not ready, 10 write
/// fault, 11 read fault, 12 general failure) of a device error; none for
/// an ordinary error. `writing`: the operation was a write, so EIO is a
/// write fault.
std::optional<uint8_t> CriticalErrorCode(int host_error, bool writing);

}  // namespace platform
