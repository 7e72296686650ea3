// The fake's own test API: what no real file system can be made to show on
// demand (listing order, short reads, a disk that fills at a chosen byte,
// faults, call counts, the standard streams, the clock). What it shares
// with the real host is shown by hostfs_conformance_test.cpp.
#include "testing/fake/fake_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace host_open;

// The span borrows the characters and copies nothing, so it must not outlive the text it was made
// from. The length comes from the string_view: a literal passed here ends at its first NUL, and an
// empty one gives an empty span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Goes through ListDir, a host call that the fake counts. Names, the fake's own helper, gives the
// same order without being counted, so a test that checks call counts has to choose between the
// two with care.
std::vector<std::string> Listed(FakeFs& fs, const std::string& dir) {
  std::vector<std::string> names;
  const auto list = fs.ListDir(dir);
  EXPECT_TRUE(list.ok()) << dir << ": errno " << list.error();
  for (const HostDirEntry& e : list.value()) names.push_back(e.name);
  return names;
}

// A failed open is recorded as a test failure but does not stop the test. The caller then gets -1,
// so the calls that follow fail on a bad descriptor and the first message is the one to read.
int OpenOk(FakeFs& fs, const std::string& path, unsigned flags) {
  auto fd = fs.Open(path, flags, 0644);
  EXPECT_TRUE(fd.ok()) << path << ": errno " << fd.error();
  return fd.ok() ? fd.value() : -1;
}

using Names = std::vector<std::string>;

// Entries made by the helpers and by host calls mix in one order. beta comes after mid, and the
// capital letters of ALPHA.ZIP do not move it, so no sorting can be hiding behind the result.
TEST(FakeFsTest, DirectoriesListInCreationOrder) {
  FakeFs fs;
  fs.AddFile("/d/zeta.zip", "1");
  fs.AddFile("/d/ALPHA.ZIP", "2");
  fs.AddDir("/d/mid");
  ASSERT_TRUE(fs.MakeDir("/d/beta", 0755).ok());
  const int fd = OpenOk(fs, "/d/Gamma.zip", kWrite | kCreate);
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(Listed(fs, "/d"), (Names{"zeta.zip", "ALPHA.ZIP", "mid", "beta", "Gamma.zip"}));
  EXPECT_EQ(fs.Names("/d"), Listed(fs, "/d"));

  // Overwriting keeps the place; a rename to a new name goes to the end; one
  // that replaces another entry takes that entry's place.
  fs.AddFile("/d/zeta.zip", "again");
  // The last argument is true further down, where the target already exists, and false here, where
  // the new name is free.
  EXPECT_TRUE(fs.Rename("/d/ALPHA.ZIP", "/d/omega.zip", false).ok());
  EXPECT_EQ(Listed(fs, "/d"), (Names{"zeta.zip", "mid", "beta", "Gamma.zip", "omega.zip"}));
  EXPECT_TRUE(fs.Rename("/d/omega.zip", "/d/zeta.zip", true).ok());
  EXPECT_EQ(Listed(fs, "/d"), (Names{"zeta.zip", "mid", "beta", "Gamma.zip"}));
  // The bytes are those of the former ALPHA.ZIP, which came here by way of omega.zip. The entry
  // keeps the place of the old zeta.zip while its content is that of the renamed file.
  EXPECT_EQ(fs.FileBytes("/d/zeta.zip"), "2");
  // Unlink refuses a directory, which is why mid is still in the list checked below.
  EXPECT_EQ(fs.Unlink("/d/mid").error(), EISDIR);
  EXPECT_TRUE(fs.Unlink("/d/Gamma.zip").ok());
  EXPECT_EQ(Listed(fs, "/d"), (Names{"zeta.zip", "mid", "beta"}));
}

TEST(FakeFsTest, MaxReadBytesForcesShortReadsOfRegularFilesOnly) {
  FakeFs fs;
  fs.AddFile("/f", "0123456789");
  // The limit of 3 is smaller than the 8-byte buffer, so it is the limit and not the buffer that
  // cuts each read.
  fs.SetMaxReadBytes(3);
  const int fd = OpenOk(fs, "/f", kRead);
  uint8_t buffer[8];
  std::vector<size_t> counts;
  // A short count does not mean the end of the file; a count of 0 does. Ten bytes in steps of
  // three give 3, 3, 3, 1 and then 0, and the 0 is recorded before the loop ends.
  for (;;) {
    const size_t n = fs.Read(fd, buffer).value();
    counts.push_back(n);
    if (n == 0) break;
  }
  EXPECT_EQ(counts, (std::vector<size_t>{3, 3, 3, 1, 0}));
  EXPECT_EQ(fs.Seek(fd, 8, SEEK_SET).value(), 8);
  EXPECT_EQ(fs.Read(fd, buffer).value(), 2u) << "the end comes before the limit";
  EXPECT_TRUE(fs.Close(fd).ok());
  // A limit of 0 means no limit, not reads of nothing. The next read is bounded by the buffer
  // again and takes 8 of the 10 bytes.
  fs.SetMaxReadBytes(0);
  const int again = OpenOk(fs, "/f", kRead);
  EXPECT_EQ(fs.Read(again, buffer).value(), 8u);
  EXPECT_TRUE(fs.Close(again).ok());
}

TEST(FakeFsTest, CapacityStoresWhatFitsAndCountsOnlyGrowth) {
  FakeFs fs;
  fs.AddDir("/disk");
  fs.AddFile("/disk/old", "1234");  // already there: moves into the mount
  fs.Mount("/disk", {.capacity = 10});
  // The capacity of 10 less the 4 bytes of old, which lay under the path before the mount was
  // made.
  EXPECT_EQ(fs.FreeBytes("/disk"), 6u);
  // The root has no capacity set, and that is told apart from a full disk: there is no value at
  // all instead of 0.
  EXPECT_EQ(fs.FreeBytes("/"), std::nullopt);

  const int fd = OpenOk(fs, "/disk/new", kWrite | kCreate);
  EXPECT_EQ(fs.Write(fd, Bytes("abcd")).value(), 4u);
  // Ten bytes less 4 for old and 4 for abcd leave room for 2, so only ef is stored. A writer must
  // look at the count, since the call reports success; the error comes with the next write, when
  // nothing fits.
  EXPECT_EQ(fs.Write(fd, Bytes("efghij")).value(), 2u) << "what fits is stored";
  EXPECT_EQ(fs.Write(fd, Bytes("k")).error(), ENOSPC);
  EXPECT_EQ(fs.Write(fd, Bytes("")).value(), 0u) << "an empty write is no error";
  EXPECT_EQ(fs.Seek(fd, 0, SEEK_SET).value(), 0);
  // The disk is full, but the file is already 6 bytes long and these 6 bytes land on the old ones.
  // Space is charged for growth of the file, not for bytes written.
  EXPECT_EQ(fs.Write(fd, Bytes("ABCDEF")).value(), 6u) << "overwriting takes no space";
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(fs.FileBytes("/disk/new"), "ABCDEF");
  EXPECT_EQ(fs.FreeBytes("/disk"), 0u);

  // Space comes back when the last name and the last descriptor are gone.
  const int holder = OpenOk(fs, "/disk/old", kRead);
  // The name goes, but the descriptor in holder keeps the file alive, so its 4 bytes are not free
  // until the close below.
  EXPECT_TRUE(fs.Unlink("/disk/old").ok());
  EXPECT_EQ(fs.FreeBytes("/disk"), 0u);
  EXPECT_TRUE(fs.Close(holder).ok());
  EXPECT_EQ(fs.FreeBytes("/disk"), 4u);

  // A gap left by a seek past the end takes space as well (the fake keeps
  // no sparse files).
  const int gap = OpenOk(fs, "/disk/new", kWrite);
  // The seek itself succeeds and takes no space. The write then fails because the file, now 6
  // bytes with 4 free, can grow to 10 at most, and offset 12 lies beyond that.
  EXPECT_EQ(fs.Seek(gap, 12, SEEK_SET).value(), 12);
  EXPECT_EQ(fs.Write(gap, Bytes("z")).error(), ENOSPC);
  EXPECT_EQ(fs.Seek(gap, 9, SEEK_SET).value(), 9);
  // From offset 9 the gap at offsets 6 to 8 takes 3 of the 4 free bytes and the first z takes the
  // last one. The second z does not fit, hence a count of 1.
  EXPECT_EQ(fs.Write(gap, Bytes("zz")).value(), 1u);
  EXPECT_TRUE(fs.Close(gap).ok());
  // The length is passed explicitly because the string would otherwise end at the first of the
  // zero bytes that fill the gap.
  EXPECT_EQ(fs.FileBytes("/disk/new"), std::string("ABCDEF\0\0\0z", 10));
  const int trunc = OpenOk(fs, "/disk/new", kWrite | kTruncate);
  // Truncation happens in the open itself, so all 10 bytes are free while the descriptor is still
  // open.
  EXPECT_EQ(fs.FreeBytes("/disk"), 10u);
  EXPECT_TRUE(fs.Close(trunc).ok());
}

TEST(FakeFsTest, MountsHaveTheirOwnDeviceAndCanBeRemounted) {
  FakeFs fs;
  fs.AddFile("/a/f", "x");
  fs.AddFile("/b/g", "y");
  // With no device given the fake picks a number, and the checks below want it to differ from that
  // of the root.
  const uint64_t a = fs.Mount("/a", {});
  const uint64_t b = fs.Mount("/b", {.device = 77});
  EXPECT_NE(a, kFakeRootFsDevice);
  EXPECT_EQ(b, 77u);
  EXPECT_EQ(fs.StatOf("/a/f")->device, a);
  EXPECT_EQ(fs.StatOf("/a")->device, a) << "the mount root belongs to the mount";
  EXPECT_EQ(fs.StatOf("/")->device, kFakeRootFsDevice);
  // A rename cannot cross devices even when it may replace its target. Code that meets EXDEV has
  // to copy the file and remove the source instead.
  EXPECT_EQ(fs.Rename("/a/f", "/b/f", true).error(), EXDEV);
  EXPECT_EQ(fs.Rename("/a", "/c", true).error(), EBUSY) << "a mount point stays put";
  // Link is a helper of the test and no host call, so the same crossing of devices is reported as
  // an exception and not as an errno.
  EXPECT_THROW(fs.Link("/a/f", "/b/f"), std::invalid_argument);

  // A file open for writing when its mount turns read-only.
  const int fd = OpenOk(fs, "/a/f", kWrite);
  EXPECT_EQ(fs.Write(fd, Bytes("X")).value(), 1u);
  // The remount keeps the files and the open descriptor too. Calls that would change the file now
  // fail through a descriptor that was opened for writing earlier, while closing it still works.
  EXPECT_EQ(fs.Mount("/a", {.read_only = true}), a) << "a remount keeps the device";
  EXPECT_EQ(fs.Sync(fd).error(), EROFS);
  EXPECT_EQ(fs.Write(fd, Bytes("Y")).error(), EROFS);
  EXPECT_EQ(fs.SetModificationTime(fd, 1, 0).error(), EROFS);
  EXPECT_EQ(fs.Close(fd).ok(), true);
  // A mount with default options over the same path makes it writable again, so the unlink can
  // succeed.
  fs.Mount("/a", {});
  EXPECT_TRUE(fs.Unlink("/a/f").ok());
}

TEST(FakeFsTest, FailNextHitsTheNextCallsOfOneOperation) {
  FakeFs fs;
  fs.AddFile("/f", "abc");
  const int fd = OpenOk(fs, "/f", kRead);
  // The count of 2 is used up by reads alone. The Stat between them neither fails nor takes one of
  // the two faults.
  fs.FailNext(HostOp::kRead, EIO, 2);
  uint8_t buffer[8];
  EXPECT_EQ(fs.Read(fd, buffer).error(), EIO);
  EXPECT_EQ(fs.Stat("/f").ok(), true) << "other operations are not hit";
  EXPECT_EQ(fs.Read(fd, buffer).error(), EIO);
  // All 3 bytes arrive, so the two failed reads left the file position at 0.
  EXPECT_EQ(fs.Read(fd, buffer).value(), 3u) << "a failed read consumed nothing";
  // Without a count the fault hits one call. The second close therefore shows the true state of
  // the descriptor, EBADF, and not EIO again.
  fs.FailNext(HostOp::kClose, EIO);
  EXPECT_EQ(fs.Close(fd).error(), EIO);
  EXPECT_EQ(fs.Close(fd).error(), EBADF) << "a failing close still releases the descriptor";
  EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST(FakeFsTest, FailNthCountsCallsPerPath) {
  FakeFs fs;
  fs.AddFile("/d/a", "a");
  fs.AddFile("/d/b", "b");
  // The number says which call on that path fails, counted from 1. Calls on other paths do not
  // move the count.
  fs.FailNth(HostOp::kOpen, "/d/a", 2, EACCES);
  fs.FailNth(HostOp::kWrite, "/d/b", 1, EIO);
  fs.FailNth(HostOp::kRename, "/d/target", 1, EIO);

  struct Step {
    const char* path;
    int error;
  };
  // The open of /d/b does not count for /d/a, so the third step is the second open of /d/a: its
  // path is reduced to /d/a before it is matched. The fourth step succeeds because the fault is
  // spent.
  const Step opens[] = {{"/d/a", 0}, {"/d/b", 0}, {"/d/../d/a", EACCES}, {"/d/a", 0}};
  for (const Step& s : opens) {
    auto fd = fs.Open(s.path, kRead | kWrite, 0);
    EXPECT_EQ(fd.error(), s.error) << s.path;
    // A failed open leaves no descriptor to write to or close.
    if (!fd.ok()) continue;
    const int expected_write = std::string(s.path) == "/d/b" ? EIO : 0;
    EXPECT_EQ(fs.Write(fd.value(), Bytes("x")).error(), expected_write) << s.path;
    EXPECT_TRUE(fs.Close(fd.value()).ok());
  }
  EXPECT_EQ(fs.FileBytes("/d/b"), "b") << "the failed write stored nothing";
  // The fault was planned for the target, yet it hits although the source is the other name. The
  // source stays in place, and the repeated call below succeeds.
  EXPECT_EQ(fs.Rename("/d/a", "/d/target", false).error(), EIO) << "either name of a rename";
  EXPECT_TRUE(fs.Exists("/d/a"));
  EXPECT_TRUE(fs.Rename("/d/a", "/d/target", false).ok());

  // This fault is planned but never reached, as ClearFaults drops it before the first Stat of that
  // path.
  fs.FailNth(HostOp::kStat, "/d/b", 1, EIO);
  fs.ClearFaults();
  EXPECT_TRUE(fs.Stat("/d/b").ok());
}

TEST(FakeFsTest, CountersCountEveryCallButNotTheTestHelpers) {
  FakeFs fs;
  fs.AddFile("/d/f", "abcdef");
  EXPECT_TRUE(fs.FileBytes("/d/f").has_value());
  EXPECT_TRUE(fs.StatOf("/d/f").has_value());
  fs.Names("/d");
  EXPECT_EQ(fs.TotalCalls(), 0u);

  const int fd = OpenOk(fs, "/d/f", kRead);
  uint8_t buffer[2];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs.Read(fd, buffer).ok());
  EXPECT_TRUE(fs.Seek(fd, 0, SEEK_SET).ok());
  EXPECT_TRUE(fs.FileStat(fd).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  // A call that fails is counted like one that succeeds; this is the single Stat in the table
  // below.
  EXPECT_EQ(fs.Stat("/d/missing").error(), ENOENT);
  EXPECT_TRUE(fs.ListDir("/d").ok());
  EXPECT_FALSE(fs.WorkingDirectory().empty());

  struct Count {
    HostOp op;
    uint64_t calls;
  };
  const Count counts[] = {
      {HostOp::kOpen, 1},     {HostOp::kRead, 3},  {HostOp::kSeek, 1},
      {HostOp::kFileStat, 1}, {HostOp::kClose, 1}, {HostOp::kStat, 1},
      {HostOp::kListDir, 1},  {HostOp::kWrite, 0}, {HostOp::kWorkingDirectory, 1},
  };
  for (const Count& c : counts) {
    EXPECT_EQ(fs.Calls(c.op), c.calls) << HostOpName(c.op);
  }
  // The sum of the table: 1 + 3 + 1 + 1 + 1 + 1 + 1 + 1 = 10. It also guards against calls counted
  // under an operation that the table does not list.
  EXPECT_EQ(fs.TotalCalls(), 10u);
  fs.ResetCalls();
  EXPECT_EQ(fs.TotalCalls(), 0u);
}

TEST(FakeFsTest, RecordedCallsKeepTheOrderAndThePaths) {
  FakeFs fs;
  fs.AddFile("/d/src.zip", "archive");
  fs.AddDir("/out");
  const int before = OpenOk(fs, "/d/src.zip", kRead);  // not recorded: before the switch
  fs.RecordCalls(true);
  const int fd = OpenOk(fs, "/out/tmp", kWrite | kCreate);
  EXPECT_TRUE(fs.Write(fd, Bytes("archive")).ok());
  EXPECT_TRUE(fs.Sync(fd).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_TRUE(fs.Rename("/out/tmp", "/out/src.zip", true).ok());
  // The open of this descriptor came before recording began, but its close is recorded, with the
  // path it was opened by. Calls on a descriptor are logged by path and not by number.
  EXPECT_TRUE(fs.Close(before).ok());
  EXPECT_TRUE(fs.Unlink("/d/src.zip").ok());
  // Switching off stops new records, so the Stat below is missing from the list, but it keeps
  // those already made. Clearing them is a separate step on the log.
  fs.RecordCalls(false);
  EXPECT_TRUE(fs.Stat("/out/src.zip").ok());
  std::vector<std::string> got;
  for (const CallRecord& call : fs.RecordedCalls()) {
    // The layer is checked first because the cast below reads the function number as a HostOp,
    // which has a meaning for host records only.
    EXPECT_EQ(call.layer, CallRecord::Layer::kHost);
    got.push_back(std::string(HostOpName(static_cast<HostOp>(call.function))) + " " +
                  call.arguments);
  }
  const std::vector<std::string> want = {
      "Open /out/tmp",
      "Write /out/tmp",
      "Sync /out/tmp",
      "Close /out/tmp",
      "Rename /out/tmp -> /out/src.zip",
      "Close /d/src.zip",
      "Unlink /d/src.zip",
  };
  EXPECT_EQ(got, want);
  EXPECT_STREQ(HostOpName(HostOp::kSetModificationTime), "SetModificationTime");
  EXPECT_STREQ(HostOpName(HostOp::kWorkingDirectory), "WorkingDirectory");
  fs.log().Clear();
  EXPECT_TRUE(fs.RecordedCalls().empty());
}

// A strict fake tells each call its script does not hold, once per call,
// and answers every call as it would without a script.
TEST(FakeFsTest, AStrictFakeTellsEachUnscriptedCallAndStillAnswersIt) {
  // The entries of the script are path and count limits per operation. A call outside them goes to
  // the callback, which here collects the text; it is not refused.
  FakeFs fs;
  fs.AddFile("/d/a.zip", "zip bytes");
  fs.AddFile("/d/b.zip", "other");
  fs.SetStandardFile(1);
  std::vector<std::string> told;
  fs.Strict(
      {
          {HostOp::kStat},                     // any path, any number of times
          {HostOp::kOpen, "/d/./a.zip", 1},    // paths are taken as the calls name them
          {HostOp::kRead, "/d/a.zip", 2},      // twice, then no more
          {HostOp::kRename, "/d/new.zip", 1},  // a rename matches by either name
          {HostOp::kWrite, ""},                // a standard stream's file
      },
      [&told](const std::string& call) { told.push_back(call); });

  // Three bytes, so that the 9 bytes of a.zip give three full reads. The script allows two of
  // them, and the third is told even though it returns data.
  uint8_t buffer[3];
  EXPECT_EQ(fs.Stat("/d/a.zip").value().size, 9u);
  EXPECT_EQ(fs.Stat("/d/missing").error(), ENOENT);
  const int a = OpenOk(fs, "/d/a.zip", kRead);
  const int b = OpenOk(fs, "/d/b.zip", kRead);                            // told: another path
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fs.Read(a, buffer).value(), 3u);  // the third is told
  EXPECT_EQ(fs.Write(1, Bytes("out")).value(), 3u);
  // The script names the target alone. The source, /d/b.zip, is in no rename entry, and the call
  // still counts as expected.
  EXPECT_TRUE(fs.Rename("/d/b.zip", "/d/new.zip", false).ok());
  EXPECT_TRUE(fs.Unlink("/d/a.zip").ok());  // told, and made all the same
  // The file is called /d/new.zip by now, but the call is told as /d/b.zip, the name the
  // descriptor was opened by.
  EXPECT_EQ(fs.Close(b).error(), 0);        // told
  const std::vector<std::string> want = {
      "Open /d/b.zip",
      "Read /d/a.zip",
      "Unlink /d/a.zip",
      "Close /d/b.zip",
  };
  EXPECT_EQ(told, want);
  EXPECT_FALSE(fs.Exists("/d/a.zip"));
  EXPECT_EQ(fs.FileBytes("/d/new.zip"), "other");
  EXPECT_EQ(fs.StandardBytes(1), "out");

  // A told call counts as any other; the test's own helpers are no host
  // calls; without the script nothing is told.
  EXPECT_EQ(fs.Calls(HostOp::kRead), 3u);
  // Made while the script is still in force, to show that a helper is not told. The unlink and the
  // close come after EndStrict, so the size of told has to stay as it was.
  fs.AddFile("/d/c.zip", "made by the test");
  fs.EndStrict();
  EXPECT_TRUE(fs.Unlink("/d/c.zip").ok());
  EXPECT_EQ(fs.Close(a).error(), 0);
  EXPECT_EQ(told.size(), want.size());
}

// Faults planned, acts of another process and the log meet a strict fake's
// calls as they meet any; a failed call still uses up its time.
TEST(FakeFsTest, AStrictFakeKeepsItsFaultsActsAndLog) {
  FakeFs fs;
  fs.AddFile("/d/a.zip", "archive");
  std::vector<std::string> told;
  fs.Strict({{HostOp::kStat, "/d/a.zip", 1}, {HostOp::kOpen, "/d/a.zip", 1}},
            [&told](const std::string& call) { told.push_back(call); });
  // Script and fault meet on the same call: the first Stat fails with EIO and uses up the single
  // time the script allows. The second one succeeds but is told.
  fs.FailNth(HostOp::kStat, "/d/a.zip", 1, EIO);
  // The action runs inside the next Open, before its result is given, and stands for another
  // process changing the tree at that moment. It may call the helpers of the same fake.
  fs.BeforeNext(HostOp::kOpen, [&fs] { fs.AddFile("/d/late.zip", "came meanwhile"); });
  fs.RecordCalls(true);
  EXPECT_EQ(fs.Stat("/d/a.zip").error(), EIO);
  EXPECT_TRUE(fs.Stat("/d/a.zip").ok());  // told: its one time went to the failed call
  const int fd = OpenOk(fs, "/d/a.zip", kRead);
  EXPECT_TRUE(fs.Exists("/d/late.zip"));
  EXPECT_EQ(told, std::vector<std::string>{"Stat /d/a.zip"});
  // The two Stats and the Open. The AddFile made by the action leaves no record, and the failed
  // call is recorded with its error.
  EXPECT_EQ(fs.RecordedCalls().size(), 3u);
  EXPECT_EQ(fs.RecordedCalls()[0].error, EIO);
  EXPECT_EQ(fs.Close(fd).error(), 0);
}

TEST(FakeFsTest, StandardStreamsAreTerminalNullFileOrClosed) {
  FakeFs fs;
  uint8_t buffer[8];
  // At first all three are the terminal.
  for (int fd = 0; fd <= 2; ++fd) {
    const HostStat st = fs.FileStat(fd).value();
    EXPECT_EQ(st.type, HostFileType::kCharDevice);
    EXPECT_EQ(st.special_device, kFakeTerminalDevice);
  }
  EXPECT_EQ(fs.Write(1, Bytes("to ")).value(), 3u);
  EXPECT_EQ(fs.Write(2, Bytes("screen")).value(), 6u);
  EXPECT_EQ(fs.TerminalBytes(), "to screen");
  // Descriptors 1 and 2 share one terminal, so asking for the bytes of stream 1 also gives what
  // was written to stream 2.
  EXPECT_EQ(fs.StandardBytes(1), "to screen");
  // Reading the terminal gives the end of input at once; the call does not wait.
  EXPECT_EQ(fs.Read(0, buffer).value(), 0u);
  EXPECT_EQ(fs.Seek(1, 0, SEEK_CUR).error(), ESPIPE);
  EXPECT_EQ(fs.Sync(1).error(), EINVAL);

  fs.SetStandardStream(1, FakeFs::StandardStream::kNull);
  EXPECT_EQ(fs.FileStat(1).value().special_device, kFakeNullDevice);
  EXPECT_EQ(fs.Write(1, Bytes("gone")).value(), 4u);
  // The null device accepts a seek but has no position to move, so the answer is 0 whatever offset
  // is asked for.
  EXPECT_EQ(fs.Seek(1, 10, SEEK_SET).value(), 0);
  EXPECT_EQ(fs.StandardBytes(1), "");
  // The text written earlier stays with the terminal after stream 1 has moved elsewhere.
  EXPECT_EQ(fs.TerminalBytes(), "to screen");

  fs.SetStandardFile(0, "typed\r\n");
  EXPECT_EQ(fs.FileStat(0).value().type, HostFileType::kRegular);
  // Five letters and two line-end bytes: \r\n passes through unchanged on reading, as it does on
  // writing further down.
  EXPECT_EQ(fs.Read(0, buffer).value(), 7u);
  EXPECT_EQ(std::string(buffer, buffer + 7), "typed\r\n");

  // The directory is made first, so that the redirected file has a place in the tree.
  fs.AddDir("/out");
  fs.SetStandardPath(1, "/out/log.txt");
  EXPECT_EQ(fs.Write(1, Bytes("line\r\n")).value(), 6u);
  EXPECT_EQ(fs.FileBytes("/out/log.txt"), "line\r\n");
  EXPECT_EQ(fs.StandardBytes(1), "line\r\n");
  EXPECT_EQ(fs.Names("/out"), (Names{"log.txt"})) << "the redirected file is in the tree";

  // A closed stream answers EBADF, and its number is the next one handed out.
  fs.SetStandardStream(2, FakeFs::StandardStream::kClosed);
  EXPECT_EQ(fs.Write(2, Bytes("x")).error(), EBADF);
  EXPECT_EQ(fs.FileStat(2).error(), EBADF);
  EXPECT_EQ(fs.StandardBytes(2), "");
  // Numbers 0 and 1 are still taken, so the lowest free one is 2. An ordinary file can thus end up
  // under the number of the error stream.
  EXPECT_EQ(fs.Open("/out/log.txt", kRead, 0).value(), 2);
  EXPECT_EQ(fs.OpenFileCount(), 0) << "only descriptors above 2 count";
}

TEST(FakeFsTest, DescriptorLimitGivesEmfileBeforeTheNameIsLookedAt) {
  FakeFs fs;
  fs.AddFile("/f", "");
  // The limit bounds the descriptor numbers, 0 to 4, and the three standard streams count towards
  // it. That leaves 3 and 4 for files.
  fs.SetDescriptorLimit(5);
  EXPECT_EQ(OpenOk(fs, "/f", kRead), 3);
  EXPECT_EQ(OpenOk(fs, "/f", kRead), 4);
  EXPECT_EQ(fs.Open("/f", kRead, 0).error(), EMFILE);
  // The missing file would give ENOENT if the name were looked up first. Code that treats ENOENT
  // as a harmless absence must not expect it when descriptors have run out.
  EXPECT_EQ(fs.Open("/missing", kRead, 0).error(), EMFILE);
  EXPECT_EQ(fs.OpenFileCount(), 2);
  EXPECT_TRUE(fs.Close(3).ok());
  EXPECT_EQ(OpenOk(fs, "/f", kRead), 3) << "the lowest free number is reused";
}

TEST(FakeFsTest, TheClockStampsWhatIsCreatedAndWritten) {
  FakeFs fs;
  fs.SetNow(1000, 5);
  fs.AddFile("/given", "x", {.mtime_seconds = 42, .mtime_nanoseconds = 7, .mode = 0444});
  fs.AddFile("/now", "x");
  EXPECT_EQ(fs.StatOf("/given")->mtime_seconds, 42);
  EXPECT_EQ(fs.StatOf("/given")->mtime_nanoseconds, 7u);
  EXPECT_EQ(fs.StatOf("/given")->mode, 0444u);
  EXPECT_EQ(fs.StatOf("/now")->mtime_seconds, 1000);
  EXPECT_EQ(fs.StatOf("/now")->mtime_nanoseconds, 5u);

  // From 1000 s and 5 ns the clock goes to 1010 s and 1000000004 ns, and the carry makes that 1011
  // s and 4 ns, the values checked below.
  fs.AdvanceNow(10, 999999999);
  // The mode is 0444, yet opening for writing succeeds: the fake stores the permission bits but
  // does not enforce them here.
  const int fd = OpenOk(fs, "/given", kWrite);
  EXPECT_EQ(fs.StatOf("/given")->mtime_seconds, 42) << "opening changes nothing";
  ASSERT_TRUE(fs.SetModificationTime(fd, 5, 0).ok());
  EXPECT_EQ(fs.Write(fd, Bytes("y")).value(), 1u);
  EXPECT_EQ(fs.StatOf("/given")->mtime_seconds, 1011) << "a write after the stamp wins";
  EXPECT_EQ(fs.StatOf("/given")->mtime_nanoseconds, 4u);
  // A time set by hand lasts until the next write, so it has to be set after the last one. The
  // close does not stamp the file again.
  ASSERT_TRUE(fs.SetModificationTime(fd, 5, 0).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(fs.StatOf("/given")->mtime_seconds, 5);

  fs.AdvanceNow(1);
  const int trunc = OpenOk(fs, "/now", kWrite | kTruncate);
  EXPECT_EQ(fs.StatOf("/now")->mtime_seconds, 1012) << "truncation is a change";
  EXPECT_TRUE(fs.Close(trunc).ok());
  const int reader = OpenOk(fs, "/now", kRead);
  // One more than the largest valid nanosecond part, 999999999. The value is rejected and not
  // carried into the seconds.
  EXPECT_EQ(fs.SetModificationTime(reader, 0, 1000000000).error(), EINVAL);
  EXPECT_TRUE(fs.Close(reader).ok());
}

TEST(FakeFsTest, ADirectoryTakesTheTimeOfEachChangeOfItsEntries) {
  FakeFs fs;
  fs.SetNow(100);
  fs.AddDir("/d");
  fs.AddDir("/e");
  // Looks at whole seconds only, so the clock must move by at least one second between two changes
  // for a difference to show.
  const auto dir_time = [&](const char* dir) { return fs.StatOf(dir)->mtime_seconds; };
  struct Change {
    const char* what;
    std::function<void()> make;
    // The directories whose time must move. A directory not named here must keep its time, so an
    // empty list is a claim too.
    std::vector<const char*> changed;
  };
  // The rows run in order on one tree and build on each other: Link needs /d/a, the write and the
  // rename need /d/b, and Unlink removes the name that Link made. Moving a row can break later
  // ones.
  const std::vector<Change> changes = {
      {"AddFile", [&] { fs.AddFile("/d/a", "1"); }, {"/d"}},
      {"overwrite", [&] { fs.AddFile("/d/a", "2"); }, {}},
      {"Link", [&] { fs.Link("/d/a", "/e/a"); }, {"/e"}},
      {"Open create",
       [&] { EXPECT_TRUE(fs.Close(OpenOk(fs, "/d/b", kWrite | kCreate)).ok()); },
       {"/d"}},
      {"write",
       [&] {
         // Writing changes the file and its own time. The list of entries stays the same, so
         // neither directory is touched.
         const int fd = OpenOk(fs, "/d/b", kWrite);
         EXPECT_TRUE(fs.Write(fd, Bytes("x")).ok());
         EXPECT_TRUE(fs.Close(fd).ok());
       },
       {}},
      {"MakeDir", [&] { EXPECT_TRUE(fs.MakeDir("/e/sub", 0755).ok()); }, {"/e"}},
      {"Rename", [&] { EXPECT_TRUE(fs.Rename("/d/b", "/e/b", false).ok()); }, {"/d", "/e"}},
      {"Unlink", [&] { EXPECT_TRUE(fs.Unlink("/e/a").ok()); }, {"/e"}},
  };
  for (const Change& c : changes) {
    const int64_t d_before = dir_time("/d");
    const int64_t e_before = dir_time("/e");
    // Without this step a stamped directory could get the time it already had, and the change
    // would go unseen.
    fs.AdvanceNow(10);
    c.make();
    const auto changed = [&](const char* dir) {
      // The string_view makes the search compare characters; two plain pointers would be compared
      // by address.
      return std::find(c.changed.begin(), c.changed.end(), std::string_view(dir)) !=
             c.changed.end();
    };
    // Comparing two truth values checks both directions: a time that fails to move and one that
    // moves without cause.
    EXPECT_EQ(dir_time("/d") != d_before, changed("/d")) << c.what;
    EXPECT_EQ(dir_time("/e") != e_before, changed("/e")) << c.what;
  }
}

TEST(FakeFsTest, RelativePathsResolveAgainstTheWorkingDirectory) {
  FakeFs fs;
  EXPECT_EQ(fs.WorkingDirectory(), "/");
  fs.AddFile("/home/user/a.zip", "a");
  // The path is stored in its reduced form, without the dot and the trailing slash, as the next
  // check shows.
  fs.SetWorkingDirectory("/home/./user/");
  EXPECT_EQ(fs.WorkingDirectory(), "/home/user");
  EXPECT_EQ(fs.Stat("a.zip").value().size, 1u);
  EXPECT_EQ(fs.Stat("../user/a.zip").value().size, 1u);
  EXPECT_EQ(fs.Stat("/../../home/user/a.zip").value().size, 1u) << "the root is its own parent";
  EXPECT_THROW(fs.SetWorkingDirectory("/home/user/a.zip"), std::invalid_argument);
}

// Host calls answer with an errno that the code under test must handle. A helper called wrongly is
// a mistake in the test itself, so it throws, and the test cannot go on with a tree it did not
// mean to build.
TEST(FakeFsTest, MisusedHelpersThrowWithThePath) {
  FakeFs fs;
  fs.AddFile("/file", "x");
  EXPECT_THROW(fs.AddFile("/file/inner", "x"), std::invalid_argument);
  EXPECT_THROW(fs.AddDir("/file/dir"), std::invalid_argument);
  EXPECT_THROW(fs.AddFile("/", "x"), std::invalid_argument);
  EXPECT_THROW(fs.Names("/file"), std::invalid_argument);
  EXPECT_THROW(fs.Link("/missing", "/other"), std::invalid_argument);
  // The new name must be free, and here it is the file's own name.
  EXPECT_THROW(fs.Link("/file", "/file"), std::invalid_argument);
  EXPECT_THROW(fs.SetForeignLock("/missing", FakeFs::ForeignLock::kWrite), std::invalid_argument);
  EXPECT_THROW(fs.Mount("/file", {}), std::invalid_argument);
  EXPECT_THROW(fs.SetStandardStream(3, FakeFs::StandardStream::kNull), std::invalid_argument);
  // EXPECT_THROW checks the type but not the text, so the message is caught by hand. If nothing
  // were thrown this block would pass silently; the same call under EXPECT_THROW above covers that
  // case.
  try {
    fs.AddDir("/file/dir");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("/file/dir"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace platform
