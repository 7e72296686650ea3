// Write-behind on the fake host: the writes of a handle that created its
// file are collected and written in few host writes, and every DOS call
// answers as it does where the disk cannot reserve space and each write
// goes to the host at once.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/linux_front.h"
#include "testing/fake_disk.h"

namespace platform {
namespace {

// The span only borrows the string's bytes. A temporary passed as the argument lives until the end
// of the full call expression, which covers its use as a Write argument, but the span must not be
// stored.
std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// A short form of many bytes: their count and an FNV-1a hash.
std::string Digest(std::string_view bytes) {
  uint64_t hash = 14695981039346656037u;
  // The cast keeps a negative char from being sign-extended to 64 bits, which would flip the upper
  // bits of the hash as well.
  for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211u;
  return std::to_string(bytes.size()) + " bytes #" + std::to_string(hash % 1000000007u);
}

// Failures and values get different text, so an error 5 and a count of 5 cannot look equal in the
// log. A DosFileTime has two fields and is written as date/time; the other types must be ones
// std::to_string accepts.
template <class T>
std::string Answer(const DosResult<T>& result) {
  if (!result.ok()) return "error " + std::to_string(result.error());
  if constexpr (std::is_same_v<T, DosFileTime>) {
    return std::to_string(result.value().date) + "/" + std::to_string(result.value().time);
  } else {
    return std::to_string(result.value());
  }
}
std::string Answer(const DosStatus& status) { return "status " + std::to_string(status.error()); }

// One run of a scenario on drive D: (a disk of `capacity` bytes at /d),
// which reserves space or cannot; every answer goes into the log.
class DiskRun {
 public:
  // The disk and the variable that maps D: to it are in place before Start. Only no_reserve
  // differs between two runs of one capacity, so a difference in their logs comes from reserving
  // and collecting.
  DiskRun(bool reserving, std::optional<uint64_t> capacity) {
    fake_.fs.AddDir("/d");
    fake_.fs.Mount("/d", {.capacity = capacity, .no_reserve = !reserving});
    fake_.process.environment["ZSIFT_DRIVE_D"] = "/d";
    fake_.Start();
  }

  FileServices& files() { return fake_.machine().Files(); }
  FakeFs& fs() { return fake_.fs; }

  // Handles by the scenario's own numbers, so that both runs name the same.
  void Create(size_t slot, const char* name) {
    // A create that fails leaves 0 in the slot. The later steps still make their calls with it, so
    // the two runs go through the same sequence even on a disk too small for the scenario.
    auto h = files().Create(name, 0);
    Note("create", h);
    handles_[slot] = h.ok() ? h.value() : 0;
  }
  void Open(size_t slot, const char* name, OpenMode mode) {
    auto h = files().Open(name, mode);
    Note("open", h);
    handles_[slot] = h.ok() ? h.value() : 0;
  }
  void Write(size_t slot, size_t size, char seed) {
    std::string bytes(size, '\0');
    // The pattern repeats every 61 bytes, and 4096 = 67 * 61 + 9, so a 4096-byte block shifted by
    // a block's part changes the digest. With seed 'z' the sum reaches 122 + 60 = 182; it is
    // formed as an int and then narrowed to a char.
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>(seed + static_cast<char>(i % 61));
    Note("write " + std::to_string(size), files().Write(handles_[slot], Span(bytes)));
  }
  // The digest covers only the bytes the call says it read, so a short read is compared by count
  // and by content.
  void Read(size_t slot, size_t size) {
    std::vector<uint8_t> buffer(size);
    auto got = files().Read(handles_[slot], buffer);
    Note("read", got);
    if (got.ok()) {
      log_ += Digest(std::string_view(reinterpret_cast<const char*>(buffer.data()), got.value()));
      log_ += "\n";
    }
  }
  void Seek(size_t slot, int32_t offset, SeekOrigin origin) {
    Note("seek", files().Seek(handles_[slot], offset, origin));
  }
  void Time(size_t slot) { Note("time", files().GetFileTime(handles_[slot])); }
  void Close(size_t slot) { Note("close", files().Close(handles_[slot])); }
  void Found(const char* search_name) {
    std::array<uint8_t, kSearchRecordSize> record{};
    DirectoryServices& dirs = fake_.machine().Directories();
    // The record is a local, so the address set here is good only until Found returns. A search
    // made elsewhere has to set its own DTA first.
    dirs.SetDta(record.data());
    DosStatus status = dirs.FindFirst(search_name, 0);
    log_ += "find " + Answer(status);
    if (status.ok()) {
      uint32_t size = 0;
      // The size is stored low byte first, so the loop goes from byte 3 down to byte 0: 10 27 00
      // 00 (hex) gives 0x2710 = 10000.
      for (size_t i = 4; i-- > 0;) size = size << 8 | record[search_record::kSize + i];
      log_ += " size " + std::to_string(size);
    }
    log_ += "\n";
  }

  // What the disk holds in the end, and what it has left.
  std::string Disk() {
    // Called after the steps have closed their handles, so space that a close failed to give back
    // shows up as a different "free" line. That line is left out when the fake reports no free
    // size.
    std::string all;
    for (const std::string& name : fs().Names("/d")) {
      all += name + ": " + Digest(fs().FileBytes("/d/" + name).value_or("")) + "\n";
    }
    if (auto free = fs().FreeBytes("/d")) all += "free " + std::to_string(*free) + "\n";
    return all;
  }
  const std::string& log() const { return log_; }

 private:
  template <class T>
  void Note(const std::string& what, const T& answer) {
    log_ += what + " " + Answer(answer) + "\n";
  }

  FakeDos fake_;
  // Four slots, each 0 until a create or open fills it. A slot may be used again after its close.
  std::array<DosHandle, 4> handles_{};
  std::string log_;
};

struct Scenario {
  const char* name;
  std::function<void(DiskRun&)> steps;
};

const Scenario kScenarios[] = {
    {"a copy in 4096-byte writes",
     [](DiskRun& r) {
       r.Create(0, "D:\\A.$00");
       // The seed runs from 'a' to 't' and then starts over, so two neighbouring blocks written in
       // the wrong order change the digest. With the last 100 bytes the file has 163940 bytes.
       for (int i = 0; i < 40; ++i) r.Write(0, 4096, static_cast<char>('a' + i % 20));
       r.Write(0, 100, 'z');
       r.Close(0);
     }},
    {"writes of every size, a write of nothing and one past 64 KiB",
     [](DiskRun& r) {
       r.Create(0, "D:\\SIZES.ZIP");
       // 65535 is the largest count that fits in 16 bits, and 70000 lies past it. The write of
       // nothing comes at the end of the bytes written so far, where setting the size to the
       // position must not lose the 3001 collected bytes.
       for (size_t size : {3000u, 1u, 0u, 65535u, 70000u, 4096u, 61440u, 7u}) r.Write(0, size, 'k');
       r.Close(0);
     }},
    {"seeks between the writes, past the end too",
     [](DiskRun& r) {
       r.Create(0, "D:\\SEEK.ZIP");
       r.Write(0, 5000, 'a');
       r.Seek(0, 100, SeekOrigin::kStart);
       r.Write(0, 50, 'b');
       // With room on the disk, the position goes from 150 to 10150 and the next write ends at
       // 10160. Three back from that end is 10157, so the last write makes the size 10162. The
       // seek from the end is right only if it counts collected bytes.
       r.Seek(0, 10000, SeekOrigin::kCurrent);
       r.Write(0, 10, 'c');
       r.Seek(0, -3, SeekOrigin::kEnd);
       r.Write(0, 5, 'd');
       r.Seek(0, 0, SeekOrigin::kStart);
       r.Read(0, 20000);
       r.Time(0);
       r.Close(0);
     }},
    {"another handle reads what was just written; the search and the end see it",
     [](DiskRun& r) {
       r.Create(0, "D:\\SHARED.ZIP");
       r.Write(0, 4096, 'a');
       r.Open(1, "D:\\SHARED.ZIP", OpenMode::kRead);
       r.Read(1, 10);
       r.Write(0, 4096, 'b');
       // The reader stands at 10 and the writer has written 8192 bytes, so 8182 are there to be
       // read on a disk with room. Bytes still collected for the other handle must be among them.
       r.Read(1, 9000);
       r.Write(0, 20, 'c');
       r.Found("D:\\SHARED.ZIP");
       r.Write(0, 20, 'd');
       r.Seek(0, 0, SeekOrigin::kEnd);
       r.Write(0, 30, 'e');
       r.Time(0);
       r.Close(1);
       r.Close(0);
     }},
    {"the file is created again while a handle on it has collected writes",
     [](DiskRun& r) {
       r.Create(0, "D:\\AGAIN.ZIP");
       r.Write(0, 5000, 'a');
       // Without collecting, the 5000 bytes are in the file before this create empties it.
       // Collected bytes that reached the host after the create would bring them back. Slot 0
       // keeps its own position and writes on from there.
       r.Create(1, "D:\\AGAIN.ZIP");
       r.Write(0, 100, 'b');
       r.Write(1, 10, 'c');
       r.Close(0);
       r.Close(1);
     }},
    {"a handle that opened its file writes beside one that has collected writes",
     [](DiskRun& r) {
       r.Create(0, "D:\\ONE.ZIP");
       r.Write(0, 100, 'a');
       r.Close(0);
       r.Create(1, "D:\\TWO.ZIP");
       r.Write(1, 3000, 'b');
       // This handle opened its file, so its writes are not collected. They compete for room with
       // whatever is reserved for TWO.ZIP: on the disk of 130000 bytes the 163840 written here
       // cannot fit, and the short count must come at the same write in both runs.
       r.Open(0, "D:\\ONE.ZIP", OpenMode::kWrite);
       r.Seek(0, 0, SeekOrigin::kEnd);
       for (int i = 0; i < 40; ++i) r.Write(0, 4096, 'c');
       r.Write(1, 3000, 'd');
       r.Close(0);
       r.Close(1);
     }},
    {"two files written in turn",
     [](DiskRun& r) {
       r.Create(0, "D:\\ONE.ZIP");
       r.Create(1, "D:\\TWO.ZIP");
       for (int i = 0; i < 30; ++i) {
         r.Write(0, 4096, 'a');
         r.Write(1, 3000, 'b');
       }
       // The rounds ask for 30 * 7096 = 212880 bytes, more than the disk of 200000 holds. The
       // close of one file comes before the last byte of the other, so space given back in between
       // must not change the answer.
       r.Close(1);
       r.Write(0, 1, 'c');
       r.Close(0);
     }},
};

TEST(WriteBehindTest, EveryAnswerAndEveryByteAsWithoutIt) {
  // No scenario asks for more than 212881 bytes, so the two largest disks hold them all and the
  // smaller ones fill up at different points. With 5000, for instance, the second 4096-byte write
  // has 904 bytes left.
  const std::optional<uint64_t> kCapacities[] = {std::nullopt, 10,     5000,    70000,
                                                 130000,       200000, 1100000, 2 << 20};
  for (const Scenario& scenario : kScenarios) {
    for (const auto& capacity : kCapacities) {
      SCOPED_TRACE(std::string(scenario.name) + ", disk of " +
                   (capacity ? std::to_string(*capacity) : std::string("any size")));
      DiskRun collecting(true, capacity);
      scenario.steps(collecting);
      DiskRun direct(false, capacity);
      scenario.steps(direct);
      EXPECT_EQ(collecting.log(), direct.log());
      EXPECT_EQ(collecting.Disk(), direct.Disk());
    }
  }
}

TEST(WriteBehindTest, ACopyTakesOneHostWritePer64KiB) {
  DiskRun collecting(true, std::nullopt);
  // Clears what the start of the machine called, so the counts below belong to the scenario alone.
  collecting.fs().ResetCalls();
  kScenarios[0].steps(collecting);
  // 40 writes of 4096 bytes and one of 100: 160 KiB and a little.
  EXPECT_EQ(collecting.fs().Calls(HostOp::kWrite), 3u);
  EXPECT_EQ(collecting.fs().Calls(HostOp::kReserve), 1u);
  EXPECT_EQ(collecting.fs().Calls(HostOp::kSeek), 0u);

  DiskRun direct(false, std::nullopt);
  direct.fs().ResetCalls();
  kScenarios[0].steps(direct);
  EXPECT_EQ(direct.fs().Calls(HostOp::kWrite), 41u);
  EXPECT_EQ(direct.fs().Calls(HostOp::kReserve), 1u) << "a disk that cannot is asked once";
}

TEST(WriteBehindTest, TheCloseGivesBackTheSpaceTheFileDidNotFill) {
  DiskRun r(true, 4 << 20);
  r.Create(0, "D:\\A.ZIP");
  r.Write(0, 10, 'a');
  // Both free sizes are taken on a 4 MiB disk: during the write more than the 10 bytes is gone,
  // after the close exactly 10.
  EXPECT_LT(*r.fs().FreeBytes("/d"), uint64_t{4 << 20} - 10) << "space is reserved ahead";
  r.Close(0);
  EXPECT_EQ(*r.fs().FreeBytes("/d"), uint64_t{4 << 20} - 10);
  EXPECT_EQ(r.fs().FileBytes("/d/A.ZIP")->size(), 10u);
}

TEST(WriteBehindTest, AFailedWriteOfCollectedBytesIsReportedByTheWritingHandle) {
  DiskRun r(true, std::nullopt);
  r.Create(0, "D:\\A.ZIP");
  r.Write(0, 4096, 'a');
  r.Open(1, "D:\\A.ZIP", OpenMode::kRead);
  // The reader's read has the writer's bytes written first; the host fails
  // that write, and the reader reads what the file holds.
  r.fs().FailNth(HostOp::kWrite, "/d/A.ZIP", 1, EIO);
  // The failure is set up just before this read, when the 4096 bytes have been answered as written
  // but not yet sent to the host. The first host write to the file is therefore the one the read
  // causes.
  r.Read(1, 10);
  // The writer's next call reports it: the layer's own handler fails it.
  r.Write(0, 10, 'b');
  r.Close(1);
  r.Close(0);
  EXPECT_EQ(r.log(),
            "create 5\n"
            "write 4096 4096\n"
            "open 6\n"
            "read 0\n" +
                Digest("") +
                "\n"
                "write 10 error 83\n"
                "close status 0\n"
                "close status 0\n");
  // The 4096 collected bytes are dropped and not tried again, and the 10 bytes of the refused
  // write are not stored either. The error is given once, so the writer's close succeeds.
  EXPECT_EQ(r.fs().FileBytes("/d/A.ZIP"), "");
}

TEST(WriteBehindTest, AMachineThatGoesWritesWhatItCollected) {
  FakeFs fs;
  FakeProcess process;
  process.fs = &fs;
  fs.AddDir("/d");
  process.environment["ZSIFT_DRIVE_D"] = "/d";
  {
    // The front is built by hand in a block of its own, and fs and process outlive it. Leaving the
    // block without a Close is the point: the front's end must write the bytes and close the host
    // file.
    front::LinuxFront front(fs, process);
    DosMachine& machine = front.machine();
    auto handle = machine.Files().Create("D:\\A.ZIP", 0);
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(machine.Files().Write(handle.value(), Span("collected")).value(), 9);
    EXPECT_EQ(fs.FileBytes("/d/A.ZIP"), "");
  }
  EXPECT_EQ(fs.FileBytes("/d/A.ZIP"), "collected");
  EXPECT_EQ(fs.OpenFileCount(), 0);
}

}  // namespace
}  // namespace platform
