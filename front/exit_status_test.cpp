#include "front/exit_status.h"

#include <gtest/gtest.h>

namespace front {
namespace {

TEST(HostExitStatusTest, DosCodeOrLinuxStatus) {
  using K = ExitStatusKind;
  using O = platform::RunOutcome;
  struct Case {
    uint8_t dos_code;
    K kind;
    O outcome;
    uint8_t status;
  };
  const Case cases[] = {
      // Without --exit-status: DOS's code, whatever the run came to.
      {0, K::kDos, O::kEndedEarly, 0},
      {0, K::kDos, O::kActionFailed, 0},
      {0, K::kDos, O::kDone, 0},
      {2, K::kDos, O::kEndedEarly, 2},
      // With it: 0 only for a run that is done.
      {0, K::kLinux, O::kDone, 0},
      {0, K::kLinux, O::kActionFailed, 1},
      {0, K::kLinux, O::kEndedEarly, 1},
      // A command line refused stays 2.
      {2, K::kLinux, O::kEndedEarly, 2},
      {2, K::kLinux, O::kDone, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostExitStatus(c.dos_code, c.kind, c.outcome), c.status)
        << int{c.dos_code} << " " << (c.kind == K::kLinux) << " " << static_cast<int>(c.outcome);
  }
}

}  // namespace
}  // namespace front
