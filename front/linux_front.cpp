/*
 * Builds the DOS machine, parses the arguments against it, and keeps the choices that later
 * answers depend on.
 */
#include "front/linux_front.h"

#include "front/command_line.h"
#include "front/event_lines.h"

namespace front {

// machine_ is declared last, so the other fields already hold their defaults when the machine
// receives *this, and outlive it on destruction.
LinuxFront::LinuxFront(platform::HostFs& fs, platform::HostProcess& process,
                       platform::MachineOptions options)
    : machine_(std::make_unique<platform::DosMachine>(fs, process, *this, options)) {
  // The command tail names host directories by their DOS paths, which the
  // machine tells.
  const CommandLine command_line = MakeCommandLine(process.Arguments(), fs, process, *machine_);
  command_line_refused_ = command_line.refused;
  // Until this assignment ExitStatus passes DOS codes through, kDos being the default.
  exit_status_ = command_line.exit_status;
  machine_->SetCommandTail(command_line.tail);
  if (command_line.text_only) machine_->PrintAsText();
  if (!command_line.report.empty()) machine_->ReportToStandardError(command_line.report);
}

LinuxFront::~LinuxFront() = default;

std::string LinuxFront::Lines(const platform::MachineEvent& event) { return EventLines(event); }

// The directory goes unused: every listing gets the same answer.
platform::LeftoverAction LinuxFront::WhenLeftoversListed(const std::string&) {
  return platform::LeftoverAction::kPutBack;
}

uint8_t LinuxFront::ExitStatus(uint8_t dos_code, platform::RunOutcome outcome) {
  return HostExitStatus(dos_code, exit_status_, outcome);
}

}  // namespace front
