#include "platform/posix/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {

namespace {

HostStatus StatusOf(int rc) { return rc == 0 ? HostStatus() : HostStatus::Error(errno); }

// Makes a system call again for as long as a signal interrupts it (EINTR);
// its answer, negative with errno set on failure.
template <class Call>
auto Retrying(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  return Retrying([&] { return ::open(path.c_str(), flags, mode); });
}

// The open(2) flags of HostFs::Open's flags.
int OpenFlags(unsigned flags) {
  int oflags = O_CLOEXEC;
  const bool read = (flags & host_open::kRead) != 0;
  const bool write = (flags & host_open::kWrite) != 0;
  oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // A read-only open never waits: on a FIFO without a writer open(2) would
  // block for good. O_NONBLOCK changes nothing for a regular file.
  if (!write && (flags & host_open::kCreate) == 0) oflags |= O_NONBLOCK;
  if (flags & host_open::kCreate) oflags |= O_CREAT;
  if (flags & host_open::kExclusive) oflags |= O_EXCL;
  if (flags & host_open::kTruncate) oflags |= O_TRUNC;
  return oflags;
}

// The leases granted, for the handler of their breaks, which may touch
// nothing else. A slot holds the descriptor (-1: free) and is set broken
// once the lease has been given up for a writer.
struct LeaseSlot {
  volatile std::sig_atomic_t fd;
  volatile std::sig_atomic_t broken;
};
constexpr int kLeaseSlots = 64;
LeaseSlot g_leases[kLeaseSlots];
bool g_lease_handler_installed = false;

// The kernel tells the holder of a lease that a writer is opening the file
// with SIGIO, and holds the writer until the lease is given up (or the
// lease-break time runs out). The handler finds which lease is being broken
// (F_GETLEASE answers the type it is broken to) and gives it up at once.
extern "C" void OnLeaseBreak(int) {
  const int saved_errno = errno;
  for (LeaseSlot& slot : g_leases) {
    const int fd = slot.fd;
    if (fd < 0 || slot.broken != 0) continue;
    if (::fcntl(fd, F_GETLEASE) == F_RDLCK) continue;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    slot.broken = 1;
  }
  errno = saved_errno;
}

void InstallLeaseHandler() {
  if (g_lease_handler_installed) return;
  for (LeaseSlot& slot : g_leases) {
    slot.fd = -1;
    slot.broken = 0;
  }
  struct sigaction action {};
  action.sa_handler = OnLeaseBreak;
  sigfillset(&action.sa_mask);
  // Calls that the signal interrupts go on as if it had not come.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGIO, &action, nullptr);
  g_lease_handler_installed = true;
}

LeaseSlot* LeaseSlotOf(int fd) {
  if (!g_lease_handler_installed) return nullptr;
  for (LeaseSlot& slot : g_leases) {
    if (slot.fd == fd) return &slot;
  }
  return nullptr;
}

HostFileType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return HostFileType::kRegular;
  if (S_ISDIR(mode)) return HostFileType::kDirectory;
  if (S_ISCHR(mode)) return HostFileType::kCharDevice;
  return HostFileType::kOther;
}

// What readdir tells of an entry. A symbolic link says nothing of what it
// points to, so it is "unknown": the caller stats it (Stat follows links).
HostFileType TypeOfDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return HostFileType::kRegular;
    case DT_DIR:
      return HostFileType::kDirectory;
    case DT_CHR:
      return HostFileType::kCharDevice;
    case DT_LNK:
    case DT_UNKNOWN:
      return HostFileType::kUnknown;
    default:
      return HostFileType::kOther;
  }
}

HostStat StatOf(const struct stat& st) {
  HostStat s;
  s.type = TypeOfMode(st.st_mode);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_seconds = st.st_mtim.tv_sec;
  s.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  s.mode = static_cast<uint32_t>(st.st_mode) & 07777;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.special_device = st.st_rdev;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.ctime_seconds = st.st_ctim.tv_sec;
  s.ctime_nanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return s;
}

// A record lock description over the whole file.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

HostResult<int> PosixFs::Open(const std::string& path, unsigned flags, uint32_t create_mode) {
  const int fd = OpenRetrying(path, OpenFlags(flags), static_cast<mode_t>(create_mode));
  if (fd < 0) return HostResult<int>::Error(errno);
  return fd;
}

HostResult<size_t> PosixFs::Read(int fd, std::span<uint8_t> buffer) {
  const ssize_t n = Retrying([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return HostResult<size_t>::Error(errno);
  return static_cast<size_t>(n);
}

HostResult<size_t> PosixFs::Write(int fd, std::span<const uint8_t> data) {
  // The kernel answers the count it stored; ENOSPC and EDQUOT come only when
  // it stored nothing, so a partial count is passed on as it is.
  const ssize_t n = Retrying([&] { return ::write(fd, data.data(), data.size()); });
  if (n < 0) return HostResult<size_t>::Error(errno);
  return static_cast<size_t>(n);
}

HostResult<int64_t> PosixFs::Seek(int fd, int64_t offset, int whence) {
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0) return HostResult<int64_t>::Error(errno);
  return static_cast<int64_t>(at);
}

HostStatus PosixFs::Sync(int fd) {
  return StatusOf(Retrying([&] { return ::fsync(fd); }));
}

HostStatus PosixFs::Close(int fd) {
  // Linux releases the descriptor even when close reports an error (EINTR
  // included), so it is never retried. The lease's slot is freed after it:
  // a break that comes before the close is answered by the handler, so the
  // writer does not wait on a program held up at that moment; one that
  // comes after finds no lease (the handler's calls on the closed
  // descriptor fail, and nothing opens another in between).
  LeaseSlot* slot = LeaseSlotOf(fd);
  const HostStatus closed = StatusOf(::close(fd));
  if (slot != nullptr) slot->fd = -1;
  return closed;
}

HostResult<HostStat> PosixFs::FileStat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return HostResult<HostStat>::Error(errno);
  return StatOf(st);
}

HostStatus PosixFs::SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  return StatusOf(::futimens(fd, times));
}

HostStatus PosixFs::LockShared(int fd) {
  struct flock lock = WholeFile(F_RDLCK);
  return StatusOf(Retrying([&] { return ::fcntl(fd, F_SETLK, &lock); }));
}

HostResult<bool> PosixFs::LockedByOther(int fd) {
  // Asking about a write lock reports any lock of another process (a write
  // lock conflicts with both kinds); the process's own locks never show.
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &lock) != 0) return HostResult<bool>::Error(errno);
  return lock.l_type != F_UNLCK;
}

HostResult<LeaseFlag> PosixFs::TakeReadLease(int fd) {
  InstallLeaseHandler();
  LeaseSlot* slot = LeaseSlotOf(-1);
  if (slot == nullptr) return HostResult<LeaseFlag>::Error(ENOLCK);
  // The slot is the descriptor's before the lease is, so that no break
  // goes unseen.
  slot->broken = 0;
  slot->fd = fd;
  if (Retrying([&] { return ::fcntl(fd, F_SETLEASE, F_RDLCK); }) != 0) {
    const int error = errno;
    slot->fd = -1;
    return HostResult<LeaseFlag>::Error(error);
  }
  return LeaseFlag{&slot->broken};
}

HostStatus PosixFs::LockOpenFile(int fd) {
  struct flock lock = WholeFile(F_RDLCK);
  return StatusOf(Retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }));
}

HostResult<bool> PosixFs::LockedByAnotherOpenFile(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return HostResult<bool>::Error(errno);
  return lock.l_type != F_UNLCK;
}

HostStatus PosixFs::FlockShared(int fd) {
  return StatusOf(Retrying([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }));
}

HostStatus PosixFs::RemoveAccessAcl(int fd) {
  return StatusOf(::fremovexattr(fd, "system.posix_acl_access"));
}

void PosixFs::GiveUpLeases() {
  if (!g_lease_handler_installed) return;
  for (LeaseSlot& slot : g_leases) {
    const int fd = slot.fd;
    if (fd < 0 || slot.broken != 0) continue;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    slot.broken = 1;
  }
}

HostStatus PosixFs::SetMode(int fd, uint32_t mode) {
  return StatusOf(Retrying([&] { return ::fchmod(fd, static_cast<mode_t>(mode)); }));
}

HostStatus PosixFs::SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) {
  const uid_t owner = uid ? static_cast<uid_t>(*uid) : static_cast<uid_t>(-1);
  return StatusOf(Retrying([&] { return ::fchown(fd, owner, static_cast<gid_t>(gid)); }));
}

HostStatus PosixFs::Reserve(int fd, uint64_t offset, uint64_t length) {
  return StatusOf(Retrying([&] {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length));
  }));
}

HostStatus PosixFs::Truncate(int fd, uint64_t length) {
  return StatusOf(Retrying([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }));
}

HostResult<HostStat> PosixFs::Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return HostResult<HostStat>::Error(errno);
  return StatOf(st);
}

HostResult<std::vector<HostDirEntry>> PosixFs::ListDir(const std::string& path) {
  std::vector<HostDirEntry> entries;
  const HostStatus listed = ListDirEach(path, [&entries](std::string_view name, HostFileType type) {
    entries.push_back({std::string(name), type});
  });
  if (!listed.ok()) return HostResult<std::vector<HostDirEntry>>::Error(listed.error());
  return entries;
}

HostStatus PosixFs::ListDirEach(const std::string& path,
                                const std::function<void(std::string_view, HostFileType)>& each) {
  // open and getdents64 rather than opendir, which adds an fstat; the
  // buffer takes a directory of some two thousand short names in one call,
  // and each entry is passed to `each` from it as it is read.
  const int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return HostStatus::Error(errno);
  constexpr size_t kBufferBytes = 64 * 1024;
  auto buffer = std::make_unique_for_overwrite<uint64_t[]>(kBufferBytes / sizeof(uint64_t));
  auto* bytes = reinterpret_cast<char*>(buffer.get());
  for (;;) {
    const ssize_t n = ::getdents64(fd, bytes, kBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return HostStatus::Error(error);
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(bytes + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      each(name, TypeOfDirent(entry->d_type));
    }
  }
  ::close(fd);
  return {};
}

HostStatus PosixFs::Unlink(const std::string& path) { return StatusOf(::unlink(path.c_str())); }

HostStatus PosixFs::MakeDir(const std::string& path, uint32_t mode) {
  return StatusOf(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
}

HostStatus PosixFs::Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return StatusOf(::rename(from.c_str(), to.c_str()));
  return StatusOf(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

HostStatus PosixFs::SyncDir(const std::string& path) {
  const int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return HostStatus::Error(errno);
  HostStatus status = Sync(fd);
  ::close(fd);
  return status;
}

HostResult<int> PosixFs::OpenDirectory(const std::string& path) {
  const int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return HostResult<int>::Error(errno);
  return fd;
}

HostResult<int> PosixFs::OpenAt(int dir_fd, const std::string& name, unsigned flags,
                                uint32_t create_mode) {
  const int fd = Retrying([&] {
    return ::openat(dir_fd, name.c_str(), OpenFlags(flags), static_cast<mode_t>(create_mode));
  });
  if (fd < 0) return HostResult<int>::Error(errno);
  return fd;
}

HostResult<HostStat> PosixFs::StatAt(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) return HostResult<HostStat>::Error(errno);
  return StatOf(st);
}

HostStatus PosixFs::UnlinkAt(int dir_fd, const std::string& name) {
  return StatusOf(::unlinkat(dir_fd, name.c_str(), 0));
}

HostStatus PosixFs::RenameAt(int dir_fd, const std::string& from, const std::string& to,
                             bool replace) {
  return StatusOf(::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(),
                              replace ? 0u : unsigned{RENAME_NOREPLACE}));
}

uint64_t PosixFs::FileSizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

std::string PosixFs::WorkingDirectory() {
  // getcwd with a null buffer allocates one of the needed size. It fails
  // when the directory has been removed; then there is no answer to give,
  // and an empty text says so rather than naming some other directory.
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace platform
