// Host calls that no real file system gives at will, on the test double:
// a rename or an unlink that does its work and then reports an error (as a
// lost reply of a network file system gives), and a host that stamps a
// file with the time of its rename (as FAT and some FUSE file systems do).
// Each is made by the fake's hook at that host call: the work done first,
// as another process would do it, then the error planned for the call.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/disk/disk_side.h"
#include "platform/disk/dos_time.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"
#include "testing/open_faults.h"

namespace platform {
namespace {

using testing::open_fault::kErrorAfterWork;
using testing::open_fault::kTimeLost;

class AfterWorkTest : public FakeDiskTest {
 protected:
  AfterWorkTest() {
    fake.fs.SetStandardFile(2);
    fake.fs.AddFile("/d/a.zip", "archive", {.mtime_seconds = 1600000000});
    fake.fs.AddDir("/d/e");
  }
  std::vector<std::string> Hidden(const std::string& dir) {
    std::vector<std::string> hidden;
    for (const std::string& name : fake.fs.Names(dir)) {
      if (name.starts_with(".")) hidden.push_back(name);
    }
    return hidden;
  }
  uint16_t ReadWhole(const std::string& name) {
    auto handle = files().Open(name, OpenMode::kReadDenyWrite);
    if (!handle.ok()) return handle.error();
    return files().Close(handle.value()).error();
  }
  // The next host call `op` does `work` and then answers `error`.
  void DoneThenFails(HostOp op, std::function<void()> work, int error) {
    fake.fs.BeforeNext(op, [this, op, work, error] {
      work();
      fake.fs.FailNext(op, error);
    });
  }
  // A copy of A.ZIP made as the copy makes it, given A.ZIP's time, under
  // its temporary name in D:\E; answers what its rename onto its name
  // answered.
  uint16_t CopyAndRename() {
    auto made = testing::MakeNew(files(), "D:\\E\\A.$00", "D:\\A.ZIP");
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(files().Write(made.value(), std::vector<uint8_t>{'a', 'r', 'c'}).ok());
    EXPECT_TRUE(files().SetFileTime(made.value(), DosTimeFromHost(1600000000)).ok());
    EXPECT_TRUE(files().Close(made.value()).ok());
    return files().Rename("D:\\E\\A.$00", "D:\\E\\A.ZIP", RenameMode::kReplaceExisting).error();
  }
};

// The deletion's setting aside, or its removal, did its work and reported
// EIO or ESTALE: the archive is gone, and the deletion is answered as done,
// with nothing left set aside.
TEST_F(AfterWorkTest, ADeletionWhoseHostCallsDidTheirWorkIsDone) {
  const std::string aside = "/d/.zsift-deleting-4242-1-a.zip";
  struct Case {
    const char* what;
    HostOp op;
    int error;
  };
  const Case cases[] = {
      {"the setting aside, EIO", HostOp::kRenameAt, EIO},
      {"the setting aside, ESTALE", HostOp::kRenameAt, ESTALE},
      {"the removal, EIO", HostOp::kUnlinkAt, EIO},
      {"the removal, ESTALE", HostOp::kUnlinkAt, ESTALE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDos dos;
    dos.fs.SetStandardFile(2);
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "archive");
    dos.Start();
    auto read = dos.machine().Files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(dos.machine().Files().Close(read.value()).ok());
    dos.fs.BeforeNext(c.op, [&] {
      if (c.op == HostOp::kRenameAt) {
        ASSERT_TRUE(dos.fs.Rename("/d/a.zip", aside, false).ok());
      } else {
        ASSERT_TRUE(dos.fs.Unlink(aside).ok());
      }
      dos.fs.FailNext(c.op, c.error);
    });
    const DosStatus deleted = dos.machine().Files().Delete("D:\\A.ZIP");
    EXPECT_FALSE(dos.fs.Exists("/d/a.zip"));
    EXPECT_OPEN_FAULT(kErrorAfterWork, deleted.ok() && dos.fs.Names("/d").empty());
  }
}

// The copy's rename onto its name did its work and reported EIO: the copy
// is in place, and the rename is answered as done.
TEST_F(AfterWorkTest, ACopysRenameThatDidItsWorkIsDone) {
  Start();
  DoneThenFails(
      HostOp::kRenameAt,
      [this] { ASSERT_TRUE(fake.fs.Rename("/d/e/A.$00", "/d/e/A.ZIP", false).ok()); }, EIO);
  const uint16_t renamed = CopyAndRename();
  EXPECT_EQ(fake.fs.FileBytes("/d/e/A.ZIP"), "arc");
  EXPECT_OPEN_FAULT(kErrorAfterWork, renamed == 0);
}

// The host gives the copy the time of its rename: the copy's time, the one
// it was given, is set again on its name.
TEST_F(AfterWorkTest, ACopyKeepsItsTimeWhereTheHostStampsTheRename) {
  Start();
  fake.fs.BeforeNext(HostOp::kRenameAt, [this] {
    auto fd = fake.fs.Open("/d/e/A.$00", host_open::kRead, 0);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(fake.fs.SetModificationTime(fd.value(), 1700000123, 0).ok());
    ASSERT_TRUE(fake.fs.Close(fd.value()).ok());
  });
  EXPECT_EQ(CopyAndRename(), 0);
  ASSERT_TRUE(fake.fs.Exists("/d/e/A.ZIP"));
  EXPECT_OPEN_FAULT(kTimeLost, fake.fs.StatOf("/d/e/A.ZIP")->mtime_seconds == 1600000000);
}

}  // namespace
}  // namespace platform
