// What only the real host shows: descriptors that do not leak into child
// programs, symbolic links, devices, and a working directory that is gone.
#include "platform/posix/posix_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/fake/fake_fs.h"

namespace platform {
namespace {

// Checks PosixFs against the running kernel, in a directory under /tmp that is made anew for each
// test and deleted after it. The tests build their scenes mostly with std::filesystem and plain
// system calls, then compare what the wrapper reports with them. The last test also moves the
// process's working directory, which is shared state it has to put back.
class PosixFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/zsift-posixfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string P(const std::string& name) const { return root_ + "/" + name; }

  PosixFs fs_;
  std::string root_;
};

TEST_F(PosixFsTest, DescriptorsAreCloseOnExec) {
  auto fd = fs_.Open(P("f"), host_open::kWrite | host_open::kCreate, 0644);
  ASSERT_TRUE(fd.ok());
  // The close-on-exec bit is a descriptor flag, read with F_GETFD; F_GETFL would not show it.
  EXPECT_NE(::fcntl(fd.value(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(fs_.Close(fd.value()).ok());
}

TEST_F(PosixFsTest, ASymbolicLinkListsAsUnknownAndStatFollowsIt) {
  std::filesystem::create_directory(P("dir"));
  { std::ofstream(P("dir/target.zip")) << "12345"; }
  std::filesystem::create_symlink(P("dir/target.zip"), P("dir/link.zip"));
  // Creating a link does not check its target, so this one dangles.
  std::filesystem::create_symlink(P("dir/nowhere"), P("dir/dangling.zip"));
  auto list = fs_.ListDir(P("dir"));
  ASSERT_TRUE(list.ok());
  for (const HostDirEntry& e : list.value()) {
    const HostFileType want =
        e.name == "target.zip" ? HostFileType::kRegular : HostFileType::kUnknown;
    EXPECT_EQ(e.type, want) << e.name;
  }
  const HostStat via_link = fs_.Stat(P("dir/link.zip")).value();
  const HostStat direct = fs_.Stat(P("dir/target.zip")).value();
  EXPECT_EQ(via_link.type, HostFileType::kRegular);
  // The five bytes of "12345"; the link's own size would be the length of its target path.
  EXPECT_EQ(via_link.size, 5u);
  EXPECT_EQ(via_link.inode, direct.inode);
  EXPECT_EQ(fs_.Stat(P("dir/dangling.zip")).error(), ENOENT);
}

TEST_F(PosixFsTest, AManyEntryDirectoryIsListedWhole) {
  // Long names, so that the entries take several getdents64 calls.
  std::filesystem::create_directory(P("many"));
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = P("many/") + std::string(60, 'n') + std::to_string(i);
    ASSERT_EQ(::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  }
  auto list = fs_.ListDir(P("many"));
  ASSERT_TRUE(list.ok());
  std::set<std::string> names;
  for (const HostDirEntry& e : list.value()) names.insert(e.name);
  EXPECT_EQ(list.value().size(), static_cast<size_t>(kCount));
  // An entry listed twice in place of a missing one would keep the size at 3000, but leave 2999
  // distinct names.
  EXPECT_EQ(names.size(), static_cast<size_t>(kCount));
}

TEST_F(PosixFsTest, TheNullDeviceHasTheNumberTheFakeUses) {
  const HostStat null = fs_.Stat("/dev/null").value();
  EXPECT_EQ(null.type, HostFileType::kCharDevice);
  EXPECT_EQ(null.special_device, kFakeNullDevice);
  EXPECT_EQ(::major(static_cast<dev_t>(kFakeTerminalDevice)), 136u) << "a pseudo-terminal";
}

TEST_F(PosixFsTest, WorkingDirectoryIsEmptyWhenItWasRemoved) {
  const std::string before = fs_.WorkingDirectory();
  char real[PATH_MAX];
  ASSERT_NE(::getcwd(real, sizeof real), nullptr);
  EXPECT_EQ(before, real);
  std::filesystem::create_directory(P("gone"));
  ASSERT_EQ(::chdir(P("gone").c_str()), 0);
  // Linux lets an empty directory be removed while a process is in it; getcwd then fails with
  // ENOENT.
  ASSERT_EQ(::rmdir(P("gone").c_str()), 0);
  const std::string after = fs_.WorkingDirectory();
  // Goes back before the check, so that a mismatch cannot leave later tests in a removed
  // directory.
  ASSERT_EQ(::chdir(real), 0);
  EXPECT_EQ(after, "") << "no directory is named in place of a removed one";
}

}  // namespace
}  // namespace platform
