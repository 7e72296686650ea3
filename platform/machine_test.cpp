#include "platform/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testing/fake/fake_dos.h"

namespace platform {
namespace {

TEST(MachineTest, VersionComesFromTheSetting) {
  struct Case {
    const char* setting;
    uint8_t major;
    uint8_t minor;
  };
  const Case cases[] = {
      {"2.10", 2, 10}, {"2.1", 2, 10}, {"2.01", 2, 1},  {"3.30", 3, 30},
      {"1.25", 1, 25}, {"bad", 5, 0},  {"2.100", 5, 0}, {"", 5, 0},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.process.environment["ZSIFT_DOS_VERSION"] = c.setting;
    dos.Start();
    const DosVersion v = Machine().Process().GetVersion();
    EXPECT_EQ(v.major, c.major) << c.setting;
    EXPECT_EQ(v.minor, c.minor) << c.setting;
  }
}

TEST(MachineTest, FaultPlanCountsCallsPerFunction) {
  FaultPlan plan;
  plan.Fail(0x3F, 2, 5);
  EXPECT_EQ(plan.DosCall(0x3F), 0);
  EXPECT_EQ(plan.DosCall(0x40), 0);
  EXPECT_EQ(plan.DosCall(0x3F), 5);
  EXPECT_EQ(plan.DosCall(0x3F), 0);
  // Functions with a subfunction are counted apart from their AH.
  plan.Fail(0x5701, 2, 7);
  EXPECT_EQ(plan.DosCall(0x5701), 0);
  EXPECT_EQ(plan.DosCall(0x57), 0);
  EXPECT_EQ(plan.DosCall(0x5701), 7);
  plan.Clear();
  plan.Fail(0x3F, 1, 9);
  EXPECT_EQ(plan.DosCall(0x3F), 9) << "a cleared plan counts from the start";
}

constexpr const char* kMissingLine =
    "zsift: ZSIFT_DRIVE_M=\"/missing\": no such directory; drive M: does not exist\n";

TEST(MachineTest, ADriveSettingLineGoesToStandardErrorAtTheStart) {
  for (const bool terminal : {false, true}) {
    FakeDos dos;
    dos.process.has_terminal = terminal;
    dos.fs.SetStandardFile(2);
    dos.process.environment["ZSIFT_DRIVE_M"] = "/missing";
    dos.Start();
    EXPECT_EQ(dos.fs.StandardBytes(2), kMissingLine) << terminal;
    EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
    EXPECT_EQ(dos.fs.StandardBytes(2), kMissingLine) << "once only";
  }
}

// On the controlling terminal the screen, cleared at the start, would paint
// over the line: it is written when the terminal is handed back, on a line
// of its own.
TEST(MachineTest, ADriveSettingLineOnTheScreenTerminalWaitsForTheEnd) {
  for (const uint16_t column : {uint16_t{0}, uint16_t{5}}) {
    FakeDos dos;
    dos.process.has_terminal = true;
    dos.process.environment["ZSIFT_DRIVE_M"] = "/missing";
    dos.Start();
    EXPECT_EQ(dos.fs.TerminalBytes(), "");
    VideoServices& video = Machine().Video();
    video.ScrollUp(0, kNormalAttribute, 0, 0, 24, 79);
    video.SetCursorPosition({3, column});
    EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
    EXPECT_EQ(dos.fs.TerminalBytes(), std::string(column == 0 ? "" : "\r\n") + kMissingLine);
  }
}

// Entries the search of a directory passed over for their names: one line
// at the end, with their count and the first three names; a second search
// of the same directory adds no line. Nothing is told when none was passed
// over.
TEST(MachineTest, EntriesPassedOverAreToldAtTheEnd) {
  const std::string line =
      "zsift: passed over 5 files matching *.ZIP in \"/d/my zips\", whose names DOS cannot "
      "show: \"Long Name.zip\", \"b.zip\", \"B.ZIP\" and 2 more\n";
  for (const bool to_terminal : {false, true}) {
    FakeDos dos;
    dos.process.has_terminal = to_terminal;
    if (!to_terminal) dos.fs.SetStandardFile(2);
    for (const char* name : {"OLD.ZIP", "Long Name.zip", "b.zip", "B.ZIP", "tab\t.zip",
                             "a-long-name.zip", "README.TXT"}) {
      dos.fs.AddFile(std::string("/d/my zips/") + name, "");
    }
    dos.process.environment["ZSIFT_DRIVE_D"] = "/d/my zips";
    dos.Start();
    std::array<uint8_t, kSearchRecordSize> record{};
    for (int search = 0; search < 2; ++search) {
      Machine().Directories().SetDta(record.data());
      DosStatus found = Machine().Directories().FindFirst("D:\\*.ZIP", 0);
      while (found.ok()) found = Machine().Directories().FindNext();
    }
    EXPECT_EQ(to_terminal ? dos.fs.TerminalBytes() : dos.fs.StandardBytes(2), "");
    EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
    EXPECT_EQ(to_terminal ? dos.fs.TerminalBytes() : dos.fs.StandardBytes(2), line);
  }
  FakeDos none;
  none.fs.SetStandardFile(2);
  none.fs.AddFile("/d/OLD.ZIP", "");
  none.process.environment["ZSIFT_DRIVE_D"] = "/d";
  none.Start();
  EXPECT_TRUE(Machine().Directories().FindFirst("D:\\*.ZIP", 0).ok());
  EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
  EXPECT_EQ(none.fs.StandardBytes(2), "");
}

TEST(MachineTest, CritVectorStartsWithTheLayersFailHandler) {
  FakeDos dos;
  dos.Start();
  CritHandler h = Machine().CritVector().GetCritVector();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h(CritErrorInfo{}), CritAction::kFail);
}

}  // namespace
}  // namespace platform
