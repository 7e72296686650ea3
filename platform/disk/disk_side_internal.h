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

template <class R, class Call>
R DiskSide::LookingAgainIfGone(Call call) {
  OrGone<R> first = call(true);
  if (R* answer = std::get_if<R>(&first)) return std::move(*answer);
  cache_.ForgetWithParents(std::get<Gone>(first).directory);
  // Told it may not look again, the call answers what it meets.
  return std::get<R>(call(false));
}

}  // namespace platform
