// The read-ahead of read-only handles answers every read and seek exactly as
// the unbuffered reads of a read-write handle on the same file do, also when
// the host answers short reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/disk/handles.h"
#include "testing/fake_disk.h"

namespace platform {
namespace {

// The value's meaning depends on the kind: a byte count for kRead, a signed offset for the three
// seeks. Keeping steps as plain data lets the same list be replayed on two handles.
struct Step {
  enum Kind { kRead, kSeekStart, kSeekCurrent, kSeekEnd } kind;
  int32_t value;  // bytes to read, or the seek offset
};

// One answer as a comparable text.
std::string Answer(FileServices& files, DosHandle handle, const Step& step) {
  if (step.kind == Step::kRead) {
    // The filler 0xEE would show up in the text if a read reported more bytes than it stored.
    // Bytes beyond the reported count are not compared.
    std::vector<uint8_t> buffer(static_cast<size_t>(step.value), 0xEE);
    auto got = files.Read(handle, buffer);
    if (!got.ok()) return "error " + std::to_string(got.error());
    // Both the count and the data are part of the answer, so three bytes "abc" become "read 3:abc"
    // and a shorter read differs even when its data is a prefix.
    return "read " + std::to_string(got.value()) + ":" +
           std::string(buffer.begin(), buffer.begin() + got.value());
  }
  const SeekOrigin origin = step.kind == Step::kSeekStart     ? SeekOrigin::kStart
                            : step.kind == Step::kSeekCurrent ? SeekOrigin::kCurrent
                                                              : SeekOrigin::kEnd;
  auto at = files.Seek(handle, step.value, origin);
  if (!at.ok()) return "error " + std::to_string(at.error());
  return "at " + std::to_string(at.value());
}

// Ten equally likely draws choose the step: five give reads (four small, one large) and five give
// seeks. The generator is passed by reference, so each call continues the sequence and every round
// gets new steps.
std::vector<Step> RandomSteps(std::mt19937& random, int32_t size, int count) {
  std::vector<Step> steps;
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int32_t> small(0, 300);
  std::uniform_int_distribution<int32_t> large(0, 70000);
  // The extra 100 on both sides lets seeks aim before the start and past the end, and gives an
  // empty file the range -100 to 100 rather than 0 alone.
  std::uniform_int_distribution<int32_t> anywhere(-size - 100, size + 100);
  for (int i = 0; i < count; ++i) {
    switch (kind(random)) {
      case 0:
      case 1:
      case 2:
      case 3:
        steps.push_back({Step::kRead, small(random)});
        break;
      case 4:
        // The remainder keeps the count within 16 bits: a draw of 65535 stays, while 65536 becomes
        // 0 and 70000 becomes 4464.
        steps.push_back({Step::kRead, large(random) % 65536});
        break;
      case 5:
        steps.push_back({Step::kSeekStart, std::abs(anywhere(random))});
        break;
      case 6:
      case 7:
        // Divided by 8, the moves stay shorter than the file: for 200000 bytes they reach 25012
        // either way.
        steps.push_back({Step::kSeekCurrent, anywhere(random) / 8});
        break;
      case 8:
        steps.push_back({Step::kSeekCurrent, -small(random)});  // back into the buffer
        break;
      default:
        steps.push_back({Step::kSeekEnd, -small(random)});
        break;
    }
  }
  return steps;
}

class ReadAheadTest : public FakeDiskTest, public ::testing::WithParamInterface<size_t> {};

// Each step is applied to both handles in turn, so their positions move together and any
// difference in count, data, position or error shows at the step that caused it.
TEST_P(ReadAheadTest, SameAnswersAsUnbufferedReads) {
  const size_t max_read = GetParam();
  // The sizes around kReadAheadSize put the end of the file just before, at and just after the end
  // of a full buffer. The largest one exceeds any single read, which asks for at most 65535 bytes.
  const std::vector<int32_t> sizes = {0,
                                      1,
                                      29,
                                      4096,
                                      int32_t{kReadAheadSize} - 1,
                                      int32_t{kReadAheadSize},
                                      int32_t{kReadAheadSize} + 1,
                                      200000};
  for (int32_t size : sizes) {
    fake.fs.AddFile("/d/f" + std::to_string(size), CountingBytes(static_cast<size_t>(size)));
  }
  fake.fs.SetMaxReadBytes(max_read);
  Start();
  // A fixed seed repeats the same steps on every run, so a failing size, round and step can be
  // reached again.
  std::mt19937 random(1234);
  for (int32_t size : sizes) {
    const std::string name = "D:\\F" + std::to_string(size);
    for (int round = 0; round < 20; ++round) {
      const auto steps = RandomSteps(random, size, 40);
      auto buffered = files().Open(name, OpenMode::kReadDenyWrite);
      auto plain = files().Open(name, OpenMode::kReadWrite);  // no read-ahead
      ASSERT_TRUE(buffered.ok() && plain.ok());
      for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(size) + " round " + std::to_string(round) + " step " +
                     std::to_string(i));
        // The first difference stops the test, because after it the two positions may disagree and
        // later answers would mean little.
        ASSERT_EQ(Answer(files(), buffered.value(), steps[i]),
                  Answer(files(), plain.value(), steps[i]));
      }
      EXPECT_TRUE(files().Close(buffered.value()).ok());
      EXPECT_TRUE(files().Close(plain.value()).ok());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostReadSizes, ReadAheadTest, ::testing::Values(0, 1, 7, 4096, 65535),
                         [](const auto& param_info) {
                           // The limit becomes part of the test's name, as in "max7", so a failure
                           // tells which host read size it needs.
                           return "max" + std::to_string(param_info.param);
                         });

TEST_F(FakeDiskTest, WriteThroughAnotherHandleShowsInBufferedReads) {
  fake.fs.AddFile("/d/a.zip", std::string(100, 'a'));
  fake.fs.AddFile("/d/b.zip", std::string(100, 'b'));
  Start();
  auto reader = files().Open("D:\\A.ZIP", OpenMode::kRead);
  auto other = files().Open("D:\\B.ZIP", OpenMode::kRead);
  ASSERT_TRUE(reader.ok() && other.ok());
  std::vector<uint8_t> buffer(10);
  // Ten of the file's 100 bytes are consumed, which leaves the reader at offset 10 with the
  // following bytes possibly already buffered.
  ASSERT_EQ(files().Read(reader.value(), buffer).value(), 10);
  ASSERT_EQ(files().Read(other.value(), buffer).value(), 10);
  auto writer = files().Open("D:\\A.ZIP", OpenMode::kWrite);
  ASSERT_TRUE(writer.ok());
  // Offset 10 is exactly where the reader goes on. The five bytes written cover 10 to 14, so its
  // next ten must be five new and five old ones; stale buffered data would give ten times 'a'.
  ASSERT_TRUE(files().Seek(writer.value(), 10, SeekOrigin::kStart).ok());
  ASSERT_EQ(files().Write(writer.value(), std::vector<uint8_t>(5, 'X')).value(), 5);
  ASSERT_EQ(files().Read(reader.value(), buffer).value(), 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "XXXXXaaaaa");

  // An emptying create shows too.
  auto create = files().Create("D:\\A.ZIP", 0);
  ASSERT_TRUE(create.ok());
  ASSERT_TRUE(files().Seek(reader.value(), 0, SeekOrigin::kStart).ok());
  EXPECT_EQ(files().Read(reader.value(), buffer).value(), 0);
  // The handle on the other file goes on at its own offset 10, unaffected by the write and the
  // create on the first file.
  ASSERT_EQ(files().Read(other.value(), buffer).value(), 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(10, 'b'));
  for (auto h : {reader, other, writer, create}) {
    EXPECT_TRUE(files().Close(h.value()).ok());
  }
}

}  // namespace
}  // namespace platform
