// The test host process: scripted arguments, environment and terminal. The
// terminal is strict: waiting for a key with nothing queued, or reading it
// outside raw mode, throws (and so fails the test) instead of hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "testing/fake/fake_fs.h"

namespace platform {

class FakeProcess final : public HostProcess {
 public:
  FakeProcess();
  ~FakeProcess() override;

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
  void AddPutBack(int dir_fd, const std::string& aside, const std::string& name,
                  const std::string& kept, const std::string& line) override;
  void RemovePutBack(int dir_fd, const std::string& aside) override;
  /// Counted; ending more deferrals than began throws.
  void DeferSignals(bool deferred) override;
  void SetPendingOutput(PendingOutput* pending) override;
  /// Sleeping moves the clock on.
  void Sleep(uint32_t microseconds) override;
  uint32_t ProcessId() override { return process_id; }
  /// What the real host's handler does when a signal ends the program:
  /// removes the files registered for removal and puts back the files set
  /// aside (through `fs`), the lines of those kept under another name going
  /// to `signal_lines`. The program itself is not stopped.
  void EndBySignal();
  uint64_t MonotonicMilliseconds() override;
  [[noreturn]] void Exit(uint8_t code) override;

  /// Queues bytes typed on the terminal.
  void Type(std::string_view bytes);
  /// Queues a pause: a read that may time out answers 0 bytes here (so a
  /// lone Esc before it is recognised); a flush of typed-ahead input
  /// discards the bytes up to it.
  void Pause();
  /// Bytes typed and not yet read.
  size_t TypedLeft() const;
  /// Moves the monotonic clock on.
  void AdvanceClock(uint64_t milliseconds) { clock_microseconds += milliseconds * 1000u; }

  // The script, set by a test before the machine is built.
  std::vector<std::string> arguments;
  /// The terminal, when there is one, takes ANSI sequences unless a test
  /// sets TERM otherwise.
  std::map<std::string, std::string> environment{{"TERM", "xterm"}};
  bool has_terminal = false;
  uint32_t process_id = 4242;
  TerminalSize terminal_size;
  /// Where descriptors are looked up (FakeDos sets it): a character device
  /// whose special_device is `terminal_device` is the controlling terminal
  /// (while there is one), one with `null_device` the null device.
  HostFs* fs = nullptr;
  uint64_t terminal_device = kFakeTerminalDevice;
  uint64_t null_device = kFakeNullDevice;
  /// The monotonic clock; it moves only when a test or a sleep moves it.
  uint64_t clock_microseconds = 0;

  // What the program did, for a test to check.
  std::string terminal_output;
  int terminal_writes = 0;
  bool raw = false;
  int raw_switches = 0;
  int terminal_reads = 0;
  int input_flushes = 0;
  std::vector<int> read_timeouts;
  std::vector<uint32_t> sleeps;
  /// Files registered for removal, in the order they were registered.
  struct Cleanup {
    int dir_fd = -1;
    std::string name;
    friend bool operator==(const Cleanup&, const Cleanup&) = default;
  };
  std::vector<Cleanup> cleanups;
  /// Their names.
  std::vector<std::string> CleanupNames() const;
  /// Files set aside, to be put back if a signal ends the program.
  struct PutBack {
    int dir_fd = -1;
    std::string aside;
    std::string name;
    std::string kept;
    std::string line;
  };
  std::vector<PutBack> put_backs;
  /// Deferrals of signals begun, and how many are in force now.
  int deferrals = 0;
  int deferral_depth = 0;
  /// What EndBySignal wrote to standard error.
  std::string signal_lines;
  PendingOutput* pending_output = nullptr;
  std::optional<uint8_t> exit_code;

 private:
  static constexpr int kPauseMark = -1;
  bool IsDevice(int fd, uint64_t device);
  std::deque<int> typed_;
};

}  // namespace platform
