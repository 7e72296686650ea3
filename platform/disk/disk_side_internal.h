// What the source files of the disk side share: the host-call helper and a
// few small rules of names and answers.
#pragma once

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/disk/disk_side.h"

namespace platform {

template <class Call>
auto DiskSide::Host(const OpInfo& op, Call call) -> Attempted<decltype(call())> {
  // The calls that make host calls write what has been printed and waited
  // a second or more; the buffered reads and seeks do not come here.
  standard_.WriteOutputIfOld();
  return Attempt(core_, op, call);
}

/// Defers the signals that end the program while it lives (when `on`).
class SignalsDeferred {
 public:
  SignalsDeferred(HostProcess& process, bool on) : process_(on ? &process : nullptr) {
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

template <class R, class Call>
R DiskSide::LookingAgainIfGone(Call call) {
  OrGone<R> first = call(true);
  if (R* answer = std::get_if<R>(&first)) return std::move(*answer);
  cache_.ForgetWithParents(std::get<Gone>(first).directory);
  // Told it may not look again, the call answers what it meets.
  return std::get<R>(call(false));
}

/// Bits of a host mode: the owner may write (DOS's read-only attribute is
/// its absence).
inline constexpr uint32_t kOwnerWrite = 0200;

template <class T>
DosResult<T> Failed(uint16_t error) {
  return DosResult<T>::Error(error);
}

/// The host would not let this process open the file for reading.
inline bool Unreadable(int host_error) { return host_error == EACCES || host_error == EPERM; }

/// The answer of a call that gives only success or a DOS error.
inline DosStatus StatusOf(uint16_t error) {
  return error == 0 ? DosStatus() : DosStatus::Error(error);
}

}  // namespace platform
