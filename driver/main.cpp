// zsift: the program's entry. Builds the DOS machine over the host through
// the program's Linux front (front/), makes it the machine in force, and
// runs the program on it: start-up, the command line, then the stages;
// unless the front refused the command line (an unknown option, a host
// path that names no usable directory), which ends the run before anything
// is shown. Every end arrives here as ProgramExit,
// after the terminal has been handed back.
#include <cstdio>
#include <exception>
#include <string>

#include "console/program.h"
#include "driver/parse_command_line.h"
#include "driver/stages.h"
#include "front/command_line.h"
#include "front/linux_front.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"
#include "platform/posix/posix_process.h"

int main(int argc, char** argv) {
  uint8_t code = 0;
  std::string internal_error;
  {
    platform::PosixFs fs;
    platform::PosixProcess process(argc, argv);
    front::LinuxFront front(fs, process);
    platform::DosMachine& machine = front.machine();
    platform::InstallMachine(&machine);
    try {
      if (front.command_line_refused()) {
        machine.Process().Terminate(front::kRefusedCommandLine);
      }
      console::StartUp();
      const driver::RunSettings settings = driver::ParseCommandLine();
      driver::RunStages(settings);
    } catch (const platform::ProgramExit& exit) {
      code = exit.code;
    } catch (const std::exception& error) {
      // A fault of the program itself: the machine is torn down first, so
      // that the terminal is restored before this is told.
      internal_error = error.what();
    }
    platform::InstallMachine(nullptr);
  }
  if (!internal_error.empty()) {
    std::fprintf(stderr, "zsift: internal error: %s\n", internal_error.c_str());
  }
  return code;
}
