// The program's Linux front: what stands between a Linux shell and the DOS
// machine. It makes the machine over the host, gives the program its
// command tail (the host paths of the command line made DOS paths, the
// Linux options taken), refuses what cannot be given, words what the
// machine tells on standard error (event_lines.h), decides what a search
// does with the leftovers of a killed run, and gives the process's exit
// status. The program's entry
// (driver/main.cpp) and the tests make their machines through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "front/exit_status.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/machine_front.h"

namespace front {

class LinuxFront final : public platform::MachineFront {
 public:
  /// Makes the machine over `fs` and `process` and its command tail from
  /// the process's arguments; the lines for standard error that this tells
  /// (a drive setting that names no directory, a drive mapped onto a host
  /// directory of the command line, or the one line of a refusal) are
  /// written as the machine writes its lines.
  LinuxFront(platform::HostFs& fs, platform::HostProcess& process,
             platform::MachineOptions options = {});
  ~LinuxFront() override;
  LinuxFront(const LinuxFront&) = delete;
  LinuxFront& operator=(const LinuxFront&) = delete;

  platform::DosMachine& machine() { return *machine_; }
  /// The command line was refused: the program is not to run, and ends
  /// with kRefusedCommandLine (command_line.h).
  bool command_line_refused() const { return command_line_refused_; }

  // MachineFront
  std::string Lines(const platform::MachineEvent& event) override;
  /// Today's rule: what a killed run left set aside in a directory that a
  /// search lists goes back under its names first, and the search shows it.
  platform::LeftoverAction WhenLeftoversListed(const std::string& directory) override;
  /// DOS's exit code, or, where the command line asked for it
  /// (--exit-status), the Linux exit status of the run's outcome
  /// (exit_status.h).
  uint8_t ExitStatus(uint8_t dos_code, platform::RunOutcome outcome) override;

 private:
  bool command_line_refused_ = false;
  ExitStatusKind exit_status_ = ExitStatusKind::kDos;
  std::unique_ptr<platform::DosMachine> machine_;
};

}  // namespace front
