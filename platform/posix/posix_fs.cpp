#include <cerrno>

#include "platform/posix/posix_fs.h"

namespace platform {

// Placeholder answers until the POSIX file system is written.
HostResult<int> PosixFs::Open(const std::string&, unsigned, uint32_t) {
  return HostResult<int>::Error(ENOSYS);
}
HostResult<size_t> PosixFs::Read(int, std::span<uint8_t>) {
  return HostResult<size_t>::Error(ENOSYS);
}
HostResult<size_t> PosixFs::Write(int, std::span<const uint8_t>) {
  return HostResult<size_t>::Error(ENOSYS);
}
HostResult<int64_t> PosixFs::Seek(int, int64_t, int) { return HostResult<int64_t>::Error(ENOSYS); }
HostStatus PosixFs::Sync(int) { return HostStatus::Error(ENOSYS); }
HostStatus PosixFs::Close(int) { return HostStatus::Error(ENOSYS); }
HostResult<HostStat> PosixFs::FileStat(int) { return HostResult<HostStat>::Error(ENOSYS); }
HostStatus PosixFs::SetModificationTime(int, int64_t, uint32_t) {
  return HostStatus::Error(ENOSYS);
}
HostStatus PosixFs::LockShared(int) { return HostStatus::Error(ENOSYS); }
HostResult<bool> PosixFs::LockedByOther(int) { return HostResult<bool>::Error(ENOSYS); }
HostResult<HostStat> PosixFs::Stat(const std::string&) {
  return HostResult<HostStat>::Error(ENOSYS);
}
HostResult<std::vector<HostDirEntry>> PosixFs::ListDir(const std::string&) {
  return HostResult<std::vector<HostDirEntry>>::Error(ENOSYS);
}
HostStatus PosixFs::Unlink(const std::string&) { return HostStatus::Error(ENOSYS); }
HostStatus PosixFs::MakeDir(const std::string&, uint32_t) { return HostStatus::Error(ENOSYS); }
HostStatus PosixFs::Rename(const std::string&, const std::string&, bool) {
  return HostStatus::Error(ENOSYS);
}
HostStatus PosixFs::SyncDir(const std::string&) { return HostStatus::Error(ENOSYS); }
std::string PosixFs::WorkingDirectory() { return "/"; }

}  // namespace platform
