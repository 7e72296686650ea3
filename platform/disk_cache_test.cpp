// The listings kept for name resolution: no listing per call, and answers
// that stay right while another process changes the directory.
#include "platform/disk_dircache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk_test_support.h"

namespace platform {
namespace {

class CacheTest : public FakeDiskTest {
 protected:
  // A change made by another process: through the host, a second later.
  void OtherCreates(const std::string& path) {
    fake.fs.AdvanceNow(1);
    auto fd = fake.fs.Open(path, host_open::kWrite | host_open::kCreate, 0644);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(fake.fs.Close(fd.value()).ok());
  }
  void OtherRenames(const std::string& from, const std::string& to) {
    fake.fs.AdvanceNow(1);
    ASSERT_TRUE(fake.fs.Rename(from, to, true).ok());
  }
  void OtherDeletes(const std::string& path) {
    fake.fs.AdvanceNow(1);
    ASSERT_TRUE(fake.fs.Unlink(path).ok());
  }
  uint16_t OpenAndClose(const std::string& name) {
    auto handle = files().Open(name, OpenMode::kRead);
    if (!handle.ok()) return handle.error();
    EXPECT_TRUE(files().Close(handle.value()).ok());
    return 0;
  }
};

TEST_F(CacheTest, UpperCaseNamesOfLowerCaseFilesCostNoListingPerCall) {
  for (int i = 0; i < 100; ++i) fake.fs.AddFile("/d/files/f" + std::to_string(i) + ".zip", "x");
  Start();
  fake.fs.ResetCalls();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(OpenAndClose("D:\\FILES\\F" + std::to_string(i) + ".ZIP"), 0);
  }
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 2u);  // /d and /d/files, once each
  EXPECT_EQ(fake.fs.Calls(HostOp::kStat), 2u);     // their times, taken with the listings
  EXPECT_EQ(fake.fs.Calls(HostOp::kOpen), 100u);
}

TEST_F(CacheTest, AMissIsCheckedWithOneStat) {
  fake.fs.AddFile("/d/a.zip", "a");
  Start();
  ASSERT_EQ(OpenAndClose("D:\\A.ZIP"), 0);
  fake.fs.ResetCalls();
  EXPECT_EQ(OpenAndClose("D:\\B.ZIP"), 2);
  EXPECT_EQ(fake.fs.Calls(HostOp::kStat), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 0u);
  // Created by another process since: the directory's time tells.
  OtherCreates("/d/b.zip");
  fake.fs.ResetCalls();
  EXPECT_EQ(OpenAndClose("D:\\B.ZIP"), 0);
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 1u);
}

TEST_F(CacheTest, AHitThatHasGoneIsResolvedAgain) {
  fake.fs.AddFile("/d/a.zip", "a");
  fake.fs.AddFile("/d/b.zip", "b");
  fake.fs.AddFile("/d/sub/c.zip", "c");
  Start();
  ASSERT_EQ(OpenAndClose("D:\\A.ZIP"), 0);
  ASSERT_EQ(OpenAndClose("D:\\B.ZIP"), 0);
  ASSERT_EQ(OpenAndClose("D:\\SUB\\C.ZIP"), 0);
  OtherDeletes("/d/a.zip");
  EXPECT_EQ(OpenAndClose("D:\\A.ZIP"), 2);
  // Another process changed the case of the name: found under the new one.
  OtherRenames("/d/b.zip", "/d/B.Zip");
  EXPECT_EQ(OpenAndClose("D:\\B.ZIP"), 0);
  // A directory on the way renamed.
  OtherRenames("/d/sub", "/d/Sub2");
  EXPECT_EQ(OpenAndClose("D:\\SUB\\C.ZIP"), 3);
  EXPECT_EQ(OpenAndClose("D:\\SUB2\\C.ZIP"), 0);
}

TEST_F(CacheTest, OwnChangesKeepTheListingCurrent) {
  fake.fs.AddFile("/d/seed.zip", "s");
  Start();
  ASSERT_EQ(OpenAndClose("D:\\SEED.ZIP"), 0);
  fake.fs.ResetCalls();
  fake.fs.AdvanceNow(1);
  auto handle = files().CreateNew("D:\\N.TMP", 0);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(files().Close(handle.value()).ok());
  fake.fs.AdvanceNow(1);
  ASSERT_TRUE(files().Rename("D:\\N.TMP", "D:\\N.ZIP", RenameMode::kReplaceExisting).ok());
  fake.fs.AdvanceNow(1);
  ASSERT_TRUE(dirs().MakeDir("D:\\NEWDIR").ok());
  EXPECT_EQ(OpenAndClose("D:\\n.zip"), 0);
  EXPECT_EQ(OpenAndClose("D:\\N.TMP"), 2);
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 0u);
  // A delete is made on a name found in the listing, so the next miss
  // cannot trust it and lists once.
  fake.fs.AdvanceNow(1);
  ASSERT_TRUE(files().Delete("D:\\N.ZIP").ok());
  EXPECT_EQ(OpenAndClose("D:\\N.ZIP"), 2);
  EXPECT_EQ(OpenAndClose("D:\\N.ZIP"), 2);
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 1u);
}

TEST(DirCache, KeepsItsBoundsButAlwaysTheNewestListing) {
  FakeFs fs;
  for (int d = 0; d < 10; ++d) {
    for (int i = 0; i < 10; ++i) {
      fs.AddFile("/d" + std::to_string(d) + "/f" + std::to_string(i), "");
    }
  }
  for (int i = 0; i < 50; ++i) fs.AddFile("/big/f" + std::to_string(i), "");
  DirCache cache(fs, 25, 4);
  for (int d = 0; d < 10; ++d) {
    auto lookup = cache.Find("/d" + std::to_string(d), "F3");
    ASSERT_EQ(lookup.answer, DirCache::Answer::kFound);
    EXPECT_EQ(lookup.name, "f3");
    EXPECT_LE(cache.entry_count(), 25u);
    EXPECT_LE(cache.listing_count(), 4u);
  }
  auto big = cache.Find("/big", "F49");
  ASSERT_EQ(big.answer, DirCache::Answer::kFound);
  EXPECT_EQ(cache.listing_count(), 1u);
  EXPECT_EQ(cache.entry_count(), 50u);
  fs.ResetCalls();
  EXPECT_EQ(cache.Find("/big", "F0").answer, DirCache::Answer::kFound);
  EXPECT_EQ(fs.TotalCalls(), 0u);
  EXPECT_EQ(cache.Find("/nowhere", "X").answer, DirCache::Answer::kError);
  EXPECT_EQ(cache.Find("/big/f1", "X").error, ENOTDIR);
}

}  // namespace
}  // namespace platform
