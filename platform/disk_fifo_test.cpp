// FIFOs and devices under DOS names, on the real host: opening one as a DOS
// file fails with 5 at once, in every mode, also through a symbolic link;
// deleting one or renaming a file over it never waits for a writer. Each
// call runs in a child process that is killed after a time-out, so that a
// call that waits fails the test instead of hanging the suite.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fake/fake_process.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"

namespace platform {
namespace {

namespace fsys = std::filesystem;

constexpr auto kTimeOut = std::chrono::seconds(10);

class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zsift-fifo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }

  // Runs `call` on a machine with drive X: mapped to the temporary
  // directory, in a child process. Its answer (a DOS error, 0 for success),
  // or nothing when the child had to be killed after the time-out.
  std::optional<int> InChild(const std::function<uint16_t(Dos&)>& call) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      PosixFs fs;
      FakeProcess process;
      process.fs = &fs;
      process.environment["ZSIFT_DRIVE_X"] = root_.string();
      DosMachine machine(fs, process);
      InstallMachine(&machine);
      const uint16_t answer = call(machine);
      InstallMachine(nullptr);
      ::_exit(answer & 0xFF);
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeOut;
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wait_status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(wait_status)) return -1;
    return WEXITSTATUS(wait_status);
  }

  void Fifo(const std::string& name) {
    ASSERT_EQ(::mkfifo((root_ / name).c_str(), 0644), 0) << name;
  }
  void File(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  void Link(const std::string& name, const fsys::path& to) {
    fsys::create_symlink(to, root_ / name);
  }

  fsys::path root_;
};

uint16_t OpenAndClose(Dos& dos, const char* name, OpenMode mode) {
  auto opened = dos.Files().Open(name, mode);
  if (!opened.ok()) return opened.error();
  return dos.Files().Close(opened.value()).error();
}

TEST_F(FifoTest, OpeningAFifoOrADeviceFailsWithFiveAtOnce) {
  Fifo("FIFO.ZIP");
  Link("LINK.ZIP", root_ / "FIFO.ZIP");
  Link("NULL.ZIP", "/dev/null");
  File("REAL.BIN", "real");
  Link("FILE.ZIP", root_ / "REAL.BIN");
  struct Case {
    const char* name;
    OpenMode mode;
    uint16_t error;
  };
  // A symbolic link is not typed by the listing: its open is made (without
  // waiting) and looked at. Writing alone through a link to a FIFO is not
  // tried: open(2) waits there for a reader.
  const Case cases[] = {
      {"X:\\FIFO.ZIP", OpenMode::kRead, 5},      {"X:\\FIFO.ZIP", OpenMode::kReadDenyWrite, 5},
      {"X:\\FIFO.ZIP", OpenMode::kWrite, 5},     {"X:\\FIFO.ZIP", OpenMode::kReadWrite, 5},
      {"X:\\LINK.ZIP", OpenMode::kRead, 5},      {"X:\\LINK.ZIP", OpenMode::kReadDenyWrite, 5},
      {"X:\\LINK.ZIP", OpenMode::kReadWrite, 5}, {"X:\\NULL.ZIP", OpenMode::kRead, 5},
      {"X:\\NULL.ZIP", OpenMode::kReadWrite, 5}, {"X:\\FILE.ZIP", OpenMode::kReadDenyWrite, 0},
  };
  for (const Case& c : cases) {
    const std::string context =
        std::string(c.name) + " mode " + std::to_string(static_cast<unsigned>(c.mode));
    const auto answer = InChild([&](Dos& dos) { return OpenAndClose(dos, c.name, c.mode); });
    ASSERT_TRUE(answer.has_value()) << context << ": the open waited";
    EXPECT_EQ(*answer, c.error) << context;
  }
  EXPECT_EQ(fsys::status(root_ / "FIFO.ZIP").type(), fsys::file_type::fifo);
}

TEST_F(FifoTest, DeletingAFifoOrRenamingAFileOverItNeverWaits) {
  Fifo("GONE.ZIP");
  Fifo("OVER.ZIP");
  File("NEW.$00", "the copy");
  // Both look for other processes' locks on the file first.
  auto deleted = InChild([](Dos& dos) { return dos.Files().Delete("X:\\GONE.ZIP").error(); });
  ASSERT_TRUE(deleted.has_value()) << "the delete waited";
  EXPECT_EQ(*deleted, 0);
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(root_ / "GONE.ZIP")));

  auto renamed = InChild([](Dos& dos) {
    return dos.Files().Rename("X:\\NEW.$00", "X:\\OVER.ZIP", RenameMode::kReplaceExisting).error();
  });
  ASSERT_TRUE(renamed.has_value()) << "the rename waited";
  EXPECT_EQ(*renamed, 0);
  EXPECT_EQ(fsys::status(root_ / "OVER.ZIP").type(), fsys::file_type::regular);
  std::ifstream in(root_ / "OVER.ZIP");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the copy");
}

}  // namespace
}  // namespace platform
