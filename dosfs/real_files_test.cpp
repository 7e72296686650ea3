// The main paths on real files: a temporary directory mapped as drive X:
// through the real host file system, and real read-only and small mounts
// where the machine lets the test make them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dosfs/dosfs.h"
#include "dosfs/dosfs_test_support.h"
#include "platform/fake/fake_process.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"

namespace dosfs {
namespace {

namespace fsys = std::filesystem;

std::string Bytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 13 + i / 4096) & 0xFF);
  return s;
}

void WriteFile(const fsys::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> NamesIn(const fsys::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fsys::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class RealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zsift-dosfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
    root_ = pattern;
    process_.environment["ZSIFT_DRIVE_X"] = root_.string();
    machine_ = std::make_unique<platform::DosMachine>(fs_, process_);
    platform::InstallMachine(machine_.get());
    machine_->core().crit_vector = &testing::OuterHandler;
    testing::g_outer_handler_calls = 0;
  }

  void TearDown() override {
    EXPECT_EQ(machine_->core().crit_vector, &testing::OuterHandler);
    EXPECT_EQ(testing::g_outer_handler_calls, 0);
    platform::InstallMachine(nullptr);
    machine_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }

  // Mounts `what` on `dir` (below the root); false with the reason when the
  // machine refuses.
  bool Mount(const char* source, const fsys::path& dir, const char* type, unsigned long flags,
             const char* data, std::string& why) {
    if (::mount(source, dir.c_str(), type, flags, data) != 0) {
      why = std::string("mount ") + (type ? type : "--bind") + " refused: " + std::strerror(errno) +
            " (needs root with CAP_SYS_ADMIN)";
      return false;
    }
    mounts_.push_back(dir.string());
    return true;
  }

  bool ReadOnlyBind(const fsys::path& dir, std::string& why) {
    if (!Mount(dir.c_str(), dir, nullptr, MS_BIND, nullptr, why)) return false;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = std::string("read-only remount refused: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  std::string FoundName() {
    std::string name(12, ' ');
    int16_t length = 0;
    GetFoundName(name, length);
    return name.substr(0, static_cast<size_t>(length));
  }

  fsys::path root_;
  platform::PosixFs fs_;
  platform::FakeProcess process_;
  std::unique_ptr<platform::DosMachine> machine_;
  std::vector<std::string> mounts_;
};

TEST_F(RealFilesTest, SearchShowsDosNamesAndSurvivesMovingEachFile) {
  const std::vector<std::string> visible = {"lower.zip", "Mixed.Zip", "UPPER.ZIP"};
  for (const std::string& n : visible) WriteFile(root_ / n, "contents of " + n);
  WriteFile(root_ / "a_long_host_name.zip", "long");
  WriteFile(root_ / "twin.zip", "twin");
  WriteFile(root_ / "TWIN.ZIP", "TWIN");
  WriteFile(root_ / "notes.txt", "txt");
  fsys::create_directory(root_ / "out");
  // An old date, to see it carried to the copy.
  const auto old_time = fsys::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const std::string& n : visible) fsys::last_write_time(root_ / n, old_time);

  std::set<std::string> moved;
  int16_t status = -99;
  FindFirst("X:\\*.ZIP", 0, status);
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
  EXPECT_EQ(NamesIn(root_), (std::set<std::string>{"a_long_host_name.zip", "twin.zip", "TWIN.ZIP",
                                                   "notes.txt", "out"}));
  EXPECT_EQ(NamesIn(root_ / "out").size(), 3u);
  for (const auto& entry : fsys::directory_iterator(root_ / "out")) {
    std::string upper = entry.path().filename().string();
    const auto original = std::find_if(visible.begin(), visible.end(), [&](const std::string& v) {
      return strcasecmp(v.c_str(), upper.c_str()) == 0;
    });
    ASSERT_NE(original, visible.end()) << upper;
    EXPECT_EQ(ReadFile(entry.path()), "contents of " + *original);
    const auto kept = std::chrono::duration_cast<std::chrono::seconds>(
        fsys::last_write_time(entry.path()) - old_time);
    EXPECT_LE(std::abs(kept.count()), 2) << upper;
  }
  EXPECT_EQ(ReadFile(root_ / "twin.zip"), "twin");
}

TEST_F(RealFilesTest, CopyKeepsEveryChunkAndReplacesTheTarget) {
  fsys::create_directory(root_ / "Out");
  for (size_t size : {0u, 4095u, 4096u, 4097u, 8192u, 100000u}) {
    const std::string name = std::string("f").append(std::to_string(size)).append(".zip");
    WriteFile(root_ / name, Bytes(size));
    WriteFile(root_ / "Out" / name, "an older copy");
    int16_t status = -99;
    CopyFile("X:\\" + name, "X:\\OUT\\" + name, status);
    EXPECT_EQ(status, 0) << size;
    EXPECT_TRUE(testing::HoldsBytes(ReadFile(root_ / "Out" / name), Bytes(size))) << size;
  }
  for (const std::string& n : NamesIn(root_ / "Out")) EXPECT_EQ(n.find('$'), std::string::npos);
}

TEST_F(RealFilesTest, SameFileThroughLinksIsRefused) {
  WriteFile(root_ / "a.zip", Bytes(5000));
  fsys::create_symlink(root_ / "a.zip", root_ / "soft.zip");
  fsys::create_hard_link(root_ / "a.zip", root_ / "hard.zip");
  for (const char* target : {"X:\\A.ZIP", "x:\\a.zip", "X:\\SOFT.ZIP", "X:\\HARD.ZIP"}) {
    int16_t status = -99;
    CopyFile("X:\\A.ZIP", target, status);
    EXPECT_EQ(status, status::kSameFile) << target;
    EXPECT_TRUE(testing::HoldsBytes(ReadFile(root_ / "a.zip"), Bytes(5000))) << target;
  }
  EXPECT_EQ(NamesIn(root_), (std::set<std::string>{"a.zip", "soft.zip", "hard.zip"}));
}

TEST_F(RealFilesTest, DirectoryTestAndMakeDirOnRealDirectories) {
  fsys::create_directory(root_ / "Incoming");
  WriteFile(root_ / "file.zip", "f");
  EXPECT_EQ(DirExistsFn("X:\\INCOMING"), -1);
  EXPECT_EQ(DirExistsFn("x:\\incoming"), -1);
  EXPECT_EQ(DirExistsFn("X:\\FILE.ZIP"), 0);
  EXPECT_EQ(DirExistsFn("X:\\MISSING"), 0);
  int16_t status = -99;
  MakeDir("X:\\INCOMING\\NEW", status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fsys::is_directory(root_ / "Incoming" / "NEW"));
  MakeDir("X:\\INCOMING\\new", status);
  EXPECT_EQ(status, status::kAccessDenied);
  DeleteFile("X:\\FILE.ZIP", status);
  EXPECT_EQ(status, 0);
  DeleteFile("X:\\FILE.ZIP", status);
  EXPECT_EQ(status, status::kFileNotFound);
}

TEST_F(RealFilesTest, ReadOnlyMountGivesWriteProtect) {
  fsys::create_directory(root_ / "ro");
  WriteFile(root_ / "ro" / "old.zip", "keep me");
  WriteFile(root_ / "a.zip", "a");
  std::string why;
  if (!ReadOnlyBind(root_ / "ro", why)) GTEST_SKIP() << why;

  int16_t status = -99;
  MakeDir("X:\\RO\\NEW", status);
  EXPECT_EQ(status, status::kWriteProtect);
  status = -99;
  DeleteFile("X:\\RO\\OLD.ZIP", status);
  EXPECT_EQ(status, status::kWriteProtect);
  status = -99;
  CopyFile("X:\\A.ZIP", "X:\\RO\\OLD.ZIP", status);
  EXPECT_EQ(status, status::kWriteProtect);
  EXPECT_EQ(ReadFile(root_ / "ro" / "old.zip"), "keep me");
  EXPECT_EQ(NamesIn(root_ / "ro"), std::set<std::string>{"old.zip"});
  // The copy out of the read-only directory works.
  CopyFile("X:\\RO\\OLD.ZIP", "X:\\COPY.ZIP", status);
  EXPECT_EQ(status, 0);
}

TEST_F(RealFilesTest, FullDiskGivesMinusOneAndKeepsTheOldTarget) {
  fsys::create_directory(root_ / "small");
  std::string why;
  if (!Mount("tmpfs", root_ / "small", "tmpfs", 0, "size=64k", why)) GTEST_SKIP() << why;
  WriteFile(root_ / "small" / "big.zip", "the old target");
  WriteFile(root_ / "big.zip", Bytes(256 * 1024));

  int16_t status = -99;
  CopyFile("X:\\BIG.ZIP", "X:\\SMALL\\BIG.ZIP", status);
  EXPECT_EQ(status, status::kDiskFull);
  EXPECT_EQ(ReadFile(root_ / "small" / "big.zip"), "the old target");
  EXPECT_EQ(NamesIn(root_ / "small"), std::set<std::string>{"big.zip"});
  EXPECT_TRUE(testing::HoldsBytes(ReadFile(root_ / "big.zip"), Bytes(256 * 1024)));
}

}  // namespace
}  // namespace dosfs
