#include "dosfs/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dosfs/copy_file.h"
#include "dosfs/dir_ops.h"
#include "dosfs/status.h"
#include "testing/dosfs.h"

namespace dosfs {
namespace {

using testing::FakeDosTest;

// What the accessors report before any search, taken when the test binary
// starts (ctest runs each test in a process of its own).
struct FreshRecord {
  // The numbers start at -1, a value the untouched record does not give, so an accessor that wrote
  // nothing would show up as a failure.
  int16_t length = -1, attribute = -1, low = -1, high = -1;
  int32_t size = -1;
  int16_t hours = -1, minutes = -1, seconds = -1, month = -1, day = -1, year = -1;
  // Twelve characters is the least GetFoundName accepts; a shorter string would leave both the
  // name and the length unwritten.
  std::string name = std::string(12, ' ');
};
FreshRecord g_fresh;

// GoogleTest runs an environment's SetUp once, ahead of the first test, so these reads come before
// a test's search can fill the record, even when all tests share one process.
class CaptureFreshRecord : public ::testing::Environment {
 public:
  void SetUp() override {
    GetFoundName(g_fresh.name, g_fresh.length);
    GetFoundAttr(g_fresh.attribute);
    GetFoundSizeWords(g_fresh.low, g_fresh.high);
    GetFoundSize(g_fresh.size);
    GetFoundTime(g_fresh.hours, g_fresh.minutes, g_fresh.seconds);
    GetFoundDate(g_fresh.month, g_fresh.day, g_fresh.year);
  }
};
// The constant exists for its initializer, which registers the environment during static
// initialization, before the tests run. GoogleTest takes ownership of the object and deletes it.
const auto* const g_capture = ::testing::AddGlobalTestEnvironment(new CaptureFreshRecord);

TEST(FoundEntryTest, BeforeAnySearchTheRecordIsZero) {
  EXPECT_EQ(g_fresh.length, 0);
  EXPECT_EQ(g_fresh.name, std::string(12, ' '));
  EXPECT_EQ(g_fresh.attribute, 0);
  EXPECT_EQ(g_fresh.low, 0);
  EXPECT_EQ(g_fresh.high, 0);
  EXPECT_EQ(g_fresh.size, 0);
  EXPECT_EQ(g_fresh.hours, 0);
  EXPECT_EQ(g_fresh.minutes, 0);
  EXPECT_EQ(g_fresh.seconds, 0);
  EXPECT_EQ(g_fresh.month, 0);
  EXPECT_EQ(g_fresh.day, 0);
  // A zero date word decodes to 1980 + 0, while month and day come out as 0: the accessors split
  // the bits and do not check that they form a real date.
  EXPECT_EQ(g_fresh.year, 1980);
}

// A machine whose find-first writes a prepared record at the transfer area,
// so the accessors can be shown every bit pattern, including ones no host
// file gives (a seconds field of 31).
class RecordDos final : public platform::Dos,
                        public platform::DirectoryServices,
                        public platform::CritVectorServices {
 public:
  // Services that the decoding tests do not expect to be used end the process, so a new dependency
  // of the search on one of them is noticed at once.
  platform::FileServices& Files() override { std::abort(); }
  platform::DirectoryServices& Directories() override { return *this; }
  platform::DriveServices& Drives() override { std::abort(); }
  platform::CritVectorServices& CritVector() override { return *this; }
  platform::ProcessServices& Process() override { std::abort(); }
  platform::VideoServices& Video() override { std::abort(); }
  platform::KeyboardServices& Keyboard() override { std::abort(); }

  platform::DosStatus MakeDir(std::string_view) override { std::abort(); }
  platform::DosStatus ChangeDir(std::string_view) override { std::abort(); }
  platform::DosResult<std::string> GetCurrentDir(uint8_t) override { std::abort(); }
  platform::DtaAddress GetDta() override { return dta; }
  void SetDta(platform::DtaAddress address) override { dta = address; }
  // Ignores the name and the attribute and copies the whole prepared record to the current
  // transfer area. SetDta must have been called first, since dta starts as null.
  platform::DosStatus FindFirst(std::string_view, uint8_t) override {
    std::copy(next.begin(), next.end(), dta);
    return {};
  }
  platform::DosStatus FindNext() override { std::abort(); }

  // The handler is stored and given back but not called here, which is enough for code that swaps
  // the vector and restores it.
  platform::CritHandler GetCritVector() override { return vector; }
  void SetCritVector(platform::CritHandler handler) override { vector = handler; }

  std::array<uint8_t, platform::kSearchRecordSize> next{};
  platform::DtaAddress dta = nullptr;
  platform::CritHandler vector = nullptr;
};

// An entry as DOS stores it: time and date still packed into one word each, the size as an
// unsigned 32-bit number.
struct RawEntry {
  uint8_t attribute;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  const char* name;
};

// The same entry as the accessors report it, in signed types, so large bit patterns turn into
// negative numbers.
struct Decoded {
  int16_t attribute, low, high;
  int32_t size;
  int16_t hours, minutes, seconds, month, day, year;
};

class DecodingTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallMachine(&dos_); }
  // The machine is taken out before dos_ is destroyed with the fixture, so no pointer to it stays
  // installed.
  void TearDown() override { platform::InstallMachine(nullptr); }

  // Builds a record from `e` and brings it in through the real FindFirst, so the accessors read it
  // exactly as after a search. The name may have at most 13 characters, the size of the record's
  // last field.
  void Find(const RawEntry& e) {
    namespace at = platform::search_record;
    dos_.next.fill(0xEE);  // DOS's own part and whatever follows the name
    dos_.next[at::kAttribute] = e.attribute;
    // Stores a word low byte first, as DOS does: 40,000 is 0x9C40 and becomes 0x40, 0x9C.
    auto put16 = [&](size_t offset, uint16_t v) {
      dos_.next[offset] = static_cast<uint8_t>(v);
      dos_.next[offset + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(at::kTime, e.time);
    put16(at::kDate, e.date);
    put16(at::kSize, static_cast<uint16_t>(e.size));
    put16(at::kSize + 2, static_cast<uint16_t>(e.size >> 16));
    const std::string name = e.name;
    std::copy(name.begin(), name.end(), dos_.next.begin() + at::kName);
    // The zero byte ends the name ahead of the 0xEE filling. A name of 13 characters fills the
    // field and gets none, as the byte would fall beyond the record.
    if (name.size() < 13) dos_.next[at::kName + name.size()] = 0;
    int16_t status = -99;
    // The machine ignores this name, but it has to be non-empty and short enough for FindFirst to
    // make the search at all.
    FindFirst("X:\\*.*", 0, status);
    ASSERT_EQ(status, 0);
  }

  RecordDos dos_;
};

// The first case also guards against sign trouble: 23 << 11 is 47,104, above 32,767, so a time
// word shifted as a signed number would give a negative hour. The last case sets every bit of time
// and date, giving the largest value of each field, such as 1980 + 127 = 2107.
TEST_F(DecodingTest, FieldsAreSplitAsDosPacksThem) {
  struct Case {
    RawEntry entry;
    Decoded want;
  };
  // time = h << 11 | m << 5 | s / 2; date = (y - 1980) << 9 | month << 5 | day
  const Case cases[] = {
      {{0x20, 23 << 11 | 59 << 5 | 29, 19 << 9 | 12 << 5 | 31, 0, "A.ZIP"},
       {32, 0, 0, 0, 23, 59, 58, 12, 31, 1999}},
      // A seconds field of 31 gives 62.
      {{0x00, 31, 1 << 5 | 1, 1, "B"}, {0, 1, 0, 1, 0, 0, 62, 1, 1, 1980}},
      // 65,536 bytes: low word 0, high word 1.
      {{0x10, 0, 0, 65536, "DIR"}, {16, 0, 1, 65536, 0, 0, 0, 0, 0, 1980}},
      // 40,000 bytes: the low word's pattern reads as -25,536.
      {{0x21, 0, 0, 40000, "RO.TXT"}, {33, -25536, 0, 40000, 0, 0, 0, 0, 0, 1980}},
      // The attribute's top bit is the sign; a size of 2^32-1 reads as -1.
      {{0x83, 0xFFFF, 0xFFFF, 0xFFFFFFFF, "X"}, {-125, -1, -1, -1, 31, 63, 62, 15, 31, 2107}},
  };
  for (const Case& c : cases) {
    Find(c.entry);
    Decoded got{};
    GetFoundAttr(got.attribute);
    GetFoundSizeWords(got.low, got.high);
    GetFoundSize(got.size);
    GetFoundTime(got.hours, got.minutes, got.seconds);
    GetFoundDate(got.month, got.day, got.year);
    const std::string n = c.entry.name;
    EXPECT_EQ(got.attribute, c.want.attribute) << n;
    EXPECT_EQ(got.low, c.want.low) << n;
    EXPECT_EQ(got.high, c.want.high) << n;
    EXPECT_EQ(got.size, c.want.size) << n;
    EXPECT_EQ(got.hours, c.want.hours) << n;
    EXPECT_EQ(got.minutes, c.want.minutes) << n;
    EXPECT_EQ(got.seconds, c.want.seconds) << n;
    EXPECT_EQ(got.month, c.want.month) << n;
    EXPECT_EQ(got.day, c.want.day) << n;
    EXPECT_EQ(got.year, c.want.year) << n;
  }
}

TEST_F(DecodingTest, FoundNameIsWrittenOnlyIntoTwelveCharactersOrMore) {
  struct Case {
    const char* found;
    size_t room;
    int16_t want_length;  // -7: not written
    const char* want_text;
  };
  const Case cases[] = {
      {"ABCDEFGH.ZIP", 12, 12, "ABCDEFGH.ZIP"},
      {"ABCDEFGH.ZIP", 11, -7, "###########"},
      {"ABCDE", 65, 5, "ABCDE"},
      {"ABCDE", 12, 5, "ABCDE#######"},
      {"", 12, 0, "############"},
      // A name field without its zero byte gives no more than 12 characters.
      {"ABCDEFGHIJKLM", 20, 12, "ABCDEFGHIJKL########"},
  };
  for (const Case& c : cases) {
    Find({0, 0, 0, 0, c.found});
    std::array<char, 80> area;
    // The area is longer than the largest room in the table (65), so a write beyond the span lands
    // on a '#' and is seen.
    area.fill('#');
    int16_t length = -7;
    GetFoundName(std::span(area).first(c.room), length);
    EXPECT_EQ(length, c.want_length) << c.found << " in " << c.room;
    const std::string want = c.want_text;
    // The expected text includes the '#' characters that must survive, which shows that the name
    // is neither padded with blanks nor followed by a zero byte.
    EXPECT_EQ(std::string(area.data(), want.size()), want) << c.found << " in " << c.room;
    EXPECT_TRUE(std::all_of(area.begin() + static_cast<long>(want.size()), area.end(), [](char ch) {
      return ch == '#';
    })) << c.found;
  }
}

// ---- On the in-memory host.

using testing::LocalTime;

class SearchTest : public FakeDosTest {
 protected:
  // Valid after a search call that gave status 0. The buffer has the twelve characters
  // GetFoundName demands, and the result is cut to the reported length.
  std::string FoundName() {
    std::string name(12, ' ');
    int16_t length = 0;
    GetFoundName(name, length);
    return name.substr(0, static_cast<size_t>(length));
  }

  // Every name the search yields, and the status that ended it.
  std::vector<std::string> All(const std::string& search_name, int16_t attribute, int16_t& end) {
    std::vector<std::string> names;
    FindFirst(search_name, attribute, end);
    // A status of 0 means the record already holds a match, so the name is taken before FindNext
    // overwrites it. If FindFirst fails, the list stays empty and `end` keeps its error.
    while (end == 0) {
      names.push_back(FoundName());
      FindNext(end);
    }
    return names;
  }
};

TEST_F(SearchTest, ShowsDosNamesOnlyAndSwitchesTheTransferAreaAroundEachCall) {
  AddFile("/d/in/lower.zip", "1");
  AddFile("/d/in/Mixed.Zip", "22");
  AddFile("/d/in/UPPER.ZIP", "333");
  AddFile("/d/in/notes.txt", "x");
  AddFile("/d/in/a_long_host_name.zip", "x");  // no DOS name: invisible
  AddFile("/d/in/twin.zip", "x");              // differ only in case: both invisible
  AddFile("/d/in/TWIN.ZIP", "x");

  std::array<uint8_t, 128> callers{};
  callers.fill(0x5A);
  machine().Directories().SetDta(callers.data());
  // Drops the SetDta call just made, so the log holds only what the search itself calls.
  ClearLog();

  int16_t status = -99;
  FindFirst("D:\\IN\\*.ZIP", 0, status);
  ASSERT_EQ(status, 0);
  // The DOS functions in order: 0x2F gets the caller's transfer area, 0x1A sets the library's
  // record, 0x4E searches, and the second 0x1A puts the caller's area back.
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x2F, 0x1A, 0x4E, 0x1A}));
  std::vector<std::string> names{FoundName()};
  for (;;) {
    ClearLog();
    FindNext(status);
    // Checked before the loop is left, so the call that finds nothing more must restore the
    // transfer area too.
    EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x2F, 0x1A, 0x4F, 0x1A}));
    if (status != 0) break;
    names.push_back(FoundName());
  }
  EXPECT_EQ(status, status::kNoMoreFiles);
  EXPECT_EQ(names, (std::vector<std::string>{"LOWER.ZIP", "MIXED.ZIP", "UPPER.ZIP"}));
  // The caller's area is in force again and was never written.
  EXPECT_EQ(machine().Directories().GetDta(), callers.data());
  EXPECT_TRUE(std::all_of(callers.begin(), callers.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(SearchTest, RefusedSearchNamesMakeNoSearch) {
  AddFile("/d/in/A.ZIP", "1");
  int16_t status = -99;
  FindFirst("D:\\IN\\*.ZIP", 0, status);
  ASSERT_EQ(status, 0);
  // `auto` makes a copy here. SearchRecord returns a reference to the live record, and keeping
  // that would compare the record with itself.
  const auto before = SearchRecord();
  const platform::DtaAddress callers = machine().Directories().GetDta();

  ClearLog();
  FindFirst("", 0, status);
  EXPECT_EQ(status, status::kPathNotFound);
  // An empty name still switches the transfer area and back, but 0x4E is absent: the refusal comes
  // before the search.
  EXPECT_EQ(Calls(), (std::vector<uint16_t>{0x2F, 0x1A, 0x1A}));
  EXPECT_EQ(SearchRecord(), before);
  EXPECT_EQ(machine().Directories().GetDta(), callers);

  // 80 characters would be cut by DOS to another search name ("*.Z"):
  // refused without any DOS call.
  const std::string long_name = "D:\\" + std::string(72, 'A') + "\\*.ZIP";
  // 3 + 72 + 6 characters, two over the limit of 79.
  ASSERT_EQ(long_name.size(), 81u);
  ClearLog();
  // The refusal before this one also left kPathNotFound, so the status is reset to prove that this
  // call writes it.
  status = -99;
  FindFirst(long_name, 0, status);
  EXPECT_EQ(status, status::kPathNotFound);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(SearchRecord(), before);
}

TEST_F(SearchTest, FailuresGiveDosErrorNumbers) {
  AddFile("/d/in/A.ZIP", "1");
  int16_t status = -99;
  FindFirst("D:\\IN\\*.ARJ", 0, status);
  EXPECT_EQ(status, status::kNoMoreFiles);
  FindFirst("D:\\NONE\\*.ZIP", 0, status);
  EXPECT_EQ(status, status::kPathNotFound);
  FindFirst("Q:\\*.ZIP", 0, status);
  EXPECT_NE(status, 0);
  // A name without wildcards matches one entry; the next call then reports the end, and asking
  // again repeats that answer.
  FindFirst("D:\\IN\\A.ZIP", 0, status);
  EXPECT_EQ(status, 0);
  FindNext(status);
  EXPECT_EQ(status, status::kNoMoreFiles);
  FindNext(status);
  EXPECT_EQ(status, status::kNoMoreFiles);
}

TEST_F(SearchTest, CriticalErrorsBecomeStatusesAndDoNotReachTheNextCall) {
  AddFile("/d/in/A.ZIP", "1");
  AddFile("/d/in/B.ZIP", "2");
  struct Case {
    int host_error;
    int16_t status;
  };
  const Case cases[] = {
      {ENOMEDIUM, status::kDriveNotReady},
      {ENXIO, status::kDriveNotReady},
      {EIO, status::kReadFault},
      {ENODEV, status::kGeneralFailure},
  };
  for (const Case& c : cases) {
    faults().Clear();
    // The fault strikes one 0x4E call, so the same search repeated below succeeds. The expected
    // status is the critical-error code plus 19: drive not ready is 2 + 19 = 21.
    faults().Fail(0x4E, 1, c.host_error);
    int16_t status = -99;
    FindFirst("D:\\IN\\*.ZIP", 0, status);
    EXPECT_EQ(status, c.status) << c.host_error;
    ExpectVectorKept(std::to_string(c.host_error));
    // Besides showing that the error is not carried over, this gives FindNext a search to
    // continue. B.ZIP is still to be found, so without the fault set next the status would be 0.
    FindFirst("D:\\IN\\*.ZIP", 0, status);
    EXPECT_EQ(status, 0) << c.host_error;
    faults().Fail(0x4F, 1, c.host_error);
    FindNext(status);
    EXPECT_EQ(status, c.status) << c.host_error;
    ExpectVectorKept(std::to_string(c.host_error));
  }
}

TEST_F(SearchTest, AttributesSizesAndTimesOfRealEntries) {
  AddFile("/d/in/OLD.ZIP", std::string(40000, 'z'), {LocalTime(1999, 12, 31, 23, 59, 58), 0, 0644});
  AddFile("/d/in/RO.ZIP", std::string(65536, 'r'), {LocalTime(2024, 2, 29, 7, 8, 9), 0, 0444});
  AddDir("/d/in/SUB.DIR");

  int16_t status = -99;
  FindFirst("D:\\IN\\OLD.ZIP", 0, status);
  ASSERT_EQ(status, 0);
  int16_t attribute, low, high, hours, minutes, seconds, month, day, year;
  int32_t size;
  GetFoundAttr(attribute);
  GetFoundSizeWords(low, high);
  GetFoundSize(size);
  GetFoundTime(hours, minutes, seconds);
  GetFoundDate(month, day, year);
  EXPECT_EQ(attribute, platform::attr::kArchive);
  // 40,000 - 65,536 = -25,536: the low word keeps its bits and is read as signed, while
  // GetFoundSize gives the plain number.
  EXPECT_EQ(low, -25536);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(size, 40000);
  EXPECT_EQ((std::vector<int>{hours, minutes, seconds}), (std::vector<int>{23, 59, 58}));
  EXPECT_EQ((std::vector<int>{month, day, year}), (std::vector<int>{12, 31, 1999}));

  FindFirst("D:\\IN\\RO.ZIP", 0, status);
  ASSERT_EQ(status, 0);
  GetFoundAttr(attribute);
  GetFoundSizeWords(low, high);
  GetFoundTime(hours, minutes, seconds);
  GetFoundDate(month, day, year);
  EXPECT_EQ(attribute, platform::attr::kArchive | platform::attr::kReadOnly);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 1);
  // DOS stores seconds halved, so 9 is kept as 4 and comes back as 8.
  EXPECT_EQ((std::vector<int>{hours, minutes, seconds}), (std::vector<int>{7, 8, 8}));
  EXPECT_EQ((std::vector<int>{month, day, year}), (std::vector<int>{2, 29, 2024}));

  // A directory shows only when the attribute asks for directories.
  int16_t end = 0;
  EXPECT_EQ(All("D:\\IN\\*.DIR", 0, end), std::vector<std::string>{});
  EXPECT_EQ(All("D:\\IN\\*.DIR", 16, end), std::vector<std::string>{"SUB.DIR"});
  FindFirst("D:\\IN\\SUB.DIR", 16, status);
  ASSERT_EQ(status, 0);
  GetFoundAttr(attribute);
  EXPECT_EQ(attribute, platform::attr::kDirectory);
}

// Walks a directory while emptying it, with a copy and a deletion between two search calls. Each
// file must turn up exactly once, in order, although entries already found are gone.
TEST_F(SearchTest, SurvivesCopiesAndDeletionsBetweenItsCalls) {
  const std::vector<std::string> names = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};
  for (const std::string& n : names) AddFile("/d/in/" + n, "data of " + n);
  AddDir("/d/out");

  std::vector<std::string> moved;
  int16_t status = -99;
  FindFirst("D:\\IN\\*.ZIP", 0, status);
  while (status == 0) {
    const std::string name = FoundName();
    // Copy and deletion report into variables of their own, so that `status`, which steers the
    // loop, holds only the search's result.
    int16_t copied = -99, deleted = -99;
    CopyFile("D:\\IN\\" + name, "D:\\OUT\\" + name, copied);
    ASSERT_EQ(copied, 0) << name;
    DeleteFile("D:\\IN\\" + name, deleted);
    ASSERT_EQ(deleted, 0) << name;
    moved.push_back(name);
    FindNext(status);
  }
  EXPECT_EQ(status, status::kNoMoreFiles);
  EXPECT_EQ(moved, names);
  for (const std::string& n : names) {
    EXPECT_EQ(fs().FileBytes("/d/out/" + n), "data of " + n);
    EXPECT_FALSE(fs().Exists("/d/in/" + n));
  }
}

}  // namespace
}  // namespace dosfs
