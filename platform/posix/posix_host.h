// The real host: POSIX system calls, the controlling terminal, signals.
#pragma once

#include "platform/host.h"

namespace platform {

// Declares the host's two halves: file access by path or descriptor, and the process with its
// arguments, terminal and signals. File calls hand failures back as an errno value in HostStatus
// or HostResult, except WorkingDirectory, which answers an empty text.
class PosixFs final : public HostFs {
 public:
  HostResult<int> Open(const std::string& path, unsigned flags, uint32_t create_mode) override;
  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) override;
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override;
  HostResult<int64_t> Seek(int fd, int64_t offset, int whence) override;
  HostStatus Sync(int fd) override;
  HostStatus Close(int fd) override;
  HostResult<HostStat> FileStat(int fd) override;
  HostStatus SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) override;
  // Never waits: a conflicting lock fails at once. Record locks belong to the process, so closing
  // any descriptor of the file drops them.
  HostStatus LockShared(int fd) override;
  HostResult<bool> LockedByOther(int fd) override;
  HostResult<HostStat> Stat(const std::string& path) override;
  HostResult<std::vector<HostDirEntry>> ListDir(const std::string& path) override;
  HostStatus Unlink(const std::string& path) override;
  HostStatus MakeDir(const std::string& path, uint32_t mode) override;
  HostStatus Rename(const std::string& from, const std::string& to, bool replace) override;
  HostStatus SyncDir(const std::string& path) override;
  std::string WorkingDirectory() override;
};

// Terminal and signal state is process-wide, so only one instance may live at a time.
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
  // Zero means timeout, end of input, an error or no terminal; a negative timeout waits without
  // limit.
  size_t ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) override;
  bool TerminalInputPending() override;
  // Asking for the current state does nothing, so a second raw request cannot overwrite the saved
  // settings with raw ones.
  void SetTerminalRaw(bool raw) override;
  void FlushTerminalInput() override;
  void SetInterruptHeldOff(bool held_off) override;
  void AddCleanupPath(const std::string& path) override;
  void RemoveCleanupPath(const std::string& path) override;
  void Sleep(uint32_t microseconds) override;
  // Leaves by throwing ProgramExit, so destructors run on the way out.
  [[noreturn]] void Exit(uint8_t code) override;

 private:
  // Without the program name: copying starts at argv[1].
  std::vector<std::string> arguments_;
};

}  // namespace platform
