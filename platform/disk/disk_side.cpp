// The disk side: each DOS call handed to the part that serves it (the
// handle table, the resolver, the searches), the directories made, and what
// the disk side offers the program's front. Opening and creating are in
// opens.cpp, deleting and renaming in changes.cpp.
#include "platform/disk/disk_side.h"

#include <utility>

namespace platform {

// Members are built in the order the class declares them, whatever this list says, with records_
// default-built between resolver_ and made_. Later parts are handed references to earlier ones, so
// moving a member in the class can pass on an object that is not built yet.
DiskSide::DiskSide(MachineCore& core, StandardHandles& standard)
    : core_(core),
      calls_(core, standard),
      resolver_(calls_),
      made_(core.fs, core.process),
      handles_(calls_, records_),
      remover_(calls_, records_, handles_, resolver_.cache()),
      searches_(calls_, resolver_, handles_, remover_) {}

DiskSide::~DiskSide() = default;

// The handle services, served by the handle table.

DosResult<uint16_t> DiskSide::Read(DosHandle handle, std::span<uint8_t> buffer) {
  return handles_.Read(handle, buffer);
}

DosResult<uint16_t> DiskSide::Write(DosHandle handle, std::span<const uint8_t> data) {
  return handles_.Write(handle, data);
}

DosResult<uint32_t> DiskSide::Seek(DosHandle handle, int32_t offset, SeekOrigin origin) {
  return handles_.Seek(handle, offset, origin);
}

DosStatus DiskSide::Close(DosHandle handle) { return handles_.Close(handle); }

DosResult<DosFileTime> DiskSide::GetFileTime(DosHandle handle) {
  return handles_.GetFileTime(handle);
}

DosStatus DiskSide::SetFileTime(DosHandle handle, DosFileTime when) {
  return handles_.SetFileTime(handle, when);
}

DosResult<FileIdentity> DiskSide::GetFileIdentity(DosHandle handle) {
  return handles_.GetFileIdentity(handle);
}

DosResult<uint16_t> DiskSide::GetDeviceInfo(DosHandle handle) {
  return handles_.GetDeviceInfo(handle);
}

// Directories.

DosStatus DiskSide::MakeDir(std::string_view name) {
  // Kept outside the lambda, so a second look does not repeat it; it also runs when the name is
  // then refused.
  WriteOutputNow();
  return resolver_.LookingAgainIfGone<DosStatus>([&](LookAgain look) -> OrGone<DosStatus> {
    Named named = resolver_.Resolve(name, NameUse::kCreate);
    if (named.error != 0) return StatusOf(named.error);
    const Resolution& where = named.where;
    // An existing entry of any type answers 5 before the host is asked to make anything: a file, a
    // directory, or a root such as "D:\".
    if (where.status == Resolution::Status::kFound) return StatusOf(dos_error::kAccessDenied);
    const HostErrorOp op = HostErrorOp::Making(where.drive);
    std::string made_name = resolver_.NameToMake(where);
    const std::string path = ChildPath(where.directory_path, made_name);
    auto made = calls_.Make(op, [&] { return core_.fs.MakeDir(path, 0777); });
    if (!made.ok()) {
      // Gone is answered only while another look is allowed; after that the same failure goes back
      // as its DOS error, so the retry ends.
      if (look == LookAgain::kMay && IsGone(made.error())) return Gone{where.directory_path};
      return StatusOf(made.answer.error);
    }
    // Noted only once the host has made the directory. The name is moved away here, which is fine
    // because path was built from it earlier.
    resolver_.cache().NoteAdded(where.directory_path, std::move(made_name),
                                HostFileType::kDirectory, where.validity);
    return StatusOf(0);
  });
}

DosStatus DiskSide::ChangeDir(std::string_view name) { return resolver_.ChangeDir(name); }

// Here 0 means the current drive and 1 is A:, so C: is 3, while SelectDrive and GetCurrentDrive
// count from 0 and call C: 2.
DosResult<std::string> DiskSide::GetCurrentDir(uint8_t drive) {
  return resolver_.CurrentDir(drive);
}

DtaAddress DiskSide::GetDta() { return searches_.GetDta(); }

void DiskSide::SetDta(DtaAddress dta) { searches_.SetDta(dta); }

DosStatus DiskSide::FindFirst(std::string_view search_name, uint8_t attributes) {
  return searches_.FindFirst(search_name, attributes);
}

DosStatus DiskSide::FindNext() { return searches_.FindNext(); }

// For the program's front.

size_t DiskSide::RecoverLeftovers(const std::string& directory) {
  auto listing = resolver_.cache().List(directory);
  // A result of 0 covers both a directory that cannot be listed and one with nothing set aside, so
  // callers cannot tell these apart.
  if (!listing.ok() || !SafeRemover::HoldsNamesSetAside(*listing.value())) return 0;
  return remover_.PutBackLeftovers(directory, *listing.value());
}

EntriesPassedOver DiskSide::PassedOverAtEnd() const {
  EntriesPassedOver event;
  for (const Searches::PassedOver& record : searches_.passed_over()) {
    event.searches.push_back({record.directory, record.pattern, record.count, record.names});
  }
  return event;
}

uint8_t DiskSide::GetCurrentDrive() { return resolver_.current_drive(); }

// The answer is the drive count even when the drive does not exist: selecting 16 (Q:) with D:
// current returns 26 and leaves D: current. Only GetCurrentDrive shows whether the change took
// effect.
uint8_t DiskSide::SelectDrive(uint8_t drive) {
  resolver_.SelectDrive(drive);
  return kDriveCount;
}

}  // namespace platform
