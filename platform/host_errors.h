// The one way a host error goes, on the disk side and the screen side alike,
// from the host's errno to the DOS answer:
//
//   1. An ordinary error (not a device error) becomes its DOS error number:
//      DosErrorFor, with what the operation was doing (HostErrorContext).
//   2. A device error (EROFS, EIO, ENOMEDIUM, ...) becomes a critical-error
//      code (CriticalErrorCode) and is passed to the handler in the
//      critical-error vector, as DOS does; the handler's answer decides:
//        retry  - the host operation is made again (at most kMaxCritRetries
//                 times, then as after "fail");
//        ignore - reads, writes and seeks do not fail: a read or a write
//                 answers the bytes it moved before the error (0 for a
//                 disk file), a seek the position as it was; other calls
//                 answer the DOS error of the code (19 + code,
//                 OfCriticalCode);
//        fail   - (and "abort", which the program's own handlers never
//                 answer) the call fails with DOS error 83.
//   3. In the program, the call protocol's trap is that handler: it keeps
//      the code and answers "ignore", and the routine then takes 19 + code
//      as the status of every call it makes from then on, whatever DOS
//      answered (dosfs DosCallStatus).
//
// Attempt makes a host operation and takes its error this way, making the
// operation again on "retry"; TakeHostError takes one error this way, for a
// caller that repeats its work itself on "retry".
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/machine_core.h"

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

/// What a host operation was doing, which decides what its error becomes.
struct HostErrorOp {
  uint8_t drive = 0;  // 0 = A
  bool writing = false;
  HostErrorContext context;

  /// Reading a file, or looking at one by its name or its handle.
  static constexpr HostErrorOp Reading(uint8_t drive) { return {drive, false, {}}; }
  /// Writing a file, or changing a name: a deletion, a rename.
  static constexpr HostErrorOp Writing(uint8_t drive) { return {drive, true, {}}; }
  /// Looking up a path's directories (a resolution, a listing, a change of
  /// directory): a missing one is 3.
  static constexpr HostErrorOp LookingUp(uint8_t drive) {
    return {drive, false, {.not_found = dos_error::kPathNotFound}};
  }
  /// Making a file or a directory: a missing directory on the way is 3, a
  /// full disk or directory 5.
  static constexpr HostErrorOp Making(uint8_t drive) {
    return {
        drive, true, {.not_found = dos_error::kPathNotFound, .no_room = dos_error::kAccessDenied}};
  }
  /// Taking a record lock to read: a lock another process holds is a
  /// sharing violation.
  static constexpr HostErrorOp Locking(uint8_t drive) { return {drive, false, {.locking = true}}; }
};

/// What a host error came to: none (no error), retry, ignore, or a DOS
/// error.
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

/// What `host_error` comes to (steps 1 and 2 above); `retries` counts the
/// handler's "retry" answers, and past kMaxCritRetries a "retry" is taken
/// as "fail".
HostErrorAnswer TakeHostError(MachineCore& core, int host_error, const HostErrorOp& op,
                              int& retries);

/// A host operation's answer (HostResult<T> or HostStatus), and, when it
/// failed, what its error came to.
template <class Result>
struct Attempted : Result {
  explicit Attempted(Result result) : Result(std::move(result)) {}
  HostErrorAnswer answer;
};

/// Makes the host operation `call` (answering HostResult<T> or HostStatus)
/// and, while it fails with an error the handler has tried again, makes it
/// again.
template <class Call>
auto Attempt(MachineCore& core, const HostErrorOp& op, Call call) -> Attempted<decltype(call())> {
  using Result = decltype(call());
  int retries = 0;
  while (true) {
    Attempted<Result> attempt(call());
    if (attempt.ok()) return attempt;
    attempt.answer = TakeHostError(core, attempt.error(), op, retries);
    if (attempt.answer.kind != HostErrorAnswer::Kind::kRetry) return attempt;
  }
}

}  // namespace platform
