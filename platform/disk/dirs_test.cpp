// Drives, current directories and make directory on the fake host.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front/report_text.h"
#include "platform/disk/disk_side.h"
#include "platform/disk/drives.h"
#include "platform/machine.h"
#include "testing/fake/fake_dos.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"

namespace platform {
namespace {

using DirTest = FakeDiskTest;

std::string CurrentDir(DirectoryServices& dirs, uint8_t drive) {
  auto dir = dirs.GetCurrentDir(drive);
  if (!dir.ok()) return "error " + std::to_string(dir.error());
  return dir.value();
}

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
  EXPECT_EQ(CurrentDir(dirs(), 26), "error 15");
  EXPECT_EQ(CurrentDir(dirs(), 27), "error 15");
  auto handle = files().Open("X:\\IN.TXT", OpenMode::kRead);  // relative to the working directory
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(files().Close(handle.value()).ok());
}

TEST_F(DirTest, SelectDrive) {
  Start();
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
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.WorkingDirectory(), "/home/user");  // the process's own never changes
}

TEST_F(DirTest, CurrentDirectoryLongerThanDosHoldsIsAnError) {
  const std::string part(30, 'p');
  fake.fs.AddDir("/d/" + part + "/" + part + "/x/y");
  Start();
  ASSERT_TRUE(dirs().ChangeDir("D:\\" + part + "\\" + part + "\\X").ok());
  EXPECT_EQ(CurrentDir(dirs(), 4), part + "\\" + part + "\\x");  // 63 characters
  ASSERT_TRUE(dirs().ChangeDir("D:Y").ok());
  EXPECT_EQ(CurrentDir(dirs(), 4), "error 3");
}

// Where C:'s current directory, the working directory's place, cannot be
// told (deeper than DOS's area holds, or a name holding a "\"), the first
// free drive from Z: down is the working directory and the current drive:
// a relative name is found as from a shallow working directory.
TEST(WorkingDirectoryDriveTest, TooDeepForDosTheWorkingDirectoryIsADrive) {
  const std::string part(30, 'p');
  const std::string deep = "/" + part + "/" + part + "/x/y";   // "pp..\pp..\x\y": 65
  const std::string shallow = "/" + part + "/" + part + "/x";  // 63: told
  struct Case {
    const char* what;
    std::string working;
    std::map<std::string, std::string> environment;
    std::optional<uint8_t> drive;  // mapped onto the working directory
  };
  const std::vector<Case> cases = {
      {"deeper than 63", deep, {}, 25},
      {"63 characters", shallow, {}, std::nullopt},
      {"a name holding a backslash", "/a\\b/w", {}, 25},
      {"Z: set, Y: mapped", deep, {{"ZSIFT_DRIVE_Z", "/"}}, 24},
      {"Z: set to nothing, still not free", deep, {{"ZSIFT_DRIVE_Z", ""}}, 24},
      {"deep inside a mapped C:", deep, {{"ZSIFT_DRIVE_C", "/"}}, 25},
      {"a mapped C: that holds it shallow", deep, {{"ZSIFT_DRIVE_C", "/" + part}}, std::nullopt},
      {"outside a mapped C: (C:'s root)", deep, {{"ZSIFT_DRIVE_C", "/c"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDos dos;
    dos.fs.AddDir(c.working + "/IN");
    dos.fs.AddDir("/c");
    dos.fs.SetWorkingDirectory(c.working);
    dos.fs.SetStandardFile(2);
    for (const auto& [name, value] : c.environment) dos.process.environment[name] = value;
    DirectoryServices& dirs = dos.Start().Directories();
    const std::optional<WorkingDirectoryDrive>& mapped =
        dos.machine().machine().disk().working_directory_drive();
    ASSERT_EQ(mapped.has_value(), c.drive.has_value());
    if (!c.drive) continue;
    EXPECT_EQ(mapped->drive, *c.drive);
    EXPECT_EQ(mapped->host_path, c.working);
    EXPECT_EQ(dos.machine().Drives().GetCurrentDrive(), *c.drive);
    EXPECT_EQ(CurrentDir(dirs, 0), "");
    EXPECT_EQ(CurrentDir(dirs, 3), "error 3") << "C:'s own still cannot be told";
    // The directory test's steps: tell, change into it, change back.
    EXPECT_TRUE(dirs.ChangeDir("IN").ok());
    EXPECT_TRUE(dirs.ChangeDir("\\").ok());
    // After the lines of the drive settings.
    EXPECT_TRUE(dos.fs.StandardBytes(2).ends_with(
        "zsift: the working directory " + front::Shown(c.working) + " is drive " +
        static_cast<char>('A' + *c.drive) +
        ": (DOS cannot name it as the current directory of C:)\n"));
  }
  // A working directory that cannot be told at all (removed): no drive, and
  // relative names name nothing (robust_lost_cwd_test.cpp).
  FakeFs fs;
  const DriveTable lost(fs, "", [](const std::string&) { return std::nullopt; });
  EXPECT_FALSE(lost.working_directory_drive().has_value());
  EXPECT_EQ(lost.current(), kDriveC);
}

TEST_F(DirTest, MakeDir) {
  fake.fs.AddDir("/d/Exists");
  fake.fs.AddFile("/d/file", "");
  fake.fs.AddDir("/ro");
  fake.fs.Mount("/ro", {.read_only = true});
  fake.process.environment["ZSIFT_DRIVE_R"] = "/ro";
  Start();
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
  EXPECT_EQ(fake.fs.StatOf("/d/NEW/INNER")->type, HostFileType::kDirectory);
  EXPECT_TRUE(dirs().ChangeDir("D:\\NEW\\INNER").ok());
}

// A setting that names no directory leaves its drive absent and gets one
// line on standard error, naming the variable, its value (and the host path
// a relative one names) and what is wrong.
TEST_F(DirTest, DriveSettingsThatNameNoDirectory) {
  struct Case {
    const char* value;
    const char* line;
  };
  const Case cases[] = {
      {"/missing",
       "zsift: ZSIFT_DRIVE_M=\"/missing\": no such directory; drive M: does not exist\n"},
      {"", "zsift: ZSIFT_DRIVE_M=\"\": empty, names no directory; drive M: does not exist\n"},
      {"afile",
       "zsift: ZSIFT_DRIVE_M=\"afile\" (\"/home/user/afile\"): not a directory; drive M: does not "
       "exist\n"},
      {"../user/gone/",
       "zsift: ZSIFT_DRIVE_M=\"../user/gone/\" (\"/home/user/../user/gone\"): no such directory; "
       "drive M: "
       "does not exist\n"},
      {"/home/user/afile/in",
       "zsift: ZSIFT_DRIVE_M=\"/home/user/afile/in\": no such directory; drive M: does not "
       "exist\n"},
      {"/locked",
       "zsift: ZSIFT_DRIVE_M=\"/locked\": cannot be examined: Permission denied; drive M: does not "
       "exist\n"},
      {"/new\tline\n\"q\"\\",
       "zsift: ZSIFT_DRIVE_M=\"/new\\x09line\\x0A\\\"q\\\"\\\\\": no such directory; drive M: does "
       "not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FakeDos one;
    one.fs.AddDir("/home/user");
    one.fs.AddFile("/home/user/afile", "a file");
    one.fs.AddDir("/locked");
    one.fs.FailNth(HostOp::kStat, "/locked", 1, EACCES);
    one.fs.SetWorkingDirectory("/home/user");
    one.fs.SetStandardFile(2);
    one.process.environment["ZSIFT_DRIVE_M"] = c.value;
    one.Start();
    EXPECT_EQ(one.fs.StandardBytes(2), c.line);
    Dos& dos = one.machine();
    EXPECT_EQ(dos.Directories().GetCurrentDir(13).error(), 15);
    EXPECT_EQ(dos.Files().Open("M:\\A.ZIP", OpenMode::kRead).error(), 3);
    EXPECT_EQ(dos.Directories().ChangeDir("M:\\").error(), 15);
    EXPECT_EQ(dos.Directories().MakeDir("M:\\NEW").error(), 3);
    EXPECT_EQ(dos.Directories().FindFirst("M:\\*.*", 0).error(), 3);
  }
}

TEST_F(DirTest, EachBadSettingGetsItsLineInDriveOrderAndGoodOnesNone) {
  fake.fs.SetStandardFile(2);
  fake.process.environment["ZSIFT_DRIVE_Z"] = "/z";
  fake.process.environment["ZSIFT_DRIVE_B"] = "";
  fake.process.environment["ZSIFT_DRIVE_E"] = "/home";
  Start();
  EXPECT_EQ(fake.fs.StandardBytes(2),
            "zsift: ZSIFT_DRIVE_B=\"\": empty, names no directory; drive B: does not exist\n"
            "zsift: ZSIFT_DRIVE_Z=\"/z\": no such directory; drive Z: does not exist\n");
  EXPECT_EQ(CurrentDir(dirs(), 5), "");  // E: is there
}

// A relative setting is taken from the working directory, also when C: is
// mapped (C:'s own current directory is another matter).
TEST_F(DirTest, RelativeSettingsAreTakenFromTheWorkingDirectory) {
  fake.fs.AddFile("/home/user/rel/IN.TXT", "meant");
  fake.fs.AddFile("/rel/IN.TXT", "at the root");
  fake.fs.AddFile("/srv/c/rel/IN.TXT", "under C:");
  fake.process.environment["ZSIFT_DRIVE_C"] = "/srv/c";
  fake.process.environment["ZSIFT_DRIVE_X"] = "rel";
  Start();
  auto handle = files().Open("X:\\IN.TXT", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  std::vector<uint8_t> bytes(20);
  auto got = files().Read(handle.value(), bytes);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + got.value()), "meant");
  EXPECT_TRUE(files().Close(handle.value()).ok());
}

// With ZSIFT_DRIVE_C set, C:'s current directory is the working directory's
// place inside the mapping, or C:'s root when it lies outside.
TEST_F(DirTest, AMappedCKeepsTheWorkingDirectoryWhenItLiesInside) {
  struct Case {
    const char* mapping;
    const char* working_directory;
    const char* current;  // C:'s, as 47h answers it
    bool inside;
  };
  const Case cases[] = {
      {"/home", "/home/user", "user", true},
      {"/home/user", "/home/user", "", true},
      {"/home/", "/home/user/a/b", "user\\a\\b", true},
      {"/srv", "/home/user", "", false},
      {"/home/us", "/home/user", "", false},  // a name that only begins like it
      {".", "/home/user/a", "", true},
      {"..", "/home/user/a", "a", true},
      {"/", "/home/user", "home\\user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mapping) + " from " + c.working_directory);
    FakeDos one;
    one.fs.AddDir("/home/user/a/b");
    one.fs.AddDir("/home/us");
    one.fs.AddDir("/srv");
    one.fs.AddFile(std::string(c.working_directory) + "/HERE.TXT", "here");
    one.fs.SetWorkingDirectory(c.working_directory);
    one.process.environment["ZSIFT_DRIVE_C"] = c.mapping;
    one.Start();
    Dos& dos = one.machine();
    EXPECT_EQ(CurrentDir(dos.Directories(), 3), c.current);
    // A relative name names the entry in the working directory, or one at
    // C:'s root (where there is none).
    auto handle = dos.Files().Open("HERE.TXT", OpenMode::kRead);
    EXPECT_EQ(handle.ok(), c.inside);
    if (handle.ok()) {
      EXPECT_TRUE(dos.Files().Close(handle.value()).ok());
    }
  }
}

// The mapping of C: is found by the identity of the directories on the
// working directory's path, so a mount seen under another name counts too;
// without a working directory C:'s current directory stays unknown.
TEST(DriveTableTest, TheWorkingDirectoryInsideAMappedC) {
  FakeFs fs;
  fs.AddDir("/data/zips/in");
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "ZSIFT_DRIVE_C") return "/data";
    return std::nullopt;
  };
  const DriveTable inside(fs, "/data/zips/in", environment);
  EXPECT_TRUE(inside.Present(kDriveC));
  EXPECT_EQ(inside.at(kDriveC).root, "/data");
  EXPECT_EQ(inside.at(kDriveC).current, (std::vector<std::string>{"zips", "in"}));
  EXPECT_TRUE(inside.at(kDriveC).current_known);
  const DriveTable lost(fs, "", environment);
  EXPECT_TRUE(lost.Present(kDriveC));
  EXPECT_FALSE(lost.at(kDriveC).current_known);
  EXPECT_TRUE(lost.setting_faults().empty());
}

TEST(DriveTableTest, ABadSettingOfCLeavesNoDriveC) {
  FakeFs fs;
  fs.AddDir("/home/user");
  const DriveTable table(fs, "/home/user", [](const std::string& name) {
    return name == "ZSIFT_DRIVE_C" ? std::optional<std::string>("/nowhere") : std::nullopt;
  });
  EXPECT_FALSE(table.Present(kDriveC));
  ASSERT_EQ(table.setting_faults().size(), 1u);
  EXPECT_EQ(table.setting_faults()[0].drive, kDriveC);
  EXPECT_EQ(table.setting_faults()[0].problem, DriveSettingUnusable::Problem::kMissing);
}

// A name with a character that DOS does not allow is refused with 3 by
// every call that takes one, even where the host holds an entry of that
// name, and nothing of it reaches the host.
TEST_F(DirTest, NamesThatDosCannotHoldAreRefusedByEveryCall) {
  fake.fs.AddDir("/d/EE:");  // a host entry of the very name
  fake.fs.AddFile("/d/a+b.zip", "a+b");
  fake.fs.AddDir("/d/IN");
  fake.fs.AddFile("/d/OK.ZIP", "ok");
  Start();
  const DosHandle original = files().Open("D:\\OK.ZIP", OpenMode::kRead).value();
  const std::vector<std::string> names = {
      "D:EE:",
      "D:\\EE:",
      "D:\\IN\\NUL:",
      "D:\\EE:\\X.ZIP",
      "D:\\A+B.ZIP",
      "D:\\IN\\A,B",
      "D:\\A;B\\X.ZIP",
      "D:\\A=B",
      "D:\\A[1]",
      "D:\\A]",
      "D:\\A|B",
      "D:\\A\"B",
      "D:\\A<B",
      "D:\\A>B",
      "D:\\A\tB",
      "D:\\A\x01",
      "D:\\A\x7f",
      "EE:",
      "1:A",
      "D:\\IN:\\*.ZIP",
  };
  struct Call {
    const char* what;
    std::function<uint16_t(const std::string&)> make;
  };
  const std::vector<Call> calls = {
      {"open", [&](const std::string& n) { return files().Open(n, OpenMode::kRead).error(); }},
      {"open deny-write",
       [&](const std::string& n) { return files().Open(n, OpenMode::kReadDenyWrite).error(); }},
      {"create", [&](const std::string& n) { return files().Create(n, 0).error(); }},
      {"create new",
       [&](const std::string& n) { return files().CreateNewCopy(n, original).error(); }},
      {"make directory", [&](const std::string& n) { return dirs().MakeDir(n).error(); }},
      {"change directory", [&](const std::string& n) { return dirs().ChangeDir(n).error(); }},
      {"delete", [&](const std::string& n) { return files().Delete(n).error(); }},
      {"rename from",
       [&](const std::string& n) {
         return files().Rename(n, "D:\\NEW.ZIP", RenameMode::kFailIfExists).error();
       }},
      {"rename to",
       [&](const std::string& n) {
         return files().Rename("D:\\OK.ZIP", n, RenameMode::kReplaceExisting).error();
       }},
      {"find first", [&](const std::string& n) { return dirs().FindFirst(n, 0).error(); }},
      {"find first below",
       [&](const std::string& n) { return dirs().FindFirst(n + "\\*.*", 0x10).error(); }},
  };
  fake.fs.ResetCalls();
  for (const Call& call : calls) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(call.what) + " " + name);
      EXPECT_EQ(call.make(name), 3);
    }
  }
  for (HostOp op : {HostOp::kOpen, HostOp::kMakeDir, HostOp::kUnlink, HostOp::kRename}) {
    EXPECT_EQ(fake.fs.Calls(op), 0u) << HostOpName(op);
  }
  EXPECT_EQ(fake.fs.Names("/d"), (std::vector<std::string>{"EE:", "a+b.zip", "IN", "OK.ZIP"}));
  EXPECT_EQ(fake.fs.Names("/d/IN"), std::vector<std::string>{});
  EXPECT_EQ(fake.fs.Names("/home/user"), std::vector<std::string>{});
  EXPECT_EQ(CurrentDir(dirs(), 4), "");
  EXPECT_EQ(CurrentDir(dirs(), 3), "home\\user");
  // What DOS does allow still goes through: a blank is the call's to judge,
  // wildcards are a search's pattern.
  EXPECT_EQ(dirs().MakeDir("D:\\A B").error(), 0);
  EXPECT_EQ(dirs().FindFirst("D:\\*.ZIP", 0).error(), 0);
  EXPECT_EQ(files().Open("D:\\*.ZIP", OpenMode::kRead).error(), 2);
}

// The current directory is told with its host names as they stand (47h),
// which may hold characters DOS does not allow; the same names from the
// root name it again, so that a caller can change back into it from
// wherever it went.
TEST_F(DirTest, TheCurrentDirectoryIsNamedAgainByTheNamesItWasToldBy) {
  fake.fs.AddDir("/src/c++/a,b/IN");
  fake.fs.AddDir("/src/c++/x,y");
  fake.fs.AddDir("/tmp");
  fake.fs.SetWorkingDirectory("/src/c++/a,b");
  Start();
  // Not told yet: refused as any such name.
  EXPECT_EQ(dirs().ChangeDir("\\src\\c++\\a,b").error(), 3);
  ASSERT_EQ(CurrentDir(dirs(), 0), "src\\c++\\a,b");
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"IN", 0},
      {"..", 0},
      {"\\TMP", 0},
      {"\\", 0},
      {"\\src\\c++", 0},         // the names told, from the root
      {"C:\\src\\c++\\a,b", 0},  // with the drive
      {"\\src\\c++\\a,b\\IN", 0},
      {"\\SRC\\C++", 3},       // only as they were told
      {"\\src\\c++\\x,y", 3},  // another name that DOS cannot hold
      {"src\\c++", 3},         // relative: another place
      {"D:\\src\\c++", 3},     // another drive
      {"\\src\\.\\c++", 3},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dirs().ChangeDir(name).error(), error);
    EXPECT_EQ(dirs().ChangeDir("\\src\\c++\\a,b").error(), 0);
    EXPECT_EQ(CurrentDir(dirs(), 0), "src\\c++\\a,b");
  }
  // Below it, the names made are judged as ever.
  EXPECT_EQ(dirs().MakeDir("\\src\\c++\\a,b\\NEW").error(), 0);
  EXPECT_EQ(dirs().MakeDir("\\src\\c++\\a,b\\N+W").error(), 3);
  EXPECT_EQ(dirs().MakeDir("N;W").error(), 3);
  EXPECT_EQ(fake.fs.Names("/src/c++/a,b"), (std::vector<std::string>{"IN", "NEW"}));
}

}  // namespace
}  // namespace platform
