#include "dosfs/copy_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "dosfs/status.h"
#include "testing/dosfs.h"

namespace dosfs {
namespace {

using testing::FakeDosTest;

// The same size gives the same bytes again, so a test can rebuild the expected contents by a
// second call instead of keeping the first result.
std::string Bytes(size_t size) { return testing::PatternBytes(size, 7); }

using testing::LocalTime;

class CopyFileTest : public FakeDosTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up first, because the directories are added to its file system.
    FakeDosTest::SetUp();
    AddDir("/d/in");
    AddDir("/d/out");
  }

  int16_t Copy(const std::string& source, const std::string& target) {
    // -99 is none of the statuses CopyFile documents, so a path that forgets to set the status
    // fails the comparison in the test.
    int16_t status = -99;
    CopyFile(source, target, status);
    ExpectVectorKept(source + " -> " + target);
    return status;
  }

  // No temporary file is left in the directory.
  void ExpectNoTemporary(const std::string& dir, const std::string& context) {
    // Looks for a '$' anywhere in a name, which is enough only while the directory's own files
    // have none. A test that puts files such as A.$00 there itself cannot use this check.
    for (const std::string& name : fs().Names(dir)) {
      EXPECT_EQ(name.find('$'), std::string::npos) << context << ": " << name << " left behind";
    }
  }

  size_t Count(uint16_t function) {
    // Covers everything logged since the last ClearLog, so a count is only about one copy when the
    // log was cleared just before it.
    const auto calls = Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), function));
  }

  // Counts from zero, unlike the call numbers given to faults().Fail, which start at one:
  // ArgumentsOf(0x5B, 2) is the third create.
  std::string ArgumentsOf(uint16_t function, size_t nth = 0) {
    for (const platform::CallRecord& r : log().records()) {
      // nth is lowered only when the function matches, because && skips its right side otherwise;
      // records of other functions do not use up the count.
      if (r.function == function && nth-- == 0) return r.arguments;
    }
    // With too few calls the empty result makes the caller's search for a name fail as an ordinary
    // expectation.
    return "";
  }
};

// Fixes the complete call sequence. The 100 bytes fit in one short chunk, so one read and one
// write suffice; the source is closed before the copy is stamped (0x5701), and the rename (0x56)
// comes only after the copy is closed.
TEST_F(CopyFileTest, CallsOfTheGoodPath) {
  AddFile("/d/in/A.ZIP", Bytes(100));
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), 0);
  // The target's open fails (it does not exist): it is not the source.
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x30, 0x3D, 0x71A6, 0x3D, 0x5700, 0x5B, 0x3F, 0x40,
                                            0x3E, 0x5701, 0x3E, 0x56}));
  EXPECT_NE(ArgumentsOf(0x5B).find("A.$00"), std::string::npos) << ArgumentsOf(0x5B);

  // An existing target is opened, identified and closed first, then replaced.
  AddFile("/d/out/OLD.ZIP", "old contents");
  // Without this the calls of the first copy would stand before those of the second in the
  // comparison below.
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\OLD.ZIP"), 0);
  // Differs from the sequence above only after the second open (0x3D): it succeeds now, so a
  // second identity query (0x71A6) and a close (0x3E) follow before the source's date is read.
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x30, 0x3D, 0x71A6, 0x3D, 0x71A6, 0x3E, 0x5700, 0x5B,
                                            0x3F, 0x40, 0x3E, 0x5701, 0x3E, 0x56}));
  EXPECT_NE(ArgumentsOf(0x5B).find("OLD.$00"), std::string::npos) << ArgumentsOf(0x5B);
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/OLD.ZIP"), Bytes(100)));
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/in/A.ZIP"), Bytes(100)));
  ExpectNoTemporary("/d/out", "good path");
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

// The sizes lie on both sides of the chunk boundary, where a loop that stops one read too early or
// late would show.
TEST_F(CopyFileTest, ChunksOfFourKilobytesEndedByAShortOne) {
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 20000u}) {
    const std::string name = std::to_string(size) + ".ZIP";
    AddFile("/d/in/" + name, Bytes(size));
    ClearLog();
    EXPECT_EQ(Copy("D:\\IN\\" + name, "D:\\OUT\\" + name), 0) << size;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/" + name), Bytes(size))) << size;
    // Only a chunk shorter than 4096 bytes ends the loop, so an exact multiple needs one more read
    // that returns nothing: 4095 bytes take 1 read, 4096 take 2, 8192 take 3 and 20000 take 5.
    EXPECT_EQ(Count(0x3F), size / 4096 + 1) << size;
    // Rounded up, because an empty chunk is not written: 0 bytes give no write, 4096 give 1, 4097
    // give 2 and 20000 give 5.
    EXPECT_EQ(Count(0x40), (size + 4095) / 4096) << size;
  }
}

// The host hands out at most 1000 bytes at a time. If such a piece reached the copy as a short
// chunk, it would be taken for the end of the file and the copy would stop after 1000 bytes.
TEST_F(CopyFileTest, ShortHostReadsStillGiveWholeChunks) {
  fs().SetMaxReadBytes(1000);
  AddFile("/d/in/A.ZIP", Bytes(8192));
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), 0);
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/A.ZIP"), Bytes(8192)));
  // Two full chunks and the empty read that ends the loop, the same as without the limit on host
  // reads.
  EXPECT_EQ(Count(0x3F), 3u);
}

TEST_F(CopyFileTest, KeepsDateAndTimeButNotAttributes) {
  // DOS stamps count seconds in steps of two, so the even 6 survives the round trip exactly; an
  // odd second could not be compared for equality.
  const int64_t when = LocalTime(2001, 2, 3, 4, 5, 6);
  AddFile("/d/in/RO.ZIP", Bytes(5000), {when, 0, 0444});
  EXPECT_EQ(Copy("D:\\IN\\RO.ZIP", "D:\\OUT\\RO.ZIP"), 0);
  const auto copy = fs().StatOf("/d/out/RO.ZIP");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->mtime_seconds, when);
  // 0200 is the owner's write permission, which the source, with mode 0444, lacks.
  EXPECT_NE(copy->mode & 0200, 0u) << "the copy is a normal file";
  // An empty file too.
  AddFile("/d/in/EMPTY.ZIP", "", {when - 3600, 0, 0644});
  EXPECT_EQ(Copy("D:\\IN\\EMPTY.ZIP", "D:\\OUT\\EMPTY.ZIP"), 0);
  EXPECT_EQ(fs().StatOf("/d/out/EMPTY.ZIP")->mtime_seconds, when - 3600);
  EXPECT_EQ(fs().FileBytes("/d/out/EMPTY.ZIP"), "");
}

TEST_F(CopyFileTest, NamesRefusedBeforeAnyDosCall) {
  AddFile("/d/in/A.ZIP", "a");
  // 6 characters of drive and directory, 70 of name and 4 of extension make 80, one more than is
  // allowed.
  const std::string name80 = "D:\\IN\\" + std::string(70, 'N') + ".ZIP";
  ASSERT_EQ(name80.size(), 80u);
  // A target without extension whose temporary name ("NAME.$00") would not
  // fit in 79 characters.
  const std::string long_base = "D:\\OUT\\" + std::string(70, 'T');
  ASSERT_EQ(long_base.size(), 77u);
  struct Case {
    std::string source, target;
    int16_t status;
  };
  // The rows also fix the order of the checks: an empty source wins over an empty target, and a
  // source that is too long is reported before an empty target.
  const Case cases[] = {
      {"", "D:\\OUT\\A.ZIP", status::kSourceNameEmpty},
      {"D:\\IN\\A.ZIP", "", status::kTargetNameEmpty},
      {"", "", status::kSourceNameEmpty},
      {name80, "D:\\OUT\\A.ZIP", status::kPathNotFound},
      {"D:\\IN\\A.ZIP", name80, status::kPathNotFound},
      {name80, "", status::kPathNotFound},
      {"D:\\IN\\A.ZIP", long_base, status::kPathNotFound},
  };
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(Copy(c.source, c.target), c.status) << c.source << " -> " << c.target;
    // Not even the version query (0x30) may be made, so the names have to be checked before
    // anything else.
    EXPECT_TRUE(Calls().empty()) << c.source << " -> " << c.target;
  }
  EXPECT_TRUE(fs().Names("/d/out").empty());
}

TEST_F(CopyFileTest, TemporaryNameForATargetWithoutExtension) {
  AddFile("/d/in/A.ZIP", "a");
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\NOEXT"), 0);
  EXPECT_NE(ArgumentsOf(0x5B).find("NOEXT.$00"), std::string::npos) << ArgumentsOf(0x5B);
  EXPECT_EQ(fs().FileBytes("/d/out/NOEXT"), "a");
  // A point in a directory name is not the target's extension.
  AddDir("/d/out/v1.0");
  ClearLog();
  // The last point of this path is in V1.0. Cutting there would give a temporary file V1.$00 in
  // the wrong directory, so the search for an extension must stop at the last separator, which may
  // be '/' as well.
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:/OUT/V1.0/NOEXT"), 0);
  EXPECT_NE(ArgumentsOf(0x5B).find("V1.0/NOEXT.$00"), std::string::npos) << ArgumentsOf(0x5B);
  EXPECT_EQ(fs().FileBytes("/d/out/v1.0/NOEXT"), "a");
  ExpectNoTemporary("/d/out/v1.0", "no extension");
}

// The second name in use is in lower case on the host, yet must block A.$01, since DOS names
// ignore case. The copy therefore gets its file at the third create, as A.$02.
TEST_F(CopyFileTest, TemporaryNamesInUseAreStepped) {
  AddFile("/d/in/A.ZIP", "new");
  AddFile("/d/out/A.$00", "someone's");
  AddFile("/d/out/a.$01", "someone else's");
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), 0);
  EXPECT_EQ(Count(0x5B), 3u);
  EXPECT_NE(ArgumentsOf(0x5B, 2).find("A.$02"), std::string::npos) << ArgumentsOf(0x5B, 2);
  EXPECT_EQ(fs().FileBytes("/d/out/A.ZIP"), "new");
  EXPECT_EQ(fs().FileBytes("/d/out/A.$00"), "someone's");
  EXPECT_EQ(fs().FileBytes("/d/out/a.$01"), "someone else's");

  // All hundred in use: 80, and nothing else changed.
  for (int n = 2; n < 100; ++n) {
    // Builds two digits with a leading zero, so n = 2 gives B.$02 and n = 99 gives B.$99; 00 and
    // 01 are added after the loop.
    AddFile("/d/out/B.$" + std::string(1, static_cast<char>('0' + n / 10)) +
                static_cast<char>('0' + n % 10),
            "x");
  }
  AddFile("/d/out/B.$00", "x");
  AddFile("/d/out/B.$01", "x");
  AddFile("/d/out/B.ZIP", "old");
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\B.ZIP"), status::kFileExists);
  EXPECT_EQ(Count(0x5B), 100u);
  // The temporary file is created before the source is read, so running out of names costs no
  // read.
  EXPECT_EQ(Count(0x3F), 0u);
  EXPECT_EQ(fs().FileBytes("/d/out/B.ZIP"), "old");
  // Three files from the first part (A.ZIP, A.$00, a.$01), the hundred B.$nn and B.ZIP.
  EXPECT_EQ(fs().Names("/d/out").size(), 3u + 100u + 1u);
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

class SameFileTest : public CopyFileTest {
 protected:
  void ArrangeMore() override {
    dos_.fs.AddDir("/d/in");
    // Makes F: a second way to /d/in, so that F:\A.ZIP and D:\IN\A.ZIP name one file.
    dos_.process.environment["ZSIFT_DRIVE_F"] = "/d/in";
  }
};

// Only the identity of the opened files can settle all these cases: comparing the names as text
// would miss the hard link and the second drive.
TEST_F(SameFileTest, RefusedBeforeAnythingIsCreated) {
  AddFile("/d/in/A.ZIP", Bytes(5000));
  Link("/d/in/A.ZIP", "/d/out/HARD.ZIP");
  // Gives D: a current directory, without which D:A.ZIP below would not lead to the source.
  ASSERT_TRUE(machine().Directories().ChangeDir("D:\\IN").ok());
  const std::string targets[] = {
      "D:\\IN\\A.ZIP",          // the same spelling
      "d:\\in\\a.zip",          // lower case
      "D:\\IN\\..\\IN\\A.ZIP",  // another spelling
      "D:A.ZIP",                // relative to D:'s current directory
      "D:/IN/A.ZIP",            // the other separator
      "F:\\A.ZIP",              // another drive mapped onto the directory
      "C:\\D\\IN\\A.ZIP",       // the host root
      "D:\\OUT\\HARD.ZIP",      // a hard link
  };
  for (const std::string& target : targets) {
    ClearLog();
    EXPECT_EQ(Copy("D:\\IN\\A.ZIP", target), status::kSameFile) << target;
    // None of the two creates (0x5B, 0x3C) or the delete (0x41) may happen, so the refusal comes
    // before the temporary file and needs no cleaning up.
    EXPECT_EQ(Count(0x5B), 0u) << target;
    EXPECT_EQ(Count(0x3C), 0u) << target;
    EXPECT_EQ(Count(0x41), 0u) << target;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/in/A.ZIP"), Bytes(5000))) << target;
    EXPECT_EQ(fs().OpenFileCount(), 0) << target;
  }
  // Reversed: the link as the source.
  EXPECT_EQ(Copy("D:\\OUT\\HARD.ZIP", "D:\\IN\\A.ZIP"), status::kSameFile);
  ExpectNoTemporary("/d/in", "same file");
  ExpectNoTemporary("/d/out", "same file");
}

// Another program renames a new file over the archive between the copy's
// open of it and its look at the target of the same name: the two are told
// apart, but the copy still may not replace the file now under that name,
// which is another than the one it opened.
TEST_F(SameFileTest, ANameReplacedDuringTheCopyIsNotReplacedByIt) {
  AddFile("/d/in/A.ZIP", Bytes(5000));
  // The first host open is the source's, the second the look at the target.
  fs().BeforeNext(
      platform::HostOp::kOpen,
      [this] {
        // The replacement is written under another name and renamed, so the name A.ZIP then leads
        // to a different file while the copy still holds the old one open.
        AddFile("/d/in/NEW.TMP", "the new one");
        ASSERT_TRUE(fs().Rename("/d/in/NEW.TMP", "/d/in/A.ZIP", true).ok());
      },
      2);
  // Not kSameFile, although both names are spelled alike: the two opens reached different files.
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\IN\\A.ZIP"), status::kSharingViolation);
  EXPECT_EQ(fs().FileBytes("/d/in/A.ZIP"), "the new one");
  ExpectNoTemporary("/d/in", "replaced");
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

TEST_F(CopyFileTest, OpenAndCreateFailures) {
  AddFile("/d/in/A.ZIP", "a");
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\NONE.ZIP", "D:\\OUT\\NONE.ZIP"), status::kFileNotFound);
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x30, 0x3D}));
  EXPECT_FALSE(fs().Exists("/d/out/NONE.ZIP"));

  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\NOWHERE\\A.ZIP"), status::kPathNotFound);
  // The create fails, so the one close is the source's; the open of the target failed before and
  // left nothing to close.
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x30, 0x3D, 0x71A6, 0x3D, 0x5700, 0x5B, 0x3E}));
  EXPECT_EQ(fs().FileBytes("/d/in/A.ZIP"), "a");
  EXPECT_EQ(fs().OpenFileCount(), 0);

  // A read-only target, or a directory of the target's name, is left alone.
  AddFile("/d/out/RO.ZIP", "keep", {std::nullopt, 0, 0444});
  AddDir("/d/out/DIR.ZIP");
  // The rename alone could replace a read-only file on a host, where the directory's permissions
  // decide, so the refusal has to come from the DOS rules.
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\RO.ZIP"), status::kAccessDenied);
  EXPECT_EQ(fs().FileBytes("/d/out/RO.ZIP"), "keep");
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\DIR.ZIP"), status::kAccessDenied);
  EXPECT_EQ(fs().StatOf("/d/out/DIR.ZIP")->type, platform::HostFileType::kDirectory);
  ExpectNoTemporary("/d/out", "read-only target");
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

TEST_F(CopyFileTest, EveryFailureLeavesTargetAndSourceAsTheyWere) {
  struct Case {
    uint16_t function;
    int nth;
    int host_error;
    int16_t status;
    bool existing_target;
  };
  // The source has 5000 bytes: two reads, two writes. Closes: the target's
  // identity check (when it exists), the source, the copy.
  const Case cases[] = {
      {0x3D, 1, ENOMEDIUM, status::kDriveNotReady, true},
      {0x3D, 1, EACCES, status::kAccessDenied, false},
      {0x71A6, 1, EBADF, status::kInvalidHandle, false},
      {0x71A6, 2, EBADF, status::kInvalidHandle, true},
      {0x5700, 1, EBADF, status::kInvalidHandle, true},
      {0x5B, 1, EROFS, status::kWriteProtect, true},
      {0x5B, 1, EACCES, status::kAccessDenied, false},
      {0x3F, 1, EIO, status::kReadFault, false},
      {0x3F, 2, EIO, status::kReadFault, true},
      {0x40, 1, EIO, status::kWriteFault, false},
      {0x40, 2, EROFS, status::kWriteProtect, true},
      {0x40, 1, ENOSPC, status::kDiskFull, false},
      {0x40, 2, ENOSPC, status::kDiskFull, true},
      {0x3E, 2, EIO, status::kWriteFault, false},
      {0x3E, 3, EIO, status::kWriteFault, true},
      {0x56, 1, EIO, status::kWriteFault, true},
      {0x56, 1, EACCES, status::kAccessDenied, true},
      {0x56, 1, ENOMEDIUM, status::kDriveNotReady, false},
  };
  for (const Case& c : cases) {
    const std::string context = std::to_string(c.function) + "#" + std::to_string(c.nth) +
                                " errno " + std::to_string(c.host_error);
    AddFile("/d/in/A.ZIP", Bytes(5000));
    AddFile("/d/in/B.ZIP", Bytes(5000));
    if (c.existing_target) {
      AddFile("/d/out/A.ZIP", "the old target");
    } else if (fs().Exists("/d/out/A.ZIP")) {
      Remove("/d/out/A.ZIP");
    }
    // Each case is a run of its own: the source is written anew for it.
    NewRun();
    faults().Clear();
    faults().Fail(c.function, c.nth, c.host_error);
    ClearLog();
    EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), c.status) << context;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/in/A.ZIP"), Bytes(5000))) << context;
    if (c.existing_target) {
      EXPECT_EQ(fs().FileBytes("/d/out/A.ZIP"), "the old target") << context;
    } else {
      EXPECT_FALSE(fs().Exists("/d/out/A.ZIP")) << context;
    }
    ExpectNoTemporary("/d/out", context);
    EXPECT_EQ(fs().OpenFileCount(), 0) << context;
    // The next copy is not touched by the failure (of another archive: a
    // refused open of A.ZIP binds the rest of the run).
    faults().Clear();
    EXPECT_EQ(Copy("D:\\IN\\B.ZIP", "D:\\OUT\\NEXT.ZIP"), 0) << context;
  }
}

// The source was only read, so a failed close loses no data, and a wrong date does not spoil the
// contents. The copy's own close is different: its failure is reported, as the table of failures
// above shows.
TEST_F(CopyFileTest, ClosingTheSourceAndStampingAreNotExamined) {
  AddFile("/d/in/A.ZIP", Bytes(10));
  faults().Fail(0x3E, 1, EBADF);  // the close of the source
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), 0);
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/A.ZIP"), Bytes(10)));
  faults().Clear();
  faults().Fail(0x5701, 1, EBADF);
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\B.ZIP"), 0);
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/B.ZIP"), Bytes(10)));
  // The stamp is applied by the close of the copy: a host that refuses it
  // there fails neither the close nor the copy.
  faults().Clear();
  for (int host_error : {EPERM, EIO}) {
    fs().FailNext(platform::HostOp::kSetModificationTime, host_error);
    // The count taken before the copy shows below that the host was really asked to set the time
    // and refused; otherwise a copy that never tried would pass too.
    const uint64_t stamps = fs().Calls(platform::HostOp::kSetModificationTime);
    EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\C.ZIP"), 0) << host_error;
    EXPECT_EQ(fs().Calls(platform::HostOp::kSetModificationTime), stamps + 1) << host_error;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/C.ZIP"), Bytes(10))) << host_error;
  }
  ExpectNoTemporary("/d/out", "unexamined");
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

TEST_F(CopyFileTest, ADirectoryThatCannotBeSyncedAfterTheRenameFailsOnlyOnADeviceError) {
  struct Case {
    int host_error;
    int16_t status;
  };
  // File systems that cannot sync a directory answer EINVAL or ENOTSUP
  // (EOPNOTSUPP): the rename stands and the copy is good. A device error
  // there fails the copy, so that the source is kept, although the target
  // already holds the whole copy.
  const Case cases[] = {
      {EINVAL, 0},
      {ENOTSUP, 0},
      {EOPNOTSUPP, 0},
      {EIO, status::kWriteFault},
  };
  AddFile("/d/in/A.ZIP", Bytes(5000));
  for (const Case& c : cases) {
    const std::string context = "errno " + std::to_string(c.host_error);
    AddFile("/d/out/A.ZIP", "the old target");
    // The directory is committed through the descriptor it was opened as
    // for the copy.
    fs().FailNth(platform::HostOp::kSync, "/d/out", 1, c.host_error);
    fs().RecordCalls(true);
    log().Clear();
    EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), c.status) << context;
    const auto calls = fs().RecordedCalls();
    // Exactly one sync of the directory proves that the injected error was met, so a status of 0
    // means it was tolerated and not that it never occurred.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const platform::CallRecord& call) {
                              return call.IsHost(platform::HostOp::kSync) &&
                                     call.arguments == "/d/out";
                            }),
              1)
        << context;
    // Holds for the EIO row too: the sync follows the rename, so the old target is already gone
    // when it fails.
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/A.ZIP"), Bytes(5000))) << context;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/in/A.ZIP"), Bytes(5000))) << context;
    ExpectNoTemporary("/d/out", context);
    EXPECT_EQ(fs().OpenFileCount(), 0) << context;
    fs().ClearFaults();
  }
}

// With 6000 bytes of room the first chunk of 4096 fits and the second, which would reach 8192,
// does not. The failure thus comes with a partly written temporary file that has to be removed.
TEST_F(CopyFileTest, FullDiskGivesMinusOneAndNoShortenedFile) {
  fs().Mount("/d/out", {std::nullopt, false, 6000});
  AddFile("/d/in/BIG.ZIP", Bytes(9000));
  AddFile("/d/out/BIG.ZIP", "old");
  EXPECT_EQ(Copy("D:\\IN\\BIG.ZIP", "D:\\OUT\\BIG.ZIP"), status::kDiskFull);
  EXPECT_EQ(fs().FileBytes("/d/out/BIG.ZIP"), "old");
  ExpectNoTemporary("/d/out", "disk full");
  EXPECT_EQ(fs().OpenFileCount(), 0);
}

// A file-size limit (RLIMIT_FSIZE) is met as a full disk is.
TEST_F(CopyFileTest, AFileSizeLimitGivesMinusOneAndNoShortenedFile) {
  fs().SetFileSizeLimit(6000);
  AddFile("/d/in/BIG.ZIP", Bytes(9000));
  AddFile("/d/in/SMALL.ZIP", Bytes(5000));
  AddFile("/d/out/BIG.ZIP", "old");
  EXPECT_EQ(Copy("D:\\IN\\BIG.ZIP", "D:\\OUT\\BIG.ZIP"), status::kDiskFull);
  EXPECT_EQ(fs().FileBytes("/d/out/BIG.ZIP"), "old");
  ExpectNoTemporary("/d/out", "file-size limit");
  EXPECT_EQ(fs().OpenFileCount(), 0);
  // 5000 bytes stay under the limit, so the limit alone does not make a copy fail.
  EXPECT_EQ(Copy("D:\\IN\\SMALL.ZIP", "D:\\OUT\\SMALL.ZIP"), 0);
  EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/SMALL.ZIP"), Bytes(5000)));
}

// Another program holds the source for writing, which clashes with an open that denies writes. The
// version is asked for first because the sharing mode of the open depends on it.
TEST_F(CopyFileTest, SourceIsOpenedDenyingWritesFromDosThreeOn) {
  AddFile("/d/in/A.ZIP", "a");
  fs().SetForeignLock("/d/in/A.ZIP", platform::FakeFs::ForeignLock::kWrite);
  ClearLog();
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), status::kSharingViolation);
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x30, 0x3D}));
  EXPECT_FALSE(fs().Exists("/d/out/A.ZIP"));
}

class OldDosCopyTest : public CopyFileTest {
 protected:
  void ArrangeMore() override { dos_.process.environment["ZSIFT_DOS_VERSION"] = "2.10"; }
};

// The same foreign lock as in the test above, but under version 2.10 the source is opened without
// denying writes, so the lock does not stop the copy.
TEST_F(OldDosCopyTest, SourceIsOpenedInCompatibilityMode) {
  AddFile("/d/in/A.ZIP", "a");
  fs().SetForeignLock("/d/in/A.ZIP", platform::FakeFs::ForeignLock::kWrite);
  EXPECT_EQ(Copy("D:\\IN\\A.ZIP", "D:\\OUT\\A.ZIP"), 0);
  EXPECT_EQ(fs().FileBytes("/d/out/A.ZIP"), "a");
}

}  // namespace
}  // namespace dosfs
