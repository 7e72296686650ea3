#include "driver/parse_command_line.h"

#include "console/output.h"
#include "console/program.h"

namespace driver {

namespace {

using console::Ending;
using console::Text;

constexpr const char* kBanner[] = {
    "",
    " ZSIFT",
    " Delete or move ZIP files based on existance of a FILE_ID.DIZ inside them.",
    " Version 2.0 by the zsift project",
    "",
    " Report problems and wishes on the zsift project's issue tracker.",
    "",
};

constexpr const char* kUsage[] = {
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

// What --help adds to the usage text: the Linux side of the command line.
constexpr const char* kLinuxHelp[] = {
    "",
    "On Linux a directory may be a Linux path (/srv/in, ~/in, in/): zsift takes its",
    "DOS path (C:\\SRV\\IN) or a drive mapped onto it, told on standard error; a /D",
    "or /T in it is no switch. A word such as files/d is refused: files/d/ is the",
    "directory, files /D the switch. -t, -n, --test, --dry-run act as /T. Drive X:",
    "is DIR with ZSIFT_DRIVE_X=DIR. Exit status: 0, also after an error message;",
    "2: command line refused; 128+N: ended by signal N (Ctrl+C: 130); --exit-status:",
    "1 if the work was not done, else 0. The manual: man zsift, man -l docs/zsift.1",
};

// The word less one trailing backslash.
Text PathForm(const Text& word) {
  if (console::Right(word, 1) == Text("\\")) {
    return console::Left(word, static_cast<int16_t>(console::Length(word) - 1));
  }
  return word;
}

}  // namespace

RunSettings ParseCommandLine() {
  console::ClearScreen();
  for (const char* line : kBanner) console::PrintText(line, Ending::kLineEnd);

  // Linux habits, from a command line that is exactly one of them as given
  // (the machine makes it so when one stands anywhere among the
  // arguments): --version asks for the banner alone, --help and -h for the
  // usage text, as a run without arguments shows it, and --help for a few
  // lines on Linux after it.
  const bool version = console::CommandTailIs("--version");
  const bool linux_help = console::CommandTailIs("--help");
  const bool help = linux_help || console::CommandTailIs("-h");
  // What was asked is all there is to do.
  if (version || help) console::TellRunEnd(console::RunEnd::kDone);
  if (version) console::EndProgram();

  RunSettings settings;
  const Text tail = console::GetCommandTail();

  // Every blank ends one word: the tail with a blank appended is cut at
  // each blank, and the word is what stood before it.
  const Text rest = console::Join(tail, " ");
  const std::string_view chars = rest.view();
  size_t start = 0;
  int number = 0;
  while (start < chars.size()) {
    const size_t blank = chars.find(' ', start);
    if (number < kCommandWordSlots) {
      settings.CommandWords[static_cast<size_t>(number)] =
          console::TrimRight(Text(chars.substr(start, blank + 1 - start)));
    }
    start = blank + 1;
    ++number;
  }

  if (tail.empty() || help) {
    for (const char* line : kUsage) console::PrintText(line, Ending::kLineEnd);
    if (linux_help) {
      for (const char* line : kLinuxHelp) console::PrintText(line, Ending::kLineEnd);
    }
    console::EndProgram();
  }

  // The switches count wherever they stand in the tail.
  settings.TestOnly = console::Instr(tail, "/T") > 0 ? 1 : 0;
  settings.DeleteMode = console::Instr(tail, "/D") > 0 ? 1 : 0;

  settings.Directory1 = settings.CommandWords[0];
  settings.Directory2 = settings.CommandWords[1];
  settings.Directory1Path = PathForm(settings.Directory1);
  settings.Directory2Path = PathForm(settings.Directory2);
  return settings;
}

}  // namespace driver
