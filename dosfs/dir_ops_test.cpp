/*
 * Runs the delete, make-directory and directory-test routines against a fake DOS whose files, call
 * log and planned faults the tests control. Files are arranged under host paths such as /d/in and
 * addressed by DOS names such as D:\IN. A case is judged by the status or result, by the DOS
 * function numbers in the log, and by the files, directories and current drive left behind. The
 * log grows until it is cleared, and planned faults count calls, so both are reset before the step
 * they are to measure. Cases in one table share one file system, so their order can matter.
 */
#include "dosfs/dir_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "dosfs/status.h"
#include "testing/dosfs.h"

namespace dosfs {
namespace {

using testing::FakeDosTest;

// Counted from A = 0, as GetCurrentDrive and SelectDrive use them: 'D' & 31 is 4, less 1 gives 3.
// GetCurrentDir counts from A = 1, hence the + 1 where these are passed to it.
constexpr uint8_t kDriveC = 2, kDriveD = 3, kDriveE = 4;

class DeleteAndMakeDirTest : public FakeDosTest {};

TEST_F(DeleteAndMakeDirTest, DeleteFileStatuses) {
  AddFile("/d/in/A.ZIP", "a");
  AddFile("/d/in/ro.zip", "r", {std::nullopt, 0, 0444});
  AddFile("/d/in/LOCKED.ZIP", "l");
  fs().SetForeignLock("/d/in/LOCKED.ZIP", platform::FakeFs::ForeignLock::kRead);
  AddDir("/d/in/SUB");
  struct Case {
    std::string name;
    int16_t status;
  };
  // The order matters: the first case deletes A.ZIP, so the second finds the same name gone.
  const Case cases[] = {
      {"D:\\IN\\a.zip", status::kOk},  // case is ignored
      {"D:\\IN\\A.ZIP", status::kFileNotFound},
      {"D:\\NONE\\A.ZIP", status::kPathNotFound},
      {"D:\\IN\\RO.ZIP", status::kAccessDenied},
      {"D:\\IN\\SUB", status::kAccessDenied},
      {"D:\\IN\\LOCKED.ZIP", status::kSharingViolation},
  };
  for (const Case& c : cases) {
    ClearLog();
    // No expected status is -99, so a routine that returned without writing its status would be
    // noticed.
    int16_t status = -99;
    DeleteFile(c.name, status);
    EXPECT_EQ(status, c.status) << c.name;
    // One DOS call and no more: the status comes from the delete itself, not from a look at the
    // file beforehand.
    EXPECT_EQ(Calls(), std::vector<uint16_t>{0x41}) << c.name;
    ExpectVectorKept(c.name);
  }
  EXPECT_FALSE(fs().Exists("/d/in/A.ZIP"));
  EXPECT_TRUE(fs().Exists("/d/in/ro.zip"));
  EXPECT_TRUE(fs().Exists("/d/in/LOCKED.ZIP"));
}

TEST_F(DeleteAndMakeDirTest, MakeDirStatuses) {
  AddFile("/d/FILE", "f");
  AddDir("/d/OLD");
  struct Case {
    std::string name;
    int16_t status;
  };
  const Case cases[] = {
      {"D:\\NEW", status::kOk},
      {"D:\\new", status::kAccessDenied},  // exists now
      {"D:\\OLD", status::kAccessDenied},
      {"D:\\FILE", status::kAccessDenied},
      {"D:\\NONE\\SUB", status::kPathNotFound},  // no intermediate directories
  };
  for (const Case& c : cases) {
    ClearLog();
    int16_t status = -99;
    MakeDir(c.name, status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(Calls(), std::vector<uint16_t>{0x39}) << c.name;
    ExpectVectorKept(c.name);
  }
  ASSERT_TRUE(fs().StatOf("/d/NEW").has_value());
  EXPECT_EQ(fs().StatOf("/d/NEW")->type, platform::HostFileType::kDirectory);
  EXPECT_FALSE(fs().Exists("/d/NONE"));
}

TEST_F(DeleteAndMakeDirTest, EmptyNameGoesToDosAndTooLongANameDoesNot) {
  // An empty name is DOS's to judge; its answer is the status.
  int16_t status = 0;
  ClearLog();
  DeleteFile("", status);
  // The exact error is left open, since it is DOS's own; the log then shows that the empty name
  // did get there.
  EXPECT_NE(status, 0);
  EXPECT_EQ(Calls(), std::vector<uint16_t>{0x41});
  status = 0;
  ClearLog();
  MakeDir("", status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(Calls(), std::vector<uint16_t>{0x39});

  // A name of 80 characters is refused: cut to 79 it would name another
  // file. One of 79 reaches DOS whole.
  const std::string name79 = "D:\\" + std::string(72, 'A') + ".ZIP";
  ASSERT_EQ(name79.size(), 79u);
  AddFile("/d/" + std::string(72, 'A') + ".ZIP", "x");
  // This name is 78 characters long, one less than the .ZIP name beside it.
  AddFile("/d/" + std::string(72, 'A') + ".ZI", "must stay");
  const std::string name80 = name79 + "P";
  const std::string cut_to_another = "D:\\" + std::string(72, 'A') + ".ZI";
  status = -99;
  ClearLog();
  // Cut to 79 characters this would be the .ZIP name, an existing file, and the delete would hit
  // it. The empty log shows that DOS was never asked.
  DeleteFile(cut_to_another + "PX", status);  // 80 characters
  EXPECT_EQ(status, status::kPathNotFound);
  EXPECT_TRUE(Calls().empty());
  status = -99;
  ClearLog();
  MakeDir(name80, status);
  EXPECT_EQ(status, status::kPathNotFound);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(fs().FileBytes("/d/" + std::string(72, 'A') + ".ZI"), "must stay");
  // Status 0 shows two things: 79 characters are accepted, and the .ZIP file survived the refused
  // call above, as a missing file would give kFileNotFound.
  DeleteFile(name79, status);
  EXPECT_EQ(status, 0);
}

TEST_F(DeleteAndMakeDirTest, CriticalErrorsBecomeStatusesAndDoNotReachTheNextCall) {
  struct Case {
    uint16_t function;
    int host_error;
    int16_t status;
  };
  const Case cases[] = {
      {0x41, EROFS, status::kWriteProtect},    {0x41, ENOMEDIUM, status::kDriveNotReady},
      {0x41, ENODEV, status::kGeneralFailure}, {0x39, EROFS, status::kWriteProtect},
      {0x39, ENXIO, status::kDriveNotReady},
  };
  for (const Case& c : cases) {
    const std::string context = std::to_string(c.function) + "/" + std::to_string(c.host_error);
    AddFile("/d/VICTIM", "v");
    faults().Clear();
    // Plans the host error for the first call of this function, so the delete or make-directory
    // call below meets it.
    faults().Fail(c.function, 1, c.host_error);
    int16_t status = -99;
    if (c.function == 0x41) {
      DeleteFile("D:\\VICTIM", status);
    } else {
      MakeDir("D:\\NEWDIR", status);
    }
    EXPECT_EQ(status, c.status) << context;
    ExpectVectorKept(context);
    // The next call starts clean.
    status = -99;
    // A plain "file not found" is expected: a critical error left over from the failed call would
    // show here as its status instead.
    DeleteFile("D:\\MISSING", status);
    EXPECT_EQ(status, status::kFileNotFound) << context;
  }
  EXPECT_TRUE(fs().Exists("/d/VICTIM"));
  EXPECT_FALSE(fs().Exists("/d/NEWDIR"));
}

// ---- The directory test.

class DirExistsTest : public FakeDosTest {
 protected:
  // Puts all three drives in a directory other than the root and makes E: current, so that a wrong
  // drive or directory left behind by the test is visible. The log and the faults are cleared
  // last, because the calls made here would otherwise count.
  void SetUp() override {
    FakeDosTest::SetUp();
    AddDir("/d/in/sub");
    AddDir("/d/other");
    AddFile("/d/in/FILE.ZIP", "f");
    AddDir("/e/work");
    AddDir("/tmp");
    // E: is current; D: stands in \in, E: in \work, C: in \tmp (host names).
    ASSERT_TRUE(machine().Directories().ChangeDir("D:\\IN").ok());
    ASSERT_TRUE(machine().Directories().ChangeDir("E:\\WORK").ok());
    ASSERT_TRUE(machine().Directories().ChangeDir("C:\\TMP").ok());
    (void)machine().Drives().SelectDrive(kDriveE);
    ClearLog();
    faults().Clear();  // planned faults count calls from here
  }

  // Everything the directory test has to put back: the current drive and the current directory of
  // C:, D: and E:. Comparing it whole catches a change on a drive the tested name did not mention.
  struct Place {
    uint8_t drive;
    std::string c, d, e;
    bool operator==(const Place&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Place& p) {
      return out << "drive " << int{p.drive} << ", C:\\" << p.c << ", D:\\" << p.d << ", E:\\"
                 << p.e;
    }
  };
  Place Where() {
    auto& dirs = machine().Directories();
    Place p{machine().Drives().GetCurrentDrive(), dirs.GetCurrentDir(kDriveC + 1).value(),
            dirs.GetCurrentDir(kDriveD + 1).value(), dirs.GetCurrentDir(kDriveE + 1).value()};
    return p;
  }
};

TEST_F(DirExistsTest, ResultsAndEverythingPutBack) {
  const Place start = Where();
  ASSERT_EQ(start, (Place{kDriveE, "tmp", "in", "work"}));
  struct Case {
    std::string name;
    int16_t result;
    std::vector<uint16_t> calls;
  };
  // In order: ask the current drive, select the test drive, ask its current directory, change into
  // the tested one, change back, select the saved drive. On the same drive both 0Eh calls fall
  // away.
  const std::vector<uint16_t> other_drive = {0x19, 0x0E, 0x47, 0x3B, 0x3B, 0x0E};
  const std::vector<uint16_t> same_drive = {0x19, 0x47, 0x3B, 0x3B};
  // A failed change leaves one 3Bh, as there is nothing to change back from. For Q: ('Q' & 31 is
  // 17, so drive 16) the select is not judged; 47h fails, no 3Bh follows, and the saved drive is
  // still selected. The empty name and the one of 6 + 74 = 80 characters end before the first DOS
  // call.
  const Case cases[] = {
      {"D:\\IN", -1, other_drive},
      {"d:\\in\\sub", -1, other_drive},
      {"D:SUB", -1, other_drive},  // relative to D:'s current directory
      {"D:..\\OTHER", -1, other_drive},
      {"D:\\", -1, other_drive},
      {"E:\\WORK", -1, same_drive},
      {"e:..", -1, same_drive},
      {"\\WORK", -1, same_drive},
      {"C:\\TMP", -1, other_drive},
      {"D:\\IN\\FILE.ZIP", 0, {0x19, 0x0E, 0x47, 0x3B, 0x0E}},
      {"D:\\NOPE", 0, {0x19, 0x0E, 0x47, 0x3B, 0x0E}},
      {"NOPE", 0, {0x19, 0x47, 0x3B}},
      {"Q:\\X", 0, {0x19, 0x0E, 0x47, 0x0E}},  // no such drive
      {"", 0, {}},
      {"D:\\IN\\" + std::string(74, 'S'), 0, {}},  // 80 characters: refused
  };
  for (const Case& c : cases) {
    ClearLog();
    int16_t result = 99;
    DirExists(c.name, result);
    EXPECT_EQ(result, c.result) << c.name;
    // Compared before DirExistsFn runs below, whose calls would be added to the same log.
    EXPECT_EQ(Calls(), c.calls) << c.name;
    ExpectVectorKept(c.name);
    EXPECT_EQ(Where(), start) << c.name;
    EXPECT_EQ(DirExistsFn(c.name), c.result) << c.name;
    EXPECT_EQ(Where(), start) << c.name;
  }
}

TEST_F(DirExistsTest, NameOfSeventyNineCharactersIsTestedWhole) {
  // 3 for "D:\", 30, a separator and 39 make 73; a further separator and 5 make 79. The 64-byte
  // save area does not limit this name, because it holds only the directory to return to, here
  // D:'s short "in".
  const std::string tail = std::string(30, 'a') + "/" + std::string(39, 'b');
  AddDir("/d/" + tail);
  std::string name = "D:\\" + tail;
  std::replace(name.begin(), name.end(), '/', '\\');
  ASSERT_EQ(name.size(), 73u);
  name += "\\" + std::string(5, 'c');
  AddDir("/d/" + tail + "/ccccc");
  ASSERT_EQ(name.size(), 79u);
  EXPECT_EQ(DirExistsFn(name), -1);
  EXPECT_EQ(DirExistsFn(name + "c"), 0);
}

TEST_F(DirExistsTest, DriveLetterAloneGoesToDosAsItIs) {
  ClearLog();
  const int16_t result = DirExistsFn("D:");
  // Six calls mean that both changes of directory and the final drive select took place.
  EXPECT_EQ(log().records().size(), 6u);
  // Stops the test before records()[3], the change into the tested name, could be read past the
  // end of a shorter log.
  ASSERT_GE(log().records().size(), 4u);
  EXPECT_EQ(log().records()[3].function, 0x3B);
  // The result is tied to what DOS answered for "D:" rather than to a fixed value.
  EXPECT_EQ(result, log().records()[3].error == 0 ? -1 : 0);
  EXPECT_EQ(Where(), (Place{kDriveE, "tmp", "in", "work"}));
}

TEST_F(DirExistsTest, FailedChangeBackStillSelectsTheSavedDrive) {
  faults().Fail(0x3B, 2, EACCES);  // the change back
  int16_t result = 99;
  DirExists("D:\\IN\\SUB", result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x19, 0x0E, 0x47, 0x3B, 0x3B, 0x0E}));
  // The tested directory stays current on D:, but E: is the current drive.
  EXPECT_EQ(Where(), (Place{kDriveE, "tmp", "in\\sub", "work"}));
}

TEST_F(DirExistsTest, CriticalErrorIsKeptFromTheUser) {
  const uint16_t functions[] = {0x47, 0x3B};
  for (uint16_t function : functions) {
    // For 3Bh the first call is the change into the directory and the second the change back.
    for (int nth : {1, 2}) {
      // One test asks 47h only once, so a fault planned for a second call would not strike and the
      // result would be -1.
      if (function == 0x47 && nth == 2) continue;
      faults().Clear();
      faults().Fail(function, nth, ENOMEDIUM);
      const std::string context = std::to_string(function) + "#" + std::to_string(nth);
      int16_t result = 99;
      DirExists("D:\\IN\\SUB", result);
      EXPECT_EQ(result, 0) << context;
      ExpectVectorKept(context);
      // Only the drive is compared: after a failed change back, D: still stands in \IN\SUB.
      EXPECT_EQ(machine().Drives().GetCurrentDrive(), kDriveE) << context;
      faults().Clear();
      // Returns D: to its starting directory for the next round. The faults are cleared first, so
      // that this change and the test after it run without one.
      ASSERT_TRUE(machine().Directories().ChangeDir("D:\\IN").ok());
      // The next test is not touched by it.
      EXPECT_EQ(DirExistsFn("D:\\IN\\SUB"), -1) << context;
    }
  }
}

// From a working directory whose host names DOS could not hold (here "+"
// and ","), the test changes back into it by the names 47h told, whatever
// directory it tested.
class DirExistsFromAForeignNameTest : public FakeDosTest {
 protected:
  // The host working directory becomes C:'s current directory, which 47h reports as src\c++\a,b.
  void ArrangeMore() override {
    dos_.fs.AddDir("/src/c++/a,b/IN");
    dos_.fs.AddDir("/tmp/OUT");
    dos_.fs.SetWorkingDirectory("/src/c++/a,b");
  }
};

TEST_F(DirExistsFromAForeignNameTest, TheWorkingDirectoryIsPutBack) {
  // "IN" and ".." are relative, so they depend on the current directory being right. In "EE:" the
  // second character is not a colon, so no drive is taken from it and the whole text goes to DOS
  // as a name on C:.
  const std::vector<std::pair<std::string, int16_t>> cases = {
      {"IN", -1},   {"..", -1},  {"\\TMP\\OUT", -1}, {"C:\\", -1},
      {"D:\\", -1}, {"NONE", 0}, {"A+B", 0},         {"EE:", 0},
  };
  for (const auto& [name, result] : cases) {
    EXPECT_EQ(DirExistsFn(name), result) << name;
    // Checked after each name, found or not. The test changes back by a leading "\" and this text,
    // so the path is taken from the root whatever directory was tested.
    EXPECT_EQ(machine().Directories().GetCurrentDir(kDriveC + 1).value(), "src\\c++\\a,b") << name;
    EXPECT_EQ(machine().Drives().GetCurrentDrive(), kDriveC) << name;
  }
}

}  // namespace
}  // namespace dosfs
