#include "platform/posix/posix_process.h"

#include "platform/posix/posix_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace platform {
namespace {

// An argv holds plain char pointers, so the name sits in a writable array rather than a string
// literal.
char kName[] = "zsift";
char* kArgv[] = {kName, nullptr};

// Runs `body` in a child process; answers its exit status (or 128 + the
// signal that killed it). A child that returns from body exits with 99.
pid_t StartChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // _exit skips atexit handlers and the flushing of stdio buffers, which the child holds as
    // copies of the parent's. The 99 also makes a signal that failed to end the child visible: the
    // tests expect 0.
    body();
    ::_exit(99);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by an unhandled SIGTERM (15) gives 143, which cannot be mistaken for the 0 of
  // one that the handler ended.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int RunInChild(const std::function<void()>& body) { return WaitChild(StartChild(body)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of its own for one test, deleted with its contents. The tests create it in the
// parent; a child leaves through _exit or a signal, so its copy of the object is not destroyed and
// the files are still there for the parent to look at.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array.
    char pattern[] = "/tmp/zsift-process-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(PosixProcessTest, ArgumentsWithoutTheProgramName) {
  char a[] = "d:\\in";
  char b[] = "";
  char* argv[] = {kName, a, b, nullptr};
  // The count of 3 includes the program name, so two arguments are expected, and the empty one
  // must survive as an empty string.
  PosixProcess process(3, argv);
  EXPECT_EQ(process.Arguments(), (std::vector<std::string>{"d:\\in", ""}));
}

TEST(PosixProcessTest, TheMonotonicClockMovesOnWithASleep) {
  PosixProcess process(1, kArgv);
  const uint64_t before = process.MonotonicMilliseconds();
  process.Sleep(50000);
  const uint64_t after = process.MonotonicMilliseconds();
  // The coarse clock moves in steps of a tick (up to 10 ms).
  EXPECT_GE(after - before, 40u);
  // The values are unsigned: a clock that ran backwards would wrap to a huge difference and fail
  // here. Otherwise the bound is loose, for a loaded host.
  EXPECT_LT(after - before, 60000u);
  EXPECT_GE(process.MonotonicMilliseconds(), after);
}

TEST(PosixProcessTest, NullDeviceIsToldFromFilesAndOtherDevices) {
  PosixProcess process(1, kArgv);
  ScratchDir dir;
  const int null_fd = ::open("/dev/null", O_RDWR);
  // /dev/zero is a character device too, so the file type alone is not enough to tell the null
  // device.
  const int zero_fd = ::open("/dev/zero", O_RDONLY);
  const int file_fd = ::open((dir.path() + "/f").c_str(), O_CREAT | O_RDWR, 0644);
  EXPECT_TRUE(process.IsNullDevice(null_fd));
  EXPECT_FALSE(process.IsNullDevice(zero_fd));
  EXPECT_FALSE(process.IsNullDevice(file_fd));
  EXPECT_FALSE(process.IsControllingTerminal(null_fd));
  EXPECT_FALSE(process.IsControllingTerminal(file_fd));
  ::close(null_fd);
  ::close(zero_fd);
  ::close(file_fd);
}

TEST(PosixProcessTest, EndingSignalsRemoveFilesToRemoveWritePendingOutputAndEndWith128PlusN) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    ScratchDir dir;
    const std::string temp = dir.path() + "/GAME.ZIP.tmp";
    const std::string out = dir.path() + "/out";
    const int status = RunInChild([&] {
      PosixProcess process(1, kArgv);
      std::ofstream(temp) << "half a copy";
      // Named in the directory opened now, though its path leads elsewhere
      // by the time the signal comes.
      const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      process.AddCleanup(dir_fd, "GAME.ZIP.tmp");
      process.AddCleanup(dir_fd, "never-made");
      ::rename(dir.path().c_str(), (dir.path() + ".moved").c_str());
      ::mkdir(dir.path().c_str(), 0755);
      static const uint8_t text[] = "collected\r\n";
      static PendingOutput pending;
      pending.fd = ::open(out.c_str(), O_CREAT | O_WRONLY, 0644);
      pending.data = text;
      pending.length = 11;
      process.SetPendingOutput(&pending);
      ::raise(signal_number);
    });
    EXPECT_EQ(status, 128 + signal_number) << "signal " << signal_number;
    EXPECT_EQ(::access((dir.path() + ".moved/GAME.ZIP.tmp").c_str(), F_OK), -1)
        << "signal " << signal_number;
    EXPECT_EQ(ReadFile(out), "collected\r\n") << "signal " << signal_number;
    std::filesystem::remove_all(dir.path() + ".moved");
  }
}

// At the signal, only what nobody has written is written: not what the
// program was writing itself when the signal came, nor the lines the
// flusher thread wrote while the program was held up.
TEST(PosixProcessTest, AnEndingSignalWritesOnlyWhatNobodyHasWritten) {
  struct Case {
    const char* what;
    int writer;
    size_t written;
    const char* out;
  };
  const Case cases[] = {
      {"the program is writing it", PendingOutput::kOwner, 0, ""},
      {"its first line is written", PendingOutput::kFree, 7, "second\r\nthi"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string out = dir.path() + "/out";
    const int status = RunInChild([&] {
      PosixProcess process(1, kArgv);
      static const uint8_t text[] = "first\r\nsecond\r\nthi";
      static PendingOutput pending;
      pending.fd = ::open(out.c_str(), O_CREAT | O_WRONLY, 0644);
      pending.data = text;
      pending.length = sizeof text - 1;
      pending.written = c.written;
      pending.writer = c.writer;
      process.SetPendingOutput(&pending);
      ::raise(SIGTERM);
    });
    EXPECT_EQ(status, 128 + SIGTERM) << c.what;
    EXPECT_EQ(ReadFile(out), c.out) << c.what;
  }
}

// What the flusher thread writes at a tick: the complete lines, once the
// oldest byte has waited a second, unless the program writes them itself.
TEST(PosixProcessTest, OldPendingOutputIsWrittenUpToItsLastLine) {
  struct Case {
    const char* what;
    uint64_t since;
    int writer;
    const char* text;
    const char* out;
  };
  const uint64_t now = 50000;
  const Case cases[] = {
      {"a second old", now - 1000, PendingOutput::kFree, "one\r\ntwo\r\nthr", "one\r\ntwo\r\n"},
      {"not yet a second old", now - 999, PendingOutput::kFree, "one\r\n", ""},
      {"nothing waits", PendingOutput::kNothingWaits, PendingOutput::kFree, "one\r\n", ""},
      {"no line is complete", now - 5000, PendingOutput::kFree, "one", ""},
      {"the program writes it", now - 5000, PendingOutput::kOwner, "one\r\n", ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    const std::string text = c.text;
    PendingOutput pending;
    pending.fd = fds[1];
    pending.data = reinterpret_cast<const uint8_t*>(text.data());
    pending.length = text.size();
    pending.since = c.since;
    pending.writer = c.writer;
    WriteOldLines(pending, now);
    char got[64] = {};
    const ssize_t n = ::read(fds[0], got, sizeof got);
    const std::string out = n > 0 ? std::string(got, static_cast<size_t>(n)) : "";
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(pending.written, out.size()) << c.what;
    EXPECT_EQ(pending.writer, c.writer) << c.what << ": given back";
    if (!out.empty()) {
      EXPECT_EQ(pending.since, now) << c.what << ": the rest waits anew";
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// The program holds up (here: it sleeps, as in a read that does not
// return); the lines it collected reach the pipe all the same, from the
// flusher thread, and the program's own flush writes only the rest.
TEST(PosixProcessTest, PendingLinesReachAPipeWhileTheProgramIsHeldUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = StartChild([&] {
    ::close(fds[0]);
    PosixProcess process(1, kArgv);
    static const uint8_t text[] = "banner\r\nverdict\r\npart";
    static PendingOutput pending;
    pending.fd = fds[1];
    pending.data = text;
    pending.length = sizeof text - 1;
    pending.since = process.MonotonicMilliseconds();
    process.SetPendingOutput(&pending);
    ::pause();  // until killed
  });
  ::close(fds[1]);
  std::string got;
  const std::string lines = "banner\r\nverdict\r\n";
  // However long the machine takes: what counts is that the lines come
  // while the program is held up.
  for (int polls = 0; polls < 600 && got.size() < lines.size(); ++polls) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char bytes[64];
    const ssize_t n = ::read(fds[0], bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<size_t>(n));
  }
  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitChild(child), 128 + SIGKILL);
  ::close(fds[0]);
  EXPECT_EQ(got, lines) << "the incomplete line waits for the program";
}

TEST(PosixProcessTest, FilesNoLongerToRemoveStay) {
  ScratchDir dir;
  const std::string kept = dir.path() + "/GAME.ZIP";
  const int status = RunInChild([&] {
    PosixProcess process(1, kArgv);
    std::ofstream(kept) << "complete";
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    process.AddCleanup(dir_fd, "GAME.ZIP");
    process.RemoveCleanup(dir_fd, "GAME.ZIP");
    ::raise(SIGTERM);
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(ReadFile(kept), "complete");
}

// A file set aside while it is deleted goes back under its name when a
// signal ends the program; where another file has taken the name, under
// the kept name, and the line says so.
TEST(PosixProcessTest, EndingSignalsPutBackFilesSetAside) {
  for (const bool taken : {false, true}) {
    ScratchDir dir;
    const std::string err = dir.path() + "/err";
    RunInChild([&] {
      const int err_fd = ::open(err.c_str(), O_CREAT | O_WRONLY, 0644);
      ::dup2(err_fd, STDERR_FILENO);
      PosixProcess process(1, kArgv);
      std::ofstream(dir.path() + "/.aside") << "the archive";
      if (taken) std::ofstream(dir.path() + "/A.ZIP") << "a new file";
      const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      process.AddPutBack(dir_fd, ".aside", "A.ZIP", "A.ZIP.kept", "the line\n");
      process.AddPutBack(dir_fd, ".never-set-aside", "B.ZIP", "B.ZIP.kept", "no line\n");
      ::raise(SIGTERM);
    });
    EXPECT_EQ(ReadFile(dir.path() + "/A.ZIP"), taken ? "a new file" : "the archive");
    EXPECT_EQ(ReadFile(dir.path() + "/A.ZIP.kept"), taken ? "the archive" : "");
    EXPECT_EQ(::access((dir.path() + "/.aside").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir.path() + "/B.ZIP").c_str(), F_OK), -1);
    EXPECT_EQ(ReadFile(err), taken ? "the line\n" : "");
  }
}

TEST(PosixProcessTest, FilesNoLongerSetAsideStayWhereTheyAre) {
  ScratchDir dir;
  RunInChild([&] {
    PosixProcess process(1, kArgv);
    std::ofstream(dir.path() + "/.aside") << "removed soon";
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    process.AddPutBack(dir_fd, ".aside", "A.ZIP", "A.ZIP.kept", "");
    process.RemovePutBack(dir_fd, ".aside");
    ::raise(SIGTERM);
  });
  EXPECT_EQ(::access((dir.path() + "/A.ZIP").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFile(dir.path() + "/.aside"), "removed soon");
}

// A signal that comes while signals are deferred takes effect when the
// deferral ends, not before.
TEST(PosixProcessTest, ADeferredSignalTakesEffectWhenTheStepEnds) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    ScratchDir dir;
    RunInChild([&] {
      PosixProcess process(1, kArgv);
      process.DeferSignals(true);
      process.DeferSignals(true);  // deferrals nest
      ::raise(signal_number);
      std::ofstream(dir.path() + "/in the step") << "";
      process.DeferSignals(false);
      std::ofstream(dir.path() + "/still in the step") << "";
      process.DeferSignals(false);
      std::ofstream(dir.path() + "/after the step") << "";
    });
    const std::string context = "signal " + std::to_string(signal_number);
    EXPECT_EQ(::access((dir.path() + "/in the step").c_str(), F_OK), 0) << context;
    EXPECT_EQ(::access((dir.path() + "/still in the step").c_str(), F_OK), 0) << context;
    EXPECT_EQ(::access((dir.path() + "/after the step").c_str(), F_OK), -1) << context;
  }
}

// Ctrl+Z: before the program stops, it gives its read leases up, so that
// a writer does not wait the kernel's lease-break time (45 s) on a stopped
// program; the handle answers afterwards as if the lease had been broken.
TEST(PosixProcessTest, AStopGivesTheReadLeasesUpFirst) {
  ScratchDir dir;
  const std::string file = dir.path() + "/A.ZIP";
  std::ofstream(file) << "archive";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = StartChild([&] {
    // A process group of its own, whose parent is outside it: a stop is
    // not discarded as it would be for an orphaned group.
    ::setpgid(0, 0);
    ::close(ready[0]);
    PosixProcess process(1, kArgv);
    PosixFs fs;
    auto fd = fs.Open(file, host_open::kRead, 0);
    auto lease = fd.ok() ? fs.TakeReadLease(fd.value()) : HostResult<LeaseFlag>::Error(EBADF);
    const char answer = lease.ok() ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1 || !lease.ok()) ::_exit(2);
    ::raise(SIGTSTP);
    // Going on after SIGCONT: the lease is gone, and counts as broken.
    ::_exit(*lease.value() != 0 ? 0 : 3);
  });
  ::close(ready[1]);
  char answer = '0';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  if (answer != '1') {
    ::kill(holder, SIGKILL);
    WaitChild(holder);
    GTEST_SKIP() << "no read lease on " << file;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the holder did not stop";
  // A writer opens the file: at once, not after the lease-break time.
  const pid_t writer = StartChild([&] { ::_exit(::open(file.c_str(), O_WRONLY) >= 0 ? 0 : 1); });
  int writer_status = -1;
  for (int waited = 0; waited < 1000 && writer_status < 0; ++waited) {
    int st = 0;
    if (::waitpid(writer, &st, WNOHANG) == writer) writer_status = WEXITSTATUS(st);
    ::usleep(10000);
  }
  if (writer_status < 0) {
    ::kill(writer, SIGKILL);
    WaitChild(writer);
  }
  EXPECT_EQ(writer_status, 0) << "the writer waited for the stopped program";
  ::kill(holder, SIGCONT);
  EXPECT_EQ(WaitChild(holder), 0);
}

// The end is the signal's own, as a shell tells it (and as a script that
// ran the program sees it, so that Ctrl+C stops the script too), except for
// SIGQUIT, whose own end would leave a core file: exit status 128 + 3.
TEST(PosixProcessTest, TheEndIsBySignalAndABrokenPipeDoesNotKill) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const pid_t pid = StartChild([&] {
      PosixProcess process(1, kArgv);
      int fds[2];
      if (::pipe(fds) != 0) ::_exit(2);
      ::close(fds[0]);
      if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);
    });
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (signal_number == SIGQUIT) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGQUIT) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
          << "signal " << signal_number << ", status " << status;
      EXPECT_FALSE(WCOREDUMP(status));
    }
  }
}

TEST(PosixProcessTest, WithoutAControllingTerminal) {
  const int status = RunInChild([] {
    ::setsid();  // a new session has no controlling terminal
    PosixProcess process(1, kArgv);
    if (process.HasTerminal()) ::_exit(2);
    const TerminalSize size = process.GetTerminalSize();
    if (size.columns != 80 || size.rows != 25) ::_exit(3);
    uint8_t byte = 0;
    // A time-out of -1 means waiting without limit, so this would hang if a missing terminal did
    // not answer 0 at once.
    if (process.ReadTerminal(std::span<uint8_t>(&byte, 1), -1) != 0) ::_exit(4);
    process.WriteTerminal("nothing happens");
    ::_exit(0);
  });
  EXPECT_EQ(status, 0);
}

// A child in a session of its own whose controlling terminal is a new
// pseudo-terminal; the parent holds the master side.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize size {};
    // Different from the 80 x 25 expected without a terminal, so a measured size cannot be
    // confused with the fallback.
    size.ws_col = 100;
    size.ws_row = 30;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      GTEST_SKIP() << "no pseudo-terminal can be opened here";
    }
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  pid_t StartOnTerminal(const std::function<void(PosixProcess&)>& body) {
    // The order counts: TIOCSCTTY needs a session leader without a controlling terminal, hence
    // setsid first, and PosixProcess comes last so that the terminal is in place when it is built.
    return StartChild([&] {
      ::close(master_);
      ::setsid();
      if (::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(90);
      PosixProcess process(1, kArgv);
      body(process);
    });
  }
  int RunOnTerminal(const std::function<void(PosixProcess&)>& body) {
    return WaitChild(StartOnTerminal(body));
  }
  // What the child wrote on its terminal, up to and including a "!" (or
  // whatever came within two seconds).
  std::string ReadMaster() {
    std::string out;
    char buffer[256];
    for (;;) {
      struct pollfd p {};
      p.fd = master_;
      p.events = POLLIN;
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
      // The "!" also keeps parent and child in step: once "raw!" has been read, raw mode is on and
      // keys can be sent.
      if (out.find('!') != std::string::npos) break;
    }
    return out;
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, TheControllingTerminalIsFoundAndMeasured) {
  const int status = RunOnTerminal([&](PosixProcess& process) {
    if (!process.HasTerminal()) ::_exit(2);
    if (!process.IsControllingTerminal(slave_)) ::_exit(3);
    int m2 = -1;
    int s2 = -1;
    if (::openpty(&m2, &s2, nullptr, nullptr, nullptr) == 0 && process.IsControllingTerminal(s2)) {
      ::_exit(4);  // another terminal is not the controlling one
    }
    const TerminalSize size = process.GetTerminalSize();
    if (size.columns != 100 || size.rows != 30) ::_exit(5);
    ::_exit(0);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PtyTest, RawModeReadsKeysUnechoedAndIsUndone) {
  struct termios before {};
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  const pid_t child = StartOnTerminal([&](PosixProcess& process) {
    process.SetTerminalRaw(true);
    process.WriteTerminal("raw!");
    uint8_t first = 0;
    // Takes one of the three bytes that the parent writes together, so that two are left for the
    // pending check and the next read.
    if (process.ReadTerminal(std::span<uint8_t>(&first, 1), 2000) != 1 || first != '.') ::_exit(5);
    ::usleep(20000);
    if (!process.TerminalInputPending()) ::_exit(2);
    uint8_t bytes[8];
    const size_t n = process.ReadTerminal(bytes, 1000);
    // Ctrl+C arrives as a byte: no signal in raw mode.
    if (n != 2 || bytes[0] != 'a' || bytes[1] != 0x03) ::_exit(3);
    if (process.ReadTerminal(bytes, 20) != 0) ::_exit(4);  // a time-out
    process.SetTerminalRaw(false);
    process.WriteTerminal("done!");
    ::_exit(0);
  });
  EXPECT_EQ(ReadMaster(), "raw!");
  ASSERT_EQ(::write(master_, ".a\x03", 3), 3);
  // Echoed keys would stand before "done!", so the exact match shows that there were none.
  EXPECT_EQ(ReadMaster(), "done!") << "nothing was echoed";
  // The settings are compared after the child has ended, when its change back is surely done.
  EXPECT_EQ(WaitChild(child), 0);
  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// The colours and the cursor are reset where a sequence may have changed
// them; a terminal given characters alone (a teletype's) gets nothing more.
TEST_F(PtyTest, ASignalInRawModeRestoresTheTerminal) {
  struct Case {
    const char* written;
    const char* shown;
  };
  const Case cases[] = {
      {"\x1b[0;31mx", "\x1b[0;31mx\x1b[0m\x1b[?25h"},
      {"xy", "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(slave_, &before), 0);
    const int status = RunOnTerminal([&](PosixProcess& process) {
      process.WriteTerminal(c.written);
      process.SetTerminalRaw(true);
      ::raise(SIGHUP);
    });
    EXPECT_EQ(status, 128 + SIGHUP);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    char buffer[64];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.shown);
  }
}

TEST_F(PtyTest, FlushDiscardsTypedAheadInput) {
  const pid_t child = StartOnTerminal([&](PosixProcess& process) {
    process.SetTerminalRaw(true);
    process.WriteTerminal("ready!");
    ::usleep(200000);
    // The sleep before this gives the parent time to see "ready!" and write "old", so the flush
    // has something to discard.
    process.FlushTerminalInput();
    uint8_t bytes[8];
    if (process.ReadTerminal(bytes, 50) != 0) ::_exit(2);
    ::_exit(0);
  });
  EXPECT_EQ(ReadMaster(), "ready!");
  ASSERT_EQ(::write(master_, "old", 3), 3);
  EXPECT_EQ(WaitChild(child), 0);
}

}  // namespace
}  // namespace platform
