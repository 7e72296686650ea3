// The command line as the front makes it from a Linux shell's arguments:
// which arguments are host paths, options or DOS words, and the DOS paths,
// drives and refusals that host paths give, on the test double and on the
// real host.
#include "front/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "testing/fake/fake_dos.h"
#include "testing/real_host.h"

namespace platform {
namespace {

using front::ArgumentKind;
using front::ClassifyArgument;
using front::kRefusedCommandLine;
using front::TwoReadingsLine;

TEST(ClassifyArgumentTest, HostPathsOptionsAndDosWords) {
  using K = ArgumentKind;
  struct Case {
    const char* argument;
    K kind;
  };
  const Case cases[] = {
      // Switches only, blanks only, a backslash, a drive: DOS words, to
      // which a switch may be glued as DOS allows.
      {"/D", K::kDosWord},
      {"/t", K::kDosWord},
      {"/d/t", K::kDosWord},
      {"/T/D/T", K::kDosWord},
      {" ", K::kDosWord},
      {"   ", K::kDosWord},
      {"", K::kDosWord},
      {"d:\\zips", K::kDosWord},
      {"E:\\BAD/D", K::kDosWord},
      {"\\srv\\dl", K::kDosWord},
      {"a\\b/dl/in", K::kDosWord},
      {"c:/srv/dl", K::kDosWord},
      {"c:", K::kDosWord},
      {"e:\\my dir", K::kDosWord},
      // No "/" before two or more characters, and no other mark: DOS words.
      {"in", K::kDosWord},
      {".", K::kDosWord},
      {"..", K::kDosWord},
      {"a/b", K::kDosWord},
      {"in/x", K::kDosWord},  // "/x" is no switch: DOS reads IN\X, as Linux does
      {"c:in/d", K::kDosWord},
      {"C:\\IN/T", K::kDosWord},
      {"x.zip", K::kDosWord},
      {"1:", K::kDosWord},
      // A name, a "/" and D or T: a one-letter directory, or a glued switch.
      {"in/d", K::kTwoReadings},
      {"files/d", K::kTwoReadings},
      {"out/t", K::kTwoReadings},
      {"in/d/t", K::kTwoReadings},
      {"IN/D", K::kTwoReadings},
      {"x/d/y", K::kTwoReadings},
      {"a//d", K::kTwoReadings},
      {"a/b/T", K::kTwoReadings},
      // Host paths.
      {"/", K::kHostPath},
      {"/dl", K::kHostPath},
      {"/srv/dl/in", K::kHostPath},
      {"/d/", K::kHostPath},
      {"/D/T/", K::kHostPath},
      {"/x", K::kHostPath},
      {"./", K::kHostPath},
      {"./in", K::kHostPath},
      {"../out", K::kHostPath},
      {"~", K::kHostPath},
      {"~/uploads", K::kHostPath},
      {"~tom", K::kHostPath},
      {"in/", K::kHostPath},
      {"in/dl", K::kHostPath},
      {"in/d/", K::kHostPath},
      {"a//bc", K::kHostPath},
      {"my dir", K::kHostPath},
      {" in", K::kHostPath},
      {"1:/dl", K::kHostPath},
      // Options, whatever follows the "-".
      {"-t", K::kOption},
      {"-T", K::kOption},
      {"--help", K::kOption},
      {"-", K::kOption},
      {"--", K::kOption},
      {"-/srv/dl", K::kOption},
      {"-d:\\x", K::kOption},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyArgument(c.argument), c.kind) << '"' << c.argument << '"';
  }
}

// A fake host with:
//   /srv/dl/in, /srv/dl/out      DOS names all the way
//   /srv/my dir                  a blank: no DOS name
//   /srv/twin and /srv/TWIN      case twins
//   /srv/Mixed                   another case, no twin
//   /srv/file.zip                a file
//   kDeep                        deeper than a DOS path can be
//   /home/tom/uploads            the home directory's
// the working directory /srv, HOME=/home/tom, and standard error a file.
constexpr const char* kDeep = "/srv/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg";

void MakeTree(FakeDos& dos) {
  for (const char* dir : {"/srv/dl/in", "/srv/dl/out", "/srv/my dir", "/srv/twin", "/srv/TWIN",
                          "/srv/Mixed", kDeep, "/home/tom/uploads"}) {
    dos.fs.AddDir(dir);
  }
  dos.fs.AddFile("/srv/file.zip", "PK");
  dos.fs.SetWorkingDirectory("/srv");
  dos.fs.SetStandardFile(2);
  dos.process.environment["HOME"] = "/home/tom";
}

struct Made {
  std::string tail;  // without the carriage return
  bool refused = false;
  std::string standard_error;
};

// The machine started on the tree for `arguments`, with `environment`.
Made MakeFor(FakeDos& dos, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment = {}) {
  MakeTree(dos);
  for (const auto& [name, value] : environment) dos.process.environment[name] = value;
  dos.process.arguments = arguments;
  TracingDos& machine = dos.Start();
  Made made;
  made.tail = std::string(machine.Process().GetCommandTail());
  EXPECT_EQ(made.tail.back(), '\r');
  made.tail.pop_back();
  made.refused = dos.linux_front().command_line_refused();
  made.standard_error = dos.fs.StandardBytes(2);
  return made;
}

TEST(CommandLineTest, HostPathsBecomeDosPaths) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
    std::string standard_error;
  };
  const std::string deep = kDeep;
  const std::vector<Case> cases = {
      {{"/srv/dl/in", "/srv/dl/out"}, "C:\\SRV\\DL\\IN C:\\SRV\\DL\\OUT", ""},
      {{"~/uploads", "~", "~/"}, "C:\\HOME\\TOM\\UPLOADS C:\\HOME\\TOM C:\\HOME\\TOM", ""},
      {{"dl/in/", "./dl/out", "./", "../srv/dl"},
       "C:\\SRV\\DL\\IN C:\\SRV\\DL\\OUT C:\\SRV C:\\SRV\\DL",
       ""},
      {{"/srv//dl/./in/", "/"}, "C:\\SRV\\DL\\IN C:\\", ""},
      {{"/srv/Mixed", "/srv/TWIN"}, "C:\\SRV\\MIXED C:\\SRV\\TWIN", ""},
      // Every argument, not only the first two.
      {{"d:\\", "e:\\", "/srv/dl/in"}, "d:\\ e:\\ C:\\SRV\\DL\\IN", ""},
      // No C: path (a name that is no DOS name; a twin that its DOS name
      // does not choose; too deep): a drive mapped onto the directory, the
      // first free one from Z: down, one for each directory.
      {{"/srv/my dir", "/srv/dl/out"},
       "Z:\\ C:\\SRV\\DL\\OUT",
       "zsift: \"/srv/my dir\" is drive Z:\n"},
      {{"my dir", "/srv/my dir/", "/srv/twin"},
       "Z:\\ Z:\\ Y:\\",
       "zsift: \"/srv/my dir\" is drive Z:\nzsift: /srv/twin is drive Y:\n"},
      {{deep, deep + "/new"}, "Z:\\ Z:\\NEW", "zsift: " + deep + " is drive Z:\n"},
      // A missing directory in an existing one, under a DOS name: made in
      // its parent's DOS path.
      {{"/srv/dl/in", "/srv/new"}, "C:\\SRV\\DL\\IN C:\\SRV\\NEW", ""},
      {{"/srv/dl/in", "/srv/my dir/new/"},
       "C:\\SRV\\DL\\IN Z:\\NEW",
       "zsift: \"/srv/my dir\" is drive Z:\n"},
      // DOS words stay as they are, wherever they stand.
      {{"d:\\zips", "e:\\bad", "/d"}, "d:\\zips e:\\bad /d", ""},
      {{"d:\\zips", "E:\\BAD/D", "/d/t", "", "  ", "in", ".", "..", "in/x", "c:/srv/dl", "c:in/d"},
       "d:\\zips E:\\BAD/D /d/t     in . .. in/x c:/srv/dl c:in/d",
       ""},
      // The test options: left out, a /T at the end.
      {{"-t", "/srv/dl/in", "--dry-run", "x"}, "C:\\SRV\\DL\\IN x /T", ""},
      {{"/srv/dl/in", "-n"}, "C:\\SRV\\DL\\IN /T", ""},
      {{"--test"}, "/T", ""},
      {{"d:\\", "e:\\\r/d", "-t"}, "d:\\ e:\\ /T\r/d", ""},
      {{"\rx", "-t"}, "/T\rx", ""},
      // Help and the version: nothing else is looked at.
      {{"/srv/dl/in", "--help", "-x", "/nowhere/a/b"}, "--help", ""},
      {{"-h", "--help"}, "--help", ""},
      {{"-t", "-h"}, "-h", ""},
      {{"--version", "-x"}, "--version", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    const Made made = MakeFor(dos, c.arguments);
    const std::string what = c.arguments.empty() ? "none" : c.arguments.front();
    EXPECT_EQ(made.tail, c.tail) << what;
    EXPECT_FALSE(made.refused) << what;
    EXPECT_EQ(made.standard_error, c.standard_error) << what;
  }
}

TEST(CommandLineTest, DrivesThatSettingsMapAreUsedAndTheirLettersKept) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    std::string tail;
    std::string standard_error;
  };
  const std::vector<Case> cases = {
      // A setting onto the directory itself: that drive, nothing told.
      {{{"ZSIFT_DRIVE_E", "/srv/my dir"}},
       {"/srv/my dir", "/srv/dl/in"},
       "E:\\ C:\\SRV\\DL\\IN",
       ""},
      // A letter with a setting is not free, even when the setting names
      // no directory.
      {{{"ZSIFT_DRIVE_Z", "/srv/dl"}},
       {"/srv/my dir"},
       "Y:\\",
       "zsift: \"/srv/my dir\" is drive Y:\n"},
      {{{"ZSIFT_DRIVE_Z", "/missing"}},
       {"/srv/my dir"},
       "Y:\\",
       "zsift: ZSIFT_DRIVE_Z=\"/missing\": no such directory; drive Z: does not exist\n"
       "zsift: \"/srv/my dir\" is drive Y:\n"},
      // C: on another directory: C: paths from its root; outside it, drives.
      {{{"ZSIFT_DRIVE_C", "/srv"}},
       {"/srv/dl/in", "/home/tom"},
       "C:\\DL\\IN Z:\\",
       "zsift: /home/tom is drive Z:\n"},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    const Made made = MakeFor(dos, c.arguments, c.environment);
    EXPECT_EQ(made.tail, c.tail) << c.arguments.front();
    EXPECT_EQ(made.standard_error, c.standard_error) << c.arguments.front();
  }
}

TEST(TwoReadingsLineTest, BothReadingsAndHowToWriteEach) {
  const std::pair<const char*, const char*> cases[] = {
      {"files/d",
       "zsift: files/d could be read two ways: the directory files/d (write files/d/ or "
       "./files/d) or files with the switch /D (write files /D)\n"},
      {"OUT/t",
       "zsift: OUT/t could be read two ways: the directory OUT/t (write OUT/t/ or ./OUT/t) or "
       "OUT with the switch /T (write OUT /T)\n"},
      {"in/d/t",
       "zsift: in/d/t could be read two ways: the directory in/d/t (write in/d/t/ or ./in/d/t) "
       "or in with the switches /D /T (write in /D /T)\n"},
      {"a/b/D/d",
       "zsift: a/b/D/d could be read two ways: the directory a/b/D/d (write a/b/D/d/ or "
       "./a/b/D/d) or a/b with the switch /D (write a/b /D)\n"},
      // The switch in the middle stays glued to DOS's directory word.
      {"x/d/y",
       "zsift: x/d/y could be read two ways: the directory x/d/y (write x/d/y/ or ./x/d/y) or "
       "\"x\\\\d\\\\y\" with the switch /D (write \"x\\\\d\\\\y\" /D)\n"},
  };
  for (const auto& [argument, line] : cases) {
    EXPECT_EQ(TwoReadingsLine(argument), line);
  }
}

TEST(CommandLineTest, WhatCannotBeGivenIsRefusedWithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string line;
  };
  const std::string options =
      ": unknown option; the switches are /T (test only, also -t) and /D (delete)\n";
  const std::vector<Case> cases = {
      {{"/srv/dl/in", "-T"}, {}, "zsift: -T" + options},
      {{"-D", "/srv/dl/in"}, {}, "zsift: -D" + options},
      {{"--frobnicate", "-V"}, {}, "zsift: --frobnicate" + options},
      {{"-"}, {}, "zsift: -" + options},
      {{"--"}, {}, "zsift: --" + options},
      {{"-t x"}, {}, "zsift: \"-t x\"" + options},
      {{"/srv/file.zip", "/srv/dl/out"}, {}, "zsift: /srv/file.zip: not a directory\n"},
      {{"/srv/dl/in", "/srv/file.zip/x"},
       {},
       "zsift: /srv/file.zip/x: a name on the way is not a directory\n"},
      {{"/srv/dl/in", "/srv/nowhere/new"},
       {},
       "zsift: /srv/nowhere/new: no such directory, nor /srv/nowhere to make it in\n"},
      {{"/srv/dl/in", "/srv/a long name"},
       {},
       "zsift: \"/srv/a long name\": no such directory, and \"a long name\" is no DOS name that it "
       "could be made under\n"},
      {{"/srv/dl/in", "/srv/toolongname"},
       {},
       "zsift: /srv/toolongname: no such directory, and toolongname is no DOS name that it could "
       "be made under\n"},
      {{"~/uploads"},
       {{"HOME", ""}},
       "zsift: ~/uploads: the home directory is not known (HOME names none)\n"},
      // Refused before any host path is looked at: no drive is mapped.
      {{"/srv/my dir", "dl/d"}, {}, TwoReadingsLine("dl/d")},
      {{"d:\\", "e:\\", "/t", "x/T"}, {}, TwoReadingsLine("x/T")},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    const Made made = MakeFor(dos, c.arguments, c.environment);
    EXPECT_TRUE(made.refused) << c.arguments.front();
    EXPECT_EQ(made.tail, "") << c.arguments.front();
    EXPECT_EQ(made.standard_error, c.line) << c.arguments.front();
    // Nothing is done: the run ends before the program starts, with 2.
    try {
      dos.machine().Process().Terminate(kRefusedCommandLine);
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 2);
    }
    EXPECT_EQ(dos.fs.StandardBytes(2), c.line) << "told once";
  }
}

// The directory test tells C:'s current directory before it changes into a
// directory, and DOS tells one of at most 63 characters: started deeper,
// a host path is given through a drive, whose current directory is its
// root. (A DOS word on C: cannot be tested from there, as on DOS.)
TEST(CommandLineTest, FromAWorkingDirectoryTooDeepForDosHostPathsGetDrives) {
  FakeDos dos;
  MakeTree(dos);
  dos.fs.SetWorkingDirectory(kDeep);
  dos.process.arguments = {"/srv/dl/in", "./"};
  TracingDos& machine = dos.Start();
  // The working directory is drive Z: already.
  EXPECT_EQ(machine.Process().GetCommandTail(), "Y:\\ Z:\\\r");
  EXPECT_EQ(dos.fs.StandardBytes(2), "zsift: the working directory " + std::string(kDeep) +
                                         " is drive Z: (DOS cannot name it as the current "
                                         "directory of C:)\nzsift: /srv/dl/in is drive Y:\n");
  EXPECT_TRUE(machine.Directories().ChangeDir("Y:\\").ok());
}

// The directory made for a missing one of the command line gets the name
// as typed; any other directory the name as DOS gives it.
TEST(CommandLineTest, AMissingDirectoryIsMadeUnderTheNameTyped) {
  FakeDos dos;
  const Made made = MakeFor(dos, {"/srv/dl/in", "/srv/my dir/New"});
  ASSERT_EQ(made.tail, "C:\\SRV\\DL\\IN Z:\\NEW");
  Dos& machine = Machine();
  EXPECT_TRUE(machine.Directories().MakeDir("Z:\\NEW").ok());
  EXPECT_TRUE(machine.Directories().MakeDir("C:\\SRV\\OTHER").ok());
  EXPECT_EQ(dos.fs.Names("/srv/my dir"), std::vector<std::string>{"New"});
  EXPECT_TRUE(dos.fs.Exists("/srv/OTHER"));
  EXPECT_EQ(machine.Directories().MakeDir("Z:\\new").error(), 5) << "it exists now";
}

// On the real host, with C: on a scratch directory: C: paths inside it,
// links followed, case twins and names with blanks on drives; the
// directory made under the name typed.
TEST(CommandLineRealHostTest, HostPathsOnARealDisk) {
  testing::Scratch scratch("cmdline");
  scratch.Dir("in");
  scratch.Dir("IN2");
  scratch.Dir("in2");
  scratch.Dir("my dir");
  std::filesystem::create_directory_symlink(scratch.Path("in"), scratch.Path("link"));
  testing::RealMachine real({{'C', scratch.root()}},
                            {scratch.Path("in"), scratch.Path("link") + "/", scratch.Path("IN2"),
                             scratch.Path("in2"), scratch.Path("my dir"), scratch.Path("new")});
  DosMachine& machine = real.dos();
  EXPECT_FALSE(real.linux_front().command_line_refused());
  EXPECT_EQ(machine.Process().GetCommandTail(), "C:\\IN C:\\LINK C:\\IN2 Z:\\ Y:\\ C:\\NEW\r");
  EXPECT_TRUE(machine.Directories().MakeDir("C:\\NEW").ok());
  EXPECT_EQ(scratch.Names(""),
            (std::vector<std::string>{"IN2", "in", "in2", "link", "my dir", "new"}));
}

// ".." after a link is the parent of the link's target, as the host takes
// it in any path: the directory the program is given is that one, not the
// one that taking ".." away with the link's name would name.
TEST(CommandLineRealHostTest, DotDotAfterALinkIsTheHostsParent) {
  testing::Scratch scratch("cmdline");
  scratch.Dir("a/b");
  scratch.Dir("a/x");
  scratch.Dir("x");
  scratch.Dir("y");
  std::filesystem::create_directory_symlink(scratch.Path("a/b"), scratch.Path("link"));
  testing::RealMachine real({{'C', scratch.root()}},
                            {scratch.Path("link/../x"), scratch.Path("y/../x")});
  DosMachine& machine = real.dos();
  EXPECT_EQ(machine.Process().GetCommandTail(), "Z:\\ C:\\X\r");
  EXPECT_TRUE(machine.Directories().MakeDir("Z:\\MADE").ok());
  EXPECT_EQ(scratch.Names("a/x"), std::vector<std::string>{"MADE"});
}

}  // namespace
}  // namespace platform
