// A deletion sets the file aside under a name no search shows, checks it
// there and removes it; whatever happens meanwhile, no file is ever left
// where its user would not find it. On the fake host, with its hooks at the
// exact host call; tests/ shows the same on the real host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/disk/disk_side.h"
#include "testing/fake_disk.h"
#include "testing/found_names.h"

namespace platform {
namespace {

class SetAsideTest : public FakeDiskTest {
 protected:
  SetAsideTest() { fake.fs.SetStandardFile(2); }

  std::vector<std::string> Names() { return fake.fs.Names("/d"); }
  // Names that start with "." : files set aside.
  std::vector<std::string> Hidden() {
    std::vector<std::string> hidden;
    for (const std::string& name : Names()) {
      if (name.starts_with(".")) hidden.push_back(name);
    }
    return hidden;
  }
  std::vector<std::string> FindAll(const std::string& search_name) {
    std::array<uint8_t, kSearchRecordSize> record{};
    return testing::FoundNames(dirs(), search_name, 0, record.data());
  }
  uint16_t ReadWhole(const std::string& name) {
    auto handle = files().Open(name, OpenMode::kReadDenyWrite);
    if (!handle.ok()) return handle.error();
    return files().Close(handle.value()).error();
  }
  std::string StandardError() { return fake.fs.StandardBytes(2); }
};

TEST_F(SetAsideTest, TheFileIsSetAsideInItsDirectoryThenRemoved) {
  fake.fs.AddFile("/d/a.zip", "archive");
  Start();
  ASSERT_EQ(ReadWhole("D:\\A.ZIP"), 0);
  std::string aside;
  fake.fs.BeforeNext(HostOp::kUnlinkAt, [&] { aside = Hidden().empty() ? "" : Hidden().front(); });
  EXPECT_TRUE(files().Delete("D:\\A.ZIP").ok());
  // The run's id and a count, then the name it goes back under.
  EXPECT_EQ(aside, ".zsift-deleting-4242-1-a.zip");
  EXPECT_EQ(Names(), std::vector<std::string>{});
  EXPECT_TRUE(fake.process.put_backs.empty());
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);
}

// A signal that ends the program while the file is set aside puts it back.
TEST_F(SetAsideTest, ASignalPutsTheFileBack) {
  for (const HostOp at : {HostOp::kStatAt, HostOp::kUnlinkAt}) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.fs.AddFile("/d/a.zip", "archive");
    dos.Start();
    dos.fs.BeforeNext(at, [&dos] { dos.process.EndBySignal(); });
    (void)dos.machine().Files().Delete("D:\\A.ZIP");
    // The program itself goes on in the fake; what counts is that the
    // handler found the file where it could put it back, and did.
    EXPECT_EQ(dos.fs.FileBytes("/d/a.zip"), "archive") << HostOpName(at);
    for (const std::string& name : dos.fs.Names("/d")) {
      EXPECT_FALSE(name.starts_with(".")) << name;
    }
  }
}

// Another program takes the name while the file is set aside, and a writer
// comes to it: the file cannot go back under its name, so it is kept under
// a visible name that says what it is, and standard error says where.
TEST_F(SetAsideTest, AFileThatCannotGoBackIsKeptUnderAVisibleName) {
  fake.fs.AddFile("/d/a.zip", "archive");
  Start();
  ASSERT_EQ(ReadWhole("D:\\A.ZIP"), 0);
  fake.fs.BeforeNext(HostOp::kStatAt, [this] {
    const std::string aside = "/d/" + Hidden().front();
    fake.fs.OpenForWritingByOther(aside);
    fake.fs.CloseByOther(aside);
    fake.fs.AddFile("/d/a.zip", "another program's new file");
  });
  EXPECT_EQ(files().Delete("D:\\A.ZIP").error(), 32);
  EXPECT_EQ(fake.fs.FileBytes("/d/a.zip"), "another program's new file");
  EXPECT_EQ(fake.fs.FileBytes("/d/a.zip.zsift-kept"), "archive");
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
  EXPECT_EQ(StandardError(),
            "zsift: /d/a.zip was not deleted, and another file took its name meanwhile: it is "
            "kept as /d/a.zip.zsift-kept\n");
  // The new file under the name is not the file first read.
  EXPECT_EQ(ReadWhole("D:\\A.ZIP"), 32);
}

TEST_F(SetAsideTest, ALeftoverUnderTheSameAsideNameNeverFailsTheDeletion) {
  fake.fs.AddFile("/d/a.zip", "archive");
  // An earlier run with this process's id (ids repeat) left a file set
  // aside under the name this run would take.
  fake.fs.AddFile("/d/.zsift-deleting-4242-1-a.zip", "left over");
  Start();
  ASSERT_EQ(ReadWhole("D:\\A.ZIP"), 0);
  EXPECT_TRUE(files().Delete("D:\\A.ZIP").ok());
  EXPECT_EQ(Names(), std::vector<std::string>{".zsift-deleting-4242-1-a.zip"});
}

// What a run that was killed left set aside goes back under its name when
// the next run searches that directory, and that run then shows it.
TEST_F(SetAsideTest, TheNextRunPutsBackWhatAKilledRunLeft) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // besides the leftover
    std::vector<std::string> shown;
    std::string left;    // what the leftover is afterwards
    std::string stderr;  // the line for it
  };
  const Case cases[] = {
      {"its name is free",
       {"b.zip"},
       {"B.ZIP", "A.ZIP"},
       "a.zip",
       "zsift: /d/a.zip, left set aside by a run that was killed, is back under its name\n"},
      {"its name is taken",
       {"b.zip", "a.zip"},
       {"B.ZIP", "A.ZIP"},
       "a.zip.zsift-kept",
       "zsift: /d/a.zip, left set aside by a run that was killed, cannot go back under its "
       "name, which another file has taken: it is kept as /d/a.zip.zsift-kept\n"},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.fs.AddDir("/d");
    dos.fs.SetStandardFile(2);
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    for (const std::string& name : c.present) dos.fs.AddFile("/d/" + name, "present " + name);
    dos.fs.AddFile("/d/.zsift-deleting-999-3-a.zip", "the archive set aside");
    dos.Start();
    std::array<uint8_t, kSearchRecordSize> record{};
    dos.machine().Directories().SetDta(record.data());
    std::vector<std::string> shown;
    for (DosStatus s = dos.machine().Directories().FindFirst("D:\\*.ZIP", 0); s.ok();
         s = dos.machine().Directories().FindNext()) {
      shown.emplace_back(reinterpret_cast<const char*>(record.data() + search_record::kName));
    }
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(dos.fs.FileBytes("/d/" + c.left), "the archive set aside") << c.what;
    EXPECT_FALSE(dos.fs.Exists("/d/.zsift-deleting-999-3-a.zip")) << c.what;
    EXPECT_EQ(dos.fs.StandardBytes(2), c.stderr) << c.what;
  }
}

TEST_F(SetAsideTest, WhatARunningRunSetAsideIsLeftToIt) {
  fake.fs.AddFile("/d/b.zip", "b");
  fake.fs.AddFile("/d/.zsift-deleting-999-3-a.zip", "being deleted by another run");
  // The run that set it aside holds the lock of its open file.
  fake.fs.SetForeignLock("/d/.zsift-deleting-999-3-a.zip", FakeFs::ForeignLock::kRead);
  Start();
  EXPECT_EQ(FindAll("D:\\*.ZIP"), std::vector<std::string>{"B.ZIP"});
  EXPECT_TRUE(fake.fs.Exists("/d/.zsift-deleting-999-3-a.zip"));
  EXPECT_EQ(StandardError(), "");
}

// Where the host's rename cannot refuse to replace (some FUSE file
// systems), a deletion removes the file where it is, after the same checks.
TEST_F(SetAsideTest, WithoutANoReplaceRenameTheFileIsRemovedWhereItIs) {
  fake.fs.AddFile("/d/a.zip", "archive");
  fake.fs.AddFile("/d/b.zip", "archive");
  fake.fs.Mount("/d", {.no_rename_noreplace = true});
  Start();
  ASSERT_EQ(ReadWhole("D:\\A.ZIP"), 0);
  EXPECT_TRUE(files().Delete("D:\\A.ZIP").ok());
  EXPECT_EQ(Names(), std::vector<std::string>{"b.zip"});
  // The checks still stand: a writer makes it in use.
  fake.fs.OpenForWritingByOther("/d/b.zip");
  EXPECT_EQ(files().Delete("D:\\B.ZIP").error(), 32);
  EXPECT_EQ(Names(), std::vector<std::string>{"b.zip"});
}

// Where no lease can be had (another owner's file), a writer that holds
// only an exclusive flock() is seen, as one that holds a record lock is.
TEST_F(SetAsideTest, WithoutALeaseAnExclusiveFlockIsSeen) {
  fake.fs.AddFile("/d/a.zip", "archive", {.lease_error = EACCES});
  fake.fs.SetForeignFlock("/d/a.zip", FakeFs::ForeignLock::kWrite);
  fake.fs.AddFile("/d/b.zip", "archive", {.lease_error = EACCES});
  fake.fs.SetForeignFlock("/d/b.zip", FakeFs::ForeignLock::kRead);
  Start();
  EXPECT_EQ(ReadWhole("D:\\A.ZIP"), 32);
  EXPECT_EQ(ReadWhole("D:\\B.ZIP"), 0);  // a shared flock is a reader
  Start();                               // a new run
  fake.fs.AddFile("/d/c.zip", "archive", {.lease_error = EACCES});
  fake.fs.SetForeignFlock("/d/c.zip", FakeFs::ForeignLock::kWrite);
  EXPECT_EQ(files().Delete("D:\\C.ZIP").error(), 32);
  EXPECT_TRUE(fake.fs.Exists("/d/c.zip"));
}

// A name the listing shows as a device is looked at with a stat only, and
// may still be deleted as DOS would.
TEST_F(SetAsideTest, ADeviceIsNeverOpenedToLookAtIt) {
  fake.fs.AddDevice("/d/tape.zip");
  Start();
  EXPECT_EQ(files().Open("D:\\TAPE.ZIP", OpenMode::kRead).error(), 5);
  EXPECT_EQ(files().Open("D:\\TAPE.ZIP", OpenMode::kReadDenyWrite).error(), 5);
  EXPECT_EQ(fake.fs.DeviceOpens("/d/tape.zip"), 0u);
  EXPECT_TRUE(files().Delete("D:\\TAPE.ZIP").ok());
  EXPECT_FALSE(fake.fs.Exists("/d/tape.zip"));
}

}  // namespace
}  // namespace platform
