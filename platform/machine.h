// The DOS machine built on a host: what the disk side (files, directories,
// drives) and the console side (process, video, keyboard, the standard
// handles) share, and the machine that joins them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"

namespace platform {

/// The standard handles 0 to 2, served by the console side: reads, writes
/// and device information, through the console or the host descriptors.
class StandardHandles {
 public:
  virtual ~StandardHandles() = default;
  virtual DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) = 0;
  virtual DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) = 0;
  virtual DosResult<uint16_t> GetDeviceInfo(DosHandle handle) = 0;
  /// Before a DOS call that changes a disk: everything printed so far
  /// reaches the terminal or standard output.
  virtual void WriteOutputNow() = 0;
  /// At a host call of the disk side: when what has been printed has
  /// waited for about a second or longer, everything printed is written as
  /// WriteOutputNow writes it.
  virtual void WriteOutputIfOld() = 0;
  /// The layer's own lines for standard error: written at once, or, where
  /// standard error is the terminal that the screen is painted on, when
  /// the program hands the terminal back.
  virtual void ReportToStandardError(const std::string& lines) = 0;
};

/// Settings of a machine fixed when it is made.
struct MachineOptions {
  /// Handles opened for reading only read ahead (a test makes a machine
  /// without, to show that the read-ahead changes no answer).
  bool read_ahead = true;
};

/// State the two sides share.
struct MachineCore {
  MachineCore(HostFs& fs_in, HostProcess& process_in, MachineOptions options_in)
      : fs(fs_in), process(process_in), options(options_in) {}

  HostFs& fs;
  HostProcess& process;
  const MachineOptions options;
  DosVersion version;
  /// The interrupt 24h vector. The layer's own handler, in force when no
  /// other is installed, answers "fail".
  CritHandler crit_vector = &DefaultCritHandler;
  /// Set by the console side when it is built.
  StandardHandles* standard_handles = nullptr;

  /// Hands a device error to the handler in the vector and answers what it
  /// said.
  CritAction RaiseCriticalError(const CritErrorInfo& info) { return crit_vector(info); }

  static CritAction DefaultCritHandler(const CritErrorInfo&) { return CritAction::kFail; }
};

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
  std::unique_ptr<DiskSide> disk_;
  std::unique_ptr<ConsoleSide> console_;
};

}  // namespace platform
