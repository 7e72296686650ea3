// FIFOs and devices under DOS names, on the real host: opening one as a DOS
// file fails with 5 at once, in every mode, also through a symbolic link;
// deleting one or renaming a file over it never waits for a writer. Each
// call runs in a child process that is killed after a time-out, so that a
// call that waits fails the test instead of hanging the suite.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/real_host.h"

namespace platform {
namespace {

namespace fsys = std::filesystem;

class FifoTest : public ::testing::Test {
 protected:
  // Runs `call` on a machine with drive X: mapped to the scratch directory,
  // in a child process. Its answer (a DOS error, 0 for success), or nothing
  // when the child had to be killed after the time-out.
  std::optional<int> InChild(const std::function<uint16_t(Dos&)>& call) {
    return testing::RunInChild([&] {
      testing::RealMachine machine({{'X', scratch_.root()}});
      return call(machine.dos());
    });
  }

  void Link(const std::string& name, const std::string& to) {
    fsys::create_symlink(to, scratch_.Path(name));
  }

  testing::Scratch scratch_{"fifo"};
};

uint16_t OpenAndClose(Dos& dos, const char* name, OpenMode mode) {
  auto opened = dos.Files().Open(name, mode);
  if (!opened.ok()) return opened.error();
  return dos.Files().Close(opened.value()).error();
}

TEST_F(FifoTest, OpeningAFifoOrADeviceFailsWithFiveAtOnce) {
  scratch_.Fifo("FIFO.ZIP");
  Link("LINK.ZIP", scratch_.Path("FIFO.ZIP"));
  Link("NULL.ZIP", "/dev/null");
  scratch_.File("REAL.BIN", "real");
  Link("FILE.ZIP", scratch_.Path("REAL.BIN"));
  struct Case {
    const char* name;
    OpenMode mode;
    uint16_t error;
  };
  // A symbolic link is not typed by the listing: what it points to is
  // looked at with a stat before anything is opened. Writing alone through a link to a FIFO is not
  // tried: open(2) waits there for a reader.
  const Case cases[] = {
      {"X:\\FIFO.ZIP", OpenMode::kRead, 5},      {"X:\\FIFO.ZIP", OpenMode::kReadDenyWrite, 5},
      {"X:\\FIFO.ZIP", OpenMode::kWrite, 5},     {"X:\\FIFO.ZIP", OpenMode::kReadWrite, 5},
      {"X:\\LINK.ZIP", OpenMode::kRead, 5},      {"X:\\LINK.ZIP", OpenMode::kReadDenyWrite, 5},
      {"X:\\LINK.ZIP", OpenMode::kReadWrite, 5}, {"X:\\NULL.ZIP", OpenMode::kRead, 5},
      {"X:\\NULL.ZIP", OpenMode::kReadWrite, 5}, {"X:\\FILE.ZIP", OpenMode::kReadDenyWrite, 0},
  };
  for (const Case& c : cases) {
    const std::string context =
        std::string(c.name) + " mode " + std::to_string(static_cast<unsigned>(c.mode));
    const auto answer = InChild([&](Dos& dos) { return OpenAndClose(dos, c.name, c.mode); });
    ASSERT_TRUE(answer.has_value()) << context << ": the open waited";
    EXPECT_EQ(*answer, c.error) << context;
  }
  EXPECT_EQ(fsys::status(scratch_.Path("FIFO.ZIP")).type(), fsys::file_type::fifo);
}

TEST_F(FifoTest, DeletingAFifoOrRenamingAFileOverItNeverWaits) {
  scratch_.Fifo("GONE.ZIP");
  scratch_.Fifo("OVER.ZIP");
  scratch_.File("NEW.$00", "the copy");
  // Both look for other processes' locks on the file first.
  auto deleted = InChild([](Dos& dos) { return dos.Files().Delete("X:\\GONE.ZIP").error(); });
  ASSERT_TRUE(deleted.has_value()) << "the delete waited";
  EXPECT_EQ(*deleted, 0);
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(scratch_.Path("GONE.ZIP"))));

  auto renamed = InChild([](Dos& dos) {
    return dos.Files().Rename("X:\\NEW.$00", "X:\\OVER.ZIP", RenameMode::kReplaceExisting).error();
  });
  ASSERT_TRUE(renamed.has_value()) << "the rename waited";
  EXPECT_EQ(*renamed, 0);
  EXPECT_EQ(fsys::status(scratch_.Path("OVER.ZIP")).type(), fsys::file_type::regular);
  EXPECT_EQ(scratch_.Contents("OVER.ZIP"), "the copy");
}

// A name that is a FIFO or a device, or a link to one, is looked at with a
// stat only: nothing opens it, neither an open by the name nor the checks
// of a rename that replaces it (as a copy replaces a file of its name). The
// kernel tells every open of the node to an inotify watch on it.
TEST_F(FifoTest, NothingButARegularFileIsOpenedToLookAtIt) {
  std::vector<std::string> nodes = {"PIPE"};
  scratch_.Fifo("PIPE");
  if (::mknod(scratch_.Path("TAPE").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    nodes.push_back("TAPE");  // a device node of its own (the null device's numbers)
  }
  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    Link("LINK.ZIP", scratch_.Path(node));
    scratch_.File("NEW.$00", "the copy");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, scratch_.Path(node).c_str(), IN_OPEN), 0);
    const auto answers = InChild([](Dos& dos) -> uint16_t {
      if (OpenAndClose(dos, "X:\\LINK.ZIP", OpenMode::kRead) != 5) return 1;
      if (OpenAndClose(dos, "X:\\LINK.ZIP", OpenMode::kReadDenyWrite) != 5) return 2;
      if (!dos.Files().Rename("X:\\NEW.$00", "X:\\LINK.ZIP", RenameMode::kReplaceExisting).ok()) {
        return 3;
      }
      return 0;
    });
    ASSERT_TRUE(answers.has_value()) << "a call waited";
    EXPECT_EQ(*answers, 0);
    std::array<char, 4096> events{};
    EXPECT_EQ(::read(watch, events.data(), events.size()), -1) << "the node was opened";
    ::close(watch);
    EXPECT_EQ(scratch_.Contents("LINK.ZIP"), "the copy");
    ASSERT_TRUE(fsys::remove(scratch_.Path("LINK.ZIP")));
  }
}

}  // namespace
}  // namespace platform
