// The safe remover on the test host: what the checks of a change answer
// for each kind of file and each use by another process, the removal by
// setting aside (and putting back when the file under the name is no
// longer the one checked), and the putting back of what a killed run left.
#include "platform/disk/safe_remover.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/disk_parts.h"

namespace platform {
namespace {

using Kind = Verdict::Kind;

class SafeRemoverTest : public DiskPartTest {
 protected:
  SafeRemoverTest() { fs.AddDir("/d"); }

  // The checks of /d/NAME for `change`, the listing having told `listed`.
  Verdict CheckOf(const std::string& name, Change change,
                  HostFileType listed = HostFileType::kRegular) {
    return remover.Check(HostName::AtPath("/d/" + name), "D:\\" + name, listed, change, kOp);
  }
  // The checks and the removal of /d/NAME, as a deletion makes them in
  // its directory; `between` acts after the checks.
  Verdict Delete(const std::string& name, const std::function<void()>& between = {}) {
    auto dir = fs.OpenDirectory("/d");
    EXPECT_TRUE(dir.ok());
    Probe probe;
    Verdict verdict =
        remover.Check(HostName::InDirectory(dir.value(), "/d/" + name, name), "D:\\" + name,
                      HostFileType::kRegular, Change::kDelete, kOp, &probe);
    if (verdict.clear()) {
      if (between) between();
      verdict = remover.Remove(dir.value(), "/d", name, probe, kOp);
    }
    if (probe.fd >= 0) (void)fs.Close(probe.fd);
    (void)fs.Close(dir.value());
    return verdict;
  }
  std::vector<std::string> Names() { return fs.Names("/d"); }

  static constexpr HostErrorOp kOp = HostErrorOp::Writing(3);
  ReadRecords records;
  HandleTable handles{calls, records};
  DirCache cache{fs, 1024, 8};
  SafeRemover remover{calls, records, handles, cache};
};

TEST_F(SafeRemoverTest, TheChecksAnswerWhatStandsInTheWayOfAChange) {
  using Make = std::function<void(FakeFs&, const std::string&)>;
  struct Case {
    const char* what;
    Make make;  // the entry at the path given
    Change change;
    Kind kind;
  };
  const auto file = [](FakeFileOptions options = {}) -> Make {
    return [options](FakeFs& host, const std::string& path) {
      host.AddFile(path, "archive", options);
    };
  };
  const Case cases[] = {
      {"a plain file", file(), Change::kDelete, Kind::kClear},
      {"gone", [](FakeFs&, const std::string&) {}, Change::kDelete, Kind::kGone},
      {"read-only", file({.mode = 0444}), Change::kDelete, Kind::kReadOnly},
      {"read-only, emptied", file({.mode = 0444}), Change::kEmpty, Kind::kReadOnly},
      {"unreadable", file({.mode = 0600, .uid = 1001, .unreadable = true}), Change::kDelete,
       Kind::kUnreadable},
      {"unreadable, emptied", file({.mode = 0600, .uid = 1001, .unreadable = true}), Change::kEmpty,
       Kind::kClear},
      {"open for writing by another process",
       [](FakeFs& host, const std::string& path) {
         host.AddFile(path, "archive");
         host.OpenForWritingByOther(path);
       },
       Change::kReplace, Kind::kInUse},
      {"locked by another process",
       [](FakeFs& host, const std::string& path) {
         host.AddFile(path, "archive");
         host.SetForeignLock(path, FakeFs::ForeignLock::kRead);
       },
       Change::kDelete, Kind::kInUse},
      {"an exclusive flock where no lease is granted",
       [](FakeFs& host, const std::string& path) {
         host.AddFile(path, "archive", {.lease_error = EACCES});
         host.SetForeignFlock(path, FakeFs::ForeignLock::kWrite);
       },
       Change::kDelete, Kind::kInUse},
      {"a directory", [](FakeFs& host, const std::string& path) { host.AddDir(path); },
       Change::kDelete, Kind::kDirectory},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(++n) + ".zip";
    c.make(fs, "/d/" + name);
    const std::optional<HostStat> stat = fs.StatOf("/d/" + name);
    const HostFileType listed = stat ? stat->type : HostFileType::kRegular;
    EXPECT_EQ(CheckOf(name, c.change, listed).kind, c.kind) << c.what;
  }
  EXPECT_EQ(fs.OpenFileCount(), 0) << "every probe is closed";
}

// What was read under the DOS name binds the change: another file under it,
// or the file changed since, is not deleted; a name whose open failed is
// not either. Emptying is no change to what was read.
TEST_F(SafeRemoverTest, WhatWasReadUnderTheNameBindsTheChange) {
  fs.AddFile("/d/a.zip", "archive");
  fs.AddFile("/d/b.zip", "archive");
  records.NoteOpened("D:\\a.zip", FileState::Of(*fs.StatOf("/d/a.zip")),
                     ReadRecords::Reading::kWhole);
  records.NoteRefused("D:\\b.zip", dos_error::kAccessDenied, ReadRecords::Reading::kWhole);
  EXPECT_EQ(CheckOf("a.zip", Change::kDelete).kind, Kind::kClear);
  EXPECT_EQ(CheckOf("b.zip", Change::kDelete).kind, Kind::kUnreadable);
  EXPECT_EQ(CheckOf("b.zip", Change::kReplace).kind, Kind::kUnreadable);
  fs.AdvanceNow(5);
  fs.AddFile("/d/a.zip", "another archive");
  EXPECT_EQ(CheckOf("a.zip", Change::kDelete).kind, Kind::kNotAsRead);
  EXPECT_EQ(CheckOf("a.zip", Change::kReplace).kind, Kind::kNotAsRead);
  EXPECT_EQ(CheckOf("a.zip", Change::kEmpty).kind, Kind::kClear);
}

// A device, FIFO or socket under the name is judged by its stat: never
// opened.
TEST_F(SafeRemoverTest, ADeviceIsLookedAtWithAStatAlone) {
  fs.AddDevice("/d/tape.zip");
  Probe probe;
  const Verdict verdict = remover.Check(HostName::AtPath("/d/tape.zip"), "D:\\TAPE.ZIP",
                                        HostFileType::kCharDevice, Change::kDelete, kOp, &probe);
  EXPECT_TRUE(verdict.clear());
  EXPECT_EQ(probe.fd, -1);
  EXPECT_EQ(probe.stat.type, HostFileType::kCharDevice);
  EXPECT_EQ(fs.DeviceOpens("/d/tape.zip"), 0u);
}

TEST_F(SafeRemoverTest, AFileIsSetAsideInItsDirectoryAndRemovedThere) {
  fs.AddFile("/d/a.zip", "archive");
  std::vector<std::string> while_aside;
  fs.BeforeNext(HostOp::kUnlinkAt, [&] { while_aside = Names(); });
  EXPECT_TRUE(Delete("a.zip").clear());
  EXPECT_EQ(while_aside, std::vector<std::string>{".zsift-deleting-4242-1-a.zip"});
  EXPECT_EQ(Names(), std::vector<std::string>{});
  EXPECT_TRUE(process.put_backs.empty()) << "no longer put back by a signal";
}

// Another program puts a file of its own under the name between the checks
// and the removal: what is set aside is not the file checked, and goes
// back; a writer that came keeps it too.
TEST_F(SafeRemoverTest, AFileThatIsNotTheOneCheckedGoesBack) {
  fs.AddFile("/d/a.zip", "archive");
  const auto swap = [&] {
    fs.AddFile("/d/new.tmp", "swapped in");
    ASSERT_TRUE(fs.Rename("/d/new.tmp", "/d/a.zip", true).ok());
  };
  EXPECT_EQ(Delete("a.zip", swap).kind, Kind::kNotAsRead);
  EXPECT_EQ(fs.FileBytes("/d/a.zip"), "swapped in");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(Delete("a.zip",
                   [&] {
                     fs.OpenForWritingByOther("/d/a.zip");
                     fs.CloseByOther("/d/a.zip");
                   })
                .kind,
            Kind::kInUse);
  EXPECT_EQ(fs.FileBytes("/d/a.zip"), "swapped in");
  EXPECT_EQ(standard.standard_error, "");
}

TEST_F(SafeRemoverTest, WithoutANoReplaceRenameTheFileIsRemovedWhereItIs) {
  fs.AddFile("/d/a.zip", "archive");
  fs.Mount("/d", {.no_rename_noreplace = true});
  EXPECT_TRUE(Delete("a.zip").clear());
  EXPECT_EQ(Names(), std::vector<std::string>{});
  EXPECT_EQ(Delete("a.zip").kind, Kind::kGone);
}

// What a killed run left set aside goes back under its name, or, with its
// name taken, under a visible one; what a live run holds, and names that
// only look alike, stay.
TEST_F(SafeRemoverTest, LeftoversOfAKilledRunArePutBack) {
  fs.AddFile("/d/.zsift-deleting-999-3-a.zip", "a, set aside");
  fs.AddFile("/d/.zsift-deleting-999-4-b.zip", "b, set aside");
  fs.AddFile("/d/b.zip", "a new b");
  fs.AddFile("/d/.zsift-deleting-998-1-c.zip", "c, being deleted");
  fs.SetForeignLock("/d/.zsift-deleting-998-1-c.zip", FakeFs::ForeignLock::kRead);
  fs.AddFile("/d/.zsift-deleting-x-1-d.zip", "no leftover");
  fs.AddFile("/d/.profile", "a hidden file");
  auto listing = cache.List("/d");
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(SafeRemover::HoldsNamesSetAside(*listing.value()));
  EXPECT_EQ(remover.PutBackLeftovers("/d", *listing.value()), 2u);
  EXPECT_EQ(fs.FileBytes("/d/a.zip"), "a, set aside");
  EXPECT_EQ(fs.FileBytes("/d/b.zip.zsift-kept"), "b, set aside");
  EXPECT_EQ(fs.FileBytes("/d/b.zip"), "a new b");
  EXPECT_TRUE(fs.Exists("/d/.zsift-deleting-998-1-c.zip"));
  EXPECT_TRUE(fs.Exists("/d/.zsift-deleting-x-1-d.zip"));
  EXPECT_EQ(standard.standard_error,
            "zsift: /d/a.zip, left set aside by a run that was killed, is back under its name\n"
            "zsift: /d/b.zip, left set aside by a run that was killed, cannot go back under its "
            "name, which another file has taken: it is kept as /d/b.zip.zsift-kept\n");
  EXPECT_EQ(fs.OpenFileCount(), 0);

  fs.AddFile("/e/.profile", "");
  fs.AddFile("/e/.zsift-deleting-1-x.zip", "one field only");
  auto plain = cache.List("/e");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(SafeRemover::HoldsNamesSetAside(*plain.value()));
}

}  // namespace
}  // namespace platform
