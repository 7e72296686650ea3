// The call protocol shared by every library routine that calls DOS (the file
// services here and the archive reader): the critical-error trap, the status
// of a DOS call, and the hand-over of a text as a DOS name.
//
// A routine that calls DOS:
//   1. installs the trap first (a CritTrapGuard, or CritTrapOn);
//   2. hands each name over with MakeDosName, makes the DOS call with
//      DosName(), and asks DosCallStatus for its outcome;
//   3. on the first failure undoes what it set up and writes the status;
//   4. writes 0 (or its result) on success;
//   5. removes the trap after the status is written, on every path (the
//      guard's destructor, or CritTrapOff).
//
// All state here exists once: the routines are not re-entrant and the trap
// does not nest (the saved handler is a single slot).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace dosfs {

/// The handler in force while a routine runs: stores the critical-error code
/// plus 1 in the record (so code 0, write protect, shows too; the latest code
/// wins) and tells DOS to ignore the error. It never retries and never asks
/// anybody.
platform::CritAction CritTrapHandler(const platform::CritErrorInfo& info);

namespace internal {

/// The trap's state: the critical-error record, the handler that was in the
/// vector when the trap was installed, and the vector's services of the
/// machine in force then, which the removal writes to (null once it has).
struct TrapState {
  uint8_t crit_record = 0;
  platform::CritHandler saved_handler = nullptr;
  platform::CritVectorServices* vector = nullptr;
};
inline TrapState g_trap;

}  // namespace internal

/// Clears the critical-error record, saves the critical-error vector of the
/// machine in force as the saved handler and puts CritTrapHandler in its
/// place.
[[gnu::always_inline]] inline void CritTrapOn() {
  internal::TrapState& trap = internal::g_trap;
  trap.crit_record = 0;
  platform::CritVectorServices& vector = platform::Machine().CritVector();
  trap.vector = &vector;
  trap.saved_handler = vector.GetCritVector();
  vector.SetCritVector(&CritTrapHandler);
}

/// Writes the saved handler back into the critical-error vector: the one the
/// trap was installed in (the machine in force cannot change while a routine
/// runs), or, with no trap installed, the vector of the machine in force.
[[gnu::always_inline]] inline void CritTrapOff() {
  internal::TrapState& trap = internal::g_trap;
  platform::CritVectorServices* vector = trap.vector;
  if (vector == nullptr) vector = &platform::Machine().CritVector();
  trap.vector = nullptr;
  vector->SetCritVector(trap.saved_handler);
}

/// The critical-error record: 0 while no critical error has been caught
/// since the trap was installed, else the latest code plus 1.
inline uint8_t CritErrorRecord() { return internal::g_trap.crit_record; }

/// Installs the trap for the lifetime of the guard, so it is removed on every
/// return. Declare it first in the routine, before the status is computed.
/// The guard and the two calls above are always inline, so that a
/// routine's guard makes no calls of its own: about 34 instructions a
/// routine call, against 46 when they were calls (every ArcNext sets one,
/// so the walk pays it per member).
class [[nodiscard]] CritTrapGuard {
 public:
  [[gnu::always_inline]] CritTrapGuard() { CritTrapOn(); }
  [[gnu::always_inline]] ~CritTrapGuard() { CritTrapOff(); }
  CritTrapGuard(const CritTrapGuard&) = delete;
  CritTrapGuard& operator=(const CritTrapGuard&) = delete;
};

/// The status of the DOS call just made, given DOS's error number for it (0
/// when DOS reported success). With no critical error caught, DOS's answer
/// stands: 0, or its error number unchanged. Once one has been caught, every
/// call of the routine counts as failed with the record plus 18 (19 to 31),
/// whatever DOS reported: after "ignore" even a successful answer cannot be
/// trusted. The record is not cleared here.
inline int16_t DosCallStatus(uint16_t dos_error) {
  // The record holds the code plus 1.
  const uint8_t record = internal::g_trap.crit_record;
  if (record != 0) {
    return static_cast<int16_t>(
        platform::dos_error::OfCriticalCode(static_cast<uint8_t>(record - 1)));
  }
  return static_cast<int16_t>(dos_error);
}

inline int16_t DosCallStatus(const platform::DosStatus& outcome) {
  return DosCallStatus(outcome.error());
}

template <class T>
int16_t DosCallStatus(const platform::DosResult<T>& outcome) {
  return DosCallStatus(outcome.error());
}

/// The library's name buffer: the longest name DOS takes and its zero byte.
inline constexpr size_t kDosNameBufferSize = platform::kMaxDosName + 1;

/// What MakeDosName made of a text.
enum class DosNameResult : uint8_t {
  /// The name buffer holds the text and a zero byte.
  kReady,
  /// The text is empty; the buffer holds an empty name. Carries error number
  /// 3 (path not found) for the routines that honour it; others hand the
  /// empty name to DOS and let DOS answer.
  kEmpty,
  /// The text is longer than platform::kMaxDosName characters. It is
  /// refused, never cut (a cut name can name another file): the buffer holds
  /// an empty name and the routine answers 3 (path not found) without
  /// calling DOS.
  kTooLong,
};

/// Copies `text` unchanged (no trimming, no case change, no test of the
/// characters) and a zero byte into the library's name buffer.
DosNameResult MakeDosName(std::string_view text);

/// The name in the name buffer, up to its zero byte, as it is handed to DOS.
/// Valid until the next MakeDosName.
std::string_view DosName();

/// The whole 80-byte name buffer, zero byte included.
const std::array<char, kDosNameBufferSize>& DosNameBuffer();

}  // namespace dosfs
