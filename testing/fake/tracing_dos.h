// The machine a test installs in front of a DosMachine: it passes every DOS
// call on, keeps it and its answer in the log (while the log keeps DOS
// calls), and makes the fault the plan has for a call itself, as the host
// error would meet the call's host operation (tracing_dos.cpp tells how
// each call answers it). The machine itself knows nothing of logs or
// plans; this is how a test sees and steers it.
#pragma once

#include <memory>

#include "platform/dos.h"
#include "platform/machine.h"
#include "testing/fake/trace.h"

namespace platform {

class TracingDos final : public Dos {
 public:
  TracingDos(DosMachine& machine, CallLog& log, FaultPlan& faults);
  ~TracingDos() override;
  TracingDos(const TracingDos&) = delete;
  TracingDos& operator=(const TracingDos&) = delete;

  FileServices& Files() override;
  DirectoryServices& Directories() override;
  DriveServices& Drives() override;
  CritVectorServices& CritVector() override;
  ProcessServices& Process() override;
  VideoServices& Video() override;
  KeyboardServices& Keyboard() override;

  /// The machine behind it, and its parts.
  DosMachine& machine() { return machine_; }
  MachineCore& core() { return machine_.core(); }
  DiskSide& disk() { return machine_.disk(); }
  ConsoleSide& console() { return machine_.console(); }

 private:
  class Disk;
  class Console;
  std::unique_ptr<Disk> disk_;
  std::unique_ptr<Console> console_;
  DosMachine& machine_;
};

}  // namespace platform
