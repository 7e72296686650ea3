// The DOS machine built on a host: the disk side (files, directories,
// drives) and the console side (process, video, keyboard, the standard
// handles) over what they share (machine_core.h), joined.
#pragma once

#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/machine_core.h"

namespace platform {

class DiskSide;
class ConsoleSide;

/// The machine over a host: everything DOS and the BIOS offer the program.
class DosMachine final : public Dos {
 public:
  /// Reads the layer's settings (ZSIFT_DRIVE_X, ZSIFT_DOS_VERSION) from the
  /// host environment and makes the command tail from the arguments
  /// (platform/command_line.h). The layer's own lines on standard error (a
  /// drive setting that names no directory, a drive mapped onto a host
  /// directory of the command line, a refused command line, and at the end
  /// the entries a search passed over for their names) are written at
  /// once, or, where standard error is the controlling terminal that the
  /// screen is painted on, when the program hands the terminal back.
  DosMachine(HostFs& fs, HostProcess& process, MachineOptions options = {});
  ~DosMachine() override;

  FileServices& Files() override;
  DirectoryServices& Directories() override;
  DriveServices& Drives() override;
  CritVectorServices& CritVector() override;
  ProcessServices& Process() override;
  VideoServices& Video() override;
  KeyboardServices& Keyboard() override;

  /// The command line was refused: the program is not to run, and ends
  /// with kRefusedCommandLine (platform/command_line.h).
  bool command_line_refused() const { return command_line_refused_; }

  MachineCore& core() { return core_; }
  DiskSide& disk() { return *disk_; }
  ConsoleSide& console() { return *console_; }

 private:
  class CritVectorImpl;
  void ReportAtStart(const std::string& command_line_report);
  MachineCore core_;
  bool command_line_refused_ = false;
  std::unique_ptr<CritVectorImpl> crit_;
  // Made before the disk side, which it serves, and so gone after it.
  std::unique_ptr<ConsoleSide> console_;
  std::unique_ptr<DiskSide> disk_;
};

}  // namespace platform
