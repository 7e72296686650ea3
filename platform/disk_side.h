// The disk side of the machine: handle file services, directories, the
// directory search and the drives, over the host file system.
#pragma once

#include "platform/dos.h"
#include "platform/machine.h"

namespace platform {

// Puts three service interfaces on one object. Each base has its own virtual destructor, so the
// object can be deleted through a pointer to whichever of them.
class DiskSide final : public FileServices, public DirectoryServices, public DriveServices {
 public:
  // Keeps a reference to `core`, which must therefore outlive this object.
  explicit DiskSide(MachineCore& core);
  ~DiskSide() override;

  // FileServices
  DosResult<DosHandle> Open(std::string_view name, OpenMode mode) override;
  DosResult<DosHandle> Create(std::string_view name, uint8_t attributes) override;
  DosResult<DosHandle> CreateNew(std::string_view name, uint8_t attributes) override;
  DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) override;
  DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) override;
  DosResult<uint32_t> Seek(DosHandle handle, int32_t offset, SeekOrigin origin) override;
  DosStatus Close(DosHandle handle) override;
  DosResult<DosFileTime> GetFileTime(DosHandle handle) override;
  DosStatus SetFileTime(DosHandle handle, DosFileTime when) override;
  DosStatus Delete(std::string_view name) override;
  DosStatus Rename(std::string_view from, std::string_view to, RenameMode mode) override;
  DosResult<FileIdentity> GetFileIdentity(DosHandle handle) override;
  DosResult<uint16_t> GetDeviceInfo(DosHandle handle) override;

  // DirectoryServices
  DosStatus MakeDir(std::string_view name) override;
  DosStatus ChangeDir(std::string_view name) override;
  DosResult<std::string> GetCurrentDir(uint8_t drive) override;
  // The answer can be null, so test it before a search record is read or written through it.
  DtaAddress GetDta() override;
  void SetDta(DtaAddress dta) override;
  DosStatus FindFirst(std::string_view search_name, uint8_t attributes) override;
  DosStatus FindNext() override;

  // DriveServices
  uint8_t GetCurrentDrive() override;
  // The answer is a count and says nothing about success; ask GetCurrentDrive to learn which drive
  // is in force.
  uint8_t SelectDrive(uint8_t drive) override;

 private:
  // Not owned. Its standard_handles is looked up afresh in each forwarded call, so it may be set
  // after this object is built.
  MachineCore& core_;
};

}  // namespace platform
