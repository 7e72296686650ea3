// The test host file system: in memory, answering every call as Linux does
// (the same errno values in the same order of checks), with what a test
// needs to arrange: files with chosen bytes, times and modes, hard links,
// mounts with their own device number, read-only mounts, small disks,
// forced short reads, locks held by "another process", host-level faults,
// counters of host calls, the standard streams and a settable clock; and,
// where a test asks, strictness: a host call the test did not script fails it.
//
// The fake runs as root does: permission bits are kept and reported but
// never refuse an access; new files and directories get the umask 022.
// Directories list their entries in the order they were created (a renamed
// entry goes to the end of its new directory; one that replaces another
// takes its place). A file's status-change time is taken whenever its
// bytes, times, mode, owner or names change. Where it is simpler than Linux: no symbolic links; no
// sparse files (a gap left by a seek past the end takes space); at most
// 1 GiB per file (EFBIG beyond); reads of the terminal answer 0 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "testing/fake/trace.h"

namespace platform {

/// st_rdev of the fake's controlling terminal (major 136, minor 0: /dev/pts/0).
inline constexpr uint64_t kFakeTerminalDevice = (136u << 8) | 0u;
/// st_rdev of the fake's null device (major 1, minor 3, as /dev/null on Linux).
inline constexpr uint64_t kFakeNullDevice = (1u << 8) | 3u;
/// st_dev of the fake's root file system; Mount() hands out others.
inline constexpr uint64_t kFakeRootFsDevice = (8u << 8) | 1u;

/// Options of a file added by a test. Without a time, the file gets "now".
struct FakeFileOptions {
  std::optional<int64_t> mtime_seconds = std::nullopt;
  uint32_t mtime_nanoseconds = 0;
  uint32_t mode = 0644;
  uint32_t uid = 0;
  uint32_t gid = 0;
  /// This process may not open it for reading (as a file of another user
  /// with mode 0600 when the process is not root): opens that read answer
  /// EACCES.
  bool unreadable = false;
  /// What TakeReadLease answers for it (EACCES: another owner's file, taken
  /// without CAP_LEASE); 0 grants leases.
  int lease_error = 0;
};

/// A mount made by FakeFs::Mount.
struct FakeMountOptions {
  /// st_dev of the mount; without one the fake picks a new number.
  std::optional<uint64_t> device = std::nullopt;
  /// Writes, creates, unlinks, renames, mkdirs, futimens and the fsync of a
  /// written file answer EROFS under a read-only mount.
  bool read_only = false;
  /// Bytes the mount can hold (the sum of its files' sizes, or of the ends
  /// of the space reserved for them where those lie further); a write
  /// beyond it stores what fits and answers that count; when nothing fits
  /// it answers ENOSPC.
  std::optional<uint64_t> capacity = std::nullopt;
  /// Reserve answers EOPNOTSUPP, as on a file system that cannot reserve
  /// space.
  bool no_reserve = false;
  /// LockShared and LockedByOther answer ENOLCK, as NFS without its lock
  /// service does.
  bool no_locks = false;
  /// What TakeReadLease answers on the mount (EINVAL where the file system
  /// grants no leases); 0 grants them.
  int lease_error = 0;
  /// A rename that may not replace (RENAME_NOREPLACE) answers EINVAL, as on
  /// a file system without that flag (some FUSE file systems).
  bool no_rename_noreplace = false;
  /// A file system that keeps no permission bits (FAT): every new file gets
  /// this mode whatever it is created with, and SetMode and SetOwner answer
  /// `attribute_error` (when not 0).
  std::optional<uint32_t> fixed_file_mode = std::nullopt;
  int attribute_error = 0;
  /// Keeps ACLs (RemoveAccessAcl answers EOPNOTSUPP without).
  bool acls = true;
};

/// A host call a strict FakeFs expects (FakeFs::Strict): `op` on `path`
/// (on any path without one; "" is a standard stream's file), at most
/// `times` times (kAnyTimes: as often as it comes).
struct ScriptedCall {
  static constexpr int kAnyTimes = -1;
  HostOp op = HostOp::kOpen;
  std::optional<std::string> path = std::nullopt;
  int times = kAnyTimes;
};

class FakeFs final : public HostFs {
 public:
  FakeFs();
  ~FakeFs() override;
  FakeFs(const FakeFs&) = delete;
  FakeFs& operator=(const FakeFs&) = delete;

  // HostFs.
  HostResult<int> Open(const std::string& path, unsigned flags, uint32_t create_mode) override;
  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) override;
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override;
  HostResult<int64_t> Seek(int fd, int64_t offset, int whence) override;
  HostStatus Sync(int fd) override;
  HostStatus Close(int fd) override;
  HostResult<HostStat> FileStat(int fd) override;
  HostStatus SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) override;
  HostStatus LockShared(int fd) override;
  HostResult<bool> LockedByOther(int fd) override;
  /// Broken when a descriptor of this process, or another process (see
  /// OpenForWritingByOther), opens the file for writing or truncates it.
  HostResult<LeaseFlag> TakeReadLease(int fd) override;
  HostStatus LockOpenFile(int fd) override;
  /// Another descriptor's open file lock, or a record lock of another
  /// process (SetForeignLock).
  HostResult<bool> LockedByAnotherOpenFile(int fd) override;
  HostStatus FlockShared(int fd) override;
  HostStatus RemoveAccessAcl(int fd) override;
  HostStatus SetMode(int fd, uint32_t mode) override;
  /// The fake runs as root: any owner and group are taken.
  HostStatus SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) override;
  /// Space reserved past the end of a file counts against the mount's
  /// capacity until a truncation or the file's removal gives it back; a
  /// reservation that does not fit reserves nothing.
  HostStatus Reserve(int fd, uint64_t offset, uint64_t length) override;
  HostStatus Truncate(int fd, uint64_t length) override;
  HostResult<HostStat> Stat(const std::string& path) override;
  HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) override;
  HostStatus Unlink(const std::string& path) override;
  HostStatus MakeDir(const std::string& path, uint32_t mode) override;
  HostStatus Rename(const std::string& from, const std::string& to, bool replace) override;
  HostStatus SyncDir(const std::string& path) override;
  HostResult<int> OpenDirectory(const std::string& path) override;
  HostResult<int> OpenAt(int dir_fd, const std::string& name, unsigned flags,
                         uint32_t create_mode) override;
  HostResult<HostStat> StatAt(int dir_fd, const std::string& name) override;
  HostStatus UnlinkAt(int dir_fd, const std::string& name) override;
  HostStatus RenameAt(int dir_fd, const std::string& from, const std::string& to,
                      bool replace) override;
  uint64_t FileSizeLimit() override { return file_size_limit_; }
  std::string WorkingDirectory() override;

  // ---- Arranging files. These helpers neither count as host calls nor meet
  // injected faults, but change what the same change by another process
  // would (a directory that gains an entry takes the time "now"). Misuse (a
  // parent that is a file, a missing path) throws std::invalid_argument,
  // which fails the test with the message.

  /// Creates a directory and any missing parents (as mkdir -p); an existing
  /// directory is left as it is.
  void AddDir(const std::string& path, uint32_t mode = 0755);
  /// Creates or overwrites a regular file, creating missing parents.
  void AddFile(const std::string& path, std::string_view bytes, FakeFileOptions options = {});
  void AddFile(const std::string& path, std::span<const uint8_t> bytes,
               FakeFileOptions options = {});
  /// A second name for an existing file (a hard link): the same inode, bytes
  /// and times. Throws across mounts, as link(2) fails there with EXDEV.
  void Link(const std::string& existing, const std::string& new_path);

  // ---- Looking at files (not counted, no faults).

  /// The bytes of a regular file; nullopt when the path does not name one.
  std::optional<std::string> FileBytes(const std::string& path) const;
  /// What Stat() would answer; nullopt when the path cannot be resolved.
  std::optional<HostStat> StatOf(const std::string& path) const;
  bool Exists(const std::string& path) const { return StatOf(path).has_value(); }
  /// The entry names of a directory in listing order; throws if it is none.
  std::vector<std::string> Names(const std::string& dir) const;

  // ---- Mounts and disks.

  /// Makes the existing directory `dir` and everything under it a mount of
  /// its own (or, given an existing mount root, changes its options, as a
  /// remount does). Answers the mount's device number. Renames and links
  /// across mounts fail with EXDEV.
  uint64_t Mount(const std::string& dir, FakeMountOptions options);
  /// Bytes free on the mount holding `path`; nullopt without a capacity.
  /// A file takes its size, or the end of the space reserved for it when
  /// that lies further.
  std::optional<uint64_t> FreeBytes(const std::string& path) const;

  // ---- Behaviour.

  /// At most this many bytes per Read of a regular file (0: no limit), so
  /// that callers must loop over short reads.
  void SetMaxReadBytes(size_t bytes) { max_read_bytes_ = bytes; }
  /// Descriptors 0 to limit-1 may be open; Open past it answers EMFILE.
  void SetDescriptorLimit(int limit) { descriptor_limit_ = limit; }

  /// Record locks held on a file by another process.
  enum class ForeignLock : uint8_t { kNone, kRead, kWrite };
  void SetForeignLock(const std::string& path, ForeignLock lock);

  /// A flock() held on a file by another process (kRead: shared, kWrite:
  /// exclusive).
  void SetForeignFlock(const std::string& path, ForeignLock lock);
  /// A directory with a default ACL: files created in it get an extended
  /// access ACL (that would let others in) until RemoveAccessAcl.
  void SetDefaultAcl(const std::string& dir, bool on);
  bool HasAccessAcl(const std::string& path) const;
  /// A character device node (a tape, say) at a free name; DeviceOpens
  /// tells how often it was opened.
  void AddDevice(const std::string& path, uint64_t special_device = (9u << 8) | 0u);
  uint64_t DeviceOpens(const std::string& path) const;

  /// Another process opens the file for writing: the leases on it break,
  /// and it counts as open for writing (no lease is granted) until
  /// CloseByOther.
  void OpenForWritingByOther(const std::string& path);
  void CloseByOther(const std::string& path);
  /// Read leases standing now (taken and neither broken nor closed).
  int LeasesHeld() const;

  /// The file-size limit (RLIMIT_FSIZE): a write past it stores what fits
  /// and answers that count, or EFBIG when nothing fits.
  void SetFileSizeLimit(uint64_t bytes) { file_size_limit_ = bytes; }

  /// The path a descriptor was opened with ("" for none).
  std::string DescriptorPath(int fd) const { return PathOf(fd); }

  /// The clock used for the times of files created and written.
  void SetNow(int64_t seconds, uint32_t nanoseconds = 0);
  void AdvanceNow(int64_t seconds, uint32_t nanoseconds = 0);

  /// The working directory WorkingDirectory() answers; relative paths are
  /// resolved against it. It must name an existing directory.
  void SetWorkingDirectory(const std::string& path);

  // ---- Standard streams (descriptors 0, 1, 2; all the terminal at first).

  enum class StandardStream : uint8_t { kTerminal, kNull, kClosed };
  /// The descriptor becomes the terminal, the null device, or closed.
  void SetStandardStream(int fd, StandardStream kind);
  /// The descriptor becomes a regular file outside the tree holding
  /// `bytes`, at position 0 (standard input to read, output to capture).
  void SetStandardFile(int fd, std::string_view bytes = {});
  /// The descriptor becomes the file at `path`, created or emptied as with
  /// "> path", open for reading and writing at position 0.
  void SetStandardPath(int fd, const std::string& path);
  /// The bytes of the file behind the descriptor, or those written to the
  /// terminal (by any descriptor); empty for the null device.
  std::string StandardBytes(int fd) const;
  /// All bytes written to the terminal through descriptors.
  const std::string& TerminalBytes() const { return terminal_output_; }

  /// Open descriptors other than 0, 1 and 2 (for tests that show a routine
  /// closes what it opens).
  int OpenFileCount() const;

  // ---- Faults, counters and the log.

  /// The log that host calls are kept in (while RecordCalls is on) and the
  /// plan of faults they meet. The fake starts with its own; a FakeDos
  /// passes it the log and the plan it shares with its tracing machine.
  void UseTrace(CallLog& log, FaultPlan& faults) {
    log_ = &log;
    faults_ = &faults;
  }
  CallLog& log() { return *log_; }
  FaultPlan& faults() { return *faults_; }

  /// The next `count` calls of `op` answer `error` and do nothing else
  /// (a failing Close still releases the descriptor, as close(2) does).
  void FailNext(HostOp op, int error, int count = 1) { faults_->FailNextHost(op, error, count); }
  /// The nth call (1-based) of `op` on `path` answers `error`. Calls on a
  /// descriptor count for the path it was opened with ("/dev/tty" and
  /// "/dev/null" for those standard streams); a Rename counts for both names.
  void FailNth(HostOp op, const std::string& path, int nth, int error) {
    faults_->FailHost(op, Normalize(path), nth, error);
  }
  /// Forgets the host faults planned.
  void ClearFaults() { faults_->ClearHost(); }

  /// Another process acts just before the nth call of `op` from now (at the
  /// call's start, before it looks at anything): `act` runs once then.
  void BeforeNext(HostOp op, std::function<void()> act, int nth = 1) {
    before_next_[op] = {nth, std::move(act)};
  }

  /// Host calls of `op` made so far (failed ones included).
  uint64_t Calls(HostOp op) const { return calls_[static_cast<size_t>(op)]; }
  /// Host calls of every kind made so far.
  uint64_t TotalCalls() const;
  void ResetCalls() { calls_ = {}; }

  /// What a strict fake does with a host call its script does not hold:
  /// tells `unscripted` the call as the log shows it ("Unlink /d/A.ZIP"),
  /// which fails the test, and then answers it as it answers any call.
  using UnscriptedCall = std::function<void(const std::string& call)>;
  /// Strict from now on: each host call uses up one time of the first entry
  /// of `script` that has its operation and its path (for a rename, either
  /// path) and times left; a call that finds none goes to `unscripted`.
  /// Faults and acts planned meet the calls as without a script.
  void Strict(std::vector<ScriptedCall> script, UnscriptedCall unscripted);
  /// Answers every call without a script again, as at first.
  void EndStrict();

  /// Keeps every host call in the log, in order, while on (off at first).
  void RecordCalls(bool on) { log_->EnableHost(on); }
  /// The host calls kept.
  std::vector<CallRecord> RecordedCalls() const { return log_->host(); }

 private:
  struct Node;
  struct MountState;
  struct Descriptor;
  struct Resolved;

  /// Counts the call, tells a strict fake's test of it when the script does
  /// not hold it, logs it and answers the errno of a fault planned for it
  /// (on `path`, or on `other_path` when given).
  int Enter(HostOp op, const std::string& path, const std::string* other_path = nullptr);
  /// Whether a strict fake's script holds the call; uses up one time of
  /// the entry that holds it.
  bool Scripted(HostOp op, const std::string& path, const std::string* other_path);
  std::string Normalize(const std::string& path) const;
  Resolved Resolve(const std::string& path) const;
  // The descriptor open(2) would give (the lowest free one), or -1 at the
  // limit.
  int LowestFreeDescriptor() const;
  /// `name` in the directory open as `dir_fd`, as Resolve would find it.
  Resolved ResolveAt(int dir_fd, const std::string& name);
  HostResult<int> OpenResolved(Resolved r, const std::string& path, unsigned flags,
                               uint32_t create_mode);
  HostStatus UnlinkResolved(const Resolved& r);
  HostStatus RenameResolved(const Resolved& a, const Resolved& b, bool replace);
  /// Breaks the leases of this process on `node` (a writer opens it).
  void BreakLeases(const Node& node);
  Descriptor* Find(int fd);
  std::string PathOf(int fd) const;
  std::shared_ptr<Node> NewNode(HostFileType type, const std::shared_ptr<MountState>& mount,
                                uint32_t mode);
  std::shared_ptr<Node> MakeDirs(const std::string& path, uint32_t mode);
  void Resize(Node& node, uint64_t size);
  void Touch(Node& node);
  /// Takes the status-change time (mode, owner, names, times).
  void Changed(Node& node);
  void SetDescriptor(int fd, std::shared_ptr<Node> node, std::string path, bool read, bool write);
  static HostStat StatFor(const Node& node);

  std::shared_ptr<MountState> root_mount_;
  std::shared_ptr<MountState> stream_mount_;
  std::shared_ptr<Node> root_;
  std::shared_ptr<Node> terminal_;
  std::shared_ptr<Node> null_device_;
  std::map<int, std::unique_ptr<Descriptor>> descriptors_;
  std::string working_directory_ = "/";
  std::string terminal_output_;
  uint64_t next_inode_ = 2;
  uint64_t next_device_ = kFakeRootFsDevice + 1;
  int64_t now_seconds_ = 1700000000;  // 14 November 2023, 22:13:20 UTC
  uint32_t now_nanoseconds_ = 0;
  size_t max_read_bytes_ = 0;
  uint64_t file_size_limit_ = UINT64_MAX;
  int descriptor_limit_ = 1024;
  std::array<uint64_t, kHostOpCount> calls_{};
  std::map<HostOp, std::pair<int, std::function<void()>>> before_next_;
  std::vector<ScriptedCall> script_;
  UnscriptedCall unscripted_;  // set while strict
  CallLog own_log_;
  FaultPlan own_faults_;
  CallLog* log_ = &own_log_;
  FaultPlan* faults_ = &own_faults_;
};

}  // namespace platform
