// What the source files of the disk side share: the host-call helper.
#pragma once

#include <utility>

#include "platform/disk/disk_side.h"

namespace platform {

template <class Call>
auto DiskSide::Host(const OpInfo& op, int& fault, Call call) -> Attempted<decltype(call())> {
  // The calls that make host calls write what has been printed and waited
  // a second or more; the buffered reads and seeks do not come here.
  if (core_.standard_handles != nullptr) core_.standard_handles->HandOverOldOutput();
  return Attempt(core_, op, fault, call);
}

/// The answer of a call that gives only success or a DOS error.
inline DosStatus StatusOf(uint16_t error) {
  return error == 0 ? DosStatus() : DosStatus::Error(error);
}

}  // namespace platform
