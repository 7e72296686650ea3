/*
 * Answers the host process calls from state a test scripts, and records what the program did.
 * Typed bytes and pause marks share one queue, which Type and Pause fill and ReadTerminal and
 * FlushTerminalInput drain. Files to remove or put back wait in two lists, keyed by directory
 * descriptor; EndBySignal plays both out through the fs and empties them. Time is one microsecond
 * counter that Sleep moves on.
 */
#include "testing/fake/fake_process.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace platform {

FakeProcess::FakeProcess() = default;
FakeProcess::~FakeProcess() = default;

std::vector<std::string> FakeProcess::Arguments() { return arguments; }

std::optional<std::string> FakeProcess::Environment(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

bool FakeProcess::IsDevice(int fd, uint64_t device) {
  if (fs == nullptr) return false;
  auto st = fs->FileStat(fd);
  return st.ok() && st.value().type == HostFileType::kCharDevice &&
         st.value().special_device == device;
}

bool FakeProcess::IsControllingTerminal(int fd) {
  return has_terminal && IsDevice(fd, terminal_device);
}

bool FakeProcess::IsNullDevice(int fd) { return IsDevice(fd, null_device); }

bool FakeProcess::HasTerminal() { return has_terminal; }

TerminalSize FakeProcess::GetTerminalSize() {
  return has_terminal ? terminal_size : TerminalSize{};
}

void FakeProcess::WriteTerminal(std::string_view bytes) {
  if (!has_terminal) return;
  terminal_output.append(bytes);
  ++terminal_writes;
}

size_t FakeProcess::ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) {
  if (!has_terminal) return 0;
  if (!raw) throw std::logic_error("FakeProcess: terminal read outside raw mode");
  ++terminal_reads;
  read_timeouts.push_back(timeout_ms);
  // A read with a timeout uses up one pause mark and answers 0; one that waits for ever skips the
  // marks. After Type("ab"), Pause(), Type("c"), timed reads give 2 bytes, 0 bytes, then 1.
  while (!typed_.empty() && typed_.front() == kPauseMark) {
    typed_.pop_front();
    if (timeout_ms >= 0) return 0;
  }
  if (typed_.empty()) {
    if (timeout_ms < 0) throw std::logic_error("FakeProcess: a key is awaited, none is queued");
    return 0;
  }
  size_t n = 0;
  // Stops in front of a mark and leaves it queued, so the next read meets the pause.
  while (n < buffer.size() && !typed_.empty() && typed_.front() != kPauseMark) {
    buffer[n++] = static_cast<uint8_t>(typed_.front());
    typed_.pop_front();
  }
  return n;
}

bool FakeProcess::TerminalInputPending() {
  return has_terminal && !typed_.empty() && typed_.front() != kPauseMark;
}

void FakeProcess::SetTerminalRaw(bool on) {
  if (!has_terminal || raw == on) return;
  raw = on;
  ++raw_switches;
}

void FakeProcess::FlushTerminalInput() {
  ++input_flushes;
  while (!typed_.empty()) {
    const int b = typed_.front();
    typed_.pop_front();
    // The mark goes too, but what was typed after it stays. Without a mark the whole queue is
    // emptied.
    if (b == kPauseMark) break;
  }
}

void FakeProcess::AddCleanup(int dir_fd, const std::string& name) {
  cleanups.push_back({dir_fd, name});
}

void FakeProcess::RemoveCleanup(int dir_fd, const std::string& name) {
  // Takes out the first equal entry only: a name registered twice needs two removals. An unknown
  // one is ignored.
  auto it = std::find(cleanups.begin(), cleanups.end(), Cleanup{dir_fd, name});
  if (it != cleanups.end()) cleanups.erase(it);
}

std::vector<std::string> FakeProcess::CleanupNames() const {
  std::vector<std::string> names;
  for (const Cleanup& c : cleanups) names.push_back(c.name);
  return names;
}

void FakeProcess::AddPutBack(int dir_fd, const std::string& aside, const std::string& name,
                             const std::string& kept, const std::string& line) {
  put_backs.push_back({dir_fd, aside, name, kept, line});
}

void FakeProcess::RemovePutBack(int dir_fd, const std::string& aside) {
  std::erase_if(put_backs,
                [&](const PutBack& p) { return p.dir_fd == dir_fd && p.aside == aside; });
}

void FakeProcess::DeferSignals(bool deferred) {
  deferral_depth += deferred ? 1 : -1;
  if (deferral_depth < 0) throw std::logic_error("FakeProcess: a deferral ended that never began");
  if (deferred) ++deferrals;
}

void FakeProcess::EndBySignal() {
  if (fs == nullptr) throw std::logic_error("FakeProcess: EndBySignal needs the fake's fs");
  // Removals come before the put-backs, so a name freed here can be taken again below.
  for (const Cleanup& c : cleanups) (void)fs->UnlinkAt(c.dir_fd, c.name);
  cleanups.clear();
  for (const PutBack& p : put_backs) {
    // Renames without replacing. When the name is taken (EEXIST) the file goes to its kept name,
    // and its line is recorded only if that second rename succeeds.
    const HostStatus back = fs->RenameAt(p.dir_fd, p.aside, p.name, false);
    if (!back.ok() && back.error() == EEXIST &&
        fs->RenameAt(p.dir_fd, p.aside, p.kept, false).ok()) {
      signal_lines += p.line;
    }
  }
  put_backs.clear();
}

void FakeProcess::SetPendingOutput(PendingOutput* pending) { pending_output = pending; }

void FakeProcess::Sleep(uint32_t microseconds) {
  sleeps.push_back(microseconds);
  clock_microseconds += microseconds;
}

uint64_t FakeProcess::MonotonicMilliseconds() { return clock_microseconds / 1000u; }

void FakeProcess::Exit(uint8_t code) {
  exit_code = code;
  throw ProgramExit{code};
}

void FakeProcess::Type(std::string_view bytes) {
  // The cast keeps byte 0xFF at 255; sign-extended it would be -1, the pause mark.
  for (char c : bytes) typed_.push_back(static_cast<uint8_t>(c));
}

void FakeProcess::Pause() { typed_.push_back(kPauseMark); }

size_t FakeProcess::TypedLeft() const {
  return static_cast<size_t>(
      std::count_if(typed_.begin(), typed_.end(), [](int b) { return b != kPauseMark; }));
}

}  // namespace platform
