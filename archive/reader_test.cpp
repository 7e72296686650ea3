// The archive walk on the DOS machine over the in-memory host: the kind
// chosen from the name, the refusals, the states and their status codes with
// the reasons the walk ended, the open mode by DOS version, and the
// critical-error trap.
#include "archive/reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "archive/reader_state.h"
#include "testing/archive.h"

namespace archive {
namespace {

using testing::ArcEndMarker;
using testing::ArcMemberHeader;
using testing::ByteString;
using testing::CountCalls;
using testing::Functions;
using testing::Walk;
using testing::ZipLocalHeader;

constexpr uint16_t kVersion = 0x30;
constexpr uint16_t kOpen = 0x3D;
constexpr uint16_t kClose = 0x3E;
constexpr uint16_t kRead = 0x3F;
constexpr uint16_t kSeek = 0x42;

// A ZIP archive of stored members with the given names, and its central
// directory's first header after them.
ByteString ZipOf(std::initializer_list<std::string> names) {
  ByteString out;
  for (const std::string& name : names) {
    ZipLocalHeader header;
    header.name = name;
    header.compressed_size = header.uncompressed_size = 3;
    testing::Append(out, header.Bytes());
    testing::Append(out, std::string_view("abc"));
  }
  testing::Append(out, testing::CentralDirectoryStart());
  return out;
}

ByteString ArcOf(std::initializer_list<std::string> names) {
  ByteString out;
  for (const std::string& name : names) {
    ArcMemberHeader header;
    header.name = name;
    header.compressed_size = header.uncompressed_size = 2;
    testing::Append(out, header.Bytes());
    testing::Append(out, std::string_view("xy"));
  }
  testing::Append(out, ArcEndMarker());
  return out;
}

// Why the last walk ended, and the status kept with it.
std::pair<WalkEnd, int16_t> LastEnd() {
  WalkEnd reason = WalkEnd::kNone;
  int16_t dos_status = 99;
  ArcGetWalkEnd(reason, dos_status);
  return {reason, dos_status};
}

class ReaderTest : public ::testing::Test {
 protected:
  // The reader as the program starts with it, whatever an earlier test left.
  void SetUp() override { State() = ReaderState{}; }
  // Files under /ARC, then the machine.
  void Add(const std::string& host_path, const ByteString& bytes) {
    dos_.fs.AddFile(host_path, bytes);
  }
  void Start() {
    dos_.Start();
    dos_.log.Enable(true);
    started_ = true;
  }
  void TearDown() override {
    if (started_) ArcClose();
    State().handle = 0;  // a failed test leaves no archive open for the next
  }

  platform::FakeDos dos_;
  bool started_ = false;
};

TEST_F(ReaderTest, KindComesFromTheNameAsItStands) {
  struct Case {
    std::string dos_name;  // what ArcOpen gets
    std::string host_path;
    bool zip_bytes;
    int16_t status;
  };
  const Case cases[] = {
      {"C:\\ARC\\A.ZIP", "/ARC/A.ZIP", true, 0},
      {"C:\\ARC\\A.ZIX", "/ARC/A.ZIX", true, 0},   // "ZI" and any one character
      {"C:\\ARC\\A.zip", "/ARC/A.ZIP", true, -1},  // lower case: ARC, not an ARC header
      {"C:\\ARC\\A.ZI", "/ARC/A.ZI", true, -1},    // ends in ".ZI": ARC
      {"C:\\ARC\\A.ZAP", "/ARC/A.ZAP", true, -1},
      {"C:\\ARC\\A.XIP", "/ARC/A.XIP", true, -1},
      {"C:\\ARC\\A.zIP", "/ARC/A.ZIP", true, -1},
      {"C:\\ARC\\A.ZiP", "/ARC/A.ZIP", true, -1},
      {"C:\\ARC\\A.ZIp", "/ARC/A.ZIP", true, 0},
      {"C:\\ARC\\A.ARC", "/ARC/A.ARC", false, 0},
      {"C:\\ARC\\A.XYZ", "/ARC/A.XYZ", false, 0},
      {"C:\\ARC\\A.ZIP", "/ARC/A.ZIP", false, -1},  // ARC bytes read as ZIP
      {"C:\\ARC\\ZI", "/ARC/ZI.ARC", false, 0},     // dotless: ".ARC" appended
      {"C:\\ARC\\ARCHIVE", "/ARC/ARCHIVE.ARC", false, 0},
      // A dot in the directory part: the name is opened as it is, as ARC.
      {"C:\\D.IR\\ARCHIVE", "/D.IR/ARCHIVE", false, 0},
      {"C:\\D.IR\\ARCHIVE", "/D.IR/ARCHIVE", true, -1},
  };
  for (const Case& c : cases) {
    platform::FakeDos dos;
    dos.fs.AddFile(c.host_path, c.zip_bytes ? ZipOf({"ONE.TXT"}) : ArcOf({"ONE.TXT"}));
    dos.Start();
    const testing::WalkResult walk = Walk(c.dos_name);
    EXPECT_EQ(walk.open_status, c.status) << c.dos_name << " holding " << c.host_path;
    if (c.status == 0) {
      EXPECT_EQ(walk.names, std::vector<std::string>{"ONE.TXT"}) << c.dos_name;
      // The central directory, or the end marker at the end of the file.
      EXPECT_EQ(walk.end, c.zip_bytes ? WalkEnd::kNoHeader : WalkEnd::kEndMarker) << c.dos_name;
    } else {
      // The bytes of the other layout begin no header of the chosen one.
      EXPECT_EQ(walk.end, WalkEnd::kNoHeader) << c.dos_name;
    }
    EXPECT_EQ(dos.fs.OpenFileCount(), 0) << c.dos_name;
  }
}

TEST_F(ReaderTest, DotlessNameOpensTheArcName) {
  Add("/ARC/ARCHIVE.ARC", ArcOf({"A.TXT", "B.TXT"}));
  Add("/ARC/ARCHIVE", ZipOf({"WRONG.TXT"}));
  Start();
  const testing::WalkResult walk = Walk("C:\\ARC\\ARCHIVE");
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
  for (const platform::CallRecord& record : dos_.log.records()) {
    if (record.function == kOpen) {
      EXPECT_NE(record.arguments.find("ARCHIVE.ARC"), std::string::npos) << record.arguments;
    }
  }
}

TEST_F(ReaderTest, NamesAreNeverCut) {
  // A path of exactly 79 characters is walked; one of 80 is refused with 3
  // before anything is opened, instead of opening its first 79 characters.
  std::string dos_dir = "C:";
  std::string host_dir;
  for (int i = 0; i < 8; ++i) {
    dos_dir += "\\DDDDDDD";
    host_dir += "/DDDDDDD";
  }
  const std::string name79 = dos_dir + "\\ABCDEFGH.ZIP";
  ASSERT_EQ(name79.size(), 79u);
  Add(host_dir + "/ABCDEFGH.ZIP", ZipOf({"ONE.TXT"}));
  Start();
  testing::WalkResult walk = Walk(name79);
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, std::vector<std::string>{"ONE.TXT"});

  dos_.log.Clear();
  walk = Walk(name79 + "P");
  EXPECT_EQ(walk.open_status, 3);
  EXPECT_EQ(walk.end, WalkEnd::kNameRefused);
  EXPECT_TRUE(walk.names.empty());
  EXPECT_EQ(CountCalls(dos_, kOpen), 0u);
  EXPECT_EQ(dos_.fs.OpenFileCount(), 0);
  // The walk is over: ArcNext answers -1 without touching a file.
  int16_t status = 0;
  ArcNext(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kNameRefused, int16_t{0}));
}

TEST_F(ReaderTest, DotlessNameTooLongForItsArcExtensionIsRefusedByDos) {
  // 79 characters without a dot: with ".ARC" the name is 83 long, which DOS
  // refuses rather than opening a cut name.
  const std::string name = "C:\\" + std::string(8, 'D') + "\\" + std::string(8, 'E') + "\\" +
                           std::string(8, 'F') + "\\" + std::string(8, 'G') + "\\" +
                           std::string(8, 'H') + "\\" + std::string(8, 'I') + "\\" +
                           std::string(8, 'J') + "\\" + std::string(8, 'K') + "\\" + "LMNO";
  ASSERT_EQ(name.size(), 79u);
  std::string host_path;
  for (char c : std::string("DEFGHIJK")) host_path += "/" + std::string(8, c);
  Add(host_path + "/LMNO.ARC", ArcOf({"ONE.TXT"}));  // there, but DOS cannot name it
  Start();
  const testing::WalkResult walk = Walk(name);
  EXPECT_EQ(walk.open_status, 3);
  EXPECT_EQ(walk.end, WalkEnd::kOpenFailed);
  EXPECT_EQ(walk.end_dos_status, 3);
  EXPECT_EQ(CountCalls(dos_, kOpen), 1u);
  EXPECT_EQ(dos_.fs.OpenFileCount(), 0);
}

TEST_F(ReaderTest, AccessorsStayInsideTheirStringsInEveryState) {
  ByteString garbage(300, 0xFF);
  Add("/ARC/GARBAGE.ZIP", garbage);
  Add("/ARC/GARBAGE.ARC", ByteString(300, 0x1A));
  Add("/ARC/LONG.ZIP", ZipOf({std::string(200, 'n')}));
  Start();
  auto check = [](const char* state) {
    std::string name(20, '#');
    int16_t count = 0;
    ArcGetName(std::span(name).first(12), count);
    EXPECT_LE(count, 12) << state;
    EXPECT_EQ(name.substr(12), std::string(8, '#')) << state;
    std::string method(16, '#');
    ArcGetMethod(std::span(method).first(8));
    EXPECT_EQ(method.substr(8), std::string(8, '#')) << state;
    int32_t a = 0, b = 0, crc32 = 0;
    int16_t x = 0, y = 0, z = 0, crc = 0;
    ArcGetSizes(a, b);
    ArcGetDate(x, y, z);
    ArcGetTime(x, y, z);
    ArcGetCrc(crc);
    ArcGetLongCrc(crc32);
  };
  check("before any open");
  int16_t status = 0;
  for (const char* name : {"C:\\ARC\\GARBAGE.ZIP", "C:\\ARC\\GARBAGE.ARC", "C:\\ARC\\LONG.ZIP"}) {
    ArcOpen(name, "*.*", status);
    check(name);
    ArcNext(status);
    check(name);
    ArcClose();
    check(name);
  }
}

TEST_F(ReaderTest, RefusalsOpenNothing) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT"}));
  Start();
  struct Case {
    std::string name;
    std::string pattern;
    int16_t status;
    WalkEnd end;
  };
  const Case cases[] = {
      {"", "*.*", 3, WalkEnd::kNameRefused},
      {"C:\\ARC\\?.ZIP", "*.*", -1, WalkEnd::kWildcardInName},
      {"C:\\ARC\\*.ZIP", "*.*", -1, WalkEnd::kWildcardInName},
      {"C:\\A*C\\A.ZIP", "*.*", -1, WalkEnd::kWildcardInName},
      {"C:\\ARC\\A.ZIP", "", -1, WalkEnd::kEmptyPattern},
  };
  for (const Case& c : cases) {
    dos_.log.Clear();
    int16_t status = 99;
    ArcOpen(c.name, c.pattern, status);
    EXPECT_EQ(status, c.status) << "\"" << c.name << "\" \"" << c.pattern << "\"";
    EXPECT_EQ(LastEnd(), std::pair(c.end, int16_t{0})) << c.name;
    EXPECT_EQ(CountCalls(dos_, kOpen), 0u) << c.name;
    EXPECT_EQ(dos_.fs.OpenFileCount(), 0) << c.name;
    ArcNext(status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(LastEnd().first, c.end) << c.name;  // the walk stays over for its reason
    ArcClose();
    EXPECT_TRUE(Functions(dos_).empty()) << c.name;
  }
}

TEST_F(ReaderTest, OpenFailuresGiveTheDosError) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT"}));
  Start();
  struct Case {
    std::string name;
    int16_t status;
  };
  const Case cases[] = {
      {"C:\\ARC\\MISSING.ZIP", 2},
      {"C:\\NODIR\\A.ZIP", 3},
      {"Q:\\A.ZIP", 3},
  };
  for (const Case& c : cases) {
    int16_t status = 0;
    ArcOpen(c.name, "*.*", status);
    if (c.name.starts_with("Q:")) {
      EXPECT_GT(status, 0) << c.name;  // a drive that does not exist
    } else {
      EXPECT_EQ(status, c.status) << c.name;
    }
    EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kOpenFailed, status)) << c.name;
    EXPECT_EQ(dos_.fs.OpenFileCount(), 0);
    ArcNext(status);
    EXPECT_EQ(status, -1);
    ArcClose();
  }
}

TEST_F(ReaderTest, SecondOpenEndsTheFirstWalkAndLeavesItOpen) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
  Add("/ARC/B.ZIP", ZipOf({"THREE.TXT"}));
  Start();
  int16_t status = 99;
  ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  ArcOpen("C:\\ARC\\B.ZIP", "*.*", status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kAlreadyOpen, int16_t{0}));
  EXPECT_EQ(dos_.fs.OpenFileCount(), 1);
  dos_.log.Clear();
  ArcNext(status);  // the first archive's walk is over
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(Functions(dos_).empty());
  ArcClose();
  EXPECT_EQ(dos_.fs.OpenFileCount(), 0);
  EXPECT_EQ(Functions(dos_), std::vector<uint16_t>{kClose});
}

TEST_F(ReaderTest, StatesWithoutAWalkMakeNoDosCall) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
  Start();
  EXPECT_EQ(LastEnd().first, WalkEnd::kNone);  // no walk yet
  int16_t status = 99;
  ArcNext(status);  // before any ArcOpen
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd().first, WalkEnd::kNoArchive);
  ArcClose();
  EXPECT_TRUE(Functions(dos_).empty());

  ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(LastEnd().first, WalkEnd::kNone);  // Live: the open cleared it
  ArcNext(status);
  ASSERT_EQ(status, 0);
  ArcNext(status);
  ASSERT_EQ(status, -1);
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kNoHeader, int16_t{0}));  // the central directory
  dos_.log.Clear();
  ArcNext(status);  // Ended: no file access, and the reason stays
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd().first, WalkEnd::kNoHeader);
  ArcClose();
  ArcClose();  // twice: the second does nothing
  EXPECT_EQ(LastEnd().first, WalkEnd::kNoHeader);
  EXPECT_EQ(Functions(dos_), std::vector<uint16_t>{kClose});

  // Closed from Live: the next ArcNext finds no archive.
  ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  ArcClose();
  dos_.log.Clear();
  ArcNext(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd().first, WalkEnd::kNoArchive);
  EXPECT_TRUE(Functions(dos_).empty());
}

TEST_F(ReaderTest, ReadingWhyTheWalkEndedChangesNothing) {
  // No DOS call, and every routine answers after it as it would have.
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
  Start();
  int16_t status = 99;
  ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  dos_.log.Clear();
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kNone, int16_t{0}));
  EXPECT_TRUE(Functions(dos_).empty());
  std::string name(12, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(name.substr(0, static_cast<size_t>(count)), "ONE.TXT");
  ArcNext(status);
  EXPECT_EQ(status, 0);
  ArcGetName(name, count);
  EXPECT_EQ(name.substr(0, static_cast<size_t>(count)), "TWO.TXT");
  ArcNext(status);
  EXPECT_EQ(status, -1);
  dos_.log.Clear();
  (void)LastEnd();
  EXPECT_TRUE(Functions(dos_).empty());
  ArcNext(status);
  EXPECT_EQ(status, -1);
  ArcClose();
}

TEST_F(ReaderTest, FailedFirstHeaderLeavesTheArchiveOpenUntilClose) {
  Add("/ARC/EMPTY.ZIP", ByteString{});
  Start();
  int16_t status = 99;
  ArcOpen("C:\\ARC\\EMPTY.ZIP", "*.*", status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(LastEnd().first, WalkEnd::kEndOfFile);
  EXPECT_EQ(dos_.fs.OpenFileCount(), 1);
  ArcClose();
  EXPECT_EQ(dos_.fs.OpenFileCount(), 0);
}

TEST_F(ReaderTest, PatternEndsTheWalkAtTheFirstMemberThatDoesNotMatch) {
  Add("/ARC/FIRST.ZIP", ZipOf({"FILE_ID.DIZ", "README.TXT", "FILE_ID.DIZ"}));
  Add("/ARC/SECOND.ZIP", ZipOf({"README.TXT", "FILE_ID.DIZ"}));
  Add("/ARC/A.ARC", ArcOf({"README.TXT", "FILE_ID.DIZ"}));
  Start();
  testing::WalkResult walk = Walk("C:\\ARC\\FIRST.ZIP", "FILE_ID.DIZ");
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(walk.end_status, -1);
  EXPECT_EQ(walk.end, WalkEnd::kNameMismatch);
  // Cut to its first 12 characters without any error.
  walk = Walk("C:\\ARC\\FIRST.ZIP", "FILE_ID.DIZ?*?");
  EXPECT_EQ(walk.names, std::vector<std::string>{"FILE_ID.DIZ"});
  walk = Walk("C:\\ARC\\SECOND.ZIP", "FILE_ID.DIZ");
  EXPECT_EQ(walk.open_status, -1);
  EXPECT_TRUE(walk.names.empty());
  EXPECT_EQ(walk.end, WalkEnd::kNameMismatch);
  walk = Walk("C:\\ARC\\SECOND.ZIP", "*.TXT");
  EXPECT_EQ(walk.names, std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(walk.end, WalkEnd::kNameMismatch);
  // An ARC member likewise.
  walk = Walk("C:\\ARC\\A.ARC", "*.TXT");
  EXPECT_EQ(walk.names, std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(walk.end, WalkEnd::kNameMismatch);
}

TEST_F(ReaderTest, ThreeMembersCostTwoReadsAndASeekEach) {
  Add("/ARC/THREE.ZIP", ZipOf({"A.TXT", "B.TXT", "C.TXT"}));
  Start();
  const testing::WalkResult walk = Walk("C:\\ARC\\THREE.ZIP");
  EXPECT_EQ(walk.names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(Functions(dos_), (std::vector<uint16_t>{kVersion, kOpen,      //
                                                    kRead, kRead, kSeek,  // A.TXT
                                                    kRead, kRead, kSeek,  // B.TXT
                                                    kRead, kRead, kSeek,  // C.TXT
                                                    kRead,                // the end
                                                    kClose}));
}

TEST_F(ReaderTest, OpenModeFollowsTheDosVersion) {
  // From DOS 3 on the archive is opened denying writes to others, so a
  // file another process is writing cannot be opened; DOS 2 opens it.
  struct Case {
    const char* version;
    int16_t status;
  };
  for (const Case& c : {Case{"2.10", 0}, Case{"3.00", 32}, Case{"5.00", 32}}) {
    platform::FakeDos dos;
    dos.process.environment["ZSIFT_DOS_VERSION"] = c.version;
    dos.fs.AddFile("/ARC/A.ZIP", ZipOf({"ONE.TXT"}));
    dos.fs.SetForeignLock("/ARC/A.ZIP", platform::FakeFs::ForeignLock::kWrite);
    dos.Start();
    const testing::WalkResult walk = Walk("C:\\ARC\\A.ZIP");
    EXPECT_EQ(walk.open_status, c.status) << c.version;
  }
}

// The critical-error vector in force outside the reader's calls.
platform::CritAction OutsideHandler(const platform::CritErrorInfo&) {
  return platform::CritAction::kFail;
}

TEST_F(ReaderTest, CriticalErrorsBecomeStatusesAndTheVectorIsRestored) {
  struct Case {
    uint16_t function;
    int nth;
    int host_error;
    int16_t open_status;
    WalkEnd end;
    int16_t end_dos_status;  // the failed call's status, kept with the reason
  };
  const Case cases[] = {
      {kOpen, 1, EIO, 30, WalkEnd::kOpenFailed, 30},        // read fault
      {kOpen, 1, ENOMEDIUM, 21, WalkEnd::kOpenFailed, 21},  // drive not ready
      {kOpen, 1, EACCES, 5, WalkEnd::kOpenFailed, 5},       // an ordinary DOS error
      // Inside the header step: -1, and the call's status kept.
      {kRead, 1, EIO, -1, WalkEnd::kDosError, 30},
      {kRead, 2, ENOMEDIUM, -1, WalkEnd::kDosError, 21},
      {kRead, 2, EACCES, -1, WalkEnd::kDosError, 5},  // not through the trap
      {kSeek, 1, EIO, -1, WalkEnd::kDosError, 30},
  };
  for (const Case& c : cases) {
    platform::FakeDos dos;
    dos.fs.AddFile("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
    dos.fs.AddFile("/ARC/B.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
    dos.Start();
    platform::Machine().CritVector().SetCritVector(&OutsideHandler);
    dos.faults.Fail(c.function, c.nth, c.host_error);
    int16_t status = 99;
    ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
    EXPECT_EQ(status, c.open_status) << c.function << " #" << c.nth << " errno " << c.host_error;
    EXPECT_EQ(LastEnd(), std::pair(c.end, c.end_dos_status))
        << c.function << " #" << c.nth << " errno " << c.host_error;
    EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
    ArcNext(status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
    ArcClose();
    EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
    EXPECT_EQ(dos.fs.OpenFileCount(), 0);
    // The next walk is not touched by the error of the last one (of another
    // archive: a refused open of A.ZIP binds the rest of the run).
    const testing::WalkResult walk = Walk("C:\\ARC\\B.ZIP");
    EXPECT_EQ(walk.open_status, 0);
    EXPECT_EQ(walk.names, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    EXPECT_EQ(walk.end, WalkEnd::kNoHeader);
    EXPECT_EQ(walk.end_dos_status, 0);
  }
}

TEST_F(ReaderTest, CriticalErrorInArcNextEndsTheWalk) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT", "THREE.TXT"}));
  Start();
  platform::Machine().CritVector().SetCritVector(&OutsideHandler);
  dos_.faults.Fail(kRead, 3, EIO);  // the second member's fixed part
  const testing::WalkResult walk = Walk("C:\\ARC\\A.ZIP");
  EXPECT_EQ(walk.names, std::vector<std::string>{"ONE.TXT"});
  EXPECT_EQ(walk.end_status, -1);
  EXPECT_EQ(walk.end, WalkEnd::kDosError);
  EXPECT_EQ(walk.end_dos_status, 30);
  EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
}

TEST_F(ReaderTest, AFailedCallsStatusStaysWithItsWalkOnly) {
  // After a walk that a read fault ended, ends of ArcOpen's own, without a
  // DOS call that failed, keep status 0.
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
  Start();
  auto walk_to_the_fault = [&] {
    dos_.faults.Clear();
    dos_.faults.Fail(kRead, 3, EIO);  // the second member's fixed part
    int16_t status = 99;
    ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    ArcNext(status);
    ASSERT_EQ(LastEnd(), std::pair(WalkEnd::kDosError, int16_t{30}));
  };
  int16_t status = 99;
  walk_to_the_fault();
  ArcOpen("C:\\ARC\\A.ZIP", "*.*", status);
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kAlreadyOpen, int16_t{0}));
  ArcClose();
  walk_to_the_fault();
  ArcClose();
  ArcOpen("", "*.*", status);
  EXPECT_EQ(LastEnd(), std::pair(WalkEnd::kNameRefused, int16_t{0}));
}

TEST_F(ReaderTest, FailingCloseStillClearsTheHandle) {
  Add("/ARC/A.ZIP", ZipOf({"ONE.TXT"}));
  Start();
  dos_.faults.Fail(kClose, 1, EIO);
  testing::WalkResult walk = Walk("C:\\ARC\\A.ZIP");
  EXPECT_EQ(walk.open_status, 0);
  walk = Walk("C:\\ARC\\A.ZIP");  // not "already open"
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, std::vector<std::string>{"ONE.TXT"});
}

}  // namespace
}  // namespace archive
