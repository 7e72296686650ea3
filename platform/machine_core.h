// What the two sides of the machine share: the host, the program's front
// above the machine, the settings fixed when the machine is made, the DOS
// version, the critical-error vector; and
// what the disk side asks of the console side, which is made first and
// handed to it (the standard handles, the printed output, the layer's own
// lines on standard error).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/machine_front.h"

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
  MachineCore(HostFs& fs_in, HostProcess& process_in, MachineFront& front_in,
              MachineOptions options_in)
      : fs(fs_in), process(process_in), front(front_in), options(options_in) {}

  HostFs& fs;
  HostProcess& process;
  /// The program's front, which words what the machine has to tell.
  MachineFront& front;
  const MachineOptions options;
  DosVersion version;
  /// The interrupt 24h vector. The layer's own handler, in force when no
  /// other is installed, answers "fail".
  CritHandler crit_vector = &DefaultCritHandler;

  /// Hands a device error to the handler in the vector and answers what it
  /// said.
  CritAction RaiseCriticalError(const CritErrorInfo& info) { return crit_vector(info); }

  static CritAction DefaultCritHandler(const CritErrorInfo&) { return CritAction::kFail; }
};

}  // namespace platform
