// Host errors as DOS answers them: planned faults on every call, the
// critical-error vector and its answers, and the call log. A fault planned
// for a DOS call is made by the tracing machine; each call that makes a
// host operation is also failed there, at the fake host, where the disk
// side itself meets the error, and must answer alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/disk_side.h"
#include "testing/fake_disk.h"
#include "testing/made_file.h"

namespace platform {
namespace {

// A critical-error handler that records what it was told and answers as
// the test says.
std::vector<CritErrorInfo> g_seen;
// Global because the vector takes a plain function pointer, which can carry no state. Both globals
// outlive a test, so the fixture's constructor resets them.
CritAction g_answer = CritAction::kFail;
CritAction Recording(const CritErrorInfo& info) {
  g_seen.push_back(info);
  return g_answer;
}

class FaultTest : public FakeDiskTest {
 public:
  FaultTest() {
    g_seen.clear();
    g_answer = CritAction::kFail;
    fake.fs.AddFile("/d/a.zip", CountingBytes(100));
    fake.fs.AddFile("/d/b.zip", "b");
    fake.fs.AddDir("/d/dir");
    // A disk that reserves no space: every write goes to the host at once.
    fake.fs.AddDir("/d/nr");
    fake.fs.Mount("/d/nr", {.no_reserve = true});
  }
  using FakeDiskTest::dirs;
  using FakeDiskTest::files;
  void Trap(CritAction answer) {
    g_answer = answer;
    fake.machine().CritVector().SetCritVector(&Recording);
  }
  DosHandle OpenA(OpenMode mode = OpenMode::kRead) {
    auto handle = files().Open("D:\\A.ZIP", mode);
    EXPECT_TRUE(handle.ok());
    return handle.value();
  }
  DosHandle Written() {
    auto handle = files().Create("D:\\NEW.ZIP", 0);
    EXPECT_TRUE(handle.ok());
    EXPECT_TRUE(files().Write(handle.value(), std::vector<uint8_t>{'x'}).ok());
    return handle.value();
  }
};

// Brings results of different value types down to one number, 0 for success, so that one table can
// hold all the calls.
template <class T>
uint16_t ErrorOf(const DosResult<T>& result) {
  return result.ok() ? 0 : result.error();
}
uint16_t ErrorOf(const DosStatus& status) { return status.error(); }

// The host operation of a DOS call that meets the error: the nth host call
// of `op` on `path`, made by `call` (where it is not the DOS call's own
// case).
struct AtHost {
  HostOp op;
  const char* path;
  int nth = 1;
  std::function<uint16_t(FaultTest&)> call = nullptr;
};

// One DOS call with a fault planned on it: its function number, the
// critical-error code and direction the fault gives, and the call; and
// where it meets the same error at the host, for a call that makes a host
// operation.
struct FaultCase {
  const char* what;
  uint16_t function;
  int host_error;
  uint8_t code;
  bool writing;
  std::function<uint16_t(FaultTest&)> call;
  std::optional<AtHost> host = std::nullopt;
};

std::vector<FaultCase> Cases() {
  std::vector<uint8_t> buffer(10);
  return {
      {"open", 0x3D, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.files().Open("D:\\A.ZIP", OpenMode::kRead)); },
       AtHost{HostOp::kOpen, "/d/a.zip"}},
      {"create", 0x3C, EIO, 10, true,
       [](FaultTest& t) { return ErrorOf(t.files().Create("D:\\C.ZIP", 0)); },
       AtHost{HostOp::kOpen, "/d/C.ZIP"}},
      {"create new on a write-protected disk", 0x5B, EROFS, 0, true,
       [](FaultTest& t) { return ErrorOf(testing::MakeNew(t.files(), "D:\\C.TMP", "D:\\B.ZIP")); },
       AtHost{HostOp::kOpenAt, "/d/C.TMP"}},
      {"read", 0x3F, EIO, 11, false,
       [buffer](FaultTest& t) mutable { return ErrorOf(t.files().Read(t.OpenA(), buffer)); },
       AtHost{HostOp::kRead, "/d/a.zip"}},
      // Collected, a write's bytes meet the host at a later call; on a disk
      // that reserves no space, at once.
      {"write", 0x40, EIO, 10, true,
       [](FaultTest& t) {
         auto h = t.files().Create("D:\\W.ZIP", 0);
         return ErrorOf(t.files().Write(h.value(), std::vector<uint8_t>{'x'}));
       },
       AtHost{HostOp::kWrite, "/d/nr/W.ZIP", 1,
              [](FaultTest& t) {
                auto h = t.files().Create("D:\\NR\\W.ZIP", 0);
                return ErrorOf(t.files().Write(h.value(), std::vector<uint8_t>{'x'}));
              }}},
      {"seek from the end", 0x42, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.files().Seek(t.OpenA(), 0, SeekOrigin::kEnd)); },
       AtHost{HostOp::kSeek, "/d/a.zip"}},
      {"seek from the start", 0x42, ENXIO, 2, false,
       [](FaultTest& t) { return ErrorOf(t.files().Seek(t.OpenA(), 5, SeekOrigin::kStart)); }},
      // The commit of the file at its close.
      {"close of a written file", 0x3E, EIO, 10, true,
       [](FaultTest& t) { return ErrorOf(t.files().Close(t.Written())); },
       AtHost{HostOp::kSync, "/d/NEW.ZIP"}},
      {"file time", 0x5700, ENOMEDIUM, 2, false,
       [](FaultTest& t) { return ErrorOf(t.files().GetFileTime(t.OpenA())); },
       AtHost{HostOp::kFileStat, "/d/a.zip", 2}},  // after the open's
      {"set file time", 0x5701, EIO, 10, true,
       [](FaultTest& t) { return ErrorOf(t.files().SetFileTime(t.OpenA(), DosFileTime{})); }},
      // The deletion's first change: the file set aside.
      {"delete", 0x41, EIO, 10, true,
       [](FaultTest& t) { return ErrorOf(t.files().Delete("D:\\B.ZIP")); },
       AtHost{HostOp::kRenameAt, "/d/b.zip"}},
      {"rename", 0x56, ESTALE, 12, true,
       [](FaultTest& t) {
         return ErrorOf(t.files().Rename("D:\\B.ZIP", "D:\\C.ZIP", RenameMode::kFailIfExists));
       },
       AtHost{HostOp::kRename, "/d/b.zip"}},
      {"identity", 0x71A6, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.files().GetFileIdentity(t.OpenA())); }},
      {"device information", 0x4400, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.files().GetDeviceInfo(t.OpenA())); }},
      {"make directory", 0x39, EROFS, 0, true,
       [](FaultTest& t) { return ErrorOf(t.dirs().MakeDir("D:\\NEW")); },
       AtHost{HostOp::kMakeDir, "/d/NEW"}},
      {"change directory", 0x3B, EREMOTEIO, 12, false,
       [](FaultTest& t) { return ErrorOf(t.dirs().ChangeDir("D:\\DIR")); },
       AtHost{HostOp::kStat, "/d/dir"}},
      {"current directory", 0x47, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.dirs().GetCurrentDir(4)); }},
      {"find first", 0x4E, EIO, 11, false,
       [](FaultTest& t) { return ErrorOf(t.dirs().FindFirst("D:\\*.ZIP", 0)); },
       AtHost{HostOp::kListDir, "/d"}},
      // The look at the entry it shows next.
      {"find next", 0x4F, EUCLEAN, 12, false,
       [](FaultTest& t) {
         EXPECT_TRUE(t.dirs().FindFirst("D:\\*.ZIP", 0).ok());
         return ErrorOf(t.dirs().FindNext());
       },
       AtHost{HostOp::kStat, "/d/b.zip"}},
  };
}

// A case, with its fault planned for the DOS call or at the host.
struct FaultWhere {
  size_t index;
  bool at_host;
};

std::vector<FaultWhere> EveryCaseAndPlace() {
  std::vector<FaultWhere> out;
  const std::vector<FaultCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) out.push_back({i, false});
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].host) out.push_back({i, true});
  }
  return out;
}

class DeviceFaultTest : public FaultTest, public ::testing::WithParamInterface<FaultWhere> {
 protected:
  const FaultCase& Case() {
    static const std::vector<FaultCase> cases = Cases();
    return cases[GetParam().index];
  }
  std::string What() {
    return std::string(Case().what) + (GetParam().at_host ? ", at the host" : ", planned for DOS");
  }
  // Plans the case's fault for the first call that meets it.
  void Plan() {
    const FaultCase& c = Case();
    faults().Clear();
    if (GetParam().at_host) {
      fake.fs.FailNth(c.host->op, c.host->path, c.host->nth, c.host_error);
    } else {
      faults().Fail(c.function, 1, c.host_error);
    }
  }
  uint16_t Call() {
    const FaultCase& c = Case();
    if (GetParam().at_host && c.host->call) return c.host->call(*this);
    return c.call(*this);
  }
};

TEST_P(DeviceFaultTest, TheDefaultHandlerAnswersFail) {
  SCOPED_TRACE(What());
  Start();
  Plan();
  EXPECT_EQ(Call(), 83);
}

TEST_P(DeviceFaultTest, TheHandlerIsToldTheCodeTheDirectionAndTheDrive) {
  const FaultCase& c = Case();
  SCOPED_TRACE(What());
  Start();
  Trap(CritAction::kFail);
  Plan();
  EXPECT_EQ(Call(), 83);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].code, c.code);
  EXPECT_EQ(g_seen[0].writing, c.writing);
  EXPECT_EQ(g_seen[0].drive, 3);
  // Abort is not the program's answer; it fails as "fail" does.
  g_seen.clear();
  Trap(CritAction::kAbort);
  Plan();
  EXPECT_EQ(Call(), 83);
}

TEST_P(DeviceFaultTest, RetryTriesTheHostAgain) {
  SCOPED_TRACE(What());
  Start();
  Trap(CritAction::kRetry);
  Plan();
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_P(DeviceFaultTest, IgnoreSucceedsForTransfersAndSeeksAndFailsOtherwise) {
  const FaultCase& c = Case();
  SCOPED_TRACE(What());
  Start();
  Trap(CritAction::kIgnore);
  Plan();
  const bool transfer = c.function == 0x3F || c.function == 0x40 || c.function == 0x42;
  EXPECT_EQ(Call(), transfer ? 0 : 19 + c.code);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, DeviceFaultTest, ::testing::ValuesIn(EveryCaseAndPlace()));

TEST_F(FaultTest, IgnoredTransfersMoveNothing) {
  Start();
  Trap(CritAction::kIgnore);
  const DosHandle handle = OpenA();
  ASSERT_EQ(files().Seek(handle, 10, SeekOrigin::kStart).value(), 10u);
  faults().Fail(0x3F, 1, EIO);
  // Calls made before the plan count too: the seek to 10 was number 1, so number 2 is the seek to
  // 50 below.
  faults().Fail(0x42, 2, EIO);  // the seek after the one above
  std::vector<uint8_t> buffer(5);
  auto got = files().Read(handle, buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 0);
  EXPECT_EQ(files().Seek(handle, 50, SeekOrigin::kStart).value(), 10u);  // kept
  // The third seek meets no fault and moves by 0, so it shows the real position: neither the
  // ignored read nor the ignored seek changed it.
  EXPECT_EQ(files().Seek(handle, 0, SeekOrigin::kCurrent).value(), 10u);
  ASSERT_EQ(files().Read(handle, buffer).value(), 5);
  // Bytes 10 to 14, the ones the ignored read would have delivered.
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), CountingBytes(100).substr(10, 5));
  auto target = files().Create("D:\\T.ZIP", 0);
  ASSERT_TRUE(target.ok());
  faults().Fail(0x40, 1, EIO);
  EXPECT_EQ(files().Write(target.value(), buffer).value(), 0);
  EXPECT_EQ(files().Seek(target.value(), 0, SeekOrigin::kCurrent).value(), 0u);
  EXPECT_TRUE(files().Close(target.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/d/T.ZIP"), "");
}

// The same where the host meets the errors: a host read, and a write that
// goes to the host at once, on a disk that reserves no space.
TEST_F(FaultTest, IgnoredHostErrorsMoveNothing) {
  Start();
  Trap(CritAction::kIgnore);
  const DosHandle handle = OpenA();
  ASSERT_EQ(files().Seek(handle, 10, SeekOrigin::kStart).value(), 10u);
  fake.fs.FailNth(HostOp::kRead, "/d/a.zip", 1, EIO);
  std::vector<uint8_t> buffer(5);
  auto got = files().Read(handle, buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 0);
  EXPECT_EQ(files().Seek(handle, 0, SeekOrigin::kCurrent).value(), 10u);
  ASSERT_EQ(files().Read(handle, buffer).value(), 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), CountingBytes(100).substr(10, 5));
  auto target = files().Create("D:\\NR\\T.ZIP", 0);
  ASSERT_TRUE(target.ok());
  fake.fs.FailNth(HostOp::kWrite, "/d/nr/T.ZIP", 1, EIO);
  EXPECT_EQ(files().Write(target.value(), buffer).value(), 0);
  EXPECT_EQ(files().Seek(target.value(), 0, SeekOrigin::kCurrent).value(), 0u);
  EXPECT_TRUE(files().Close(target.value()).ok());
  EXPECT_EQ(fake.fs.FileBytes("/d/nr/T.ZIP"), "");
  EXPECT_EQ(g_seen.size(), 2u);
}

// A file ends at its end: a host read that answers no bytes before the size
// the file had at its open (here another program has cut it; on a FUSE file
// system it is an empty answer) is a read fault, told to the handler as
// one; short host reads are read on, and a file that grew is read to its
// new end.
TEST_F(FaultTest, NoBytesBeforeTheSizeAtTheOpenIsAReadFault) {
  fake.fs.AddFile("/d/a.zip", CountingBytes(100), {.lease_error = EINVAL});
  fake.fs.AddFile("/d/g.zip", CountingBytes(100), {.lease_error = EINVAL});
  Start();
  Trap(CritAction::kFail);
  fake.fs.SetMaxReadBytes(7);
  std::vector<uint8_t> buffer(40);
  DosHandle handle = OpenA(OpenMode::kReadDenyWrite);
  ASSERT_EQ(files().Read(handle, buffer).value(), 40) << "short host reads are read on";
  fake.fs.AddFile("/d/a.zip", CountingBytes(50), {.lease_error = EINVAL});
  EXPECT_EQ(files().Read(handle, buffer).error(), 83);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].code, 11);
  EXPECT_FALSE(g_seen[0].writing);
  EXPECT_EQ(g_seen[0].drive, 3);
  // Ignored, the read moves nothing, as after any read fault.
  Trap(CritAction::kIgnore);
  ASSERT_EQ(files().Seek(handle, 60, SeekOrigin::kStart).value(), 60u);
  EXPECT_EQ(files().Read(handle, buffer).value(), 0);
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_TRUE(files().Close(handle).ok());

  // Grown since the open: read to the new end, where no bytes are the end.
  auto grown = files().Open("D:\\G.ZIP", OpenMode::kReadDenyWrite);
  ASSERT_TRUE(grown.ok());
  fake.fs.AddFile("/d/g.zip", CountingBytes(120), {.lease_error = EINVAL});
  std::vector<uint8_t> all(200);
  ASSERT_EQ(files().Read(grown.value(), all).value(), 120);
  EXPECT_EQ(files().Read(grown.value(), all).value(), 0);
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_TRUE(files().Close(grown.value()).ok());
}

TEST_F(FaultTest, RetriesAreBounded) {
  Start();
  Trap(CritAction::kRetry);
  const DosHandle handle = OpenA();
  // Planned on the host operation and far more often than the retry limit, so that the limit is
  // what ends the loop.
  fake.fs.FailNext(HostOp::kRead, EIO, 1000);
  std::vector<uint8_t> buffer(5);
  EXPECT_EQ(files().Read(handle, buffer).error(), 83);
  // One question for the first failure and one after each retry; the last "retry" is no longer
  // followed and the call fails with 83.
  EXPECT_EQ(g_seen.size(), size_t{DiskSide::kMaxRetries} + 1);
  fake.fs.ClearFaults();
  EXPECT_EQ(files().Read(handle, buffer).value(), 5);
}

TEST_F(FaultTest, HostErrorsWhileResolvingAreTakenLikeAnyHostError) {
  Start();
  Trap(CritAction::kFail);
  // Open lists the directory to resolve the name before it opens anything, so this fault strikes
  // before the host open.
  fake.fs.FailNext(HostOp::kListDir, ENOMEDIUM);
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kRead).error(), 83);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].code, 2);
  EXPECT_EQ(g_seen[0].drive, 3);
  fake.fs.FailNext(HostOp::kListDir, EACCES);
  EXPECT_EQ(files().Open("D:\\A.ZIP", OpenMode::kRead).error(), 5);
  // Still 1: EACCES is an ordinary error, turned straight into 5 without asking the handler.
  EXPECT_EQ(g_seen.size(), 1u);
}

// Planned for the close, or met by the commit of the file at the host.
TEST_F(FaultTest, ACloseThatFailsStillFreesTheHandle) {
  Start();
  for (const bool at_host : {false, true}) {
    SCOPED_TRACE(at_host ? "the commit fails" : "planned for the close");
    const DosHandle handle = Written();
    faults().Clear();
    if (at_host) {
      fake.fs.FailNth(HostOp::kSync, "/d/NEW.ZIP", 1, EIO);
    } else {
      faults().Fail(0x3E, 1, EIO);
    }
    EXPECT_EQ(files().Close(handle).error(), 83);
    EXPECT_EQ(fake.fs.OpenFileCount(), 0);
    EXPECT_EQ(files().Close(handle).error(), 6);
  }
}

// Each planned for the DOS call, and met at the host by the call's host
// operation.
TEST_F(FaultTest, OrdinaryHostErrorsAsDosNumbers) {
  Start();
  struct Case {
    uint16_t function;
    int host_error;
    std::function<uint16_t()> call;
    uint16_t error;
    HostOp op;
    const char* path;
  };
  const auto make_new = [&] {
    return ErrorOf(testing::MakeNew(files(), "D:\\C.TMP", "D:\\B.ZIP"));
  };
  const auto rename = [&] {
    return ErrorOf(files().Rename("D:\\B.ZIP", "D:\\C", RenameMode::kFailIfExists));
  };
  const std::vector<Case> cases = {
      {0x3D, EACCES, [&] { return ErrorOf(files().Open("D:\\A.ZIP", OpenMode::kRead)); }, 5,
       HostOp::kOpen, "/d/a.zip"},
      // Another name: the refusal of A.ZIP binds the rest of the run.
      {0x3D, EMFILE, [&] { return ErrorOf(files().Open("D:\\B.ZIP", OpenMode::kRead)); }, 4,
       HostOp::kOpen, "/d/b.zip"},
      {0x3C, ENOSPC, [&] { return ErrorOf(files().Create("D:\\C.ZIP", 0)); }, 5, HostOp::kOpen,
       "/d/C.ZIP"},
      {0x3C, EDQUOT, [&] { return ErrorOf(files().Create("D:\\C.ZIP", 0)); }, 5, HostOp::kOpen,
       "/d/C.ZIP"},
      {0x5B, ENOSPC, make_new, 5, HostOp::kOpenAt, "/d/C.TMP"},
      {0x5B, EDQUOT, make_new, 5, HostOp::kOpenAt, "/d/C.TMP"},
      {0x3C, ENOENT, [&] { return ErrorOf(files().Create("D:\\C.ZIP", 0)); }, 3, HostOp::kOpen,
       "/d/C.ZIP"},
      {0x5B, EEXIST, make_new, 80, HostOp::kOpenAt, "/d/C.TMP"},
      {0x56, EXDEV, rename, 17, HostOp::kRename, "/d/b.zip"},
      {0x56, EEXIST, rename, 5, HostOp::kRename, "/d/b.zip"},
      {0x39, EEXIST, [&] { return ErrorOf(dirs().MakeDir("D:\\M")); }, 5, HostOp::kMakeDir, "/d/M"},
      {0x39, ENOSPC, [&] { return ErrorOf(dirs().MakeDir("D:\\M")); }, 5, HostOp::kMakeDir, "/d/M"},
      {0x39, EDQUOT, [&] { return ErrorOf(dirs().MakeDir("D:\\M")); }, 5, HostOp::kMakeDir, "/d/M"},
      {0x41, EPERM, [&] { return ErrorOf(files().Delete("D:\\B.ZIP")); }, 5, HostOp::kRenameAt,
       "/d/b.zip"},
      {0x41, EBUSY, [&] { return ErrorOf(files().Delete("D:\\B.ZIP")); }, 5, HostOp::kRenameAt,
       "/d/b.zip"},
      {0x4E, EACCES, [&] { return ErrorOf(dirs().FindFirst("D:\\*.*", 0)); }, 5, HostOp::kListDir,
       "/d"},
  };
  for (const Case& c : cases) {
    for (const bool at_host : {false, true}) {
      SCOPED_TRACE(std::to_string(c.function) + " " + std::to_string(c.host_error) +
                   (at_host ? " at the host" : " planned for DOS"));
      faults().Clear();
      if (at_host) {
        fake.fs.FailNth(c.op, c.path, 1, c.host_error);
      } else {
        faults().Fail(c.function, 1, c.host_error);
      }
      EXPECT_EQ(c.call(), c.error);
    }
  }
}

TEST_F(FaultTest, EveryCallIsLogged) {
  Start();
  log().Enable(true);
  const DosHandle handle = OpenA(OpenMode::kReadDenyWrite);
  std::vector<uint8_t> buffer(30);
  (void)files().Read(handle, buffer);
  (void)files().Seek(handle, -4, SeekOrigin::kCurrent);
  (void)files().GetFileTime(handle);
  (void)files().GetFileIdentity(handle);
  (void)files().GetDeviceInfo(handle);
  (void)files().Close(handle);
  (void)files().Open("D:\\NONE", OpenMode::kRead);
  auto created = files().Create("D:\\C.ZIP", 0);
  (void)files().Write(created.value(), std::span(buffer).first(3));
  (void)files().SetFileTime(created.value(), DosFileTime{0x1234, 0x5678});
  (void)files().Close(created.value());
  (void)testing::MakeNew(files(), "D:\\C.ZIP", "D:\\B.ZIP");
  (void)files().Rename("D:\\C.ZIP", "D:\\E.ZIP", RenameMode::kReplaceExisting);
  (void)files().Delete("D:\\E.ZIP");
  (void)dirs().MakeDir("D:\\M");
  (void)dirs().ChangeDir("D:\\M");
  (void)dirs().GetCurrentDir(4);
  DtaAddress dta = dirs().GetDta();
  dirs().SetDta(dta);
  (void)dirs().FindFirst("D:\\*.ZIP", 0);
  (void)dirs().FindNext();
  (void)drives().GetCurrentDrive();
  (void)drives().SelectDrive(3);
  std::vector<std::string> seen;
  for (const CallRecord& r : log().records()) {
    char function[8];
    std::snprintf(function, sizeof function, "%X", r.function);
    seen.push_back(std::string(function) + " " + r.arguments + " -> " + std::to_string(r.error));
  }
  const std::vector<std::string> expected = {
      "3D D:\\A.ZIP mode=20 -> 0",
      "3F handle=5 count=30 -> 0",
      "42 handle=5 offset=-4 origin=1 -> 0",
      "5700 handle=5 -> 0",
      "71A6 handle=5 -> 0",
      "4400 handle=5 -> 0",
      "3E handle=5 -> 0",
      "3D D:\\NONE mode=00 -> 2",
      "3C D:\\C.ZIP attr=00 -> 0",
      "40 handle=5 count=3 -> 0",
      "5701 handle=5 time=1234 date=5678 -> 0",
      "3E handle=5 -> 0",
      "3D D:\\B.ZIP mode=00 -> 0",
      "5B D:\\C.ZIP like=5 -> 80",
      "3E handle=5 -> 0",
      "56 D:\\C.ZIP D:\\E.ZIP replace -> 0",
      "41 D:\\E.ZIP -> 0",
      "39 D:\\M -> 0",
      "3B D:\\M -> 0",
      "47 drive=4 -> 0",
      "2F  -> 0",
      "1A  -> 0",
      "4E D:\\*.ZIP attr=00 -> 0",
      "4F  -> 0",
      "19  -> 0",
      "E drive=3 -> 0",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace platform
