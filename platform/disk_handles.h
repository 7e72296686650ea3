// The disk side's table of open files: DOS handles 5 and up, each on a host
// descriptor, with the DOS position, the pending date and time, and for
// handles opened only for reading a read-ahead buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dos.h"

namespace platform {

/// Handles 0 to 4 are DOS's standard devices; files get 5 and up.
inline constexpr DosHandle kFirstFileHandle = 5;
/// DOS's default FILES=20: handles 0 to 19.
inline constexpr size_t kHandleCount = 20;
/// Bytes a read-only handle reads ahead, so that the archive walk (a
/// 30-byte header, the name, a relative seek, per member) costs about one
/// host read per small archive.
inline constexpr size_t kReadAheadSize = 64 * 1024;

struct OpenFile {
  int fd = -1;
  uint8_t drive = 0;
  bool can_read = false;
  bool can_write = false;
  /// The DOS position; 32 bits, as DOS keeps it.
  uint32_t position = 0;
  /// Where the host descriptor stands (seeks are made only when a read or
  /// a write needs them).
  int64_t host_position = 0;
  /// A write was made through this handle (bit 6 of the device word).
  bool written = false;
  /// Created, written or stamped: the close commits it to stable storage.
  bool needs_commit = false;
  std::optional<DosFileTime> pending_time;
  std::optional<FileIdentity> identity;

  /// The read-ahead buffer (read-only handles, from their first read): the
  /// bytes [buffer_start, buffer_start + buffer_length) of the file.
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t buffer_start = 0;
  size_t buffer_length = 0;
  bool read_ahead = false;
};

}  // namespace platform
