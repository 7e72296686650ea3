// One suite of DOS-level tests for the disk side, run on the fake host and
// on the real one (PosixFs, a scratch directory mapped as drive X: through
// ZSIFT_DRIVE_X), so that no host branch goes untested and the fake is
// known to give the answers the real machine gives.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/dos_time.h"
#include "platform/posix/posix_fs.h"
#include "testing/fake/fake_dos.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"
#include "testing/real_host.h"

namespace platform {
namespace {

// ---- The fake host: drive X: on /x.

class FakeHost {
 public:
  static constexpr const char* kName = "Fake";
  // Sets up everything before Start: X: is mapped through the environment, while the working
  // directory lies outside /x, so a test that reads X: without selecting it is not helped by the
  // current directory.
  FakeHost() {
    fake_.fs.AddDir("/x");
    fake_.fs.AddDir("/work/here");
    fake_.fs.SetWorkingDirectory("/work/here");
    fake_.process.environment["ZSIFT_DRIVE_X"] = "/x";
  }
  void Start() { fake_.Start(); }
  Dos& dos() { return fake_.machine(); }
  void Dir(const std::string& relative) { fake_.fs.AddDir("/x/" + relative); }
  void File(const std::string& relative, std::string_view bytes, uint32_t mode = 0644) {
    fake_.fs.AddFile("/x/" + relative, bytes, {.mode = mode});
  }
  // Empty when the file does not exist, which tests use to check that a deletion happened.
  std::optional<std::string> Contents(const std::string& relative) {
    return fake_.fs.FileBytes("/x/" + relative);
  }
  std::optional<HostStat> StatOf(const std::string& relative) {
    return fake_.fs.StatOf("/x/" + relative);
  }
  // Another process removes a file.
  void OtherRemoves(const std::string& relative) {
    // The clock moves before the change, so the directory gets a later time than the one kept with
    // a cached listing. At an unchanged time the listing could still pass for current.
    fake_.fs.AdvanceNow(1);
    ASSERT_TRUE(fake_.fs.Unlink("/x/" + relative).ok());
  }
  void OtherWriteLocks(const std::string& relative) {
    fake_.fs.SetForeignLock("/x/" + relative, FakeFs::ForeignLock::kWrite);
  }
  // Another process opens the file for writing and keeps it open.
  void OtherWrites(const std::string& relative) {
    fake_.fs.OpenForWritingByOther("/x/" + relative);
  }
  // Another process opens the file for writing, appends and closes it;
  // whether it was held up for long.
  bool OtherAppends(const std::string& relative, std::string_view bytes) {
    fake_.fs.AdvanceNow(1);
    fake_.fs.OpenForWritingByOther("/x/" + relative);
    // Appending is done by storing the old bytes and the new ones as a whole file, so the file
    // must already exist: the optional is dereferenced unchecked.
    fake_.fs.AddFile("/x/" + relative, *Contents(relative) + std::string(bytes));
    fake_.fs.CloseByOther("/x/" + relative);
    return true;
  }
  // Another process writes a new file and renames it over this one.
  void OtherRenamesOver(const std::string& relative, std::string_view bytes) {
    // As with the other changes from outside, time moves first, so that the replacement can be
    // told from the file it replaces.
    fake_.fs.AdvanceNow(1);
    fake_.fs.AddFile("/x/new.tmp", bytes);
    ASSERT_TRUE(fake_.fs.Rename("/x/new.tmp", "/x/" + relative, true).ok());
  }
  std::vector<std::string> Names(const std::string& relative) {
    auto names = fake_.fs.Names(relative.empty() ? "/x" : "/x/" + relative);
    // Sorted by byte value, so upper case comes before lower case: "NEWDIR" stands before
    // "old.zip" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  FakeDos fake_;
};

// ---- The real host: a scratch directory mapped as drive X:, a second
// process for locks.

class RealHost : public testing::Scratch {
 public:
  static constexpr const char* kName = "Real";
  RealHost() : Scratch("disk") {}

  // A second call destroys the old machine and builds a new one on the same directory. That is how
  // a test begins a new run, and references got from dos() before it must not be used after it.
  void Start() { machine_.emplace(testing::RealMachine::Drives{{'X', root()}}); }
  // Valid only after Start, since the optional holds no machine until then.
  Dos& dos() { return machine_->dos(); }
  std::optional<HostStat> StatOf(const std::string& relative) {
    auto stat = fs_.Stat(Path(relative));
    // Every failure of the stat gives an empty result, not just a missing file.
    if (!stat.ok()) return std::nullopt;
    return stat.value();
  }
  void OtherRemoves(const std::string& relative) { ASSERT_EQ(::unlink(Path(relative).c_str()), 0); }
  // A child process takes a write lock on the file and holds it until the
  // host is torn down.
  void OtherWriteLocks(const std::string& relative) {
    // The helper returns a reason only when it fails. The failure is recorded without ending the
    // test, so later checks still run and may fail as a consequence.
    if (auto why = ForeignLock(relative, testing::Lock::kWrite)) ADD_FAILURE() << *why;
  }
  // A child process opens the file for writing and keeps it open until the
  // host is torn down.
  void OtherWrites(const std::string& relative) {
    if (auto why = ForeignWriter(relative)) ADD_FAILURE() << *why;
  }
  // A child process opens the file for writing, appends and closes it;
  // whether its open was held up for long (the kernel holds a writer for
  // the lease-break time, 45 s by default, while a lease is not given up).
  bool OtherAppends(const std::string& relative, std::string_view bytes) {
    const std::string path = Path(relative);
    const std::string more(bytes);
    // The child's answer is its exit value: 0 for a quick open and a full write, 1 if either was
    // not so, 2 if the open failed. Only 0 becomes true, so false does not by itself mean that the
    // writer was held up.
    return testing::RunInChild([&] {
             // The clock starts just before the open because that is the call the kernel blocks
             // while a lease is outstanding; the write is not timed.
             const auto start = std::chrono::steady_clock::now();
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             if (fd < 0) return 2;
             // Five seconds is far above an ordinary open and far below the default lease-break
             // time, so a loaded machine passes and an unreleased lease does not.
             const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
             const bool written =
                 ::write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size());
             ::close(fd);
             return quick && written ? 0 : 1;
           }) == 0;
  }
  void OtherRenamesOver(const std::string& relative, std::string_view bytes) {
    // The new bytes go to a file of their own first, so after the rename the name refers to
    // another inode. A check that watched only the old file would miss this.
    File("new.tmp", bytes);
    ASSERT_EQ(::rename(Path("new.tmp").c_str(), Path(relative).c_str()), 0);
  }

 private:
  PosixFs fs_;
  std::optional<testing::RealMachine> machine_;
};

// The tests are written once and run for both hosts, so whatever they call on host_ must exist in
// FakeHost and RealHost under the same name and with the same meaning. The base class depends on
// the template parameter, which is why test bodies reach its members through this->.
template <class Host>
class ConformanceTest : public ::testing::Test {
 protected:
  ConformanceTest() : zone_("UTC0") {}
  FileServices& files() { return host_.dos().Files(); }
  DirectoryServices& dirs() { return host_.dos().Directories(); }
  DriveServices& drives() { return host_.dos().Drives(); }

  // Returns the file's bytes, or "error N" when the open is refused, so one string comparison
  // covers both outcomes. A read that fails ends the loop as the end of the file does, and the
  // bytes got so far are returned.
  std::string ReadAll(const std::string& name) {
    auto handle = files().Open(name, OpenMode::kReadDenyWrite);
    if (!handle.ok()) return "error " + std::to_string(handle.error());
    std::string out;
    std::vector<uint8_t> buffer(1000);
    while (true) {
      auto got = files().Read(handle.value(), buffer);
      if (!got.ok() || got.value() == 0) break;
      out.append(buffer.begin(), buffer.begin() + got.value());
    }
    EXPECT_TRUE(files().Close(handle.value()).ok());
    return out;
  }

  // Names and attributes found, sorted (the hosts list in different orders).
  std::vector<std::string> Found(const std::string& search_name, uint8_t attributes) {
    std::array<uint8_t, kSearchRecordSize> record{};
    // Each search writes its result into this record and FindNext continues from it, so the DTA
    // has to stay on it until the loop ends.
    dirs().SetDta(record.data());
    std::vector<std::string> found;
    DosStatus status = dirs().FindFirst(search_name, attributes);
    while (status.ok()) {
      // The name is read up to its zero byte and the attribute is added in decimal: 32 is a plain
      // file with the archive bit, 33 the same with read-only, 16 a directory.
      found.push_back(std::string(reinterpret_cast<const char*>(&record[search_record::kName])) +
                      " " + std::to_string(record[search_record::kAttribute]));
      status = dirs().FindNext();
    }
    // 18 is DOS for no more files. A search that matches nothing gives it from FindFirst, so an
    // empty result passes here too.
    EXPECT_EQ(status.error(), 18);
    std::sort(found.begin(), found.end());
    return found;
  }

  // Declared before host_, so the time zone is set before the host is built and restored only
  // after it is gone. DOS times are local times, and a fixed zone makes the expected host times
  // the same on every machine.
  ZoneScope zone_;
  Host host_;
};

using Hosts = ::testing::Types<FakeHost, RealHost>;
TYPED_TEST_SUITE(ConformanceTest, Hosts, testing::HostTypeNames);

// What a search lists and what an open accepts differ. The long name does not fit 8.3 and the
// twins differ only in case, so the search leaves all three out, yet the long name and an exactly
// spelled twin can be opened.
TYPED_TEST(ConformanceTest, HostNamesAsTheSearchShowsThem) {
  auto& host = this->host_;
  host.File("lower.zip", "lower");
  host.File("MiXeD.Zip", "mixed");
  host.File("UPPER.ZIP", "upper");
  host.File("a_rather_long_host_name.zip", "long");
  host.File("twin.zip", "twin 1");
  host.File("Twin.ZIP", "twin 2");
  host.File("ro.zip", "read-only", 0444);
  host.File("notes.txt", "notes");
  host.Dir("Sub.Zip");
  host.Start();
  // Sub.Zip matches the pattern but is a directory, and attribute 0 does not ask for directories.
  EXPECT_EQ(this->Found("X:\\*.ZIP", 0), (std::vector<std::string>{"LOWER.ZIP 32", "MIXED.ZIP 32",
                                                                   "RO.ZIP 33", "UPPER.ZIP 32"}));
  // The directory bit adds directories to the ordinary files; it does not limit the search to
  // them.
  EXPECT_EQ(this->Found("X:\\*.*", attr::kDirectory),
            (std::vector<std::string>{"LOWER.ZIP 32", "MIXED.ZIP 32", "NOTES.TXT 32", "RO.ZIP 33",
                                      "SUB.ZIP 16", "UPPER.ZIP 32"}));
  EXPECT_EQ(this->Found("x:/sub.zip/*.*", 0), std::vector<std::string>{});
  EXPECT_EQ(this->ReadAll("X:\\LOWER.ZIP"), "lower");
  EXPECT_EQ(this->ReadAll("X:\\mixed.zip"), "mixed");
  EXPECT_EQ(this->ReadAll("X:\\TWIN.ZIP"), "error 2");  // two names, neither exact
  // An exact spelling wins over a name that differs only in case, so this is not ambiguous as the
  // all-capitals form is.
  EXPECT_EQ(this->ReadAll("X:\\Twin.ZIP"), "twin 2");
  EXPECT_EQ(this->ReadAll("X:\\A_RATHER_LONG_HOST_NAME.ZIP"), "long");
}

TYPED_TEST(ConformanceTest, ReadOnlyFilesAreKept) {
  auto& host = this->host_;
  host.File("ro.zip", "read-only", 0444);
  host.File("src.zip", "src");
  host.Start();
  // 5 is access denied. POSIX lets a file be unlinked or renamed over according to the rights on
  // its directory, whatever the file's own mode, so the refusal has to come from the DOS layer
  // looking at the mode.
  EXPECT_EQ(this->files().Delete("X:\\RO.ZIP").error(), 5);
  EXPECT_EQ(this->files().Create("X:\\RO.ZIP", 0).error(), 5);
  EXPECT_EQ(this->files().Open("X:\\RO.ZIP", OpenMode::kReadWrite).error(), 5);
  EXPECT_EQ(this->files().Rename("X:\\SRC.ZIP", "X:\\RO.ZIP", RenameMode::kReplaceExisting).error(),
            5);
  // Shows that the refused Create did not truncate the file and the refused Rename did not replace
  // it.
  EXPECT_EQ(host.Contents("ro.zip"), "read-only");
  EXPECT_EQ(this->ReadAll("X:\\RO.ZIP"), "read-only");
}

// Runs a move of files while the search that feeds it is open: each round changes both
// directories, and FindNext must neither repeat a name, nor skip one, nor return one that has
// gone.
TYPED_TEST(ConformanceTest, TheSearchSurvivesCopiesAndDeletions) {
  auto& host = this->host_;
  host.Dir("in");
  host.Dir("out");
  // 5000 bytes with a buffer of 4096 take two reads, 4096 and 904, and a third that returns 0.
  for (int i = 0; i < 8; ++i) host.File("in/f" + std::to_string(i) + ".zip", CountingBytes(5000));
  host.Start();
  std::array<uint8_t, kSearchRecordSize> record{};
  this->dirs().SetDta(record.data());
  std::vector<std::string> moved;
  DosStatus status = this->dirs().FindFirst("X:\\IN\\*.ZIP", 0);
  bool removed_one = false;
  while (status.ok()) {
    const std::string name(reinterpret_cast<const char*>(&record[search_record::kName]));
    moved.push_back(name);
    // Copy into OUT under a temporary name, stamp, close, rename, delete.
    auto source = this->files().Open("X:\\IN\\" + name, OpenMode::kReadDenyWrite);
    ASSERT_TRUE(source.ok());
    auto when = this->files().GetFileTime(source.value());
    ASSERT_TRUE(when.ok());
    auto target = this->files().CreateNewCopy("X:\\OUT\\ZS$COPY.TMP", source.value());
    ASSERT_TRUE(target.ok());
    std::vector<uint8_t> buffer(4096);
    while (true) {
      auto got = this->files().Read(source.value(), buffer);
      ASSERT_TRUE(got.ok());
      if (got.value() == 0) break;
      auto stored = this->files().Write(target.value(), std::span(buffer).first(got.value()));
      ASSERT_EQ(stored.value(), got.value());
    }
    // The time is set after the last write, since a later write would put the current time on the
    // file.
    ASSERT_TRUE(this->files().SetFileTime(target.value(), when.value()).ok());
    ASSERT_TRUE(this->files().Close(source.value()).ok());
    ASSERT_TRUE(this->files().Close(target.value()).ok());
    ASSERT_TRUE(
        this->files()
            .Rename("X:\\OUT\\ZS$COPY.TMP", "X:\\OUT\\" + name, RenameMode::kReplaceExisting)
            .ok());
    // The source goes only after the finished copy has its final name, so a whole copy exists at
    // every step.
    ASSERT_TRUE(this->files().Delete("X:\\IN\\" + name).ok());
    // Meanwhile another process removes a file the search has not reached.
    if (!removed_one) {
      // Picks the highest-numbered file not yet returned by the search. If the first name found is
      // F7.ZIP, it is already in moved, so F6.ZIP goes. Names are compared in capitals, as the
      // search shows them, while the host file is removed under its lower-case name.
      for (int i = 7; i >= 0; --i) {
        const std::string other = "F" + std::to_string(i) + ".ZIP";
        if (std::find(moved.begin(), moved.end(), other) == moved.end()) {
          host.OtherRemoves("in/f" + std::to_string(i) + ".zip");
          break;
        }
      }
      removed_one = true;
    }
    status = this->dirs().FindNext();
  }
  EXPECT_EQ(status.error(), 18);
  // Eight files less the one removed by the other process. Had the search still returned that one,
  // its open would have failed the assertion in the loop.
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_EQ(host.Names("in"), std::vector<std::string>{});
  EXPECT_EQ(host.Names("out").size(), 7u);
  for (const std::string& name : host.Names("out"))
    EXPECT_EQ(host.Contents("out/" + name), CountingBytes(5000));
}

TYPED_TEST(ConformanceTest, DrivesAndCurrentDirectories) {
  auto& host = this->host_;
  host.Dir("Level1/Level2");
  host.File("Level1/Level2/deep.txt", "deep");
  host.Start();
  // Drives count from 0 here, so 2 is C: and 23 is X:. GetCurrentDir counts from 1, with 24 for X:
  // and 0 for the current drive.
  EXPECT_EQ(this->drives().GetCurrentDrive(), 2);
  ASSERT_TRUE(this->dirs().ChangeDir("X:\\LEVEL1\\level2").ok());
  // The answer has the host's spelling of the directories, not the one given to ChangeDir.
  EXPECT_EQ(this->dirs().GetCurrentDir(24).value(), "Level1\\Level2");
  // X: is not the current drive yet; a name with a drive but no leading backslash starts at that
  // drive's own current directory.
  EXPECT_EQ(this->ReadAll("X:DEEP.TXT"), "deep");
  EXPECT_EQ(this->drives().SelectDrive(23), 26);
  EXPECT_EQ(this->drives().GetCurrentDrive(), 23);
  EXPECT_EQ(this->ReadAll("DEEP.TXT"), "deep");
  EXPECT_EQ(this->ReadAll("..\\LEVEL2\\DEEP.TXT"), "deep");
  EXPECT_EQ(this->ReadAll("\\LEVEL1\\LEVEL2\\DEEP.TXT"), "deep");
  EXPECT_EQ(this->dirs().ChangeDir("\\LEVEL1\\LEVEL2\\DEEP.TXT").error(), 3);
  EXPECT_EQ(this->dirs().ChangeDir("Q:\\").error(), 15);
  // Three steps up from a directory two levels deep: Level1, the root, and the root again. Going
  // above the root is no error.
  ASSERT_TRUE(this->dirs().ChangeDir("..\\..\\..").ok());
  EXPECT_EQ(this->dirs().GetCurrentDir(0).value(), "");
  // 16 is Q:, which is not mapped. SelectDrive gives the same 26 as on success, so only the
  // current drive, still 23, shows that nothing was selected.
  EXPECT_EQ(this->drives().SelectDrive(16), 26);
  EXPECT_EQ(this->drives().GetCurrentDrive(), 23);
}

TYPED_TEST(ConformanceTest, CreateWriteStampRenameDelete) {
  auto& host = this->host_;
  host.File("old.zip", "old");
  host.Start();
  EXPECT_TRUE(this->dirs().MakeDir("X:\\NEWDIR").ok());
  EXPECT_EQ(this->dirs().MakeDir("X:\\newdir").error(), 5);
  EXPECT_EQ(this->dirs().MakeDir("X:\\NONE\\NEWDIR").error(), 3);
  auto handle = testing::MakeNew(this->files(), "X:\\NEWDIR\\A.TMP", "X:\\OLD.ZIP");
  ASSERT_TRUE(handle.ok());
  // 80 is file exists; the name differs from the first only in case, which makes it the same DOS
  // name.
  EXPECT_EQ(testing::MakeNew(this->files(), "X:\\NEWDIR\\a.tmp", "X:\\OLD.ZIP").error(), 80);
  ASSERT_EQ(this->files().Write(handle.value(), std::vector<uint8_t>{'n', 'e', 'w'}).value(), 3);
  // The first word is the time, 12:34:56 with seconds in units of two (28), the second the date,
  // 14 July 2000 with years from 1980 (20). The seconds are even, so the time survives the round
  // trip exactly.
  const DosFileTime when{(12 << 11) | (34 << 5) | 28, (20 << 9) | (7 << 5) | 14};
  ASSERT_TRUE(this->files().SetFileTime(handle.value(), when).ok());
  ASSERT_TRUE(this->files().Close(handle.value()).ok());
  ASSERT_TRUE(
      this->files().Rename("X:\\NEWDIR\\A.TMP", "X:\\OLD.ZIP", RenameMode::kReplaceExisting).ok());
  EXPECT_EQ(host.Contents("old.zip"), "new");
  // The replaced file's host spelling is kept: the result is old.zip, not OLD.ZIP, and no second
  // name appears beside it.
  EXPECT_EQ(host.Names(""), (std::vector<std::string>{"NEWDIR", "old.zip"}));
  EXPECT_EQ(host.StatOf("old.zip")->mtime_seconds, HostTimeFromDos(when));
  auto again = this->files().Open("X:\\OLD.ZIP", OpenMode::kRead);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(this->files().GetFileTime(again.value()).value(), when);
  ASSERT_TRUE(this->files().Close(again.value()).ok());
  EXPECT_EQ(this->files().Rename("X:\\OLD.ZIP", "X:\\NEWDIR", RenameMode::kFailIfExists).error(),
            5);
  ASSERT_TRUE(this->files().Delete("X:\\OLD.ZIP").ok());
  EXPECT_EQ(this->files().Delete("X:\\OLD.ZIP").error(), 2);
  // Delete is for files; a directory gives access denied (5), not file not found (2).
  EXPECT_EQ(this->files().Delete("X:\\NEWDIR").error(), 5);
  EXPECT_EQ(host.Names(""), std::vector<std::string>{"NEWDIR"});
}

TYPED_TEST(ConformanceTest, ReadsAndSeeksAnswerAsDos) {
  auto& host = this->host_;
  host.File("data.bin", CountingBytes(70000));
  host.Start();
  auto handle = this->files().Open("X:\\DATA.BIN", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  // 65535 is the largest count a 16-bit DOS read can ask for, so 70000 bytes come as 65535, then
  // 4465, then 0.
  std::vector<uint8_t> buffer(65535);
  EXPECT_EQ(this->files().Read(handle.value(), buffer).value(), 65535);
  EXPECT_EQ(this->files().Read(handle.value(), buffer).value(), 70000 - 65535);
  EXPECT_EQ(this->files().Read(handle.value(), buffer).value(), 0);
  EXPECT_EQ(this->files().Seek(handle.value(), -70000, SeekOrigin::kEnd).value(), 0u);
  // Seeking past the end is allowed and moves the position to 100000; only the read there shows
  // it, by returning 0 without an error.
  EXPECT_EQ(this->files().Seek(handle.value(), 100000, SeekOrigin::kCurrent).value(), 100000u);
  EXPECT_EQ(this->files().Read(handle.value(), buffer).value(), 0);
  EXPECT_EQ(this->files().Seek(handle.value(), 69990, SeekOrigin::kStart).value(), 69990u);
  // 30 bytes are asked for at 69990 and ten are left: a short count, not an error.
  ASSERT_EQ(this->files().Read(handle.value(), std::span(buffer).first(30)).value(), 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), CountingBytes(70000).substr(69990));
  EXPECT_TRUE(this->files().Close(handle.value()).ok());
}

TYPED_TEST(ConformanceTest, AWriteLockOfAnotherProcessRefusesDenyWrite) {
  auto& host = this->host_;
  host.File("locked.zip", "locked");
  host.OtherWriteLocks("locked.zip");
  host.Start();
  // Compatibility mode asks nothing of others.
  auto plain = this->files().Open("X:\\LOCKED.ZIP", OpenMode::kRead);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(this->files().Close(plain.value()).ok());
  // 32 is a sharing violation. Delete and Create below must give it as well, since either would
  // destroy what the other process has locked.
  EXPECT_EQ(this->files().Open("X:\\LOCKED.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(this->files().Delete("X:\\LOCKED.ZIP").error(), 32);
  EXPECT_EQ(this->files().Create("X:\\LOCKED.ZIP", 0).error(), 32);
  EXPECT_EQ(host.Contents("locked.zip"), "locked");
  EXPECT_EQ(this->ReadAll("X:\\LOCKED.ZIP"), "error 32");
}

TYPED_TEST(ConformanceTest, AFileThatAnotherProcessWritesIsInUse) {
  auto& host = this->host_;
  host.File("up.zip", "uploading");
  host.OtherWrites("up.zip");
  host.Start();
  // Compatibility mode asks nothing of others.
  auto plain = this->files().Open("X:\\UP.ZIP", OpenMode::kRead);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(this->files().Close(plain.value()).ok());
  // The plain open above belongs to the earlier run, so the deny-write open here starts on a fresh
  // machine.
  host.Start();  // a new run
  EXPECT_EQ(this->files().Open("X:\\UP.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(this->files().Delete("X:\\UP.ZIP").error(), 32);
  EXPECT_EQ(this->files().Create("X:\\UP.ZIP", 0).error(), 32);
  EXPECT_EQ(host.Contents("up.zip"), "uploading");
  // The refusal binds the rest of the run: the name is not read or deleted
  // later, whatever the mode.
  EXPECT_EQ(this->files().Open("X:\\UP.ZIP", OpenMode::kRead).error(), 32);
}

TYPED_TEST(ConformanceTest, AWriterComingDuringAReadMakesTheFileInUse) {
  auto& host = this->host_;
  const std::string bytes = CountingBytes(100000);
  host.File("a.zip", bytes);
  host.Start();
  auto handle = this->files().Open("X:\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(handle.ok());
  std::vector<uint8_t> buffer(4096);
  // Only 4096 of 100000 bytes are read, so the handle is in the middle of the file when the writer
  // arrives.
  ASSERT_EQ(this->files().Read(handle.value(), buffer).value(), 4096);
  EXPECT_TRUE(host.OtherAppends("a.zip", "more")) << "the writer was held up";
  // Also a read that the read-ahead could answer.
  EXPECT_EQ(this->files().Read(handle.value(), buffer).error(), 32);
  EXPECT_TRUE(this->files().Close(handle.value()).ok());
  // The writer has closed the file by now and so have we, but the refusal stays: deleting would
  // lose the appended bytes, which nobody has read.
  EXPECT_EQ(this->files().Delete("X:\\A.ZIP").error(), 32);
  EXPECT_EQ(this->files().Open("X:\\A.ZIP", OpenMode::kReadDenyWrite).error(), 32);
  EXPECT_EQ(host.Contents("a.zip"), bytes + "more");
}

TYPED_TEST(ConformanceTest, AFileChangedSinceItWasReadIsNotDeleted) {
  auto& host = this->host_;
  host.File("renamed.zip", "archive one");
  host.File("appended.zip", "archive two");
  host.File("kept.zip", "archive three");
  host.Start();
  // Each file is read to its end and closed first, so the later deletions can be judged against
  // what was read.
  for (const char* name : {"X:\\RENAMED.ZIP", "X:\\APPENDED.ZIP", "X:\\KEPT.ZIP"}) {
    EXPECT_NE(this->ReadAll(name).substr(0, 5), "error") << name;
  }
  host.OtherRenamesOver("renamed.zip", "a new one");
  EXPECT_TRUE(host.OtherAppends("appended.zip", " and more"));
  EXPECT_EQ(this->files().Delete("X:\\RENAMED.ZIP").error(), 32);
  EXPECT_EQ(this->files().Delete("X:\\APPENDED.ZIP").error(), 32);
  // The control case: read in the same way but not changed, so it may be deleted. The other two
  // are refused for their change, not for having been read.
  EXPECT_TRUE(this->files().Delete("X:\\KEPT.ZIP").ok());
  EXPECT_EQ(host.Contents("renamed.zip"), "a new one");
  EXPECT_EQ(host.Contents("appended.zip"), "archive two and more");
  EXPECT_FALSE(host.Contents("kept.zip"));
}

// ---- Device errors of a real machine.

CritErrorInfo g_real_seen;
// Global because the handler is a plain function with no object to keep its record in.
int g_real_calls = 0;
// Answering kFail ends the failed operation, and its caller then gets error 83 instead of a retry.
CritAction FailAndRecord(const CritErrorInfo& info) {
  g_real_seen = info;
  ++g_real_calls;
  return CritAction::kFail;
}

class RealDeviceTest : public ::testing::Test {
 protected:
  // The count outlives a test, so it starts from 0 for each. The last seen error is not cleared
  // and means something only once the count has risen.
  RealDeviceTest() : zone_("UTC0") { g_real_calls = 0; }
  ZoneScope zone_;
  RealHost host_;
};

TEST_F(RealDeviceTest, AReadOnlyMountIsAWriteProtectedDisk) {
  host_.Dir("src");
  host_.Dir("ro");
  host_.File("src/a.zip", "a");
  if (auto why = host_.ReadOnlyView("src", "ro")) GTEST_SKIP() << *why;
  host_.Start();
  // The handler belongs to the machine that Start makes, so it can be set only after Start.
  host_.dos().CritVector().SetCritVector(&FailAndRecord);
  FileServices& files = host_.dos().Files();
  EXPECT_EQ(files.Create("X:\\RO\\NEW.ZIP", 0).error(), 83);
  EXPECT_EQ(g_real_calls, 1);
  // Critical error code 0 is a write-protected disk.
  EXPECT_EQ(g_real_seen.code, 0);
  EXPECT_TRUE(g_real_seen.writing);
  EXPECT_EQ(g_real_seen.drive, 23);
  EXPECT_EQ(files.Delete("X:\\RO\\A.ZIP").error(), 83);
  EXPECT_EQ(host_.dos().Directories().MakeDir("X:\\RO\\D").error(), 83);
  EXPECT_EQ(g_real_seen.code, 0);
  auto read = files.Open("X:\\RO\\A.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(files.Close(read.value()).ok());
  // One call each for Create, Delete and MakeDir; opening and closing for reading raised none.
  EXPECT_EQ(g_real_calls, 3);
}

TEST_F(RealDeviceTest, AFullDiskStoresWhatItCould) {
  if (auto why = host_.SmallDisk("small", 64 * 1024)) GTEST_SKIP() << *why;
  host_.Start();
  FileServices& files = host_.dos().Files();
  auto handle = files.Create("X:\\SMALL\\BIG.ZIP", 0);
  ASSERT_TRUE(handle.ok());
  const std::string bytes = CountingBytes(60000);
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  size_t stored = 0;
  // Any value but 0 serves to enter the loop; it is overwritten by the first write.
  uint16_t last = 1;
  while (last != 0) {
    auto wrote = files.Write(handle.value(), data);
    // A full disk is no error to a DOS write: it succeeds with a smaller count, and with 0 when
    // nothing fits.
    ASSERT_TRUE(wrote.ok()) << wrote.error();
    last = wrote.value();
    stored += last;
    // More than the disk can hold would mean a false count; stopping here also keeps the loop from
    // running on.
    ASSERT_LE(stored, size_t{64 * 1024});
  }
  EXPECT_GT(stored, 0u);
  EXPECT_NE(stored % 60000, 0u);  // the last write that stored anything was short
  EXPECT_TRUE(files.Close(handle.value()).ok());
  EXPECT_EQ(host_.Contents("small/BIG.ZIP")->size(), stored);
}

// The collected writes of a copy on a real small disk: every DOS write
// answers the count that a write(2) of its bytes gives on an equal disk at
// the same point, the disk holds the same bytes, and once the file is
// closed the disk has as much space left.
TEST_F(RealDeviceTest, AFullDiskAnswersEachWriteAsAWriteMadeAtOnce) {
  struct Case {
    size_t chunk;
    uint64_t disk_size;
    size_t writes;  // 0: until the disk is full
  };
  constexpr uint64_t k = 1024;
  // Writes of 3000 bytes straddle 4096-byte boundaries, writes of 4096 meet them, and writes of
  // one byte fill the disk in the smallest steps. The last case stores three times 3000, 9000
  // bytes on a disk with ample room, so it ends without the disk being full.
  const Case cases[] = {{3000, 64 * k, 0}, {4096, 64 * k, 0}, {1, 8 * k, 0}, {3000, 2 * k * k, 3}};
  for (const Case& c : cases) {
    const size_t chunk = c.chunk;
    SCOPED_TRACE("writes of " + std::to_string(chunk) + " bytes, a disk of " +
                 std::to_string(c.disk_size) + " bytes");
    // Each case has a host of its own, so the disks of the case before are gone and the names
    // collect and ref can be used again.
    RealHost host;
    const std::string disk = "collect";
    if (auto why = host.SmallDisk(disk, c.disk_size)) GTEST_SKIP() << *why;
    if (auto why = host.SmallDisk("ref", c.disk_size)) GTEST_SKIP() << *why;
    const std::string bytes = CountingBytes(chunk);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());

    std::vector<size_t> expected;
    const int fd = ::open(host.Path("ref/BIG.ZIP").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (;;) {
      size_t stored = 0;
      // A short write is followed by another for the remainder, so the count is all that fits and
      // not just what one call chose to take.
      while (stored < chunk) {
        const ssize_t n = ::write(fd, data.data() + stored, chunk - stored);
        if (n <= 0) break;
        stored += static_cast<size_t>(n);
      }
      expected.push_back(stored);
      // The closing 0 is stored before the loop ends, so the DOS side has to answer it too. The
      // size is at least 1 here, so a case with writes set to 0 ends only when the disk is full.
      if (stored == 0 || expected.size() == c.writes) break;
    }
    ASSERT_EQ(::close(fd), 0);

    host.Start();
    FileServices& files = host.dos().Files();
    auto handle = testing::MakeNew(files, "X:\\" + disk + "\\BIG.ZIP", "X:\\REF\\BIG.ZIP");
    ASSERT_TRUE(handle.ok()) << handle.error();
    std::vector<size_t> got;
    for (;;) {
      auto wrote = files.Write(handle.value(), data);
      ASSERT_TRUE(wrote.ok()) << wrote.error();
      got.push_back(wrote.value());
      // Stops after as many answers as expected even if the writes still succeed; a different
      // count or an early 0 shows in the comparison.
      if (wrote.value() == 0 || got.size() >= expected.size()) break;
    }
    // Closed before the disks are compared, because collected bytes need not have reached the file
    // until then.
    ASSERT_TRUE(files.Close(handle.value()).ok());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(host.Contents(disk + "/BIG.ZIP"), host.Contents("ref/BIG.ZIP"));
    struct statvfs collect_disk {};
    struct statvfs ref_disk {};
    ASSERT_EQ(::statvfs(host.Path(disk).c_str(), &collect_disk), 0);
    ASSERT_EQ(::statvfs(host.Path("ref").c_str(), &ref_disk), 0);
    // Equal contents are not enough: space set aside for the collected writes and not used must
    // have been given back by the close.
    EXPECT_EQ(collect_disk.f_bfree, ref_disk.f_bfree);
  }
}

}  // namespace
}  // namespace platform
