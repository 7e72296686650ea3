// The walk through the real host: a scratch directory mapped as drive X:
// over the real file system. The committed fixtures; a sparse archive whose
// first member is larger than 2 GiB; and archives that the archivers
// installed here make at run time from a tree of files (each test skips,
// saying why, when its archiver is missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader.h"
#include "testing/archive.h"
#include "testing/real_host.h"

namespace archive {
namespace {

namespace fsys = std::filesystem;
using testing::ByteString;
using testing::Walk;
using Names = std::vector<std::string>;

std::string_view AsText(const ByteString& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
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
  void TearDown() override { ArcClose(); }

  // Runs `command` through the shell in the directory `relative`; its
  // standard output.
  std::string RunIn(const std::string& relative, const std::string& command) {
    const std::string out = relative + "/.out";
    const std::string line = "cd '" + scratch_.Path(relative) + "' && { " + command + " ; } > '" +
                             scratch_.Path(out) + "' 2> /dev/null";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    std::string text = scratch_.Contents(out).value_or("");
    fsys::remove(scratch_.Path(out));
    return text;
  }

  // A tree of files to archive: small text files, a binary file larger than
  // the platform's read-ahead, a path longer than the header buffer holds,
  // and the description last.
  void MakeTree(const std::string& dir) {
    for (int i = 0; i < 40; ++i) {
      scratch_.File(
          dir + "/file" + std::to_string(i) + ".txt",
          "text file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, 'x'));
    }
    std::string binary(200000, '\0');
    uint32_t x = 12345;
    for (char& c : binary) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    scratch_.File(dir + "/random.bin", binary);
    scratch_.File(dir +
                      "/a_rather_long_directory_name_for_a_test/and_another_one_below_it_too/"
                      "with_a_file_whose_path_passes_the_buffer.txt",
                  "deep");
    scratch_.File(dir + "/FILE_ID.DIZ", "description\r\n");
  }

  platform::testing::Scratch scratch_{"archive"};
  platform::testing::RealMachine machine_{
      platform::testing::RealMachine::Drives{{'X', scratch_.root()}}};
};

TEST_F(RealFilesTest, EveryFixtureThroughTheRealHost) {
  for (const testing::Fixture& fixture : testing::AllFixtures()) {
    const std::string bytes(fixture.bytes.begin(), fixture.bytes.end());
    scratch_.File(fixture.dos_name, bytes);
    const testing::WalkResult walk = Walk("X:\\" + fixture.dos_name);
    EXPECT_EQ(walk.names, Names(fixture.members.begin(),
                                fixture.members.begin() + static_cast<long>(fixture.walk)))
        << fixture.file;
    EXPECT_EQ(walk.end, fixture.end) << fixture.file;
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

  const ByteString head = huge.Bytes();
  scratch_.File("HUGE.ZIP", AsText(head));
  if (auto why = scratch_.WriteAt("HUGE.ZIP", head.size() + kHuge, AsText(tail)))
    GTEST_SKIP() << "this file system cannot hold a sparse file of 2.3 GiB: " << *why;

  const testing::WalkResult walk = Walk("X:\\HUGE.ZIP");
  EXPECT_EQ(walk.names, (Names{"HUGE.BIN", "FILE_ID.DIZ"}));
  EXPECT_EQ(walk.end, WalkEnd::kNoHeader);  // at the central directory, past 2 GiB
}

// A sparse archive: a stored member HOLE.BIN whose data is a hole, sized so
// that the next local header, of `name`, ends its name `before_limit` bytes
// before the last DOS position (4 GiB - 1); that member's header and data,
// and the central directory. Where the file system cannot hold it, why.
std::optional<std::string> MemberAtTheLastPosition(platform::testing::Scratch& scratch,
                                                   const std::string& file,
                                                   const testing::ZipLocalHeader& member,
                                                   std::string_view data, uint32_t before_limit) {
  testing::ZipLocalHeader hole;
  hole.name = "HOLE.BIN";
  const uint64_t at = 0xFFFFFFFFull - before_limit - 30 - member.name.size() - member.extra.size();
  hole.compressed_size = hole.uncompressed_size = static_cast<uint32_t>(at - 30 - hole.name.size());
  const ByteString head = hole.Bytes();
  ByteString tail = member.Bytes();
  testing::Append(tail, data);
  testing::Append(tail, testing::CentralDirectoryStart());
  scratch.File(file, AsText(head));
  return scratch.WriteAt(file, at, AsText(tail));
}

TEST_F(RealFilesTest, MemberWhoseDataPassesFourGibibytesIsReported) {
  // The description's local header and name lie before 4 GiB - 1, its data
  // goes past it: it is reported, and the walk ends after it.
  testing::ZipLocalHeader diz;
  diz.name = "FILE_ID.DIZ";
  diz.compressed_size = diz.uncompressed_size = 100;
  if (auto why = MemberAtTheLastPosition(scratch_, "BIG.ZIP", diz, std::string(100, 'd'), 5))
    GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB: " << *why;
  const testing::WalkResult walk = Walk("X:\\BIG.ZIP");
  EXPECT_EQ(walk.names, (Names{"HOLE.BIN", "FILE_ID.DIZ"}));
  EXPECT_EQ(walk.end, WalkEnd::kPastLastPosition);
  EXPECT_EQ(walk.end_dos_status, 0);
}

TEST_F(RealFilesTest, StreamedMemberWhoseDataPassesFourGibibytesIsReported) {
  // A streamed member whose data (a hole, and no descriptor in it) runs past
  // 4 GiB - 1, with its descriptor and the description after it: the scan
  // for the descriptor stops at the last DOS position without a failing
  // read, and the member is reported.
  testing::ZipLocalHeader first;
  first.name = "FIRST.TXT";
  first.compressed_size = first.uncompressed_size = 1;
  testing::ZipLocalHeader streamed;
  streamed.name = "STREAM.BIN";
  streamed.flags = 1u << 3;
  streamed.method = 8;
  ByteString head = first.Bytes();
  testing::Append(head, std::string_view("1"));
  testing::Append(head, streamed.Bytes());
  constexpr uint64_t kDataEnd = 0xFFFFFFFFull + 100;
  const uint64_t data_size = kDataEnd - head.size();
  ByteString tail = testing::Descriptor(0, data_size, data_size, true);
  testing::ZipLocalHeader diz;
  diz.name = "FILE_ID.DIZ";
  testing::Append(tail, diz.Bytes());
  testing::Append(tail, testing::CentralDirectoryStart());
  scratch_.File("STREAM.ZIP", AsText(head));
  if (auto why = scratch_.WriteAt("STREAM.ZIP", kDataEnd, AsText(tail)))
    GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB: " << *why;
  const testing::WalkResult walk = Walk("X:\\STREAM.ZIP");
  EXPECT_EQ(walk.names, (Names{"FIRST.TXT", "STREAM.BIN"}));
  EXPECT_EQ(walk.end, WalkEnd::kPastLastPosition);
  EXPECT_EQ(walk.end_dos_status, 0);
  EXPECT_EQ(walk.end_position, 0xFFFFFFFFu);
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
  MakeTree("tree");
  RunIn("tree", archiver.make);
  const Names listed = Lines(RunIn("", archiver.list));
  ASSERT_GT(listed.size(), 40u);
  ASSERT_NE(std::find(listed.begin(), listed.end(), "FILE_ID.DIZ"), listed.end());
  const testing::WalkResult walk = Walk("X:\\OUT.ZIP");
  EXPECT_EQ(walk.open_status, 0);
  EXPECT_EQ(walk.names, AsReported(listed));
  EXPECT_EQ(walk.end, WalkEnd::kNoHeader);  // the central directory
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
