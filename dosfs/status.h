// Status codes of the DOS file services, named once.
//
// Every library routine with a status argument writes one of these on every
// path: 0 for success, a DOS error number unchanged, 19 to 31 for a critical
// error caught while the routine ran, or a negative code of the library's
// own. The archive reader uses the same convention and names its own negative
// codes. Only the driver interprets a status and prints it.
#pragma once

#include <cstdint>

namespace dosfs::status {

inline constexpr int16_t kOk = 0;

// DOS error numbers, passed through as DOS gives them.
inline constexpr int16_t kInvalidFunction = 1;
inline constexpr int16_t kFileNotFound = 2;
inline constexpr int16_t kPathNotFound = 3;
inline constexpr int16_t kTooManyOpenFiles = 4;
inline constexpr int16_t kAccessDenied = 5;
inline constexpr int16_t kInvalidHandle = 6;
inline constexpr int16_t kInvalidAccessCode = 12;
inline constexpr int16_t kInvalidDrive = 15;
inline constexpr int16_t kNoMoreFiles = 18;
inline constexpr int16_t kSharingViolation = 32;
inline constexpr int16_t kFileExists = 80;

// A critical error caught by the trap: the critical-error code plus 19.
inline constexpr int16_t kCriticalFirst = 19;
inline constexpr int16_t kWriteProtect = 19;       // code 0
inline constexpr int16_t kUnknownUnit = 20;        // code 1
inline constexpr int16_t kDriveNotReady = 21;      // code 2
inline constexpr int16_t kUnknownCommand = 22;     // code 3
inline constexpr int16_t kDataError = 23;          // code 4, CRC
inline constexpr int16_t kBadRequestLength = 24;   // code 5
inline constexpr int16_t kSeekError = 25;          // code 6
inline constexpr int16_t kUnknownMedia = 26;       // code 7
inline constexpr int16_t kSectorNotFound = 27;     // code 8
inline constexpr int16_t kPrinterOutOfPaper = 28;  // code 9
inline constexpr int16_t kWriteFault = 29;         // code 10
inline constexpr int16_t kReadFault = 30;          // code 11
inline constexpr int16_t kGeneralFailure = 31;     // code 12
inline constexpr int16_t kCriticalLast = 31;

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
