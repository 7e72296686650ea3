// A copy onto the name of a FIFO, on the real host. The check whether the
// target is the source opens the target, and the replacing rename looks for
// other processes' locks on it: neither may wait for a writer. The FIFO is
// not the source (it cannot be opened as a DOS file), and the complete copy
// replaces it by the rename. Each copy runs in a child process that is
// killed after a time-out, so that a copy that waits fails the test instead
// of hanging the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/copy_file.h"
#include "testing/real_host.h"

namespace dosfs {
namespace {

namespace fsys = std::filesystem;

class CopyOntoFifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Dir("out");
    scratch_.File("in/A.ZIP", kSource);
  }

  // CopyFile in a child process on a machine with drive X: mapped to the
  // scratch directory: its status, or nothing when it had to be killed.
  std::optional<int> CopyInChild(const char* source, const char* target) {
    const auto code = platform::testing::RunInChild([&] {
      platform::testing::RealMachine machine({{'X', scratch_.root()}});
      int16_t status = -99;
      CopyFile(source, target, status);
      return status + 128;
    });
    if (!code) return std::nullopt;
    if (*code < 0) return -999;
    return *code - 128;
  }

  static constexpr const char* kSource = "the archive's bytes";
  platform::testing::Scratch scratch_{"copyfifo"};
};

TEST_F(CopyOntoFifoTest, TheCopyReplacesTheFifoWithoutWaiting) {
  scratch_.Fifo("out/A.ZIP");
  const auto status = CopyInChild("X:\\IN\\A.ZIP", "X:\\OUT\\A.ZIP");
  ASSERT_TRUE(status.has_value()) << "the copy waited";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(fsys::symlink_status(scratch_.Path("out/A.ZIP")).type(), fsys::file_type::regular);
  EXPECT_EQ(scratch_.Contents("out/A.ZIP"), kSource);
  EXPECT_EQ(scratch_.Contents("in/A.ZIP"), kSource);
  EXPECT_EQ(scratch_.Names("out"), std::vector<std::string>{"A.ZIP"});
}

TEST_F(CopyOntoFifoTest, ALinkToAFifoIsReplacedAndTheFifoLeftAlone) {
  scratch_.Fifo("pipe");
  fsys::create_symlink(scratch_.Path("pipe"), scratch_.Path("out/A.ZIP"));
  const auto status = CopyInChild("X:\\IN\\A.ZIP", "X:\\OUT\\A.ZIP");
  ASSERT_TRUE(status.has_value()) << "the copy waited";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(fsys::symlink_status(scratch_.Path("out/A.ZIP")).type(), fsys::file_type::regular);
  EXPECT_EQ(scratch_.Contents("out/A.ZIP"), kSource);
  EXPECT_EQ(fsys::status(scratch_.Path("pipe")).type(), fsys::file_type::fifo);
  EXPECT_EQ(scratch_.Contents("in/A.ZIP"), kSource);
}

}  // namespace
}  // namespace dosfs
