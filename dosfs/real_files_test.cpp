// The main paths on real files: a scratch directory mapped as drive X:
// through the real host file system, and real read-only and small mounts
// where the machine lets the test make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/dosfs.h"
#include "testing/dosfs.h"
#include "testing/real_host.h"

namespace dosfs {
namespace {

namespace fsys = std::filesystem;

std::string Bytes(size_t size) { return testing::PatternBytes(size); }

using Names = std::vector<std::string>;

class RealFilesTest : public ::testing::Test {
 protected:
  // OuterHandler plays the program's own critical-error handler. TearDown checks that it is back
  // in the vector and that no error reached it; the counter is global, so it is reset for each
  // test.
  void SetUp() override {
    machine_.core().crit_vector = &testing::OuterHandler;
    testing::g_outer_handler_calls = 0;
  }

  void TearDown() override {
    EXPECT_EQ(machine_.core().crit_vector, &testing::OuterHandler);
    EXPECT_EQ(testing::g_outer_handler_calls, 0);
  }

  // GetFoundName leaves both arguments alone for a buffer under 12 characters, so the string is
  // made full size first; only the first length characters of it are the name.
  std::string FoundName() {
    std::string name(12, ' ');
    int16_t length = 0;
    GetFoundName(name, length);
    return name.substr(0, static_cast<size_t>(length));
  }

  // Declared before machine_, whose initializer takes its root; members are built in this order
  // and destroyed in reverse, so the directory outlives the machine using it.
  platform::testing::Scratch scratch_{"dosfs"};
  platform::testing::RealMachine machine_{
      platform::testing::RealMachine::Drives{{'X', scratch_.root()}}};
};

TEST_F(RealFilesTest, SearchShowsDosNamesAndSurvivesMovingEachFile) {
  const std::vector<std::string> visible = {"lower.zip", "Mixed.Zip", "UPPER.ZIP"};
  for (const std::string& n : visible) scratch_.File(n, "contents of " + n);
  scratch_.File("a_long_host_name.zip", "long");
  scratch_.File("twin.zip", "twin");
  // Two host names that differ in case alone would be one DOS name, and the search shows neither.
  // The long name above does not fit 8.3 and stays hidden too.
  scratch_.File("TWIN.ZIP", "TWIN");
  scratch_.File("notes.txt", "txt");
  scratch_.Dir("out");
  // An old date, to see it carried to the copy.
  const auto old_time = fsys::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const std::string& n : visible) fsys::last_write_time(scratch_.Path(n), old_time);

  std::set<std::string> moved;
  int16_t status = -99;
  FindFirst("X:\\*.ZIP", 0, status);
  // Each round deletes the file just found before asking for the next, so the search has to go on
  // from its record and not from the file. FoundName() reads that record and must come before
  // FindNext() overwrites it.
  while (status == 0) {
    const std::string name = FoundName();
    int16_t copied = -99, deleted = -99;
    CopyFile("X:\\" + name, "X:\\OUT\\" + name, copied);
    ASSERT_EQ(copied, 0) << name;
    DeleteFile("X:\\" + name, deleted);
    ASSERT_EQ(deleted, 0) << name;
    moved.insert(name);
    FindNext(status);
  }
  EXPECT_EQ(status, status::kNoMoreFiles);
  EXPECT_EQ(moved, (std::set<std::string>{"LOWER.ZIP", "MIXED.ZIP", "UPPER.ZIP"}));

  // Moved whole, dated as before; the others were never touched.
  EXPECT_EQ(scratch_.Names(""),
            (Names{"TWIN.ZIP", "a_long_host_name.zip", "notes.txt", "out", "twin.zip"}));
  EXPECT_EQ(scratch_.Names("out").size(), 3u);
  for (const auto& entry : fsys::directory_iterator(scratch_.Path("out"))) {
    std::string upper = entry.path().filename().string();
    // The test does not fix the case of the copy's host name, so the original is looked up
    // ignoring case.
    const auto original = std::find_if(visible.begin(), visible.end(), [&](const std::string& v) {
      return strcasecmp(v.c_str(), upper.c_str()) == 0;
    });
    ASSERT_NE(original, visible.end()) << upper;
    EXPECT_EQ(scratch_.Contents("out/" + upper), "contents of " + *original);
    const auto kept = std::chrono::duration_cast<std::chrono::seconds>(
        fsys::last_write_time(entry.path()) - old_time);
    // DOS keeps file times in steps of two seconds, so a file dated at second 13 may come back as
    // 12.
    EXPECT_LE(std::abs(kept.count()), 2) << upper;
  }
  EXPECT_EQ(scratch_.Contents("twin.zip"), "twin");
}

TEST_F(RealFilesTest, CopyKeepsEveryChunkAndReplacesTheTarget) {
  scratch_.Dir("Out");
  // The sizes lie around the 4096-byte chunk: empty, one byte short, exact, one over, two chunks,
  // and 24 chunks with 1696 bytes left. For size 0 the older copy is the longer file, so a tail
  // left from it would show.
  for (size_t size : {0u, 4095u, 4096u, 4097u, 8192u, 100000u}) {
    const std::string name = std::string("f").append(std::to_string(size)).append(".zip");
    scratch_.File(name, Bytes(size));
    scratch_.File("Out/" + name, "an older copy");
    int16_t status = -99;
    CopyFile("X:\\" + name, "X:\\OUT\\" + name, status);
    EXPECT_EQ(status, 0) << size;
    EXPECT_TRUE(testing::HoldsBytes(scratch_.Contents("Out/" + name), Bytes(size))) << size;
  }
  // A dollar sign marks the copy's temporary file, as in A.$00.
  for (const std::string& n : scratch_.Names("Out")) EXPECT_EQ(n.find('$'), std::string::npos);
}

TEST_F(RealFilesTest, SameFileThroughLinksIsRefused) {
  scratch_.File("a.zip", Bytes(5000));
  fsys::create_symlink(scratch_.Path("a.zip"), scratch_.Path("soft.zip"));
  fsys::create_hard_link(scratch_.Path("a.zip"), scratch_.Path("hard.zip"));
  // The hard link is a separate name with no link target to follow, so it is recognised only if
  // the files themselves are compared.
  for (const char* target : {"X:\\A.ZIP", "x:\\a.zip", "X:\\SOFT.ZIP", "X:\\HARD.ZIP"}) {
    int16_t status = -99;
    CopyFile("X:\\A.ZIP", target, status);
    EXPECT_EQ(status, status::kSameFile) << target;
    EXPECT_TRUE(testing::HoldsBytes(scratch_.Contents("a.zip"), Bytes(5000))) << target;
  }
  EXPECT_EQ(scratch_.Names(""), (Names{"a.zip", "hard.zip", "soft.zip"}));
}

TEST_F(RealFilesTest, DirectoryTestAndMakeDirOnRealDirectories) {
  scratch_.Dir("Incoming");
  scratch_.File("file.zip", "f");
  EXPECT_EQ(DirExistsFn("X:\\INCOMING"), -1);
  EXPECT_EQ(DirExistsFn("x:\\incoming"), -1);
  EXPECT_EQ(DirExistsFn("X:\\FILE.ZIP"), 0);
  EXPECT_EQ(DirExistsFn("X:\\MISSING"), 0);
  int16_t status = -99;
  MakeDir("X:\\INCOMING\\NEW", status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fsys::is_directory(scratch_.Path("Incoming/NEW")));
  MakeDir("X:\\INCOMING\\new", status);
  EXPECT_EQ(status, status::kAccessDenied);
  DeleteFile("X:\\FILE.ZIP", status);
  EXPECT_EQ(status, 0);
  DeleteFile("X:\\FILE.ZIP", status);
  EXPECT_EQ(status, status::kFileNotFound);
}

TEST_F(RealFilesTest, ReadOnlyMountGivesWriteProtect) {
  // The files are made first, as nothing can be added once the directory is read-only.
  scratch_.Dir("ro");
  scratch_.File("ro/old.zip", "keep me");
  scratch_.File("a.zip", "a");
  if (auto why = scratch_.ReadOnly("ro")) GTEST_SKIP() << *why;

  int16_t status = -99;
  MakeDir("X:\\RO\\NEW", status);
  EXPECT_EQ(status, status::kWriteProtect);
  status = -99;
  DeleteFile("X:\\RO\\OLD.ZIP", status);
  EXPECT_EQ(status, status::kWriteProtect);
  status = -99;
  CopyFile("X:\\A.ZIP", "X:\\RO\\OLD.ZIP", status);
  EXPECT_EQ(status, status::kWriteProtect);
  EXPECT_EQ(scratch_.Contents("ro/old.zip"), "keep me");
  EXPECT_EQ(scratch_.Names("ro"), Names{"old.zip"});
  // The copy out of the read-only directory works.
  CopyFile("X:\\RO\\OLD.ZIP", "X:\\COPY.ZIP", status);
  EXPECT_EQ(status, 0);
}

TEST_F(RealFilesTest, FullDiskGivesMinusOneAndKeepsTheOldTarget) {
  if (auto why = scratch_.SmallDisk("small", 64 * 1024)) GTEST_SKIP() << *why;
  // Written after the mount, so that the old target lies on the small disk. The 256 KiB source
  // cannot fit in its 64 KiB, so the copy has to fail.
  scratch_.File("small/big.zip", "the old target");
  scratch_.File("big.zip", Bytes(256 * 1024));

  int16_t status = -99;
  CopyFile("X:\\BIG.ZIP", "X:\\SMALL\\BIG.ZIP", status);
  EXPECT_EQ(status, status::kDiskFull);
  EXPECT_EQ(scratch_.Contents("small/big.zip"), "the old target");
  EXPECT_EQ(scratch_.Names("small"), Names{"big.zip"});
  EXPECT_TRUE(testing::HoldsBytes(scratch_.Contents("big.zip"), Bytes(256 * 1024)));
}

}  // namespace
}  // namespace dosfs
