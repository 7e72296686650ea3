// What the tests on the real host share: a scratch directory of their own
// under /tmp, with files, small disks and read-only views mounted in it and
// other processes holding locks on its files, all undone when it ends; a DOS
// machine over the real host with drives mapped into it; and a child
// process under a time-out for a call that might wait.
//
// Setup that cannot fail on a sound machine throws std::runtime_error (the
// test fails with its message). What a machine may refuse (a mount, a lock,
// a sparse file) answers why, for GTEST_SKIP, and nothing when it was done.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/linux_front.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"
#include "testing/fake/fake_process.h"

namespace platform::testing {

/// The kind of lock another process takes: a record lock (fcntl) to read or
/// to write, or an exclusive flock().
enum class Lock : uint8_t { kRead, kWrite, kFlock };

/// A fresh directory /tmp/zsift-<tag>-XXXXXX. When the Scratch ends, the
/// lock holders are released, the mounts undone (latest first) and the
/// directory removed with everything below it. The umask is set to 022, so
/// that the modes of what the tests make are known.
class Scratch {
 public:
  explicit Scratch(std::string_view tag);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  /// The host path of `relative`: the root, "/", then `relative`.
  std::string Path(std::string_view relative) const;

  /// Makes the directory and any missing above it.
  void Dir(std::string_view relative) const;
  /// Writes a file of `bytes` (any missing directory above it made), then
  /// gives it `mode`.
  void File(std::string_view relative, std::string_view bytes, uint32_t mode = 0644) const;
  /// A file's bytes; nothing when it cannot be read.
  std::optional<std::string> Contents(std::string_view relative) const;
  /// The names in a directory, sorted.
  std::vector<std::string> Names(std::string_view relative) const;
  /// Makes a FIFO.
  void Fifo(std::string_view relative) const;

  /// Makes the file (or cuts or extends it) `size` bytes long, all a hole.
  std::optional<std::string> Sparse(std::string_view relative, uint64_t size) const;
  /// Writes `bytes` at `offset` of an existing file, leaving the rest.
  std::optional<std::string> WriteAt(std::string_view relative, uint64_t offset,
                                     std::string_view bytes) const;

  /// Mounts a disk of its own, a tmpfs of `bytes`, on the directory (made
  /// if missing).
  std::optional<std::string> SmallDisk(std::string_view relative, uint64_t bytes);
  /// Mounts a read-only view of the directory `from` on the directory `on`.
  std::optional<std::string> ReadOnlyView(std::string_view from, std::string_view on);
  /// The directory becomes a read-only view of itself.
  std::optional<std::string> ReadOnly(std::string_view relative) {
    return ReadOnlyView(relative, relative);
  }
  /// Another process takes a lock of `kind` on the whole file and holds it
  /// until the Scratch ends.
  std::optional<std::string> ForeignLock(std::string_view relative, Lock kind);
  /// Another process opens the file for writing and keeps it open until
  /// the Scratch ends.
  std::optional<std::string> ForeignWriter(std::string_view relative);
  /// The other processes give up what they hold (they end) now.
  void ReleaseForeign();

 private:
  // Runs `take` in a process of its own, which holds what it took until
  // the Scratch ends; why not, when it could not.
  std::optional<std::string> Hold(const std::string& path, std::string_view what,
                                  const std::function<bool()>& take);
  struct LockHolder {
    pid_t pid;
    int release_fd;
  };
  std::string root_;
  std::vector<std::string> mounts_;
  std::vector<LockHolder> lock_holders_;
};

/// A DOS machine over the real host file system (or over a stand-in that
/// wraps it) and a scripted process whose environment maps each drive
/// letter given to its host directory (ZSIFT_DRIVE_<letter>) and whose
/// command line is `arguments`; installed as the machine in force for as
/// long as it lives.
class RealMachine {
 public:
  using Drives = std::map<char, std::string>;

  explicit RealMachine(const Drives& drives, std::vector<std::string> arguments = {});
  RealMachine(const Drives& drives, HostFs& fs, std::vector<std::string> arguments = {});
  ~RealMachine();
  RealMachine(const RealMachine&) = delete;
  RealMachine& operator=(const RealMachine&) = delete;

  DosMachine& dos() { return front_->machine(); }
  MachineCore& core() { return front_->machine().core(); }
  /// The program's front, which made the machine.
  front::LinuxFront& linux_front() { return *front_; }
  HostFs& fs() { return fs_; }
  FakeProcess& process() { return process_; }

 private:
  PosixFs posix_;
  HostFs& fs_;
  FakeProcess process_;
  std::unique_ptr<front::LinuxFront> front_;
};

/// How long a child of RunInChild may run: far longer than any call that
/// does not wait takes.
inline constexpr std::chrono::seconds kChildTimeOut{10};

/// Runs `body` in a child process (a fork of this one) that exits with its
/// answer's low byte. That exit code; -1 when the child ended otherwise (a
/// signal); nothing when it still ran after `time_out` and was killed.
std::optional<int> RunInChild(const std::function<int()>& body,
                              std::chrono::milliseconds time_out = kChildTimeOut);

/// Names the instances of a typed suite that runs on more than one host:
/// each host type gives its name as `kName`.
struct HostTypeNames {
  template <class Host>
  static std::string GetName(int) {
    return Host::kName;
  }
};

}  // namespace platform::testing
