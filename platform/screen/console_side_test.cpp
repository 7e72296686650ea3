#include "platform/screen/console_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_errors.h"
#include "platform/pc_keys.h"
#include "testing/fake/fake_dos.h"

namespace platform {
namespace {

// The span points into the given text and copies nothing, so the text must outlive its use. A
// literal's closing NUL is not part of it.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The test framework makes a new fixture object for each test, so screen contents, typed keys and
// faults do not carry over from one test to the next.
class ConsoleSideTest : public ::testing::Test {
 protected:
  // A terminal of the given size as the controlling terminal, and standard
  // streams as FakeFs starts them: all three on that terminal.
  void StartWithTerminal(uint16_t columns = 80, uint16_t rows = 25) {
    dos.process.has_terminal = true;
    dos.process.terminal_size = TerminalSize{columns, rows};
    dos.Start();
  }
  ConsoleSide& side() { return dos.machine().console(); }
  // Gives the function numbers in the order of the calls. Where a DOS call has a subfunction, it
  // is the low byte: 0x3301 is function 33h, subfunction 01h.
  std::vector<uint16_t> LoggedFunctions() {
    std::vector<uint16_t> out;
    for (const CallRecord& r : dos.log.records()) out.push_back(r.function);
    return out;
  }
  // Writing a cell leaves the cursor where it is, so the cursor is moved on by hand after each
  // character. Nothing wraps here: the text has to fit in the rest of the line.
  void DrawText(std::string_view text) {
    for (char c : text) {
      side().WriteCell(Cell{static_cast<uint8_t>(c), kNormalAttribute}, 1);
      CursorPosition p = side().GetCursorPosition();
      ++p.column;
      side().SetCursorPosition(p);
    }
  }
  // Zero lines means that the whole window is cleared. The corners count from 0 and are inclusive,
  // so 24 and 79 cover exactly the default screen of 80 x 25; a test with another size has to
  // clear with its own corners.
  void ClearScreen() {
    side().ScrollUp(0, kNormalAttribute, 0, 0, 24, 79);
    side().SetCursorPosition({0, 0});
  }

  FakeDos dos;
};

// DOS words joined as they stand (what becomes of host paths and options:
// front/command_line_test.cpp).
TEST_F(ConsoleSideTest, CommandTailIsTheArgumentsJoinedByBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {{}, "\r"},
      {{"d:\\in", "e:\\out"}, "d:\\in e:\\out\r"},
      {{"a", "", "b"}, "a  b\r"},
      {{"", "x"}, " x\r"},
      {{"  ", "/d"}, "   /d\r"},
      {{std::string(300, 'x')}, std::string(300, 'x') + "\r"},
  };
  for (const Case& c : cases) {
    FakeDos one;
    one.process.arguments = c.arguments;
    one.Start();
    EXPECT_EQ(Machine().Process().GetCommandTail(), c.tail);
  }
}

// The setting is kept for the program to save and restore; it holds no
// signal off: Ctrl+C typed while the program works ends it.
TEST_F(ConsoleSideTest, CtrlCCheckingIsKeptAndLogged) {
  dos.Start();
  dos.log.Enable(true);
  EXPECT_EQ(Machine().Process().GetVersion().major, 5);
  EXPECT_TRUE(Machine().Process().GetCtrlCCheck());
  Machine().Process().SetCtrlCCheck(false);
  EXPECT_FALSE(Machine().Process().GetCtrlCCheck());
  Machine().Process().SetCtrlCCheck(true);
  EXPECT_EQ(LoggedFunctions(), (std::vector<uint16_t>{0x30, 0x3300, 0x3301, 0x3300, 0x3301}));
}

TEST_F(ConsoleSideTest, DeviceInformationOfTheStandardHandles) {
  using S = FakeFs::StandardStream;
  struct Case {
    const char* what;
    bool terminal;
    std::optional<S> stream;  // nullopt: a regular file
    uint16_t info;            // 0xFFFF: error 6
  };
  // Bit 7 marks a device, bits 0 and 1 console input and output, bit 2 the null device: 0x83 is
  // 0x80 + 2 + 1. For a file bit 7 is clear and the low bits hold the drive, where 2 is C:. A
  // terminal that is not the controlling one is a plain device, 0x80.
  const Case cases[] = {
      {"the controlling terminal", true, S::kTerminal, 0x83},
      {"a terminal that is not the controlling one", false, S::kTerminal, 0x80},
      {"the null device", true, S::kNull, 0x84},
      {"a file on C:", true, std::nullopt, 0x02},
      {"a closed descriptor", true, S::kClosed, 0xFFFF},
  };
  for (const Case& c : cases) {
    FakeDos one;
    one.process.has_terminal = c.terminal;
    // All three descriptors get the same stream, so one expected value serves for the handles 0 to
    // 2.
    for (int fd = 0; fd < 3; ++fd) {
      if (c.stream) {
        one.fs.SetStandardStream(fd, *c.stream);
      } else {
        one.fs.SetStandardFile(fd, "");
      }
    }
    one.Start();
    for (DosHandle h = 0; h < 3; ++h) {
      auto info = Machine().Files().GetDeviceInfo(h);
      if (c.info == 0xFFFF) {
        EXPECT_EQ(info.error(), dos_error::kInvalidHandle) << c.what;
      } else {
        ASSERT_TRUE(info.ok()) << c.what;
        EXPECT_EQ(info.value(), c.info) << c.what;
      }
    }
  }
}

TEST_F(ConsoleSideTest, PlannedDeviceErrorsGoToTheCriticalErrorHandler) {
  dos.Start();
  // The second argument is the number of the call that fails: the first query gets EIO, the second
  // EBADF, and the third goes through.
  dos.faults.Fail(0x4400, 1, EIO);
  dos.faults.Fail(0x4400, 2, EBADF);
  // Static because the handler below captures nothing and could not reach a local variable
  // otherwise.
  static CritErrorInfo seen;
  dos.core().crit_vector = [](const CritErrorInfo& info) {
    seen = info;
    return CritAction::kFail;
  };
  EXPECT_EQ(Machine().Files().GetDeviceInfo(1).error(), dos_error::kFailOnInt24);
  EXPECT_EQ(seen.code, 11);  // read fault
  EXPECT_EQ(Machine().Files().GetDeviceInfo(1).error(), dos_error::kInvalidHandle);
  // No fault is planned for the third call; its success shows that neither earlier error sticks to
  // the handle.
  EXPECT_TRUE(Machine().Files().GetDeviceInfo(1).ok());

  // A host that cannot tell what the descriptor is: a device error.
  dos.fs.FailNext(HostOp::kFileStat, EIO);
  // This fault and the next are each tried on a handle not yet asked about in this test.
  EXPECT_EQ(Machine().Files().GetDeviceInfo(2).error(), dos_error::kFailOnInt24);
  // A handler that answers "retry" has the question asked again.
  dos.fs.FailNext(HostOp::kFileStat, EIO);
  dos.core().crit_vector = [](const CritErrorInfo&) { return CritAction::kRetry; };
  // The single planned failure is used up by the first try, so the retry succeeds. The answer is
  // 0x80, as this machine was started without a controlling terminal.
  EXPECT_EQ(Machine().Files().GetDeviceInfo(0).value(), 0x80);
}

TEST_F(ConsoleSideTest, StandardHandleErrorsAreTakenAsOnTheDiskSide) {
  dos.fs.SetStandardFile(0, "y\r\n");
  dos.Start();
  static int asked = 0;
  // A static keeps its value when the test is repeated in one process, so it is set again on each
  // run.
  asked = 0;
  dos.core().crit_vector = [](const CritErrorInfo&) {
    ++asked;
    return CritAction::kRetry;
  };
  uint8_t byte = 0;
  // A handler that answers "retry" for ever is asked a bounded number of
  // times; then the read fails as after "fail".
  dos.fs.FailNext(HostOp::kRead, EIO, 100);
  EXPECT_EQ(Machine().Files().Read(0, {&byte, 1}).error(), dos_error::kFailOnInt24);
  // The first failure asks once and each failed retry asks again, hence one more than the number
  // of retries. The 100 planned failures are there to outlast that limit.
  EXPECT_EQ(asked, kMaxCritRetries + 1);
  // An ordinary error is no device error: its number comes from the same
  // table as on the disk side, and the handler is not asked.
  asked = 0;
  dos.fs.FailNext(HostOp::kRead, EPIPE, 1);
  EXPECT_EQ(Machine().Files().Read(0, {&byte, 1}).error(), dos_error::kAccessDenied);
  EXPECT_EQ(asked, 0);
}

TEST_F(ConsoleSideTest, RedirectedOutputIsCollectedAndWrittenAtTheEnd) {
  dos.fs.SetStandardFile(1);
  StartWithTerminal();
  dos.log.Enable(true);
  // Host calls made during the start must not count below.
  dos.fs.ResetCalls();
  ASSERT_TRUE(Machine().Files().Write(1, Bytes("abc")).ok());
  Machine().Process().DirectConsoleOutput('d');
  Machine().Process().DirectConsoleOutput('\r');
  Machine().Process().DirectConsoleOutput('\n');
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 0u);
  ASSERT_NE(dos.process.pending_output, nullptr);
  EXPECT_EQ(dos.process.pending_output->fd, 1);
  // Write and DirectConsoleOutput fill the same buffer, which keeps their output in order: "abc",
  // "d", CR and LF are 6 bytes.
  EXPECT_EQ(dos.process.pending_output->length, 6);
  // Terminate does not return; under the fake host it ends in an exception, which lets the test
  // look at what was left behind.
  EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
  EXPECT_EQ(dos.fs.StandardBytes(1), "abcd\r\n");
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 1u);
  EXPECT_EQ(dos.process.exit_code, std::optional<uint8_t>(0));
  EXPECT_EQ(LoggedFunctions(), (std::vector<uint16_t>{0x40, 0x06, 0x06, 0x06, 0x4C}));
  // The length must drop to 0 once the bytes are written, or they would still count as pending.
  EXPECT_EQ(dos.process.pending_output->length, 0);
}

// While the program was held up in a host call, the host wrote the lines
// that had waited a second (as the real host's flusher thread does): the
// program's own write then takes only the rest, and the record tells the
// host when the oldest byte not yet written was printed.
TEST_F(ConsoleSideTest, LinesTheHostWroteMeanwhileAreNotWrittenAgain) {
  dos.fs.SetStandardFile(1);
  StartWithTerminal();
  PendingOutput& pending = *dos.process.pending_output;
  EXPECT_EQ(pending.since, PendingOutput::kNothingWaits);
  dos.process.AdvanceClock(5000);
  ASSERT_TRUE(Machine().Files().Write(1, Bytes("one\r\ntwo\r\nthr")).ok());
  EXPECT_EQ(pending.since, dos.process.MonotonicMilliseconds());
  // The host's turn.
  pending.writer = PendingOutput::kHost;
  ASSERT_TRUE(dos.fs.Write(1, Bytes("one\r\ntwo\r\n")).ok());
  pending.written = 10;
  pending.writer = PendingOutput::kFree;
  EXPECT_THROW(Machine().Process().Terminate(0), ProgramExit);
  EXPECT_EQ(dos.fs.StandardBytes(1), "one\r\ntwo\r\nthr");
  EXPECT_EQ(pending.length, 0u);
  EXPECT_EQ(pending.written, 0u);
}

TEST_F(ConsoleSideTest, RedirectedOutputIsWrittenBeforeAnyInputAndWhenLarge) {
  dos.fs.SetStandardFile(1);
  dos.fs.SetStandardFile(0, "y\r\n");
  StartWithTerminal();
  ASSERT_TRUE(Machine().Files().Write(1, Bytes("Create it (y/N)")).ok());
  uint8_t byte = 0;
  auto n = Machine().Files().Read(0, std::span<uint8_t>(&byte, 1));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 1);
  EXPECT_EQ(byte, 'y');
  // The prompt has to be out before the program waits for the answer, even when the answer comes
  // from a file.
  EXPECT_EQ(dos.fs.StandardBytes(1), "Create it (y/N)");

  ASSERT_TRUE(Machine().Files().Write(1, Bytes("?")).ok());
  dos.process.Type("k");
  EXPECT_EQ(side().ReadKey().ascii, 'k');
  EXPECT_EQ(dos.fs.StandardBytes(1), "Create it (y/N)?");

  dos.fs.ResetCalls();
  const std::string line(100, 'x');
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(Machine().Files().Write(1, Bytes(line)).ok());
  // The buffer holds 16384 bytes, so 40000 bytes fill it twice. The rest, more than 7000 bytes,
  // stays collected until Terminate writes it.
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 2u) << "40000 bytes in 16 KiB pieces";
  EXPECT_THROW(side().Terminate(0), ProgramExit);
  // The 16 bytes are the 15 of the prompt and the question mark after it.
  EXPECT_EQ(dos.fs.StandardBytes(1).size(), 16u + 40000u);
}

// Before each DOS call that changes a disk, what was printed reaches
// standard output (host writes before the call's own host change) and the
// terminal (a line not yet left is painted); nothing is written per line
// before that.
TEST_F(ConsoleSideTest, PrintedOutputIsWrittenBeforeEachCallThatChangesADisk) {
  struct Case {
    const char* what;
    std::function<bool(Dos&)> call;
    HostOp change;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"create", [](Dos& m) { return m.Files().Create("D:\\NEW.ZIP", 0).ok(); }, HostOp::kOpen,
       "/d/NEW.ZIP"},
      {"create new copy",
       [](Dos& m) {
         auto original = m.Files().Open("D:\\OLD.ZIP", OpenMode::kRead);
         return original.ok() && m.Files().CreateNewCopy("D:\\NEW.$00", original.value()).ok();
       },
       HostOp::kOpenAt, "/d/NEW.$00"},
      // A deletion's first change moves the file aside.
      {"delete", [](Dos& m) { return m.Files().Delete("D:\\OLD.ZIP").ok(); }, HostOp::kRenameAt,
       "/d/OLD.ZIP"},
      {"rename",
       [](Dos& m) {
         return m.Files().Rename("D:\\OLD.ZIP", "D:\\NEW.ZIP", RenameMode::kFailIfExists).ok();
       },
       HostOp::kRename, "/d/OLD.ZIP"},
      {"make directory", [](Dos& m) { return m.Directories().MakeDir("D:\\NEW").ok(); },
       HostOp::kMakeDir, "/d/NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDos one;
    one.fs.AddFile("/d/OLD.ZIP", "old");
    one.process.environment["ZSIFT_DRIVE_D"] = "/d";
    one.fs.SetStandardFile(1);
    one.process.has_terminal = true;
    Dos& machine = one.Start();
    ConsoleSide& console = one.machine().console();
    console.ScrollUp(0, kNormalAttribute, 0, 0, 24, 79);
    console.SetCursorPosition({0, 0});
    ASSERT_TRUE(machine.Files().Write(1, Bytes("D:\\OLD.ZIP has no FILE_ID.DIZ\r\n")).ok());
    ASSERT_TRUE(machine.Files().Write(1, Bytes("Copied")).ok());
    for (char ch : std::string("on the screen")) {
      console.WriteCell(Cell{static_cast<uint8_t>(ch), kNormalAttribute}, 1);
      console.SetCursorPosition({0, static_cast<uint16_t>(console.GetCursorPosition().column + 1)});
    }
    EXPECT_EQ(one.fs.StandardBytes(1), "");
    EXPECT_EQ(one.process.terminal_output.find("on the screen"), std::string::npos);
    one.fs.RecordCalls(true);
    EXPECT_TRUE(c.call(machine));
    EXPECT_EQ(one.fs.StandardBytes(1), "D:\\OLD.ZIP has no FILE_ID.DIZ\r\nCopied");
    EXPECT_NE(one.process.terminal_output.find("on the screen"), std::string::npos);
    const std::vector<CallRecord> calls = one.fs.RecordedCalls();
    auto written = std::find_if(calls.begin(), calls.end(), [](const CallRecord& call) {
      return call.IsHost(HostOp::kWrite) && call.path().empty();  // standard output
    });
    auto changed = std::find_if(calls.begin(), calls.end(), [&](const CallRecord& call) {
      return call.IsHost(c.change) && call.path() == c.path;
    });
    ASSERT_NE(changed, calls.end());
    EXPECT_LT(written, changed);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const CallRecord& call) { return call.IsHost(HostOp::kWrite); }),
              1);
  }
}

// Otherwise what is printed waits: at most about a second, written at the
// next print or host call of the disk side, but not by the reads and seeks
// that the disk side answers without a host call.
TEST_F(ConsoleSideTest, PrintedOutputWaitsAtMostASecond) {
  dos.fs.AddFile("/d/A.ZIP", "archive bytes");
  dos.process.environment["ZSIFT_DRIVE_D"] = "/d";
  dos.fs.SetStandardFile(1);
  StartWithTerminal();
  ClearScreen();
  FileServices& files = Machine().Files();
  // The ASSERT macros return from the function they stand in without a value, so these helpers
  // must return void.
  auto print = [&](std::string_view text) { ASSERT_TRUE(files.Write(1, Bytes(text)).ok()); };
  auto open_and_close = [&] {
    auto handle = files.Open("D:\\A.ZIP", OpenMode::kReadDenyWrite);
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(files.Close(handle.value()).ok());
  };

  // Lines and disk calls within the second write nothing.
  dos.fs.ResetCalls();
  for (int i = 0; i < 100; ++i) print("D:\\A.ZIP has a FILE_ID.DIZ\r\n");
  DrawText("D:\\B.ZIP");
  // The time runs from the first of the 100 lines. At 999 ms "last" is still only collected, and
  // it does not start the time anew; one more millisecond makes the full second.
  dos.process.AdvanceClock(999);
  print("last\r\n");
  open_and_close();
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 0u);
  EXPECT_EQ(dos.process.terminal_output.find("D:\\B.ZIP"), std::string::npos);
  // A second after the first of them, the next host call writes them.
  dos.process.AdvanceClock(1);
  open_and_close();
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 1u);
  // Each of the 100 lines has 28 bytes with its CR and LF, and "last" with its line end has 6.
  EXPECT_EQ(dos.fs.StandardBytes(1).size(), 100u * 28u + 6u);
  EXPECT_NE(dos.process.terminal_output.find("D:\\B.ZIP"), std::string::npos);

  // So does the next print.
  print("one");
  dos.process.AdvanceClock(1500);
  print("two");
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 2u);
  // The print that finds the second over is collected first and then written along with the older
  // text.
  EXPECT_TRUE(dos.fs.StandardBytes(1).ends_with("onetwo"));

  // Reads answered from the read-ahead buffer and seeks that only move the
  // position make no host call, and write nothing; a seek to the end, which
  // asks the host, does.
  auto handle = files.Open("D:\\A.ZIP", OpenMode::kRead);
  ASSERT_TRUE(handle.ok());
  uint8_t byte = 0;
  // This first read fills the read-ahead buffer. It comes before the print, so that the read after
  // the clock step can be answered without the host.
  ASSERT_TRUE(files.Read(handle.value(), {&byte, 1}).ok());
  print("three");
  dos.process.AdvanceClock(5000);
  ASSERT_TRUE(files.Read(handle.value(), {&byte, 1}).ok());
  ASSERT_TRUE(files.Seek(handle.value(), 2, SeekOrigin::kCurrent).ok());
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 2u);
  ASSERT_TRUE(files.Seek(handle.value(), 0, SeekOrigin::kEnd).ok());
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 3u);
  EXPECT_TRUE(dos.fs.StandardBytes(1).ends_with("onetwothree"));
  ASSERT_TRUE(files.Close(handle.value()).ok());

  // With nothing waiting, time alone writes nothing.
  dos.process.AdvanceClock(5000);
  open_and_close();
  // Writing the output also ends the waiting, so the count stays at 3 however much time passes.
  EXPECT_EQ(dos.fs.Calls(HostOp::kWrite), 3u);
}

TEST_F(ConsoleSideTest, StandardOutputOnTheConsoleIsDrawnOnTheScreen) {
  StartWithTerminal();
  ClearScreen();
  ASSERT_TRUE(Machine().Files().Write(1, Bytes("hi\r\nyo")).ok());
  EXPECT_EQ(side().screen().Lines()[0], "hi");
  EXPECT_EQ(side().screen().Lines()[1], "yo");
  // The position is row first, then column, both from 0: second line, after "yo".
  EXPECT_EQ(side().GetCursorPosition(), (CursorPosition{1, 2}));
  side().DirectConsoleOutput('!');
  EXPECT_EQ(side().screen().Lines()[1], "yo!");
  EXPECT_EQ(dos.fs.TerminalBytes(), "") << "nothing went through the descriptor";
  side().DirectConsoleOutput('\a');
  EXPECT_THROW(side().Terminate(0), ProgramExit);
  const size_t text = dos.process.terminal_output.find("yo!");
  ASSERT_NE(text, std::string::npos);
  // The search starts at the text, so the bell has to come after what was printed before it.
  EXPECT_NE(dos.process.terminal_output.find('\a', text), std::string::npos);
}

TEST_F(ConsoleSideTest, TeletypeWrapsAndScrollsTheWholeScreen) {
  StartWithTerminal(10, 4);
  side().ScrollUp(0, kNormalAttribute, 0, 0, 3, 9);
  side().SetCursorPosition({3, 0});
  // The first ten characters fill the bottom line. The "a" then wraps, which scrolls the screen by
  // one line and moves the digits up to row 2.
  for (char c : std::string("0123456789ab")) side().TeletypeOutput(static_cast<uint8_t>(c));
  EXPECT_EQ(side().screen().Lines(), (std::vector<std::string>{"", "", "0123456789", "ab"}));
  // Backspace only moves the cursor, from column 2 to 1; the "b" goes because the "X" is written
  // over it.
  side().TeletypeOutput('\b');
  side().TeletypeOutput('X');
  EXPECT_EQ(side().screen().Lines()[3], "aX");
  EXPECT_EQ(side().GetCursorPosition(), (CursorPosition{3, 2}));
}

TEST_F(ConsoleSideTest, PaintingHappensWhenTheCursorLeavesALine) {
  StartWithTerminal();
  ClearScreen();
  // Only the writes made after the clear are of interest, so the count is taken here.
  const int writes = dos.process.terminal_writes;
  DrawText("hello");
  EXPECT_EQ(dos.process.terminal_writes, writes) << "no write per character";
  side().SetCursorPosition({1, 0});
  EXPECT_EQ(dos.process.terminal_writes, writes + 1);
  EXPECT_NE(dos.process.terminal_output.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(dos.process.terminal_output.find("hello"), std::string::npos);
  EXPECT_EQ(dos.process.terminal_output.find("\x1b[6n"), std::string::npos)
      << "after a clear the cursor is never asked for";

  // A scroll of the text area paints too, even on the same line.
  side().ScrollUp(1, kNormalAttribute, 0, 0, 23, 79);
  side().SetCursorPosition({1, 0});
  EXPECT_EQ(dos.process.terminal_writes, writes + 2);
}

TEST_F(ConsoleSideTest, WithoutATerminalNothingIsPaintedAndNoKeyComes) {
  dos.fs.SetStandardStream(0, FakeFs::StandardStream::kNull);
  dos.fs.SetStandardFile(1);
  dos.Start();
  EXPECT_EQ(side().GetVideoMode().columns, kWidestLine) << "a log: each message on one line";
  EXPECT_EQ(side().GetVideoMode().rows, 25);
  ClearScreen();
  DrawText("x");
  EXPECT_EQ(side().GetCursorPosition(), (CursorPosition{0, 1}));
  EXPECT_EQ(side().ReadKey(), pc_key::kCtrlBreak);
  EXPECT_THROW(side().Terminate(0), ProgramExit);
  EXPECT_EQ(dos.process.terminal_output, "");
}

TEST_F(ConsoleSideTest, CursorIsAskedOfTheTerminalBeforeTheFirstClear) {
  struct Case {
    const char* typed;  // what the terminal sends back
    CursorPosition expected;
  };
  // The terminal counts rows and columns from 1, the screen from 0: "10;5" becomes row 9, column
  // 4. Row 25 would be row 24, the bottom line, and is moved up to 23.
  const Case cases[] = {
      {"\x1b[10;5R", {9, 4}},
      {"\x1b[25;1R", {23, 0}},  // on the bottom line: moved up one
      {"", {23, 0}},            // no answer: as if on the bottom line
  };
  for (const Case& c : cases) {
    FakeDos one;
    one.process.has_terminal = true;
    one.Start();
    one.process.Type(c.typed);
    EXPECT_EQ(Machine().Video().GetCursorPosition(), c.expected) << c.typed + 1;
    EXPECT_EQ(one.process.terminal_output, "\x1b[6n");
    EXPECT_FALSE(one.process.raw) << "raw mode only while the answer is awaited";
    EXPECT_EQ(one.process.read_timeouts.at(0), ConsoleSide::kCursorReportMs);
  }
}

TEST_F(ConsoleSideTest, KeysTypedAroundTheCursorReportAreKept) {
  StartWithTerminal();
  dos.process.Type("a\x1b[3;7Rb");
  // The report is taken out from between the two keys, which are then read in the order they were
  // typed.
  EXPECT_EQ(side().GetCursorPosition(), (CursorPosition{2, 6}));
  EXPECT_EQ(side().ReadKey().ascii, 'a');
  EXPECT_EQ(side().ReadKey().ascii, 'b');
}

TEST_F(ConsoleSideTest, RawModeOnlyWhileAKeyIsAwaited) {
  StartWithTerminal();
  dos.process.Type("a");
  EXPECT_EQ(side().ReadKey().ascii, 'a');
  EXPECT_FALSE(dos.process.raw);
  // One switch into raw mode and one back.
  EXPECT_EQ(dos.process.raw_switches, 2);

  dos.process.Type("bc");
  EXPECT_EQ(side().ReadKey().ascii, 'b');
  EXPECT_TRUE(dos.process.raw) << "more typed bytes are waiting";
  EXPECT_EQ(side().ReadKey().ascii, 'c');
  EXPECT_FALSE(dos.process.raw);
}

TEST_F(ConsoleSideTest, LoneEscIsRecognisedAfterAShortPause) {
  StartWithTerminal();
  dos.process.Type("\x1b");
  dos.process.Pause();
  dos.process.Type("\x1b[D");
  EXPECT_EQ(side().ReadKey(), pc_key::kEsc);
  EXPECT_EQ(side().ReadKey(), pc_key::kLeft);
  // The first wait has no limit (-1). After the ESC byte the wait is short, since an arrow key
  // begins with the same byte; when it runs out, the decoder gives the ESC as a key. The next key
  // is again awaited without limit.
  EXPECT_EQ(dos.process.read_timeouts, (std::vector<int>{-1, ConsoleSide::kLoneEscMs, -1}));
}

TEST_F(ConsoleSideTest, FlushKeyboardDiscardsWhatWasTypedAhead) {
  StartWithTerminal();
  dos.process.Type("ab");
  dos.process.Pause();
  dos.process.Type("z");
  EXPECT_EQ(side().ReadKey().ascii, 'a');
  // The "b" came in together with the "a" and is dropped. The "z" after the pause had not arrived
  // yet, so it survives.
  side().FlushKeyboard();
  EXPECT_EQ(side().ReadKey().ascii, 'z');
}

TEST_F(ConsoleSideTest, PeekKeyLeavesTheKeyInTheBuffer) {
  StartWithTerminal();
  // With nothing typed PeekKey returns at once and does not wait.
  EXPECT_EQ(side().PeekKey(), std::nullopt);
  dos.process.Type("q");
  EXPECT_EQ(side().PeekKey(), (Key{'q', 0x10}));
  EXPECT_EQ(side().ReadKey(), (Key{'q', 0x10}));
  EXPECT_FALSE(dos.process.raw);
}

TEST_F(ConsoleSideTest, TerminateHandsTheTerminalBack) {
  StartWithTerminal();
  ClearScreen();
  DrawText("bye");
  side().WriteCell(Cell{'!', 0x4E}, 1);  // colours other than the terminal's own
  dos.process.Type("xy");
  EXPECT_EQ(side().ReadKey().ascii, 'x');
  ASSERT_TRUE(dos.process.raw);
  EXPECT_THROW(side().Terminate(0), ProgramExit);
  EXPECT_FALSE(dos.process.raw);
  const std::string& out = dos.process.terminal_output;
  ASSERT_GE(out.size(), 10u);
  EXPECT_EQ(out.substr(out.size() - 10), "\x1b[0m\x1b[?25h");
}

TEST_F(ConsoleSideTest, ReadingTheConsoleHandleGivesATypedLine) {
  StartWithTerminal();
  ClearScreen();
  // The byte 0x7F is the Backspace key and takes back the "x". The line read is "yes", CR and LF:
  // five bytes, one more than the buffer holds.
  dos.process.Type("yex\x7fs\r");
  uint8_t buffer[4];
  auto n = Machine().Files().Read(0, buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n.value()), "yes\r");
  // What did not fit is kept for the next read, which gets the LF without waiting for another
  // line.
  n = Machine().Files().Read(0, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n.value()), "\n");
  EXPECT_EQ(side().screen().Lines()[0], "yes");
  EXPECT_EQ(side().GetCursorPosition(), (CursorPosition{1, 0}));
}

TEST_F(ConsoleSideTest, ScreenSizeComesFromTheTerminal) {
  StartWithTerminal(132, 43);
  const VideoMode mode = side().GetVideoMode();
  EXPECT_EQ(mode.columns, 132);
  EXPECT_EQ(mode.rows, 43);
}

TEST(LineWidthTest, TheTerminalsColumnsOrColumnsForRedirectedOutputOrTheWidest) {
  struct Case {
    bool redirected;
    std::optional<uint16_t> terminal;
    std::optional<std::string> columns;
    uint16_t width;
  };
  const Case cases[] = {
      {false, 80, std::nullopt, 80},
      {false, 80, "200", 80},  // drawn on the terminal: its own width
      {true, 80, std::nullopt, 80},
      {true, 80, "200", 200},
      {true, std::nullopt, std::nullopt, kWidestLine},  // cron, systemd, a pipe
      {true, std::nullopt, "132", 132},
      {true, 80, "20", 20},
      {true, 80, "32767", 32767},
      {true, std::nullopt, "19", kWidestLine},  // out of range: ignored
      {true, 80, "19", 80},
      {true, 80, "32768", 80},
      {true, 80, "0", 80},
      {true, 80, "", 80},
      {true, 80, "-100", 80},
      {true, 80, "+100", 80},
      {true, 80, " 100", 80},
      {true, 80, "100x", 80},
      {true, 80, "99999999999", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns.value_or("(not set)"));
    EXPECT_EQ(LineWidth(c.redirected, c.terminal, c.columns), c.width);
  }
}

// W as the program asks for it (10h/0Fh), from the standard output the
// machine was started with; H is the terminal's, 25 without one.
TEST(LineWidthTest, TheMachineTellsWAndH) {
  struct Case {
    const char* what;
    bool terminal;
    bool redirected;
    std::optional<std::string> columns;
    VideoMode mode;
  };
  const Case cases[] = {
      {"no terminal", false, true, std::nullopt, {3, kWidestLine, 25}},
      {"no terminal, COLUMNS", false, true, "100", {3, 100, 25}},
      {"the terminal", true, false, "100", {3, 132, 43}},
      {"redirected", true, true, std::nullopt, {3, 132, 43}},
      {"redirected, COLUMNS", true, true, "100", {3, 100, 43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDos one;
    one.process.has_terminal = c.terminal;
    one.process.terminal_size = TerminalSize{132, 43};
    if (c.columns) one.process.environment["COLUMNS"] = *c.columns;
    if (c.redirected) one.fs.SetStandardFile(1);
    one.Start();
    const VideoMode mode = Machine().Video().GetVideoMode();
    EXPECT_EQ(mode.columns, c.mode.columns);
    EXPECT_EQ(mode.rows, c.mode.rows);
  }
}

TEST(TeletypeTest, DumbOrNoTerm) {
  EXPECT_TRUE(IsTeletype(std::nullopt));
  EXPECT_TRUE(IsTeletype(""));
  EXPECT_TRUE(IsTeletype("dumb"));
  EXPECT_FALSE(IsTeletype("xterm"));
  EXPECT_FALSE(IsTeletype("vt100"));
  EXPECT_FALSE(IsTeletype("Dumb"));
}

// On a dumb terminal the cursor is never asked for, and what the screen
// shows goes out as characters, CR and LF: no sequence, before the first
// clear, at it, or at the end.
TEST_F(ConsoleSideTest, ADumbTerminalGetsCharactersCrAndLfAlone) {
  for (const char* term : {"dumb", ""}) {
    SCOPED_TRACE(term);
    FakeDos one;
    one.process.has_terminal = true;
    if (*term != 0) {
      one.process.environment["TERM"] = term;
    } else {
      one.process.environment.erase("TERM");
    }
    one.Start();
    ConsoleSide& console = one.machine().console();
    for (char c : std::string_view("first\r\n")) console.TeletypeOutput(static_cast<uint8_t>(c));
    console.ScrollUp(0, 0x1E, 0, 0, 24, 79);  // a clear in colours
    console.SetCursorPosition({0, 0});
    for (char c : std::string_view("one\r\ntwo\a\r\n")) {
      console.TeletypeOutput(static_cast<uint8_t>(c));
    }
    EXPECT_THROW(console.Terminate(0), ProgramExit);
    EXPECT_EQ(one.process.terminal_output, "first\r\none\r\ntwo\r\n\a");
  }
}

// --help and --version: standard output on the terminal takes the text as
// a device does, and the terminal is neither cleared nor drawn on.
TEST_F(ConsoleSideTest, PrintedAsTextTheTerminalIsNotDrawnOn) {
  dos.process.has_terminal = true;
  dos.Start();
  side().PrintAsText();
  EXPECT_EQ(Machine().Files().GetDeviceInfo(kStdOut).value(), device_info::kIsDevice);
  EXPECT_EQ(Machine().Files().GetDeviceInfo(kStdIn).value(), 0x83) << "the keyboard stays";
  ClearScreen();
  ASSERT_TRUE(Machine().Files().Write(kStdOut, Bytes("\r\n ZSIFT\r\n")).ok());
  EXPECT_THROW(side().Terminate(0), ProgramExit);
  EXPECT_EQ(dos.fs.TerminalBytes(), "\r\n ZSIFT\r\n");
  EXPECT_EQ(dos.process.terminal_output, "") << "nothing drawn, nothing cleared, nothing asked";
}

}  // namespace
}  // namespace platform
