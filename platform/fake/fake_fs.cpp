/*
 * Answers the file operations of the HostFs interface with ENOSYS, wrapped in whichever result
 * type the operation returns. Arguments are ignored and no state is kept, so the answers don't
 * depend on the order of calls. WorkingDirectory is the exception: it answers the root path.
 */
#include <cerrno>

#include "platform/fake/fake_fs.h"

namespace platform {

// Placeholder answers until the in-memory file system is written.
FakeFs::FakeFs() = default;
FakeFs::~FakeFs() = default;
// The error is an errno of the host, not a DOS error code, so a caller that speaks DOS has to
// translate it.
HostResult<int> FakeFs::Open(const std::string&, unsigned, uint32_t) {
  return HostResult<int>::Error(ENOSYS);
}
HostResult<size_t> FakeFs::Read(int, std::span<uint8_t>) {
  return HostResult<size_t>::Error(ENOSYS);
}
HostResult<size_t> FakeFs::Write(int, std::span<const uint8_t>) {
  return HostResult<size_t>::Error(ENOSYS);
}
HostResult<int64_t> FakeFs::Seek(int, int64_t, int) { return HostResult<int64_t>::Error(ENOSYS); }
HostStatus FakeFs::Sync(int) { return HostStatus::Error(ENOSYS); }
HostStatus FakeFs::Close(int) { return HostStatus::Error(ENOSYS); }
HostResult<HostStat> FakeFs::FileStat(int) { return HostResult<HostStat>::Error(ENOSYS); }
HostStatus FakeFs::SetModificationTime(int, int64_t, uint32_t) { return HostStatus::Error(ENOSYS); }
HostStatus FakeFs::LockShared(int) { return HostStatus::Error(ENOSYS); }
HostResult<bool> FakeFs::LockedByOther(int) { return HostResult<bool>::Error(ENOSYS); }
HostResult<HostStat> FakeFs::Stat(const std::string&) {
  return HostResult<HostStat>::Error(ENOSYS);
}
HostResult<std::vector<HostDirEntry>> FakeFs::ListDir(const std::string&) {
  return HostResult<std::vector<HostDirEntry>>::Error(ENOSYS);
}
HostStatus FakeFs::Unlink(const std::string&) { return HostStatus::Error(ENOSYS); }
HostStatus FakeFs::MakeDir(const std::string&, uint32_t) { return HostStatus::Error(ENOSYS); }
HostStatus FakeFs::Rename(const std::string&, const std::string&, bool) {
  return HostStatus::Error(ENOSYS);
}
HostStatus FakeFs::SyncDir(const std::string&) { return HostStatus::Error(ENOSYS); }
// The return type is a plain string with no room for an errno, so the answer has to be a path;
// this one is absolute.
std::string FakeFs::WorkingDirectory() { return "/"; }

}  // namespace platform
