// Device errors at every call of the walk of every archive that a real
// archiver made: each read and each seek, of every header step (the
// descriptor scans and extra fields included), fails in turn with each of
// the host's device errors. The walk must end exactly at the step that met
// the error, having yielded the members before it and nothing else, and say
// that a DOS call ended it, with the error's status (19 to 31); the open
// reports a device error of its own as 19 to 31; the archive is closed
// after ArcClose whatever failed, the critical-error vector is back after
// every call, and the next walk is whole again.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "dosfs/status.h"
#include "testing/archive.h"

namespace archive {
namespace {

using testing::ArchiveOnFakeDos;
using testing::Fixture;

constexpr uint16_t kOpen = 0x3D;
constexpr uint16_t kRead = 0x3F;
constexpr uint16_t kSeek = 0x42;
constexpr uint16_t kClose = 0x3E;

platform::CritAction OutsideHandler(const platform::CritErrorInfo&) {
  return platform::CritAction::kFail;
}

struct DeviceError {
  int host_error;
  const char* name;
  int16_t when_reading;  // the status of the open, a read or a seek that meets it
};

const DeviceError kDeviceErrors[] = {
    {EIO, "EIO", dosfs::status::kReadFault},
    {ENOMEDIUM, "ENOMEDIUM", dosfs::status::kDriveNotReady},
    {ENXIO, "ENXIO", dosfs::status::kDriveNotReady},
    {ENODEV, "ENODEV", dosfs::status::kGeneralFailure},
    {ESTALE, "ESTALE", dosfs::status::kGeneralFailure},
};

// One walk as the driver makes it, noting for each DOS call the header step
// it belongs to (0 for ArcOpen's, n for the nth ArcNext's).
struct StepWalk {
  int16_t open_status = 0;
  std::vector<std::string> names;
  std::vector<std::pair<uint16_t, size_t>> calls;  // function, step
  WalkEnd end = WalkEnd::kNone;
  int16_t end_dos_status = 0;
};

StepWalk WalkNotingSteps(platform::FakeDos& dos, const std::string& dos_name) {
  StepWalk walk;
  platform::CallLog& log = dos.log;
  log.Clear();
  size_t step = 0;
  auto note = [&] {
    for (size_t i = walk.calls.size(); i < log.records().size(); ++i) {
      walk.calls.emplace_back(log.records()[i].function, step);
    }
  };
  int16_t status = 0;
  ArcOpen(dos_name, "*.*", status);
  note();
  walk.open_status = status;
  EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
  while (status == 0 && walk.names.size() < 1000) {
    std::string name(256, ' ');
    int16_t count = 0;
    ArcGetName(name, count);
    walk.names.push_back(name.substr(0, static_cast<size_t>(count)));
    ++step;
    ArcNext(status);
    note();
    EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
  }
  ArcGetWalkEnd(walk.end, walk.end_dos_status);
  ArcClose();
  note();
  EXPECT_EQ(platform::Machine().CritVector().GetCritVector(), &OutsideHandler);
  EXPECT_EQ(dos.fs.OpenFileCount(), 0);
  return walk;
}

class WalkFaultTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(WalkFaultTest, ADeviceErrorAtAnyReadOrSeekEndsTheWalkAtItsStep) {
  const Fixture& fixture = GetParam();
  ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
  platform::Machine().CritVector().SetCritVector(&OutsideHandler);
  const StepWalk whole = WalkNotingSteps(a.dos, a.dos_name);

  for (uint16_t function : {kRead, kSeek}) {
    int nth = 0;
    for (const auto& [called, step] : whole.calls) {
      if (called != function) continue;
      ++nth;
      for (const DeviceError& error : kDeviceErrors) {
        const std::string context = std::to_string(function) + " #" + std::to_string(nth) +
                                    " (step " + std::to_string(step) + ") " + error.name;
        a.dos.faults.Clear();
        a.dos.faults.Fail(function, nth, error.host_error);
        const StepWalk faulted = WalkNotingSteps(a.dos, a.dos_name);
        EXPECT_EQ(faulted.open_status, step == 0 ? -1 : 0) << context;
        EXPECT_EQ(faulted.names,
                  std::vector<std::string>(whole.names.begin(),
                                           whole.names.begin() + static_cast<long>(step)))
            << context;
        EXPECT_EQ(faulted.end, WalkEnd::kDosError) << context;
        EXPECT_EQ(faulted.end_dos_status, error.when_reading) << context;
      }
    }
  }
  a.dos.faults.Clear();
  const StepWalk again = WalkNotingSteps(a.dos, a.dos_name);
  EXPECT_EQ(again.names, whole.names);
  EXPECT_EQ(again.end, fixture.end);
  EXPECT_EQ(again.end_dos_status, 0);
}

TEST_P(WalkFaultTest, TheOpenReportsItsDeviceErrorAndAFailingCloseStillCloses) {
  const Fixture& fixture = GetParam();
  ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
  platform::Machine().CritVector().SetCritVector(&OutsideHandler);
  const StepWalk whole = WalkNotingSteps(a.dos, a.dos_name);
  for (const DeviceError& error : kDeviceErrors) {
    a.dos.faults.Clear();
    a.dos.faults.Fail(kOpen, 1, error.host_error);
    const StepWalk failed = WalkNotingSteps(a.dos, a.dos_name);
    EXPECT_EQ(failed.open_status, error.when_reading) << error.name;
    EXPECT_TRUE(failed.names.empty()) << error.name;
    EXPECT_EQ(failed.end, WalkEnd::kOpenFailed) << error.name;
    EXPECT_EQ(failed.end_dos_status, error.when_reading) << error.name;

    a.dos.faults.Clear();
    a.dos.faults.Fail(kClose, 1, error.host_error);
    const StepWalk closed = WalkNotingSteps(a.dos, a.dos_name);
    EXPECT_EQ(closed.names, whole.names) << error.name;
    EXPECT_EQ(closed.end, fixture.end) << error.name;  // the close does not touch it
    // Given up all the same: the next open is not "already open".
    a.dos.faults.Clear();
    EXPECT_EQ(WalkNotingSteps(a.dos, a.dos_name).names, whole.names) << error.name;
  }
}

// The same at the host, inside the read-ahead: host reads forced short, so
// that a DOS read takes several, and each host read and seek of the walk
// fails in turn. The walk yields a prefix of its members and ends at the
// DOS call that met the read fault.
TEST_P(WalkFaultTest, AHostErrorInsideTheReadAheadEndsTheWalkWithAPrefix) {
  const Fixture& fixture = GetParam();
  ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
  platform::Machine().CritVector().SetCritVector(&OutsideHandler);
  a.dos.fs.SetMaxReadBytes(13);
  const std::string host_path = "/ARC/" + fixture.dos_name;
  a.dos.fs.ResetCalls();
  const StepWalk whole = WalkNotingSteps(a.dos, a.dos_name);
  const auto host_reads = static_cast<int>(a.dos.fs.Calls(platform::HostOp::kRead));
  const auto host_seeks = static_cast<int>(a.dos.fs.Calls(platform::HostOp::kSeek));
  for (const auto& [op, count] :
       {std::pair{platform::HostOp::kRead, host_reads}, {platform::HostOp::kSeek, host_seeks}}) {
    for (int nth = 1; nth <= count; ++nth) {
      const std::string context =
          std::string(platform::HostOpName(op)) + " #" + std::to_string(nth);
      a.dos.fs.ClearFaults();
      a.dos.fs.FailNth(op, host_path, nth, EIO);
      const StepWalk faulted = WalkNotingSteps(a.dos, a.dos_name);
      ASSERT_LE(faulted.names.size(), whole.names.size()) << context;
      EXPECT_EQ(faulted.names, std::vector<std::string>(
                                   whole.names.begin(),
                                   whole.names.begin() + static_cast<long>(faulted.names.size())))
          << context;
      EXPECT_EQ(faulted.end, WalkEnd::kDosError) << context;
      EXPECT_EQ(faulted.end_dos_status, dosfs::status::kReadFault) << context;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archivers, WalkFaultTest, ::testing::ValuesIn(testing::AllFixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& param) {
                           return param.param.file.substr(0, param.param.file.find('.'));
                         });

}  // namespace
}  // namespace archive
