// What the source files of the disk side share: the host-call helper.
#pragma once

#include <utility>

#include "platform/disk/disk_side.h"

namespace platform {

template <class Call>
auto DiskSide::Host(const OpInfo& op, int& fault, RoadAnswer& answer, Call call)
    -> decltype(call()) {
  using Result = decltype(call());
  // The roads that make host calls hand over what has been printed and
  // held back for a second or more; the buffered reads and seeks do not
  // come here.
  if (core_.standard_handles != nullptr) core_.standard_handles->HandOverOldOutput();
  int retries = 0;
  while (true) {
    // The planned errno replaces the first attempt only.
    const int planned = std::exchange(fault, 0);
    Result result = planned != 0 ? Result::Error(planned) : call();
    if (result.ok()) {
      answer = {};
      return result;
    }
    answer = Road(result.error(), op, retries);
    if (answer.kind != RoadAnswer::Kind::kRetry) return result;
  }
}

/// The answer of a call that gives only success or a DOS error.
inline DosStatus StatusOf(uint16_t error) {
  return error == 0 ? DosStatus() : DosStatus::Error(error);
}

}  // namespace platform
