// The real host process: arguments, environment, the controlling terminal,
// signals.
#pragma once

#include "platform/host.h"

namespace platform {

class PosixProcess final : public HostProcess {
 public:
  PosixProcess(int argc, char** argv);
  ~PosixProcess() override;

  std::vector<std::string> Arguments() override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool IsControllingTerminal(int fd) override;
  bool HasTerminal() override;
  TerminalSize GetTerminalSize() override;
  void WriteTerminal(std::string_view bytes) override;
  size_t ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) override;
  bool TerminalInputPending() override;
  void SetTerminalRaw(bool raw) override;
  void FlushTerminalInput() override;
  void SetInterruptHeldOff(bool held_off) override;
  void AddCleanupPath(const std::string& path) override;
  void RemoveCleanupPath(const std::string& path) override;
  void Sleep(uint32_t microseconds) override;
  [[noreturn]] void Exit(uint8_t code) override;

 private:
  std::vector<std::string> arguments_;
};

}  // namespace platform
