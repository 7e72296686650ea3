// What the disk side's tests share: a time zone for one test, a FakeDos
// with a drive mapped, and bytes to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake/fake_dos.h"

namespace platform {

/// Sets the time zone for as long as it lives and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

/// Bytes 0, 1, 2, ... 255, 0, 1, ... so that any position shows in them.
inline std::string CountingBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

/// A FakeDos in UTC with drive D: mapped onto /d and C:'s current
/// directory /home/user; the machine is started by Start().
class FakeDiskTest : public ::testing::Test {
 protected:
  FakeDiskTest() : zone_("UTC0") {
    fake.fs.AddDir("/d");
    fake.fs.AddDir("/home/user");
    fake.fs.SetWorkingDirectory("/home/user");
    fake.process.environment["ZSIFT_DRIVE_D"] = "/d";
  }
  TracingDos& Start() { return fake.Start(); }
  FileServices& files() { return fake.machine().Files(); }
  DirectoryServices& dirs() { return fake.machine().Directories(); }
  DriveServices& drives() { return fake.machine().Drives(); }
  MachineCore& core() { return fake.core(); }
  CallLog& log() { return fake.log; }
  FaultPlan& faults() { return fake.faults; }

  ZoneScope zone_;
  FakeDos fake;
};

}  // namespace platform
