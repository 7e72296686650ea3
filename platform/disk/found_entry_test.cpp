#include "platform/disk/found_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

HostStat StatOf(uint64_t inode) {
  HostStat stat;
  stat.type = HostFileType::kRegular;
  stat.inode = inode;
  return stat;
}

TEST(FoundEntryTest, NamesAreBuiltFromTheSearchsPartsAndKeptPerSearch) {
  FoundEntry found;
  EXPECT_EQ(found.Look(1, "/srv/in", "d:\\", "D:\\", "a.zip"), "/srv/in/a.zip");
  found.Show(StatOf(7), "A.ZIP", HostFileType::kRegular, 3, 5);
  EXPECT_EQ(found.dos_name(), "d:\\A.ZIP");
  EXPECT_EQ(found.key(), "D:\\A.ZIP");
  EXPECT_EQ(found.stat().inode, 7u);
  EXPECT_EQ(found.drive(), 3);
  EXPECT_EQ(found.search_id(), 1u);
  // The next entry of the same search keeps the directory's part (the
  // prefixes given are not read again).
  EXPECT_EQ(found.Look(1, "unused", "unused", "unused", "longer.zip"), "/srv/in/longer.zip");
  found.Show(StatOf(8), "LONGER.ZIP", HostFileType::kRegular, 3, 5);
  EXPECT_EQ(found.dos_name(), "d:\\LONGER.ZIP");
  EXPECT_EQ(found.key(), "D:\\LONGER.ZIP");
  // Another search builds its own; the root has no doubled "/".
  EXPECT_EQ(found.Look(2, "/", "C:\\", "C:\\", "B.ZIP"), "/B.ZIP");
  found.Show(StatOf(9), "B.ZIP", HostFileType::kUnknown, 2, FoundEntry::kNoEpoch);
  EXPECT_EQ(found.dos_name(), "C:\\B.ZIP");
  EXPECT_EQ(found.type(), HostFileType::kUnknown);
}

TEST(FoundEntryTest, AnOpenTakesTheEntryOnceByItsShownNameAtItsEpoch) {
  FoundEntry found;
  EXPECT_FALSE(found.TakesName("", FoundEntry::kNoEpoch));
  found.Look(1, "/in", "D:\\", "D:\\", "a.zip");
  // Looked at, not shown: no open takes it.
  EXPECT_FALSE(found.IsAt("/in/a.zip"));
  found.Show(StatOf(7), "A.ZIP", HostFileType::kRegular, 3, 40);
  EXPECT_TRUE(found.TakesName("D:\\A.ZIP", 40));
  EXPECT_FALSE(found.TakesName("D:\\A.ZIP", 41));  // something a resolution reads changed
  EXPECT_FALSE(found.TakesName("d:\\a.zip", 40));  // another spelling resolves anew
  EXPECT_TRUE(found.IsAt("/in/a.zip"));
  EXPECT_TRUE(found.ShownUnder("D:\\A.ZIP", "/in/a.zip"));
  EXPECT_FALSE(found.ShownUnder("D:\\A.ZIP", "/in/b.zip"));
  found.Used();
  EXPECT_FALSE(found.TakesName("D:\\A.ZIP", 40));
  EXPECT_FALSE(found.IsAt("/in/a.zip"));
  // Shown without a known epoch: its name must be resolved, but a name that
  // resolves to it still takes the search's stat.
  found.Look(1, "/in", "D:\\", "D:\\", "b.zip");
  found.Show(StatOf(8), "B.ZIP", HostFileType::kRegular, 3, FoundEntry::kNoEpoch);
  EXPECT_FALSE(found.TakesName("D:\\B.ZIP", FoundEntry::kNoEpoch));
  EXPECT_TRUE(found.IsAt("/in/b.zip"));
}

}  // namespace
}  // namespace platform
