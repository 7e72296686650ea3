// The forwarding base passes each host call on as itself, with its
// arguments, and answers what the host behind it answered: shown over the
// fake host, whose log names each call it gets.
#include "testing/forwarding_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "testing/fake/fake_fs.h"
#include "testing/fake/trace.h"

namespace platform::testing {
namespace {

using namespace host_open;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What a call answered, in short: "ok", "errno N", or the value.
std::string Said(const HostStatus& status) {
  return status.ok() ? "ok" : "errno " + std::to_string(status.error());
}
template <class T>
std::string Said(const HostResult<T>& result) {
  if (!result.ok()) return "errno " + std::to_string(result.error());
  if constexpr (std::is_same_v<T, bool>) {
    return result.value() ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(result.value());
  } else {
    return "ok";
  }
}

// A fake host with what the calls act on, and descriptors open on it.
struct Arranged {
  Arranged() {
    fake.AddFile("/d/f", "abcdef");
    fake.AddFile("/d/gone", "");
    fake.AddFile("/d/from", "moved");
    fake.SetDefaultAcl("/d", true);
    reading = fake.Open("/d/f", kRead, 0).value();
    writing = fake.Open("/d/w", kRead | kWrite | kCreate, 0644).value();
    dir = fake.OpenDirectory("/d").value();
    fake.ResetCalls();
    fake.RecordCalls(true);
  }
  FakeFs fake;
  ForwardingFs fs{fake};
  int reading = -1;
  int writing = -1;
  int dir = -1;
};

struct Row {
  HostOp op;
  std::function<std::string(Arranged&)> call;
  std::string answer;  // what the call answered, and what it did where it shows
  std::string logged;  // the one call the fake was given, as its log shows it
};

// Every host operation, passed on once: the fake is given that one call,
// with the path (and for a rename the other name) it was made with, and
// the answer and the change are the fake's own.
TEST(ForwardingFsTest, EveryCallReachesTheHostBehindAsItself) {
  const std::vector<Row> rows = {
      {HostOp::kOpen,
       [](Arranged& a) {
         auto fd = a.fs.Open("/d/new", kWrite | kCreate | kExclusive, 0600);
         return Said(fd) + " " + std::to_string(a.fake.StatOf("/d/new")->mode);
       },
       "6 " + std::to_string(0600), "Open /d/new"},
      {HostOp::kRead,
       [](Arranged& a) {
         uint8_t buffer[4];
         auto n = a.fs.Read(a.reading, buffer);
         return Said(n) + " " + std::string(buffer, buffer + n.value());
       },
       "4 abcd", "Read /d/f"},
      {HostOp::kWrite,
       [](Arranged& a) {
         const std::string said = Said(a.fs.Write(a.writing, Bytes("xyz")));
         return said + " " + *a.fake.FileBytes("/d/w");
       },
       "3 xyz", "Write /d/w"},
      {HostOp::kSeek, [](Arranged& a) { return Said(a.fs.Seek(a.reading, -2, SEEK_END)); }, "4",
       "Seek /d/f"},
      {HostOp::kSync, [](Arranged& a) { return Said(a.fs.Sync(a.writing)); }, "ok", "Sync /d/w"},
      {HostOp::kClose,
       [](Arranged& a) {
         const std::string said = Said(a.fs.Close(a.reading));
         return said + " [" + a.fake.DescriptorPath(a.reading) + "]";
       },
       "ok []", "Close /d/f"},
      {HostOp::kFileStat,
       [](Arranged& a) { return std::to_string(a.fs.FileStat(a.reading).value().size); }, "6",
       "FileStat /d/f"},
      {HostOp::kSetModificationTime,
       [](Arranged& a) {
         const std::string said = Said(a.fs.SetModificationTime(a.writing, 100, 7));
         const HostStat st = *a.fake.StatOf("/d/w");
         return said + " " + std::to_string(st.mtime_seconds) + "." +
                std::to_string(st.mtime_nanoseconds);
       },
       "ok 100.7", "SetModificationTime /d/w"},
      {HostOp::kLockShared, [](Arranged& a) { return Said(a.fs.LockShared(a.reading)); }, "ok",
       "LockShared /d/f"},
      {HostOp::kLockedByOther, [](Arranged& a) { return Said(a.fs.LockedByOther(a.reading)); },
       "false", "LockedByOther /d/f"},
      {HostOp::kTakeReadLease,
       [](Arranged& a) {
         const std::string said = Said(a.fs.TakeReadLease(a.reading));
         return said + " " + std::to_string(a.fake.LeasesHeld());
       },
       "ok 1", "TakeReadLease /d/f"},
      {HostOp::kLockOpenFile, [](Arranged& a) { return Said(a.fs.LockOpenFile(a.reading)); }, "ok",
       "LockOpenFile /d/f"},
      {HostOp::kLockedByAnotherOpenFile,
       [](Arranged& a) { return Said(a.fs.LockedByAnotherOpenFile(a.reading)); }, "false",
       "LockedByAnotherOpenFile /d/f"},
      {HostOp::kFlockShared, [](Arranged& a) { return Said(a.fs.FlockShared(a.reading)); }, "ok",
       "FlockShared /d/f"},
      {HostOp::kRemoveAccessAcl,
       [](Arranged& a) {
         const std::string said = Said(a.fs.RemoveAccessAcl(a.writing));
         return said + " " + (a.fake.HasAccessAcl("/d/w") ? "kept" : "removed");
       },
       "ok removed", "RemoveAccessAcl /d/w"},
      {HostOp::kSetMode,
       [](Arranged& a) {
         const std::string said = Said(a.fs.SetMode(a.writing, 0640));
         return said + " " + std::to_string(a.fake.StatOf("/d/w")->mode);
       },
       "ok " + std::to_string(0640), "SetMode /d/w"},
      {HostOp::kSetOwner,
       [](Arranged& a) {
         const std::string said = Said(a.fs.SetOwner(a.writing, 5, 6));
         const HostStat st = *a.fake.StatOf("/d/w");
         return said + " " + std::to_string(st.uid) + ":" + std::to_string(st.gid);
       },
       "ok 5:6", "SetOwner /d/w"},
      {HostOp::kReserve,
       [](Arranged& a) {
         a.fake.Mount("/d", {.capacity = 1000});
         const std::string said = Said(a.fs.Reserve(a.writing, 100, 300));
         return said + " " + std::to_string(*a.fake.FreeBytes("/d/w"));
       },
       // The mount holds "abcdef" and "moved" (11 bytes); the reservation
       // takes the file up to byte 400.
       "ok 589", "Reserve /d/w"},
      {HostOp::kTruncate,
       [](Arranged& a) {
         const std::string said = Said(a.fs.Truncate(a.writing, 3));
         return said + " " + std::to_string(a.fake.FileBytes("/d/w")->size());
       },
       "ok 3", "Truncate /d/w"},
      {HostOp::kStat, [](Arranged& a) { return std::to_string(a.fs.Stat("/d/f").value().size); },
       "6", "Stat /d/f"},
      {HostOp::kListDir,
       [](Arranged& a) { return std::to_string(a.fs.ListDir("/d").value().size()); }, "4",
       "ListDir /d"},
      {HostOp::kUnlink,
       [](Arranged& a) {
         const std::string said = Said(a.fs.Unlink("/d/gone"));
         return said + " " + (a.fake.Exists("/d/gone") ? "kept" : "gone");
       },
       "ok gone", "Unlink /d/gone"},
      {HostOp::kMakeDir,
       [](Arranged& a) {
         const std::string said = Said(a.fs.MakeDir("/d/sub", 0700));
         return said + " " + std::to_string(a.fake.StatOf("/d/sub")->mode);
       },
       "ok " + std::to_string(0700), "MakeDir /d/sub"},
      {HostOp::kRename,
       [](Arranged& a) {
         const std::string said = Said(a.fs.Rename("/d/from", "/d/f", false));
         return said + " " + *a.fake.FileBytes("/d/f");
       },
       "errno " + std::to_string(EEXIST) + " abcdef", "Rename /d/from -> /d/f"},
      {HostOp::kSyncDir, [](Arranged& a) { return Said(a.fs.SyncDir("/d")); }, "ok", "SyncDir /d"},
      {HostOp::kOpenDirectory, [](Arranged& a) { return Said(a.fs.OpenDirectory("/d")); }, "6",
       "OpenDirectory /d"},
      {HostOp::kOpenAt,
       [](Arranged& a) {
         const std::string said = Said(a.fs.OpenAt(a.dir, "made", kWrite | kCreate, 0600));
         return said + " " + std::to_string(a.fake.StatOf("/d/made")->mode);
       },
       "6 " + std::to_string(0600), "OpenAt /d/made"},
      {HostOp::kStatAt,
       [](Arranged& a) { return std::to_string(a.fs.StatAt(a.dir, "f").value().size); }, "6",
       "StatAt /d/f"},
      {HostOp::kUnlinkAt,
       [](Arranged& a) {
         const std::string said = Said(a.fs.UnlinkAt(a.dir, "gone"));
         return said + " " + (a.fake.Exists("/d/gone") ? "kept" : "gone");
       },
       "ok gone", "UnlinkAt /d/gone"},
      {HostOp::kRenameAt,
       [](Arranged& a) {
         const std::string said = Said(a.fs.RenameAt(a.dir, "from", "f", true));
         return said + " " + *a.fake.FileBytes("/d/f");
       },
       "ok moved", "RenameAt /d/from -> /d/f"},
      {HostOp::kWorkingDirectory, [](Arranged& a) { return a.fs.WorkingDirectory(); }, "/",
       "WorkingDirectory /"},
  };
  // One row for each operation of the list HostOp is made from.
  for (size_t i = 0; i < kHostOpCount; ++i) {
    const auto op = static_cast<HostOp>(i);
    SCOPED_TRACE(HostOpName(op));
    const auto row =
        std::find_if(rows.begin(), rows.end(), [op](const Row& r) { return r.op == op; });
    if (row == rows.end()) {
      ADD_FAILURE() << "no row passes this call on";
      continue;
    }
    Arranged arranged;
    EXPECT_EQ(row->call(arranged), row->answer);
    const std::vector<CallRecord> calls = arranged.fake.RecordedCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].IsHost(op));
    EXPECT_EQ(std::string(HostOpName(op)) + " " + calls[0].arguments, row->logged);
  }
}

// The two calls that are no host operation of their own: the listing
// passed on entry by entry is the host's own (the fake's counts as its
// ListDir), and the size limit is the host's.
TEST(ForwardingFsTest, TheListingByEntryAndTheSizeLimitAreTheHostsBehind) {
  Arranged arranged;
  arranged.fake.SetFileSizeLimit(12345);
  std::vector<std::string> names;
  EXPECT_TRUE(arranged.fs
                  .ListDirEach("/d", [&names](std::string_view name,
                                              HostFileType) { names.emplace_back(name); })
                  .ok());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "gone", "from", "w"}));
  EXPECT_EQ(arranged.fake.Calls(HostOp::kListDir), 1u);
  EXPECT_EQ(arranged.fs.FileSizeLimit(), 12345u);
  EXPECT_EQ(arranged.fake.TotalCalls(), 1u);
}

// A stand-in overrides only the call it changes; every other call still
// reaches the host behind it.
TEST(ForwardingFsTest, AStandInChangesOnlyTheCallItOverrides) {
  class FailingStat final : public ForwardingFs {
   public:
    using ForwardingFs::ForwardingFs;
    HostResult<HostStat> Stat(const std::string&) override {
      return HostResult<HostStat>::Error(EIO);
    }
  };
  FakeFs fake;
  fake.AddFile("/d/f", "abc");
  FailingStat fs(fake);
  EXPECT_EQ(fs.Stat("/d/f").error(), EIO);
  EXPECT_EQ(fake.Calls(HostOp::kStat), 0u);
  const int fd = fs.Open("/d/f", kRead, 0).value();
  EXPECT_EQ(fs.FileStat(fd).value().size, 3u);
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(fake.TotalCalls(), 3u);
}

}  // namespace
}  // namespace platform::testing
