// Device errors at every host call of a copy: each read of the source, each
// write, the commit and the close of the copy, and the closes of the
// source. Whatever call fails and however, the copy reports the status
// that the critical-error table gives for it (19 to 31), the source stays
// as it was, an older target of the same name stays as it was, no temporary
// file is left (on the disk or in the list of files a signal would
// remove), nothing stays open, the critical-error vector is back, and the
// next copy is not touched by the failure. The stamp of the copy is not
// examined: a failure there still gives the whole copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "dosfs/copy_file.h"
#include "dosfs/status.h"
#include "testing/dosfs.h"

namespace dosfs {
namespace {

using platform::HostOp;

std::string Bytes(size_t size) { return testing::PatternBytes(size); }

// Three full chunks and a short one; host reads of at most 3000 bytes, so
// that the source takes several host reads however the platform buffers.
constexpr size_t kSourceSize = 3 * 4096 + 100;
constexpr size_t kHostReadLimit = 3000;
const char* const kSource = "/d/in/A.ZIP";
const char* const kTarget = "/d/out/A.ZIP";
const char* const kTemporary = "/d/out/A.$00";

struct DeviceError {
  int host_error;
  const char* name;
  int16_t when_reading;
  int16_t when_writing;
};

// The host's device errors and the status each gives through the trap:
// write protect (0), drive not ready (2), read and write fault (11, 10),
// general failure (12), plus 19.
const DeviceError kDeviceErrors[] = {
    {EIO, "EIO", status::kReadFault, status::kWriteFault},
    {EROFS, "EROFS", status::kWriteProtect, status::kWriteProtect},
    {ENOMEDIUM, "ENOMEDIUM", status::kDriveNotReady, status::kDriveNotReady},
    {ENXIO, "ENXIO", status::kDriveNotReady, status::kDriveNotReady},
    {ENODEV, "ENODEV", status::kGeneralFailure, status::kGeneralFailure},
    {ESTALE, "ESTALE", status::kGeneralFailure, status::kGeneralFailure},
};

struct FaultPoint {
  HostOp op;
  const char* path;
  /// The call writes (the copy's calls, which commit it): a read or write
  /// fault is reported as the one or the other.
  bool writing;
};

const FaultPoint kFaultPoints[] = {
    {HostOp::kRead, kSource, false},    {HostOp::kClose, kSource, false},
    {HostOp::kWrite, kTemporary, true}, {HostOp::kSync, kTemporary, true},
    {HostOp::kClose, kTemporary, true},
};

class CopyFaultTest : public testing::FakeDosTest {
 protected:
  void SetUp() override {
    FakeDosTest::SetUp();
    AddDir("/d/in");
    AddDir("/d/out");
    fs().SetMaxReadBytes(kHostReadLimit);
  }

  int16_t Copy(const std::string& target) {
    int16_t status = -99;
    CopyFile("D:\\IN\\A.ZIP", target, status);
    ExpectVectorKept(target);
    return status;
  }

  // How often a good copy calls each host function on each path.
  std::map<std::pair<HostOp, std::string>, int> CallsOfAGoodCopy() {
    AddFile(kSource, Bytes(kSourceSize), {.mtime_seconds = 1600000000});
    NewRun();
    log().Clear();
    fs().RecordCalls(true);
    EXPECT_EQ(Copy("D:\\OUT\\A.ZIP"), 0);
    fs().RecordCalls(false);
    std::map<std::pair<HostOp, std::string>, int> counts;
    for (const platform::CallRecord& call : fs().RecordedCalls()) {
      ++counts[{static_cast<HostOp>(call.function), std::string(call.path())}];
    }
    Remove(kTarget);
    return counts;
  }
};

TEST_F(CopyFaultTest, EveryDeviceErrorAtEveryCallKeepsSourceAndOlderTarget) {
  int cases = 0;
  // The copy's writes are collected and written in one host write where
  // the target's disk reserves space, and go to the host one by one where
  // it cannot.
  for (bool reserving : {true, false}) {
    fs().Mount("/d/out", {.no_reserve = !reserving});
    const auto counts = CallsOfAGoodCopy();
    // The source really takes several host reads.
    ASSERT_GE((counts.at({HostOp::kRead, kSource})), 5);
    ASSERT_EQ((counts.at({HostOp::kWrite, kTemporary})), reserving ? 1 : 4);
    for (const FaultPoint& point : kFaultPoints) {
      const int calls = counts.at({point.op, point.path});
      for (int nth = 1; nth <= calls; ++nth) {
        for (const DeviceError& error : kDeviceErrors) {
          for (bool older_target : {false, true}) {
            const std::string context = std::string(reserving ? "" : "no reservations, ") +
                                        platform::HostOpName(point.op) + " #" +
                                        std::to_string(nth) + " of " + point.path + ", " +
                                        error.name + (older_target ? ", older target" : "");
            AddFile(kSource, Bytes(kSourceSize), {.mtime_seconds = 1600000000});
            if (older_target) AddFile(kTarget, "the older target", {.mtime_seconds = 1500000000});
            // Each case is a run of its own: the source is written anew for it.
            NewRun();
            fs().ClearFaults();
            fs().FailNth(point.op, point.path, nth, error.host_error);

            EXPECT_EQ(Copy("D:\\OUT\\A.ZIP"),
                      point.writing ? error.when_writing : error.when_reading)
                << context;
            ++cases;

            EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes(kSource), Bytes(kSourceSize)))
                << context;
            EXPECT_EQ(fs().StatOf(kSource)->mtime_seconds, 1600000000) << context;
            if (older_target) {
              EXPECT_EQ(fs().FileBytes(kTarget), "the older target") << context;
              EXPECT_EQ(fs().StatOf(kTarget)->mtime_seconds, 1500000000) << context;
            } else {
              EXPECT_FALSE(fs().Exists(kTarget)) << context;
            }
            EXPECT_FALSE(fs().Exists(kTemporary)) << context;
            EXPECT_EQ(fs().OpenFileCount(), 0) << context;
            EXPECT_TRUE(dos_.process.cleanups.empty()) << context;

            // The failure stays with its copy.
            fs().ClearFaults();
            EXPECT_EQ(Copy("D:\\OUT\\NEXT.ZIP"), 0) << context;
            EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes("/d/out/NEXT.ZIP"), Bytes(kSourceSize)))
                << context;
            Remove("/d/out/NEXT.ZIP");
            if (older_target) Remove(kTarget);
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 100);
}

// The stamp is applied when the copy is closed, and is not examined: a
// device error there leaves the copy as written, and it is still committed,
// closed and put in place of the older target.
TEST_F(CopyFaultTest, ADeviceErrorAtTheStampStillGivesTheWholeCopy) {
  for (const DeviceError& error : kDeviceErrors) {
    AddFile(kSource, Bytes(kSourceSize), {.mtime_seconds = 1600000000});
    AddFile(kTarget, "the older target", {.mtime_seconds = 1500000000});
    NewRun();
    fs().ClearFaults();
    fs().FailNth(HostOp::kSetModificationTime, kTemporary, 1, error.host_error);
    EXPECT_EQ(Copy("D:\\OUT\\A.ZIP"), 0) << error.name;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes(kTarget), Bytes(kSourceSize))) << error.name;
    EXPECT_NE(fs().StatOf(kTarget)->mtime_seconds, 1600000000) << error.name;  // not stamped
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes(kSource), Bytes(kSourceSize))) << error.name;
    EXPECT_FALSE(fs().Exists(kTemporary)) << error.name;
    EXPECT_EQ(fs().OpenFileCount(), 0) << error.name;
    EXPECT_TRUE(dos_.process.cleanups.empty()) << error.name;
  }
}

// A source whose host read answers no bytes before the size it had at its
// open has lost the rest (a network or FUSE file system's empty answer;
// here another program cuts it, on a file system that grants no leases, so
// that no broken lease tells of it): that is a read fault, not the end of
// the file, and no copy is made of what came before it.
TEST_F(CopyFaultTest, AReadWithNoBytesBeforeTheSizeAtTheOpenFailsTheCopy) {
  // The last host read of a good copy is the one at the end of the file,
  // after every byte was read.
  const int reads = CallsOfAGoodCopy().at({HostOp::kRead, kSource});
  ASSERT_GE(reads, 5);
  for (int nth = 1; nth < reads; ++nth) {
    for (bool older_target : {false, true}) {
      const std::string context =
          "cut before host read #" + std::to_string(nth) + (older_target ? ", older target" : "");
      const platform::FakeFileOptions no_lease{.mtime_seconds = 1600000000, .lease_error = EINVAL};
      AddFile(kSource, Bytes(kSourceSize), no_lease);
      if (older_target) AddFile(kTarget, "the older target", {.mtime_seconds = 1500000000});
      NewRun();
      fs().ClearFaults();
      fs().BeforeNext(
          HostOp::kRead,
          [&] { AddFile(kSource, Bytes(kSourceSize).substr(0, 4096 + 7), no_lease); }, nth);
      EXPECT_EQ(Copy("D:\\OUT\\A.ZIP"), status::kReadFault) << context;
      if (older_target) {
        EXPECT_EQ(fs().FileBytes(kTarget), "the older target") << context;
      } else {
        EXPECT_FALSE(fs().Exists(kTarget)) << context;
      }
      EXPECT_FALSE(fs().Exists(kTemporary)) << context;
      EXPECT_EQ(fs().OpenFileCount(), 0) << context;
      if (older_target) Remove(kTarget);
    }
  }
}

// The close of the copy is what commits it: when it fails, however, the
// copy is not reported good and the source is the copy that counts.
TEST_F(CopyFaultTest, AFailingCloseOfTheCopyFailsTheCopy) {
  struct Case {
    int host_error;
    int16_t status;
  };
  const Case cases[] = {
      {EIO, status::kWriteFault},
      {ENOSPC, platform::dos_error::kHandleDiskFull},
      {EDQUOT, platform::dos_error::kHandleDiskFull},
      {EBADF, status::kInvalidHandle},
      {EROFS, status::kWriteProtect},
      {ENOMEDIUM, status::kDriveNotReady},
  };
  for (const Case& c : cases) {
    const std::string context = "errno " + std::to_string(c.host_error);
    AddFile(kSource, Bytes(5000));
    AddFile(kTarget, "older");
    NewRun();
    fs().ClearFaults();
    fs().FailNth(HostOp::kClose, kTemporary, 1, c.host_error);
    EXPECT_EQ(Copy("D:\\OUT\\A.ZIP"), c.status) << context;
    EXPECT_TRUE(testing::HoldsBytes(fs().FileBytes(kSource), Bytes(5000))) << context;
    EXPECT_EQ(fs().FileBytes(kTarget), "older") << context;
    EXPECT_FALSE(fs().Exists(kTemporary)) << context;
    EXPECT_EQ(fs().OpenFileCount(), 0) << context;
  }
}

}  // namespace
}  // namespace dosfs
