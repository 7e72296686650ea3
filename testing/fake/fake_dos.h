// FakeDos: a DOS machine over the test host, made by the program's Linux
// front as the program makes it, with a tracing machine in front of it
// installed as the machine in force for as long as it lives.
// Settings (drives, version) go into `process.environment` before Start().
// The DOS calls made through the machine in force, and the host calls of
// the fake host, are kept in `log` (while it keeps them); `faults` plans
// errnos for both.
#pragma once

#include <memory>

#include "front/linux_front.h"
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
    if (front_) InstallMachine(nullptr);
  }
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  /// Builds the machine from the settings made so far and installs the
  /// tracing machine in front of it.
  /// Started again, the machine before it goes first, as a new run
  /// follows the end of the last one.
  TracingDos& Start(MachineOptions options = {}) {
    if (front_) InstallMachine(nullptr);
    tracing_.reset();
    front_.reset();
    front_ = std::make_unique<front::LinuxFront>(fs, process, options);
    tracing_ = std::make_unique<TracingDos>(front_->machine(), log, faults);
    InstallMachine(tracing_.get());
    return *tracing_;
  }
  TracingDos& machine() { return *tracing_; }
  MachineCore& core() { return front_->machine().core(); }
  /// The program's front, which made the machine.
  front::LinuxFront& linux_front() { return *front_; }

  CallLog log;
  FaultPlan faults;
  FakeFs fs;
  FakeProcess process;

 private:
  std::unique_ptr<front::LinuxFront> front_;
  std::unique_ptr<TracingDos> tracing_;
};

}  // namespace platform
