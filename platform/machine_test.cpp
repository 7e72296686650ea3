#include "platform/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testing/fake/fake_dos.h"
#include "testing/recording_front.h"

namespace platform {
namespace {

TEST(MachineTest, VersionComesFromTheSetting) {
  struct Case {
    const char* setting;
    uint8_t major;
    uint8_t minor;
  };
  // Text that cannot be parsed, the empty one included, leaves the default 5.0.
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
  // The second call of 0x3F is to fail with 5; the 0x40 between does not count towards it, and the
  // third call succeeds again.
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

// No path in parentheses follows the value, as SettingLine adds one just when it differs from the
// value.
constexpr const char* kMissingLine =
    "zsift: ZSIFT_DRIVE_M=\"/missing\": no such directory; drive M: does not exist\n";

TEST(MachineTest, ADriveSettingLineGoesToStandardErrorAtTheStart) {
  for (const bool terminal : {false, true}) {
    FakeDos dos;
    dos.process.has_terminal = terminal;
    // With standard error sent to a file, the line cannot be painted over, so it is expected at
    // once even when there is a terminal.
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
  // The cursor's final column decides the start of the output: at 0 the line follows directly, at
  // 5 a "\r\n" must come first.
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

// A machine made without the program's front: over the test host, with a
// front that keeps what it is told and words it as the test says.
class MachineWithFront : public ::testing::Test {
 protected:
  MachineWithFront() {
    process.fs = &fs;
    fs.SetStandardFile(2);
    fs.AddDir("/d");
    process.environment["ZSIFT_DRIVE_D"] = "/d";
  }
  DosMachine& Start() {
    machine.emplace(fs, process, front);
    InstallMachine(&*machine);
    return *machine;
  }
  ~MachineWithFront() override { InstallMachine(nullptr); }
  std::vector<std::string> Shown(DosMachine& dos, std::string_view search_name) {
    std::array<uint8_t, kSearchRecordSize> record{};
    dos.Directories().SetDta(record.data());
    std::vector<std::string> shown;
    for (DosStatus s = dos.Directories().FindFirst(search_name, 0); s.ok();
         s = dos.Directories().FindNext()) {
      shown.emplace_back(reinterpret_cast<const char*>(record.data() + search_record::kName));
    }
    return shown;
  }

  FakeFs fs;
  FakeProcess process;
  RecordingFront front;
  std::optional<DosMachine> machine;
};

// What the machine has to tell reaches the front as typed events, and
// standard error shows the front's words for them and nothing else.
TEST_F(MachineWithFront, TheMachineTellsItsFrontEventsAndWritesItsWords) {
  process.environment["ZSIFT_DRIVE_M"] = "/missing";
  Start();
  ASSERT_EQ(front.events.size(), 1u);
  const auto* setting = std::get_if<DriveSettingUnusable>(&front.events[0]);
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting->drive, 12);
  EXPECT_EQ(setting->value, "/missing");
  EXPECT_EQ(setting->problem, DriveSettingUnusable::Problem::kMissing);
  EXPECT_EQ(fs.StandardBytes(2), kMissingLine);
  EXPECT_EQ(machine->Process().GetCommandTail(), "\r") << "the front gives the tail";
  machine->SetCommandTail("D:\\ E:\\");
  EXPECT_EQ(machine->Process().GetCommandTail(), "D:\\ E:\\\r");
  machine->ReportToStandardError("the front's own line\n");
  EXPECT_EQ(fs.StandardBytes(2), std::string(kMissingLine) + "the front's own line\n");
}

// A deletion whose file another program's file replaces while it is set
// aside tells its front which file is kept under which name.
TEST_F(MachineWithFront, AFileKeptUnderAnotherNameIsAnEvent) {
  fs.AddFile("/d/a.zip", "archive");
  DosMachine& dos = Start();
  fs.BeforeNext(HostOp::kStatAt, [this] {
    for (const std::string& name : fs.Names("/d")) {
      if (name.starts_with(".")) {
        fs.OpenForWritingByOther("/d/" + name);
        fs.CloseByOther("/d/" + name);
      }
    }
    fs.AddFile("/d/a.zip", "new");
  });
  EXPECT_EQ(dos.Files().Delete("D:\\A.ZIP").error(), 32);
  // Asked ahead, for the host to tell should a signal end the run meanwhile;
  // then told.
  std::vector<FileKept> kept;
  for (const MachineEvent& event : front.events) {
    if (const auto* k = std::get_if<FileKept>(&event)) kept.push_back(*k);
  }
  ASSERT_EQ(kept.size(), 2u);
  for (const FileKept& k : kept) {
    EXPECT_EQ(k.directory, "/d");
    EXPECT_EQ(k.name, "a.zip");
    EXPECT_EQ(k.kept, "a.zip.zsift-kept");
    EXPECT_EQ(k.why, FileKept::Why::kTakenMeanwhile);
  }
  EXPECT_EQ(fs.FileBytes("/d/a.zip.zsift-kept"), "archive");
}

// What a killed run left set aside: a search leaves it where the front
// says so, and the front can have a directory's leftovers put back itself.
TEST_F(MachineWithFront, TheFrontDecidesWhatBecomesOfALeftover) {
  fs.AddFile("/d/b.zip", "b");
  fs.AddFile("/d/.zsift-deleting-999-3-a.zip", "a");
  front.leftovers = LeftoverAction::kLeave;
  DosMachine& dos = Start();
  EXPECT_EQ(Shown(dos, "D:\\*.ZIP"), std::vector<std::string>{"B.ZIP"});
  EXPECT_EQ(front.listed_with_leftovers, std::vector<std::string>{"/d"});
  EXPECT_TRUE(fs.Exists("/d/.zsift-deleting-999-3-a.zip"));
  EXPECT_EQ(fs.StandardBytes(2), "");
  EXPECT_EQ(dos.RecoverLeftovers("/d"), 1u);
  EXPECT_EQ(fs.FileBytes("/d/a.zip"), "a");
  ASSERT_FALSE(front.events.empty());
  const auto* back = std::get_if<FilePutBack>(&front.events.back());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->directory, "/d");
  EXPECT_EQ(back->name, "a.zip");
  EXPECT_EQ(Shown(dos, "D:\\*.ZIP"), (std::vector<std::string>{"B.ZIP", "A.ZIP"}));
  EXPECT_EQ(dos.RecoverLeftovers("/d"), 0u) << "nothing left";
}

TEST(MachineTest, CritVectorStartsWithTheLayersFailHandler) {
  FakeDos dos;
  dos.Start();
  CritHandler h = Machine().CritVector().GetCritVector();
  ASSERT_NE(h, nullptr);
  // Calls the handler directly, so no device error has to be produced.
  EXPECT_EQ(h(CritErrorInfo{}), CritAction::kFail);
}

}  // namespace
}  // namespace platform
