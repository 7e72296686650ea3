// The disk side's table of open files: DOS handles 5 and up, each on a host
// descriptor, with the DOS position, the pending date and time, and the
// host side of the file (read-ahead, write-behind).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/disk/buffered_file.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace platform {

/// Handles 0 to 4 are DOS's standard devices; files get 5 and up.
inline constexpr DosHandle kFirstFileHandle = 5;
/// DOS's default FILES=20: handles 0 to 19.
inline constexpr size_t kHandleCount = 20;

/// The identity of the file a stat is of.
inline FileIdentity IdentityOf(const HostStat& stat) {
  return FileIdentity{stat.device, stat.inode};
}

struct OpenFile {
  OpenFile(int fd_in, uint8_t drive_in, BufferedFile::Mode mode, BufferPool& pool)
      : fd(fd_in), drive(drive_in), host(fd_in, mode, pool) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  /// The file as a new one on `fd_in` would be, in the space of one that
  /// was closed (so that an open allocates nothing); its key keeps its
  /// space.
  void Reset(int fd_in, uint8_t drive_in, BufferedFile::Mode mode) {
    fd = fd_in;
    drive = drive_in;
    key.clear();
    can_read = can_write = false;
    position = 0;
    written = needs_commit = false;
    pending_time.reset();
    identity.reset();
    stat.reset();
    lease = nullptr;
    host.Reset(fd_in, mode);
  }

  int fd;
  uint8_t drive;
  /// Its canonical DOS name, by which what was read of it is remembered.
  std::string key;
  bool can_read = false;
  bool can_write = false;
  /// The DOS position; 32 bits, as DOS keeps it.
  uint32_t position = 0;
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
  /// Where the host descriptor stands, the bytes read ahead, and the
  /// bytes written through the handle but not yet to the host.
  BufferedFile host;
};

}  // namespace platform
