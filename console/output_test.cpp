/*
 * Drives console printing on a fake DOS machine and compares the screen lines, the redirected
 * bytes, the cursor and the column with what is expected. Most tests use the fixture's Start.
 * Those that need several widths or a second machine build their own FakeDos, start it and then
 * call StartUp, which resets the output state shared by the printing functions and reads the width
 * and the redirection anew. The expected results follow one rule: an item gets a line end before
 * it when column + length - 1 exceeds W, unless the line is still empty.
 */
#include "console/output.h"

#include <gtest/gtest.h>

#include "testing/console.h"

namespace console {
namespace {

using OutputTest = ConsoleTest;

TEST_F(OutputTest, NumberTexts) {
  Start();
  struct Case {
    int16_t value;
    const char* text;
  };
  // The first place is a blank or the minus sign, so " 7 " has three characters and "-15 " has
  // four. -32768 has no positive counterpart in int16_t, so digits made by negating in 16 bits
  // would be wrong for it.
  const Case cases[] = {{0, " 0 "},    {-1, "-1 "},        {7, " 7 "},
                        {-15, "-15 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value).view(), c.text) << c.value;
}

TEST_F(OutputTest, FitCheckAgainstTheWidth) {
  for (int w : {40, 80, 132}) {
    const uint16_t width = static_cast<uint16_t>(w);
    platform::FakeDos one;
    one.process.has_terminal = true;
    one.process.terminal_size = {width, uint16_t{25}};
    one.Start();
    StartUp(size_t{1} << 20);
    ClearScreen();
    // For W = 40 these are 35 characters and the next column is 36. "12345" then ends at 36 + 5 -
    // 1 = 40 and stays on the line, while "123456" after the b's would end at 41 and moves down,
    // leaving column 7.
    PrintText(std::string(width - 5u, 'a'));  // col is now W - 4
    PrintText("12345");                       // fits exactly
    // At column W + 1 an empty item still counts as ending at W, so it fits. The line end asked
    // for is the only one, and the b's follow on the very next line.
    PrintText("", Ending::kLineEnd);
    PrintText(std::string(width - 5u, 'b'));
    PrintText("123456");  // one too many: a new line first
    const auto lines = one.machine().console().screen().Lines();
    EXPECT_EQ(lines[0], std::string(width - 5u, 'a') + "12345") << width;
    EXPECT_EQ(lines[1], std::string(width - 5u, 'b')) << width;
    EXPECT_EQ(lines[2], "123456") << width;
    EXPECT_EQ(CurrentColumn(), 7) << width;
  }
}

TEST_F(OutputTest, ALineOfExactlyWCharactersThenALineEndLeavesNoEmptyLine) {
  Start();
  ClearScreen();
  // The 80th character leaves column 81 and no wrap yet, because a wrap waits for the next
  // character. The line end therefore moves down once; wrapping at once would leave an empty line
  // before "next".
  PrintText(std::string(80, 'x'), Ending::kLineEnd);
  PrintText("next", Ending::kLineEnd);
  EXPECT_EQ(ScreenLine(0), std::string(80, 'x'));
  EXPECT_EQ(ScreenLine(1), "next");
  EXPECT_EQ(Cursor(), (platform::CursorPosition{2, 0}));
}

TEST_F(OutputTest, ALongItemIsNotSplitButWrapsOnTheScreen) {
  Start();
  ClearScreen();
  // The line is still empty, so no line end comes first although the item is too long. Character
  // 81 wraps and 20 characters land on the second line: column 21 counted from 1, cursor column 20
  // counted from 0.
  PrintText(std::string(100, 'x'));
  EXPECT_EQ(ScreenLine(0), std::string(80, 'x'));
  EXPECT_EQ(ScreenLine(1), std::string(20, 'x'));
  EXPECT_EQ(CurrentColumn(), 21);
  EXPECT_EQ(Cursor(), (platform::CursorPosition{1, 20}));
}

TEST_F(OutputTest, RedirectedColumnCountsPastTheWidth) {
  Start(WithOutputRedirected());
  // Redirected output does not wrap, so the column runs on to 101. The empty item then ends at 101
  // + 0 - 1 = 100, beyond 80, and brings the CR LF that stands before the y.
  PrintText(std::string(100, 'x'));
  EXPECT_EQ(CurrentColumn(), 101);
  PrintText("");  // even an empty item starts a new line now
  PrintText("y");
  PrintText("", Ending::kLineEnd);
  EXPECT_EQ(Output(), std::string(100, 'x') + "\r\ny\r\n");
}

TEST_F(OutputTest, AnEmptyTextWithALineEndIsOneEmptyLine) {
  Start();
  ClearScreen();
  PrintText("", Ending::kLineEnd);
  PrintText("a", Ending::kLineEnd);
  EXPECT_EQ(ScreenLine(0), "");
  EXPECT_EQ(ScreenLine(1), "a");

  platform::FakeDos redirected;
  redirected.fs.SetStandardFile(1);
  redirected.Start();
  StartUp(size_t{1} << 20);
  // At column 1 the empty item fits, so its CR LF comes from the ending alone and not from the fit
  // check.
  PrintText("", Ending::kLineEnd);
  PrintText("a", Ending::kLineEnd);
  platform::Machine().Process().Wait(0);
  EXPECT_EQ(redirected.fs.StandardBytes(1), "\r\na\r\n");
}

TEST_F(OutputTest, ALineEndOnTheLastLineScrollsTheTextAreaOnly) {
  Start();
  ClearScreen();
  for (int i = 1; i <= 24; ++i) PrintText("line " + std::to_string(i), Ending::kLineEnd);
  // 24 line ends from line 1: the cursor is on line 24, line 1 scrolled away.
  EXPECT_EQ(ScreenLine(0), "line 2");
  EXPECT_EQ(ScreenLine(22), "line 24");
  EXPECT_EQ(ScreenLine(23), "");
  EXPECT_EQ(ScreenLine(24), "") << "the bottom line is never written";
  EXPECT_EQ(Cursor(), (platform::CursorPosition{23, 0}));
  // The cursor is on row 23, the last of the text area. 80 characters fill that row, the 81st
  // scrolls them up to row 22, and the last five stay on row 23.
  PrintText(std::string(85, 'w'));  // wrapping at the last line scrolls too
  EXPECT_EQ(ScreenLine(22), std::string(80, 'w'));
  EXPECT_EQ(ScreenLine(23), "wwwww");
  EXPECT_EQ(ScreenLine(24), "");
}

// The DOS writes on standard output, as the call log shows them.
std::vector<std::string> StandardOutputWrites(const platform::FakeDos& dos) {
  std::vector<std::string> out;
  for (const platform::CallRecord& r : dos.log.records()) {
    // 0x40 is the DOS write function. The comma belongs to the prefix, so that handle 10 would not
    // pass for handle 1.
    if (r.function == 0x40 && r.arguments.rfind("handle 1,", 0) == 0) out.push_back(r.arguments);
  }
  return out;
}

TEST_F(OutputTest, ARedirectedItemGoesOutWithItsLineEndsInOneWrite) {
  MachineSetup setup = WithOutputRedirected();
  setup.columns = 10;
  Start(setup);
  dos.log.Enable(true);
  PrintText("abcdef");
  // With W = 10 the column is 7 here and the item would end at 11. Its write holds CR LF, five
  // characters and CR LF, which makes the 9 bytes expected below.
  PrintText("ghijk", Ending::kLineEnd);  // does not fit: a line end before it
  PrintText("");                         // nothing to write
  PrintText("", Ending::kLineEnd);
  EXPECT_EQ(
      StandardOutputWrites(dos),
      (std::vector<std::string>{"handle 1, 6 bytes", "handle 1, 9 bytes", "handle 1, 2 bytes"}));
  EXPECT_EQ(Output(), "abcdef\r\nghijk\r\n\r\n");
  EXPECT_EQ(CurrentColumn(), 1);
}

TEST_F(OutputTest, ALongRedirectedItemKeepsItsLineEndsAroundIt) {
  Start(WithOutputRedirected());
  const std::string long_item(1000, 'L');
  PrintText("x");
  // The column is 2 after the x, and again after the y, so both long items get a CR LF before
  // them. The second has no ending and leaves column 1001, so the z brings the CR LF between them.
  PrintText(long_item, Ending::kLineEnd);
  PrintText("y");
  PrintText(long_item);
  EXPECT_EQ(CurrentColumn(), 1001);
  PrintText("z", Ending::kLineEnd);
  EXPECT_EQ(Output(), "x\r\n" + long_item + "\r\ny\r\n" + long_item + "\r\nz\r\n");
}

TEST_F(OutputTest, ALiteralPrintsAsItsText) {
  // The same items as literals and as texts, on the screen and redirected.
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "screen");
    std::vector<std::string> screens[2];
    std::string outputs[2];
    // Run 0 prints literals through the template overload, run 1 prints Text objects. Each has its
    // own machine, so equal results show that both overloads apply the same fit check.
    for (int as_text = 0; as_text < 2; ++as_text) {
      platform::FakeDos one;
      one.process.has_terminal = true;
      one.process.terminal_size = {uint16_t{20}, uint16_t{25}};
      if (redirected) one.fs.SetStandardFile(1);
      one.Start();
      StartUp(size_t{1} << 20);
      ClearScreen();
      if (as_text == 1) {
        PrintText(Text("twelve chars"));
        PrintText(Text(" and ten.."), Ending::kLineEnd);
        PrintText(Text(""), Ending::kLineEnd);
        PrintText(Text("a\0b"));
        PrintText(Text("twenty-one characters"));
      } else {
        // With W = 20 these 12 characters leave column 13, and the next 10 would end at 22, so
        // they start a new line. Later "a" leaves column 2, and the 21 characters after it start a
        // new line too and wrap after 20.
        PrintText("twelve chars");
        PrintText(" and ten..", Ending::kLineEnd);
        PrintText("", Ending::kLineEnd);
        PrintText("a\0b");  // up to the zero byte, as a text of it holds
        PrintText("twenty-one characters");
      }
      platform::Machine().Process().Wait(0);
      screens[as_text] = one.machine().console().screen().Lines();
      outputs[as_text] = one.fs.StandardBytes(1);
    }
    EXPECT_EQ(screens[0], screens[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
    if (redirected) {
      EXPECT_EQ(outputs[0], "twelve chars\r\n and ten..\r\n\r\na\r\ntwenty-one characters");
    } else {
      EXPECT_EQ(screens[0][1], " and ten..");
      EXPECT_EQ(screens[0][3], "a");
      EXPECT_EQ(screens[0][4], "twenty-one character");
      EXPECT_EQ(screens[0][5], "s");
    }
  }
}

TEST_F(OutputTest, RedirectedOutputIsTheBytesWithCrLfAndTheDisplayIsStillCleared) {
  Start(WithOutputRedirected());
  PrintText("before");
  ClearScreen();
  EXPECT_EQ(CurrentColumn(), 7) << "clearing does not touch redirected output";
  PrintText(" \x82\t", Ending::kLineEnd);
  PrintNumber(-5);
  PrintText("x");
  PrintNumber(12, Ending::kLineEnd);
  EXPECT_EQ(Output(), "before \x82\t\r\n-5 x 12 \r\n");
  // This is the terminal's sequence for erasing the display. It goes to the terminal, while the
  // redirected bytes checked above hold no trace of it.
  EXPECT_NE(dos.process.terminal_output.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(Screen(), std::vector<std::string>(25, ""));
}

TEST_F(OutputTest, ClearScreenBlanksEveryLineAndHomesTheCursor) {
  Start();
  ClearScreen();
  PrintText("abc", Ending::kLineEnd);
  PrintText("def");
  ClearScreen();
  EXPECT_EQ(Screen(), std::vector<std::string>(25, ""));
  EXPECT_EQ(Cursor(), (platform::CursorPosition{0, 0}));
  EXPECT_EQ(CurrentColumn(), 1);
}

TEST_F(OutputTest, PrintingBeforeAnyClearStartsAtTheTerminalsCursor) {
  MakeMachine({});
  // The screen position is unknown until something asks for it, so the answer is queued before the
  // first print. It counts from 1: 7;3 means row 6 with two blank columns before the text.
  dos.process.Type("\x1b[7;3R");  // the terminal's answer to where its cursor is
  StartUp(size_t{1} << 20);
  PrintText("here");
  EXPECT_EQ(ScreenLine(6), "  here");
}

}  // namespace
}  // namespace console
