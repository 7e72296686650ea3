// The real host file system: one thin wrapper per call over the Linux system
// calls, deciding nothing. Descriptors are opened close-on-exec; reads,
// writes, fsync and lock requests are retried when a signal interrupts them.
#pragma once

#include "platform/host.h"

namespace platform {

class PosixFs final : public HostFs {
 public:
  /// open(2) with O_CLOEXEC; kRead and kWrite give O_RDWR, kWrite alone
  /// O_WRONLY, otherwise O_RDONLY, and then O_NONBLOCK unless kCreate is
  /// given (so that opening a FIFO to read or to probe it never waits for
  /// a writer). The process's umask applies.
  HostResult<int> Open(const std::string& path, unsigned flags, uint32_t create_mode) override;
  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) override;
  /// The count the kernel stored, partial ones included.
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override;
  HostResult<int64_t> Seek(int fd, int64_t offset, int whence) override;
  HostStatus Sync(int fd) override;
  HostStatus Close(int fd) override;
  HostResult<HostStat> FileStat(int fd) override;
  /// futimens(2); the access time is left as it is.
  HostStatus SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) override;
  /// fcntl F_SETLK, F_RDLCK over the whole file; needs a descriptor open for
  /// reading (EBADF otherwise).
  HostStatus LockShared(int fd) override;
  /// fcntl F_GETLK asking for F_WRLCK over the whole file.
  HostResult<bool> LockedByOther(int fd) override;
  /// fcntl F_SETLEASE; a break comes as SIGIO, whose handler (installed at
  /// the first lease, restarting the calls it interrupts) gives the lease
  /// up and sets the flag. At most 64 leases at once (ENOLCK beyond).
  HostResult<LeaseFlag> TakeReadLease(int fd) override;
  /// fcntl F_OFD_SETLK with F_RDLCK, and F_OFD_GETLK asking for F_WRLCK.
  HostStatus LockOpenFile(int fd) override;
  HostResult<bool> LockedByAnotherOpenFile(int fd) override;
  /// flock(2) with LOCK_SH | LOCK_NB.
  HostStatus FlockShared(int fd) override;
  /// fremovexattr(2) of system.posix_acl_access.
  HostStatus RemoveAccessAcl(int fd) override;
  HostStatus SetMode(int fd, uint32_t mode) override;
  HostStatus SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) override;
  /// fallocate(2) with FALLOC_FL_KEEP_SIZE.
  HostStatus Reserve(int fd, uint64_t offset, uint64_t length) override;
  /// ftruncate(2).
  HostStatus Truncate(int fd, uint64_t length) override;
  HostResult<HostStat> Stat(const std::string& path) override;
  /// readdir order; "." and ".." left out; a symbolic link lists as
  /// kUnknown (Stat tells what it points to).
  HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) override;
  HostStatus ListDirEach(const std::string& path,
                         const std::function<void(std::string_view, HostFileType)>& each) override;
  HostStatus Unlink(const std::string& path) override;
  HostStatus MakeDir(const std::string& path, uint32_t mode) override;
  /// rename(2), or renameat2 with RENAME_NOREPLACE when not replacing.
  HostStatus Rename(const std::string& from, const std::string& to, bool replace) override;
  HostStatus SyncDir(const std::string& path) override;
  HostResult<int> OpenDirectory(const std::string& path) override;
  /// openat, fstatat (following a last symbolic link), unlinkat, renameat2.
  HostResult<int> OpenAt(int dir_fd, const std::string& name, unsigned flags,
                         uint32_t create_mode) override;
  HostResult<HostStat> StatAt(int dir_fd, const std::string& name) override;
  HostStatus UnlinkAt(int dir_fd, const std::string& name) override;
  HostStatus RenameAt(int dir_fd, const std::string& from, const std::string& to,
                      bool replace) override;
  /// getrlimit(RLIMIT_FSIZE); the largest uint64_t without a limit.
  uint64_t FileSizeLimit() override;
  /// getcwd(3); empty when the working directory no longer exists.
  std::string WorkingDirectory() override;

  /// Gives up every read lease this process holds, as if a writer had
  /// broken each: before the process stops (SIGTSTP), so that no writer
  /// waits the kernel's lease-break time on a stopped program. May be
  /// called from a signal handler.
  static void GiveUpLeases();
};

}  // namespace platform
