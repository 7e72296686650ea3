// The real host process: arguments, environment, the controlling terminal
// (/dev/tty), raw mode, signals, sleeping. Signals that end the program
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are caught by an async-signal-safe
// handler that restores the terminal, removes the files registered for
// removal, puts back the files set aside, writes pending output and ends
// the process by that signal (SIGQUIT, whose own end would write a core
// file: exit status 128 + 3). SIGTSTP gives up the read leases before the
// program stops. While output is pending, a thread of its own writes the
// lines that have waited about a second, so that a pipe or a log shows them
// while the program is held up in a host call (a stalled network or FUSE
// read); it takes no signal.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host.h"

namespace platform {

class PosixProcess final : public HostProcess {
 public:
  PosixProcess(int argc, char** argv);
  ~PosixProcess() override;
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  std::vector<std::string> Arguments() override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool IsControllingTerminal(int fd) override;
  bool IsNullDevice(int fd) override;
  bool HasTerminal() override;
  TerminalSize GetTerminalSize() override;
  void WriteTerminal(std::string_view bytes) override;
  size_t ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) override;
  bool TerminalInputPending() override;
  void SetTerminalRaw(bool raw) override;
  void FlushTerminalInput() override;
  void AddCleanup(int dir_fd, const std::string& name) override;
  void RemoveCleanup(int dir_fd, const std::string& name) override;
  /// At most kPutBackSlots files at once; names past kCleanupNameMax - 1
  /// bytes are not registered.
  void AddPutBack(int dir_fd, const std::string& aside, const std::string& name,
                  const std::string& kept, const std::string& line) override;
  void RemovePutBack(int dir_fd, const std::string& aside) override;
  /// sigprocmask; deferrals nest.
  void DeferSignals(bool deferred) override;
  void SetPendingOutput(PendingOutput* pending) override;
  void Sleep(uint32_t microseconds) override;
  uint32_t ProcessId() override;
  uint64_t MonotonicMilliseconds() override;
  [[noreturn]] void Exit(uint8_t code) override;

  /// The most files to remove held at once, and the longest name (with its
  /// zero byte) of one.
  static constexpr int kCleanupSlots = 8;
  static constexpr size_t kCleanupNameMax = 256;
  /// The most files set aside held at once, and the longest line told for
  /// one that cannot go back under its name.
  static constexpr int kPutBackSlots = 2;
  static constexpr size_t kPutBackLineMax = 8192;

 private:
  std::vector<std::string> arguments_;
  int tty_fd_ = -1;
  bool raw_ = false;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
  struct sigaction old_quit_ {};
  struct sigaction old_pipe_ {};
  struct sigaction old_xfsz_ {};
  struct sigaction old_tstp_ {};
  int deferrals_ = 0;
  sigset_t mask_before_deferral_{};

  // The thread that writes old pending output, and how it is told to end.
  void StartFlusher(PendingOutput* pending);
  void StopFlusher();
  std::thread flusher_;
  std::mutex flusher_mutex_;
  std::condition_variable flusher_wake_;
  bool flusher_stop_ = false;
};

/// Writes the complete lines of `pending` (up to its last line feed) when
/// its oldest byte has waited PendingOutput::kLongestWaitMs at `now`, unless
/// another writes it at that moment. What the flusher thread does at each
/// of its ticks.
void WriteOldLines(PendingOutput& pending, uint64_t now);

}  // namespace platform
