// The test host file system: in memory, with faults a test can plan.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace platform {

// Implements HostFs, so code written against that interface can run on it in a test. FakeDos owns
// one, gives its address to the FakeProcess and builds the DosMachine on it, so it has to outlive
// both uses.
class FakeFs final : public HostFs {
 public:
  FakeFs();
  ~FakeFs() override;

  // Failures come back as errno values inside the result; on success the value is the descriptor
  // that the calls taking `fd` expect.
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
  HostResult<HostStat> Stat(const std::string& path) override;
  HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) override;
  HostStatus Unlink(const std::string& path) override;
  HostStatus MakeDir(const std::string& path, uint32_t mode) override;
  HostStatus Rename(const std::string& from, const std::string& to, bool replace) override;
  HostStatus SyncDir(const std::string& path) override;
  // Returns the bare path, so there is no failure for a caller to test.
  std::string WorkingDirectory() override;
};

}  // namespace platform
