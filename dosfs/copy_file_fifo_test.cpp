// A copy onto the name of a FIFO, on the real host. The check whether the
// target is the source opens the target, and the replacing rename looks for
// other processes' locks on it: neither may wait for a writer. The FIFO is
// not the source (it cannot be opened as a DOS file), and the complete copy
// replaces it by the rename. Each copy runs in a child process that is
// killed after a time-out, so that a copy that waits fails the test instead
// of hanging the suite.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "dosfs/copy_file.h"
#include "platform/fake/fake_process.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"

namespace dosfs {
namespace {

namespace fsys = std::filesystem;

constexpr auto kTimeOut = std::chrono::seconds(10);

class CopyOntoFifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zsift-copyfifo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fsys::create_directories(root_ / "in");
    fsys::create_directories(root_ / "out");
    std::ofstream(root_ / "in" / "A.ZIP", std::ios::binary) << kSource;
  }
  void TearDown() override {
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }

  // CopyFile in a child process on a machine with drive X: mapped to the
  // temporary directory: its status, or nothing when it had to be killed.
  std::optional<int> CopyInChild(const char* source, const char* target) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      platform::PosixFs fs;
      platform::FakeProcess process;
      process.fs = &fs;
      process.environment["ZSIFT_DRIVE_X"] = root_.string();
      platform::DosMachine machine(fs, process);
      platform::InstallMachine(&machine);
      int16_t status = -99;
      CopyFile(source, target, status);
      platform::InstallMachine(nullptr);
      ::_exit(static_cast<uint8_t>(status + 128));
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
    if (!WIFEXITED(wait_status)) return -999;
    return WEXITSTATUS(wait_status) - 128;
  }

  std::string Contents(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::set<std::string> NamesIn(const fsys::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fsys::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static constexpr const char* kSource = "the archive's bytes";
  fsys::path root_;
};

TEST_F(CopyOntoFifoTest, TheCopyReplacesTheFifoWithoutWaiting) {
  ASSERT_EQ(::mkfifo((root_ / "out" / "A.ZIP").c_str(), 0644), 0);
  const auto status = CopyInChild("X:\\IN\\A.ZIP", "X:\\OUT\\A.ZIP");
  ASSERT_TRUE(status.has_value()) << "the copy waited";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(fsys::symlink_status(root_ / "out" / "A.ZIP").type(), fsys::file_type::regular);
  EXPECT_EQ(Contents(root_ / "out" / "A.ZIP"), kSource);
  EXPECT_EQ(Contents(root_ / "in" / "A.ZIP"), kSource);
  EXPECT_EQ(NamesIn(root_ / "out"), std::set<std::string>{"A.ZIP"});
}

TEST_F(CopyOntoFifoTest, ALinkToAFifoIsReplacedAndTheFifoLeftAlone) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  fsys::create_symlink(root_ / "pipe", root_ / "out" / "A.ZIP");
  const auto status = CopyInChild("X:\\IN\\A.ZIP", "X:\\OUT\\A.ZIP");
  ASSERT_TRUE(status.has_value()) << "the copy waited";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(fsys::symlink_status(root_ / "out" / "A.ZIP").type(), fsys::file_type::regular);
  EXPECT_EQ(Contents(root_ / "out" / "A.ZIP"), kSource);
  EXPECT_EQ(fsys::status(root_ / "pipe").type(), fsys::file_type::fifo);
  EXPECT_EQ(Contents(root_ / "in" / "A.ZIP"), kSource);
}

}  // namespace
}  // namespace dosfs
