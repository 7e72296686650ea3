// A close that fails still gives the host descriptor up, as close(2) does
// when it reports an error: otherwise the file would stay open at the
// host, and an archive opened denying writes would stay locked, for the
// rest of the run. The failure is planned for the DOS call, or met by the
// host's close itself.
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_disk.h"

namespace platform {
namespace {

using CloseFaultTest = FakeDiskTest;

TEST_F(CloseFaultTest, AFailedCloseStillClosesTheHostFile) {
  fake.fs.AddFile("/d/A.ZIP", "archive");
  Start();
  core().crit_vector = [](const CritErrorInfo&) { return CritAction::kFail; };
  struct Case {
    OpenMode mode;
    int host_error;
    uint16_t error;
  };
  const Case cases[] = {
      {OpenMode::kReadDenyWrite, EIO, dos_error::kFailOnInt24},  // device error: the vector answers
      {OpenMode::kRead, EBADF, dos_error::kInvalidHandle},
      {OpenMode::kReadWrite, EIO, dos_error::kFailOnInt24},
  };
  for (const Case& c : cases) {
    for (const bool at_host : {false, true}) {
      SCOPED_TRACE(std::string(at_host ? "close(2) fails" : "planned for the close") + ", errno " +
                   std::to_string(c.host_error));
      auto opened = files().Open("D:\\A.ZIP", c.mode);
      ASSERT_TRUE(opened.ok());
      ASSERT_EQ(fake.fs.OpenFileCount(), 1);
      faults().Clear();
      if (at_host) {
        fake.fs.FailNth(HostOp::kClose, "/d/A.ZIP", 1, c.host_error);
      } else {
        faults().Fail(0x3E, 1, c.host_error);
      }
      EXPECT_EQ(files().Close(opened.value()).error(), c.error);
      EXPECT_EQ(fake.fs.OpenFileCount(), 0);
      // The DOS handle is free again as well.
      EXPECT_EQ(files().Close(opened.value()).error(), dos_error::kInvalidHandle);
    }
  }
}

}  // namespace
}  // namespace platform
