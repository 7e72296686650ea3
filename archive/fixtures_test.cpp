// The walk over archives that real archivers made (archive/testdata, made
// by make_fixtures.sh): it yields the members the archiver lists, in its
// order, and stops exactly where it must, for the reason it must; through
// short host reads alike; and a fixture cut at any length gives a status,
// never a crash, and says that the walk met the end of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "archive/reader.h"
#include "testing/archive.h"

namespace archive {
namespace {

using testing::ArchiveOnFakeDos;
using testing::ByteString;
using testing::CountCalls;
using testing::Fixture;
using testing::MetEndOfFile;
using testing::Walk;

constexpr uint16_t kRead = 0x3F;
constexpr uint16_t kSeek = 0x42;

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

std::vector<std::string> Expected(const Fixture& fixture) {
  return {fixture.members.begin(), fixture.members.begin() + static_cast<long>(fixture.walk)};
}

TEST_P(FixtureTest, WalkYieldsWhatTheArchiverLists) {
  const Fixture& fixture = GetParam();
  ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
  const testing::WalkResult walk = Walk(a.dos_name);
  EXPECT_EQ(walk.names, Expected(fixture));
  EXPECT_EQ(walk.open_status, fixture.walk == 0 ? -1 : 0);
  EXPECT_EQ(walk.end_status, -1);
  EXPECT_EQ(walk.end, fixture.end);
  EXPECT_EQ(walk.end_dos_status, 0);
  // Where the reason says the end of the file was met, the reader's position
  // is at or past it (past it for a cut inside member data, which the seek
  // over that data passed); the other ends of these archives are decided on
  // the bytes of a read, within the file.
  if (MetEndOfFile(walk.end)) {
    EXPECT_GE(walk.end_position, fixture.bytes.size());
  } else {
    EXPECT_LE(walk.end_position, fixture.bytes.size());
  }
  EXPECT_EQ(a.dos.fs.OpenFileCount(), 0);
}

TEST_P(FixtureTest, ShortHostReadsChangeNothing) {
  const Fixture& fixture = GetParam();
  for (size_t max_read : {1u, 2u, 3u, 7u, 29u, 31u, 108u, 127u}) {
    ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
    a.dos.fs.SetMaxReadBytes(max_read);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, Expected(fixture)) << max_read;
    EXPECT_EQ(walk.end, fixture.end) << max_read;
  }
}

// Everything a walk of `dos_name` shows: every member with all its fields,
// the statuses, why the walk ended, and each DOS call with its arguments and
// its answer.
std::string Trace(platform::FakeDos& dos, const std::string& dos_name) {
  dos.log.Clear();
  std::string trace;
  int16_t status = 0;
  ArcOpen(dos_name, "*.*", status);
  trace += "open " + std::to_string(status) + "\n";
  for (int members = 0; status == 0 && members < 10000; ++members) {
    std::string name(256, ' ');
    int16_t count = 0;
    ArcGetName(name, count);
    std::string method(8, ' ');
    ArcGetMethod(method);
    int32_t uncompressed = 0;
    int32_t compressed = 0;
    ArcGetSizes(uncompressed, compressed);
    int16_t month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    ArcGetDate(month, day, year);
    ArcGetTime(hours, minutes, seconds);
    int32_t crc = 0;
    ArcGetLongCrc(crc);
    trace += name.substr(0, static_cast<size_t>(std::max<int16_t>(count, 0))) + " | " + method +
             " | " + std::to_string(uncompressed) + " " + std::to_string(compressed) + " | " +
             std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) + " " +
             std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(seconds) +
             " | " + std::to_string(crc) + "\n";
    ArcNext(status);
  }
  WalkEnd end = WalkEnd::kNone;
  int16_t dos_status = 0;
  ArcGetWalkEnd(end, dos_status);
  trace += "end " + std::to_string(status) + " " + std::string(testing::WalkEndName(end)) + " " +
           std::to_string(dos_status) + "\n";
  ArcClose();
  for (const platform::CallRecord& call : dos.log.records()) {
    trace += std::to_string(call.function) + " " + call.arguments + " -> " +
             std::to_string(call.error) + "\n";
  }
  return trace;
}

// The read-ahead is invisible: with it and without it, through host reads
// of any size, a walk makes the same DOS calls, gets the same answers and
// shows the same members; so does every fixture cut short.
TEST_P(FixtureTest, ReadAheadAndShortHostReadsChangeNoAnswer) {
  const Fixture& fixture = GetParam();
  auto trace_of = [&](bool read_ahead, size_t max_read, size_t length) {
    ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes, {.read_ahead = read_ahead});
    a.dos.fs.AddFile("/ARC/" + fixture.dos_name, std::span(fixture.bytes).first(length));
    a.dos.fs.SetMaxReadBytes(max_read);
    return Trace(a.dos, a.dos_name);
  };
  const size_t whole = fixture.bytes.size();
  const std::string reference = trace_of(false, 0, whole);
  for (bool read_ahead : {true, false}) {
    for (size_t max_read : {0u, 1u, 7u, 29u, 4096u}) {
      EXPECT_EQ(trace_of(read_ahead, max_read, whole), reference)
          << (read_ahead ? "with" : "without") << " read-ahead, host reads of at most " << max_read;
    }
  }
  for (size_t length = 0; length < whole; ++length) {
    const std::string unbuffered = trace_of(false, 0, length);
    ASSERT_EQ(trace_of(true, 0, length), unbuffered) << "cut at " << length;
    ASSERT_EQ(trace_of(true, 7, length), unbuffered) << "cut at " << length << ", short reads";
  }
}

// A cut at or after the position where the whole walk ended changes
// nothing: the walk used no byte past it. A cut before it ends the walk
// either at the end of the file, which the reason says, or, where the cut
// falls inside the header that ended the whole walk, for that walk's reason.
TEST_P(FixtureTest, CutAtEveryLengthGivesAPrefix) {
  const Fixture& fixture = GetParam();
  const std::vector<std::string> whole = Expected(fixture);
  ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
  const size_t whole_end = Walk(a.dos_name).end_position;
  const std::string host_path = "/ARC/" + fixture.dos_name;
  for (size_t length = 0; length <= fixture.bytes.size(); ++length) {
    a.dos.fs.AddFile(host_path, std::span(fixture.bytes).first(length));
    // Each length is a run of its own: within one run, a file that changed
    // since it was read is not read again.
    a.dos.Start();
    const testing::WalkResult walk = Walk(a.dos_name);
    ASSERT_TRUE(walk.open_status == 0 || walk.open_status == -1) << length;
    ASSERT_LE(walk.names.size(), whole.size()) << length;
    ASSERT_EQ(walk.names, std::vector<std::string>(
                              whole.begin(), whole.begin() + static_cast<long>(walk.names.size())))
        << "cut at " << length;
    if (length >= whole_end) {
      ASSERT_EQ(walk.names, whole) << "cut at " << length;
      ASSERT_EQ(walk.end, fixture.end) << "cut at " << length;
    } else if (MetEndOfFile(walk.end)) {
      ASSERT_GE(walk.end_position, length) << "cut at " << length;
    } else {
      ASSERT_EQ(walk.names, whole) << "cut at " << length;
      ASSERT_EQ(walk.end, fixture.end) << "cut at " << length;
    }
  }
  EXPECT_EQ(a.dos.fs.OpenFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Archivers, FixtureTest, ::testing::ValuesIn(testing::AllFixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& param) {
                           return param.param.file.substr(0, param.param.file.find('.'));
                         });

TEST(FixtureCostTest, MembersWithTheirSizesCostTwoReadsAndASeek) {
  // Archives whose local headers all carry their sizes (and ARC archives):
  // two reads and a seek per member (a read and a seek for ARC method 1),
  // and the one read that ends the walk.
  const std::set<std::string> plain = {
      "zip_deflated.fixture",  "zip_stored.fixture",   "zip_folder.fixture",
      "zip_lowercase.fixture", "zip_7z.fixture",       "zip_empty_name.fixture",
      "arc_methods.fixture",   "arc_squashed.fixture", "arc_stored.fixture",
      "arc_fill.fixture",
  };
  size_t seen = 0;
  for (const Fixture& fixture : testing::AllFixtures()) {
    if (!plain.contains(fixture.file)) continue;
    ++seen;
    ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
    const size_t members = Walk(a.dos_name).names.size();
    ASSERT_EQ(members, fixture.members.size()) << fixture.file;
    EXPECT_EQ(CountCalls(a.dos, kRead), 2 * members + 1) << fixture.file;
    EXPECT_EQ(CountCalls(a.dos, kSeek), members) << fixture.file;
  }
  EXPECT_EQ(seen, plain.size());
}

TEST(FixtureCostTest, SizedMembersWithDescriptorsCostTwoReadsASeekAndTheDescriptor) {
  // Flag bit 3 with the sizes in the local headers (Info-ZIP's encrypted
  // members, bsdtar's stored ones): the fixed part, the name read with the
  // extra field, the seek over the data, and the read of the descriptor's
  // bytes past the next fixed part.
  for (const char* file : {"zip_encrypted.fixture", "zip_bsdtar_stored.fixture"}) {
    const Fixture fixture =
        testing::LoadFixture(std::filesystem::path(ARCHIVE_TESTDATA_DIR) / file);
    ArchiveOnFakeDos a(fixture.dos_name, fixture.bytes);
    const size_t members = Walk(a.dos_name).names.size();
    ASSERT_EQ(members, fixture.members.size()) << file;
    EXPECT_EQ(CountCalls(a.dos, kRead), 3 * members + 1) << file;
    EXPECT_EQ(CountCalls(a.dos, kSeek), members) << file;
  }
}

}  // namespace
}  // namespace archive
