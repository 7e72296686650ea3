// A fake DOS machine set up for console tests: a terminal of a chosen size,
// standard input and output on the console or redirected to files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/program.h"
#include "platform/screen/console_side.h"
#include "testing/fake/fake_dos.h"

namespace console {

struct MachineSetup {
  bool terminal = true;
  uint16_t columns = 80;
  uint16_t rows = 25;
  bool input_redirected = false;
  std::string input;  // what a redirected standard input holds
  bool output_redirected = false;
  std::string version;  // ZSIFT_DOS_VERSION; empty: the default
  size_t string_space = size_t{1} << 20;
};

inline MachineSetup WithOutputRedirected(MachineSetup setup = {}) {
  setup.output_redirected = true;
  return setup;
}
inline MachineSetup WithInputRedirected(std::string input, MachineSetup setup = {}) {
  setup.input_redirected = true;
  setup.input = std::move(input);
  return setup;
}
inline MachineSetup WithVersion(std::string version, MachineSetup setup = {}) {
  setup.version = std::move(version);
  return setup;
}

class ConsoleTest : public ::testing::Test {
 protected:
  /// Builds the machine and runs the start-up.
  void Start(const MachineSetup& setup = {}) {
    MakeMachine(setup);
    StartUp(setup.string_space);
  }
  void MakeMachine(const MachineSetup& setup) {
    dos.process.has_terminal = setup.terminal;
    dos.process.terminal_size = platform::TerminalSize{setup.columns, setup.rows};
    if (!setup.version.empty()) dos.process.environment["ZSIFT_DOS_VERSION"] = setup.version;
    if (setup.input_redirected) dos.fs.SetStandardFile(0, setup.input);
    if (setup.output_redirected) dos.fs.SetStandardFile(1);
    dos.Start();
  }
  /// Runs `body` to the end of the program; answers the exit code (-1 if
  /// the program did not end).
  template <class Body>
  int RunToEnd(Body&& body) {
    try {
      body();
    } catch (const platform::ProgramExit& exit) {
      return exit.code;
    }
    return -1;
  }
  /// What standard output has received so far.
  std::string Output() {
    platform::Machine().Process().Wait(0);  // writes what the layer collected
    return dos.fs.StandardBytes(1);
  }
  std::vector<std::string> Screen() { return dos.machine().console().screen().Lines(); }
  std::string ScreenLine(int row) { return Screen().at(static_cast<size_t>(row)); }
  platform::CursorPosition Cursor() { return platform::Machine().Video().GetCursorPosition(); }
  std::vector<uint16_t> Functions() {
    std::vector<uint16_t> out;
    for (const platform::CallRecord& r : dos.log.records()) out.push_back(r.function);
    return out;
  }

  platform::FakeDos dos;
};

}  // namespace console
