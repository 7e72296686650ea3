#include <cstdlib>

#include "platform/posix/posix_process.h"

namespace platform {

// Placeholder answers until the POSIX process side is written.
PosixProcess::PosixProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
}
PosixProcess::~PosixProcess() = default;
std::vector<std::string> PosixProcess::Arguments() { return arguments_; }
std::optional<std::string> PosixProcess::Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
bool PosixProcess::IsControllingTerminal(int) { return false; }
bool PosixProcess::HasTerminal() { return false; }
TerminalSize PosixProcess::GetTerminalSize() { return {}; }
void PosixProcess::WriteTerminal(std::string_view) {}
size_t PosixProcess::ReadTerminal(std::span<uint8_t>, int) { return 0; }
bool PosixProcess::TerminalInputPending() { return false; }
void PosixProcess::SetTerminalRaw(bool) {}
void PosixProcess::FlushTerminalInput() {}
void PosixProcess::SetInterruptHeldOff(bool) {}
void PosixProcess::AddCleanupPath(const std::string&) {}
void PosixProcess::RemoveCleanupPath(const std::string&) {}
void PosixProcess::Sleep(uint32_t) {}
void PosixProcess::Exit(uint8_t code) { throw ProgramExit{code}; }

}  // namespace platform
