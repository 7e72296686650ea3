// Files in use and changes under way, on the fake host: what the disk side
// refuses while another process writes a file, when a file changed after
// this machine opened it, for files it may not read, and where the host has
// no record locks; and how a copy's new file gets its access.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "testing/fake_disk.h"
#include "testing/made_file.h"

namespace platform {
namespace {

using InUseTest = FakeDiskTest;

std::vector<uint8_t> Buffer(size_t size) { return std::vector<uint8_t>(size); }

TEST_F(InUseTest, AFileOpenForWritingByAnotherProcessIsInUse) {
  fake.fs.AddFile("/d/up.zip", "uploading");
  Start();
  fake.fs.OpenForWritingByOther("/d/up.zip");
  // Compatibility mode asks nothing of others, as on DOS.
  auto plain = files().Open("D:\\UP.ZIP", OpenMode::kRead);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(files().Close(plain.value()).ok());
  EXPECT_EQ(files().Open("D:\\UP.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(files().Delete("D:\\UP.ZIP").error(), 32);
  EXPECT_EQ(files().Create("D:\\UP.ZIP", 0).error(), 32);
  EXPECT_EQ(fake.fs.FileBytes("/d/up.zip"), "uploading");
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);

  // Once the writer is done, the file is free again for the next run.
  fake.fs.CloseByOther("/d/up.zip");
  Start();
  auto reader = files().Open("D:\\UP.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(files().Close(reader.value()).ok());
  EXPECT_TRUE(files().Delete("D:\\UP.ZIP").ok());
}

// An open that failed binds the rest of the run: what was judged from it
// ("has no FILE_ID.DIZ", since it could not be read) is neither read nor
// deleted later, even when the writer has gone or the mode was changed
// since, and whatever the mode of the later open.
TEST_F(InUseTest, ANameWhoseOpenFailedIsNeitherReadNorDeletedLater) {
  struct Case {
    const char* name;
    FakeFileOptions options;
    std::function<void(FakeFs&)> before;  // while the first open is made
    std::function<void(FakeFs&)> after;   // between it and the later calls
    uint16_t error;
  };
  const Case cases[] = {
      {"a writer that went",
       {},
       [](FakeFs& fs) { fs.OpenForWritingByOther("/d/a.zip"); },
       [](FakeFs& fs) { fs.CloseByOther("/d/a.zip"); },
       32},
      {"a write lock given up",
       {},
       [](FakeFs& fs) { fs.SetForeignLock("/d/a.zip", FakeFs::ForeignLock::kWrite); },
       [](FakeFs& fs) { fs.SetForeignLock("/d/a.zip", FakeFs::ForeignLock::kNone); },
       32},
      {"unreadable, then made readable",
       {.mode = 0600, .uid = 1001, .unreadable = true},
       [](FakeFs&) {},
       [](FakeFs& fs) { fs.AddFile("/d/a.zip", "archive", {.mode = 0644, .uid = 1001}); },
       5},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "archive", c.options);
    dos.Start();
    FileServices& dos_files = dos.machine().Files();
    c.before(dos.fs);
    EXPECT_EQ(dos_files.Open("D:\\A.ZIP", OpenMode::kReadDenyWrite).error(), c.error) << c.name;
    c.after(dos.fs);
    for (const OpenMode mode : {OpenMode::kReadDenyWrite, OpenMode::kRead}) {
      EXPECT_EQ(dos_files.Open("D:\\A.ZIP", mode).error(), c.error) << c.name;
      EXPECT_EQ(dos_files.Open("d:\\a.zip", mode).error(), c.error) << c.name;
    }
    EXPECT_EQ(dos_files.Delete("D:\\A.ZIP").error(), c.error) << c.name;
    EXPECT_EQ(dos.fs.FileBytes("/d/a.zip"), "archive") << c.name;
    EXPECT_EQ(dos.fs.OpenFileCount(), 0) << c.name;
  }
}

// The first open of a name that succeeds is what binds: another file put
// under the name later, also under another case of it, is neither read
// nor deleted, and a later open does not make the new file the reference.
TEST_F(InUseTest, WhatIsUnderANameNowIsJudgedAgainstItsFirstOpen) {
  fake.fs.AddFile("/d/b.zip", "the archive read");
  Start();
  auto first = files().Open("D:\\B.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(files().Close(first.value()).ok());
  // Another program removes b.zip and puts B.ZIP in its place.
  fake.fs.AdvanceNow(1);
  ASSERT_TRUE(fake.fs.Unlink("/d/b.zip").ok());
  fake.fs.AddFile("/d/B.ZIP", "another archive");
  EXPECT_EQ(files().Open("D:\\B.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(files().Open("D:\\B.ZIP", OpenMode::kRead).error(), 32);
  EXPECT_EQ(files().Delete("D:\\B.ZIP").error(), 32);
  EXPECT_EQ(fake.fs.FileBytes("/d/B.ZIP"), "another archive");
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);
}

TEST_F(InUseTest, AWriterComingWhileTheFileIsOpenMakesItInUse) {
  const std::string bytes = CountingBytes(100000);
  fake.fs.AddFile("/d/a.zip", bytes);
  Start();
  auto handle = files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(handle.ok());
  auto buffer = Buffer(4096);
  ASSERT_EQ(files().Read(handle.value(), buffer).value(), 4096);
  EXPECT_EQ(fake.fs.LeasesHeld(), 1);

  fake.fs.OpenForWritingByOther("/d/a.zip");
  // The lease is given up at once: the writer is not held up.
  EXPECT_EQ(fake.fs.LeasesHeld(), 0);
  // Reads fail from now on, those the read-ahead could answer included.
  EXPECT_EQ(files().Read(handle.value(), buffer).error(), 32);
  EXPECT_EQ(files().Read(handle.value(), buffer).error(), 32);
  EXPECT_TRUE(files().Close(handle.value()).ok());
  fake.fs.CloseByOther("/d/a.zip");

  // The file stays in use for the rest of the run: nothing half-read is
  // opened deny-write again or deleted.
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(files().Delete("D:\\A.ZIP").error(), 32);
  EXPECT_EQ(fake.fs.FileBytes("/d/a.zip"), bytes);
}

TEST_F(InUseTest, ThisMachinesOwnWriterDoesNotMakeAFileInUse) {
  fake.fs.AddFile("/d/a.zip", CountingBytes(5000));
  Start();
  auto reader = files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
  auto writer = files().Open("D:\\A.ZIP", OpenMode::kReadWrite);
  ASSERT_TRUE(reader.ok() && writer.ok());
  auto buffer = Buffer(100);
  EXPECT_EQ(files().Read(reader.value(), buffer).value(), 100);
  EXPECT_TRUE(files().Close(writer.value()).ok());
  EXPECT_EQ(files().Read(reader.value(), buffer).value(), 100);
  EXPECT_TRUE(files().Close(reader.value()).ok());
}

TEST_F(InUseTest, WithoutALeaseTheSharedLockIsTheTest) {
  struct Case {
    const char* name;
    bool on_mount;  // leases refused by the file system, else for the file
    int lease_error;
  };
  const Case cases[] = {
      {"another owner's file", false, EACCES},
      {"a file system without leases", true, EINVAL},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "a", {.lease_error = c.on_mount ? 0 : c.lease_error});
    dos.fs.AddFile("/d/b.zip", "b", {.lease_error = c.on_mount ? 0 : c.lease_error});
    if (c.on_mount) dos.fs.Mount("/d", {.lease_error = c.lease_error});
    dos.fs.SetForeignLock("/d/b.zip", FakeFs::ForeignLock::kWrite);
    dos.Start();
    FileServices& dos_files = dos.machine().Files();
    auto a = dos_files.Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(a.ok()) << c.name;
    EXPECT_EQ(dos.fs.Calls(HostOp::kLockShared), 1u) << c.name;
    EXPECT_TRUE(dos_files.Close(a.value()).ok()) << c.name;
    EXPECT_EQ(dos_files.Open("D:\\B.ZIP", OpenMode::kReadDenyWrite).error(), 32) << c.name;
    EXPECT_EQ(dos_files.Delete("D:\\B.ZIP").error(), 32) << c.name;
    EXPECT_TRUE(dos_files.Delete("D:\\A.ZIP").ok()) << c.name;
  }
}

TEST_F(InUseTest, AHostWithoutRecordLocksGoesOnWithoutThem) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.AddFile("/d/b.zip", "b");
  fake.fs.Mount("/d", {.no_locks = true, .lease_error = EINVAL});
  Start();
  auto a = files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(a.ok()) << a.error();
  auto buffer = Buffer(10);
  EXPECT_EQ(files().Read(a.value(), buffer).value(), 1);
  EXPECT_TRUE(files().Close(a.value()).ok());
  auto created = files().Create("D:\\B.ZIP", 0);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(files().Close(created.value()).ok());
  EXPECT_TRUE(files().Delete("D:\\A.ZIP").ok());
  EXPECT_FALSE(fake.fs.Exists("/d/a.zip"));
}

// A deletion of a file this machine opened goes ahead only while the file
// under that name is the one it opened, as it was then.
TEST_F(InUseTest, ADeletionRefusesAFileChangedSinceItWasOpened) {
  struct Case {
    const char* name;
    void (*change)(FakeFs& fs);
    uint16_t answer;
  };
  const Case cases[] = {
      {"unchanged", [](FakeFs&) {}, 0},
      {"appended", [](FakeFs& fs) { fs.AddFile("/d/a.zip", "archive and more"); }, 32},
      {"rewritten in place",
       [](FakeFs& fs) { fs.AddFile("/d/a.zip", "ARCHIVE", {.mtime_seconds = 1500000000}); }, 32},
      {"stamped", [](FakeFs& fs) { fs.AddFile("/d/a.zip", "archive"); }, 32},
      {"replaced by a rename",
       [](FakeFs& fs) {
         fs.AddFile("/d/new.zip", "archive", {.mtime_seconds = 1500000000});
         ASSERT_TRUE(fs.Rename("/d/new.zip", "/d/a.zip", true).ok());
       },
       32},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "archive", {.mtime_seconds = 1500000000});
    dos.Start();
    FileServices& dos_files = dos.machine().Files();
    auto handle = dos_files.Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(handle.ok()) << c.name;
    EXPECT_TRUE(dos_files.Close(handle.value()).ok()) << c.name;
    dos.fs.AdvanceNow(1);
    c.change(dos.fs);
    const std::string after = *dos.fs.FileBytes("/d/a.zip");
    EXPECT_EQ(dos_files.Delete("D:\\A.ZIP").error(), c.answer) << c.name;
    if (c.answer != 0) {
      EXPECT_EQ(dos.fs.FileBytes("/d/a.zip"), after) << c.name;
    }
  }
}

// Between the checks of a deletion and the removal another program may
// come: the deletion removes only the file it looked at, unwritten.
TEST_F(InUseTest, ADeletionRemovesOnlyTheFileItLookedAt) {
  struct Case {
    const char* name;
    void (*act)(FakeFs& fs);
    std::string left;
  };
  const Case cases[] = {
      {"a new file renamed over it",
       [](FakeFs& fs) {
         fs.AddFile("/d/new.tmp", "the new one");
         ASSERT_TRUE(fs.Rename("/d/new.tmp", "/d/a.zip", true).ok());
       },
       "the new one"},
      {"a writer", [](FakeFs& fs) { fs.OpenForWritingByOther("/d/a.zip"); }, "archive"},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "archive");
    dos.Start();
    FileServices& dos_files = dos.machine().Files();
    // The deletion sets the file aside by a rename before it removes it.
    dos.fs.BeforeNext(HostOp::kRenameAt, [&dos, &c] { c.act(dos.fs); });
    EXPECT_EQ(dos_files.Delete("D:\\A.ZIP").error(), 32) << c.name;
    EXPECT_EQ(dos.fs.FileBytes("/d/a.zip"), c.left) << c.name;
    EXPECT_EQ(dos.fs.Names("/d"), std::vector<std::string>{"a.zip"}) << c.name;
    EXPECT_EQ(dos.fs.OpenFileCount(), 0) << c.name;
  }
}

TEST_F(InUseTest, TheStateTheSearchFoundServesTheOpenThatFollows) {
  fake.fs.AddFile("/d/a.zip", "archive");
  Start();
  uint8_t record[kSearchRecordSize] = {};
  dirs().SetDta(record);
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  fake.fs.ResetCalls();
  auto handle = files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(handle.ok());
  // No stat of its own: open, lease, and later the read and the close.
  EXPECT_EQ(fake.fs.Calls(HostOp::kFileStat), 0u);
  EXPECT_TRUE(files().Close(handle.value()).ok());
  fake.fs.AdvanceNow(1);
  fake.fs.AddFile("/d/a.zip", "archive, grown");
  EXPECT_EQ(files().Delete("D:\\A.ZIP").error(), 32);
}

// What was read under the last 32 names opened for reading is remembered:
// a new name takes the record of the one remembered longest ago, a name
// opened again keeps its record, and a file this machine wrote is
// forgotten. A deletion
// refuses a changed file only while its record is kept.
TEST_F(InUseTest, TheLastFilesOpenedAreRemembered) {
  constexpr int kFiles = 80;
  auto host_name = [](int i) { return "/d/f" + std::to_string(i) + ".zip"; };
  auto dos_name = [](int i) { return "D:\\F" + std::to_string(i) + ".ZIP"; };
  for (int i = 0; i < kFiles; ++i) fake.fs.AddFile(host_name(i), "archive");
  Start();
  // What the disk side keeps: 32 records taken in turn.
  std::array<int, 32> records;
  records.fill(-1);
  size_t next = 0;
  auto remember = [&](int i) {
    if (std::find(records.begin(), records.end(), i) != records.end()) return;
    records[next] = i;
    next = (next + 1) % records.size();
  };
  uint32_t random = 20261225;
  for (int step = 0; step < 600; ++step) {
    random = random * 1103515245u + 12345u;
    // Mostly a few recent files again, as a move's checks open them.
    const int i = static_cast<int>((random >> 8) % (step % 3 == 0 ? kFiles : 12));
    const bool write = (random >> 4) % 11 == 0;
    auto handle =
        files().Open(dos_name(i), write ? OpenMode::kReadWrite : OpenMode::kReadDenyWrite);
    ASSERT_TRUE(handle.ok()) << step;
    // An open for writing takes no record, and its close forgets the file.
    if (!write) remember(i);
    if (write) {
      const uint8_t byte = 'A';
      ASSERT_TRUE(files().Write(handle.value(), std::span(&byte, 1)).ok());
      std::replace(records.begin(), records.end(), i, -1);
    }
    ASSERT_TRUE(files().Close(handle.value()).ok());
  }
  fake.fs.AdvanceNow(1);
  for (int i = 0; i < kFiles; ++i) fake.fs.AddFile(host_name(i), "archive, grown");
  for (int i = 0; i < kFiles; ++i) {
    const bool kept = std::find(records.begin(), records.end(), i) != records.end();
    EXPECT_EQ(files().Delete(dos_name(i)).error(), kept ? 32 : 0) << i;
  }
}

TEST_F(InUseTest, AFileThisProcessMayNotReadIsNeitherOpenedNorDeleted) {
  fake.fs.AddFile("/d/theirs.zip", "theirs", {.mode = 0600, .uid = 1001, .unreadable = true});
  Start();
  EXPECT_EQ(files().Open("D:\\THEIRS.ZIP", OpenMode::kReadDenyWrite).error(), 5);
  EXPECT_EQ(files().Delete("D:\\THEIRS.ZIP").error(), 5);
  EXPECT_EQ(fake.fs.FileBytes("/d/theirs.zip"), "theirs");
}

class CopyAccessTest : public FakeDiskTest {
 protected:
  // The mode, owner and group of a copy of a file with `options`, made by
  // CreateNewCopy and closed.
  HostStat CopyOf(FakeFileOptions options) {
    fake.fs.AddFile("/d/in/a.zip", "archive", options);
    auto original = files().Open("D:\\IN\\A.ZIP", OpenMode::kReadDenyWrite);
    EXPECT_TRUE(original.ok());
    auto copy = files().CreateNewCopy("D:\\OUT\\A.$00", original.value());
    EXPECT_TRUE(copy.ok()) << copy.error();
    const HostStat stat = *fake.fs.StatOf("/d/out/A.$00");
    EXPECT_TRUE(files().Close(copy.value()).ok());
    EXPECT_TRUE(files().Close(original.value()).ok());
    EXPECT_TRUE(files().Delete("D:\\OUT\\A.$00").ok());
    return stat;
  }
  void SetUp() override {
    fake.fs.AddDir("/d/out");
    Start();
  }
};

TEST_F(CopyAccessTest, ACopyHasItsOriginalsAccessWithTheOwnersWriteAdded) {
  struct Case {
    uint32_t mode;
    uint32_t copy_mode;
  };
  for (const Case& c : {Case{0600, 0600}, Case{0644, 0644}, Case{0444, 0644}, Case{0640, 0640},
                        Case{0400, 0600}, Case{0664, 0664}, Case{04755, 0755}}) {
    const HostStat copy = CopyOf({.mode = c.mode, .uid = 1001, .gid = 2002});
    EXPECT_EQ(copy.mode, c.copy_mode) << std::oct << c.mode;
    EXPECT_EQ(copy.uid, 1001u) << std::oct << c.mode;
    EXPECT_EQ(copy.gid, 2002u) << std::oct << c.mode;
  }
}

TEST_F(CopyAccessTest, ACopyIsMadeWithTheOwnersAccessAlone) {
  // Should the mode not be set after the owner, the copy keeps the access
  // it was made with: its owner's.
  fake.fs.FailNext(HostOp::kSetMode, EIO);
  EXPECT_EQ(CopyOf({.mode = 0644}).mode, 0600u);
}

TEST_F(CopyAccessTest, ACopyThatMustKeepAnotherGroupGivesNoGroupAccess) {
  fake.fs.FailNext(HostOp::kSetOwner, EPERM, 2);
  const HostStat copy = CopyOf({.mode = 0664, .uid = 1001, .gid = 2002});
  EXPECT_EQ(copy.mode, 0604u);
  EXPECT_EQ(copy.gid, 0u);
}

TEST_F(CopyAccessTest, TheOwnerRefusedTheGroupAloneIsTaken) {
  fake.fs.FailNext(HostOp::kSetOwner, EPERM, 1);
  const HostStat copy = CopyOf({.mode = 0640, .uid = 1001, .gid = 2002});
  EXPECT_EQ(copy.mode, 0640u);
  EXPECT_EQ(copy.gid, 2002u);
}

// A default ACL of the copy's directory would give whom it names access to
// the copy: the copy's access ACL is removed, so its mode alone tells.
TEST_F(CopyAccessTest, ADefaultAclOfTheDirectoryDoesNotWidenACopy) {
  fake.fs.SetDefaultAcl("/d/out", true);
  fake.fs.AddFile("/d/in/a.zip", "archive", {.mode = 0640, .gid = 2002});
  auto original = files().Open("D:\\IN\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(original.ok());
  auto copy = files().CreateNewCopy("D:\\OUT\\A.$00", original.value());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_FALSE(fake.fs.HasAccessAcl("/d/out/A.$00"));
  EXPECT_EQ(fake.fs.StatOf("/d/out/A.$00")->mode, 0640u);
  EXPECT_TRUE(files().Close(copy.value()).ok());
  EXPECT_TRUE(files().Close(original.value()).ok());
}

// On a file system that keeps no modes of its own (FAT: the mount gives
// every file its mode, and refuses fchmod and fchown), a copy that would be
// open to someone the original keeps out is not made: 5, and nothing is
// left. One that gives no one more than the original did is made.
TEST_F(CopyAccessTest, ACopyTheHostWouldLeaveOpenToOthersFailsWithFive) {
  fake.fs.Mount("/d/out", {.fixed_file_mode = 0755, .attribute_error = ENOSYS});
  struct Case {
    uint32_t mode;
    uint16_t error;
  };
  for (const Case& c :
       {Case{0600, 5}, Case{0640, 5}, Case{0660, 5}, Case{0644, 0}, Case{0755, 0}, Case{0666, 0}}) {
    Start();  // a run of its own for each original
    fake.fs.AddFile("/d/in/a.zip", "archive", {.mode = c.mode});
    auto original = files().Open("D:\\IN\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(original.ok());
    auto copy = files().CreateNewCopy("D:\\OUT\\A.$00", original.value());
    EXPECT_EQ(copy.ok() ? 0 : copy.error(), c.error) << std::oct << c.mode;
    if (copy.ok()) {
      EXPECT_TRUE(files().Close(copy.value()).ok());
      EXPECT_TRUE(files().Delete("D:\\OUT\\A.$00").ok());
    }
    EXPECT_EQ(fake.fs.Names("/d/out"), std::vector<std::string>{}) << std::oct << c.mode;
    EXPECT_TRUE(fake.process.cleanups.empty()) << std::oct << c.mode;
    EXPECT_TRUE(files().Close(original.value()).ok());
    EXPECT_EQ(fake.fs.OpenFileCount(), 0) << std::oct << c.mode;
  }
}

// The file is made and registered for removal by a signal with signals
// deferred, so that no signal comes between the two.
TEST_F(CopyAccessTest, AMadeFileIsRegisteredForRemovalInTheStepThatMakesIt) {
  fake.fs.AddFile("/d/in/a.zip", "archive");
  auto original = files().Open("D:\\IN\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(original.ok());
  int depth_at_create = -1;
  fake.fs.BeforeNext(HostOp::kOpenAt, [&] { depth_at_create = fake.process.deferral_depth; });
  auto copy = files().CreateNewCopy("D:\\OUT\\A.$00", original.value());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(depth_at_create, 1);
  EXPECT_EQ(fake.process.deferral_depth, 0);
  EXPECT_EQ(fake.process.CleanupNames(), std::vector<std::string>{"A.$00"});
  int depth_at_rename = -1;
  fake.fs.BeforeNext(HostOp::kRenameAt, [&] { depth_at_rename = fake.process.deferral_depth; });
  EXPECT_TRUE(files().Close(copy.value()).ok());
  EXPECT_TRUE(
      files().Rename("D:\\OUT\\A.$00", "D:\\OUT\\A.ZIP", RenameMode::kReplaceExisting).ok());
  EXPECT_EQ(depth_at_rename, 1);
  EXPECT_TRUE(fake.process.cleanups.empty());
  EXPECT_TRUE(files().Close(original.value()).ok());
}

TEST_F(CopyAccessTest, AnOriginalThatIsNotOpenIsRefused) {
  EXPECT_EQ(files().CreateNewCopy("D:\\OUT\\A.$00", 9).error(), 6);
  EXPECT_FALSE(fake.fs.Exists("/d/out/A.$00"));
}

// A file made by 5Bh is renamed and deleted in the directory it was made
// in, though the path to that directory leads elsewhere by then.
TEST_F(InUseTest, AMadeFileStaysInTheDirectoryItWasMadeIn) {
  fake.fs.AddDir("/d/out1");
  fake.fs.AddDir("/d/out2");
  fake.fs.AddFile("/d/like.bin", "");
  Start();
  for (bool rename : {true, false}) {
    const std::string dir = rename ? "/d/out1" : "/d/out2";
    const std::string dos_dir = rename ? "D:\\OUT1\\" : "D:\\OUT2\\";
    auto made = testing::MakeNew(files(), dos_dir + "A.$00", "D:\\LIKE.BIN");
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(files().Write(made.value(), std::vector<uint8_t>{'c', 'o', 'p', 'y'}).ok());
    ASSERT_TRUE(files().Close(made.value()).ok());
    // Another process moves the directory away and puts another in its place.
    ASSERT_TRUE(fake.fs.Rename(dir, dir + ".old", false).ok());
    fake.fs.AddDir(dir);
    if (rename) {
      EXPECT_TRUE(
          files().Rename(dos_dir + "A.$00", dos_dir + "A.ZIP", RenameMode::kReplaceExisting).ok());
      EXPECT_EQ(fake.fs.FileBytes(dir + ".old/A.ZIP"), "copy");
    } else {
      EXPECT_TRUE(files().Delete(dos_dir + "A.$00").ok());
    }
    EXPECT_FALSE(fake.fs.Exists(dir + ".old/A.$00"));
    EXPECT_EQ(fake.fs.Names(dir), std::vector<std::string>{});
    EXPECT_TRUE(fake.process.cleanups.empty());
    EXPECT_EQ(fake.fs.OpenFileCount(), 0);
  }
}

}  // namespace
}  // namespace platform
