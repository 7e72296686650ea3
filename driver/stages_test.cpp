// The stages after the command line, run whole on the fake host: the
// directory checks and the question, the scan with its verdicts, and the
// disposition of the archives without FILE_ID.DIZ. Each test arranges the
// files, runs the program from start-up to its end with standard output
// redirected to a file, and checks the bytes after the banner and the files
// afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/program.h"
#include "driver/parse_command_line.h"
#include "driver/stages.h"
#include "front/command_line.h"
#include "platform/screen/console_side.h"
#include "testing/fake/fake_dos.h"
#include "testing/strict_fs.h"
#include "testing/zip_builders.h"

namespace driver {
namespace {

using archive::testing::ByteString;
using archive::testing::ZipLocalHeader;

constexpr int kBannerLines = 7;

/// A ZIP archive of stored members, as an archiver writes one: a local
/// header and the data for each member, then the central directory (whose
/// start is where the walk ends).
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  ByteString out;
  for (const auto& [name, data] : members) {
    ZipLocalHeader header;
    header.name = name;
    header.compressed_size = static_cast<uint32_t>(data.size());
    header.uncompressed_size = static_cast<uint32_t>(data.size());
    archive::testing::Append(out, header.Bytes());
    archive::testing::Append(out, data);
  }
  archive::testing::Append(out, archive::testing::CentralDirectoryStart());
  return std::string(out.begin(), out.end());
}

std::string WithDiz() {
  return Zip({{"README.TXT", "read me\r\n"}, {"FILE_ID.DIZ", "A game\r\n"}});
}
std::string WithoutDiz() { return Zip({{"README.TXT", "read me\r\n"}, {"GAME.EXE", "MZ"}}); }

// 2021-06-15 10:20:30 UTC, an even second, so that the DOS time of the copy
// gives back the same host time.
constexpr int64_t kOldTime = 1623752430;

struct Outcome {
  int exit_code = -1;
  std::string after_banner;  // standard output after the seven banner lines
};

/// A DOS function whose first call fails at the host with an errno value.
struct Fault {
  uint16_t function = 0;
  int host_error = 0;
};

/// One run of the whole program on a fresh fake host: C: the host root, D:
/// mapped to /d and E: to /e (both empty at first).
class Program {
 public:
  Program() {
    dos.fs.AddDir("/d");
    dos.fs.AddDir("/e");
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos.process.environment["ZSIFT_DRIVE_E"] = "/e";
  }

  void AddArchive(const std::string& path, const std::string& bytes, uint32_t mode = 0644) {
    dos.fs.AddFile(path, bytes, {kOldTime, 0, mode});
  }

  /// Runs the program with these arguments from start-up to its end, with
  /// standard output redirected to a file; a redirected standard input
  /// holds `input` when one is given.
  Outcome RunWith(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input = std::nullopt,
                  const std::optional<Fault>& fault = std::nullopt) {
    dos.process.arguments = arguments;
    if (input) dos.fs.SetStandardFile(0, *input);
    dos.fs.SetStandardFile(1);
    dos.Start();
    dos.log.Enable(true);
    if (fault) dos.faults.Fail(fault->function, 1, fault->host_error);
    Outcome run;
    try {
      console::StartUp(size_t{1} << 20);
      RunStages(ParseCommandLine());
    } catch (const platform::ProgramExit& exit) {
      run.exit_code = exit.code;
    }
    platform::Machine().Process().Wait(0);
    const std::string output = dos.fs.StandardBytes(1);
    EXPECT_EQ(output.substr(0, 10), "\r\n ZSIFT\r\n");
    size_t start = 0;
    for (int line = 0; line < kBannerLines && start != std::string::npos; ++line) {
      start = output.find("\r\n", start);
      if (start != std::string::npos) start += 2;
    }
    EXPECT_NE(start, std::string::npos) << "no banner in:\n" << output;
    if (start != std::string::npos) run.after_banner = output.substr(start);
    return run;
  }

  /// The DOS calls made that would change a disk: create, create new, write
  /// (other than to standard output), delete, make directory, rename, set
  /// date and time.
  std::vector<std::string> DiskChanges() {
    const std::set<uint16_t> changing = {0x3C, 0x5B, 0x40, 0x41, 0x39, 0x56, 0x5701};
    std::vector<std::string> out;
    for (const platform::CallRecord& r : dos.log.records()) {
      if (changing.count(r.function) == 0) continue;
      if (r.function == 0x40 && r.arguments.rfind("handle 1,", 0) == 0) continue;
      out.push_back(std::to_string(r.function) + " " + r.arguments);
    }
    return out;
  }

  /// The arguments of each logged call of a DOS function.
  std::vector<std::string> CallsOf(uint16_t function) {
    std::vector<std::string> out;
    for (const platform::CallRecord& r : dos.log.records()) {
      if (r.function == function) out.push_back(r.arguments);
    }
    return out;
  }

  platform::FakeDos dos;
};

/// The host calls that look at the disks without changing them (the
/// directories, the listings, the standard streams), any number of times.
std::vector<platform::ScriptedCall> LookingCalls() {
  using platform::HostOp;
  return {{HostOp::kWorkingDirectory}, {HostOp::kStat}, {HostOp::kFileStat}, {HostOp::kListDir}};
}

constexpr const char* kCopyFailed = "Copy command failed - source file will not be deleted! ";
constexpr const char* kDeleteFailed = "Delete command failed - file was not deleted! ";

// ---------------------------------------------------------------------------
// Directory preparation.

TEST(PrepareDirectoriesTest, AFirstDirectoryThatCannotBeUsedEndsTheRunWithoutAQuestion) {
  struct Case {
    std::vector<std::string> arguments;
    const char* output;
  };
  const std::vector<Case> cases = {
      // Both missing: only the first is reported, and nothing is asked.
      {{"d:\\zips", "e:\\bad"}, "No such directory: D:\\ZIPS\r\n"},
      {{"d:\\zips\\", "e:\\"}, "No such directory: D:\\ZIPS\\\r\n"},
      {{"d:\\afile", "e:\\"}, "No such directory: D:\\AFILE\r\n"},
      {{"\\", "e:\\"}, "No such directory: \\\r\n"},
      {{"q:\\", "e:\\"}, "No such directory: Q:\\\r\n"},
      {{"d:\\zips", "/d"}, "No such directory: D:\\ZIPS\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Program program;
    program.dos.fs.AddFile("/d/AFILE", "x");
    const Outcome run = program.RunWith(c.arguments, "y\r\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.after_banner, c.output);
    EXPECT_EQ(program.CallsOf(0x3F), std::vector<std::string>{}) << "an answer was read";
    EXPECT_EQ(program.dos.fs.Names("/e"), std::vector<std::string>{});
  }
}

TEST(PrepareDirectoriesTest, DeleteModeNeverLooksAtTheSecondDirectory) {
  Program program;
  program.AddArchive("/d/OLD.ZIP", WithoutDiz());
  const Outcome run = program.RunWith({"d:\\", "e:\\missing", "/d"});
  EXPECT_EQ(run.after_banner, "D:\\OLD.ZIP has no FILE_ID.DIZ\r\nDeleted D:\\OLD.ZIP\r\n\r\n");
  EXPECT_FALSE(program.dos.fs.Exists("/d/OLD.ZIP"));
  for (const platform::CallRecord& r : program.dos.log.records()) {
    EXPECT_EQ(r.arguments.find("MISSING"), std::string::npos) << r.function << " " << r.arguments;
  }
}

// The answers to "Create it (y/N)" from a redirected standard input; the
// redirected output holds the prompt, the line as typed and a line end.
TEST(PrepareDirectoriesTest, TheAnswerDecidesWhetherTheSecondDirectoryIsMade) {
  struct Case {
    const char* typed;
    bool made;
  };
  const std::vector<Case> cases = {
      {"y", true},    {"Y", true},  {" y ", true}, {"\"y\"", true},
      {"yes", false}, {"n", false}, {"", false},   {"N", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer [") + c.typed + "]");
    Program program;
    program.AddArchive("/d/OLD.ZIP", WithoutDiz());
    const Outcome run = program.RunWith({"d:\\", "e:\\new\\"}, std::string(c.typed) + "\r\n");
    EXPECT_EQ(run.exit_code, 0);
    // The message shows the word as typed, backslash and all.
    std::string want =
        "No such directory: E:\\NEW\\\r\nCreate it (y/N)" + std::string(c.typed) + "\r\n";
    if (c.made) {
      want += "D:\\OLD.ZIP has no FILE_ID.DIZ\r\nCopied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP\r\n\r\n";
    }
    EXPECT_EQ(run.after_banner, want);
    EXPECT_EQ(program.dos.fs.Exists("/e/NEW/OLD.ZIP"), c.made);
    EXPECT_EQ(program.dos.fs.Exists("/e/NEW"), c.made);
    EXPECT_EQ(program.dos.fs.Exists("/d/OLD.ZIP"), !c.made);
  }
}

TEST(PrepareDirectoriesTest, TheDirectoryIsTestedAndMadeUnderItsPathForm) {
  Program program;
  const Outcome run = program.RunWith({"d:\\", "e:\\new\\"}, "y\r\n");
  EXPECT_EQ(run.after_banner,
            "No such directory: E:\\NEW\\\r\nCreate it (y/N)y\r\n"
            "No files matching D:\\*.ZIP were found in D:\\\r\n");
  const std::vector<std::string> made = program.CallsOf(0x39);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find("E:\\NEW"), std::string::npos) << made[0];
  EXPECT_EQ(made[0].find("E:\\NEW\\"), std::string::npos) << made[0];
  for (const std::string& change : program.CallsOf(0x3B)) {
    EXPECT_EQ(change.find("NEW\\"), std::string::npos) << change;
  }
}

TEST(PrepareDirectoriesTest, AnAnswerWithACommaIsAskedAgain) {
  Program program;
  const Outcome run = program.RunWith({"d:\\", "e:\\new"}, "y,n\r\ny\r\n");
  EXPECT_EQ(run.after_banner,
            "No such directory: E:\\NEW\r\n"
            "Create it (y/N)y,n\r\n\r\nRedo from start\r\n"
            "Create it (y/N)y\r\n"
            "No files matching D:\\*.ZIP were found in D:\\\r\n");
  EXPECT_TRUE(program.dos.fs.Exists("/e/NEW"));
}

TEST(PrepareDirectoriesTest, ATestRunAnsweredYesMakesNothingAndNamesTheTargetThere) {
  Program program;
  program.AddArchive("/d/OLD.ZIP", WithoutDiz());
  const Outcome run = program.RunWith({"d:\\", "e:\\new", "/t"}, "Y\r\n");
  EXPECT_EQ(run.after_banner,
            "No such directory: E:\\NEW\r\nCreate it (y/N)Y\r\n"
            "D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
            "Would have copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP\r\n\r\n");
  EXPECT_FALSE(program.dos.fs.Exists("/e/NEW"));
  EXPECT_TRUE(program.dos.fs.Exists("/d/OLD.ZIP"));
  EXPECT_EQ(program.DiskChanges(), std::vector<std::string>{});
}

TEST(PrepareDirectoriesTest, ASecondDirectoryThatCannotBeMadeEndsTheRunWithTheStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<Fault> fault;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"a file of that name",
       {"d:\\", "e:\\afile"},
       std::nullopt,
       "No such directory: E:\\AFILE\r\nCreate it (y/N)y\r\nDOS Error # 5 Making Subdir.\r\n"},
      {"a directory above it missing",
       {"d:\\", "e:\\no\\new"},
       std::nullopt,
       "No such directory: E:\\NO\\NEW\r\nCreate it (y/N)y\r\nDOS Error # 3 Making Subdir.\r\n"},
      {"only one word",
       {"d:\\"},
       std::nullopt,
       "No such directory: \r\nCreate it (y/N)y\r\nDOS Error # 3 Making Subdir.\r\n"},
      {"a write-protected disk",
       {"d:\\", "e:\\new"},
       Fault{0x39, EROFS},
       "No such directory: E:\\NEW\r\nCreate it (y/N)y\r\nDOS Error # 19 Making Subdir.\r\n"},
      {"a disk without free blocks or inodes",
       {"d:\\", "e:\\new"},
       Fault{0x39, ENOSPC},
       "No such directory: E:\\NEW\r\nCreate it (y/N)y\r\nDOS Error # 5 Making Subdir.\r\n"},
      {"a quota used up",
       {"d:\\", "e:\\new"},
       Fault{0x39, EDQUOT},
       "No such directory: E:\\NEW\r\nCreate it (y/N)y\r\nDOS Error # 5 Making Subdir.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    program.AddArchive("/d/OLD.ZIP", WithoutDiz());
    program.dos.fs.AddFile("/e/AFILE", "not a directory");
    const Outcome run = program.RunWith(c.arguments, "y\r\n", c.fault);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.after_banner, c.output);
    EXPECT_TRUE(program.dos.fs.Exists("/d/OLD.ZIP")) << "the scan ran";
    EXPECT_EQ(program.dos.fs.FileBytes("/e/AFILE"), "not a directory");
  }
}

// ---------------------------------------------------------------------------
// The scan and the verdict.

TEST(ScanArchivesTest, NoArchiveGivesTheNoFilesMatchingLine) {
  Program program;
  program.dos.fs.AddDir("/d/ZIPS/SUB.ZIP");  // a directory is not an archive
  program.dos.fs.AddFile("/d/ZIPS/README.TXT", "not an archive");
  program.dos.fs.AddFile("/d/ZIPS/long-name.zip", "invisible to DOS");
  const Outcome run = program.RunWith({"d:\\zips\\", "e:\\"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.after_banner, "No files matching D:\\ZIPS\\*.ZIP were found in D:\\ZIPS\\\r\n");
  EXPECT_EQ(program.CallsOf(0x4E).size(), 1u);
  EXPECT_TRUE(program.dos.fs.Exists("/d/ZIPS/long-name.zip"));
}

TEST(ScanArchivesTest, EachArchiveGetsItsVerdictItsActionAndAnEmptyLine) {
  Program program;
  program.AddArchive("/d/ONE.ZIP", WithDiz());
  program.AddArchive("/d/TWO.ZIP", WithoutDiz());
  program.AddArchive("/d/THREE.ZIP", WithDiz());
  const Outcome run = program.RunWith({"d:\\", "e:\\"});
  EXPECT_EQ(run.after_banner,
            "D:\\ONE.ZIP has a FILE_ID.DIZ\r\n\r\n"
            "D:\\TWO.ZIP has no FILE_ID.DIZ\r\nCopied D:\\TWO.ZIP to E:\\TWO.ZIP\r\n\r\n"
            "D:\\THREE.ZIP has a FILE_ID.DIZ\r\n\r\n");
  EXPECT_EQ(program.dos.fs.Names("/d"), (std::vector<std::string>{"ONE.ZIP", "THREE.ZIP"}));
  EXPECT_EQ(program.dos.fs.Names("/e"), std::vector<std::string>{"TWO.ZIP"});
  // The archive is closed before its copy opens it again.
  std::vector<uint16_t> around_two;
  for (const platform::CallRecord& r : program.dos.log.records()) {
    if (r.function == 0x3D && r.arguments.find("TWO.ZIP") != std::string::npos) {
      around_two.push_back(r.function);
    } else if (r.function == 0x3E && !around_two.empty()) {
      around_two.push_back(r.function);
    }
  }
  ASSERT_GE(around_two.size(), 3u);
  EXPECT_EQ(around_two[0], 0x3D);
  EXPECT_EQ(around_two[1], 0x3E);
  EXPECT_EQ(around_two[2], 0x3D);
  EXPECT_EQ(program.dos.fs.OpenFileCount(), 0);
}

// What the scan costs the host: the directory is listed once, and an
// archive that stays is looked at, opened, leased, read once (its walk is
// served by the read-ahead) and closed; nothing else is called for it. The
// host is strict: any other call fails the test.
TEST(ScanArchivesTest, AnArchiveThatStaysCostsOneCallOfEachKindItNeeds) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 40; ++i) many.emplace_back("PART" + std::to_string(i) + ".TXT", "data");
  many.emplace_back("FILE_ID.DIZ", "A game\r\n");
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"/d/ONE.ZIP", WithDiz()},
      {"/d/MANY.ZIP", Zip(many)},
      {"/d/TWO.ZIP", WithDiz()},
  };
  for (const char* mode : {"/t", "/d"}) {
    SCOPED_TRACE(mode);
    Program program;
    using platform::HostOp;
    std::vector<platform::ScriptedCall> script = {
        {HostOp::kWorkingDirectory}, {HostOp::kStat, "/d"},           {HostOp::kStat, "/e"},
        {HostOp::kFileStat, ""},     {HostOp::kFileStat, "/dev/tty"}, {HostOp::kWrite, ""},
        {HostOp::kListDir, "/d", 1},
    };
    for (const auto& [path, bytes] : archives) {
      program.AddArchive(path, bytes);
      for (HostOp op :
           {HostOp::kStat, HostOp::kOpen, HostOp::kTakeReadLease, HostOp::kRead, HostOp::kClose}) {
        script.push_back({op, path, 1});
      }
    }
    platform::testing::FailUnscriptedCalls(program.dos.fs, script);
    const Outcome run = program.RunWith({"d:\\", "e:\\", mode});
    EXPECT_EQ(run.after_banner,
              "D:\\ONE.ZIP has a FILE_ID.DIZ\r\n\r\n"
              "D:\\MANY.ZIP has a FILE_ID.DIZ\r\n\r\n"
              "D:\\TWO.ZIP has a FILE_ID.DIZ\r\n\r\n");
  }
}

// One archive in a test run: which archives count as having the member.
TEST(ScanArchivesTest, TheVerdictTakesTheWholeStoredNameFoldedToUpperCase) {
  std::string self_extracting = "MZ\x90";
  self_extracting += std::string(125, '\0');
  self_extracting += WithDiz();
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 20; ++i) many.emplace_back("PART" + std::to_string(i) + ".TXT", "data");
  many.emplace_back("FILE_ID.DIZ", "last");
  std::string behind_damage = Zip({{"A.TXT", "a"}});
  behind_damage.resize(behind_damage.size() - 46);  // no central directory
  behind_damage += "PK\x05\x06 garbage" + Zip({{"FILE_ID.DIZ", "x"}});
  struct Case {
    const char* what;
    std::string bytes;
    bool has;
  };
  const std::vector<Case> cases = {
      {"file_id.diz in lower case", Zip({{"file_id.diz", "x"}}), true},
      {"File_Id.Diz after another member", Zip({{"READ.ME", "x"}, {"File_Id.Diz", "x"}}), true},
      {"FILE_ID.DIZ the last of many", Zip(many), true},
      {"FILE_ID.DIZ in a folder", Zip({{"DOCS/FILE_ID.DIZ", "x"}}), false},
      {"a character more", Zip({{"FILE_ID.DIZ ", "x"}, {"XFILE_ID.DIZ", "x"}}), false},
      {"no member at all", Zip({}), false},
      {"an empty file", "", false},
      {"a text file", "This is not an archive.\r\n", false},
      {"a self-extracting program", self_extracting, false},
      {"FILE_ID.DIZ behind the point where the walk ends", behind_damage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    program.AddArchive("/d/X.ZIP", c.bytes);
    const Outcome run = program.RunWith({"d:\\", "e:\\", "/t"});
    EXPECT_EQ(run.after_banner, c.has ? "D:\\X.ZIP has a FILE_ID.DIZ\r\n\r\n"
                                      : "D:\\X.ZIP has no FILE_ID.DIZ\r\n"
                                        "Would have copied D:\\X.ZIP to E:\\X.ZIP\r\n\r\n");
  }
}

// Archives the reader cannot read are moved like any other without the
// member.
TEST(ScanArchivesTest, ArchivesThatCannotBeReadAreMoved) {
  Program program;
  program.AddArchive("/d/EMPTY.ZIP", "");
  program.AddArchive("/d/X.ZIP", "This is not an archive.\r\n");
  const Outcome run = program.RunWith({"d:\\", "e:\\"});
  EXPECT_EQ(run.after_banner,
            "D:\\EMPTY.ZIP has no FILE_ID.DIZ\r\nCopied D:\\EMPTY.ZIP to E:\\EMPTY.ZIP\r\n\r\n"
            "D:\\X.ZIP has no FILE_ID.DIZ\r\nCopied D:\\X.ZIP to E:\\X.ZIP\r\n\r\n");
  EXPECT_EQ(program.dos.fs.FileBytes("/e/EMPTY.ZIP"), "");
  EXPECT_EQ(program.dos.fs.FileBytes("/e/X.ZIP"), "This is not an archive.\r\n");
  EXPECT_EQ(program.dos.fs.Names("/d"), std::vector<std::string>{});
}

// The walk is not cut short once FILE_ID.DIZ has been seen: an archive with
// it first costs the same reads and seeks as one with it last.
TEST(ScanArchivesTest, EveryMemberIsCompared) {
  auto reads_for = [](const std::string& bytes) {
    Program program;
    program.AddArchive("/d/X.ZIP", bytes);
    const Outcome run = program.RunWith({"d:\\", "e:\\", "/t"});
    EXPECT_EQ(run.after_banner, "D:\\X.ZIP has a FILE_ID.DIZ\r\n\r\n");
    return program.CallsOf(0x3F).size() + program.CallsOf(0x42).size();
  };
  std::vector<std::pair<std::string, std::string>> first;
  first.emplace_back("FILE_ID.DIZ", "data");
  for (int i = 0; i < 10; ++i) first.emplace_back("PART" + std::to_string(i) + ".TXT", "data");
  std::vector<std::pair<std::string, std::string>> last(first.begin() + 1, first.end());
  last.emplace_back("FILE_ID.DIZ", "data");
  const size_t with_it_first = reads_for(Zip(first));
  EXPECT_GE(with_it_first, 11u);
  EXPECT_EQ(with_it_first, reads_for(Zip(last)));
}

TEST(ScanArchivesTest, TheTypedDirectoryAndTheFoundNamesAreShownInUpperCase) {
  Program program;
  program.dos.fs.AddDir("/d/zips");
  program.AddArchive("/d/zips/old.zip", WithoutDiz());
  const Outcome run = program.RunWith({"d:\\Zips", "e:\\"});
  EXPECT_EQ(run.after_banner,
            "D:\\ZIPS\\OLD.ZIP has no FILE_ID.DIZ\r\n"
            "Copied D:\\ZIPS\\OLD.ZIP to E:\\OLD.ZIP\r\n\r\n");
  EXPECT_EQ(program.dos.fs.Names("/d/zips"), std::vector<std::string>{});
  EXPECT_EQ(program.dos.fs.Names("/e"), std::vector<std::string>{"OLD.ZIP"});
}

// The path and the verdict are two items: a verdict that no longer fits in
// the 80 columns begins the next line. Paths of 62 and 63 characters, and
// " has a FILE_ID.DIZ" of 18. With no terminal, the redirected output is 80
// columns wide where COLUMNS says so.
const std::string kDeepHost = "/d/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FG";
const std::string kDeepDir = "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FG";

TEST(ScanArchivesTest, AVerdictThatDoesNotFitGoesToTheNextLine) {
  Program program;
  program.dos.process.environment["COLUMNS"] = "80";
  program.dos.fs.AddDir(kDeepHost);
  program.AddArchive(kDeepHost + "/ABCDEFG.ZIP", WithDiz());   // just fits
  program.AddArchive(kDeepHost + "/ABCDEFGH.ZIP", WithDiz());  // one too many
  const Outcome run = program.RunWith({kDeepDir, "e:\\"});
  EXPECT_EQ(run.after_banner, kDeepDir + "\\ABCDEFG.ZIP has a FILE_ID.DIZ\r\n\r\n" + kDeepDir +
                                  "\\ABCDEFGH.ZIP\r\n has a FILE_ID.DIZ\r\n\r\n");
}

TEST(ScanArchivesTest, AVerdictThatDoesNotFitGoesToTheNextScreenLine) {
  Program program;
  program.dos.fs.AddDir(kDeepHost);
  program.AddArchive(kDeepHost + "/ABCDEFG.ZIP", WithDiz());
  program.AddArchive(kDeepHost + "/ABCDEFGH.ZIP", WithDiz());
  program.dos.process.arguments = {kDeepDir, "e:\\"};
  program.dos.process.has_terminal = true;
  program.dos.Start();
  EXPECT_THROW(
      {
        console::StartUp(size_t{1} << 20);
        RunStages(ParseCommandLine());
      },
      platform::ProgramExit);
  const std::vector<std::string> lines = program.dos.machine().console().screen().Lines();
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[7], kDeepDir + "\\ABCDEFG.ZIP has a FILE_ID.DIZ");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], kDeepDir + "\\ABCDEFGH.ZIP");
  EXPECT_EQ(lines[10], " has a FILE_ID.DIZ");
  EXPECT_EQ(lines[11], "");
}

// With no terminal and no COLUMNS (cron, systemd, a pipe) the lines are as
// wide as a text can be: each message on one line of the log.
TEST(ScanArchivesTest, WithNoTerminalEachMessageStandsOnOneLine) {
  Program program;
  program.dos.fs.AddDir(kDeepHost);
  program.dos.fs.AddDir("/e/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE");
  program.AddArchive(kDeepHost + "/ABCDEFGH.ZIP", WithoutDiz());
  const std::string target = "E:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE";
  const Outcome run = program.RunWith({kDeepDir, target});
  EXPECT_EQ(run.after_banner, kDeepDir + "\\ABCDEFGH.ZIP has no FILE_ID.DIZ\r\nCopied " + kDeepDir +
                                  "\\ABCDEFGH.ZIP to " + target + "\\ABCDEFGH.ZIP\r\n\r\n");
}

// An archive path longer than DOS takes is never cut to another name: the
// archive cannot be read, so it counts as without the member, and each step
// of its disposition is refused; the archive stays.
TEST(ScanArchivesTest, AnArchivePathLongerThanDosTakesIsNeverTouched) {
  // 70 characters: the search name fits in DOS's 79, the archive paths do not.
  const std::string host = kDeepHost + "FFFFFF/GGGGGGGG/HHHH";
  const std::string dir = kDeepDir + "FFFFFF\\GGGGGGGG\\HHHH";
  for (const char* mode : {"/d", ""}) {
    SCOPED_TRACE(mode);
    Program program;
    program.dos.process.environment["COLUMNS"] = "80";
    program.dos.fs.AddDir(host);
    program.AddArchive(host + "/ABCDEFGH.ZIP", WithDiz());
    const Outcome run = program.RunWith({dir, "e:\\", mode});
    const std::string action = *mode != '\0' ? std::string(kDeleteFailed) + " 3 \r\n"
                                             : std::string(kCopyFailed) + " 3 \r\n";
    EXPECT_EQ(run.after_banner,
              dir + "\\ABCDEFGH.ZIP\r\n has no FILE_ID.DIZ\r\n" + action + "\r\n");
    EXPECT_TRUE(program.dos.fs.Exists(host + "/ABCDEFGH.ZIP"));
    EXPECT_EQ(program.dos.fs.Names("/e"), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// The disposition.

TEST(DisposeArchiveTest, TheFourModes) {
  struct Case {
    std::vector<std::string> arguments;
    const char* action;
    bool left_in_d;
    bool now_in_e;
  };
  const std::vector<Case> cases = {
      {{"d:\\", "e:\\"}, "Copied D:\\OLD.ZIP to E:\\OLD.ZIP", false, true},
      {{"d:\\", "e:\\", "/t"}, "Would have copied D:\\OLD.ZIP to E:\\OLD.ZIP", true, false},
      {{"d:\\", "e:\\", "/d"}, "Deleted D:\\OLD.ZIP", false, false},
      {{"d:\\", "e:\\", "/d", "/t"}, "Would have Deleted D:\\OLD.ZIP", true, false},
      {{"d:\\", "e:\\", "/t/d"}, "Would have Deleted D:\\OLD.ZIP", true, false},
      // The second word plays no part in delete mode.
      {{"d:\\", "/d"}, "Deleted D:\\OLD.ZIP", false, false},
      {{"d:\\", "/t/d"}, "Would have Deleted D:\\OLD.ZIP", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Program program;
    program.AddArchive("/d/GAME.ZIP", WithDiz());
    program.AddArchive("/d/OLD.ZIP", WithoutDiz());
    const Outcome run = program.RunWith(c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.after_banner,
              "D:\\GAME.ZIP has a FILE_ID.DIZ\r\n\r\n"
              "D:\\OLD.ZIP has no FILE_ID.DIZ\r\n" +
                  std::string(c.action) + "\r\n\r\n");
    const platform::FakeFs& fs = program.dos.fs;
    EXPECT_EQ(fs.FileBytes("/d/GAME.ZIP"), WithDiz());
    EXPECT_EQ(fs.Exists("/d/OLD.ZIP"), c.left_in_d);
    EXPECT_EQ(fs.Names("/e"),
              c.now_in_e ? std::vector<std::string>{"OLD.ZIP"} : std::vector<std::string>{});
    if (c.now_in_e) {
      EXPECT_EQ(fs.FileBytes("/e/OLD.ZIP"), WithoutDiz());
      EXPECT_EQ(fs.StatOf("/e/OLD.ZIP")->mtime_seconds, kOldTime);
    }
    if (c.left_in_d) {
      EXPECT_EQ(program.DiskChanges(), std::vector<std::string>{});
    }
  }
}

TEST(DisposeArchiveTest, TheTargetIsBuiltFromThePathFormAndReplacesAFileOfThatName) {
  Program program;
  program.dos.fs.AddDir("/e/BAD");
  program.AddArchive("/d/OLD.ZIP", WithoutDiz());
  program.dos.fs.AddFile("/e/BAD/OLD.ZIP", "an older file of the same name");
  const Outcome run = program.RunWith({"d:\\", "e:\\bad\\"});
  EXPECT_EQ(run.after_banner,
            "D:\\OLD.ZIP has no FILE_ID.DIZ\r\nCopied D:\\OLD.ZIP to E:\\BAD\\OLD.ZIP\r\n\r\n");
  EXPECT_EQ(program.dos.fs.FileBytes("/e/BAD/OLD.ZIP"), WithoutDiz());
  EXPECT_EQ(program.dos.fs.Names("/e/BAD"), std::vector<std::string>{"OLD.ZIP"});
  EXPECT_FALSE(program.dos.fs.Exists("/d/OLD.ZIP"));
}

// A test run makes no call that changes a disk, in either mode, also after
// a Y to the question.
TEST(DisposeArchiveTest, ATestRunChangesNothing) {
  const std::vector<std::vector<std::string>> runs = {
      {"d:\\", "e:\\", "/t"},
      {"d:\\", "e:\\", "/t", "/d"},
      {"d:\\", "e:\\new", "/t"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[1] + " " + arguments.back());
    Program program;
    program.AddArchive("/d/A.ZIP", WithoutDiz());
    program.AddArchive("/d/B.ZIP", WithDiz());
    program.AddArchive("/d/C.ZIP", "");
    // The host is strict: a call that could change a disk fails the test.
    std::vector<platform::ScriptedCall> script = LookingCalls();
    for (const char* archive : {"/d/A.ZIP", "/d/B.ZIP", "/d/C.ZIP"}) {
      script.push_back({platform::HostOp::kOpen, archive});
    }
    for (platform::HostOp op :
         {platform::HostOp::kTakeReadLease, platform::HostOp::kRead, platform::HostOp::kClose}) {
      script.push_back({op});
    }
    script.push_back({platform::HostOp::kWrite, ""});  // standard output, redirected to a file
    platform::testing::FailUnscriptedCalls(program.dos.fs, script);
    const Outcome run = program.RunWith(arguments, "y\r\n");
    EXPECT_NE(run.after_banner.find("Would have"), std::string::npos) << run.after_banner;
    EXPECT_EQ(program.DiskChanges(), std::vector<std::string>{});
    EXPECT_EQ(program.dos.fs.Names("/d"), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
    EXPECT_EQ(program.dos.fs.Names("/e"), std::vector<std::string>{});
  }
}

// The record of a run names each archive before its change begins: standard
// output is written before the first change made for each archive moved or
// deleted (the copy's new temporary file, or the delete), and otherwise
// only at the end, so that archives that stay and test runs cost no write.
TEST(DisposeArchiveTest, TheRecordNamesEachArchiveBeforeItsChangeBegins) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"d:\\", "e:\\"}, "WAWBWCW"},
      {{"d:\\", "/d"}, "WAWBWCW"},
      {{"d:\\", "e:\\", "/t"}, "W"},
      {{"d:\\", "/d", "/t"}, "W"},
  };
  for (const auto& [arguments, expected] : runs) {
    SCOPED_TRACE(arguments.back());
    Program program;
    program.AddArchive("/d/A.ZIP", WithoutDiz());
    program.AddArchive("/d/G.ZIP", WithDiz());
    program.AddArchive("/d/B.ZIP", WithoutDiz());
    program.AddArchive("/d/H.ZIP", WithDiz());
    program.AddArchive("/d/C.ZIP", WithoutDiz());
    program.dos.fs.RecordCalls(true);
    (void)program.RunWith(arguments);
    // W: a write of standard output; a letter: a change made for that
    // archive. Repeats are folded into one.
    std::string shape;
    for (const platform::CallRecord& call : program.dos.fs.RecordedCalls()) {
      char token = 0;
      const std::string path(call.path());
      const std::string name = path.substr(path.rfind('/') + 1);
      using platform::HostOp;
      if (call.IsHost(HostOp::kWrite) && path.empty()) {
        token = 'W';
      } else if ((call.IsHost(HostOp::kOpenAt) && name.ends_with(".$00")) ||
                 call.IsHost(HostOp::kRename) || call.IsHost(HostOp::kRenameAt) ||
                 call.IsHost(HostOp::kUnlink)) {
        // A file moved aside to be deleted goes by the archive's name first.
        if (!name.starts_with(".")) token = name.front();
      }
      if (token != 0 && (shape.empty() || shape.back() != token)) shape.push_back(token);
    }
    EXPECT_EQ(shape, expected);
  }
}

// Every failure is reported with its status, never as a success, never
// ends the scan, and never loses the archive.
TEST(DisposeArchiveTest, FailuresAreReportedWithTheirStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    uint32_t mode;                       // the archive's host mode
    std::optional<Fault> fault;          // the first call of a DOS function fails
    std::optional<uint64_t> e_capacity;  // bytes the disk of /e holds
    std::string lines;
    bool in_e;
  };
  const std::vector<Case> cases = {
      {"the copy cannot create its file",
       {"d:\\", "e:\\"},
       0644,
       Fault{0x5B, EACCES},
       std::nullopt,
       std::string(kCopyFailed) + " 5 \r\n",
       false},
      {"the copy finds no room for its file",
       {"d:\\", "e:\\"},
       0644,
       Fault{0x5B, ENOSPC},
       std::nullopt,
       std::string(kCopyFailed) + " 5 \r\n",
       false},
      {"the copy meets a used-up quota",
       {"d:\\", "e:\\"},
       0644,
       Fault{0x5B, EDQUOT},
       std::nullopt,
       std::string(kCopyFailed) + " 5 \r\n",
       false},
      {"the copy meets a write-protected disk",
       {"d:\\", "e:\\"},
       0644,
       Fault{0x5B, EROFS},
       std::nullopt,
       std::string(kCopyFailed) + " 19 \r\n",
       false},
      {"a full target disk",
       {"d:\\", "e:\\"},
       0644,
       std::nullopt,
       uint64_t{100},
       std::string(kCopyFailed) + "-1 \r\n",
       false},
      {"both words name the same directory",
       {"d:\\", "d:\\"},
       0644,
       std::nullopt,
       std::nullopt,
       std::string(kCopyFailed) + "-4 \r\n",
       false},
      {"the same directory, spelt another way",
       {"d:\\", "c:\\d\\"},
       0644,
       std::nullopt,
       std::nullopt,
       std::string(kCopyFailed) + "-4 \r\n",
       false},
      {"a read-only archive in move mode",
       {"d:\\", "e:\\"},
       0444,
       std::nullopt,
       std::nullopt,
       "Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n" + std::string(kDeleteFailed) + " 5 \r\n",
       true},
      {"a write-protected first disk after a good copy",
       {"d:\\", "e:\\"},
       0644,
       Fault{0x41, EROFS},
       std::nullopt,
       "Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n" + std::string(kDeleteFailed) + " 19 \r\n",
       true},
      {"a read-only archive in delete mode",
       {"d:\\", "e:\\", "/d"},
       0444,
       std::nullopt,
       std::nullopt,
       std::string(kDeleteFailed) + " 5 \r\n",
       false},
      {"delete mode on a write-protected disk",
       {"d:\\", "e:\\", "/d"},
       0644,
       Fault{0x41, EROFS},
       std::nullopt,
       std::string(kDeleteFailed) + " 19 \r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    program.AddArchive("/d/OLD.ZIP", WithoutDiz(), c.mode);
    program.AddArchive("/d/NEXT.ZIP", WithoutDiz());
    if (c.e_capacity) program.dos.fs.Mount("/e", {std::nullopt, false, *c.e_capacity});
    const Outcome run = program.RunWith(c.arguments, std::nullopt, c.fault);
    const std::string first = run.after_banner.substr(0, run.after_banner.find("D:\\NEXT.ZIP"));
    EXPECT_EQ(first, "D:\\OLD.ZIP has no FILE_ID.DIZ\r\n" + c.lines + "\r\n");
    // The scan goes on with the next archive.
    EXPECT_NE(run.after_banner.find("D:\\NEXT.ZIP has no FILE_ID.DIZ\r\n"), std::string::npos)
        << run.after_banner;
    const platform::FakeFs& fs = program.dos.fs;
    EXPECT_EQ(fs.FileBytes("/d/OLD.ZIP"), WithoutDiz()) << "the archive is kept";
    EXPECT_EQ(fs.Exists("/e/OLD.ZIP"), c.in_e);
    // Nothing half-written stays, under any name.
    for (const std::string& name : fs.Names("/e")) {
      EXPECT_EQ(fs.FileBytes("/e/" + name), WithoutDiz()) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// --exit-status: 1 for a run that ended before its scan had run to its end
// or in which a copy or deletion failed, else 0; the output as without it,
// and DOS's 0 without it.

TEST(ExitStatusTest, EachWayARunCanEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::optional<Fault> fault;
    uint32_t mode;  // of D:\OLD.ZIP, which has no FILE_ID.DIZ
    int status;
  };
  const std::vector<Case> cases = {
      {"a move", {"d:\\", "e:\\"}, std::nullopt, std::nullopt, 0644, 0},
      {"a deletion", {"d:\\", "/d"}, std::nullopt, std::nullopt, 0644, 0},
      {"a test run", {"d:\\", "e:\\new", "/t"}, "y\r\n", std::nullopt, 0644, 0},
      {"nothing to do", {"e:\\", "d:\\"}, std::nullopt, std::nullopt, 0644, 0},
      {"directory2 made", {"d:\\", "e:\\new"}, "y\r\n", std::nullopt, 0644, 0},
      {"--help", {"--help"}, std::nullopt, std::nullopt, 0644, 0},
      {"-h", {"-h"}, std::nullopt, std::nullopt, 0644, 0},
      {"--version", {"--version"}, std::nullopt, std::nullopt, 0644, 0},
      {"directory1 missing", {"d:\\nowhere", "e:\\"}, std::nullopt, std::nullopt, 0644, 1},
      {"answered N", {"d:\\", "e:\\new"}, "n\r\n", std::nullopt, 0644, 1},
      {"not answered: input past end of file", {"d:\\", "e:\\new"}, "", std::nullopt, 0644, 1},
      {"*Break*", {"d:\\", "e:\\new"}, "y\x03", std::nullopt, 0644, 1},
      {"directory2 not made", {"d:\\", "e:\\new"}, "y\r\n", Fault{0x39, EROFS}, 0644, 1},
      {"the copy failed", {"d:\\", "e:\\"}, std::nullopt, Fault{0x5B, ENOSPC}, 0644, 1},
      {"the deletion after the copy failed", {"d:\\", "e:\\"}, std::nullopt, std::nullopt, 0444, 1},
      {"the deletion failed", {"d:\\", "/d"}, std::nullopt, std::nullopt, 0444, 1},
      {"the usage text", {}, std::nullopt, std::nullopt, 0644, 1},
      {"the failure report", {std::string(40000, 'x')}, std::nullopt, std::nullopt, 0644, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program dos_status;
    dos_status.AddArchive("/d/OLD.ZIP", WithoutDiz(), c.mode);
    const Outcome without = dos_status.RunWith(c.arguments, c.input, c.fault);
    EXPECT_EQ(without.exit_code, 0);
    Program linux_status;
    linux_status.AddArchive("/d/OLD.ZIP", WithoutDiz(), c.mode);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(arguments.size() / 2),
                     "--exit-status");
    const Outcome with = linux_status.RunWith(arguments, c.input, c.fault);
    EXPECT_EQ(with.exit_code, c.status);
    EXPECT_EQ(with.after_banner, without.after_banner);
  }
}

// A refused command line keeps its 2.
TEST(ExitStatusTest, ARefusedCommandLineEndsWith2) {
  Program program;
  program.dos.process.arguments = {"files/d", "--exit-status"};
  program.dos.Start();
  ASSERT_TRUE(program.dos.linux_front().command_line_refused());
  try {
    program.dos.machine().Process().Terminate(front::kRefusedCommandLine);
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 2);
  }
}

}  // namespace
}  // namespace driver
