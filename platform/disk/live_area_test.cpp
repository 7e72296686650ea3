// The live file area on the real host, with real second processes: what was
// read binds what is done, a writer that holds only a flock() is seen where
// no lease can be had, a copy takes no default ACL, and what a killed run
// set aside comes back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_fs.h"
#include "testing/found_names.h"
#include "testing/real_host.h"

namespace platform {
namespace {

constexpr uid_t kNobody = 65534;

class LiveAreaTest : public ::testing::Test {
 protected:
  uint16_t ReadWhole(Dos& dos, const std::string& name) {
    auto handle = dos.Files().Open(name, OpenMode::kReadDenyWrite);
    if (!handle.ok()) return handle.error();
    std::array<uint8_t, 64> buffer{};
    (void)dos.Files().Read(handle.value(), buffer);
    return dos.Files().Close(handle.value()).error();
  }
  std::vector<std::string> Shown(Dos& dos, const std::string& search_name) {
    std::array<uint8_t, kSearchRecordSize> record{};
    return testing::FoundNames(dos.Directories(), search_name, 0, record.data());
  }

  testing::Scratch scratch_{"live"};
};

// An archive that another program had open for writing when it was judged
// is neither read nor deleted later in the run, though the writer has
// gone; the next run reads it.
TEST_F(LiveAreaTest, AnOpenThatFailedBindsTheRestOfTheRun) {
  scratch_.File("GOOD.ZIP", "with a description");
  ASSERT_EQ(scratch_.ForeignWriter("GOOD.ZIP"), std::nullopt);
  {
    testing::RealMachine machine({{'X', scratch_.root()}});
    EXPECT_EQ(ReadWhole(machine.dos(), "X:\\GOOD.ZIP"), 32);
    scratch_.ReleaseForeign();  // the writer closes it, unchanged
    EXPECT_EQ(ReadWhole(machine.dos(), "X:\\GOOD.ZIP"), 32);
    EXPECT_EQ(machine.dos().Files().Open("X:\\GOOD.ZIP", OpenMode::kRead).error(), 32);
    EXPECT_EQ(machine.dos().Files().Delete("X:\\GOOD.ZIP").error(), 32);
  }
  EXPECT_EQ(scratch_.Contents("GOOD.ZIP"), "with a description");
  testing::RealMachine next({{'X', scratch_.root()}});
  EXPECT_EQ(ReadWhole(next.dos(), "X:\\GOOD.ZIP"), 0);
}

// b.zip was read; another program removes it and puts B.ZIP in its place:
// the same DOS name, another file, which this run never read.
TEST_F(LiveAreaTest, AFileUnderAnotherCaseOfTheNameIsAnotherFile) {
  scratch_.File("b.zip", "read");
  testing::RealMachine machine({{'X', scratch_.root()}});
  ASSERT_EQ(ReadWhole(machine.dos(), "X:\\B.ZIP"), 0);
  ASSERT_EQ(::unlink(scratch_.Path("b.zip").c_str()), 0);
  scratch_.File("B.ZIP", "a new upload, never read");
  EXPECT_EQ(ReadWhole(machine.dos(), "X:\\B.ZIP"), 32);
  EXPECT_EQ(machine.dos().Files().Delete("X:\\B.ZIP").error(), 32);
  EXPECT_EQ(scratch_.Contents("B.ZIP"), "a new upload, never read");
}

// Run as a user who may not lease another user's file, the machine sees a
// writer by its exclusive flock() (or its record lock); a writer that holds
// neither is not seen.
TEST_F(LiveAreaTest, WithoutALeaseAWritersFlockIsSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the machine as another user";
  ASSERT_EQ(::chmod(scratch_.root().c_str(), 0777), 0);
  for (const char* name : {"FLOCKED.ZIP", "LOCKED.ZIP", "OPEN.ZIP"}) scratch_.File(name, name);
  ASSERT_EQ(scratch_.ForeignLock("FLOCKED.ZIP", testing::Lock::kFlock), std::nullopt);
  ASSERT_EQ(scratch_.ForeignLock("LOCKED.ZIP", testing::Lock::kWrite), std::nullopt);
  ASSERT_EQ(scratch_.ForeignWriter("OPEN.ZIP"), std::nullopt);
  const std::optional<int> answers = testing::RunInChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
    testing::RealMachine machine({{'X', scratch_.root()}});
    Dos& dos = machine.dos();
    int failures = 0;
    if (ReadWhole(dos, "X:\\FLOCKED.ZIP") != 32) failures |= 1;
    if (ReadWhole(dos, "X:\\LOCKED.ZIP") != 32) failures |= 2;
    if (dos.Files().Delete("X:\\FLOCKED.ZIP").error() != 32) failures |= 4;
    // Neither a lease nor a lock tells of this writer.
    if (ReadWhole(dos, "X:\\OPEN.ZIP") != 0) failures |= 8;
    return failures;
  });
  ASSERT_TRUE(answers.has_value());
  EXPECT_EQ(*answers, 0);
  EXPECT_EQ(scratch_.Contents("FLOCKED.ZIP"), "FLOCKED.ZIP");
}

// The binary form of a POSIX ACL: a version word, then (tag, permissions,
// id) per entry, in the order of their tags.
std::string AclBytes(const std::vector<std::array<uint32_t, 3>>& entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

// A default ACL of the directory a copy is made in would let the user it
// names read the copy; the copy's access is its original's, as cp -p makes
// it.
TEST_F(LiveAreaTest, ACopyTakesNoDefaultAclOfItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read the copy as another user";
  scratch_.Dir("OUT");
  ASSERT_EQ(::chmod(scratch_.root().c_str(), 0755), 0);
  // user::rwx, user:nobody:rwx, group::r-x, mask::rwx, other::---
  const std::string acl = AclBytes({{0x01, 7, 0xFFFFFFFF},
                                    {0x02, 7, kNobody},
                                    {0x04, 5, 0xFFFFFFFF},
                                    {0x10, 7, 0xFFFFFFFF},
                                    {0x20, 0, 0xFFFFFFFF}});
  if (::setxattr(scratch_.Path("OUT").c_str(), "system.posix_acl_default", acl.data(), acl.size(),
                 0) != 0) {
    GTEST_SKIP() << "no default ACL on this file system: " << std::strerror(errno);
  }
  scratch_.File("A.ZIP", "not for nobody", 0640);
  {
    testing::RealMachine machine({{'X', scratch_.root()}});
    FileServices& files = machine.dos().Files();
    auto original = files.Open("X:\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(original.ok());
    auto copy = files.CreateNewCopy("X:\\OUT\\A.$00", original.value());
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_TRUE(files.Close(copy.value()).ok());
    EXPECT_TRUE(files.Close(original.value()).ok());
  }
  const std::string copy = scratch_.Path("OUT/A.$00");
  EXPECT_EQ(::getxattr(copy.c_str(), "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(errno, ENODATA);
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::optional<int> opened = testing::RunInChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
    return ::open(copy.c_str(), O_RDONLY) >= 0 ? 1 : 0;
  });
  EXPECT_EQ(opened, 0) << "nobody could read the copy";
}

// A run killed while a file was set aside leaves it under a name no search
// shows; the next run over the directory puts it back, and judges it. What
// a run that still runs set aside (its probe holds the lock of its open
// file) is left to it.
TEST_F(LiveAreaTest, TheNextRunPutsBackWhatAKilledRunSetAside) {
  const std::string aside = ".zsift-deleting-1-1-OLD.ZIP";
  scratch_.File(aside, "set aside");
  scratch_.File("NEW.ZIP", "new");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // A run in the middle of its deletion: the file open, its lock taken.
    ::close(ready[0]);
    ::close(release[1]);
    PosixFs fs;
    auto fd = fs.Open(scratch_.Path(aside), host_open::kRead, 0);
    const char answer = fd.ok() && fs.LockOpenFile(fd.value()).ok() ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    char byte;
    (void)::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = '0';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, '1');
  {
    testing::RealMachine machine({{'X', scratch_.root()}});
    EXPECT_EQ(Shown(machine.dos(), "X:\\*.ZIP"), std::vector<std::string>{"NEW.ZIP"});
    EXPECT_EQ(scratch_.Contents(aside), "set aside");
  }
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  testing::RealMachine machine({{'X', scratch_.root()}});
  const std::vector<std::string> shown = Shown(machine.dos(), "X:\\*.ZIP");
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "OLD.ZIP"), 1);
  EXPECT_EQ(scratch_.Contents("OLD.ZIP"), "set aside");
  EXPECT_EQ(scratch_.Names(""), (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"}));
}

}  // namespace
}  // namespace platform
