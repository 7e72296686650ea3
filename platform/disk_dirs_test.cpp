// Drives, current directories and make directory on the fake host.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/disk_test_support.h"

namespace platform {
namespace {

using DirTest = FakeDiskTest;

// Puts the path or the error into one string, so a single comparison covers both outcomes.
std::string CurrentDir(DirectoryServices& dirs, uint8_t drive) {
  auto dir = dirs.GetCurrentDir(drive);
  if (!dir.ok()) return "error " + std::to_string(dir.error());
  return dir.value();
}

// Drives are numbered in two ways here: GetCurrentDrive counts from 0, so 2 is C:, while
// GetCurrentDir counts from 1, so 3 is C: and 0 means the current drive.
TEST_F(DirTest, DrivesAtStart) {
  fake.process.environment["ZSIFT_DRIVE_X"] = "relative/dir/";
  fake.process.environment["ZSIFT_DRIVE_Y"] = "";
  fake.process.environment["ZSIFT_DRIVE_z"] = "/d";  // not a setting: upper case only
  fake.fs.AddFile("/home/user/relative/dir/in.txt", "in");
  Start();
  EXPECT_EQ(drives().GetCurrentDrive(), 2);
  EXPECT_EQ(CurrentDir(dirs(), 0), "home\\user");
  EXPECT_EQ(CurrentDir(dirs(), 3), "home\\user");  // C:
  EXPECT_EQ(CurrentDir(dirs(), 4), "");            // D: at its root
  EXPECT_EQ(CurrentDir(dirs(), 24), "");           // X:
  EXPECT_EQ(CurrentDir(dirs(), 1), "error 15");    // A: does not exist
  EXPECT_EQ(CurrentDir(dirs(), 25), "error 15");   // Y: empty setting
  // Drive 26 is Z:, which the lower-case variable does not create. Drive 27 lies past the last
  // letter and gets the same error.
  EXPECT_EQ(CurrentDir(dirs(), 26), "error 15");
  EXPECT_EQ(CurrentDir(dirs(), 27), "error 15");
  auto handle = files().Open("X:\\IN.TXT", OpenMode::kRead);  // relative to the working directory
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(files().Close(handle.value()).ok());
}

TEST_F(DirTest, SelectDrive) {
  Start();
  // The answer is 26 whether or not the drive could be selected, so success shows only in the
  // GetCurrentDrive call that follows.
  EXPECT_EQ(drives().SelectDrive(3), 26);
  EXPECT_EQ(drives().GetCurrentDrive(), 3);
  EXPECT_EQ(CurrentDir(dirs(), 0), "");
  EXPECT_EQ(drives().SelectDrive(16), 26);  // Q: does not exist: D: stays current
  EXPECT_EQ(drives().GetCurrentDrive(), 3);
  EXPECT_EQ(drives().SelectDrive(200), 26);
  EXPECT_EQ(drives().GetCurrentDrive(), 3);
  EXPECT_EQ(drives().SelectDrive(2), 26);
  EXPECT_EQ(drives().GetCurrentDrive(), 2);
}

TEST_F(DirTest, EachDriveKeepsItsCurrentDirectory) {
  fake.fs.AddFile("/d/Sub/Deeper/f.txt", "f");
  fake.fs.AddFile("/d/Sub/g.txt", "g");
  fake.fs.AddFile("/d/top.txt", "t");
  Start();
  struct Step {
    std::string name;
    uint16_t error;
    std::string c_dir;
    std::string d_dir;
  };
  // The rows run in order and each starts from the directories the previous one left, so moving or
  // inserting a row changes what later rows expect. A failing row repeats the directories of the
  // row before it, which shows that an error moves nothing. Expected paths carry the host's
  // spelling: "SUB" becomes "Sub".
  const std::vector<Step> steps = {
      {"D:\\SUB", 0, "home\\user", "Sub"},
      {"D:DEEPER", 0, "home\\user", "Sub\\Deeper"},  // relative to D:'s own
      {"D:..", 0, "home\\user", "Sub"},
      {"D:\\SUB\\G.TXT", 3, "home\\user", "Sub"},  // a file
      {"D:\\NONE", 3, "home\\user", "Sub"},
      {"Q:\\", 15, "home\\user", "Sub"},
      {"D:\\..\\..", 0, "home\\user", ""},  // the root's parent is the root
      {"D:sub\\", 0, "home\\user", "Sub"},
      {"D:", 0, "home\\user", "Sub"},  // the drive alone: its current directory
      {"\\", 0, "", "Sub"},
      {"HOME\\USER", 0, "home\\user", "Sub"},
      {"..", 0, "home", "Sub"},
      {".", 0, "home", "Sub"},
      {"", 3, "home", "Sub"},
      {"D:\\" + std::string(80, 'A'), 3, "home", "Sub"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(dirs().ChangeDir(step.name).error(), step.error);
    EXPECT_EQ(CurrentDir(dirs(), 3), step.c_dir);
    EXPECT_EQ(CurrentDir(dirs(), 4), step.d_dir);
  }
  EXPECT_EQ(drives().GetCurrentDrive(), 2);  // changing a directory never selects its drive
  // Names relative to a drive go from its current directory.
  auto handle = files().Open("D:G.TXT", OpenMode::kRead);
  // The steps left D: in Sub, so this name reaches /d/Sub/g.txt; no g.txt exists at the drive's
  // root.
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.WorkingDirectory(), "/home/user");  // the process's own never changes
}

TEST_F(DirTest, CurrentDirectoryLongerThanDosHoldsIsAnError) {
  const std::string part(30, 'p');
  fake.fs.AddDir("/d/" + part + "/" + part + "/x/y");
  Start();
  // The path is 30 + 1 + 30 + 1 + 1 = 63 characters long and can still be reported. Going down to
  // y makes it 65: ChangeDir succeeds, but asking for the current directory then fails with 3.
  ASSERT_TRUE(dirs().ChangeDir("D:\\" + part + "\\" + part + "\\X").ok());
  EXPECT_EQ(CurrentDir(dirs(), 4), part + "\\" + part + "\\x");  // 63 characters
  ASSERT_TRUE(dirs().ChangeDir("D:Y").ok());
  EXPECT_EQ(CurrentDir(dirs(), 4), "error 3");
  // The working directory can be deeper than DOS's area holds.
  FakeDos deep;
  // Three parts of 30 characters and two separators make 92, over the limit before any ChangeDir.
  deep.fs.AddDir("/" + part + "/" + part + "/" + part);
  deep.fs.SetWorkingDirectory("/" + part + "/" + part + "/" + part);
  deep.Start();
  EXPECT_EQ(CurrentDir(deep.machine().Directories(), 0), "error 3");
}

TEST_F(DirTest, MakeDir) {
  fake.fs.AddDir("/d/Exists");
  fake.fs.AddFile("/d/file", "");
  fake.fs.AddDir("/ro");
  fake.fs.Mount("/ro", {.read_only = true});
  fake.process.environment["ZSIFT_DRIVE_R"] = "/ro";
  Start();
  // Order matters here too: the first "D:\\NEW" creates the directory, the second fails with 5
  // because it now exists, and INNER needs it as its parent. A file gives 5 when it already has
  // the wanted name but 3 when it stands on the way to it. The read-only mount answers 83.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"D:\\NEW", 0},        {"D:\\NEW", 5},  {"D:\\EXISTS", 5},
      {"D:\\exists", 5},     {"D:\\FILE", 5}, {"D:\\NONE\\NEW", 3},
      {"D:\\FILE\\NEW", 3},  {"D:\\", 5},     {"Q:\\NEW", 3},
      {"D:\\NEW\\INNER", 0}, {"", 3},         {"R:\\NEW", 83},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dirs().MakeDir(name).error(), error);
  }
  // Looks on the host itself: the new directories carry the upper-case spelling they were asked
  // for.
  EXPECT_EQ(fake.fs.StatOf("/d/NEW/INNER")->type, HostFileType::kDirectory);
  EXPECT_TRUE(dirs().ChangeDir("D:\\NEW\\INNER").ok());
}

// The mapping alone makes the drive exist, so its current directory is the root and not error 15.
// The missing host directory shows as error 3 once an open, a directory change or a search needs
// it.
TEST_F(DirTest, AMappedDriveOnAMissingDirectory) {
  fake.process.environment["ZSIFT_DRIVE_M"] = "/missing";
  Start();
  EXPECT_EQ(CurrentDir(dirs(), 13), "");
  EXPECT_EQ(files().Open("M:\\A.ZIP", OpenMode::kRead).error(), 3);
  EXPECT_EQ(dirs().ChangeDir("M:\\").error(), 3);
  EXPECT_EQ(dirs().FindFirst("M:\\*.*", 0).error(), 3);
}

}  // namespace
}  // namespace platform
