// The disk side's table of open files: DOS handles 5 and up, each on a host
// descriptor, with the DOS position, the pending date and time, and for
// handles opened only for reading a read-ahead buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/host.h"

namespace platform {

/// Handles 0 to 4 are DOS's standard devices; files get 5 and up.
inline constexpr DosHandle kFirstFileHandle = 5;
/// DOS's default FILES=20: handles 0 to 19.
inline constexpr size_t kHandleCount = 20;
/// Bytes a read-only handle reads ahead, so that the archive walk (a
/// 30-byte header, the name, a relative seek, per member) costs about one
/// host read per small archive.
inline constexpr size_t kReadAheadSize = 64 * 1024;
/// Bytes a handle that created its file holds back from the host, so that
/// a copy in 4096-byte DOS writes costs one host write per 64 KiB.
inline constexpr size_t kWriteBehindSize = kReadAheadSize;  // one size: the buffers are shared
/// Bytes of disk space reserved ahead of the held-back writes at a time;
/// what the file does not fill is given back when it is closed.
inline constexpr uint64_t kReserveAhead = 1024 * 1024;

struct OpenFile {
  int fd = -1;
  uint8_t drive = 0;
  /// The host path it was opened by.
  std::string path;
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
  /// The host's answer of a stat of the file, where one was made for it.
  std::optional<HostStat> stat;
  /// The read lease of a deny-write open, where the host granted one: set
  /// once a writer has come.
  LeaseFlag lease = nullptr;

  /// The read-ahead buffer (read-only handles, from their first read): the
  /// bytes [buffer_start, buffer_start + buffer_length) of the file.
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t buffer_start = 0;
  size_t buffer_length = 0;
  bool read_ahead = false;

  /// Write-behind (handles that created their file): DOS writes continuing
  /// one another are held here, the bytes [pending_start, pending_start +
  /// pending_length) of the file, and handed to the host in one write. A
  /// write is held only where the space for it is reserved on the host
  /// ([reserved_start, reserved_end)), so that the host cannot refuse the
  /// held bytes for lack of space later; every other write goes to the host
  /// at once and answers as it always did.
  bool write_behind = false;
  std::unique_ptr<uint8_t[]> pending;
  uint64_t pending_start = 0;
  size_t pending_length = 0;
  uint64_t reserved_start = 0;
  uint64_t reserved_end = 0;
  /// The end of the furthest reservation made, for the close to give back
  /// what the file did not fill.
  uint64_t reserved_furthest = 0;
  /// The host cannot reserve space for this file (EOPNOTSUPP): no more
  /// tries, every write goes to the host at once.
  bool reserve_refused = false;
  /// The errno of a handing-over made for another handle's call that
  /// failed: this handle's next call reports it.
  int deferred_error = 0;
};

}  // namespace platform
