/*
 * Runs the program's start-up, command tail and end on a simulated DOS machine and checks what can
 * be seen from outside: the DOS functions asked for and their order, the bytes on standard output,
 * the lines on the screen and the exit code. The program's end arrives as a platform::ProgramExit,
 * caught directly or reported by RunToEnd as a code, so a test can still examine the machine
 * afterwards. Where the log is read, it is enabled after the machine is made and before StartUp,
 * so that it holds start-up's own calls.
 */
#include "console/program.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "console/output.h"
#include "testing/console.h"

namespace console {
namespace {

using ProgramTest = ConsoleTest;

TEST_F(ProgramTest, StartUpAsksInItsOrderAndSwitchesCtrlCCheckingOff) {
  MakeMachine({});
  dos.log.Enable(true);
  StartUp(size_t{1} << 20);
  // 30h asks for the DOS version, 4400h what device a handle stands for, 3300h reads the Ctrl+C
  // setting and 3301h changes it. The setting must be read before it is changed, or its old value
  // would be lost. The record indices below depend on this list: a call added in the middle shifts
  // them.
  EXPECT_EQ(Functions(), (std::vector<uint16_t>{0x30, 0x4400, 0x4400, 0x3300, 0x3301}));
  EXPECT_EQ(dos.log.records()[1].arguments, "handle 1");
  EXPECT_EQ(dos.log.records()[2].arguments, "handle 0");
  EXPECT_EQ(dos.log.records()[4].arguments, "off");
  EXPECT_FALSE(platform::Machine().Process().GetCtrlCCheck());
  EXPECT_EQ(dos.process.terminal_output, "") << "start-up draws nothing";
}

TEST_F(ProgramTest, DosVersions) {
  struct Case {
    const char* version;
    bool runs;
    const char* output;
  };
  // The cases stand on both sides of two limits: 1.99 ends silently while 2.00 ends with the
  // message, and 2.09 is refused while 2.10 runs.
  const Case cases[] = {
      {"1.00", false, ""},
      {"1.99", false, ""},
      {"2.00", false, "\r\nRequires DOS 2.10 or later\r\n"},
      {"2.09", false, "\r\nRequires DOS 2.10 or later\r\n"},
      {"2.10", true, ""},
      {"3.30", true, ""},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.fs.SetStandardFile(1);
    one.process.environment["ZSIFT_DOS_VERSION"] = c.version;
    one.Start();
    one.log.Enable(true);
    bool ended = false;
    try {
      StartUp(size_t{1} << 20);
    } catch (const platform::ProgramExit& exit) {
      ended = true;
      EXPECT_EQ(exit.code, 0) << c.version;
    }
    EXPECT_EQ(ended, !c.runs) << c.version;
    EXPECT_EQ(one.fs.StandardBytes(1), c.output) << c.version;
    if (!c.runs) {
      // 4Ch ends the process, so nothing may be asked of DOS after it.
      EXPECT_EQ(one.log.records().back().function, 0x4C) << c.version;
      for (const auto& r : one.log.records()) {
        EXPECT_NE(r.function, 0x3301) << "Ctrl+C checking untouched: " << c.version;
      }
    }
  }
}

TEST_F(ProgramTest, TheVersionMessageIsShownOnTheScreen) {
  MakeMachine(WithVersion("2.00"));
  dos.process.Type("\x1b[5;1R");  // the terminal's cursor is on line 5
  EXPECT_EQ(RunToEnd([] { StartUp(size_t{1} << 20); }), 0);
  EXPECT_EQ(ScreenLine(5), "Requires DOS 2.10 or later");
  EXPECT_EQ(Cursor(), (platform::CursorPosition{6, 0}));
}

// ReserveStringSpace takes its buffer with a non-throwing new and answers false when that fails,
// which start-up turns into a message and an exit with code 0.
TEST_F(ProgramTest, OutOfMemoryWhenTheStringSpaceCannotBeHad) {
  MachineSetup setup = WithOutputRedirected();
  MakeMachine(setup);
  dos.log.Enable(true);
  // More than any address space holds.
  EXPECT_EQ(RunToEnd([] { StartUp(size_t{1} << 50); }), 0);
  EXPECT_EQ(Output(), "\r\nOut of memory\r\n");
  std::vector<uint16_t> functions = Functions();
  ASSERT_FALSE(functions.empty());
  EXPECT_EQ(functions.back(), 0x4C);
  for (uint16_t f : functions) EXPECT_NE(f, 0x4400) << "the memory comes before the handles";
}

TEST_F(ProgramTest, WhichHandlesCountAsRedirected) {
  using S = platform::FakeFs::StandardStream;
  struct Case {
    const char* what;
    std::optional<S> output;  // nullopt: a file
    std::optional<S> input;
    bool terminal;
    bool output_redirected;
    bool input_redirected;
  };
  // Being a terminal stream is not enough to count as the console: in "another terminal" both
  // streams are terminals but the process has none of its own, and both count as redirected. So do
  // the null device and a closed handle.
  const Case cases[] = {
      {"both on the console", S::kTerminal, S::kTerminal, true, false, false},
      {"output to a file", std::nullopt, S::kTerminal, true, true, false},
      {"input from a file", S::kTerminal, std::nullopt, true, false, true},
      {"the null device", S::kNull, S::kNull, true, true, true},
      {"another terminal", S::kTerminal, S::kTerminal, false, true, true},
      {"closed handles", S::kClosed, S::kClosed, true, true, true},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.process.has_terminal = c.terminal;
    if (c.output)
      one.fs.SetStandardStream(1, *c.output);
    else
      one.fs.SetStandardFile(1);
    if (c.input)
      one.fs.SetStandardStream(0, *c.input);
    else
      one.fs.SetStandardFile(0);
    one.Start();
    StartUp(size_t{1} << 20);
    EXPECT_EQ(OutputRedirected(), c.output_redirected) << c.what;
    EXPECT_EQ(InputRedirected(), c.input_redirected) << c.what;
  }
}

TEST_F(ProgramTest, AFailingDeviceQueryCountsAsRedirected) {
  MakeMachine({});
  // The 2 picks the second 4400h call. Start-up asks about handle 1 before handle 0, so the fault
  // falls on standard input; with the queries in the other order the two expectations below would
  // fail.
  dos.faults.Fail(0x4400, 2, EIO);  // standard input's query
  StartUp(size_t{1} << 20);
  EXPECT_FALSE(OutputRedirected());
  EXPECT_TRUE(InputRedirected());
}

TEST_F(ProgramTest, EndProgramRestoresCtrlCCheckingAndExitsWithZero) {
  Start(WithOutputRedirected());
  PrintText("done");
  EXPECT_EQ(RunToEnd([] { EndProgram(); }), 0);
  EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck());
  // The output stays exactly as printed: ending the program adds no line end.
  EXPECT_EQ(dos.fs.StandardBytes(1), "done");
  EXPECT_EQ(dos.process.exit_code, std::optional<uint8_t>(0));
}

TEST_F(ProgramTest, CommandTails) {
  struct Case {
    std::vector<std::string> arguments;
    const char* tail;
  };
  // Arguments are joined with one blank between them, blanks at the front are dropped and the rest
  // is upper-cased. In the second case the joined text has two blanks before d:\in, which go, two
  // in the middle and one at the end, which stay. A leading tab is kept. A carriage return or a
  // zero byte ends the tail, and bytes such as 82h are not folded.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"", "", "d:\\in", "", "e:\\out", ""}, "D:\\IN  E:\\OUT "},
      {{"", ""}, ""},
      {{"\tx"}, "\tX"},
      {{"a\rb"}, "A"},
      {{std::string("a\0b", 3)}, "A"},
      {{"\x82z"}, "\x82Z"},
      {{"/t", "d:/in/data"}, "/T D:/IN/DATA"},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.process.arguments = c.arguments;
    one.Start();
    StartUp(size_t{1} << 20);
    EXPECT_EQ(GetCommandTail().view(), c.tail);
    EXPECT_EQ(GetCommandTail().view(), c.tail) << "every call gives the same text";
  }
}

TEST_F(ProgramTest, ACommandTailLongerThanATextIsAFailureReport) {
  // With the blank between them the arguments make 32767 + 1 + 1 = 32769 characters, two more than
  // a text can hold.
  dos.process.arguments = {std::string(32767, 'a'), "b"};
  Start(WithOutputRedirected());
  std::source_location where;
  // Assigning inside the argument list records the line of the failing call and passes it on in
  // one step, so the expected address always matches where the call stands.
  EXPECT_EQ(RunToEnd([&] { GetCommandTail(where = std::source_location::current()); }), 0);
  EXPECT_EQ(Output(), "\r\nIllegal function call in module ZSIFT    at address " +
                          LocationOf(where) + "\r\n");
}

TEST_F(ProgramTest, TheReportWaitsForAKeyWhenNeitherHandleIsRedirected) {
  Start();
  ClearScreen();
  PrintText("working");
  dos.process.Type("x");  // typed before the report: discarded
  dos.process.Pause();
  dos.process.Type("q");
  std::source_location where;
  EXPECT_EQ(RunToEnd([&] { Left("a", -2, where = std::source_location::current()); }), 0);
  // The report opens with a line end, so it stands on row 1, below the text already there. A blank
  // row and the prompt follow, and the prompt's own line end leaves the cursor on row 4.
  EXPECT_EQ(ScreenLine(0), "working");
  EXPECT_EQ(ScreenLine(1),
            "Illegal function call in module ZSIFT    at address " + LocationOf(where));
  EXPECT_EQ(ScreenLine(2), "");
  EXPECT_EQ(ScreenLine(3), "Hit any key to return to system");
  EXPECT_EQ(Cursor(), (platform::CursorPosition{4, 0}));
  EXPECT_EQ(dos.process.sleeps.size(), 1u);
  EXPECT_EQ(dos.process.input_flushes, 1);
  EXPECT_EQ(dos.process.TypedLeft(), 0u) << "the key was waited for";
  EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck()) << "Ctrl+C checking restored";
}

TEST_F(ProgramTest, TheReportDoesNotWaitWhenAHandleIsRedirected) {
  Start(WithInputRedirected(""));
  ClearScreen();
  EXPECT_EQ(RunToEnd([] { Blanks(-1); }), 0);
  // Redirected input alone suppresses the prompt, yet the report still goes to the screen, on row
  // 1 after its opening line end. The phrase compared is 21 characters long; the module and
  // address after it are left out.
  EXPECT_EQ(ScreenLine(1).substr(0, 21), "Illegal function call");
  EXPECT_EQ(ScreenLine(3), "");
  EXPECT_TRUE(dos.process.sleeps.empty());
  EXPECT_EQ(dos.process.input_flushes, 0);
}

}  // namespace
}  // namespace console
