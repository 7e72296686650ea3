// The command line on any argument bytes: the input, cut at its zero bytes,
// is the program's argument list (as execve passes it), and the machine is
// made for it over a small fake disk; then the start-up and
// ParseCommandLine run on it with standard output redirected.
//
// What the machine makes of the arguments: a refused command line gives
// no tail; --help, -h or --version anywhere gives the tail of that option
// alone; otherwise an argument that could be read both ways ("files/d") is
// always refused, and no "/D" reaches the program but from an argument that
// is a DOS word, and a test option always gives a test run. A command line
// of DOS words only is given to the program as it stands, and the program
// either returns from ParseCommandLine with the words and switches that the
// rules give, or ends through the usage text (an empty tail, or exactly
// --help or -h), the banner alone (exactly --version) or the failure report
// (a tail, or the tail with the blank appended to it for the split, longer
// than a text can hold), and never overruns the twelve word slots.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/program.h"
#include "console/text.h"
#include "driver/parse_command_line.h"
#include "driver/run_settings.h"
#include "front/command_line.h"
#include "fuzz/fuzz_support.h"
#include "testing/fake/fake_dos.h"

namespace {

// Room for every text a tail of up to 32767 characters makes, smaller than
// the program's own so that each run is quick.
constexpr size_t kStringSpace = size_t{1} << 20;

// The arguments joined by blanks, up to the first carriage return: the
// command line as given.
std::string GivenTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail.push_back(' ');
    tail += arguments[i];
  }
  return tail.substr(0, tail.find('\r'));
}

// The command tail as the program takes it, by the rules: the arguments
// joined by blanks, leading blanks skipped, up to the first carriage return,
// a to z made A to Z.
std::string ExpectedTail(const std::vector<std::string>& arguments) {
  std::string tail = GivenTail(arguments);
  const size_t start = tail.find_first_not_of(' ');
  tail = start == std::string::npos ? std::string() : tail.substr(start);
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail;
}

// The words: every blank of the tail with one blank appended ends one.
std::vector<std::string> ExpectedWords(const std::string& tail) {
  std::vector<std::string> words;
  const std::string rest = tail + " ";
  size_t start = 0;
  while (start < rest.size()) {
    const size_t blank = rest.find(' ', start);
    words.push_back(rest.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

std::string PathForm(const std::string& word) {
  if (!word.empty() && word.back() == '\\') return word.substr(0, word.size() - 1);
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= bytes.size() && size > 0) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }

  platform::FakeDos dos;
  for (const char* dir : {"/srv/dl/in", "/srv/my dir", "/home/tom/uploads", "/d"}) {
    dos.fs.AddDir(dir);
  }
  dos.fs.AddFile("/srv/dl/in/A.ZIP", "PK");
  dos.fs.SetWorkingDirectory("/srv");
  dos.process.environment["HOME"] = "/home/tom";
  dos.process.arguments = arguments;
  dos.fs.SetStandardFile(1);
  dos.fs.SetStandardFile(2);
  platform::TracingDos& machine = dos.Start();

  // What the machine made of the arguments.
  bool dos_words_only = true;
  bool delete_word = false;
  bool help = false;
  bool version = false;
  bool test = false;
  bool two_readings = false;
  bool exit_status = false;
  for (const std::string& argument : arguments) {
    const front::ArgumentKind kind = front::ClassifyArgument(argument);
    two_readings = two_readings || kind == front::ArgumentKind::kTwoReadings;
    dos_words_only = dos_words_only && kind == front::ArgumentKind::kDosWord;
    if (kind == front::ArgumentKind::kDosWord) {
      delete_word = delete_word || ExpectedTail({argument}).find("/D") != std::string::npos;
    }
    help = help || argument == "--help" || argument == "-h";
    version = version || argument == "--version";
    exit_status = exit_status || argument == "--exit-status";
    test = test || argument == "-t" || argument == "-n" || argument == "--test" ||
           argument == "--dry-run";
  }
  const std::string made = std::string(machine.Process().GetCommandTail());
  FUZZ_CHECK(!made.empty() && made.back() == '\r');
  if (dos.linux_front().command_line_refused()) {
    FUZZ_CHECK(!help && !version && !dos_words_only);
    FUZZ_CHECK(made == "\r");
    const std::string line = dos.fs.StandardBytes(2);
    FUZZ_CHECK(line.rfind("zsift: ", 0) == 0 && line.find('\n') == line.size() - 1);
    return 0;
  }
  if (help || version) {
    FUZZ_CHECK(made == "--help\r" || made == "-h\r" || made == "--version\r");
  }
  FUZZ_CHECK(!two_readings || help || version);
  // The settings' texts live in the run's string space: they go when this
  // run returns, so that the space of each run is released when the next
  // run reserves its own. (The program keeps the record of a space it gave
  // up, so every run keeps a few bytes: fuzz/run turns libFuzzer's leak
  // check off for this harness.)
  std::optional<driver::RunSettings> given_settings;
  bool ended = false;
  try {
    console::StartUp(kStringSpace);
    given_settings = driver::ParseCommandLine();
  } catch (const platform::ProgramExit& exit) {
    // DOS's 0; with --exit-status, 1 for a run that ended before its scan
    // (the usage text of a command line without directories, the failure
    // report), 0 for --help, -h and --version.
    FUZZ_CHECK(exit.code == (exit_status && !help && !version ? 1 : 0));
    ended = true;
  }
  // Output waiting in the console side's buffer is written by a wait.
  platform::Machine().Process().Wait(0);
  const std::string output = dos.fs.StandardBytes(1);
  FUZZ_CHECK(output.find(" ZSIFT\r\n") != std::string::npos);

  const std::string given = dos_words_only ? GivenTail(arguments) : made.substr(0, made.find('\r'));
  if (given == "--version") {
    FUZZ_CHECK(ended);
    FUZZ_CHECK(output.find("ZSIFT directory1") == std::string::npos);
    return 0;
  }
  const std::string tail = dos_words_only ? ExpectedTail(arguments) : ExpectedTail({given});
  if (tail.empty() || given == "--help" || given == "-h") {
    FUZZ_CHECK(ended);
    FUZZ_CHECK(output.find("ZSIFT directory1 directory2 [/D] [/T]\r\n") != std::string::npos);
    return 0;
  }
  // The split appends a blank to the tail: a text can hold 32767
  // characters, so a tail of 32767 or more cannot be split.
  if (tail.size() >= static_cast<size_t>(console::kMaxTextLength)) {
    FUZZ_CHECK(ended);
    FUZZ_CHECK(output.find("Illegal function call in module ZSIFT    at address ") !=
               std::string::npos);
    return 0;
  }
  FUZZ_CHECK(!ended && given_settings.has_value());
  const driver::RunSettings& settings = *given_settings;
  // A Linux path never turns into a deletion, and a test option always
  // gives a test run.
  FUZZ_CHECK(settings.DeleteMode == 0 || delete_word);
  FUZZ_CHECK(settings.TestOnly == 1 || !test);
  const std::vector<std::string> words = ExpectedWords(tail);
  for (size_t i = 0; i < settings.CommandWords.size(); ++i) {
    const std::string expected = i < words.size() ? words[i] : std::string();
    FUZZ_CHECK(settings.CommandWords[i].view() == expected);
  }
  FUZZ_CHECK(settings.TestOnly == (tail.find("/T") != std::string::npos ? 1 : 0));
  FUZZ_CHECK(settings.DeleteMode == (tail.find("/D") != std::string::npos ? 1 : 0));
  FUZZ_CHECK(settings.Directory1.view() == words[0]);
  FUZZ_CHECK(settings.Directory2.view() == (words.size() > 1 ? words[1] : std::string()));
  FUZZ_CHECK(settings.Directory1Path.view() == PathForm(words[0]));
  FUZZ_CHECK(settings.Directory2Path.view() ==
             PathForm(words.size() > 1 ? words[1] : std::string()));
  return 0;
}
