// The walk through the real host: a temporary directory mapped as drive X:
// over the real file system. The committed fixtures; a sparse archive whose
// first member is larger than 2 GiB; and archives that the archivers
// installed here make at run time from a tree of files (each test skips,
// saying why, when its archiver is missing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/test_support.h"
#include "platform/fake/fake_process.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"

namespace archive {
namespace {

namespace fsys = std::filesystem;
using testing::ByteString;
using testing::Walk;
using Names = std::vector<std::string>;

void WriteFile(const fsys::path& path, std::string_view bytes) {
  fsys::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs `command` through the shell in `dir`; its standard output.
std::string RunIn(const fsys::path& dir, const std::string& command) {
  const fsys::path out = dir / ".out";
  const std::string line =
      "cd '" + dir.string() + "' && { " + command + " ; } > '" + out.string() + "' 2> /dev/null";
  EXPECT_EQ(std::system(line.c_str()), 0) << command;
  std::string text = ReadFile(out);
  fsys::remove(out);
  return text;
}

Names Lines(const std::string& text) {
  Names lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The names as the walk reports them: the first 98 bytes of a longer one.
Names AsReported(Names names) {
  for (std::string& name : names) name = name.substr(0, 98);
  return names;
}

class RealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zsift-archive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
    root_ = pattern;
    process_.environment["ZSIFT_DRIVE_X"] = root_.string();
    machine_ = std::make_unique<platform::DosMachine>(fs_, process_);
    platform::InstallMachine(machine_.get());
  }
  void TearDown() override {
    ArcClose();
    platform::InstallMachine(nullptr);
    machine_.reset();
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }

  // A tree of files to archive: small text files, a binary file larger than
  // the platform's read-ahead, a path longer than the header buffer holds,
  // and the description last.
  void MakeTree(const fsys::path& dir) {
    for (int i = 0; i < 40; ++i) {
      WriteFile(dir / ("file" + std::to_string(i) + ".txt"),
                "text file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, 'x'));
    }
    std::string binary(200000, '\0');
    uint32_t x = 12345;
    for (char& c : binary) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    WriteFile(dir / "random.bin", binary);
    WriteFile(dir / "a_rather_long_directory_name_for_a_test" / "and_another_one_below_it_too" /
                  "with_a_file_whose_path_passes_the_buffer.txt",
              "deep");
    WriteFile(dir / "FILE_ID.DIZ", "description\r\n");
  }

  platform::PosixFs fs_;
  platform::FakeProcess process_;
  std::unique_ptr<platform::DosMachine> machine_;
  fsys::path root_;
};

TEST_F(RealFilesTest, EveryFixtureThroughTheRealHost) {
  for (const testing::Fixture& fixture : testing::AllFixtures()) {
    const std::string bytes(fixture.bytes.begin(), fixture.bytes.end());
    WriteFile(root_ / fixture.dos_name, bytes);
    const testing::WalkResult walk = Walk("X:\\" + fixture.dos_name);
    EXPECT_EQ(walk.names, Names(fixture.members.begin(),
                                fixture.members.begin() + static_cast<long>(fixture.walk)))
        << fixture.file;
  }
}

TEST_F(RealFilesTest, MemberLargerThanTwoGibibytesIsPassedOver) {
  // A sparse archive: a stored member of 0x90000000 bytes, then the
  // description and the central directory. The skip over the first member
  // does not fit a signed 32-bit offset.
  constexpr uint32_t kHuge = 0x90000000;
  testing::ZipLocalHeader huge;
  huge.name = "HUGE.BIN";
  huge.compressed_size = huge.uncompressed_size = kHuge;
  testing::ZipLocalHeader diz;
  diz.name = "FILE_ID.DIZ";
  diz.compressed_size = diz.uncompressed_size = 4;
  ByteString tail = diz.Bytes();
  testing::Append(tail, std::string_view("desc"));
  testing::Append(tail, testing::CentralDirectoryStart());

  const fsys::path path = root_ / "HUGE.ZIP";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const ByteString head = huge.Bytes();
  const off_t tail_at = static_cast<off_t>(head.size()) + kHuge;
  const bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), tail_at) == static_cast<ssize_t>(tail.size());
  const int error = errno;
  ::close(fd);
  if (!written)
    GTEST_SKIP() << "this file system cannot hold a sparse file of 2.3 GiB: "
                 << std::strerror(error);

  const testing::WalkResult walk = Walk("X:\\HUGE.ZIP");
  EXPECT_EQ(walk.names, (Names{"HUGE.BIN", "FILE_ID.DIZ"}));
}

struct Archiver {
  const char* name;
  const char* tool;
  const char* make;  // run in the tree's directory; writes ../OUT.ZIP
  const char* list;  // run in the parent directory; lists OUT.ZIP
};

void PrintTo(const Archiver& archiver, std::ostream* out) { *out << archiver.name; }

class ArchiverTest : public RealFilesTest, public ::testing::WithParamInterface<Archiver> {};

TEST_P(ArchiverTest, WalkYieldsWhatTheArchiverLists) {
  const Archiver& archiver = GetParam();
  if (!HaveTool(archiver.tool)) GTEST_SKIP() << archiver.tool << " is not installed";
  MakeTree(root_ / "tree");
  RunIn(root_ / "tree", archiver.make);
  const Names listed = Lines(RunIn(root_, archiver.list));
  ASSERT_GT(listed.size(), 40u);
  ASSERT_NE(std::find(listed.begin(), listed.end(), "FILE_ID.DIZ"), listed.end());
  const testing::WalkResult walk = Walk("X:\\OUT.ZIP");
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, AsReported(listed));
}

constexpr const char* kPythonList =
    "/usr/bin/python3 -c \"import zipfile; "
    "print('\\n'.join(zipfile.ZipFile('OUT.ZIP').namelist()))\"";

// The files in a fixed order, the description last.
#define ZSIFT_FILES "$(find . -type f ! -name FILE_ID.DIZ | sort) FILE_ID.DIZ"

INSTANTIATE_TEST_SUITE_P(
    Installed, ArchiverTest,
    ::testing::Values(
        Archiver{"zip", "zip", "zip -q ../OUT.ZIP " ZSIFT_FILES, "unzip -Z1 OUT.ZIP"},
        Archiver{"zip_pipe", "zip", "zip -q - " ZSIFT_FILES " | cat > ../OUT.ZIP",
                 "unzip -Z1 OUT.ZIP"},
        Archiver{"zip_zip64", "zip", "zip -q -fz ../OUT.ZIP " ZSIFT_FILES, "unzip -Z1 OUT.ZIP"},
        Archiver{"zip_encrypted", "zip", "zip -q -P pw ../OUT.ZIP " ZSIFT_FILES,
                 "unzip -Z1 OUT.ZIP"},
        Archiver{"sevenzip", "7z", "7z a -tzip -bd -bso0 ../OUT.ZIP " ZSIFT_FILES,
                 "7z l -ba -slt OUT.ZIP | sed -n 's/^Path = //p'"},
        Archiver{"bsdtar", "bsdtar", "bsdtar --format zip -cf ../OUT.ZIP " ZSIFT_FILES,
                 "bsdtar -tf OUT.ZIP"},
        Archiver{
            "python_stream", "/usr/bin/python3",
            "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, "
            "'w', "
            "zipfile.ZIP_DEFLATED); [z.write(f) for f in sys.argv[1:]]; z.close()\" " ZSIFT_FILES
            " | cat > ../OUT.ZIP",
            kPythonList},
        Archiver{"jar", "jar", "jar cf ../OUT.ZIP " ZSIFT_FILES, "jar tf OUT.ZIP"}),
    [](const ::testing::TestParamInfo<Archiver>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace archive
