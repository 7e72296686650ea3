/*
 * Checks the table of made files against a fake file system and a fake process. Each test takes
 * files into a table, then reads the fakes: the process's cleanups show which names a signal would
 * remove, and the count of open files shows which directories are still held. The two are released
 * separately, so they are checked apart.
 */
#include "platform/disk/made_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake/fake_fs.h"
#include "testing/fake/fake_process.h"

namespace platform {
namespace {

class MadeFilesTest : public ::testing::Test {
 protected:
  MadeFilesTest() {
    fs_.AddDir("/out");
    process_.fs = &fs_;
  }
  // A file made in /out, with the directory held open for it.
  MadeFiles::File Made(const std::string& name, const std::string& dos_name) {
    // Each call opens a descriptor of its own, which passes to the table with Take; so the open
    // count equals the number of files held.
    auto dir_fd = fs_.OpenDirectory("/out");
    EXPECT_TRUE(dir_fd.ok());
    // Drive 4 is E: (0 is A:), in agreement with the DOS names.
    return MadeFiles::File{"/out/" + name, "/out",      name,           dos_name,
                           "E:\\OUT",      "E:\\OUT\\", dir_fd.value(), 4};
  }
  FakeFs fs_;
  FakeProcess process_;
};

TEST_F(MadeFilesTest, AFileTakenIsRegisteredForRemovalUntilItIsDoneWith) {
  MadeFiles made(fs_, process_);
  made.Take(Made("A.$00", "E:\\OUT\\A.$00"));
  EXPECT_EQ(process_.CleanupNames(), std::vector<std::string>{"A.$00"});
  MadeFiles::File* file = made.Find("e:/out/a.$00");  // any case, either separator
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "A.$00");
  EXPECT_EQ(made.Find("E:\\OUT\\B.$00"), nullptr);
  // Renamed: the name is no longer removed by a signal; the directory is
  // still held for the commit that follows.
  made.EndRemoval(*file);
  EXPECT_TRUE(process_.cleanups.empty());
  EXPECT_EQ(fs_.OpenFileCount(), 1);
  // Found once more under its made name: EndRemoval leaves the entry in the table.
  made.Forget(*made.Find("E:\\OUT\\A.$00"));
  EXPECT_EQ(made.Find("E:\\OUT\\A.$00"), nullptr);
  EXPECT_EQ(fs_.OpenFileCount(), 0);
}

// The inner scope runs the table's destructor before the last two checks. Forgetting the middle
// file first shows that its neighbours stay findable and registered, in order.
TEST_F(MadeFilesTest, EveryDirectoryHeldIsClosedAtTheEnd) {
  {
    MadeFiles made(fs_, process_);
    for (int i = 0; i < 3; ++i) {
      made.Take(Made("F" + std::to_string(i) + ".$00", "E:\\OUT\\F" + std::to_string(i) + ".$00"));
    }
    EXPECT_EQ(fs_.OpenFileCount(), 3);
    made.Forget(*made.Find("E:\\OUT\\F1.$00"));
    EXPECT_NE(made.Find("E:\\OUT\\F0.$00"), nullptr);
    EXPECT_NE(made.Find("E:\\OUT\\F2.$00"), nullptr);
    EXPECT_EQ(process_.CleanupNames(), (std::vector<std::string>{"F0.$00", "F2.$00"}));
  }
  EXPECT_EQ(fs_.OpenFileCount(), 0);
  EXPECT_TRUE(process_.cleanups.empty());
}

TEST_F(MadeFilesTest, AtMostTheCapacityIsHeld) {
  MadeFiles made(fs_, process_);
  for (size_t i = 0; i < MadeFiles::kCapacity; ++i) {
    // Asked before each Take, so with a capacity of 8 it must still be false with 7 held.
    EXPECT_FALSE(made.full());
    made.Take(Made("F" + std::to_string(i), "E:\\OUT\\F" + std::to_string(i)));
  }
  EXPECT_TRUE(made.full());
}

}  // namespace
}  // namespace platform
