// What the parts of the disk side share: the way they make host calls (the
// printed output that has waited a second or more written first, then the
// call made the way host errors go), the signals held back for a step that
// must not be cut in two, and a few small rules of host answers and DOS
// answers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "platform/host_errors.h"
#include "platform/machine_core.h"

namespace platform {

class HostCalls {
 public:
  HostCalls(MachineCore& core, StandardHandles& standard) : core_(core), standard_(standard) {}
  HostCalls(const HostCalls&) = delete;
  HostCalls& operator=(const HostCalls&) = delete;

  /// Makes the host operation `call` the machine's way (Attempt, in
  /// host_errors.h), after writing printed output older than a second.
  /// The buffered reads and seeks, which make no host call, do not come
  /// here.
  template <class Call>
  auto Make(const HostErrorOp& op, Call call) -> Attempted<decltype(call())> {
    standard_.WriteOutputIfOld();
    return Attempt(core_, op, call);
  }
  /// Takes a host error met outside Make (a stat or listing made by a
  /// resolution, an error kept from an earlier write of collected bytes)
  /// the way host errors go (TakeHostError); on kRetry the caller makes
  /// its work again, and `retries` counts the handler's "retry" answers.
  HostErrorAnswer TakeError(int host_error, const HostErrorOp& op, int& retries) {
    return TakeHostError(core_, host_error, op, retries);
  }
  /// Before a call that changes a disk (create, create new, delete, rename,
  /// make directory): everything printed so far reaches the terminal or
  /// standard output, so that a record of the run names every change that
  /// was begun, whatever ends the program after it.
  void WriteOutputNow() { standard_.WriteOutputNow(); }
  /// Tells of `event` on standard error, in the words of the program's
  /// front, as the console side writes the layer's lines.
  void Report(const MachineEvent& event) {
    const std::string lines = core_.front.Lines(event);
    if (!lines.empty()) standard_.ReportToStandardError(lines);
  }

  MachineCore& core() const { return core_; }
  HostFs& fs() const { return core_.fs; }
  HostProcess& process() const { return core_.process; }
  StandardHandles& standard() const { return standard_; }

 private:
  MachineCore& core_;
  StandardHandles& standard_;
};

/// Whether a step's signals wait for it: a file made by 5Bh and its
/// registration for removal, or a rename or removal and the end of that
/// registration, are one step.
enum class Signals : uint8_t { kAsUsual, kHeldBack };

/// Holds back the signals that end the program while it lives (with
/// kHeldBack): they take effect when it ends.
class SignalsDeferred {
 public:
  SignalsDeferred(HostProcess& process, Signals signals)
      : process_(signals == Signals::kHeldBack ? &process : nullptr) {
    if (process_ != nullptr) process_->DeferSignals(true);
  }
  ~SignalsDeferred() {
    if (process_ != nullptr) process_->DeferSignals(false);
  }
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;

 private:
  HostProcess* process_;
};

/// A name gone from the host: the entry a resolution found in a kept
/// listing is not there, or a directory on its way is none any longer.
/// This is the one test of it; a call that meets it may resolve the name
/// once more (Resolver::LookingAgainIfGone).
inline bool IsGone(int host_error) { return host_error == ENOENT || host_error == ENOTDIR; }

/// The host would not let this process open the file for reading.
inline bool Unreadable(int host_error) { return host_error == EACCES || host_error == EPERM; }

/// Bits of a host mode: the owner may write (DOS's read-only attribute is
/// its absence).
inline constexpr uint32_t kOwnerWrite = 0200;

template <class T>
DosResult<T> Failed(uint16_t error) {
  return DosResult<T>::Error(error);
}

/// The answer of a call that gives only success or a DOS error.
inline DosStatus StatusOf(uint16_t error) {
  return error == 0 ? DosStatus() : DosStatus::Error(error);
}

}  // namespace platform
