// FakeDos: a DOS machine over the test host, installed as the machine in
// force for as long as it lives. Settings (drives, version) go into
// `process.environment` before Start().
#pragma once

#include <memory>

#include "platform/dos.h"
#include "platform/fake/fake_fs.h"
#include "platform/fake/fake_process.h"
#include "platform/machine.h"

namespace platform {

class FakeDos {
 public:
  FakeDos() { process.fs = &fs; }
  ~FakeDos() {
    if (machine_) InstallMachine(nullptr);
  }
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  /// Builds the machine from the settings made so far and installs it.
  DosMachine& Start() {
    machine_ = std::make_unique<DosMachine>(fs, process);
    InstallMachine(machine_.get());
    return *machine_;
  }
  DosMachine& machine() { return *machine_; }
  MachineCore& core() { return machine_->core(); }

  FakeFs fs;
  FakeProcess process;

 private:
  std::unique_ptr<DosMachine> machine_;
};

}  // namespace platform
