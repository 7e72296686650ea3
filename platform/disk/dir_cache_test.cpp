// The listings kept for name resolution: no listing per call, and answers
// that stay right while another process changes the directory.
#include "platform/disk/dir_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/names.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"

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
  ASSERT_EQ(OpenAndClose("D:\\SUB\\C.ZIP"), 0);
  OtherDeletes("/d/a.zip");
  EXPECT_EQ(OpenAndClose("D:\\A.ZIP"), 2);
  // Another process changed the case of the name: found under the new one
  // (b.zip is in the listing kept since A.ZIP was resolved; it was not
  // opened, so nothing read binds it).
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
  auto handle = testing::MakeNew(files(), "D:\\N.TMP", "D:\\SEED.ZIP");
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

// Names that fold many ways, in a random case each: names alone, pairs and
// triples that differ only in case, long names, and enough of them to fill
// several blocks of a listing.
std::vector<std::string> FoldingNames(size_t count) {
  std::mt19937 random(20261222);
  auto cased = [&random](std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z' && random() % 2 == 0) c = static_cast<char>(c - 32);
    }
    return name;
  };
  // Bytes next to the letters, and above 7Fh, that no folding may join:
  // E1h and C1h, "`" and "@", "{" and "[", differ as "a" and "A" do.
  std::vector<std::string> names = {"\xE1.zip", "\xC1.zip", "`a.zip", "@A.zip",
                                    "{x}.zip",  "[X].zip",  "~z~",    "^Z^"};
  for (size_t i = 0; names.size() < count; ++i) {
    std::string base = "n" + std::to_string(i) + (i % 3 == 0 ? ".zip" : i % 3 == 1 ? ".diz" : "");
    if (i % 11 == 0) base += std::string(60 + i % 150, 'q');  // long, up to 210 characters
    names.push_back(cased(base));
    for (int twins = i % 7 == 0 ? 1 : i % 29 == 0 ? 2 : 0; twins > 0; --twins) {
      std::string twin = cased(base);
      if (std::find(names.end() - 3, names.end(), twin) == names.end()) names.push_back(twin);
    }
  }
  return names;
}

std::string LowerAscii(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return name;
}

TEST(DirCache, ChoosesByTheRuleAmongThousandsOfNames) {
  FakeFs fs;
  const std::vector<std::string> names = FoldingNames(4000);
  for (const std::string& name : names) fs.AddFile("/big/" + name, "");
  DirCache cache(fs, 1 << 16, 8);
  const std::vector<std::string_view> listed(names.begin(), names.end());
  std::vector<std::string> wanted;
  for (const std::string& name : names) {
    wanted.push_back(name);
    wanted.push_back(UpperAscii(name));
    wanted.push_back(LowerAscii(name));
  }
  for (const char* absent : {"N1.ZIPX", "N", "N4000", "ZZZ", "n0.zi", "N0.ZIP.", "N00.ZIP"}) {
    wanted.emplace_back(absent);
  }
  for (const std::string& name : wanted) {
    const std::optional<size_t> expected = ChooseEntry(listed, name);
    const DirCache::Lookup lookup = cache.Find("/big", name);
    ASSERT_EQ(lookup.answer, expected ? DirCache::Answer::kFound : DirCache::Answer::kMissing)
        << name;
    if (expected) {
      EXPECT_EQ(lookup.name, names[*expected]) << name;
    }
  }
  EXPECT_EQ(fs.Calls(HostOp::kListDir), 1u);
}

TEST(DirCache, ANameAddedThatFoldsAsAListedOneLeavesNoChoice) {
  FakeFs fs;
  fs.AddFile("/d/x.zip", "");
  DirCache cache(fs, 100, 8);
  ASSERT_EQ(cache.Find("/d", "X.ZIP").name, "x.zip");
  // The layer made "X.ZIP" beside it (as a create does when the DOS name
  // chose none of several twins).
  fs.AdvanceNow(1);
  fs.AddFile("/d/X.ZIP", "");
  cache.NoteAdded("/d", "X.ZIP", HostFileType::kRegular, Validity::kCurrent);
  EXPECT_EQ(cache.Find("/d", "X.Zip").answer, DirCache::Answer::kMissing);
  EXPECT_EQ(cache.Find("/d", "X.ZIP").name, "X.ZIP");
  EXPECT_EQ(cache.Find("/d", "x.zip").name, "x.zip");
  fs.AdvanceNow(1);
  ASSERT_TRUE(fs.Unlink("/d/X.ZIP").ok());
  cache.NoteRemoved("/d", "X.ZIP", Validity::kCurrent);
  EXPECT_EQ(cache.Find("/d", "X.Zip").name, "x.zip");
  EXPECT_EQ(fs.Calls(HostOp::kListDir), 1u);
}

TEST(DirCache, ThousandsOfOwnAddsAndRemovesKeepItRight) {
  FakeFs fs;
  fs.AddDir("/d");
  DirCache cache(fs, 1 << 16, 8);
  ASSERT_EQ(cache.Find("/d", "ANY").answer, DirCache::Answer::kMissing);
  auto name = [](int i) { return "f" + std::to_string(i) + ".zip"; };
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    fs.AddFile("/d/" + name(i), "");
    cache.NoteAdded("/d", name(i), HostFileType::kRegular, Validity::kCurrent);
  }
  for (int i = 0; i < kCount; i += 2) {
    ASSERT_TRUE(fs.Unlink("/d/" + name(i)).ok());
    cache.NoteRemoved("/d", name(i), Validity::kCurrent);
  }
  EXPECT_EQ(cache.entry_count(), static_cast<size_t>(kCount / 2));
  for (int i = 0; i < kCount; ++i) {
    const DirCache::Lookup lookup = cache.Find("/d", UpperAscii(name(i)));
    ASSERT_EQ(lookup.answer, i % 2 == 0 ? DirCache::Answer::kMissing : DirCache::Answer::kFound)
        << i;
    if (i % 2 != 0) {
      EXPECT_EQ(lookup.name, name(i));
    }
  }
  EXPECT_EQ(fs.Calls(HostOp::kListDir), 1u);
}

TEST(DirCache, AListingASearchReadsStaysBeyondTheBoundsWhileItIsRead) {
  FakeFs fs;
  for (int d = 0; d < 4; ++d) fs.AddFile("/d" + std::to_string(d) + "/f", "");
  for (int i = 0; i < 50; ++i) fs.AddFile("/big/f" + std::to_string(i), "");
  DirCache cache(fs, 25, 2);
  auto held = cache.List("/big");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held.value()->live_count(), 50u);
  EXPECT_TRUE(held.value()->read());
  for (int d = 0; d < 4; ++d) ASSERT_EQ(cache.Find("/d" + std::to_string(d), "F").name, "f");
  fs.ResetCalls();
  EXPECT_EQ(cache.Find("/big", "F7").name, "f7");
  EXPECT_EQ(fs.TotalCalls(), 0u);
  // Read no longer, it goes as any other would.
  held.value() = ListingReader();
  for (int d = 0; d < 4; ++d) ASSERT_EQ(cache.Find("/d" + std::to_string(d), "F").name, "f");
  EXPECT_LE(cache.listing_count(), 2u);
  EXPECT_LE(cache.entry_count(), 25u);
}

TEST(DirCache, AListingIsReadForAsLongAsAReaderOfItLives) {
  FakeFs fs;
  for (int i = 0; i < 400; ++i) fs.AddFile("/d/f" + std::to_string(i), "");
  DirCache cache(fs, 1 << 16, 8);
  auto listed = cache.List("/d");
  ASSERT_TRUE(listed.ok());
  ListingReader first = std::move(listed.value());
  const DirListing* listing = first.get();
  ASSERT_NE(listing, nullptr);
  EXPECT_TRUE(listing->read());
  // Moved, it is still read once; a second reader of it counts too.
  ListingReader moved = std::move(first);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(moved.get(), listing);
  EXPECT_TRUE(listing->read());
  // Most of its entries taken out while it is read: it is not rebuilt, so
  // the reader still finds every entry it had, at the same positions.
  const uint32_t end = listing->end();
  for (int i = 0; i < 350; ++i) {
    ASSERT_TRUE(fs.Unlink("/d/f" + std::to_string(i)).ok());
    cache.NoteRemoved("/d", "f" + std::to_string(i), Validity::kUnchecked);
  }
  EXPECT_EQ(listing->stored_count(), 400u);
  EXPECT_EQ(listing->live_count(), 50u);
  EXPECT_EQ(listing->end(), end);
  EXPECT_EQ(cache.Find("/d", "F399").name, "f399");
  EXPECT_EQ(cache.Find("/d", "F0").answer, DirCache::Answer::kMissing);
  // A new listing of the directory replaces it in the cache; the reader
  // keeps the old one as it was.
  auto fresh = cache.List("/d");
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(fresh.value().get(), listing);
  EXPECT_EQ(fresh.value()->stored_count(), 50u);
  EXPECT_EQ(moved->stored_count(), 400u);
  EXPECT_EQ(moved->At(0).name, "f0");
  EXPECT_TRUE(moved->At(0).removed);
  // Assigned another listing, the reader no longer reads the first.
  ListingReader other = std::move(fresh.value());
  moved = std::move(other);
  EXPECT_TRUE(moved->read());
  EXPECT_EQ(moved->stored_count(), 50u);
}

TEST(DirListing, HoldsTheHostsNamesInItsOrderAndKnowsItsPositions) {
  FakeFs fs;
  for (size_t i = 0; i < 3000; ++i) {
    fs.AddFile("/d/n" + std::to_string(i) + std::string(i % 5 == 0 ? i % 240 : 0, 'x'), "");
  }
  fs.AddDir("/d/sub");
  DirCache cache(fs, 1 << 16, 4);
  auto listed = cache.List("/d");
  ASSERT_TRUE(listed.ok());
  const DirListing& listing = *listed.value();
  std::vector<std::string> names;
  std::set<uint32_t> starts;
  for (uint32_t at = 0; at < listing.end(); at = listing.Next(at)) {
    starts.insert(at);
    const DirListing::Entry entry = listing.At(at);
    names.emplace_back(entry.name);
    EXPECT_EQ(entry.type,
              names.back() == "sub" ? HostFileType::kDirectory : HostFileType::kRegular);
  }
  EXPECT_EQ(names, fs.Names("/d"));
  ASSERT_GT(listing.end(), 4u * 16384);  // several blocks
  // A position read back from a record is taken only where an entry
  // starts, or at the end.
  size_t wrong = 0;
  for (uint32_t at = 0; at < listing.end() + 300; ++at) {
    const bool expected = starts.count(at) == 1 || at == listing.end();
    if (listing.IsPosition(at, listing.end()) != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(listing.IsPosition(0xFFFFFFFFu, listing.end()));
}

}  // namespace
}  // namespace platform
