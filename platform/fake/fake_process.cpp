/*
 * Serves the process side of the host from what a test sets: arguments and environment variables
 * come from the object's own fields, while the terminal, cleanup and sleep calls have no effect.
 * Exit throws ProgramExit, so the test that catches it can go on and look at the code.
 */
#include "platform/fake/fake_process.h"

namespace platform {

// Placeholder answers until the scripted process is written.
FakeProcess::FakeProcess() = default;
FakeProcess::~FakeProcess() = default;
std::vector<std::string> FakeProcess::Arguments() { return arguments; }
// An unset name gives nullopt, which a caller can tell from a variable set to an empty string.
std::optional<std::string> FakeProcess::Environment(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}
bool FakeProcess::IsControllingTerminal(int) { return false; }
bool FakeProcess::HasTerminal() { return false; }
TerminalSize FakeProcess::GetTerminalSize() { return {}; }
void FakeProcess::WriteTerminal(std::string_view) {}
size_t FakeProcess::ReadTerminal(std::span<uint8_t>, int) { return 0; }
bool FakeProcess::TerminalInputPending() { return false; }
void FakeProcess::SetTerminalRaw(bool) {}
void FakeProcess::FlushTerminalInput() {}
void FakeProcess::SetInterruptHeldOff(bool) {}
void FakeProcess::AddCleanupPath(const std::string&) {}
void FakeProcess::RemoveCleanupPath(const std::string&) {}
void FakeProcess::Sleep(uint32_t) {}
// Throwing unwinds the stack, so destructors up to the catch run, which a direct process exit
// would skip.
void FakeProcess::Exit(uint8_t code) { throw ProgramExit{code}; }

}  // namespace platform
