#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/posix/posix_fs.h"

namespace platform {

namespace {

// What the signal handler needs, in static storage: it may touch nothing
// else.
volatile std::sig_atomic_t g_tty_fd = -1;
volatile std::sig_atomic_t g_raw = 0;
volatile std::sig_atomic_t g_wrote_terminal = 0;
struct termios g_saved_termios {};
// Files to remove: a name (zero-terminated) in the directory open as the
// slot's descriptor; -1 marks a free slot.
char g_cleanup[PosixProcess::kCleanupSlots][PosixProcess::kCleanupNameMax];
volatile std::sig_atomic_t g_cleanup_dir[PosixProcess::kCleanupSlots];
PendingOutput* volatile g_pending = nullptr;
// Files set aside while they are deleted, to be put back: a name, the name
// to put it back under, the name to keep it under where that is taken and
// the line that then goes to standard error; -1 marks a free slot.
struct PutBackSlot {
  volatile std::sig_atomic_t dir_fd;
  char aside[PosixProcess::kCleanupNameMax];
  char name[PosixProcess::kCleanupNameMax];
  char kept[PosixProcess::kCleanupNameMax];
  char line[PosixProcess::kPutBackLineMax];
  size_t line_length;
};
PutBackSlot g_put_back[PosixProcess::kPutBackSlots];
// The terminal's mode in raw mode, to take again when the program goes on
// after a stop.
struct termios g_raw_termios {};

constexpr char kResetTerminal[] = "\x1b[0m\x1b[?25h";

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// The handler of a signal (SIG_DFL and SIG_IGN included), every signal
// held off while it runs. Safe in a signal handler.
void Install(int signal_number, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(signal_number, &action, old);
}

// Puts the files set aside back under their names (or, where a name was
// taken meanwhile, under the name that keeps them, telling so).
void PutBackAll() {
  for (PutBackSlot& slot : g_put_back) {
    const int dir_fd = slot.dir_fd;
    if (dir_fd < 0) continue;
    if (::renameat2(dir_fd, slot.aside, dir_fd, slot.name, RENAME_NOREPLACE) != 0 &&
        errno == EEXIST &&
        ::renameat2(dir_fd, slot.aside, dir_fd, slot.kept, RENAME_NOREPLACE) == 0) {
      WriteAll(STDERR_FILENO, slot.line, slot.line_length);
    }
    slot.dir_fd = -1;
  }
}

// The end after the handler's work: by the signal itself, as a shell (and
// a script that started the program) expects of a program stopped by it;
// the exit status 128 + N where that end would write a core file.
[[noreturn]] void EndBySignal(int signal_number) {
  if (signal_number != SIGQUIT) {
    Install(signal_number, SIG_DFL, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::raise(signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  ::_exit(128 + signal_number);
}

extern "C" void EndOnSignal(int signal_number) {
  const int saved_errno = errno;
  for (int i = 0; i < PosixProcess::kCleanupSlots; ++i) {
    const int dir_fd = g_cleanup_dir[i];
    if (dir_fd >= 0) ::unlinkat(dir_fd, g_cleanup[i], 0);
  }
  PutBackAll();
  if (PendingOutput* pending = g_pending; pending != nullptr) {
    // The flusher thread finishes the lines it is writing first (for at most
    // about half a second). Held by the program, which this handler
    // interrupted in the middle of its write, the output is not written
    // twice.
    for (int waits = 0;
         pending->writer.load(std::memory_order_acquire) == PendingOutput::kHost && waits < 500;
         ++waits) {
      const struct timespec millisecond = {0, 1000000};
      ::nanosleep(&millisecond, nullptr);
    }
    int free = PendingOutput::kFree;
    if (pending->writer.compare_exchange_strong(free, PendingOutput::kOwner,
                                                std::memory_order_acquire)) {
      const size_t from = pending->written.load(std::memory_order_relaxed);
      const size_t to = pending->length.load(std::memory_order_acquire);
      if (to > from) WriteAll(pending->fd, pending->data + from, to - from);
    }
  }
  const int tty = g_tty_fd;
  if (tty >= 0) {
    if (g_raw != 0) ::tcsetattr(tty, TCSANOW, &g_saved_termios);
    if (g_wrote_terminal != 0) WriteAll(tty, kResetTerminal, sizeof kResetTerminal - 1);
  }
  errno = saved_errno;
  EndBySignal(signal_number);
}

// Ctrl+Z (SIGTSTP): the read leases are given up first, so that no writer
// waits on a stopped program for the kernel's lease-break time, and the
// terminal gets back the mode it had; then the program stops as it would
// without the handler, and when it goes on, the terminal is raw again if it
// was.
extern "C" void StopOnSignal(int) {
  const int saved_errno = errno;
  PosixFs::GiveUpLeases();
  const int tty = g_tty_fd;
  const bool raw = tty >= 0 && g_raw != 0;
  if (raw) ::tcsetattr(tty, TCSANOW, &g_saved_termios);
  Install(SIGTSTP, SIG_DFL, nullptr);
  sigset_t only_stop;
  sigset_t before;
  sigemptyset(&only_stop);
  sigaddset(&only_stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only_stop, &before);
  ::kill(::getpid(), SIGTSTP);  // stops here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  Install(SIGTSTP, StopOnSignal, nullptr);
  if (raw) ::tcsetattr(tty, TCSANOW, &g_raw_termios);
  errno = saved_errno;
}

// The signals that end or stop the program, which DeferSignals holds off.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) {
    sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace

PosixProcess::PosixProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
  tty_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  g_tty_fd = tty_fd_;
  g_raw = 0;
  g_wrote_terminal = 0;
  g_pending = nullptr;
  for (int i = 0; i < kCleanupSlots; ++i) g_cleanup_dir[i] = -1;
  for (PutBackSlot& slot : g_put_back) slot.dir_fd = -1;
  // A closed output pipe must never kill the program in the middle of a
  // copy: writes then fail with EPIPE instead. Nor may a file-size limit:
  // a write past it is then a short write, as on a full disk.
  Install(SIGPIPE, SIG_IGN, &old_pipe_);
  Install(SIGXFSZ, SIG_IGN, &old_xfsz_);
  Install(SIGTERM, EndOnSignal, &old_term_);
  Install(SIGHUP, EndOnSignal, &old_hup_);
  Install(SIGQUIT, EndOnSignal, &old_quit_);
  Install(SIGINT, EndOnSignal, &old_int_);
  Install(SIGTSTP, StopOnSignal, &old_tstp_);
}

PosixProcess::~PosixProcess() {
  StopFlusher();
  SetTerminalRaw(false);
  ::sigaction(SIGTSTP, &old_tstp_, nullptr);
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGQUIT, &old_quit_, nullptr);
  ::sigaction(SIGHUP, &old_hup_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  g_pending = nullptr;
  g_tty_fd = -1;
  if (tty_fd_ >= 0) ::close(tty_fd_);
}

std::vector<std::string> PosixProcess::Arguments() { return arguments_; }

std::optional<std::string> PosixProcess::Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool PosixProcess::IsControllingTerminal(int fd) {
  // A terminal is the controlling one when its session is ours.
  if (tty_fd_ < 0 || ::isatty(fd) == 0) return false;
  const pid_t session = ::tcgetsid(fd);
  return session >= 0 && session == ::getsid(0);
}

bool PosixProcess::IsNullDevice(int fd) {
  struct stat st {};
  struct stat null_st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (::stat("/dev/null", &null_st) != 0 || !S_ISCHR(null_st.st_mode)) return false;
  return st.st_rdev == null_st.st_rdev;
}

bool PosixProcess::HasTerminal() { return tty_fd_ >= 0; }

TerminalSize PosixProcess::GetTerminalSize() {
  struct winsize size {};
  if (tty_fd_ < 0 || ::ioctl(tty_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
      size.ws_row == 0) {
    return TerminalSize{};
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

void PosixProcess::WriteTerminal(std::string_view bytes) {
  if (tty_fd_ < 0 || bytes.empty()) return;
  // Colours and the cursor's look are set only by sequences: a terminal
  // given characters alone (a teletype's) needs nothing reset.
  if (bytes.find('\x1b') != std::string_view::npos) g_wrote_terminal = 1;
  WriteAll(tty_fd_, bytes.data(), bytes.size());
}

size_t PosixProcess::ReadTerminal(std::span<uint8_t> buffer, int timeout_ms) {
  if (tty_fd_ < 0 || buffer.empty()) return 0;
  for (;;) {
    struct pollfd p {};
    p.fd = tty_fd_;
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t n = ::read(tty_fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    // End of input or an error (the terminal hung up): nothing more comes.
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

bool PosixProcess::TerminalInputPending() {
  if (tty_fd_ < 0) return false;
  struct pollfd p {};
  p.fd = tty_fd_;
  p.events = POLLIN;
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void PosixProcess::SetTerminalRaw(bool raw) {
  if (tty_fd_ < 0 || raw == raw_) return;
  if (raw) {
    struct termios mode {};
    if (::tcgetattr(tty_fd_, &mode) != 0) return;
    g_saved_termios = mode;
    // No line editing, no echo, no signals from keys (Ctrl+C is a key at
    // the question), CR stays CR, Ctrl+S and Ctrl+Q are keys. Output
    // processing stays as it was.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // TCSANOW keeps what was typed ahead.
    if (::tcsetattr(tty_fd_, TCSANOW, &mode) != 0) return;
    g_raw_termios = mode;
    g_raw = 1;
    raw_ = true;
  } else {
    ::tcsetattr(tty_fd_, TCSANOW, &g_saved_termios);
    g_raw = 0;
    raw_ = false;
  }
}

void PosixProcess::FlushTerminalInput() {
  if (tty_fd_ >= 0) ::tcflush(tty_fd_, TCIFLUSH);
}

void PosixProcess::AddCleanup(int dir_fd, const std::string& name) {
  if (dir_fd < 0 || name.size() >= kCleanupNameMax) return;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanup_dir[i] < 0) {
      // The name is in place before the slot shows as taken.
      std::memcpy(g_cleanup[i], name.c_str(), name.size() + 1);
      g_cleanup_dir[i] = dir_fd;
      return;
    }
  }
}

void PosixProcess::RemoveCleanup(int dir_fd, const std::string& name) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanup_dir[i] == dir_fd && name == g_cleanup[i]) {
      g_cleanup_dir[i] = -1;
      return;
    }
  }
}

void PosixProcess::AddPutBack(int dir_fd, const std::string& aside, const std::string& name,
                              const std::string& kept, const std::string& line) {
  if (dir_fd < 0 || aside.size() >= kCleanupNameMax || name.size() >= kCleanupNameMax ||
      kept.size() >= kCleanupNameMax) {
    return;
  }
  for (PutBackSlot& slot : g_put_back) {
    if (slot.dir_fd >= 0) continue;
    std::memcpy(slot.aside, aside.c_str(), aside.size() + 1);
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    std::memcpy(slot.kept, kept.c_str(), kept.size() + 1);
    // A line longer than the slot is cut; the file is kept all the same.
    slot.line_length = std::min(line.size(), sizeof slot.line);
    std::memcpy(slot.line, line.data(), slot.line_length);
    // The names are in place before the slot shows as taken.
    slot.dir_fd = dir_fd;
    return;
  }
}

void PosixProcess::RemovePutBack(int dir_fd, const std::string& aside) {
  for (PutBackSlot& slot : g_put_back) {
    if (slot.dir_fd == dir_fd && aside == slot.aside) {
      slot.dir_fd = -1;
      return;
    }
  }
}

void PosixProcess::DeferSignals(bool deferred) {
  if (deferred) {
    if (deferrals_++ > 0) return;
    const sigset_t ending = EndingSignals();
    ::sigprocmask(SIG_BLOCK, &ending, &mask_before_deferral_);
  } else {
    if (deferrals_ == 0 || --deferrals_ > 0) return;
    ::sigprocmask(SIG_SETMASK, &mask_before_deferral_, nullptr);
  }
}

void PosixProcess::SetPendingOutput(PendingOutput* pending) {
  StopFlusher();
  g_pending = pending;
  if (pending != nullptr) StartFlusher(pending);
}

void WriteOldLines(PendingOutput& pending, uint64_t now) {
  const uint64_t since = pending.since.load(std::memory_order_relaxed);
  if (pending.length.load(std::memory_order_relaxed) <=
          pending.written.load(std::memory_order_relaxed) ||
      since == PendingOutput::kNothingWaits || now < since ||
      now - since < PendingOutput::kLongestWaitMs) {
    return;
  }
  int free = PendingOutput::kFree;
  if (!pending.writer.compare_exchange_strong(free, PendingOutput::kHost,
                                              std::memory_order_acquire)) {
    return;  // the program writes it now
  }
  const size_t from = pending.written.load(std::memory_order_relaxed);
  size_t end = pending.length.load(std::memory_order_acquire);
  while (end > from && pending.data[end - 1] != '\n') --end;
  if (end > from) {
    WriteAll(pending.fd, pending.data + from, end - from);
    pending.written.store(end, std::memory_order_relaxed);
    // What is left waits another while.
    pending.since.store(now, std::memory_order_relaxed);
  }
  pending.writer.store(PendingOutput::kFree, std::memory_order_release);
  pending.writer.notify_all();
}

void PosixProcess::StartFlusher(PendingOutput* pending) {
  flusher_stop_ = false;
  // Made with every signal held off, which the thread keeps: the handlers
  // run on the program's own thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  flusher_ = std::thread([this, pending] {
    // A tick a quarter of the wait: no line waits much more than it.
    constexpr auto kTick = std::chrono::milliseconds(PendingOutput::kLongestWaitMs / 4);
    std::unique_lock lock(flusher_mutex_);
    while (!flusher_wake_.wait_for(lock, kTick, [this] { return flusher_stop_; })) {
      WriteOldLines(*pending, MonotonicMilliseconds());
    }
  });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void PosixProcess::StopFlusher() {
  if (!flusher_.joinable()) return;
  {
    std::lock_guard lock(flusher_mutex_);
    flusher_stop_ = true;
  }
  flusher_wake_.notify_all();
  flusher_.join();
}

void PosixProcess::Sleep(uint32_t microseconds) {
  struct timespec rest {};
  rest.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  rest.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

uint32_t PosixProcess::ProcessId() { return static_cast<uint32_t>(::getpid()); }

uint64_t PosixProcess::MonotonicMilliseconds() {
  // The coarse clock is read from the vDSO, without entering the kernel.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void PosixProcess::Exit(uint8_t code) { throw ProgramExit{code}; }

}  // namespace platform
