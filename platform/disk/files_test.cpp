// The handle file services on the fake host: open, read, seek, close, date
// and time, identity, device information.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/disk/handles.h"
#include "testing/fake_disk.h"

namespace platform {
namespace {

using FileTest = FakeDiskTest;

// Gathers a file in pieces of chunk bytes. A short piece ends the loop without another call, since
// the end of the file has been met; a file whose length is a multiple of chunk costs one more
// read, which answers 0. A failed read is recorded as a test failure, and the bytes gathered
// before it are returned.
std::string ReadAll(FileServices& files, DosHandle handle, size_t chunk) {
  std::string out;
  std::vector<uint8_t> buffer(chunk);
  while (true) {
    auto got = files.Read(handle, buffer);
    EXPECT_TRUE(got.ok());
    if (!got.ok() || got.value() == 0) break;
    out.append(buffer.begin(), buffer.begin() + got.value());
    if (got.value() < chunk) break;
  }
  return out;
}

TEST_F(FileTest, OpenReadSeekCloseOnAMappedDrive) {
  const std::string bytes = CountingBytes(1000);
  fake.fs.AddFile("/d/arc/a.zip", bytes);
  Start();
  auto handle = files().Open("D:\\ARC\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(handle.ok()) << handle.error();
  // Install begins its search for a free slot at kFirstFileHandle, so a file is not given one of
  // the handles below it.
  EXPECT_GE(handle.value(), kFirstFileHandle);
  std::vector<uint8_t> buffer(30);
  auto got = files().Read(handle.value(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 30);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(0, 30));

  // The read before left the position at 30, so 100 bytes on from there is 130. The next read must
  // start at that byte, whatever has been read ahead.
  auto at = files().Seek(handle.value(), 100, SeekOrigin::kCurrent);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at.value(), 130u);
  got = files().Read(handle.value(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(130, 30));

  // A read answers fewer bytes only at the end; past the end it answers 0.
  at = files().Seek(handle.value(), -10, SeekOrigin::kEnd);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at.value(), 990u);
  got = files().Read(handle.value(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), bytes.substr(990));
  // A seek from the start only sets the position and does not look at the file's size. 5000 is
  // therefore accepted for a file of 1000 bytes, and it is the read that finds nothing there.
  at = files().Seek(handle.value(), 5000, SeekOrigin::kStart);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at.value(), 5000u);
  got = files().Read(handle.value(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 0);

  EXPECT_TRUE(files().Close(handle.value()).ok());
  // Close empties the handle's slot before anything else can fail, so a later read and a second
  // close both find no file there and answer 6, invalid handle.
  EXPECT_EQ(files().Read(handle.value(), buffer).error(), 6);
  EXPECT_EQ(files().Close(handle.value()).error(), 6);
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);
}

TEST_F(FileTest, NamesResolveAgainstHostNamesWithCaseFolded) {
  fake.fs.AddFile("/d/Sub/lower.zip", "lower");
  fake.fs.AddFile("/d/Sub/Twin.zip", "twin one");
  fake.fs.AddFile("/d/Sub/TWIN.ZIP", "twin two");
  fake.fs.AddFile("/d/Sub/twin.zip", "twin three");
  fake.fs.AddFile("/home/user/here.txt", "here");
  Start();
  // An error of 0 stands for an open that succeeds; bytes is compared only then.
  struct Case {
    std::string name;
    uint16_t error;
    std::string bytes;
  };
  // The contents differ from file to file, so they tell which host file a name reached. Among the
  // refusals, 2 means that the directory was found but no single file in it fits the last part, 3
  // that the path itself does not hold, and 5 that the name leads to a directory.
  const std::vector<Case> cases = {
      {"D:\\SUB\\LOWER.ZIP", 0, "lower"},
      {"d:/sub/Lower.Zip", 0, "lower"},
      {"D:\\SUB\\TWIN.ZIP", 0, "twin two"},  // the exact name wins
      {"D:\\SUB\\twin.zip", 0, "twin three"},
      {"D:\\SUB\\TWIN.zip", 2, ""},  // several folded matches, none exact
      {"D:\\SUB\\.\\..\\SUB\\LOWER.ZIP", 0, "lower"},
      {"D:\\..\\..\\SUB\\LOWER.ZIP", 0, "lower"},  // ".." at the root stays there
      {"HERE.TXT", 0, "here"},                     // C:'s current directory
      {"C:\\HOME\\USER\\HERE.TXT", 0, "here"},
      {"..\\USER\\HERE.TXT", 0, "here"},
      {"D:\\SUB\\MISSING.ZIP", 2, ""},
      {"D:\\NODIR\\LOWER.ZIP", 3, ""},
      {"D:\\SUB\\LOWER.ZIP\\X", 3, ""},  // a file on the way
      {"Q:\\LOWER.ZIP", 3, ""},          // a drive that does not exist
      {"D:\\SUB", 5, ""},                // a directory
      {"D:\\", 5, ""},
      {"D:\\SUB\\LOWER.ZIP\\", 3, ""},
      {"D:\\SUB\\*.ZIP", 2, ""},
      {"D:\\S*\\LOWER.ZIP", 3, ""},
      {"", 3, ""},
      {"D:\\SUB\\" + std::string(80, 'A'), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name in a run of its own: the twins are one DOS name, and a run
    // that read one of them takes the other for another file under it.
    Start();
    auto handle = files().Open(c.name, OpenMode::kRead);
    ASSERT_EQ(handle.ok() ? 0 : handle.error(), c.error);
    if (!handle.ok()) continue;
    EXPECT_EQ(ReadAll(files(), handle.value(), 100), c.bytes);
    EXPECT_TRUE(files().Close(handle.value()).ok());
  }
}

TEST_F(FileTest, OpenModesAndTheirRefusals) {
  fake.fs.AddFile("/d/rw.zip", "rw");
  fake.fs.AddFile("/d/ro.zip", "ro", {.mode = 0444});
  fake.fs.AddFile("/d/locked.zip", "locked");
  fake.fs.AddFile("/d/shared.zip", "shared");
  // A write lock held by another process conflicts with the shared lock a deny-write open wants,
  // which gives 32, the sharing violation. A foreign read lock can stand beside a shared one, so
  // shared.zip still opens.
  fake.fs.SetForeignLock("/d/locked.zip", FakeFs::ForeignLock::kWrite);
  fake.fs.SetForeignLock("/d/shared.zip", FakeFs::ForeignLock::kRead);
  Start();
  struct Case {
    std::string name;
    OpenMode mode;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"D:\\RW.ZIP", OpenMode::kRead, 0},
      {"D:\\RW.ZIP", OpenMode::kWrite, 0},
      {"D:\\RW.ZIP", OpenMode::kReadWrite, 0},
      {"D:\\RO.ZIP", OpenMode::kRead, 0},
      {"D:\\RO.ZIP", OpenMode::kReadDenyWrite, 0},
      {"D:\\RO.ZIP", OpenMode::kWrite, 5},  // read-only, even for root
      {"D:\\RO.ZIP", OpenMode::kReadWrite, 5},
      {"D:\\LOCKED.ZIP", OpenMode::kRead, 0},  // mode 0 takes no lock
      {"D:\\LOCKED.ZIP", OpenMode::kReadDenyWrite, 32},
      {"D:\\SHARED.ZIP", OpenMode::kReadDenyWrite, 0},
      {"D:\\RW.ZIP", static_cast<OpenMode>(0x03), 12},
      {"D:\\RW.ZIP", static_cast<OpenMode>(0x40), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(c.mode)));
    auto handle = files().Open(c.name, c.mode);
    ASSERT_EQ(handle.ok() ? 0 : handle.error(), c.error);
    if (handle.ok()) {
      EXPECT_TRUE(files().Close(handle.value()).ok());
    }
  }
  // Successful opens were closed in the loop, so a count above 0 would mean that a refused open
  // had left its host file open.
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);
}

TEST_F(FileTest, SharingModeNeedsDosThree) {
  fake.fs.AddFile("/d/a.zip", "a");
  // The version is put in the environment before Start, so that the run begins with it. Under 2.10
  // the deny-write mode is refused with 12, invalid access code, while plain reading still opens
  // the same file.
  fake.process.environment["ZSIFT_DOS_VERSION"] = "2.10";
  Start();
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite).error(), 12);
  auto handle = files().Open("D:\\A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(files().Close(handle.value()).ok());
}

TEST_F(FileTest, HandlesRunOutAtTwentyAsWithFilesTwenty) {
  fake.fs.AddFile("/d/a.zip", "a");
  Start();
  std::vector<DosHandle> open;
  // The loop ends only at a refusal, which must be 4, too many open files. The same file can be
  // opened again and again because plain reading takes no lock.
  while (true) {
    auto handle = files().Open("D:\\A.ZIP", OpenMode::kRead);
    if (!handle.ok()) {
      EXPECT_EQ(handle.error(), 4);
      break;
    }
    open.push_back(handle.value());
  }
  // The opens fill the slots in ascending order, without gaps, from the first file handle to the
  // last one of the table.
  EXPECT_EQ(open.size(), kHandleCount - kFirstFileHandle);
  EXPECT_EQ(open.front(), kFirstFileHandle);
  EXPECT_EQ(open.back(), kHandleCount - 1);
  // A freed handle is given again.
  EXPECT_TRUE(files().Close(open[3]).ok());
  // Install takes the lowest free slot. With the rest of the table full, that is the one just
  // closed, although it lies in the middle.
  auto again = files().Open("D:\\A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), open[3]);
}

TEST_F(FileTest, HostDescriptorLimitIsTooManyOpenFiles) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.SetDescriptorLimit(3);
  Start();
  // No file is open yet, so the handle table has room and the refusal comes from the host. The
  // program sees the same error 4 as for a full table.
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kRead).error(), 4);
}

TEST_F(FileTest, FileTimeInLocalDosWords) {
  // 2001-02-03 04:05:07 UTC: the odd second rounds down.
  fake.fs.AddFile("/d/new.zip", "n", {.mtime_seconds = 981173107});
  fake.fs.AddFile("/d/old.zip", "o", {.mtime_seconds = 100});
  Start();
  auto handle = files().Open("D:\\NEW.ZIP", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  auto when = files().GetFileTime(handle.value());
  ASSERT_TRUE(when.ok());
  // The date word holds the years since 1980 from bit 9, the month from bit 5 and the day below:
  // 21, 2 and 3 make 10819. The time word holds the hour from bit 11, the minutes from bit 5 and
  // the seconds halved, so 7 seconds are stored as 3.
  EXPECT_EQ(when.value().date, ((2001 - 1980) << 9) | (2 << 5) | 3);
  EXPECT_EQ(when.value().time, (4 << 11) | (5 << 5) | 3);
  EXPECT_TRUE(files().Close(handle.value()).ok());

  handle = files().Open("D:\\OLD.ZIP", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  // A host time of 100 seconds lies in 1970, which the date word cannot express, so the earliest
  // DOS date is answered instead.
  when = files().GetFileTime(handle.value());
  ASSERT_TRUE(when.ok());
  EXPECT_EQ(when.value(), (DosFileTime{0, (1 << 5) | 1}));  // 1 January 1980, 00:00:00
  EXPECT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(files().GetFileTime(handle.value()).error(), 6);
}

TEST_F(FileTest, IdentityAndDeviceInformation) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.Link("/d/a.zip", "/d/b.zip");
  fake.fs.AddFile("/d/c.zip", "c");
  Start();
  auto a = files().Open("D:\\A.ZIP", OpenMode::kRead);
  auto b = files().Open("D:\\B.ZIP", OpenMode::kRead);
  auto c = files().Open("D:\\C.ZIP", OpenMode::kReadWrite);
  // The same host file is reached here through another drive, and b.zip is a hard link to it.
  // Identity must follow the host file and not the name or drive, so these three handles agree and
  // c.zip differs.
  auto via_c = files().Open("C:\\D\\A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && via_c.ok());
  auto ia = files().GetFileIdentity(a.value());
  auto ib = files().GetFileIdentity(b.value());
  auto ic = files().GetFileIdentity(c.value());
  auto iv = files().GetFileIdentity(via_c.value());
  ASSERT_TRUE(ia.ok() && ib.ok() && ic.ok() && iv.ok());
  EXPECT_EQ(ia.value(), ib.value());
  EXPECT_EQ(ia.value(), iv.value());
  EXPECT_FALSE(ia.value() == ic.value());

  // Drive D: is 3 in bits 0-5; bit 6 until the file is written.
  auto info = files().GetDeviceInfo(c.value());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value(), 0x40 | 3);
  // The first write sets the handle's written mark, which clears bit 6: 0x43 becomes 3. The handle
  // opened through C: has not been written and keeps the bit, with 2 as its drive.
  ASSERT_TRUE(files().Write(c.value(), std::vector<uint8_t>{'x'}).ok());
  EXPECT_EQ(files().GetDeviceInfo(c.value()).value(), 3);
  EXPECT_EQ(files().GetDeviceInfo(via_c.value()).value(), 0x40 | 2);
  // Neither handle 3 nor handle 19 has an open file here.
  EXPECT_EQ(files().GetDeviceInfo(3).error(), 6);
  EXPECT_EQ(files().GetFileIdentity(19).error(), 6);
  for (auto h : {a, b, c, via_c}) {
    EXPECT_TRUE(files().Close(h.value()).ok());
  }
}

TEST_F(FileTest, ShortHostReadsAreReadOn) {
  const std::string bytes = CountingBytes(5000);
  fake.fs.AddFile("/d/a.zip", bytes);
  // The host now hands over at most 7 bytes a call, so one DOS read of 4096 takes many host reads.
  // A short host answer must not pass for the end of the file: only the second DOS read may be
  // short, with the 904 bytes that remain.
  fake.fs.SetMaxReadBytes(7);
  Start();
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite}) {
    auto handle = files().Open("D:\\A.ZIP", mode);
    ASSERT_TRUE(handle.ok());
    std::vector<uint8_t> buffer(4096);
    auto got = files().Read(handle.value(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 4096);
    got = files().Read(handle.value(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 5000 - 4096);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got.value()), bytes.substr(4096));
    EXPECT_TRUE(files().Close(handle.value()).ok());
  }
}

TEST_F(FileTest, ArchiveWalkCostsOneHostReadPerSmallArchive) {
  fake.fs.AddFile("/d/a.zip", CountingBytes(2540));
  Start();
  // The counts start after Start, so that the host calls made while starting are left out of the
  // totals below.
  fake.fs.ResetCalls();
  auto handle = files().Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(handle.ok());
  std::vector<uint8_t> header(30);
  std::vector<uint8_t> name(12);
  // Three members: header, name, a seek over extra field and data.
  for (int member = 0; member < 3; ++member) {
    ASSERT_EQ(files().Read(handle.value(), header).value(), 30);
    ASSERT_EQ(files().Read(handle.value(), name).value(), 12);
    // Each member takes 30 + 12 + 800 = 842 bytes. The seek only moves the position, and the next
    // header is still answered from the bytes read ahead, so no host seek or further host read is
    // needed.
    ASSERT_TRUE(files().Seek(handle.value(), 800, SeekOrigin::kCurrent).ok());
  }
  // The central directory's signature, read at the end as a short read.
  ASSERT_EQ(files().Read(handle.value(), header).value(), 2540 - 3 * 842);
  EXPECT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kOpen), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kRead), 2u);  // the file, then the end
  EXPECT_EQ(fake.fs.Calls(HostOp::kSeek), 0u);
  // The read lease of the deny-write open stands in for the shared lock.
  EXPECT_EQ(fake.fs.Calls(HostOp::kTakeReadLease), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kLockShared), 0u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kClose), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kSync), 0u);  // nothing written, nothing to commit
}

}  // namespace
}  // namespace platform
