// The host side of an open file on its own, over the fake host: what it
// reads ahead, which writes it collects, what it reserves, and what host
// calls that costs; every answer as the unbuffered calls would give it.
#include "platform/disk/buffered_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/fake/fake_fs.h"
#include "testing/fake_disk.h"

namespace platform {
namespace {

using namespace host_open;

// Host calls straight to the fake, without the machine's way of errors:
// a failure is the host's answer.
class Calls final : public BufferedFile::Host {
 public:
  explicit Calls(FakeFs& fs) : fs_(fs) {}
  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer, BytesAhead ahead) override {
    reads_before_end.push_back(ahead == BytesAhead::kKnown);
    return fs_.Read(fd, buffer);
  }
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override {
    return fs_.Write(fd, data);
  }
  HostResult<int64_t> Seek(int fd, int64_t position, Transfer) override {
    return fs_.Seek(fd, position, SEEK_SET);
  }
  HostResult<int64_t> SeekEnd(int fd) override { return fs_.Seek(fd, 0, SEEK_END); }
  bool TakeError(int host_error) override {
    taken.push_back(host_error);
    return false;
  }
  void BeforeLooking() override { ++looks; }
  bool GiveBackSpace() override {
    ++give_backs;
    return false;
  }
  HostFs& fs() override { return fs_; }

  std::vector<int> taken;
  /// For each host read, whether it started before the size at the open.
  std::vector<bool> reads_before_end;
  int looks = 0;
  int give_backs = 0;

 private:
  FakeFs& fs_;
};

// The span only views the string's bytes. A string made from a literal lives until the end of the
// full expression, which covers the Write call it is passed to; a span kept longer would dangle.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class BufferedFileTest : public ::testing::Test {
 protected:
  int Open(const std::string& path, unsigned flags) {
    auto fd = fs.Open(path, flags, 0644);
    EXPECT_TRUE(fd.ok()) << path;
    return fd.value();
  }
  // The text is cut to the count the read answered, so a read over the end of the file shows as a
  // shorter string and one past the end as an empty one.
  std::string ReadAt(BufferedFile& file, uint64_t position, size_t size) {
    std::vector<uint8_t> out(size);
    auto got = file.Read(calls, position, out);
    EXPECT_TRUE(got.ok());
    return std::string(out.begin(), out.begin() + static_cast<long>(got.ok() ? got.value() : 0));
  }

  // The order matters: calls binds a reference to fs, so fs is built first and destroyed last. The
  // pool outlives the files, which are locals of the test bodies and keep a reference to it.
  FakeFs fs;
  Calls calls{fs};
  BufferPool pool;
};

TEST_F(BufferedFileTest, ASmallFileReadInPiecesCostsOneHostRead) {
  const std::string bytes = CountingBytes(2540);
  fs.AddFile("/a.zip", bytes);
  BufferedFile file(Open("/a.zip", kRead), BufferedFile::Mode::kReadAhead, pool);
  fs.ResetCalls();
  std::string all;
  // 2540 is no multiple of 30: the 85th read, at 2520, finds only 20 bytes buffered and has to ask
  // the host for more, which is the second host read.
  for (uint64_t at = 0; at < bytes.size(); at += 30) all += ReadAt(file, at, 30);
  EXPECT_EQ(all, bytes);
  // One read fills the buffer; the end shows as a read of nothing.
  EXPECT_EQ(fs.Calls(HostOp::kRead), 2u);
  // The descriptor starts at 0 and stands at 2540 after the fill, just where the second read wants
  // it, so nothing has to move it.
  EXPECT_EQ(fs.Calls(HostOp::kSeek), 0u);
  std::vector<uint8_t> piece(10);
  EXPECT_TRUE(file.ReadBuffered(100, piece));
  EXPECT_EQ(std::string(piece.begin(), piece.end()), bytes.substr(100, 10));
  // Bytes 2535 to 2539 are buffered, but a request for 10 is answered whole or not at all.
  EXPECT_FALSE(file.ReadBuffered(2535, piece)) << "past the end is not in the buffer";
}

TEST_F(BufferedFileTest, ReadsAnswerAsUnbufferedOnesWhateverTheHostReadsGive) {
  const std::string bytes = CountingBytes(200000);
  fs.AddFile("/big", bytes);
  for (size_t most : {0u, 1u, 13u, 4096u}) {
    fs.SetMaxReadBytes(most);
    BufferedFile ahead(Open("/big", kRead), BufferedFile::Mode::kReadAhead, pool);
    BufferedFile plain(Open("/big", kRead), BufferedFile::Mode::kPlain, pool);
    // Within the buffer, across its end, backwards, a read longer than the
    // buffer, and past the end of the file.
    for (const auto& [at, size] : std::vector<std::pair<uint64_t, size_t>>{
             {0, 30}, {65530, 20}, {10, 5}, {100, 70000}, {199990, 50}, {300000, 10}}) {
      // The start is clamped because substr throws when it lies beyond the string: 300000 becomes
      // 200000 and gives an empty text. At 199990 only 10 of the 50 bytes exist.
      EXPECT_EQ(ReadAt(ahead, at, size), bytes.substr(std::min<size_t>(at, bytes.size()), size))
          << most << " " << at;
      EXPECT_EQ(ReadAt(plain, at, size), ReadAt(ahead, at, size)) << most << " " << at;
    }
    ahead.DropReadAhead();
    EXPECT_FALSE(ahead.has_read_ahead());
  }
  EXPECT_GE(calls.looks, 1) << "other handles' collected bytes reach the host before a host read";
}

TEST_F(BufferedFileTest, WritesThatContinueOneAnotherAreCollectedAndWrittenInOne) {
  fs.Mount("/", {.capacity = uint64_t{64} << 20});
  BufferedFile file(Open("/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  fs.ResetCalls();
  const std::string chunk = CountingBytes(4096);
  for (uint64_t at = 0; at < 16 * 4096; at += 4096) {
    EXPECT_EQ(file.Write(calls, at, Bytes(chunk), UINT64_MAX).value(), 4096u);
  }
  EXPECT_TRUE(file.has_pending_writes());
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 0u);
  EXPECT_EQ(fs.Calls(HostOp::kReserve), 1u) << "space reserved once, 1 MiB ahead";
  EXPECT_TRUE(file.has_reservation());
  EXPECT_EQ(*fs.FreeBytes("/"), (uint64_t{64} << 20) - kReserveAhead);
  ASSERT_TRUE(file.Flush(calls).ok());
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 1u);
  EXPECT_EQ(fs.FileBytes("/copy")->size(), 16u * 4096u);
  // What the file did not fill is given back.
  EXPECT_TRUE(file.GiveBackReservation(fs));
  EXPECT_EQ(*fs.FreeBytes("/"), (uint64_t{64} << 20) - 16 * 4096);
  EXPECT_FALSE(file.has_reservation());
}

TEST_F(BufferedFileTest, AWriteElsewhereOrPastTheLimitGoesAtOnce) {
  BufferedFile file(Open("/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  ASSERT_EQ(file.Write(calls, 0, Bytes("aaaa"), UINT64_MAX).value(), 4u);
  fs.ResetCalls();
  // Not continuing the collected bytes: they go first, and this write is
  // collected in their place.
  ASSERT_EQ(file.Write(calls, 10, Bytes("bbbb"), UINT64_MAX).value(), 4u);
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 1u);
  EXPECT_TRUE(file.has_pending_writes());
  // Continuing them: collected with them.
  ASSERT_EQ(file.Write(calls, 14, Bytes("cc"), UINT64_MAX).value(), 2u);
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 1u);
  // A write that would pass the file-size limit goes at once, after the
  // bytes collected, and stores what fits.
  EXPECT_EQ(file.Write(calls, 16, Bytes("dddd"), 18).value(), 4u) << "the fake has no limit";
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 3u);
  fs.SetFileSizeLimit(22);
  EXPECT_EQ(file.Write(calls, 20, Bytes("eeee"), 22).value(), 2u);
  ASSERT_TRUE(file.Flush(calls).ok());
  EXPECT_EQ(*fs.FileBytes("/copy"), std::string("aaaa") + std::string(6, '\0') + "bbbbccddddee");
}

TEST_F(BufferedFileTest, AFullDiskRefusesTheReservationAndTheWriteStoresWhatFits) {
  fs.AddDir("/small");
  fs.Mount("/small", {.capacity = 10000});
  BufferedFile file(Open("/small/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  const std::string chunk = CountingBytes(4096);
  EXPECT_EQ(file.Write(calls, 0, Bytes(chunk), UINT64_MAX).value(), 4096u);
  EXPECT_EQ(file.Write(calls, 4096, Bytes(chunk), UINT64_MAX).value(), 4096u);
  EXPECT_EQ(file.Write(calls, 8192, Bytes(chunk), UINT64_MAX).value(), 10000u - 8192u);
  EXPECT_GE(calls.give_backs, 1) << "reserved space is given back before the short write";
  EXPECT_EQ(fs.FileBytes("/small/copy")->size(), 10000u);
}

TEST_F(BufferedFileTest, WithoutReservationsEveryWriteGoesAtOnce) {
  fs.AddDir("/nfs");
  fs.Mount("/nfs", {.no_reserve = true});
  BufferedFile file(Open("/nfs/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  fs.ResetCalls();
  for (uint64_t at = 0; at < 3; ++at) {
    EXPECT_EQ(file.Write(calls, at, Bytes("x"), UINT64_MAX).value(), 1u);
  }
  EXPECT_EQ(fs.Calls(HostOp::kWrite), 3u);
  EXPECT_EQ(fs.Calls(HostOp::kReserve), 1u) << "asked once";
  EXPECT_FALSE(file.has_pending_writes());
}

TEST_F(BufferedFileTest, AQuietFlushThatFailsIsReportedByTheNextFlush) {
  BufferedFile file(Open("/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  ASSERT_EQ(file.Write(calls, 0, Bytes("late"), UINT64_MAX).value(), 4u);
  fs.FailNext(HostOp::kWrite, EIO);
  file.FlushQuietly(fs);
  EXPECT_TRUE(file.has_pending_writes()) << "kept";
  EXPECT_FALSE(file.can_flush_quietly()) << "until its own call reports the error";
  EXPECT_EQ(file.Flush(calls).error(), EIO);
  EXPECT_EQ(calls.taken, std::vector<int>{EIO});
  EXPECT_FALSE(file.has_pending_writes()) << "given up once reported";
  EXPECT_EQ(*fs.FileBytes("/copy"), "");
}

TEST_F(BufferedFileTest, TheEndIsWhereEveryWriteHasPutIt) {
  BufferedFile file(Open("/copy", kRead | kWrite | kCreate), BufferedFile::Mode::kWriteBehind,
                    pool);
  ASSERT_EQ(file.Write(calls, 0, Bytes("12345"), UINT64_MAX).value(), 5u);
  const int looks = calls.looks;
  EXPECT_EQ(file.SeekEnd(calls).value(), 5);
  EXPECT_EQ(calls.looks, looks + 1);
  EXPECT_FALSE(file.has_pending_writes());
}

// Short host reads are read on; each host read says whether it starts
// before the size at the open, where no bytes would be a fault: every one
// but the read at that size, which finds the end.
TEST_F(BufferedFileTest, EachHostReadSaysWhetherItStartsBeforeTheSizeAtTheOpen) {
  fs.AddFile("/a", CountingBytes(100));
  fs.SetMaxReadBytes(30);
  for (BufferedFile::Mode mode : {BufferedFile::Mode::kReadAhead, BufferedFile::Mode::kPlain}) {
    BufferedFile file(Open("/a", kRead), mode, pool);
    file.SetSizeAtOpen(100);
    calls.reads_before_end.clear();
    EXPECT_EQ(ReadAt(file, 0, 150), CountingBytes(100));
    EXPECT_EQ(calls.reads_before_end, (std::vector<bool>{true, true, true, true, false}));
  }
}

TEST_F(BufferedFileTest, AFailedHostReadIsTheReadsAnswer) {
  fs.AddFile("/a", "archive");
  BufferedFile file(Open("/a", kRead), BufferedFile::Mode::kReadAhead, pool);
  fs.FailNext(HostOp::kRead, EIO);
  std::vector<uint8_t> out(4);
  EXPECT_EQ(file.Read(calls, 0, out).error(), EIO);
  // The failed read must leave nothing behind that passes for file content, and the descriptor's
  // position counts as unknown after it.
  EXPECT_EQ(ReadAt(file, 0, 4), "arch") << "and the next read reads";
}

}  // namespace
}  // namespace platform
