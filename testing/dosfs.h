// What the file-service tests share: a FakeDos with drives mapped onto the
// in-memory host, the DOS call log, and the check that every routine leaves
// the critical-error vector as it found it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake/fake_dos.h"

namespace dosfs::testing {

/// The handler the rest of the program has in the vector while the tests
/// call the routines. It must be back after every call and never be called
/// while a routine runs.
inline int g_outer_handler_calls = 0;
inline platform::CritAction OuterHandler(const platform::CritErrorInfo&) {
  ++g_outer_handler_calls;
  return platform::CritAction::kFail;
}

/// Whether a file holds `want`, without printing kilobytes when it does not.
inline ::testing::AssertionResult HoldsBytes(const std::optional<std::string>& got,
                                             const std::string& want) {
  if (!got) return ::testing::AssertionFailure() << "no such file";
  if (*got == want) return ::testing::AssertionSuccess();
  const auto diff = std::mismatch(got->begin(), got->end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got->size() << " bytes instead of " << want.size()
                                       << ", first difference at " << (diff.first - got->begin());
}

/// Bytes that depend on their position, so that a lost or repeated
/// 4096-byte chunk of a copy shows.
inline std::string PatternBytes(size_t size, unsigned step = 13) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * step + i / 4096) & 0xFF);
  return s;
}

/// The host time of a local date and time, as DOS would show it.
inline int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

/// The function numbers of a call log, in order.
inline std::vector<uint16_t> Functions(const platform::CallLog& log) {
  std::vector<uint16_t> functions;
  for (const platform::CallRecord& record : log.records()) functions.push_back(record.function);
  return functions;
}

/// A FakeDos with C: the host root, D: mapped to /d and E: to /e (both
/// empty), the outer handler in the vector, and the call log on.
class FakeDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_.fs.AddDir("/d");
    dos_.fs.AddDir("/e");
    dos_.process.environment["ZSIFT_DRIVE_D"] = "/d";
    dos_.process.environment["ZSIFT_DRIVE_E"] = "/e";
    ArrangeMore();
    dos_.Start();
    core().crit_vector = &OuterHandler;
    g_outer_handler_calls = 0;
    log().Enable(true);
  }

  /// A new run on the same disks: a machine started afresh, which knows
  /// nothing of what the run before read.
  void NewRun() {
    dos_.Start();
    core().crit_vector = &OuterHandler;
    log().Enable(true);
  }

  void TearDown() override {
    EXPECT_EQ(core().crit_vector, &OuterHandler) << "the critical-error vector was not restored";
    EXPECT_EQ(g_outer_handler_calls, 0) << "a critical error reached the outer handler";
  }

  /// More settings before the machine starts (drives, version).
  virtual void ArrangeMore() {}

  // Arranging files once the machine runs. The fake's arranging helpers do
  // not change the time of last change of the directories they add to, and
  // the layer trusts a kept listing while that time stays the same; so each
  // change here is followed by a real host change in every directory above,
  // made a second later, as another program's change would show.
  void AddFile(const std::string& path, std::string_view bytes,
               platform::FakeFileOptions options = {}) {
    dos_.fs.AddFile(path, bytes, options);
    ShowChange(path);
  }
  void AddDir(const std::string& path) {
    dos_.fs.AddDir(path);
    ShowChange(path);
  }
  void Link(const std::string& existing, const std::string& new_path) {
    dos_.fs.Link(existing, new_path);
    ShowChange(new_path);
  }
  void Remove(const std::string& path) {
    dos_.fs.AdvanceNow(1);
    ASSERT_TRUE(dos_.fs.Unlink(path).ok()) << path;
  }
  void ShowChange(const std::string& path) {
    dos_.fs.AdvanceNow(1);
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      const std::string scratch = path.substr(0, slash) + "/.touched";
      auto fd =
          dos_.fs.Open(scratch, platform::host_open::kWrite | platform::host_open::kCreate, 0644);
      ASSERT_TRUE(fd.ok()) << scratch;
      ASSERT_TRUE(dos_.fs.Close(fd.value()).ok());
      ASSERT_TRUE(dos_.fs.Unlink(scratch).ok());
    }
  }

  platform::MachineCore& core() { return dos_.core(); }
  platform::CallLog& log() { return dos_.log; }
  platform::FaultPlan& faults() { return dos_.faults; }
  platform::FakeFs& fs() { return dos_.fs; }
  platform::Dos& machine() { return dos_.machine(); }

  /// The DOS calls logged since the last ClearLog.
  std::vector<uint16_t> Calls() { return Functions(log()); }
  void ClearLog() { log().Clear(); }

  /// The vector holds what it held before the routine ran.
  void ExpectVectorKept(const std::string& context = "") {
    EXPECT_EQ(core().crit_vector, &OuterHandler) << context;
  }

  platform::FakeDos dos_;
};

}  // namespace dosfs::testing
