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
  return calls_.Make(op, call);
}

}  // namespace platform
