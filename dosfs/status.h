// Status codes of the DOS file services, named once.
//
// Every library routine with a status argument writes one of these on every
// path: 0 for success, a DOS error number unchanged, 19 to 31 for a critical
// error caught while the routine ran, or a negative code of the library's
// own. The archive reader uses the same convention and names its own negative
// codes. Only the driver interprets a status and prints it.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace dosfs::status {

inline constexpr int16_t kOk = 0;

// DOS error numbers, passed through as DOS gives them, 19 to 31 among them
// (the critical-error code plus 19, kept by the trap): named once, by the
// machine.
using namespace platform::dos_error;

/// The statuses of a critical error caught by the trap.
inline constexpr int16_t kCriticalFirst = kWriteProtect;
inline constexpr int16_t kCriticalLast = kGeneralFailure;

// The library's own codes (CopyFile).
/// A write stored fewer bytes than it was given: the target disk is full.
inline constexpr int16_t kDiskFull = -1;
/// The source name is empty.
inline constexpr int16_t kSourceNameEmpty = -2;
/// The target name is empty.
inline constexpr int16_t kTargetNameEmpty = -3;
/// Source and target name the same file (whatever the spelling, a link or
/// another drive mapped onto it); refused before anything is created, since
/// copying a file onto itself would empty it.
inline constexpr int16_t kSameFile = -4;

}  // namespace dosfs::status
