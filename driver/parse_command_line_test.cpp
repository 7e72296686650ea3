/*
 * Runs ParseCommandLine on a fake DOS machine and checks both of its outcomes: settings returned
 * after the banner, or the program ended with the banner alone or with the usage text. Most tests
 * go through one helper, which redirects standard output, catches the program's end as an
 * exception and hands back the bytes written together with the settings. The expected text is cut
 * by line number from a single table, so a change of wording there reaches these tests at once.
 * One test uses a terminal instead and reads the screen.
 */
#include "driver/parse_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/program.h"
#include "platform/screen/console_side.h"
#include "testing/fake/fake_dos.h"

namespace driver {
namespace {

// Entries 0 to 6 are the banner and 7 to 15 the usage text. The tests rely on these positions as
// the counts 7 and 16, so adding or removing an entry means changing those counts too.
const char* const kBannerAndUsage[] = {
    "",
    " ZSIFT",
    " Delete or move ZIP files based on existance of a FILE_ID.DIZ inside them.",
    " Version 2.0 by the zsift project",
    "",
    " Report problems and wishes on the zsift project's issue tracker.",
    "",
    "ZSIFT directory1 directory2 [/D] [/T]",
    "",
    "where:",
    "Directory1 is the full drive and path containing the ZIP files to be tested.",
    "Directory2 is the complete drive and path where ZIP files that do NOT",
    "           contain a FILE_ID.DIZ should be moved to.",
    "/D (optional) -do not move the ZIP files that don't contain a FILE_ID.DIZ,",
    "   delete them.",
    "/T (optional) - test only, don't move or delete files",
};

// An exit through ProgramExit sets ended and leaves settings empty, because the assignment from
// ParseCommandLine is never reached; a normal return does the opposite.
struct ParseRun {
  bool ended = false;
  std::string output;
  /// What ParseCommandLine gave when it returned.
  std::optional<RunSettings> settings;
};

// Runs ParseCommandLine on a fake machine whose program got `arguments`,
// with standard output redirected to a file.
ParseRun ParseWith(const std::vector<std::string>& arguments, platform::FakeDos& dos) {
  dos.process.arguments = arguments;
  dos.fs.SetStandardFile(1);
  dos.Start();
  ParseRun run;
  try {
    console::StartUp(size_t{1} << 20);
    run.settings = ParseCommandLine();
  } catch (const platform::ProgramExit& exit) {
    // None of the runs here passes --exit-status, so even the usage text shown for an empty tail
    // ends with 0.
    EXPECT_EQ(exit.code, 0);
    run.ended = true;
  }
  platform::Machine().Process().Wait(0);
  run.output = dos.fs.StandardBytes(1);
  return run;
}

// Joins the entries from `from` up to but not including `to`, each with the CR LF of redirected
// output: Lines(0, 7) is the banner, Lines(0, 16) everything. The range is not checked, so `to`
// must not exceed 16.
std::string Lines(size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += std::string(kBannerAndUsage[i]) + "\r\n";
  return out;
}

TEST(ParseCommandLineTest, WithoutArgumentsTheUsageTextEndsTheProgram) {
  // Arguments that are empty or hold only blanks must count as an empty tail, just like no
  // arguments.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"", "  "}}) {
    // The fake belongs to the caller so that the machine can still be questioned after ParseWith
    // has returned.
    platform::FakeDos dos;
    const ParseRun run = ParseWith(arguments, dos);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.output, Lines(0, 16));
    EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck()) << "Ctrl+C checking restored";
  }
}

TEST(ParseCommandLineTest, TheScreenIsClearedAndShowsBannerAndUsage) {
  platform::FakeDos dos;
  // Standard output is not redirected here, so the text goes to the terminal and can be read back
  // from the 25 screen lines.
  dos.process.has_terminal = true;
  dos.Start();
  EXPECT_THROW(
      {
        console::StartUp(size_t{1} << 20);
        (void)ParseCommandLine();
      },
      platform::ProgramExit);
  const std::vector<std::string> lines = dos.machine().console().screen().Lines();
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(lines[i], kBannerAndUsage[i]) << i;
  for (size_t i = 16; i < 25; ++i) EXPECT_EQ(lines[i], "") << i;
  // The erase-display sequence must be sent, but not the cursor position query, which a terminal
  // would answer through the program's input.
  EXPECT_NE(dos.process.terminal_output.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(dos.process.terminal_output.find("\x1b[6n"), std::string::npos);
}

// --help or -h anywhere among the arguments shows the usage text (--help
// with the lines on Linux after it), --version the banner alone; the
// machine gives the program the tail of that option alone, and any other
// option is refused before the program runs (front/command_line_test.cpp).
TEST(ParseCommandLineTest, HelpAndVersionAnywhere) {
  struct Case {
    std::vector<std::string> arguments;
    size_t lines;  // of the banner and usage text shown
    bool linux_help;
  };
  // The mixed rows fix the precedence: --help wins over -h and over --version even when it comes
  // second, and directories or switches beside these options change nothing.
  const std::vector<Case> cases = {
      {{"--help"}, 16, true},
      {{"-h"}, 16, false},
      {{"--version"}, 7, false},
      {{"d:\\", "e:\\", "--help"}, 16, true},
      {{"d:\\", "-h", "/d"}, 16, false},
      {{"-h", "--help"}, 16, true},
      {{"--version", "--help"}, 16, true},
      {{"d:\\", "--version"}, 7, false},
      {{"--version", "-t", "/srv/in"}, 7, false},
  };
  for (const Case& c : cases) {
    platform::FakeDos dos;
    const ParseRun run = ParseWith(c.arguments, dos);
    const std::string what = c.arguments.front() + " ...";
    EXPECT_TRUE(run.ended) << what;
    const std::string shown = Lines(0, c.lines);
    EXPECT_EQ(run.output.substr(0, shown.size()), shown) << what;
    // With the prefix already compared, the length settles the rest: a run without the Linux lines
    // must have written exactly the expected text, and a --help run must have written more.
    EXPECT_EQ(run.output.size() > shown.size(), c.linux_help) << what;
    EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck()) << what;
  }
}

// The lines --help adds tell of Linux paths, the test options, drives, the
// exit status and the manual, each within the 80 columns of the display,
// and all of it within a 25-line display's text area.
TEST(ParseCommandLineTest, TheLinuxLinesOfHelp) {
  platform::FakeDos dos;
  const ParseRun run = ParseWith({"--help"}, dos);
  const std::string usage = Lines(0, 16);
  // Must stop the test on failure, since substr below throws when the output is shorter than the
  // usage text.
  ASSERT_EQ(run.output.substr(0, usage.size()), usage);
  const std::string extra = run.output.substr(usage.size());
  for (const char* needed :
       {"/srv/in", "~/in", "C:\\SRV\\IN", "standard error", "-t, -n, --test", "--dry-run",
        "ZSIFT_DRIVE_X", "2: command line refused", "128+N", "130", "man zsift", "docs/zsift.1",
        "files/d", "files/d/", "files /D", "--exit-status"}) {
    EXPECT_NE(extra.find(needed), std::string::npos) << needed;
  }
  size_t lines = 0;
  for (size_t start = 0; start < extra.size(); ++lines) {
    const size_t end = extra.find("\r\n", start);
    // Without this stop, a last line lacking its CR LF would make end + 2 wrap round to 1 and the
    // loop would start over.
    ASSERT_NE(end, std::string::npos);
    // The limit is 79 characters, which leaves the last column free.
    EXPECT_LT(end - start, 80u) << extra.substr(start, end - start);
    start = end + 2;
  }
  // 16 lines of banner and usage plus 8 make 24.
  EXPECT_EQ(lines, 8u) << "banner, usage and these fit the 24 lines above the bottom one";
}

TEST(ParseCommandLineTest, WordsSwitchesAndDirectories) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> words;  // the first slots; the rest are empty
    int16_t test_only;
    int16_t delete_mode;
    const char* directory1;
    const char* directory2;
    const char* path1;
    const char* path2;
  };
  const std::vector<Case> cases = {
      {{"d:\\zips", "e:\\bad", "/t"},
       {"D:\\ZIPS", "E:\\BAD", "/T"},
       1,
       0,
       "D:\\ZIPS",
       "E:\\BAD",
       "D:\\ZIPS",
       "E:\\BAD"},
      {{"D:\\ZIPS\\", "E:\\BAD\\"},
       {"D:\\ZIPS\\", "E:\\BAD\\"},
       0,
       0,
       "D:\\ZIPS\\",
       "E:\\BAD\\",
       "D:\\ZIPS",
       "E:\\BAD"},
      {{"D:\\ZIPS\\\\", "x"}, {"D:\\ZIPS\\\\", "X"}, 0, 0, "D:\\ZIPS\\\\", "X", "D:\\ZIPS\\", "X"},
      {{"\\", "\\"}, {"\\", "\\"}, 0, 0, "\\", "\\", "", ""},
      {{"D:\\ZIPS", "", "E:\\BAD"},
       {"D:\\ZIPS", "", "E:\\BAD"},
       0,
       0,
       "D:\\ZIPS",
       "",
       "D:\\ZIPS",
       ""},
      {{"/T", "D:\\ZIPS", "E:\\BAD"},
       {"/T", "D:\\ZIPS", "E:\\BAD"},
       1,
       0,
       "/T",
       "D:\\ZIPS",
       "/T",
       "D:\\ZIPS"},
      {{"D:\\ZIPS", "/D"}, {"D:\\ZIPS", "/D"}, 0, 1, "D:\\ZIPS", "/D", "D:\\ZIPS", "/D"},
      {{"D:\\IN/DATA", "E:\\OUT"},
       {"D:\\IN/DATA", "E:\\OUT"},
       0,
       1,
       "D:\\IN/DATA",
       "E:\\OUT",
       "D:\\IN/DATA",
       "E:\\OUT"},
      {{"D:\\IN/t/d"}, {"D:\\IN/T/D"}, 1, 1, "D:\\IN/T/D", "", "D:\\IN/T/D", ""},
      {{"only"}, {"ONLY"}, 0, 0, "ONLY", "", "ONLY", ""},
      {{"", "", "d:\\in", "", "e:\\out", ""},
       {"D:\\IN", "", "E:\\OUT", ""},
       0,
       0,
       "D:\\IN",
       "",
       "D:\\IN",
       ""},
      {{"a\tb", "c"}, {"A\tB", "C"}, 0, 0, "A\tB", "C", "A\tB", "C"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       0,
       0,
       "1",
       "2",
       "1",
       "2"},
      {{"a", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "/t"},
       {"A"},
       1,
       0,
       "A",
       "",
       "A",
       ""},
  };
  for (const Case& c : cases) {
    platform::FakeDos dos;
    const ParseRun run = ParseWith(c.arguments, dos);
    const std::string what = c.arguments.front();
    EXPECT_FALSE(run.ended) << what;
    // A run that goes on prints nothing beyond the seven banner lines.
    EXPECT_EQ(run.output, Lines(0, 7)) << what;
    ASSERT_TRUE(run.settings.has_value()) << what;
    const RunSettings& s = *run.settings;
    // Checks all 12 slots, so a word left in a slot past the expected ones fails as well.
    for (size_t i = 0; i < kCommandWordSlots; ++i) {
      const std::string expected = i < c.words.size() ? c.words[i] : "";
      EXPECT_EQ(s.CommandWords[i].view(), expected) << what << " word " << i;
    }
    EXPECT_EQ(s.TestOnly, c.test_only) << what;
    EXPECT_EQ(s.DeleteMode, c.delete_mode) << what;
    EXPECT_EQ(s.Directory1.view(), c.directory1) << what;
    EXPECT_EQ(s.Directory2.view(), c.directory2) << what;
    EXPECT_EQ(s.Directory1Path.view(), c.path1) << what;
    EXPECT_EQ(s.Directory2Path.view(), c.path2) << what;
  }
}

TEST(ParseCommandLineTest, AVeryLongTailIsSplitWithoutOverrun) {
  platform::FakeDos dos;
  // The first word differs from the others, so a shifted split would show in slot 0. Slot 11 is
  // the last one, and the remaining 4988 words must be dropped.
  std::vector<std::string> arguments(5000, "w");
  arguments[0] = "first";
  const ParseRun run = ParseWith(arguments, dos);
  EXPECT_FALSE(run.ended);
  ASSERT_TRUE(run.settings.has_value());
  EXPECT_EQ(run.settings->CommandWords[0].view(), "FIRST");
  EXPECT_EQ(run.settings->CommandWords[11].view(), "W");
}

}  // namespace
}  // namespace driver
