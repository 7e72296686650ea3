// The handle table on the test host: which handle a file gets, the space
// an open takes, what the files open at once owe one another (collected
// bytes written before another looks, read-ahead dropped after a write, the
// leases this machine's own writers break), and what a close and the end
// of the machine do with a file.
#include "platform/disk/handle_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/disk/dos_time.h"
#include "testing/disk_parts.h"

namespace platform {
namespace {

class HandleTableTest : public DiskPartTest {
 protected:
  HandleTableTest() { fs.AddDir("/d"); }

  // Installs a file opened on the host as `path` (created, when `create`
  // flags say so) with DOS's access.
  DosHandle Open(const std::string& path, unsigned flags, BufferedFile::Mode mode) {
    auto fd = fs.Open(path, flags, 0644);
    EXPECT_TRUE(fd.ok()) << path;
    std::unique_ptr<OpenFile> file = table.NewFile(fd.value(), 3, mode);
    file->can_read = (flags & host_open::kRead) != 0;
    file->can_write = (flags & host_open::kWrite) != 0;
    file->needs_commit = (flags & host_open::kCreate) != 0;
    file->key = "D:\\" + path.substr(3);
    return table.Install(std::move(file));
  }
  DosHandle Reader(const std::string& path) {
    return Open(path, host_open::kRead, BufferedFile::Mode::kReadAhead);
  }
  DosHandle Writer(const std::string& path) {
    return Open(path, host_open::kRead | host_open::kWrite | host_open::kCreate,
                BufferedFile::Mode::kWriteBehind);
  }
  std::string Read(DosHandle handle, size_t count) {
    std::string bytes(count, '\0');
    auto got = table.Read(handle, {reinterpret_cast<uint8_t*>(bytes.data()), count});
    EXPECT_TRUE(got.ok());
    bytes.resize(got.ok() ? got.value() : 0);
    return bytes;
  }
  void Write(DosHandle handle, std::string_view bytes) {
    auto put = table.Write(handle, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(put.ok());
    ASSERT_EQ(put.value(), bytes.size());
  }

  ReadRecords records;
  HandleTable table{calls, records};
};

TEST_F(HandleTableTest, FilesGetTheFirstFreeHandleFromFiveAndAClosedFilesSpaceServesTheNext) {
  fs.AddFile("/d/a.zip", "archive");
  for (DosHandle expected = kFirstFileHandle; expected < kHandleCount; ++expected) {
    ASSERT_TRUE(table.HasFreeHandle());
    EXPECT_EQ(Reader("/d/a.zip"), expected);
  }
  EXPECT_FALSE(table.HasFreeHandle());
  const OpenFile* seventh = table.File(7);
  ASSERT_TRUE(table.Close(7).ok());
  EXPECT_EQ(table.File(7), nullptr);
  EXPECT_EQ(table.Close(7).error(), dos_error::kInvalidHandle);
  auto fd = fs.Open("/d/a.zip", host_open::kRead, 0);
  ASSERT_TRUE(fd.ok());
  std::unique_ptr<OpenFile> next = table.NewFile(fd.value(), 3, BufferedFile::Mode::kReadAhead);
  EXPECT_EQ(next.get(), seventh) << "the space of the file closed last";
  EXPECT_EQ(next->position, 0u);
  EXPECT_TRUE(next->key.empty());
  EXPECT_EQ(table.Install(std::move(next)), 7);
  // A file not installed gives its descriptor up.
  auto spare = fs.Open("/d/a.zip", host_open::kRead, 0);
  ASSERT_TRUE(spare.ok());
  const int open = fs.OpenFileCount();
  table.GiveUp(table.NewFile(spare.value(), 3, BufferedFile::Mode::kPlain));
  EXPECT_EQ(fs.OpenFileCount(), open - 1);
}

TEST_F(HandleTableTest, TheStandardHandlesAreTheConsoleSidesAndOthersAreNone) {
  uint8_t byte = 0;
  EXPECT_TRUE(table.Read(0, {&byte, 1}).ok());
  EXPECT_EQ(table.Write(1, {&byte, 1}).value(), 1);
  EXPECT_EQ(table.GetDeviceInfo(2).value(), 0x80);
  for (const DosHandle handle : {DosHandle{3}, DosHandle{4}, DosHandle{5}, DosHandle{20}}) {
    EXPECT_EQ(table.Read(handle, {&byte, 1}).error(), dos_error::kInvalidHandle) << handle;
    EXPECT_EQ(table.Write(handle, {&byte, 1}).error(), dos_error::kInvalidHandle) << handle;
    EXPECT_EQ(table.Seek(handle, 0, SeekOrigin::kStart).error(), dos_error::kInvalidHandle);
    EXPECT_EQ(table.Close(handle).error(), dos_error::kInvalidHandle) << handle;
  }
}

// Bytes collected by one handle reach the host before another handle on
// the same file reads it; those of another file wait on.
TEST_F(HandleTableTest, CollectedBytesAreWrittenBeforeAnotherHandleOfTheFileLooks) {
  const DosHandle copy = Writer("/d/copy.zip");
  const DosHandle other = Writer("/d/other.zip");
  Write(copy, "copied");
  Write(other, "waits");
  EXPECT_EQ(fs.FileBytes("/d/copy.zip"), "") << "collected, not yet written";
  const DosHandle reader = Reader("/d/copy.zip");
  EXPECT_EQ(Read(reader, 6), "copied");
  EXPECT_EQ(fs.FileBytes("/d/other.zip"), "");
  table.FlushAllPending();
  EXPECT_EQ(fs.FileBytes("/d/other.zip"), "waits");
}

// A write through one handle shows in the reads of another on the same
// file, as it would without read-ahead; a reader of another file keeps
// what it read ahead.
TEST_F(HandleTableTest, AWriteDropsWhatOtherHandlesOfTheSameFileReadAhead) {
  fs.AddFile("/d/a.zip", "old bytes");
  fs.AddFile("/d/b.zip", "b's bytes");
  const DosHandle reader = Reader("/d/a.zip");
  const DosHandle other = Reader("/d/b.zip");
  EXPECT_EQ(Read(reader, 3), "old");
  EXPECT_EQ(Read(other, 3), "b's");
  const DosHandle writer =
      Open("/d/a.zip", host_open::kRead | host_open::kWrite, BufferedFile::Mode::kPlain);
  Write(writer, "NEW");
  ASSERT_TRUE(table.Seek(reader, 0, SeekOrigin::kStart).ok());
  EXPECT_EQ(Read(reader, 3), "NEW");
  const uint64_t reads = fs.Calls(HostOp::kRead);
  EXPECT_EQ(Read(other, 6), " bytes");
  EXPECT_EQ(fs.Calls(HostOp::kRead), reads) << "answered from what it read ahead";
}

// A lease broken by a writer of this machine itself came from no other
// process: the handle reads on. Only a handle open for writing is a writer.
TEST_F(HandleTableTest, TheLeasesThatThisMachinesOwnWritersBreakAreForgiven) {
  fs.AddFile("/d/a.zip", "archive");
  fs.AddFile("/d/b.zip", "archive");
  const DosHandle reader = Reader("/d/a.zip");
  const DosHandle other = Reader("/d/b.zip");
  static volatile std::sig_atomic_t broken = 1;
  table.File(reader)->lease = &broken;
  table.File(other)->lease = &broken;
  const FileIdentity a = table.GetFileIdentity(reader).value();
  EXPECT_FALSE(table.OwnWriterOpen(a)) << "a reader is no writer";
  const DosHandle writer =
      Open("/d/a.zip", host_open::kRead | host_open::kWrite, BufferedFile::Mode::kPlain);
  EXPECT_TRUE(table.OwnWriterOpen(a));
  table.ForgiveOwnBreaks(a);
  EXPECT_EQ(table.File(reader)->lease, nullptr);
  EXPECT_NE(table.File(other)->lease, nullptr);
  EXPECT_EQ(Read(reader, 7), "archive");
  uint8_t byte = 0;
  EXPECT_EQ(table.Read(other, {&byte, 1}).error(), dos_error::kSharingViolation);
  ASSERT_TRUE(table.Close(writer).ok());
  EXPECT_FALSE(table.OwnWriterOpen(a));
}

// A file that was written is committed at its close, with the time set on
// its handle; one that was only read is not. When the machine goes, what
// is still collected reaches the host and every descriptor is closed,
// without a commit.
TEST_F(HandleTableTest, TheCloseCommitsAWrittenFileAndTheEndClosesTheRestWithout) {
  fs.AddFile("/d/a.zip", "archive");
  const DosHandle reader = Reader("/d/a.zip");
  const DosHandle copy = Writer("/d/copy.zip");
  Write(copy, "copied");
  const DosFileTime when{0x6000, 0x5A21};
  ASSERT_TRUE(table.SetFileTime(copy, when).ok());
  EXPECT_EQ(table.GetFileTime(copy).value().date, when.date) << "kept until the close";
  ASSERT_TRUE(table.Close(reader).ok());
  EXPECT_EQ(fs.Calls(HostOp::kSync), 0u);
  ASSERT_TRUE(table.Close(copy).ok());
  EXPECT_EQ(fs.Calls(HostOp::kSync), 1u);
  EXPECT_EQ(fs.FileBytes("/d/copy.zip"), "copied");
  EXPECT_EQ(fs.StatOf("/d/copy.zip")->mtime_seconds, HostTimeFromDos(when));

  {
    ReadRecords other_records;
    HandleTable ending(calls, other_records);
    auto fd = fs.Open("/d/left.zip", host_open::kWrite | host_open::kCreate, 0644);
    ASSERT_TRUE(fd.ok());
    std::unique_ptr<OpenFile> file =
        ending.NewFile(fd.value(), 3, BufferedFile::Mode::kWriteBehind);
    file->can_write = true;
    const DosHandle left = ending.Install(std::move(file));
    const std::string bytes = "left open";
    ASSERT_TRUE(
        ending.Write(left, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).ok());
  }
  EXPECT_EQ(fs.FileBytes("/d/left.zip"), "left open");
  EXPECT_EQ(fs.Calls(HostOp::kSync), 1u);
  EXPECT_EQ(fs.OpenFileCount(), 0);
}

}  // namespace
}  // namespace platform
