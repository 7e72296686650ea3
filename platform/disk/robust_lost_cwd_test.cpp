// A working directory that was removed before the machine started: the host
// cannot tell it, and drive C:'s current directory is then unknown. A
// relative name must then name nothing (error 3), never the entry of that
// name at the host's root; absolute names and mapped drives go on working.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/disk/drives.h"
#include "platform/posix/posix_fs.h"
#include "testing/fake/fake_dos.h"
#include "testing/real_host.h"

namespace platform {
namespace {

// The table as the machine builds it when the host answers no working
// directory, with the host root holding a directory named like the
// relative name, so that resolving against the root would find it.
TEST(LostWorkingDirectoryTest, RelativeNamesNameNothingAbsoluteOnesStillResolve) {
  FakeFs fs;
  fs.AddDir("/ZIPS");
  fs.AddDir("/maps/d");
  DirCache cache(fs, 64, 8);
  const DriveTable table(fs, "", [](const std::string& name) -> std::optional<std::string> {
    if (name == "ZSIFT_DRIVE_D") return "/maps/d";
    if (name == "ZSIFT_DRIVE_E") return "relative/e";  // against which directory?
    return std::nullopt;
  });

  for (const char* name : {"ZIPS", "ZIPS\\A.ZIP", ".", "..\\ZIPS", "C:ZIPS"}) {
    const DosPathResult parsed = ParseDosPath(name);
    ASSERT_EQ(parsed.error, 0) << name;
    EXPECT_EQ(table.Resolve(parsed.path, cache).status, Resolution::Status::kPathMissing) << name;
  }
  const DosPathResult absolute = ParseDosPath("C:\\ZIPS");
  ASSERT_EQ(absolute.error, 0);
  EXPECT_EQ(table.Resolve(absolute.path, cache).status, Resolution::Status::kFound);

  EXPECT_TRUE(table.Present(3));   // D: maps an absolute host path
  EXPECT_FALSE(table.Present(4));  // E: would have been resolved against the lost directory
}

// Runs in a directory that it removes, then builds the machine on the real
// host, as zsift does when started from a directory that another program
// removed.
class RemovedWorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A DOS name of the scratch directory's six random characters.
    made_at_root_ = "ZR" + scratch_.root().substr(scratch_.root().size() - 6);
    scratch_.Dir("gone");
    scratch_.File("d/ZIPS/A.ZIP", "x");
    saved_ = std::filesystem::current_path();
    ASSERT_EQ(::chdir(scratch_.Path("gone").c_str()), 0);
    ASSERT_EQ(::rmdir(scratch_.Path("gone").c_str()), 0);
    ASSERT_EQ(PosixFs().WorkingDirectory(), "");
    machine_.emplace(testing::RealMachine::Drives{{'D', scratch_.Path("d")}});
  }
  void TearDown() override {
    machine_.reset();
    std::filesystem::current_path(saved_);
    // Made only where a relative name reached the root.
    EXPECT_FALSE(std::filesystem::exists("/" + made_at_root_));
    std::error_code ignored;
    std::filesystem::remove("/" + made_at_root_, ignored);
  }

  testing::Scratch scratch_{"cwd"};
  std::string made_at_root_;
  std::filesystem::path saved_;
  std::optional<testing::RealMachine> machine_;
};

TEST_F(RemovedWorkingDirectoryTest, RelativeNamesFailWithPathNotFound) {
  Dos& dos = machine_->dos();
  // Resolved against the root, this would make a directory there.
  EXPECT_EQ(dos.Directories().MakeDir(made_at_root_).error(), dos_error::kPathNotFound);
  // /tmp exists at the host root: a relative "TMP" must not reach it.
  EXPECT_EQ(dos.Directories().ChangeDir("TMP").error(), dos_error::kPathNotFound);
  EXPECT_EQ(dos.Directories().FindFirst("TMP\\*.*", 0x10).error(), dos_error::kPathNotFound);
  EXPECT_EQ(dos.Files().Open("TMP", OpenMode::kRead).error(), dos_error::kPathNotFound);
  // No current directory to report, so none that a caller could save and
  // put back as the root.
  EXPECT_EQ(dos.Directories().GetCurrentDir(0).error(), dos_error::kPathNotFound);

  // Absolute names and mapped drives work as before.
  EXPECT_TRUE(dos.Directories().ChangeDir("D:\\ZIPS").ok());
  auto opened = dos.Files().Open("D:A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(dos.Files().Close(opened.value()).ok());

  // A change of directory on C: makes its current directory known again.
  EXPECT_TRUE(dos.Directories().ChangeDir("C:\\TMP").ok());
  auto current = dos.Directories().GetCurrentDir(0);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value(), "tmp");
}

}  // namespace
}  // namespace platform
