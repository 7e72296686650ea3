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

/// One DOS call as the machine saw it, for tests that check what a routine
/// asked of DOS and in which order.
struct CallRecord {
  /// AH, or AH and AL (0x4400, 0x5700, 0x5701, 0x3300, 0x3301, 0x71A6).
  uint16_t function = 0;
  /// The arguments in a short readable form, for instance the name.
  std::string arguments;
  /// 0 when the call succeeded, else its DOS error number.
  uint16_t error = 0;
};

/// The log of DOS calls; off unless a test switches it on.
class CallLog {
 public:
  void Enable(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void Add(CallRecord record) {
    if (enabled_) records_.push_back(std::move(record));
  }
  const std::vector<CallRecord>& records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  bool enabled_ = false;
  std::vector<CallRecord> records_;
};

/// Faults planned by a test: the nth call (1-based) of a DOS function fails
/// at the host with an errno value, which then takes the road a real host
/// error takes (error number, or the critical-error vector first).
class FaultPlan {
 public:
  void Fail(uint16_t function, int nth, int host_error) {
    faults_.push_back({function, nth, host_error});
  }
  void Clear() {
    faults_.clear();
    counts_.fill(0);
    wide_counts_.clear();
  }
  /// Counts one call of `function`; the errno to inject for it, 0 for
  /// none. Every DOS call of the machine passes here, so with no fault
  /// planned it costs a count and a test (and answers a plain int, which
  /// the caller reads back without a stall).
  int Check(uint16_t function) {
    const int count = function < counts_.size() ? ++counts_[function] : CountWide(function);
    if (faults_.empty()) return 0;
    return Planned(function, count);
  }

 private:
  struct Fault {
    uint16_t function;
    int nth;
    int host_error;
  };
  // Kept out of line, so that Check stays small enough to be inlined.
  [[gnu::noinline]] int CountWide(uint16_t function);
  [[gnu::noinline]] int Planned(uint16_t function, int count) const;

  std::vector<Fault> faults_;
  /// Calls of the functions 00h to FFh, by number; those with a
  /// subfunction (AH and AL) are counted in the list.
  std::array<int, 256> counts_{};
  std::vector<std::pair<uint16_t, int>> wide_counts_;
};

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
  virtual void HandOverOutput() = 0;
  /// At a host call of the disk side: what has been printed and held back
  /// for about a second or longer is handed over as HandOverOutput does.
  virtual void HandOverOldOutput() = 0;
};

/// State the two sides share.
struct MachineCore {
  MachineCore(HostFs& fs_in, HostProcess& process_in) : fs(fs_in), process(process_in) {}

  HostFs& fs;
  HostProcess& process;
  CallLog log;
  FaultPlan faults;
  DosVersion version;
  /// The interrupt 24h vector. The layer's own handler, in force when no
  /// other is installed, answers "fail".
  CritHandler crit_vector = &DefaultCritHandler;
  /// Set by the console side when it is built.
  StandardHandles* standard_handles = nullptr;
  /// Handles opened for reading only read ahead. A test switches it off to
  /// show that the read-ahead changes no answer.
  bool read_ahead = true;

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
  /// host environment. Each drive setting that names no directory gets one
  /// line on standard error (the layer's only message of its own), or,
  /// where standard error is the controlling terminal that the screen is
  /// painted on, when the program hands the terminal back.
  DosMachine(HostFs& fs, HostProcess& process);
  ~DosMachine() override;

  FileServices& Files() override;
  DirectoryServices& Directories() override;
  DriveServices& Drives() override;
  CritVectorServices& CritVector() override;
  ProcessServices& Process() override;
  VideoServices& Video() override;
  KeyboardServices& Keyboard() override;

  MachineCore& core() { return core_; }
  DiskSide& disk() { return *disk_; }
  ConsoleSide& console() { return *console_; }

 private:
  class CritVectorImpl;
  void ReportDriveSettings();
  MachineCore core_;
  std::unique_ptr<CritVectorImpl> crit_;
  std::unique_ptr<DiskSide> disk_;
  std::unique_ptr<ConsoleSide> console_;
};

}  // namespace platform
