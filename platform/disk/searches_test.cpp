// The searches on the test host, as a part: the entry shown handed to the
// open that follows, the names an open resolves through a search's
// listing, and a directory searched after a killed run left files set
// aside in it.
#include "platform/disk/searches.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/disk_parts.h"

namespace platform {
namespace {

class SearchesTest : public DiskPartTest {
 protected:
  SearchesTest() {
    fs.AddDir("/d");
    fs.AddDir("/home/user");
    fs.SetWorkingDirectory("/home/user");
    process.environment["ZSIFT_DRIVE_D"] = "/d";
  }
  void Start() {
    resolver.emplace(calls);
    remover.emplace(calls, records, handles, resolver->cache());
    searches.emplace(calls, *resolver, handles, *remover);
    searches->SetDta(record.data());
  }
  std::string Shown() const {
    return reinterpret_cast<const char*>(record.data() + search_record::kName);
  }
  std::vector<std::string> FindAll(std::string_view search_name) {
    std::vector<std::string> shown;
    for (DosStatus s = searches->FindFirst(search_name, 0); s.ok(); s = searches->FindNext()) {
      shown.push_back(Shown());
    }
    return shown;
  }

  ReadRecords records;
  HandleTable handles{calls, records};
  std::optional<Resolver> resolver;
  std::optional<SafeRemover> remover;
  std::optional<Searches> searches;
  std::array<uint8_t, kSearchRecordSize> record{};
};

// The entry just shown is handed to the open by its name: its path, its
// stat, its canonical DOS name; while nothing a resolution reads changes.
TEST_F(SearchesTest, TheEntryShownIsHandedToTheOpenThatFollows) {
  fs.AddFile("/d/zips/game.zip", "archive");
  Start();
  ASSERT_TRUE(searches->FindFirst("d:\\zips\\*.ZIP", 0).ok());
  EXPECT_EQ(Shown(), "GAME.ZIP");
  FoundEntry& found = searches->found();
  EXPECT_TRUE(found.TakesName("d:\\zips\\GAME.ZIP", resolver->Epoch()));
  EXPECT_FALSE(found.TakesName("D:\\ZIPS\\GAME.ZIP", resolver->Epoch())) << "as it was shown";
  EXPECT_EQ(found.path(), "/d/zips/game.zip");
  EXPECT_EQ(found.key(), "D:\\ZIPS\\GAME.ZIP");
  EXPECT_EQ(found.stat().size, 7u);
  resolver->cache().NoteAdded("/d/zips", "OTHER.ZIP", HostFileType::kRegular, Validity::kUnchecked);
  EXPECT_FALSE(found.TakesName("d:\\zips\\GAME.ZIP", resolver->Epoch()))
      << "a listing changed since";
}

// Once something a resolution reads has changed, the entries shown next
// must be resolved again; an open that resolves the shown name through the
// search's listing shows that their names resolve there once more.
TEST_F(SearchesTest, AnOpenThatResolvedTheShownNameLetsTheNextBeTakenAgain) {
  fs.AddFile("/d/a.zip", "a");
  fs.AddFile("/d/b.zip", "b");
  Start();
  ASSERT_TRUE(searches->FindFirst("D:\\*.ZIP", 0).ok());
  const std::string first = "D:\\" + Shown();
  resolver->SelectDrive(2);
  resolver->SelectDrive(3);
  ASSERT_FALSE(searches->found().TakesName(first, resolver->Epoch()));
  const Resolver::Named named = resolver->Resolve(first, Resolver::NameUse::kExisting);
  ASSERT_EQ(named.error, 0);
  searches->NoteResolved(first, named.where, named.where.HostPath());
  ASSERT_TRUE(searches->FindNext().ok());
  EXPECT_TRUE(searches->found().TakesName("D:\\" + Shown(), resolver->Epoch()));
}

// A directory searched that holds what a killed run left set aside: the
// files go back under their names first, and the search shows them.
TEST_F(SearchesTest, WhatAKilledRunLeftSetAsideIsShownPutBack) {
  fs.AddFile("/d/b.zip", "b");
  fs.AddFile("/d/.zsift-deleting-999-3-a.zip", "a");
  Start();
  EXPECT_EQ(FindAll("D:\\*.ZIP"), (std::vector<std::string>{"B.ZIP", "A.ZIP"}));
  EXPECT_EQ(fs.Names("/d"), (std::vector<std::string>{"b.zip", "a.zip"}));
  EXPECT_EQ(standard.standard_error,
            "zsift: /d/a.zip, left set aside by a run that was killed, is back under its name\n");
  EXPECT_EQ(fs.Calls(HostOp::kListDir), 2u) << "listed again after putting back";
}

}  // namespace
}  // namespace platform
