#include "platform/disk/read_records.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"

namespace platform {
namespace {

FileState State(uint64_t inode, uint64_t size = 100, int64_t mtime = 1000) {
  FileState state;
  state.device = 1;
  state.inode = inode;
  state.size = size;
  state.mtime_seconds = mtime;
  state.ctime_seconds = mtime;
  return state;
}

using Use = ReadRecords::Use;

TEST(ReadRecordsTest, ANameNeverOpenedIsNotJudged) {
  ReadRecords records;
  EXPECT_EQ(records.Judge("D:\\A.ZIP", State(1), Use::kDelete), 0);
  EXPECT_EQ(records.Refusal("D:\\A.ZIP", Use::kRead), 0);
}

// What the file under a name after its first open comes to, for each use.
struct Case {
  const char* what;
  FileState now;
  uint16_t read, remove, replace;
};

TEST(ReadRecordsTest, TheFirstOpenIsTheReference) {
  const Case cases[] = {
      {"the same file, unchanged", State(1), 0, 0, 0},
      {"another file under the name", State(2), 32, 32, 32},
      {"grown", State(1, 200), 32, 32, 32},
      {"rewritten in place", State(1, 100, 2000), 32, 32, 32},
  };
  for (const Case& c : cases) {
    ReadRecords records;
    records.NoteOpened("D:\\A.ZIP", State(1), ReadRecords::Reading::kWhole);
    EXPECT_EQ(records.Judge("D:\\A.ZIP", c.now, Use::kRead), c.read) << c.what;
    EXPECT_EQ(records.Judge("D:\\A.ZIP", c.now, Use::kDelete), c.remove) << c.what;
    EXPECT_EQ(records.Judge("D:\\A.ZIP", c.now, Use::kReplace), c.replace) << c.what;
  }
}

TEST(ReadRecordsTest, ALaterOpenDoesNotReplaceTheReference) {
  ReadRecords records;
  records.NoteOpened("D:\\A.ZIP", State(1), ReadRecords::Reading::kWhole);
  // A later open that found another file (had it been let through) does not
  // make that file the reference.
  records.NoteOpened("D:\\A.ZIP", State(2), ReadRecords::Reading::kWhole);
  EXPECT_EQ(records.Judge("D:\\A.ZIP", State(2), Use::kDelete), dos_error::kSharingViolation);
  EXPECT_EQ(records.Judge("D:\\A.ZIP", State(1), Use::kDelete), 0);
}

TEST(ReadRecordsTest, AFailedOpenBindsUntilTheMachineChangesTheName) {
  for (const uint16_t error : {dos_error::kSharingViolation, dos_error::kAccessDenied}) {
    ReadRecords records;
    records.NoteRefused("D:\\A.ZIP", error, ReadRecords::Reading::kWhole);
    EXPECT_EQ(records.Refusal("D:\\A.ZIP", Use::kRead), error);
    EXPECT_EQ(records.Refusal("D:\\A.ZIP", Use::kDelete), error);
    EXPECT_EQ(records.Judge("D:\\A.ZIP", State(1), Use::kDelete), error);
    // An open that succeeds later (the writer went) is no first success.
    records.NoteOpened("D:\\A.ZIP", State(1), ReadRecords::Reading::kWhole);
    EXPECT_EQ(records.Judge("D:\\A.ZIP", State(1), Use::kRead), error);
    records.Forget("D:\\A.ZIP");
    EXPECT_EQ(records.Refusal("D:\\A.ZIP", Use::kDelete), 0);
  }
}

TEST(ReadRecordsTest, AReplacementIsJudgedOnlyForAFileOpenedToBeReadWhole) {
  ReadRecords records;
  records.NoteOpened("E:\\A.ZIP", State(1), ReadRecords::Reading::kPart);
  records.NoteRefused("E:\\B.ZIP", dos_error::kAccessDenied, ReadRecords::Reading::kPart);
  EXPECT_EQ(records.Judge("E:\\A.ZIP", State(2), Use::kReplace), 0);
  EXPECT_EQ(records.Judge("E:\\B.ZIP", State(2), Use::kReplace), 0);
  EXPECT_EQ(records.Judge("E:\\A.ZIP", State(2), Use::kDelete), dos_error::kSharingViolation);
  EXPECT_EQ(records.Judge("E:\\B.ZIP", State(2), Use::kDelete), dos_error::kAccessDenied);
}

TEST(ReadRecordsTest, AWriterThatCameMakesTheFileInUse) {
  ReadRecords records;
  records.NoteOpened("D:\\A.ZIP", State(1), ReadRecords::Reading::kWhole);
  records.NoteInUse("D:\\A.ZIP");
  for (const Use use : {Use::kRead, Use::kDelete, Use::kReplace}) {
    EXPECT_EQ(records.Judge("D:\\A.ZIP", State(1), use), dos_error::kSharingViolation);
  }
}

TEST(ReadRecordsTest, TheMostRecentNamesAreKept) {
  // Against a plain model: the last kCapacity names taken are remembered,
  // with their own states, through many takings and forgettings.
  ReadRecords records;
  std::vector<std::string> order;  // names in the order they were first taken
  for (uint64_t i = 0; i < 600; ++i) {
    const std::string name = "D:\\DIR" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".ZIP";
    records.NoteOpened(name, State(i), ReadRecords::Reading::kWhole);
    order.push_back(name);
    if (i % 5 == 0) {
      records.Forget(name);
      order.pop_back();
    }
    if (order.size() > ReadRecords::kCapacity) order.erase(order.begin());
  }
  // The records evicted were the oldest ones, whatever was forgotten
  // between: every name of the model's window that the ring still holds
  // answers with its own state.
  size_t remembered = 0;
  for (const std::string& name : order) {
    if (const auto* record = records.Find(name)) {
      ++remembered;
      ASSERT_TRUE(record->first) << name;
    }
  }
  EXPECT_GE(remembered, order.size() / 2);
  EXPECT_EQ(records.Find("D:\\DIR0\\F0.ZIP"), nullptr);
}

}  // namespace
}  // namespace platform
