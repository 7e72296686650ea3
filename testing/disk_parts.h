// What the tests of the disk side's parts share: the test host, a machine
// core over it without a machine around it, standard handles that only
// count what is asked of them (and keep the lines for standard error), a
// front that keeps the events told, and the host calls the parts make
// through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/disk/host_calls.h"
#include "platform/machine_core.h"
#include "testing/fake/fake_fs.h"
#include "testing/fake/fake_process.h"
#include "testing/fake/trace.h"
#include "testing/recording_front.h"

namespace platform {

/// Standard handles that answer nothing and count the output writes asked
/// of them.
class CountingStandardHandles final : public StandardHandles {
 public:
  DosResult<uint16_t> Read(DosHandle, std::span<uint8_t>) override { return uint16_t{0}; }
  DosResult<uint16_t> Write(DosHandle, std::span<const uint8_t> data) override {
    return static_cast<uint16_t>(data.size());
  }
  DosResult<uint16_t> GetDeviceInfo(DosHandle) override { return uint16_t{0x80}; }
  void WriteOutputNow() override { ++written_now; }
  void WriteOutputIfOld() override { ++asked_if_old; }
  void ReportToStandardError(const std::string& lines) override { standard_error += lines; }

  int written_now = 0;
  int asked_if_old = 0;
  std::string standard_error;
};

/// The test host and the host calls of a part over it.
class DiskPartTest : public ::testing::Test {
 protected:
  DiskPartTest() {
    process.fs = &fs;
    fs.UseTrace(log, faults);
  }

  CallLog log;
  FaultPlan faults;
  FakeFs fs;
  FakeProcess process;
  CountingStandardHandles standard;
  RecordingFront front;
  MachineCore core{fs, process, front, MachineOptions{}};
  HostCalls calls{core, standard};
};

}  // namespace platform
