// FakeDos: a DOS machine over the test host, with a tracing machine in
// front of it installed as the machine in force for as long as it lives.
// Settings (drives, version) go into `process.environment` before Start().
// The DOS calls made through the machine in force, and the host calls of
// the fake host, are kept in `log` (while it keeps them); `faults` plans
// errnos for both.
#pragma once

#include <memory>

#include "platform/dos.h"
#include "platform/machine.h"
#include "testing/fake/fake_fs.h"
#include "testing/fake/fake_process.h"
#include "testing/fake/trace.h"
#include "testing/fake/tracing_dos.h"

namespace platform {

class FakeDos {
 public:
  FakeDos() {
    process.fs = &fs;
    fs.UseTrace(log, faults);
  }
  ~FakeDos() {
    if (machine_) InstallMachine(nullptr);
  }
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  /// Builds the machine from the settings made so far and installs the
  /// tracing machine in front of it.
  /// Started again, the machine before it goes first, as a new run
  /// follows the end of the last one.
  TracingDos& Start(MachineOptions options = {}) {
    if (machine_) InstallMachine(nullptr);
    tracing_.reset();
    machine_.reset();
    machine_ = std::make_unique<DosMachine>(fs, process, options);
    tracing_ = std::make_unique<TracingDos>(*machine_, log, faults);
    InstallMachine(tracing_.get());
    return *tracing_;
  }
  TracingDos& machine() { return *tracing_; }
  MachineCore& core() { return machine_->core(); }

  CallLog log;
  FaultPlan faults;
  FakeFs fs;
  FakeProcess process;

 private:
  std::unique_ptr<DosMachine> machine_;
  std::unique_ptr<TracingDos> tracing_;
};

}  // namespace platform
