/*
 * Checks how an answer is taken from a line, and how the question behaves on a simulated DOS
 * machine. Keys or file bytes are laid ready before AskLine runs, since it reads until a line
 * ends; then the answer, the screen, the cursor and the bytes of standard output are compared.
 * Tests with one scenario use the fixture's machine, while the table tests build a new FakeDos for
 * each row. Redirection has to be set up before StartUp, which tests the handles once and keeps
 * the result. Runs that end the program are judged by their exit code.
 */
#include "console/ask.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "console/output.h"
#include "testing/console.h"

namespace console {
namespace {

using AskTest = ConsoleTest;

// The rows pin down where blanks and tabs differ. Trailing blanks are dropped from an unquoted
// answer but a trailing tab stays, while after a closing quote both are skipped. A comma outside
// quotes is left over after the answer, so even "y," is malformed. A quote counts as a delimiter
// only when it comes first: a"b is taken as it stands.
TEST(AnswerOfTest, TheAnswerRules) {
  struct Case {
    const char* line;
    std::optional<std::string> answer;  // nullopt: "Redo from start"
  };
  const Case cases[] = {
      {"", ""},
      {"y", "y"},
      {"   y   ", "y"},
      {" \t\ny", "y"},
      {"y\t", "y\t"},
      {"Yes please", "Yes please"},
      {"y,n", std::nullopt},
      {"y,", std::nullopt},
      {",", std::nullopt},
      {"\"y\"", "y"},
      {"\" y \"", " y "},
      {"\"y\" \t", "y"},
      {"\"y\"x", std::nullopt},
      {"\"y,n\"", "y,n"},
      {"\"no end", "no end"},
      {"  \"a\" ,", std::nullopt},
      {"a\"b", "a\"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerOf(c.line), c.answer) << c.line;
}

// Each case types keys at "Create it (y/N)" on an 80-column screen and
// expects the answer and what line 1 shows afterwards.
TEST_F(AskTest, EveryKeyOfTheLineEditor) {
  struct Case {
    const char* what;
    // The pause matters for Esc: cursor keys arrive as sequences that begin with the same byte, so
    // a lone Esc has to be set apart from the text typed after it.
    std::vector<std::string> typed;  // each string is typed after a pause
    const char* answer;
    bool beeps;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x12" and
  // "e" written together would be one escape, \x12e. Typing overwrites unless insert mode is on.
  // In the cursor key case "ac", Left, Ins, "b" gives "abc"; the next Left goes back to b and ends
  // insert mode, so X replaces b and leaves "aXc". Tab stops count from the start of the answer,
  // not of the screen line: "ab" gets 6 blanks to reach 8, although the prompt already takes 15
  // columns.
  const std::vector<Case> cases = {
      {"Enter alone", {"\r"}, "", false},
      {"characters", {"yes\r"}, "yes", false},
      {"Backspace (DEL and BS bytes)",
       {"yex\x7f"
        "s\x08\x08"
        "es\r"},
       "yes",
       false},
      {"Backspace at the start does nothing", {"\x7fy\r"}, "y", false},
      {"Left, Right and overwrite",
       {"nes\x1b[D\x1b[D\x1b[D"
        "y\r"},
       "yes",
       false},
      {"Right at the end adds a blank",
       {"a\x1b[C\x1b[C"
        "b\r"},
       "a  b",
       false},
      {"Del", {"yxes\x1b[D\x1b[D\x1b[D\x1b[3~\r"}, "yes", false},
      {"Del at the end does nothing", {"y\x1b[3~\r"}, "y", false},
      {"Home and End", {"xes\x1b[Hy\x1b[F!\r"}, "yes!", false},
      {"Ctrl+K and Ctrl+N", {"xes\x0by\x0e!\r"}, "yes!", false},
      {"Ins inserts",
       {"ys\x1b[D\x1b[2~"
        "e\r"},
       "yes",
       false},
      {"Ctrl+R inserts",
       {"ys\x1b[D\x12"
        "e\r"},
       "yes",
       false},
      {"Ins twice overwrites again",
       {"yxs\x1b[D\x1b[D\x1b[2~\x1b[2~"
        "e\r"},
       "yes",
       false},
      {"a cursor key ends insert mode",
       {"ac\x1b[D\x1b[2~"
        "b\x1b[D"
        "X\r"},
       "aXc",
       false},
      {"Ctrl+Left and Ctrl+Right",
       {"one two\x1b[1;5D\x1b[1;5D_\x1b[1;5C\x1b[1;5C!\r"},
       "_ne two!",
       false},
      {"Ctrl+B and Ctrl+F",
       {"ab - cd\x02\x02"
        "X\x06"
        "Y\r"},
       "Xb - Yd",
       false},
      {"Ctrl+Left skips what is not a letter or digit",
       {"a1 -- b2\x1b[1;5D\x1b[1;5D#\r"},
       "#1 -- b2",
       false},
      {"Ctrl+End deletes to the end", {"yesno\x1b[D\x1b[D\x1b[1;5F\r"}, "yes", false},
      {"Ctrl+E deletes to the end", {"yesno\x1b[D\x1b[D\x05\r"}, "yes", false},
      {"Esc erases the line", {"nope\x1b", "yes\r"}, "yes", false},
      {"Ctrl+U erases the line", {"nope\x15yes\r"}, "yes", false},
      {"Tab to the next multiple of 8", {"ab\t|\r"}, "ab      |", false},
      {"Tab from a multiple of 8", {"abcdefgh\t|\r"}, "abcdefgh        |", false},
      {"Up beeps", {"y\x1b[A\r"}, "y", true},
      {"Down beeps", {"y\x1b[B\r"}, "y", true},
      {"Ctrl+Home beeps", {"y\x1b[1;5H\r"}, "y", true},
      {"other control keys beep", {"y\x01\x0a\r"}, "y", true},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.process.has_terminal = true;
    for (size_t i = 0; i < c.typed.size(); ++i) {
      if (i > 0) one.process.Pause();
      one.process.Type(c.typed[i]);
    }
    one.Start();
    // StartUp resets the shared output state and reads the screen width again, so nothing carries
    // over from the previous row.
    StartUp(size_t{1} << 20);
    ClearScreen();
    SCOPED_TRACE(c.what);
    const Text answer = AskLine("Create it (y/N)");
    EXPECT_EQ(answer.view(), c.answer) << c.what;
    const auto lines = one.machine().console().screen().Lines();
    // No row has quotes or outer blanks, so the line on the screen must equal the prompt plus the
    // answer. Characters left behind by a deletion would show up here.
    EXPECT_EQ(lines[0], std::string("Create it (y/N)") + c.answer) << c.what;
    // Row and column count from 0, so this is the start of the line below the question, even when
    // Enter was pressed with the cursor inside the text.
    EXPECT_EQ(one.machine().console().GetCursorPosition(), (platform::CursorPosition{1, 0}))
        << c.what;
    // The comparison works both ways: a row that expects no beep fails if a bell is sent.
    EXPECT_EQ(one.process.terminal_output.find('\a') != std::string::npos, c.beeps) << c.what;
  }
}

TEST_F(AskTest, TheLineHoldsAtMost255Characters) {
  MakeMachine({});
  // The first 255 characters fill the line and the 256th is refused. Home and b then overwrite the
  // first a, which a full line still allows, but after Ins the c would need a 256th place and is
  // refused too. That makes the two beeps counted below.
  dos.process.Type(std::string(256, 'a') + "\x1b[Hb\x1b[2~c\r");
  StartUp(size_t{1} << 20);
  ClearScreen();
  const Text answer = AskLine("?");
  EXPECT_EQ(answer.view(), "b" + std::string(254, 'a'))
      << "the 256th character and the inserted one were refused";
  size_t beeps = 0;
  for (char ch : dos.process.terminal_output) beeps += ch == '\a';
  EXPECT_EQ(beeps, 2u);
}

TEST_F(AskTest, TypedCharactersFollowThePromptAndWrapAtTheWidth) {
  MachineSetup setup;
  setup.columns = 20;
  Start(setup);
  ClearScreen();
  PrintText("Make:", Ending::kLineEnd);
  // The 15-column prompt leaves 5 columns on its line, so the text first stands as "01234" and
  // "56789abc". Inserting < at the start pushes the 4 across the line break, which shows that the
  // whole wrapped text is redrawn. The line printed before makes the question start below the top
  // of the screen.
  dos.process.Type("0123456789abc\x1b[H\x1b[2~<\r");
  const Text answer = AskLine("Create it (y/N)");
  EXPECT_EQ(answer.view(), "<0123456789abc");
  EXPECT_EQ(ScreenLine(1), "Create it (y/N)<0123");
  EXPECT_EQ(ScreenLine(2), "456789abc");
  EXPECT_EQ(Cursor(), (platform::CursorPosition{3, 0}));
}

TEST_F(AskTest, AnAnswerLineFillingTheLastLineScrollsTheTextArea) {
  MachineSetup setup;
  setup.columns = 10;
  setup.rows = 4;
  Start(setup);
  ClearScreen();
  PrintText("one", Ending::kLineEnd);
  PrintText("two", Ending::kLineEnd);
  // The bottom line is outside the text area, so three of the four lines scroll. The question
  // starts on the third. Wrapping after "?>abcdefgh" scrolls once and Enter scrolls again, which
  // moves "one" and "two" off the top.
  dos.process.Type("abcdefghijkl\r");
  EXPECT_EQ(AskLine("?>").view(), "abcdefghijkl");
  EXPECT_EQ(Screen(), (std::vector<std::string>{"?>abcdefgh", "ijkl", "", ""}));
}

TEST_F(AskTest, AMalformedAnswerAsksAgain) {
  Start();
  ClearScreen();
  // Both answers are typed ahead, so the second survives only if asking again does not discard
  // waiting keys.
  dos.process.Type("y,n\r\"y\"\r");
  EXPECT_EQ(AskLine("Create it (y/N)").view(), "y");
  EXPECT_EQ(ScreenLine(0), "Create it (y/N)y,n");
  EXPECT_EQ(ScreenLine(1), "");
  EXPECT_EQ(ScreenLine(2), "Redo from start");
  EXPECT_EQ(ScreenLine(3), "Create it (y/N)\"y\"");
}

// The prompt goes to standard output, wherever that leads. Typed keys are shown on the screen even
// when output is a file, and the file then receives the finished line as well. With both handles
// redirected the screen stays empty.
TEST_F(AskTest, TheFourWaysOfTheStandardHandles) {
  struct Case {
    const char* what;
    bool input_redirected;
    bool output_redirected;
    const char* output;  // what standard output receives
    const char* line0;   // what the screen shows
  };
  const Case cases[] = {
      {"console and console", false, false, "", "Create it (y/N)yes"},
      {"keys, output to a file", false, true, "Create it (y/N)yes\r\n", "yes"},
      {"input from a file, screen", true, false, "", "Create it (y/N)yes"},
      {"both redirected", true, true, "Create it (y/N)yes\r\n", ""},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.process.has_terminal = true;
    if (c.input_redirected) {
      one.fs.SetStandardFile(0, "yes\r\nrest");
    } else {
      one.process.Type("yes\r");
    }
    if (c.output_redirected) one.fs.SetStandardFile(1);
    one.Start();
    StartUp(size_t{1} << 20);
    ClearScreen();
    EXPECT_EQ(AskLine("Create it (y/N)").view(), "yes") << c.what;
    // A second print shows that the question left the output at the start of a new line.
    PrintText("after", Ending::kLineEnd);
    platform::Machine().Process().Wait(0);
    const std::string after = c.output_redirected ? "after\r\n" : "";
    EXPECT_EQ(one.fs.StandardBytes(1), c.output + after) << c.what;
    const auto lines = one.machine().console().screen().Lines();
    EXPECT_EQ(lines[0], c.line0) << c.what;
    if (!c.output_redirected) {
      EXPECT_EQ(lines[1], "after") << c.what;
    }
  }
}

TEST_F(AskTest, RedirectedInputIsTakenByteByByte) {
  // The Backspace byte edits the line just as the key does and removes the x. The leading blanks
  // appear on the screen but not in the answer.
  Start(WithInputRedirected("  yx\x08\r\nnext"));
  ClearScreen();
  EXPECT_EQ(AskLine("?").view(), "y");
  EXPECT_EQ(ScreenLine(0), "?  y");
  uint8_t byte = 0;
  ASSERT_TRUE(platform::Machine().Files().Read(0, std::span<uint8_t>(&byte, 1)).ok());
  EXPECT_EQ(byte, '\n') << "nothing is read beyond the carriage return";
}

// A redirected line ends at a carriage return, or at a line feed that does
// not follow one: DOS's CR LF and Linux's LF are one line end each. A
// malformed first line shows where the second begins.
TEST_F(AskTest, RedirectedLinesEndAtACarriageReturnOrALoneLineFeed) {
  struct Case {
    const char* input;
    const char* answer;
    const char* output;  // the prompt and the lines as standard output shows them
  };
  // A line feed left behind by a carriage return is skipped when the next line is read. In
  // "y,n\r\n\ny\n" the first line feed belongs to the carriage return, so the second ends an empty
  // line and the answer is "". The reverse order, line feed then carriage return, makes two line
  // ends.
  const Case cases[] = {
      {"y\r\n", "y", "?y\r\n"},
      {"y\n", "y", "?y\r\n"},
      {"y\r", "y", "?y\r\n"},
      {"\ny\n", "", "?\r\n"},
      {"\r\n", "", "?\r\n"},
      {"y\n\r", "y", "?y\r\n"},
      {"y,n\ny\n", "y", "?y,n\r\n\r\nRedo from start\r\n?y\r\n"},
      {"y,n\r\ny\r\n", "y", "?y,n\r\n\r\nRedo from start\r\n?y\r\n"},
      {"y,n\r\n\ny\n", "", "?y,n\r\n\r\nRedo from start\r\n?\r\n"},
      {"y,n\r\ry\n", "", "?y,n\r\n\r\nRedo from start\r\n?\r\n"},
      {"y,n\n\r\ny\n", "", "?y,n\r\n\r\nRedo from start\r\n?\r\n"},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.fs.SetStandardFile(0, c.input);
    one.fs.SetStandardFile(1);
    one.Start();
    StartUp(size_t{1} << 20);
    EXPECT_EQ(AskLine("?").view(), c.answer) << c.input;
    platform::Machine().Process().Wait(0);
    EXPECT_EQ(one.fs.StandardBytes(1), c.output) << c.input;
  }
}

TEST_F(AskTest, RedirectedInputEndingEarlyIsInputPastEndOfFile) {
  // None of these inputs has a line end. The "y" does not appear in the expected output, because
  // with both handles redirected a line is written only once it is complete.
  for (const char* input : {"", "y", "y\t"}) {
    platform::FakeDos one;
    one.process.has_terminal = true;
    one.fs.SetStandardFile(0, input);
    one.fs.SetStandardFile(1);
    one.Start();
    StartUp(size_t{1} << 20);
    std::source_location where;
    // Stays -1 if AskLine returns instead of ending the program, so the check below fails.
    int code = -1;
    try {
      // The assignment inside the argument gives AskLine the very location from which the expected
      // report text is built.
      AskLine("Create it (y/N)", where = std::source_location::current());
    } catch (const platform::ProgramExit& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, 0) << input;
    platform::Machine().Process().Wait(0);
    EXPECT_EQ(one.fs.StandardBytes(1),
              "Create it (y/N)\r\nInput past end of file in module ZSIFT    at address " +
                  LocationOf(where) + "\r\n")
        << input;
    EXPECT_TRUE(one.process.sleeps.size() <= 1u) << "no key is waited for";
    // StartUp switched the checking off, so it can be on here only if the end of the program put
    // it back.
    EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck()) << "Ctrl+C checking restored";
  }
}

TEST_F(AskTest, CtrlCAbandonsTheQuestion) {
  Start();
  ClearScreen();
  dos.process.Type(
      "ab\x03"
      "typed ahead");
  dos.process.Pause();  // what the break discards ends here
  dos.process.Pause();  // and what the report discards here
  // This key must come after both pauses: EndAfterReport flushes the keyboard before it waits for
  // a key, and an earlier k would be thrown away.
  dos.process.Type("k");
  EXPECT_EQ(RunToEnd([] { AskLine("Create it (y/N)"); }), 0);
  EXPECT_EQ(ScreenLine(0), "Create it (y/N)ab*Break*");
  EXPECT_EQ(ScreenLine(1), "Hit any key to return to system");
  EXPECT_EQ(dos.process.TypedLeft(), 0u);
  EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck()) << "Ctrl+C checking restored";
}

// "*Break*" follows the whole typed text, wherever the cursor stands in it,
// and starts the next line when that text (or the prompt) filled its line;
// the report's line end then leaves no empty line.
TEST_F(AskTest, BreakFollowsTheTypedTextOnAFullLineTheNextOne) {
  const std::string prompt = "Create it (y/N)";
  struct Case {
    const char* what;
    std::string prompt;
    std::string typed;
    std::vector<std::string> lines;  // the first lines of the 40-column screen
  };
  const std::string hit = "Hit any key to return to system";
  // The widths are chosen around 40 columns. The prompt takes 15 and "*Break*" 7, so 18 typed
  // characters make it end exactly in the last column, 25 fill the line and push it to the next
  // one, and 30 leave five characters in front of it there.
  const std::vector<Case> cases = {
      {"a short line", prompt, "ab", {prompt + "ab*Break*", hit}},
      {"the cursor inside the line", prompt, "ab\x1b[D\x1b[D", {prompt + "ab*Break*", hit}},
      {"*Break* ends in the last column",
       prompt,
       std::string(18, 'x'),
       {prompt + std::string(18, 'x') + "*Break*", hit}},
      {"the typed text fills the line",
       prompt,
       std::string(25, 'x'),
       {prompt + std::string(25, 'x'), "*Break*", hit}},
      {"the typed text goes on on the next line",
       prompt,
       std::string(30, 'x'),
       {prompt + std::string(25, 'x'), "xxxxx*Break*", hit}},
      {"nothing typed after a prompt that fills the line",
       std::string(25, '.') + prompt,
       "",
       {std::string(25, '.') + prompt, "*Break*", hit}},
  };
  for (const Case& c : cases) {
    platform::FakeDos one;
    one.process.has_terminal = true;
    one.process.terminal_size = platform::TerminalSize{40, 25};
    one.process.Type(c.typed + "\x03");
    one.process.Pause();  // what the break discards ends here
    one.process.Pause();  // and what the report discards here
    one.process.Type("k");
    one.Start();
    StartUp(size_t{1} << 20);
    ClearScreen();
    EXPECT_EQ(RunToEnd([&] { AskLine(Text(c.prompt)); }), 0) << c.what;
    const auto lines = one.machine().console().screen().Lines();
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]) << c.what << i;
    EXPECT_EQ(lines[c.lines.size()], "") << c.what;
  }
}

TEST_F(AskTest, CtrlCWithOutputRedirected) {
  Start(WithOutputRedirected());
  ClearScreen();
  // The cursor stands on b when the break comes, yet the file receives the whole "ab" first.
  // Nothing follows "*Break*", because EndAfterReport prints its line ends only together with the
  // key step, which redirected output skips.
  dos.process.Type("ab\x1b[D\x03");
  EXPECT_EQ(RunToEnd([] { AskLine("Create it (y/N)"); }), 0);
  EXPECT_EQ(dos.fs.StandardBytes(1), "Create it (y/N)ab*Break*");
  EXPECT_EQ(ScreenLine(0), "ab");
  EXPECT_TRUE(dos.process.sleeps.empty()) << "no key is waited for";
}

TEST_F(AskTest, ACtrlCByteOfRedirectedInputAbandonsTheQuestion) {
  // The byte 03h in a file acts like the key, and the y before it is dropped with the unfinished
  // line.
  Start(WithInputRedirected("y\x03\r\n", WithOutputRedirected()));
  EXPECT_EQ(RunToEnd([] { AskLine("Create it (y/N)"); }), 0);
  // Typed characters are not shown when both handles are redirected.
  EXPECT_EQ(Output(), "Create it (y/N)*Break*");
}

TEST_F(AskTest, BeepsGoToRedirectedOutput) {
  Start(WithInputRedirected("y\x01\r", WithOutputRedirected()));
  EXPECT_EQ(AskLine("?").view(), "y");
  // The bell precedes the y although it was caused after it: a beep is sent at once, while the
  // characters wait for the end of the line.
  EXPECT_EQ(Output(), "?\ay\r\n");
}

}  // namespace
}  // namespace console
