// A file's time of last change as DOS words, in local time.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace platform {

/// The DOS date and time words of a host time (seconds since the epoch), in
/// local time, rounded down to 2 seconds. A time before 1980 answers
/// 1 January 1980 00:00:00; one after the last DOS date, 31 December 2107
/// 23:59:58.
DosFileTime DosTimeFromHost(int64_t seconds);

/// The host time (seconds since the epoch) of DOS date and time words read
/// as local time. Fields out of range are carried over as the C library's
/// mktime carries them (month 13 is January of the next year).
int64_t HostTimeFromDos(DosFileTime when);

}  // namespace platform
