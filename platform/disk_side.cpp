/*
 * Answers the file, directory and drive calls of the DOS machine with fixed results, except that
 * reads, writes and device queries on handles 0 to 4 go on to the standard-handle object of the
 * machine core. Calls naming a file or directory fail with error 1, handle calls that are not
 * passed on with error 6, and searches with 18. The class itself keeps nothing between calls.
 */
#include "platform/disk_side.h"

namespace platform {

// Placeholder answers until the disk side is written.
DiskSide::DiskSide(MachineCore& core) : core_(core) {}
DiskSide::~DiskSide() = default;
DosResult<DosHandle> DiskSide::Open(std::string_view, OpenMode) {
  return DosResult<DosHandle>::Error(1);
}
DosResult<DosHandle> DiskSide::Create(std::string_view, uint8_t) {
  return DosResult<DosHandle>::Error(1);
}
DosResult<DosHandle> DiskSide::CreateNew(std::string_view, uint8_t) {
  return DosResult<DosHandle>::Error(1);
}
DosResult<uint16_t> DiskSide::Read(DosHandle h, std::span<uint8_t> b) {
  // Handles 0 to 4 keep their number on the way; standard_handles must be set by then, as it is
  // dereferenced without a test.
  if (h < 5) return core_.standard_handles->Read(h, b);
  return DosResult<uint16_t>::Error(6);
}
DosResult<uint16_t> DiskSide::Write(DosHandle h, std::span<const uint8_t> d) {
  if (h < 5) return core_.standard_handles->Write(h, d);
  return DosResult<uint16_t>::Error(6);
}
DosResult<uint32_t> DiskSide::Seek(DosHandle, int32_t, SeekOrigin) {
  return DosResult<uint32_t>::Error(6);
}
DosStatus DiskSide::Close(DosHandle) { return DosStatus::Error(6); }
DosResult<DosFileTime> DiskSide::GetFileTime(DosHandle) { return DosResult<DosFileTime>::Error(6); }
DosStatus DiskSide::SetFileTime(DosHandle, DosFileTime) { return DosStatus::Error(6); }
DosStatus DiskSide::Delete(std::string_view) { return DosStatus::Error(1); }
DosStatus DiskSide::Rename(std::string_view, std::string_view, RenameMode) {
  return DosStatus::Error(1);
}
DosResult<FileIdentity> DiskSide::GetFileIdentity(DosHandle) {
  return DosResult<FileIdentity>::Error(6);
}
DosResult<uint16_t> DiskSide::GetDeviceInfo(DosHandle h) {
  if (h < 5) return core_.standard_handles->GetDeviceInfo(h);
  return DosResult<uint16_t>::Error(6);
}
DosStatus DiskSide::MakeDir(std::string_view) { return DosStatus::Error(1); }
DosStatus DiskSide::ChangeDir(std::string_view) { return DosStatus::Error(1); }
DosResult<std::string> DiskSide::GetCurrentDir(uint8_t) {
  return DosResult<std::string>::Error(15);
}
DtaAddress DiskSide::GetDta() { return nullptr; }
void DiskSide::SetDta(DtaAddress) {}
DosStatus DiskSide::FindFirst(std::string_view, uint8_t) { return DosStatus::Error(18); }
DosStatus DiskSide::FindNext() { return DosStatus::Error(18); }
// Drives count from 0 = A, so 2 is C.
uint8_t DiskSide::GetCurrentDrive() { return 2; }
// A count of drives (A to Z), not a drive number.
uint8_t DiskSide::SelectDrive(uint8_t) { return 26; }

}  // namespace platform
