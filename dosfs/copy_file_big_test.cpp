// Copies of files at and past the largest size DOS can have (4 GiB - 1
// bytes). The sources are real sparse files; the host under the machine
// passes every call to the real one but throws away the bytes written to
// files it opens for writing, so that no gigabytes reach the disk. A copy
// must stop with a failure at 4 GiB - 1 instead of reading the source again
// from its start, and must never report a copy that stopped there as good.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dosfs/copy_file.h"
#include "dosfs/status.h"
#include "platform/posix/posix_fs.h"
#include "testing/dosfs.h"
#include "testing/forwarding_fs.h"
#include "testing/real_host.h"

namespace dosfs {
namespace {

namespace fsys = std::filesystem;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The real host, except that writes to files opened for writing are counted
// and dropped (as is their space reservation), that holes of sparse files
// are read without the kernel, and that reads give up with EIO once far
// more than 4 GiB have been read, so that a copy which wraps fails the test
// instead of running without end.
class DroppingWritesFs final : public platform::testing::ForwardingFs {
 public:
  static constexpr uint64_t kReadLimit = k4GiB + (uint64_t{64} << 20);

  explicit DroppingWritesFs(platform::HostFs& real) : ForwardingFs(real) {}

  uint64_t bytes_read = 0;
  uint64_t bytes_dropped = 0;

  platform::HostResult<int> Open(const std::string& path, unsigned flags,
                                 uint32_t create_mode) override {
    auto fd = target().Open(path, flags, create_mode);
    if (fd.ok() && (flags & platform::host_open::kWrite) != 0) dropping_.insert(fd.value());
    return fd;
  }
  platform::HostResult<size_t> Read(int fd, std::span<uint8_t> buffer) override {
    if (bytes_read > kReadLimit) return platform::HostResult<size_t>::Error(EIO);
    auto got = ReadHole(fd, buffer);
    if (!got) got = target().Read(fd, buffer);
    if (got->ok()) bytes_read += got->value();
    return *got;
  }
  platform::HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override {
    if (!dropping_.contains(fd)) return target().Write(fd, data);
    bytes_dropped += data.size();
    return data.size();
  }
  platform::HostStatus Close(int fd) override {
    dropping_.erase(fd);
    return target().Close(fd);
  }
  platform::HostStatus Reserve(int fd, uint64_t offset, uint64_t length) override {
    if (dropping_.contains(fd)) return {};
    return target().Reserve(fd, offset, length);
  }
  platform::HostResult<int> OpenAt(int dir_fd, const std::string& name, unsigned flags,
                                   uint32_t create_mode) override {
    auto fd = target().OpenAt(dir_fd, name, flags, create_mode);
    if (fd.ok() && (flags & platform::host_open::kWrite) != 0) dropping_.insert(fd.value());
    return fd;
  }

 private:
  // A read that starts in a hole of a sparse file: the zeros it holds, up
  // to the next data or the end, given without the kernel's copying of
  // gigabytes of zeros. Nothing when the read starts on data.
  std::optional<platform::HostResult<size_t>> ReadHole(int fd, std::span<uint8_t> buffer) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (at < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = std::max(at, st.st_size);  // a hole up to the end
    if (data <= at) {
      (void)::lseek(fd, at, SEEK_SET);
      return std::nullopt;
    }
    const size_t n = std::min(buffer.size(), static_cast<size_t>(data - at));
    std::memset(buffer.data(), 0, n);
    (void)::lseek(fd, at + static_cast<off_t>(n), SEEK_SET);
    return platform::HostResult<size_t>(n);
  }

  std::set<int> dropping_;
};

class BigCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Dir("in");
    scratch_.Dir("out");
    machine_.core().crit_vector = &testing::OuterHandler;
    testing::g_outer_handler_calls = 0;
  }
  void TearDown() override {
    EXPECT_EQ(machine_.core().crit_vector, &testing::OuterHandler);
    EXPECT_EQ(testing::g_outer_handler_calls, 0);
  }

  platform::testing::Scratch scratch_{"bigcopy"};
  platform::PosixFs real_;
  DroppingWritesFs fs_{real_};
  platform::testing::RealMachine machine_{
      platform::testing::RealMachine::Drives{{'X', scratch_.root()}}, fs_};
};

TEST_F(BigCopyTest, ASourceLargerThanDosAllowsFailsWithFiveAndKeepsEverything) {
  if (auto why = scratch_.Sparse("in/HUGE.ZIP", k4GiB + 8192)) {
    GTEST_SKIP() << "no sparse source: " << *why;
  }
  scratch_.File("out/HUGE.ZIP", "the old target");

  int16_t status = -99;
  CopyFile("X:\\IN\\HUGE.ZIP", "X:\\OUT\\HUGE.ZIP", status);
  EXPECT_EQ(status, status::kAccessDenied);
  // The source was read once, up to 4 GiB, and the copy written up to the
  // last whole chunk before it.
  EXPECT_LE(fs_.bytes_read, k4GiB + 64 * 1024);
  EXPECT_EQ(fs_.bytes_dropped, k4GiB - 4096);
  EXPECT_EQ(fsys::file_size(scratch_.Path("in/HUGE.ZIP")), k4GiB + 8192);
  EXPECT_EQ(scratch_.Contents("out/HUGE.ZIP"), "the old target");
  EXPECT_EQ(scratch_.Names("out"), std::vector<std::string>{"HUGE.ZIP"});  // no temporary left
}

TEST_F(BigCopyTest, ASourceOfTheLargestSizeDosAllowsIsCopiedWhole) {
  if (auto why = scratch_.Sparse("in/FULL.ZIP", k4GiB - 1)) {
    GTEST_SKIP() << "no sparse source: " << *why;
  }
  int16_t status = -99;
  CopyFile("X:\\IN\\FULL.ZIP", "X:\\OUT\\FULL.ZIP", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fs_.bytes_dropped, k4GiB - 1);
  EXPECT_TRUE(fsys::exists(scratch_.Path("out/FULL.ZIP")));
}

}  // namespace
}  // namespace dosfs
