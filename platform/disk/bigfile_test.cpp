// Files at and past the largest size a DOS position can name (4 GiB - 1
// bytes), on the real host: sparse files in a scratch directory, so that
// no gigabytes are written. A read or a write that would move the position
// past 4 GiB - 1 fails with 5; everything up to that position answers as
// usual, and a seek still wraps in 32 bits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fake_disk.h"
#include "testing/real_host.h"

namespace platform {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
// Real bytes stand in the sparse file around 4 GiB, so that a read shows
// which bytes it gave: the 64 KiB before and 4 KiB after.
constexpr uint64_t kMarkedStart = k4GiB - 65536;
constexpr size_t kMarkedLength = 65536 + 4096;

class BigFileTest : public ::testing::Test {
 protected:
  // A sparse file of `size` bytes named `name`, marked around 4 GiB where it
  // reaches there. Why not, when the file system refuses a file of that
  // size.
  std::optional<std::string> MakeSparse(const std::string& name, uint64_t size) {
    if (auto why = scratch_.Sparse(name, size)) return why;
    if (size <= kMarkedStart) return std::nullopt;
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(kMarkedLength, size - kMarkedStart));
    return scratch_.WriteAt(name, kMarkedStart, Mark(kMarkedStart, length));
  }

  // The marked bytes [from, from + length).
  static std::string Mark(uint64_t from, size_t length) {
    const std::string all = CountingBytes(kMarkedLength);
    return all.substr(static_cast<size_t>(from - kMarkedStart), length);
  }

  uint64_t HostSize(const std::string& name) {
    struct stat st {};
    if (::stat(scratch_.Path(name).c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  FileServices& files() { return machine_.dos().Files(); }

  DosHandle OpenOrFail(const std::string& dos_name, OpenMode mode) {
    auto opened = files().Open(dos_name, mode);
    if (!opened.ok())
      throw std::runtime_error("open " + dos_name + ": " + std::to_string(opened.error()));
    return opened.value();
  }

  void SeekTo(DosHandle handle, uint32_t position) {
    auto moved = files().Seek(handle, static_cast<int32_t>(position), SeekOrigin::kStart);
    ASSERT_TRUE(moved.ok());
    ASSERT_EQ(moved.value(), position);
  }

  uint32_t Position(DosHandle handle) {
    auto here = files().Seek(handle, 0, SeekOrigin::kCurrent);
    return here.ok() ? here.value() : 0;
  }

  testing::Scratch scratch_{"big"};
  testing::RealMachine machine_{testing::RealMachine::Drives{{'X', scratch_.root()}}};
};

#define ZSIFT_SPARSE_OR_SKIP(name, size)                                               \
  do {                                                                                 \
    if (auto why = MakeSparse(name, size)) GTEST_SKIP() << "no sparse file: " << *why; \
  } while (0)

TEST_F(BigFileTest, ReadsUpToTheLastPositionAnswerAndThoseBeyondFailWithFive) {
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t from;
    size_t count;
    bool ok;
    size_t got;  // bytes delivered when ok
  };
  const Case cases[] = {
      {"ends at the last position", k4GiB + 8192, 0xFFFFF000, 4095, true, 4095},
      {"would reach byte 2^32 - 1", k4GiB + 8192, 0xFFFFF000, 4096, false, 0},
      {"one byte from the last position", k4GiB + 8192, 0xFFFFFFFF, 1, false, 0},
      {"nothing from the last position", k4GiB + 8192, 0xFFFFFFFF, 0, true, 0},
      {"a file of exactly 4 GiB", k4GiB, 0xFFFFF000, 4096, false, 0},
      {"the end of a file of 4 GiB - 1", k4GiB - 1, 0xFFFFF000, 4096, true, 4095},
      {"past the end of a file of 4 GiB - 1", k4GiB - 1, 0xFFFFFFFF, 4096, true, 0},
  };
  std::vector<uint8_t> buffer(4096);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own for each case: within one run, a name whose file
    // changed since it was read is not read again.
    const std::string name = "BIG" + std::to_string(number++) + ".ZIP";
    ZSIFT_SPARSE_OR_SKIP(name, c.size);
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadDenyWrite}) {
      const DosHandle handle = OpenOrFail("X:\\" + name, mode);
      SeekTo(handle, c.from);
      auto got = files().Read(handle, std::span(buffer).first(c.count));
      if (c.ok) {
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), c.got);
        EXPECT_EQ(Position(handle), c.from + c.got);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.got)),
                  Mark(c.from, c.got));
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), dos_error::kAccessDenied);
        EXPECT_EQ(Position(handle), c.from);  // the position stays
      }
      EXPECT_TRUE(files().Close(handle).ok());
    }
  }
}

TEST_F(BigFileTest, ReadsMetByTheReadAheadBufferStopAtTheLastPositionToo) {
  ZSIFT_SPARSE_OR_SKIP("BIG.ZIP", k4GiB + 8192);
  const DosHandle handle = OpenOrFail("X:\\BIG.ZIP", OpenMode::kReadDenyWrite);
  // The first read fills the read-ahead buffer with the 64 KiB up to 4 GiB.
  std::vector<uint8_t> buffer(16);
  SeekTo(handle, static_cast<uint32_t>(kMarkedStart));
  ASSERT_TRUE(files().Read(handle, buffer).ok());
  SeekTo(handle, 0xFFFFFFF0);
  auto crossing = files().Read(handle, buffer);
  ASSERT_FALSE(crossing.ok());
  EXPECT_EQ(crossing.error(), dos_error::kAccessDenied);
  EXPECT_EQ(Position(handle), 0xFFFFFFF0u);
  auto last = files().Read(handle, std::span(buffer).first(15));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value(), 15);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 15), Mark(0xFFFFFFF0, 15));
  EXPECT_EQ(Position(handle), 0xFFFFFFFFu);

  // A seek still adds in 32 bits: one on from the last position is the
  // file's first byte, and a read there answers it.
  auto wrapped = files().Seek(handle, 1, SeekOrigin::kCurrent);
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped.value(), 0u);
  auto first = files().Read(handle, buffer);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), 16);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(16, '\0'));
  EXPECT_TRUE(files().Close(handle).ok());
}

TEST_F(BigFileTest, WritesStopAtTheLastPosition) {
  ZSIFT_SPARSE_OR_SKIP("OLD.BIN", k4GiB - 1);
  const std::vector<uint8_t> data(16, 'w');
  // An existing file opened for writing, and a new one, whose writes are
  // collected before they reach the host.
  const auto created = files().Create("X:\\NEW.BIN", 0);
  ASSERT_TRUE(created.ok());
  for (const DosHandle handle :
       {OpenOrFail("X:\\OLD.BIN", OpenMode::kReadWrite), created.value()}) {
    SeekTo(handle, 0xFFFFFFF0);
    auto crossing = files().Write(handle, data);
    ASSERT_FALSE(crossing.ok());
    EXPECT_EQ(crossing.error(), dos_error::kAccessDenied);
    EXPECT_EQ(Position(handle), 0xFFFFFFF0u);
    auto last = files().Write(handle, std::span(data).first(15));
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last.value(), 15);
    EXPECT_EQ(Position(handle), 0xFFFFFFFFu);
    auto beyond = files().Write(handle, std::span(data).first(1));
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error(), dos_error::kAccessDenied);
    EXPECT_TRUE(files().Close(handle).ok());
  }
  EXPECT_EQ(HostSize("OLD.BIN"), k4GiB - 1);
  EXPECT_EQ(HostSize("NEW.BIN"), k4GiB - 1);
}

}  // namespace
}  // namespace platform
