// The directory search on the fake host: what it shows, the record, and
// searches that live across other calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/linux_front.h"
#include "platform/disk/dir_cache.h"
#include "platform/disk/disk_side.h"
#include "platform/posix/posix_fs.h"
#include "testing/fake_disk.h"
#include "testing/found_names.h"
#include "testing/made_file.h"

namespace platform {
namespace {

using Record = std::array<uint8_t, kSearchRecordSize>;

// FindEntry clears the 13 bytes of the name field and copies at most 12 characters into it, so a
// found name ends in a zero and can be read as a C string. A zeroed record reads as an empty name.
std::string FoundName(const uint8_t* record) {
  return reinterpret_cast<const char*>(record + search_record::kName);
}
// Words are stored low byte first: a date of 0x279F lies in the record as 9F 27.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Size(const uint8_t* record) {
  const uint8_t* at = record + search_record::kSize;
  // The low byte comes first here too: 40000 is 0x9C40, stored as 40 9C 00 00.
  return static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16) | (at[3] << 24));
}

// The tests put their entries under /d of the fake host, which the machine sees as drive D:, and
// call Start once the first entries are there.
class SearchTest : public FakeDiskTest {
 protected:
  // Every name a search finds, with the record at `record`.
  std::vector<std::string> FindAll(const std::string& search_name, uint8_t attributes,
                                   uint16_t* error = nullptr) {
    return testing::FoundNames(dirs(), search_name, attributes, record_.data(), error);
  }
  // It must start zeroed: FindFirst first ends the search whose id it reads from the record in
  // force, and id 0 stands for none.
  Record record_{};
};

TEST_F(SearchTest, ShowsValidDosNamesInUpperCaseInHostOrder) {
  // Each name tries one rule. Names that are too long, hold a space or a plus, start with a dot or
  // have a four-letter extension are not DOS names; twin.zip and TWIN.ZIP fold to one name, so
  // neither can be shown; the rest differ only in how their case is mixed.
  for (const char* name :
       {"b.zip", "A.ZIP", "MiXeD.Zip", "long_name_archive.zip", "x.zipx", "with space.zip",
        "twin.zip", "TWIN.ZIP", "plus+.zip", "c.zip", "noext", ".hidden.zip", "fILE_iD.dIZ"}) {
    fake.fs.AddFile(std::string("/d/") + name, name);
  }
  fake.fs.AddDir("/d/subdir.zip");
  Start();
  // B.ZIP stays ahead of A.ZIP because it was added first: the search walks the listing as the
  // host gave it and sorts nothing.
  EXPECT_EQ(FindAll("D:\\*.ZIP", 0),
            (std::vector<std::string>{"B.ZIP", "A.ZIP", "MIXED.ZIP", "C.ZIP"}));
  EXPECT_EQ(FindAll("D:\\*.*", 0), (std::vector<std::string>{"B.ZIP", "A.ZIP", "MIXED.ZIP", "C.ZIP",
                                                             "NOEXT", "FILE_ID.DIZ"}));
  // The directory attribute adds directories to the files found; it does not narrow the search to
  // them.
  EXPECT_EQ(FindAll("D:\\*.ZIP", attr::kDirectory),
            (std::vector<std::string>{"B.ZIP", "A.ZIP", "MIXED.ZIP", "C.ZIP", "SUBDIR.ZIP"}));
  // A star without a dot leaves the extension blank, so only a name without one matches.
  EXPECT_EQ(FindAll("D:\\*", 0), std::vector<std::string>{"NOEXT"});
  EXPECT_EQ(FindAll("D:\\?.ZIP", 0), (std::vector<std::string>{"B.ZIP", "A.ZIP", "C.ZIP"}));
  EXPECT_EQ(FindAll("D:\\file_id.diz", 0), std::vector<std::string>{"FILE_ID.DIZ"});
  // The volume attribute alone makes FindFirst leave out the listing, so there is nothing to walk.
  // Matching is by equality, so the volume bit together with others still searches.
  EXPECT_EQ(FindAll("D:\\*.ZIP", attr::kVolume), std::vector<std::string>{});
  // FindEntry looks only at the directory bit, so the hidden and system bits neither add nor
  // remove anything.
  EXPECT_EQ(FindAll("D:\\*.ZIP", attr::kHidden | attr::kSystem),
            (std::vector<std::string>{"B.ZIP", "A.ZIP", "MIXED.ZIP", "C.ZIP"}));
}

TEST_F(SearchTest, RecordFields) {
  // 1999-12-31 23:59:58 UTC.
  fake.fs.AddFile("/d/a.zip", std::string(40000, 'a'), {.mtime_seconds = 946684798});
  // A time in 1970 lies before the first date DOS can hold, and mode 0444 lacks the owner-write
  // bit (0200) from which the read-only attribute is taken.
  fake.fs.AddFile("/d/ro.zip", "ro", {.mtime_seconds = 100, .mode = 0444});
  fake.fs.AddDir("/d/dir");
  Start();
  dirs().SetDta(record_.data());
  ASSERT_TRUE(dirs().FindFirst("D:\\*.*", attr::kDirectory).ok());
  EXPECT_EQ(FoundName(record_.data()), "A.ZIP");
  EXPECT_EQ(record_[search_record::kAttribute], attr::kArchive);
  // DOS counts seconds in pairs, so 58 is stored as 29; the whole word is 0xBF7D.
  EXPECT_EQ(Word(record_.data() + search_record::kTime), (23 << 11) | (59 << 5) | 29);
  // Years count from 1980, so 1999 is stored as 19; the whole word is 0x279F.
  EXPECT_EQ(Word(record_.data() + search_record::kDate), (19 << 9) | (12 << 5) | 31);
  EXPECT_EQ(Size(record_.data()), 40000u);
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(record_.data()), "RO.ZIP");
  EXPECT_EQ(record_[search_record::kAttribute], attr::kArchive | attr::kReadOnly);
  EXPECT_EQ(Word(record_.data() + search_record::kDate), (1 << 5) | 1);  // 1 January 1980
  EXPECT_EQ(Size(record_.data()), 2u);
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(record_.data()), "DIR");
  EXPECT_EQ(record_[search_record::kAttribute], attr::kDirectory);
  // The name field is zero-filled behind the name.
  for (size_t i = search_record::kName + 3; i < kSearchRecordSize; ++i) EXPECT_EQ(record_[i], 0);
  EXPECT_EQ(dirs().FindNext().error(), 18);
  // The call before erased the search, but its id still stands in the record. LiveSearch no longer
  // finds that id, and the answer stays 18 however often it is asked.
  EXPECT_EQ(dirs().FindNext().error(), 18);
}

TEST_F(SearchTest, Errors) {
  fake.fs.AddFile("/d/a.zip", "a");
  Start();
  // Error 18 means that the directory was searched and nothing matched; error 3 means that no
  // search was made. The second covers a missing directory, a file used as one, an unknown drive,
  // a name without a last part, and a pattern that no DOS name could have, such as an extension of
  // four letters.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"D:\\*.ARC", 18},
      {"D:\\NODIR\\*.ZIP", 3},
      {"D:\\A.ZIP\\*.*", 3},
      {"Q:\\*.*", 3},
      {"", 3},
      {"D:\\", 3},
      {"D:\\*.ZIPX", 3},
      {"D:\\" + std::string(80, '?'), 3},
  };
  for (const auto& [search_name, error] : cases) {
    SCOPED_TRACE(search_name);
    uint16_t got = 0;
    EXPECT_TRUE(FindAll(search_name, 0, &got).empty());
    EXPECT_EQ(got, error);
  }
}

TEST_F(SearchTest, SurvivesCopiesAndDeletionsBetweenItsCalls) {
  // All six files are in the listing that FindFirst takes, and the loop below then changes the
  // directory under the search.
  for (int i = 0; i < 6; ++i) fake.fs.AddFile("/d/in/f" + std::to_string(i) + ".zip", "data");
  fake.fs.AddDir("/d/out");
  Start();
  dirs().SetDta(record_.data());
  std::vector<std::string> found;
  DosStatus status = dirs().FindFirst("D:\\IN\\*.ZIP", 0);
  while (status.ok()) {
    const std::string name = FoundName(record_.data());
    found.push_back(name);
    // What the move does with each archive, with a DTA of its own in force.
    std::array<uint8_t, 128> other{};
    // FindFirst ends the search held by the record in force. With a separate zeroed area in force,
    // the search further down ends nothing and leaves record_ as it was.
    dirs().SetDta(other.data());
    auto source = files().Open("D:\\IN\\" + name, OpenMode::kReadDenyWrite);
    // F0.ZIP gives NEW0.ZIP, which matches the pattern and lies in the searched directory. It
    // stays unseen because the search's end was fixed when its listing was taken.
    auto target =
        files().CreateNewCopy("D:\\IN\\NEW" + name.substr(1), source.value());  // never shown
    ASSERT_TRUE(source.ok() && target.ok());
    std::vector<uint8_t> buffer(4096);
    auto got = files().Read(source.value(), buffer);
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(files().Write(target.value(), std::span(buffer).first(got.value())).ok());
    ASSERT_TRUE(files().Close(source.value()).ok());
    ASSERT_TRUE(files().Close(target.value()).ok());
    // The entry just shown is taken out of the listing, yet the position in record_ must still
    // lead on to the next one.
    ASSERT_TRUE(files().Delete("D:\\IN\\" + name).ok());
    // The next file is deleted by another process.
    if (name == "F1.ZIP") {
      // This goes straight to the host, so the listing still holds f2.zip. The search passes over
      // it only because the stat of its path finds nothing.
      ASSERT_TRUE(fake.fs.Unlink("/d/in/f2.zip").ok());
    }
    EXPECT_EQ(dirs().FindFirst("D:\\OUT\\*.*", 0).error(), 18);  // a second search meanwhile
    // FindNext goes by the record in force, so the search's own record must be back before it is
    // called.
    dirs().SetDta(record_.data());
    status = dirs().FindNext();
  }
  EXPECT_EQ(status.error(), 18);
  EXPECT_EQ(found, (std::vector<std::string>{"F0.ZIP", "F1.ZIP", "F3.ZIP", "F4.ZIP", "F5.ZIP"}));
}

TEST_F(SearchTest, SeveralRecordsSearchAtOnceAndACopiedRecordGoesOn) {
  for (const char* name : {"a.zip", "b.zip", "c.zip"})
    fake.fs.AddFile(std::string("/d/") + name, "");
  fake.fs.AddFile("/d/sub/x.txt", "");
  fake.fs.AddFile("/d/sub/y.txt", "");
  Start();
  Record one{};
  Record two{};
  dirs().SetDta(one.data());
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  dirs().SetDta(two.data());
  ASSERT_TRUE(dirs().FindFirst("D:\\SUB\\*.TXT", 0).ok());
  EXPECT_EQ(FoundName(two.data()), "X.TXT");
  dirs().SetDta(one.data());
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(one.data()), "B.ZIP");
  // The copy carries the same id and the position after B.ZIP, so both records now refer to one
  // search.
  Record copy = one;
  // This moves the search's own next position past C.ZIP. The copy's position then differs from
  // it, and FindNext checks it against the listing before reading from there.
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(one.data()), "C.ZIP");
  dirs().SetDta(copy.data());
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(copy.data()), "C.ZIP");
  dirs().SetDta(two.data());
  // The other search kept its place while the calls above worked through the first one, since each
  // has its own id.
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(two.data()), "Y.TXT");
  EXPECT_EQ(dirs().FindNext().error(), 18);
}

// Entries that match the pattern as host names but are not shown for their
// names (not DOS names, case twins) are counted, each once, also when a
// copied record walks past them again; directories are not counted, nor
// names the pattern does not match.
TEST_F(SearchTest, EntriesPassedOverForTheirNamesAreCountedOnce) {
  // The order matters: a.zip comes first so that nothing has been passed when it is found, and
  // four names that the pattern matches but DOS cannot show stand between it and b.zip.
  for (const char* name :
       {"a.zip", "Long Name.zip", "twin.zip", "TWIN.ZIP", "x.txt", "c d.ZIP", "b.zip",
        "archive.zip.part", "very-long-archive.Zip", "z.zip", "long-name.txt"}) {
    fake.fs.AddFile(std::string("/d/") + name, "");
  }
  fake.fs.AddDir("/d/dir name.zip");
  Start();
  dirs().SetDta(record_.data());
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  EXPECT_TRUE(fake.machine().disk().passed_over().empty()) << "nothing passed yet";
  // The position after a.zip is kept so that the stretch up to b.zip can be walked twice.
  const Record copy = record_;
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(record_.data()), "B.ZIP");
  // The second walk meets the same four names again. They lie before the furthest position
  // counted, so they add nothing; without that rule the count below would be 9 instead of 5.
  record_ = copy;
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(record_.data()), "B.ZIP");
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(record_.data()), "Z.ZIP");
  EXPECT_EQ(dirs().FindNext().error(), 18);
  EXPECT_EQ(FindAll("D:\\*.TXT", 0), std::vector<std::string>{"X.TXT"});

  // Both searches have ended by now: what was passed over is kept apart from the live searches and
  // outlasts them.
  const auto& passed = fake.machine().disk().passed_over();
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].directory, "/d");
  EXPECT_EQ(passed[0].pattern, "*.ZIP");
  // The five are Long Name.zip, twin.zip, TWIN.ZIP, c d.ZIP and very-long-archive.Zip. The match
  // ignores case, archive.zip.part does not end as the pattern asks, and dir name.zip is a
  // directory.
  EXPECT_EQ(passed[0].count, 5u);
  // Only the first few names are kept, while the count goes on.
  EXPECT_EQ(passed[0].names, (std::vector<std::string>{"Long Name.zip", "twin.zip", "TWIN.ZIP"}));
  EXPECT_EQ(passed[1].pattern, "*.TXT");
  EXPECT_EQ(passed[1].count, 1u);
  EXPECT_EQ(passed[1].names, std::vector<std::string>{"long-name.txt"});
}

TEST_F(SearchTest, OnlyTheMostRecentSearchesStayLive) {
  fake.fs.AddFile("/d/a.zip", "");
  fake.fs.AddFile("/d/b.zip", "");
  fake.fs.AddFile("/d/c.zip", "");
  Start();
  // One record more than can be live, so that the last FindFirst pushes out the oldest search,
  // that of records[0].
  std::vector<Record> records(DiskSide::kLiveSearches + 1);
  for (Record& record : records) {
    dirs().SetDta(record.data());
    ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  }
  dirs().SetDta(records[0].data());
  EXPECT_EQ(dirs().FindNext().error(), 18);
  for (size_t i = 1; i < records.size(); ++i) {
    dirs().SetDta(records[i].data());
    EXPECT_TRUE(dirs().FindNext().ok());
  }
  // A new search in the same record does not take another place.
  dirs().SetDta(records[1].data());
  // Each call ends the search its record held before it adds a new one, so forty calls take up a
  // single place and the search of records[2] stays live.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  dirs().SetDta(records[2].data());
  ASSERT_TRUE(dirs().FindNext().ok());
  EXPECT_EQ(FoundName(records[2].data()), "C.ZIP");
  Record garbage;
  // The id bytes read as 0xA5A5A5A5, which no live search has.
  garbage.fill(0xA5);
  dirs().SetDta(garbage.data());
  EXPECT_EQ(dirs().FindNext().error(), 18);
}

TEST_F(SearchTest, EntriesAreStatedWhenTheirTurnComes) {
  for (int i = 0; i < 50; ++i) fake.fs.AddFile("/d/f" + std::to_string(i) + ".zip", "");
  Start();
  dirs().SetDta(record_.data());
  // Counting starts here so that calls made while the machine started are left out.
  fake.fs.ResetCalls();
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 1u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kStat), 2u);  // the directory's time, the first entry
  ASSERT_TRUE(dirs().FindNext().ok());
  // One more stat for the second entry: the other 48 files have not been looked at.
  EXPECT_EQ(fake.fs.Calls(HostOp::kStat), 3u);
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 1u);
  // The listing serves the opens of the names found.
  auto handle = files().Open("D:\\F1.ZIP", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(files().Close(handle.value()).ok());
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 1u);
}

// An open by the name an entry was shown under opens what that name names
// at the open: the entry shown, unless the current directory, the current
// drive or what the listings hold changed in between.
TEST_F(SearchTest, AShownNameOpensWhatItNamesWhenItIsOpened) {
  // Two files in different directories are both shown as A.ZIP, and their contents tell which one
  // an open reached.
  fake.fs.AddFile("/d/one/a.zip", "one");
  fake.fs.AddFile("/d/two/A.ZIP", "two");
  fake.fs.AddFile("/d/in/f0.zip", "old");
  Start();
  dirs().SetDta(record_.data());
  // Answers the contents or the error number as text, so that one comparison settles both whether
  // the open worked and which file it found.
  auto contents = [this](const std::string& name) -> std::string {
    auto handle = files().Open(name, OpenMode::kReadDenyWrite);
    if (!handle.ok()) return "error " + std::to_string(handle.error());
    std::vector<uint8_t> buffer(16);
    auto got = files().Read(handle.value(), buffer);
    EXPECT_TRUE(files().Close(handle.value()).ok());
    if (!got.ok()) return "error " + std::to_string(got.error());
    return std::string(buffer.begin(), buffer.begin() + got.value());
  };
  drives().SelectDrive(3);
  ASSERT_TRUE(dirs().ChangeDir("\\ONE").ok());
  ASSERT_TRUE(dirs().FindFirst("*.ZIP", 0).ok());
  EXPECT_EQ(FoundName(record_.data()), "A.ZIP");
  EXPECT_EQ(contents("A.ZIP"), "one");
  ASSERT_TRUE(dirs().FindFirst("*.ZIP", 0).ok());
  // The entry found last is still one/a.zip, and its kept state must not serve an open made after
  // the current directory has changed.
  ASSERT_TRUE(dirs().ChangeDir("\\TWO").ok());
  EXPECT_EQ(contents("A.ZIP"), "two");
  ASSERT_TRUE(dirs().ChangeDir("\\ONE").ok());
  ASSERT_TRUE(dirs().FindFirst("*.ZIP", 0).ok());
  // Drives count from 0 for A:, so 2 is C: and 3 is D:. The bare name now belongs to C:, where
  // there is no such file.
  drives().SelectDrive(2);
  EXPECT_EQ(contents("A.ZIP"), "error 2");
  drives().SelectDrive(3);

  // Another process adds a twin of the entry shown; a miss lists the
  // directory again, and the name then names the twin that matches it
  // exactly.
  ASSERT_TRUE(dirs().FindFirst("D:\\IN\\*.ZIP", 0).ok());
  EXPECT_EQ(FoundName(record_.data()), "F0.ZIP");
  // The host's clock moves on first, so the twin appears at a later time than the listing was
  // taken.
  fake.fs.AdvanceNow(1);
  fake.fs.AddFile("/d/in/F0.ZIP", "new");
  EXPECT_EQ(files().Open("D:\\IN\\NONE.ZIP", OpenMode::kRead).error(), 2);
  EXPECT_EQ(contents("D:\\IN\\F0.ZIP"), "new");
}

TEST_F(SearchTest, TheDefaultTransferArea) {
  fake.fs.AddFile("/d/a.zip", "");
  Start();
  DtaAddress own = dirs().GetDta();
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  EXPECT_EQ(FoundName(own), "A.ZIP");
  dirs().SetDta(record_.data());
  EXPECT_EQ(dirs().GetDta(), record_.data());
  dirs().SetDta(own);
  // Changing the transfer area does not end a search: the default area still holds its record,
  // whose only match has been shown.
  EXPECT_EQ(dirs().FindNext().error(), 18);
}

// A directory of `count` entries whose listing fills several blocks: host
// names in mixed case, pairs that differ only in case, long names and
// directories among them. Answers, in host order, the names a search for
// "*.*" without directories shows.
std::vector<std::string> ManyEntries(const std::function<void(const std::string&, bool)>& add,
                                     int count) {
  std::vector<std::string> shown;
  // The branches are tried in order, and only the first that fits makes an entry: 221 is 13 times
  // 17 and makes a pair of twins, 323 is 17 times 19 and makes a long name.
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    if (i % 13 == 0) {
      add("t" + number + ".zip", false);
      add("T" + number + ".Zip", false);  // neither is shown
    } else if (i % 17 == 0) {
      add("a long host name of archive " + number + ".zip", false);
    } else if (i % 19 == 0) {
      add("dir" + number, true);
    } else {
      // Letter and extension vary in case independently: 2 gives f2.zip, 3 gives F3.ZIP and 6
      // gives f6.ZIP. The search shows each in upper case.
      add((i % 2 == 0 ? "f" : "F") + number + (i % 3 == 0 ? ".ZIP" : ".zip"), false);
      shown.push_back("F" + number + ".ZIP");
    }
  }
  return shown;
}

TEST_F(SearchTest, AListingOfManyBlocksIsShownWholeInHostOrder) {
  const std::vector<std::string> expected = ManyEntries(
      [this](const std::string& name, bool directory) {
        if (directory) {
          fake.fs.AddDir("/d/big/" + name);
        } else {
          fake.fs.AddFile("/d/big/" + name, name);
        }
      },
      3000);
  Start();
  fake.fs.ResetCalls();
  EXPECT_EQ(FindAll("D:\\BIG\\*.*", 0), expected);
  // The names found open through the same listing.
  for (const std::string& name : expected) {
    // The shown name is in upper case and the host's often is not, so each open needs the listing
    // to find the host's spelling.
    auto handle = files().Open("D:\\BIG\\" + name, OpenMode::kReadDenyWrite);
    ASSERT_TRUE(handle.ok()) << name;
    ASSERT_TRUE(files().Close(handle.value()).ok());
  }
  EXPECT_EQ(fake.fs.Calls(HostOp::kListDir), 2u);  // /d for BIG, /d/big once
}

TEST_F(SearchTest, OwnChangesDuringASearchNeitherShowNorDisturbIt) {
  for (int i = 0; i < 300; ++i) fake.fs.AddFile("/d/in/f" + std::to_string(i) + ".zip", "data");
  // The model for the new files lies outside the searched directory, so it can never turn up in
  // the search.
  fake.fs.AddFile("/d/like.bin", "");
  Start();
  dirs().SetDta(record_.data());
  std::vector<std::string> found;
  int made = 0;
  DosStatus status = dirs().FindFirst("D:\\IN\\*.*", 0);
  while (status.ok()) {
    const std::string name = FoundName(record_.data());
    found.push_back(name);
    // Thousands of new names in the searched directory, while it is
    // searched: the listing grows past its blocks and its index.
    for (int k = 0; k < 10; ++k) {
      auto handle =
          testing::MakeNew(files(), "D:\\IN\\N" + std::to_string(made++) + ".NEW", "D:\\LIKE.BIN");
      ASSERT_TRUE(handle.ok());
      ASSERT_TRUE(files().Close(handle.value()).ok());
    }
    // The archive found goes, and so does one further on.
    ASSERT_TRUE(files().Delete("D:\\IN\\" + name).ok());
    // The number ends at the dot: F12.ZIP gives 12.
    const int number = std::stoi(name.substr(1));
    if (number % 10 == 0 && number + 5 < 300) {
      // F0 takes F5 with it, F10 takes F15, and so on to F290 and F295, each before the search
      // reaches it. That is why the expected names leave out numbers ending in 5.
      ASSERT_TRUE(files().Delete("D:\\IN\\F" + std::to_string(number + 5) + ".ZIP").ok());
    }
    status = dirs().FindNext();
  }
  EXPECT_EQ(status.error(), 18);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    if (i % 10 != 5) expected.push_back("F" + std::to_string(i) + ".ZIP");
  }
  EXPECT_EQ(found, expected);
  // Each new name resolves, none of the old ones does.
  for (int i = 0; i < made; i += 97) {
    // Asked for in lower case, though made in upper case. With 270 names found and ten files made
    // for each, 2700 exist, and every 97th is tried.
    auto handle = files().Open("D:\\IN\\n" + std::to_string(i) + ".new", OpenMode::kRead);
    ASSERT_TRUE(handle.ok()) << i;
    ASSERT_TRUE(files().Close(handle.value()).ok());
  }
  EXPECT_EQ(files().Open("D:\\IN\\F7.ZIP", OpenMode::kRead).error(), 2);
  // The 270 archives found and the 30 deleted ahead of the search are gone, and the new files have
  // another extension.
  EXPECT_EQ(FindAll("D:\\IN\\*.ZIP", 0), std::vector<std::string>{});
}

TEST_F(SearchTest, CopiesOfARecordGoOnFromWhereEachWasAcrossBlocks) {
  std::vector<std::string> shown;
  for (int i = 0; i < 2000; ++i) {
    fake.fs.AddFile("/d/f" + std::to_string(i) + ".zip", "");
    shown.push_back("F" + std::to_string(i) + ".ZIP");
  }
  Start();
  dirs().SetDta(record_.data());
  std::vector<std::pair<size_t, Record>> copies;
  ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
  // The loop stops short of the 2000 files on purpose: reaching the end would erase the search,
  // and every copy refers to that same search.
  for (size_t i = 0; i < 1900; ++i) {
    ASSERT_EQ(FoundName(record_.data()), shown[i]);
    // Twenty copies are kept, from index 0 to 1843, spread over the whole listing.
    if (i % 97 == 0) copies.emplace_back(i, record_);
    ASSERT_TRUE(dirs().FindNext().ok());
  }
  for (auto& [index, copy] : copies) {
    SCOPED_TRACE(index);
    dirs().SetDta(copy.data());
    ASSERT_TRUE(dirs().FindNext().ok());
    EXPECT_EQ(FoundName(copy.data()), shown[index + 1]);
    ASSERT_TRUE(dirs().FindNext().ok());
    EXPECT_EQ(FoundName(copy.data()), shown[index + 2]);
  }
  dirs().SetDta(record_.data());
  ASSERT_TRUE(dirs().FindNext().ok());
  // The last copy left the search's own next position after entry 1845. This record goes on from
  // its own bytes, at 1901, whatever the copies did.
  EXPECT_EQ(FoundName(record_.data()), shown[1901]);
}

TEST_F(SearchTest, ARecordWhoseOwnBytesWereChangedNeverShowsWhatIsNotThere) {
  std::set<std::string> shown;
  for (int i = 0; i < 2000; ++i) {
    fake.fs.AddFile("/d/f" + std::to_string(i) + ".zip", "");
    shown.insert("F" + std::to_string(i) + ".ZIP");
  }
  Start();
  dirs().SetDta(record_.data());
  // Every byte of the layer's part of the record, set to values that make
  // positions inside an entry, past the end, or at other searches.
  for (size_t at = search_record::kReserved; at < search_record::kAttribute; ++at) {
    for (const uint8_t value : std::array<uint8_t, 7>{0x00, 0x01, 0x02, 0x40, 0x7F, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      // A fresh search for each value, so that one change does not carry over. If the id bytes
      // were changed, FindFirst cannot end the old search by them, and the limit on live searches
      // drops it in time.
      ASSERT_TRUE(dirs().FindFirst("D:\\*.ZIP", 0).ok());
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(dirs().FindNext().ok());
      // Bytes 0 to 3 hold the id and 4 to 7 the position; FindNext reads none of the later ones,
      // so changing those has no effect.
      record_[at] = value;
      for (int i = 0; i < 3; ++i) {
        DosStatus status = dirs().FindNext();
        if (!status.ok()) {
          // An id that is not live, or a position that names no entry, ends in the ordinary answer
          // that there are no more files.
          EXPECT_EQ(status.error(), 18);
          break;
        }
        // The changed bytes may happen to name another entry or another live search, so which name
        // comes is open; it only has to be one that exists.
        EXPECT_EQ(shown.count(FoundName(record_.data())), 1u) << FoundName(record_.data());
      }
    }
  }
}

// The same on the real host: a fresh temporary directory as drive X:.
class RealSearchTest : public ::testing::Test {
 protected:
  RealSearchTest() : zone_("UTC0") {
    char pattern[] = "/tmp/zsift-search-XXXXXX";
    // mkdtemp writes the name it made over the X's, so the pattern is a local array and is copied
    // only afterwards. A constructor cannot use ASSERT, hence the exception.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    process_.fs = &fs_;
    // Set before Start hands process_ to the front.
    process_.environment["ZSIFT_DRIVE_X"] = root_;
  }
  ~RealSearchTest() override {
    // The installed machine belongs to front_, so the global pointer is cleared before front_ is
    // destroyed, and the directory is removed only after both.
    InstallMachine(nullptr);
    front_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do.
    std::filesystem::remove_all(root_, ignored);
  }
  Dos& Start() {
    front_ = std::make_unique<front::LinuxFront>(fs_, process_);
    InstallMachine(&front_->machine());
    return front_->machine();
  }

  ZoneScope zone_;
  std::string root_;
  PosixFs fs_;
  FakeProcess process_;
  // Declared last, so it is destroyed before fs_ and process_, from which it was built.
  std::unique_ptr<front::LinuxFront> front_;
};

TEST_F(RealSearchTest, AListingOfManyBlocksIsShownWholeInTheHostsOrder) {
  // The answered names are in the order they were made, which a real directory need not keep, so
  // they are not used here.
  ManyEntries(
      [this](const std::string& name, bool directory) {
        const std::string path = root_ + "/" + name;
        if (directory) {
          std::filesystem::create_directory(path);
        } else {
          std::ofstream(path, std::ios::binary) << name;
        }
      },
      3000);
  // The order is the file system's own: read it as readdir answers it.
  std::vector<std::string> host_order;
  std::multiset<std::string> folded;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    host_order.push_back(entry.path().filename().string());
    // Twins fold to the same string and are counted twice, which is how the filter below can tell
    // them.
    folded.insert(UpperAscii(host_order.back()));
  }
  std::vector<std::string> expected;
  for (const std::string& name : host_order) {
    const std::string upper = UpperAscii(name);
    // ManyEntries gives a leading F only to the names meant to be shown; twins, long names and
    // directories start with T, A and D. The expectation is thus built without the code under test
    // deciding what is a DOS name.
    if (upper.front() == 'F' && upper.find(' ') == std::string::npos && folded.count(upper) == 1) {
      expected.push_back(upper);
    }
  }
  // Of 3000 numbers, 231 make twins, 163 long names and 136 directories, which leaves 2470. The
  // check keeps the comparison below from passing on a nearly empty list.
  ASSERT_GT(expected.size(), 2000u);
  Dos& dos = Start();
  std::array<uint8_t, kSearchRecordSize> record{};
  dos.Directories().SetDta(record.data());
  std::vector<std::string> found;
  DosStatus status = dos.Directories().FindFirst("X:\\*.*", 0);
  while (status.ok()) {
    found.push_back(FoundName(record.data()));
    // Opening and closing each file between the calls must not move the search from its place.
    auto handle = dos.Files().Open("X:\\" + found.back(), OpenMode::kReadDenyWrite);
    ASSERT_TRUE(handle.ok()) << found.back();
    ASSERT_TRUE(dos.Files().Close(handle.value()).ok());
    status = dos.Directories().FindNext();
  }
  EXPECT_EQ(status.error(), 18);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace platform
