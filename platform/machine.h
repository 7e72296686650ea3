// The DOS machine built on a host: the disk side (files, directories,
// drives) and the console side (process, video, keyboard, the standard
// handles) over what they share (machine_core.h), joined; and what it
// offers the program's front above it (machine_front.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/machine_core.h"
#include "platform/machine_front.h"

namespace platform {

class DiskSide;
class ConsoleSide;

/// The machine over a host: everything DOS and the BIOS offer the program.
class DosMachine final : public Dos, public FrontServices {
 public:
  /// Reads the layer's settings (ZSIFT_DRIVE_X, ZSIFT_DOS_VERSION) from the
  /// host environment, and tells `front` of the drive settings that name no
  /// directory. The command tail is empty until the front gives it. What
  /// the machine has to tell goes to standard error in the front's words,
  /// written at once or, where standard error is the controlling terminal
  /// that the screen is painted on, when the program hands the terminal
  /// back; at the end, the entries that searches passed over for their
  /// names.
  DosMachine(HostFs& fs, HostProcess& process, MachineFront& front, MachineOptions options = {});
  ~DosMachine() override;

  FileServices& Files() override;
  DirectoryServices& Directories() override;
  DriveServices& Drives() override;
  CritVectorServices& CritVector() override;
  ProcessServices& Process() override;
  VideoServices& Video() override;
  KeyboardServices& Keyboard() override;

  // FrontServices
  std::optional<std::string> DosPathOfDirectory(const std::string& path, const HostStat& identity,
                                                size_t room) override;
  std::optional<uint8_t> MapDrive(const std::string& path) override;
  void KeepTypedName(std::string_view dos_path, std::string typed) override;
  size_t RecoverLeftovers(const std::string& directory) override;
  void SetCommandTail(std::string_view tail) override;
  void PrintAsText() override;
  void ReportToStandardError(const std::string& lines) override;

  MachineCore& core() { return core_; }
  DiskSide& disk() { return *disk_; }
  ConsoleSide& console() { return *console_; }

 private:
  class CritVectorImpl;
  MachineCore core_;
  std::unique_ptr<CritVectorImpl> crit_;
  // Made before the disk side, which it serves, and so gone after it.
  std::unique_ptr<ConsoleSide> console_;
  std::unique_ptr<DiskSide> disk_;
};

}  // namespace platform
