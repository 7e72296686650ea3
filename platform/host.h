// The host underneath the DOS machine: a POSIX-like file system and the
// process with its terminal. The DOS semantics (names, drives, search,
// handles, error numbers, the critical-error vector, the text screen, key
// decoding) are built once on top of these two interfaces, so the real host
// (platform/posix) and the test double (testing/fake) differ only here.
//
// Every call answers a value or a host error number (errno values of
// <cerrno>); none prints, none decides policy.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A host call's answer: a value, or an errno value.
template <class T>
class [[nodiscard]] HostResult {
 public:
  HostResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  static HostResult Error(int error) {
    HostResult r;
    r.error_ = error;
    return r;
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  const T& value() const { return value_; }
  T& value() { return value_; }

 private:
  HostResult() = default;
  T value_{};
  int error_ = 0;
};

/// Success or an errno value.
class [[nodiscard]] HostStatus {
 public:
  HostStatus() = default;
  static HostStatus Error(int error) {
    HostStatus s;
    s.error_ = error;
    return s;
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int error_ = 0;
};

enum class HostFileType : uint8_t { kRegular, kDirectory, kCharDevice, kOther, kUnknown };

struct HostStat {
  HostFileType type = HostFileType::kUnknown;
  uint64_t size = 0;
  int64_t mtime_seconds = 0;  // seconds since the epoch
  uint32_t mtime_nanoseconds = 0;
  uint32_t mode = 0;            // permission bits, as st_mode & 07777
  uint64_t device = 0;          // st_dev
  uint64_t inode = 0;           // st_ino
  uint64_t special_device = 0;  // st_rdev, for character devices
  uint32_t uid = 0;             // st_uid
  uint32_t gid = 0;             // st_gid
  int64_t ctime_seconds = 0;    // time of the last change of the file or its status
  uint32_t ctime_nanoseconds = 0;
};

/// Whether two stats are of the same file (device and inode).
inline bool SameFile(const HostStat& a, const HostStat& b) {
  return a.device == b.device && a.inode == b.inode;
}

/// Set by the host, without a call of the owner's, when a read lease it
/// granted is broken; read it without a system call.
using LeaseFlag = const volatile std::sig_atomic_t*;

struct HostDirEntry {
  std::string name;
  HostFileType type = HostFileType::kUnknown;  // as the listing tells it, without a stat
};

/// Flags of HostFs::Open, combined with |.
namespace host_open {
inline constexpr unsigned kRead = 1u << 0;
inline constexpr unsigned kWrite = 1u << 1;
inline constexpr unsigned kCreate = 1u << 2;     // O_CREAT
inline constexpr unsigned kExclusive = 1u << 3;  // O_EXCL
inline constexpr unsigned kTruncate = 1u << 4;   // O_TRUNC
}  // namespace host_open

/// The host file system. Paths are absolute host paths.
class HostFs {
 public:
  virtual ~HostFs() = default;

  virtual HostResult<int> Open(const std::string& path, unsigned flags, uint32_t create_mode) = 0;
  /// May answer fewer bytes than asked before the end of the file.
  virtual HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) = 0;
  /// May answer fewer bytes than given; ENOSPC/EDQUOT when nothing was stored.
  virtual HostResult<size_t> Write(int fd, std::span<const uint8_t> data) = 0;
  /// whence: SEEK_SET, SEEK_CUR, SEEK_END.
  virtual HostResult<int64_t> Seek(int fd, int64_t offset, int whence) = 0;
  virtual HostStatus Sync(int fd) = 0;
  virtual HostStatus Close(int fd) = 0;
  virtual HostResult<HostStat> FileStat(int fd) = 0;
  virtual HostStatus SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) = 0;
  /// A shared (read) record lock on the whole file, not waiting; EAGAIN or
  /// EACCES while another process holds a write lock.
  virtual HostStatus LockShared(int fd) = 0;
  /// Whether another process holds any record lock on the file.
  virtual HostResult<bool> LockedByOther(int fd) = 0;
  /// A read lease on a file open for reading only (fcntl F_SETLEASE with
  /// F_RDLCK): while it stands, no process has the file open for writing.
  /// A process that opens it for writing (or truncates it) breaks it: the
  /// host then gives the lease up at once, so that the writer is not held
  /// up, and sets the flag answered here. EAGAIN while the file is open for
  /// writing (by any process, this one included); EACCES or EPERM for a
  /// file of another owner (without CAP_LEASE); EINVAL, ENOLCK or
  /// EOPNOTSUPP where the file system grants no leases. The lease and its
  /// flag end with the descriptor's Close.
  virtual HostResult<LeaseFlag> TakeReadLease(int fd) = 0;
  /// A read lock of the open file (an open file description lock,
  /// F_OFD_SETLK with F_RDLCK, over the whole file): it lasts while a
  /// descriptor of this open file stays open, whichever process holds it,
  /// and ends with the process. EINVAL, ENOLCK or EOPNOTSUPP where the host
  /// has no such locks.
  virtual HostStatus LockOpenFile(int fd) = 0;
  /// Whether another open file holds a record lock on the file (F_OFD_GETLK
  /// asking for F_WRLCK): one of another process, or another open file of
  /// this one.
  virtual HostResult<bool> LockedByAnotherOpenFile(int fd) = 0;
  /// A shared flock() on the whole file, not waiting: EWOULDBLOCK (EAGAIN)
  /// while another open file holds an exclusive one; ENOLCK, EOPNOTSUPP or
  /// EINVAL where the file system has no such locks. It ends with the
  /// descriptor's Close.
  virtual HostStatus FlockShared(int fd) = 0;
  /// Removes the extended access ACL of an open file (the
  /// system.posix_acl_access attribute), so that only its permission bits
  /// say who may open it. ENODATA where it has none; ENOTSUP or EOPNOTSUPP
  /// where the file system keeps no ACLs.
  virtual HostStatus RemoveAccessAcl(int fd) = 0;
  /// fchmod: the permission bits of an open file, exactly as given.
  virtual HostStatus SetMode(int fd, uint32_t mode) = 0;
  /// fchown: the owner (none: kept) and the group of an open file.
  virtual HostStatus SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) = 0;
  /// Reserves disk space for the bytes [offset, offset + length) of a file
  /// open for writing, without changing its size (fallocate with
  /// FALLOC_FL_KEEP_SIZE): writes into that range then cannot meet ENOSPC or
  /// EDQUOT. ENOSPC or EDQUOT when the space is not there; EOPNOTSUPP where
  /// the file system cannot reserve.
  virtual HostStatus Reserve(int fd, uint64_t offset, uint64_t length) = 0;
  /// Sets the size of a file open for writing (ftruncate); space reserved
  /// past the new size is given back.
  virtual HostStatus Truncate(int fd, uint64_t length) = 0;

  /// Follows symbolic links.
  virtual HostResult<HostStat> Stat(const std::string& path) = 0;
  virtual HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) = 0;
  /// The entries ListDir would answer, in its order, passed to `each` one
  /// at a time, so that a caller keeping a listing in a form of its own
  /// never holds the host's whole list beside it. After an error, the
  /// entries already passed are to be discarded. This default takes
  /// ListDir's answer; a host may pass the entries on as it reads them.
  virtual HostStatus ListDirEach(const std::string& path,
                                 const std::function<void(std::string_view, HostFileType)>& each) {
    auto listed = ListDir(path);
    if (!listed.ok()) return HostStatus::Error(listed.error());
    for (const HostDirEntry& entry : listed.value()) each(entry.name, entry.type);
    return {};
  }
  virtual HostStatus Unlink(const std::string& path) = 0;
  virtual HostStatus MakeDir(const std::string& path, uint32_t mode) = 0;
  /// replace: an existing `to` is replaced in one step; otherwise EEXIST.
  virtual HostStatus Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual HostStatus SyncDir(const std::string& path) = 0;

  /// A directory, opened so that names can be used relative to it whatever
  /// its path leads to later (O_RDONLY | O_DIRECTORY); Sync on it commits
  /// its entries.
  virtual HostResult<int> OpenDirectory(const std::string& path) = 0;
  /// Open, Stat, Unlink and Rename of a name in the directory open as
  /// `dir_fd` (a single name, no "/"), as the calls of a path do.
  virtual HostResult<int> OpenAt(int dir_fd, const std::string& name, unsigned flags,
                                 uint32_t create_mode) = 0;
  virtual HostResult<HostStat> StatAt(int dir_fd, const std::string& name) = 0;
  virtual HostStatus UnlinkAt(int dir_fd, const std::string& name) = 0;
  virtual HostStatus RenameAt(int dir_fd, const std::string& from, const std::string& to,
                              bool replace) = 0;

  /// The largest size a file may be written to (RLIMIT_FSIZE); a write
  /// past it stores what fits, or fails with EFBIG.
  virtual uint64_t FileSizeLimit() = 0;

  /// The process's working directory, absolute.
  virtual std::string WorkingDirectory() = 0;
};

/// Terminal size in character cells.
struct TerminalSize {
  uint16_t columns = 80;
  uint16_t rows = 25;
};

/// Output collected for a descriptor and not yet written, which the host
/// writes where the program cannot: when a signal ends it, and (the real
/// host) when it has waited about a second while the program is held up in
/// a host call (a stalled network or FUSE read). The owner adds bytes at
/// data[length] and then moves `length` on, so that the bytes below it
/// never change until the owner has written them; whoever writes any of
/// them takes `writer` first (0: free), writes from data[written] and moves
/// `written` on. All of it is lock-free, and so safe in a signal handler.
struct PendingOutput {
  /// Who holds `writer`.
  enum Writer : int { kFree = 0, kOwner = 1, kHost = 2 };
  /// How long collected output may wait before it is written.
  static constexpr uint64_t kLongestWaitMs = 1000;

  int fd = -1;
  const uint8_t* data = nullptr;
  std::atomic<size_t> length{0};
  std::atomic<size_t> written{0};
  /// When the oldest byte not yet written was collected, by the process's
  /// MonotonicMilliseconds (kNothingWaits before the first).
  static constexpr uint64_t kNothingWaits = UINT64_MAX;
  std::atomic<uint64_t> since{kNothingWaits};
  std::atomic<int> writer{kFree};
};
static_assert(std::atomic<size_t>::is_always_lock_free &&
              std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

/// The process: arguments, environment, the controlling terminal, signals,
/// time, the end. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program
/// whenever they come (Ctrl+C typed at the terminal in raw mode is a key,
/// no signal): the terminal restored, the registered files removed, the
/// pending output written, exit status 128 + the signal's number.
class HostProcess {
 public:
  virtual ~HostProcess() = default;

  /// The program's arguments, without its name.
  virtual std::vector<std::string> Arguments() = 0;
  virtual std::optional<std::string> Environment(const std::string& name) = 0;

  /// Whether host descriptor `fd` is the controlling terminal.
  virtual bool IsControllingTerminal(int fd) = 0;
  /// Whether host descriptor `fd` is the null device (/dev/null).
  virtual bool IsNullDevice(int fd) = 0;
  /// Whether there is a controlling terminal to draw on and read keys from.
  virtual bool HasTerminal() = 0;
  /// Its size; 80 by 25 where there is none.
  virtual TerminalSize GetTerminalSize() = 0;
  /// Bytes to the terminal (nothing happens where there is none).
  virtual void WriteTerminal(std::string_view bytes) = 0;
  /// Up to buffer.size() bytes typed on the terminal, waiting at most
  /// timeout_ms (negative: without limit); 0 bytes on time-out. The terminal
  /// is in raw mode while this waits.
  virtual size_t ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) = 0;
  /// Whether typed bytes are waiting.
  virtual bool TerminalInputPending() = 0;
  /// Put the terminal into raw mode or back into the mode it had.
  virtual void SetTerminalRaw(bool raw) = 0;
  /// Discard bytes typed but not yet read.
  virtual void FlushTerminalInput() = 0;

  /// Files to remove if a signal ends the program (files that are still
  /// being written under a temporary name): `name` in the directory open as
  /// `dir_fd`.
  virtual void AddCleanup(int dir_fd, const std::string& name) = 0;
  virtual void RemoveCleanup(int dir_fd, const std::string& name) = 0;
  /// A file set aside under the name `aside` in the directory open as
  /// `dir_fd`, while it is being deleted: if a signal ends the program, it
  /// is put back under `name`, or, where another file has taken that name
  /// meanwhile, under `kept`, and then `line` goes to standard error.
  virtual void AddPutBack(int dir_fd, const std::string& aside, const std::string& name,
                          const std::string& kept, const std::string& line) = 0;
  virtual void RemovePutBack(int dir_fd, const std::string& aside) = 0;
  /// While deferred, a signal that ends the program (SIGTERM, SIGINT,
  /// SIGHUP, SIGQUIT) or stops it (SIGTSTP) waits, and takes effect when
  /// the deferral ends: so that a file made and its registration for
  /// removal, or a rename and the end of that registration, are one step.
  virtual void DeferSignals(bool deferred) = 0;
  /// Output to write if a signal ends the program, and, while the program
  /// is held up, once its oldest byte has waited about a second (nullptr:
  /// none). The record must live until it is replaced.
  virtual void SetPendingOutput(PendingOutput* pending) = 0;

  virtual void Sleep(uint32_t microseconds) = 0;
  /// The process's id (getpid).
  virtual uint32_t ProcessId() = 0;
  /// A clock that only moves forward, in milliseconds from an arbitrary
  /// start; it may move in steps of a few milliseconds, and reading it
  /// costs no system call.
  virtual uint64_t MonotonicMilliseconds() = 0;

  /// Ends the process with `code`; the real host and the fake both throw
  /// ProgramExit, which main (or the test) catches.
  [[noreturn]] virtual void Exit(uint8_t code) = 0;
};

/// Thrown to end the program; main returns `code`.
struct ProgramExit {
  uint8_t code = 0;
};

}  // namespace platform
