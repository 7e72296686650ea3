// Create, write, commit on close, date and time of a handle, delete and
// rename on the fake host.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/disk/dos_time.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"

namespace platform {
namespace {

using WriteTest = FakeDiskTest;

// The bytes are copied, so the result does not depend on the text. A literal passed here ends at
// its first zero byte, because it becomes a string_view without a length.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Success becomes 0, so a table of cases can hold expected errors and successes in one column.
template <class T>
uint16_t ErrorOf(const DosResult<T>& result) {
  return result.ok() ? 0 : result.error();
}

TEST_F(WriteTest, CreateWriteStampAndCloseCommits) {
  Start();
  auto handle = files().Create("D:\\NEW.ZIP", 0);
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(files().GetDeviceInfo(handle.value()).value(), 0x40 | 3);
  ASSERT_EQ(files().Write(handle.value(), Bytes("hello ")).value(), 6);
  ASSERT_EQ(files().Write(handle.value(), Bytes("world")).value(), 5);
  // Packed DOS form, the time first. Seconds are kept halved, so 15 means 30 seconds, and years
  // count from 1980, so 25 means 2005. A stamp in this form has no odd second to lose, which is
  // why the conversion back from the host's time can be compared for equality.
  const DosFileTime when{(13 << 11) | (14 << 5) | 15, (25 << 9) | (6 << 5) | 7};
  ASSERT_TRUE(files().SetFileTime(handle.value(), when).ok());
  // The time set stays on the handle until the close.
  EXPECT_EQ(files().GetFileTime(handle.value()).value(), when);
  // Clears the counts after the writes and SetFileTime, so the one stamp and the one sync below
  // are the work of Close.
  fake.fs.ResetCalls();
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kSetModificationTime), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kSync), 1u);
  EXPECT_EQ(fake.fs.FileBytes("/d/NEW.ZIP"), "hello world");
  EXPECT_EQ(fake.fs.StatOf("/d/NEW.ZIP")->mtime_seconds, HostTimeFromDos(when));
  EXPECT_EQ(DosTimeFromHost(fake.fs.StatOf("/d/NEW.ZIP")->mtime_seconds), when);
}

int g_critical_errors = 0;
// The counter is a global because the handler is a plain function pointer and cannot carry state.
// It answers kFail, so a call that does ask comes back with an error and the count shows that it
// asked.
CritAction CountingHandler(const CritErrorInfo&) {
  ++g_critical_errors;
  return CritAction::kFail;
}

TEST_F(WriteTest, AStampTheHostRefusesAtTheCloseIsNotExamined) {
  Start();
  core().crit_vector = &CountingHandler;
  const DosFileTime when{(13 << 11) | (14 << 5) | 15, (25 << 9) | (6 << 5) | 7};
  // Each pass creates the same name again, which empties the file the pass before left behind. The
  // counter starts from 0 each time, so a critical error is charged to the errno that caused it.
  for (int host_error : {EPERM, EACCES, EIO, EROFS}) {
    const std::string context = "errno " + std::to_string(host_error);
    g_critical_errors = 0;
    auto handle = files().Create("D:\\NEW.ZIP", 0);
    ASSERT_TRUE(handle.ok()) << context;
    ASSERT_EQ(files().Write(handle.value(), Bytes("hello")).value(), 5) << context;
    ASSERT_TRUE(files().SetFileTime(handle.value(), when).ok()) << context;
    fake.fs.ResetCalls();
    // Set up after SetFileTime, which only keeps the stamp on the handle, so the failure meets the
    // host call made by Close. The count of 1 below also shows that the refused stamp is not tried
    // again.
    fake.fs.FailNext(HostOp::kSetModificationTime, host_error);
    // The file is still committed and closed, and nobody is asked.
    EXPECT_TRUE(files().Close(handle.value()).ok()) << context;
    EXPECT_EQ(fake.fs.Calls(HostOp::kSetModificationTime), 1u) << context;
    EXPECT_EQ(fake.fs.Calls(HostOp::kSync), 1u) << context;
    EXPECT_EQ(fake.fs.OpenFileCount(), 0) << context;
    EXPECT_EQ(g_critical_errors, 0) << context;
    EXPECT_EQ(fake.fs.FileBytes("/d/NEW.ZIP"), "hello") << context;
    EXPECT_NE(fake.fs.StatOf("/d/NEW.ZIP")->mtime_seconds, HostTimeFromDos(when)) << context;
  }
}

TEST_F(WriteTest, CreateEmptiesAnExistingFileKeepingItsHostName) {
  fake.fs.AddFile("/d/old.zip", "old bytes");
  Start();
  auto handle = files().Create("D:\\OLD.ZIP", 0);
  ASSERT_TRUE(handle.ok());
  // The old bytes are gone as soon as Create returns, not first at the close.
  EXPECT_EQ(fake.fs.FileBytes("/d/old.zip"), "");
  ASSERT_TRUE(files().Close(handle.value()).ok());
  // The DOS name matches the host's lower-case name, so the existing file is used again. A second
  // entry OLD.ZIP here would mean that the match had failed.
  EXPECT_EQ(fake.fs.Names("/d"), std::vector<std::string>{"old.zip"});
}

// A write of no bytes makes the position the file's size, as on DOS:
// shorter, or longer with zeros.
TEST_F(WriteTest, AWriteOfNoBytesSetsTheSizeToThePosition) {
  Start();
  auto handle = files().Create("D:\\CUT.ZIP", 0);
  ASSERT_TRUE(handle.ok());
  ASSERT_EQ(files().Write(handle.value(), Bytes("0123456789")).value(), 10);
  // Position 4 of 10 bytes cuts the file to "0123"; position 6 of the 4 left then adds two zeros.
  // Both sizes are checked on the host before the close, so a write of no bytes cannot wait among
  // collected ones.
  ASSERT_EQ(files().Seek(handle.value(), 4, SeekOrigin::kStart).value(), 4u);
  EXPECT_EQ(files().Write(handle.value(), {}).value(), 0);
  EXPECT_EQ(fake.fs.FileBytes("/d/CUT.ZIP"), "0123");
  ASSERT_EQ(files().Seek(handle.value(), 6, SeekOrigin::kStart).value(), 6u);
  EXPECT_EQ(files().Write(handle.value(), {}).value(), 0);
  // The length is given because the literal contains zeros; without it the string would end after
  // "0123".
  EXPECT_EQ(fake.fs.FileBytes("/d/CUT.ZIP"), std::string("0123\0\0", 6));
  EXPECT_EQ(files().Seek(handle.value(), 0, SeekOrigin::kEnd).value(), 6u);
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/d/CUT.ZIP"), std::string("0123\0\0", 6));
}

TEST_F(WriteTest, CreateRefusals) {
  fake.fs.AddFile("/d/ro.zip", "ro", {.mode = 0444});
  fake.fs.AddDir("/d/dir");
  fake.fs.AddFile("/d/wlock.zip", "w");
  fake.fs.AddFile("/d/rlock.zip", "r");
  fake.fs.SetForeignLock("/d/wlock.zip", FakeFs::ForeignLock::kWrite);
  fake.fs.SetForeignLock("/d/rlock.zip", FakeFs::ForeignLock::kRead);
  Start();
  // The errors are DOS's own: 3 is path not found, 5 access denied and 32 a sharing violation. A
  // wildcard, an unknown drive and a directory name with a backslash at its end all count as a bad
  // path, while an existing directory or the root is access denied.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"D:\\RO.ZIP", 5},     {"D:\\DIR", 5},          {"D:\\WLOCK.ZIP", 32},
      {"D:\\RLOCK.ZIP", 32}, {"D:\\NODIR\\A.ZIP", 3}, {"D:\\*.ZIP", 3},
      {"D:\\A?.ZIP", 3},     {"Q:\\A.ZIP", 3},        {"D:\\", 5},
      {"D:\\DIR\\", 3},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf(files().Create(name, 0)), error);
  }
  // Refusing is not enough, since Create empties an existing file: the refusal has to come before
  // anything is cut. The open count catches a host file that was opened to test its lock and then
  // left open.
  EXPECT_EQ(fake.fs.FileBytes("/d/ro.zip"), "ro");
  EXPECT_EQ(fake.fs.FileBytes("/d/wlock.zip"), "w");
  EXPECT_EQ(fake.fs.FileBytes("/d/rlock.zip"), "r");
  EXPECT_EQ(fake.fs.OpenFileCount(), 0);
}

TEST_F(WriteTest, CreateWithReadOnlyAttributeGivesAWritableHandle) {
  Start();
  auto handle = files().Create("D:\\RO.ZIP", attr::kReadOnly);
  ASSERT_TRUE(handle.ok());
  // The attribute holds for later opens and not for the handle that made the file, so this write
  // must succeed. After the close none of the host's three write bits is left, and a second create
  // is refused with 5.
  EXPECT_EQ(files().Write(handle.value(), Bytes("x")).value(), 1);
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.StatOf("/d/RO.ZIP")->mode & 0222, 0u);
  EXPECT_EQ(files().Create("D:\\RO.ZIP", 0).error(), 5);
}

TEST_F(WriteTest, CreateNewCopyRefusesAnyExistingNameAndRegistersItsCleanup) {
  // Each file to remove by its name in the directory held open for it.
  auto cleanup_paths = [this] {
    std::vector<std::string> paths;
    for (const auto& c : fake.process.cleanups) {
      paths.push_back(fake.fs.DescriptorPath(c.dir_fd) + "/" + c.name);
    }
    return paths;
  };
  fake.fs.AddFile("/d/there.zip", "there");
  fake.fs.AddDir("/d/sub");
  Start();
  // 80 is DOS's "file exists". Both spellings meet the host file there.zip, so the check ignores
  // case as the other calls do. A refused create must leave no cleanup behind, or the cleanup
  // would later remove a file that was there before.
  EXPECT_EQ(testing::MakeNew(files(), "D:\\THERE.ZIP", "D:\\THERE.ZIP").error(), 80);
  EXPECT_EQ(testing::MakeNew(files(), "D:\\there.zip", "D:\\THERE.ZIP").error(), 80);
  EXPECT_EQ(testing::MakeNew(files(), "D:\\NODIR\\X.TMP", "D:\\THERE.ZIP").error(), 3);
  EXPECT_TRUE(cleanup_paths().empty());

  auto a = testing::MakeNew(files(), "D:\\A.TMP", "D:\\THERE.ZIP");
  auto b = testing::MakeNew(files(), "D:\\SUB\\B.TMP", "D:\\THERE.ZIP");
  ASSERT_TRUE(a.ok() && b.ok());
  // The entries keep the order of creation and use the host's names: the directory is the existing
  // "sub", while the new file keeps the capitals it was asked for.
  EXPECT_EQ(cleanup_paths(), (std::vector<std::string>{"/d/A.TMP", "/d/sub/B.TMP"}));
  EXPECT_EQ(testing::MakeNew(files(), "D:\\A.TMP", "D:\\THERE.ZIP").error(), 80);
  // A close does not end the cleanup: B.TMP is still listed after its own close, and its entry
  // goes only with the delete below. A.TMP loses its entry through the rename.
  ASSERT_TRUE(files().Close(a.value()).ok());
  ASSERT_TRUE(files().Close(b.value()).ok());
  // Renamed into place, the file is no longer a half-written one.
  ASSERT_TRUE(files().Rename("D:\\A.TMP", "D:\\A.ZIP", RenameMode::kReplaceExisting).ok());
  EXPECT_EQ(cleanup_paths(), std::vector<std::string>{"/d/sub/B.TMP"});
  ASSERT_TRUE(files().Delete("D:\\SUB\\B.TMP").ok());
  EXPECT_TRUE(cleanup_paths().empty());
}

TEST_F(WriteTest, FullDiskStoresWhatItCouldWithoutAnError) {
  fake.fs.AddDir("/small");
  fake.fs.Mount("/small", {.capacity = 10});
  fake.process.environment["ZSIFT_DRIVE_E"] = "/small";
  Start();
  auto handle = files().Create("E:\\A.ZIP", 0);
  ASSERT_TRUE(handle.ok());
  auto stored = files().Write(handle.value(), Bytes("0123456"));
  // A full disk is no error for a DOS write; the caller sees it only in a count smaller than it
  // asked for. Of 10 bytes, 7 go to the first write and 3 of the 9 to the second, and the third
  // stores 0 and still succeeds.
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), 7);
  stored = files().Write(handle.value(), Bytes("789abcdef"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), 3);
  stored = files().Write(handle.value(), Bytes("more"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), 0);
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/small/A.ZIP"), "0123456789");
}

TEST_F(WriteTest, PlannedDiskFullStoresNothing) {
  Start();
  auto handle = files().Create("D:\\A.ZIP", 0);
  ASSERT_TRUE(handle.ok());
  // The plan names the second and third write calls. Both host errors, a full disk and a used-up
  // quota, must come out as a count of 0 without an error. The position does not move for them, so
  // "jkl" lands right behind "abc".
  faults().Fail(0x40, 2, ENOSPC);
  faults().Fail(0x40, 3, EDQUOT);
  EXPECT_EQ(files().Write(handle.value(), Bytes("abc")).value(), 3);
  EXPECT_EQ(files().Write(handle.value(), Bytes("def")).value(), 0);
  EXPECT_EQ(files().Write(handle.value(), Bytes("ghi")).value(), 0);
  EXPECT_EQ(files().Write(handle.value(), Bytes("jkl")).value(), 3);
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/d/A.ZIP"), "abcjkl");
}

TEST_F(WriteTest, WritesNeedAWritableHandleAndGoToThePosition) {
  fake.fs.AddFile("/d/a.zip", "0123456789");
  Start();
  auto reader = files().Open("D:\\A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(files().Write(reader.value(), Bytes("x")).error(), 5);
  auto writer = files().Open("D:\\A.ZIP", OpenMode::kWrite);
  ASSERT_TRUE(writer.ok());
  std::vector<uint8_t> buffer(4);
  // The open mode limits both directions: the read-only handle may not write, and the write-only
  // handle may not read. Both are refused with 5, access denied.
  EXPECT_EQ(files().Read(writer.value(), buffer).error(), 5);
  ASSERT_TRUE(files().Seek(writer.value(), 4, SeekOrigin::kStart).ok());
  ASSERT_EQ(files().Write(writer.value(), Bytes("ab")).value(), 2);
  EXPECT_EQ(files().Seek(writer.value(), 0, SeekOrigin::kCurrent).value(), 6u);
  // The file is still 10 bytes long, so two past the end is position 12. The write of "Z" makes 13
  // bytes, with zeros at 10 and 11, and the expected string needs its explicit length because of
  // them.
  ASSERT_TRUE(files().Seek(writer.value(), 2, SeekOrigin::kEnd).ok());
  ASSERT_EQ(files().Write(writer.value(), Bytes("Z")).value(), 1);
  EXPECT_TRUE(files().Close(writer.value()).ok());
  EXPECT_TRUE(files().Close(reader.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/d/a.zip"), std::string("0123ab6789\0\0Z", 13));
  // 6 is DOS's invalid handle. It is given for a number that was not handed out here as well as
  // for 3, which lies below the handles given to files.
  EXPECT_EQ(files().Write(9, Bytes("x")).error(), 6);
  EXPECT_EQ(files().Write(3, Bytes("x")).error(), 6);
}

TEST_F(WriteTest, DeleteAndItsRefusals) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.AddFile("/d/ro.zip", "ro", {.mode = 0444});
  fake.fs.AddFile("/d/rlock.zip", "r");
  fake.fs.AddDir("/d/dir");
  fake.fs.SetForeignLock("/d/rlock.zip", FakeFs::ForeignLock::kRead);
  Start();
  // The order matters: the first case deletes A.ZIP, so the second finds nothing and gets 2. A
  // wildcard is 2 here, file not found, where Create answers 3, and an empty name is 3.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"D:\\A.ZIP", 0},  {"D:\\A.ZIP", 2}, {"D:\\NODIR\\A.ZIP", 3},
      {"D:\\RO.ZIP", 5}, {"D:\\DIR", 5},   {"D:\\RLOCK.ZIP", 32},
      {"D:\\*.ZIP", 2},  {"", 3},          {"Q:\\A.ZIP", 3},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files().Delete(name).error(), error);
  }
  // Only a.zip is gone, so the refused deletes have left the read-only file, the locked one and
  // the directory in place.
  EXPECT_EQ(fake.fs.Names("/d"), (std::vector<std::string>{"ro.zip", "rlock.zip", "dir"}));
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kRead).error(), 2);
}

TEST_F(WriteTest, RenameAndItsRefusals) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.AddFile("/d/b.zip", "b");
  fake.fs.AddFile("/d/ro.zip", "ro", {.mode = 0444});
  fake.fs.AddFile("/d/wlock.zip", "w");
  fake.fs.AddDir("/d/dir");
  fake.fs.AddDir("/e");
  fake.fs.SetForeignLock("/d/wlock.zip", FakeFs::ForeignLock::kWrite);
  fake.process.environment["ZSIFT_DRIVE_E"] = "/e";
  Start();
  struct Case {
    std::string from;
    std::string to;
    RenameMode mode;
    uint16_t error;
  };
  const auto fail = RenameMode::kFailIfExists;
  const auto replace = RenameMode::kReplaceExisting;
  // The cases share one disk and run in order. The refusals come first and must leave a.zip where
  // it is, because the last two move it: into DIR, and from there over B.ZIP. 17 is DOS's "not
  // same device", 32 a sharing violation.
  const std::vector<Case> cases = {
      {"D:\\A.ZIP", "D:\\B.ZIP", fail, 5},
      {"D:\\A.ZIP", "D:\\RO.ZIP", replace, 5},
      {"D:\\A.ZIP", "D:\\DIR", replace, 5},
      {"D:\\A.ZIP", "D:\\WLOCK.ZIP", replace, 32},
      {"D:\\A.ZIP", "E:\\A.ZIP", replace, 17},
      {"D:\\A.ZIP", "C:\\E\\A.ZIP", fail, 17},  // another drive, even onto the same host
      {"D:\\MISSING", "D:\\X", fail, 2},
      {"D:\\NODIR\\A.ZIP", "D:\\X", fail, 3},
      {"D:\\A.ZIP", "D:\\NODIR\\X", fail, 3},
      {"D:\\A.ZIP", "D:\\X*", fail, 3},
      {"D:\\A.ZIP", "D:\\DIR\\A.ZIP", fail, 0},
      {"D:\\DIR\\A.ZIP", "D:\\B.ZIP", replace, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.to);
    EXPECT_EQ(files().Rename(c.from, c.to, c.mode).error(), c.error);
  }
  // The replacing rename took b.zip's place under its host name.
  EXPECT_EQ(fake.fs.FileBytes("/d/b.zip"), "a");
  // Neither the old name nor a second entry in capitals may remain. The file went through DIR on
  // its way, so that directory must be empty again.
  EXPECT_FALSE(fake.fs.Exists("/d/a.zip"));
  EXPECT_FALSE(fake.fs.Exists("/d/B.ZIP"));
  EXPECT_EQ(fake.fs.FileBytes("/d/ro.zip"), "ro");
  EXPECT_EQ(fake.fs.Names("/d/dir"), std::vector<std::string>{});
}

TEST_F(WriteTest, ReplacingRenameCommitsTheTargetDirectory) {
  fake.fs.AddFile("/d/sub/x.tmp", "new");
  fake.fs.AddFile("/d/out/x.zip", "old");
  Start();
  fake.fs.ResetCalls();
  ASSERT_TRUE(
      files().Rename("D:\\SUB\\X.TMP", "D:\\OUT\\X.ZIP", RenameMode::kReplaceExisting).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kRename), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kSyncDir), 1u);
  EXPECT_EQ(fake.fs.FileBytes("/d/out/x.zip"), "new");
  fake.fs.ResetCalls();
  // A rename that replaces nothing is not followed by a directory sync. The counts were cleared
  // again above, so the 0 belongs to this call alone.
  ASSERT_TRUE(files().Rename("D:\\OUT\\X.ZIP", "D:\\OUT\\Y.ZIP", RenameMode::kFailIfExists).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kSyncDir), 0u);
}

TEST_F(WriteTest, ADirectoryTheHostCannotSyncAfterAReplacingRenameIsNoFailure) {
  struct Case {
    int host_error;
    uint16_t error;  // 83: a device error failed by the default handler
    std::string name;
  };
  // EINVAL and ENOTSUP mean that the host cannot sync a directory at all, and the rename counts as
  // done. EIO is a real device error, which goes to the critical error handler and comes back as a
  // failure.
  const Case cases[] = {{EINVAL, 0, "A"}, {ENOTSUP, 0, "B"}, {EIO, dos_error::kFailOnInt24, "C"}};
  // Each case has its own pair of files, because a rename uses up its source.
  for (const Case& c : cases) {
    fake.fs.AddFile("/d/sub/" + c.name + ".tmp", "new");
    fake.fs.AddFile("/d/out/" + c.name + ".zip", "old");
  }
  Start();
  for (const Case& c : cases) {
    const std::string context = "errno " + std::to_string(c.host_error);
    // Set up again for each case, just before the rename whose directory sync it is to fail.
    fake.fs.FailNext(HostOp::kSyncDir, c.host_error);
    EXPECT_EQ(files()
                  .Rename("D:\\SUB\\" + c.name + ".TMP", "D:\\OUT\\" + c.name + ".ZIP",
                          RenameMode::kReplaceExisting)
                  .error(),
              c.error)
        << context;
    // The name has changed either way.
    EXPECT_EQ(fake.fs.FileBytes("/d/out/" + c.name + ".zip"), "new") << context;
    // The sync comes after the rename, so even the case that answers 83 has moved the file. A
    // caller cannot take that error to mean that the old name is still there.
    EXPECT_FALSE(fake.fs.Exists("/d/sub/" + c.name + ".tmp")) << context;
  }
}

}  // namespace
}  // namespace platform
