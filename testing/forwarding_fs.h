// A host file system that passes every call on to another one: the base of
// a test's stand-in that changes a few calls (drops writes, fails one call,
// acts between two) and leaves the rest to the real host or the fake. The
// stand-in overrides only the calls it changes and reaches the host behind
// it through target().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace platform::testing {

class ForwardingFs : public HostFs {
 public:
  /// `target` must be made before the stand-in and outlive it.
  explicit ForwardingFs(HostFs& target) : target_(target) {}

  HostResult<int> Open(const std::string& path, unsigned flags, uint32_t create_mode) override {
    return target_.Open(path, flags, create_mode);
  }
  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) override {
    return target_.Read(fd, buffer);
  }
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override {
    return target_.Write(fd, data);
  }
  HostResult<int64_t> Seek(int fd, int64_t offset, int whence) override {
    return target_.Seek(fd, offset, whence);
  }
  HostStatus Sync(int fd) override { return target_.Sync(fd); }
  HostStatus Close(int fd) override { return target_.Close(fd); }
  HostResult<HostStat> FileStat(int fd) override { return target_.FileStat(fd); }
  HostStatus SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) override {
    return target_.SetModificationTime(fd, seconds, nanoseconds);
  }
  HostStatus LockShared(int fd) override { return target_.LockShared(fd); }
  HostResult<bool> LockedByOther(int fd) override { return target_.LockedByOther(fd); }
  HostResult<LeaseFlag> TakeReadLease(int fd) override { return target_.TakeReadLease(fd); }
  HostStatus LockOpenFile(int fd) override { return target_.LockOpenFile(fd); }
  HostResult<bool> LockedByAnotherOpenFile(int fd) override {
    return target_.LockedByAnotherOpenFile(fd);
  }
  HostStatus FlockShared(int fd) override { return target_.FlockShared(fd); }
  HostStatus RemoveAccessAcl(int fd) override { return target_.RemoveAccessAcl(fd); }
  HostStatus SetMode(int fd, uint32_t mode) override { return target_.SetMode(fd, mode); }
  HostStatus SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) override {
    return target_.SetOwner(fd, uid, gid);
  }
  HostStatus Reserve(int fd, uint64_t offset, uint64_t length) override {
    return target_.Reserve(fd, offset, length);
  }
  HostStatus Truncate(int fd, uint64_t length) override { return target_.Truncate(fd, length); }

  HostResult<HostStat> Stat(const std::string& path) override { return target_.Stat(path); }
  HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) override {
    return target_.ListDir(path);
  }
  /// The target's own, so that a host that passes entries on as it reads
  /// them still does (a stand-in that changes ListDir overrides this too).
  HostStatus ListDirEach(const std::string& path,
                         const std::function<void(std::string_view, HostFileType)>& each) override {
    return target_.ListDirEach(path, each);
  }
  HostStatus Unlink(const std::string& path) override { return target_.Unlink(path); }
  HostStatus MakeDir(const std::string& path, uint32_t mode) override {
    return target_.MakeDir(path, mode);
  }
  HostStatus Rename(const std::string& from, const std::string& to, bool replace) override {
    return target_.Rename(from, to, replace);
  }
  HostStatus SyncDir(const std::string& path) override { return target_.SyncDir(path); }

  HostResult<int> OpenDirectory(const std::string& path) override {
    return target_.OpenDirectory(path);
  }
  HostResult<int> OpenAt(int dir_fd, const std::string& name, unsigned flags,
                         uint32_t create_mode) override {
    return target_.OpenAt(dir_fd, name, flags, create_mode);
  }
  HostResult<HostStat> StatAt(int dir_fd, const std::string& name) override {
    return target_.StatAt(dir_fd, name);
  }
  HostStatus UnlinkAt(int dir_fd, const std::string& name) override {
    return target_.UnlinkAt(dir_fd, name);
  }
  HostStatus RenameAt(int dir_fd, const std::string& from, const std::string& to,
                      bool replace) override {
    return target_.RenameAt(dir_fd, from, to, replace);
  }

  uint64_t FileSizeLimit() override { return target_.FileSizeLimit(); }
  std::string WorkingDirectory() override { return target_.WorkingDirectory(); }

 protected:
  /// The host every call is passed on to.
  HostFs& target() { return target_; }

 private:
  HostFs& target_;
};

}  // namespace platform::testing
