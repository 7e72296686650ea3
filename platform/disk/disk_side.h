// The disk side of the machine: the file, directory and drive services of
// DOS over the host file system, a thin front that hands each call to the
// parts that own their state (handle_table.h, resolver.h, safe_remover.h,
// searches.h, read_records.h, made_files.h) and turns their answers into
// DOS's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk/drives.h"
#include "platform/disk/handle_table.h"
#include "platform/disk/host_calls.h"
#include "platform/disk/made_files.h"
#include "platform/disk/read_records.h"
#include "platform/disk/resolver.h"
#include "platform/disk/safe_remover.h"
#include "platform/disk/searches.h"
#include "platform/dos.h"
#include "platform/machine_core.h"
#include "platform/machine_front.h"

namespace platform {

class DiskSide final : public FileServices, public DirectoryServices, public DriveServices {
 public:
  /// `standard`: the handles 0 to 2, and the output printed through them,
  /// of the console side.
  DiskSide(MachineCore& core, StandardHandles& standard);
  ~DiskSide() override;

  // FileServices
  DosResult<DosHandle> Open(std::string_view name, OpenMode mode) override;
  DosResult<DosHandle> Create(std::string_view name, uint8_t attributes) override;
  DosResult<DosHandle> CreateNewCopy(std::string_view name, DosHandle original) override;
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
  DtaAddress GetDta() override;
  void SetDta(DtaAddress dta) override;
  DosStatus FindFirst(std::string_view search_name, uint8_t attributes) override;
  DosStatus FindNext() override;

  // DriveServices
  uint8_t GetCurrentDrive() override;
  uint8_t SelectDrive(uint8_t drive) override;

  // For the program's front (FrontServices, which the machine offers).

  std::optional<std::string> DosPathOfDirectory(const std::string& path, const HostStat& identity,
                                                size_t room) {
    return resolver_.DosPathOfDirectory(path, identity, room);
  }
  std::optional<uint8_t> MapDrive(const std::string& path) { return resolver_.MapDrive(path); }
  void KeepTypedName(std::string_view dos_path, std::string typed) {
    resolver_.KeepTypedName(dos_path, std::move(typed));
  }
  size_t RecoverLeftovers(const std::string& directory);

  /// The drive settings that named no directory when the machine started.
  const std::vector<DriveSettingUnusable>& drive_setting_faults() const {
    return resolver_.setting_faults();
  }
  /// The drive mapped onto the working directory when the machine started,
  /// if one was (DriveTable).
  const std::optional<WorkingDirectoryDrive>& working_directory_drive() const {
    return resolver_.working_directory_drive();
  }
  /// What the searches passed over for their names, for the program's end.
  EntriesPassedOver PassedOverAtEnd() const;

  using PassedOver = Searches::PassedOver;
  /// One record per search that passed over any, in the order of the
  /// searches.
  const std::vector<PassedOver>& passed_over() const { return searches_.passed_over(); }

  /// Searches kept live at once; a FindNext on an older one answers 18.
  static constexpr size_t kLiveSearches = Searches::kLiveSearches;
  /// Times a host operation is tried again when the handler answers
  /// "retry", before the call fails as after "fail".
  static constexpr int kMaxRetries = kMaxCritRetries;

 private:
  using Named = Resolver::Named;
  using NameUse = Resolver::NameUse;
  using Made = MadeFiles::File;

  // The DOS error of what the checks of a change, or a removal, came to
  // (not kClear, nor kGone, which each call answers as its own).
  static uint16_t DosErrorOf(const Verdict& verdict);
  // Whether the entry an open is for is the one the search showed last.
  enum class Shown : uint8_t { kNo, kJustNow };
  // The entry a name resolved to, for an open: of type `type` (as listed)
  // at host path `path` on drive `drive`, under the canonical DOS name
  // `key`.
  struct OpenTarget {
    uint8_t drive = 0;
    HostFileType type = HostFileType::kUnknown;
    const std::string& path;
    std::string_view key;
    Shown shown = Shown::kNo;
  };
  // Opens the entry `target` with `mode`.
  OrGone<DosResult<DosHandle>> OpenFound(const OpenTarget& target, OpenMode mode, LookAgain look);
  // Whether the search's stat of the entry it just showed says it is a
  // regular file.
  bool SeenRegular(const OpenTarget& target);
  // The file just opened on the host for `target`: kept clear of writers
  // for a deny-write open, judged against what was read under its name
  // (`record`), noted, and given a handle.
  DosResult<DosHandle> Admit(std::unique_ptr<OpenFile> file, const OpenTarget& target,
                             OpenMode mode, const ReadRecords::Record* record);
  // Keeps other processes from writing the file a deny-write open is
  // making: 0, 32 when one writes or locks it, or the DOS error of a host
  // error.
  uint16_t KeepWritersOut(OpenFile& file);
  // 3Ch, or 5Bh for a copy of `original`.
  DosResult<DosHandle> CreateFile(std::string_view name, uint8_t attributes,
                                  const OpenFile* original);
  // The host file a create makes, or empties.
  struct CreatedHostFile {
    int fd = -1;
    int dir_fd = -1;  // 5Bh: the directory it is made in, held open
    std::string path;
    std::string leaf;
    std::string key;  // its canonical DOS name
    bool existed = false;
  };
  // The create of `name`, which resolved to `where`.
  OrGone<DosResult<DosHandle>> CreateAt(std::string_view name, const Resolution& where,
                                        uint32_t create_mode, const OpenFile* original,
                                        LookAgain look);
  // The file a create made on the host becomes a DOS file: with the access
  // of its original for a copy, noted in the listing, and, for 5Bh,
  // registered for removal until its rename.
  DosResult<DosHandle> TakeCreated(std::string_view name, const Resolution& where,
                                   const CreatedHostFile& made, const OpenFile* original);
  // Gives a new copy the access of its original (CreateNewCopy): 0, or the
  // DOS error the copy fails with (5 where the host leaves it open to
  // someone the original keeps out).
  uint16_t GiveAccessOf(const HostStat& original, int fd, const HostErrorOp& op);
  // A rename of names that resolved to `src` and `dst` on one drive.
  OrGone<DosStatus> RenameResolved(const Resolution& src, const Resolution& dst, RenameMode mode,
                                   LookAgain look);
  // Where a rename of a made file to `to` takes it, in the directory the
  // file was made in: its host name there, what the listing told of it
  // (kUnknown: look at it), whether the name still leads into that
  // directory and how current its listing was; or the DOS error.
  struct MadeTarget {
    std::string name;
    HostFileType listed = HostFileType::kUnknown;
    bool leads_there = false;
    Validity validity = Validity::kUnchecked;
    uint16_t error = 0;

    static MadeTarget Failed(uint16_t error) {
      MadeTarget failed;
      failed.error = error;
      return failed;
    }
  };
  MadeTarget TargetOfMade(const Made& made, std::string_view to);
  DosStatus RenameMade(Made& made, std::string_view to, RenameMode mode);
  // Commits a directory's entries after a replacing rename.
  DosStatus CommitDirectory(const HostName& directory, const HostErrorOp& op);
  DosStatus DeleteMade(Made& made);
  // Before a call that changes a disk (create, create new, delete, rename,
  // make directory): everything printed so far reaches the terminal or
  // standard output, so that a record of the run names every change that
  // was begun, whatever ends the program after it.
  void WriteOutputNow() { calls_.WriteOutputNow(); }

  MachineCore& core_;
  HostCalls calls_;
  Resolver resolver_;
  // What was read under each DOS name.
  ReadRecords records_;
  // Before the handle table: when the machine goes, the files still open
  // write what they collected and close while a file made by 5Bh is still
  // registered for removal by a signal, as it was while it was written.
  MadeFiles made_;
  HandleTable handles_;
  SafeRemover remover_;
  Searches searches_;
};

}  // namespace platform
