#include "front/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "front/event_lines.h"
#include "front/report_text.h"
#include "platform/ascii.h"
#include "platform/disk/names.h"
#include "platform/host.h"
#include "platform/machine_front.h"

namespace front {

using platform::FoldAscii;
using platform::HostFileType;
using platform::HostStat;
using platform::IsAsciiLetter;
using platform::IsValidDosName;
using platform::SameFile;
using platform::UpperAscii;

namespace {

// What a directory's DOS path leaves room for within DOS's 79 characters:
// "\" and a file name of 8 + 3 characters.
constexpr size_t kFileNameRoom = 13;

// "/D", "/t", "/D/T", ...: switches and nothing else.
bool IsSwitchWord(std::string_view argument) {
  if (argument.empty() || argument.size() % 2 != 0) return false;
  for (size_t i = 0; i < argument.size(); i += 2) {
    const char letter = FoldAscii(argument[i + 1]);
    if (argument[i] != '/' || (letter != 'D' && letter != 'T')) return false;
  }
  return true;
}

// A "/" followed by two or more characters before the next "/" or the end:
// no switch glued to a word ("in/d") looks so.
bool HasPathName(std::string_view argument) {
  for (size_t slash = argument.find('/'); slash != std::string_view::npos;) {
    const size_t next = argument.find('/', slash + 1);
    const size_t end = next == std::string_view::npos ? argument.size() : next;
    if (end - slash > 2) return true;
    slash = next;
  }
  return false;
}

// Each name of the word between its "/"s: "in/d/t" is "in", "d", "t".
std::vector<std::string_view> NamesOf(std::string_view word) {
  std::vector<std::string_view> names;
  for (size_t start = 0;;) {
    const size_t slash = word.find('/', start);
    names.push_back(word.substr(start, slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

bool IsSwitchLetter(std::string_view name) {
  return name.size() == 1 && (FoldAscii(name[0]) == 'D' || FoldAscii(name[0]) == 'T');
}

// A DOS word (no "\", no drive, no name of two or more characters after a
// "/") with a name and a glued "/D" or "/T": a one-letter directory to a
// Linux user.
bool HasTwoReadings(std::string_view word) {
  const std::vector<std::string_view> names = NamesOf(word);
  return names.size() > 1 && std::any_of(names.begin() + 1, names.end(), IsSwitchLetter);
}

bool IsTestOption(std::string_view option) {
  return option == "-t" || option == "-n" || option == "--test" || option == "--dry-run";
}

// The host paths of one command line turned into DOS paths, with the lines
// that tell of drives mapped, or the refusal.
class HostPaths {
 public:
  HostPaths(platform::HostFs& fs, platform::HostProcess& process, platform::FrontServices& machine)
      : fs_(fs), process_(process), machine_(machine) {}

  // The DOS path for the host path `argument`; none when it is refused
  // (refusal() then holds the line).
  std::optional<std::string> Convert(const std::string& argument);

  const std::string& report() const { return report_; }
  const std::string& refusal() const { return refusal_; }

 private:
  std::optional<std::string> Refuse(const std::string& argument, const std::string& why) {
    refusal_ = "zsift: " + Shown(argument) + ": " + why + "\n";
    return std::nullopt;
  }
  // The absolute host path of the argument: "~" is the home directory, a
  // relative path is taken from the working directory. Empty when neither
  // is known.
  std::string Absolute(const std::string& argument, std::string& why);
  // The DOS path of an existing directory: as the disk side gives it, or
  // the root of a drive mapped onto it now.
  std::optional<std::string> DirectoryPath(const std::string& argument, const std::string& path,
                                           const HostStat& stat, size_t room);
  // `path` without its ".." names, taken away with the name before each,
  // where that names the same directory (no link is in the way); else
  // `path` as it is, which the host follows as it follows any path.
  std::string Plain(const std::string& path, const HostStat& stat);

  platform::HostFs& fs_;
  platform::HostProcess& process_;
  platform::FrontServices& machine_;
  std::string report_;
  std::string refusal_;
};

std::string HostPaths::Absolute(const std::string& argument, std::string& why) {
  if (argument[0] == '~' && (argument.size() == 1 || argument[1] == '/')) {
    const std::optional<std::string> home = process_.Environment("HOME");
    if (!home || home->empty() || (*home)[0] != '/') {
      why = "the home directory is not known (HOME names none)";
      return {};
    }
    return *home + argument.substr(1);
  }
  if (argument[0] == '/') return argument;
  const std::string working = fs_.WorkingDirectory();
  if (working.empty()) {
    why = "a relative path, and the working directory cannot be told";
    return {};
  }
  return working + "/" + argument;
}

std::string HostPaths::Plain(const std::string& path, const HostStat& stat) {
  if (path.find("/..") == std::string::npos) return path;
  std::vector<std::string_view> names;
  const std::string_view rest(path);
  for (size_t start = 1; start < rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view name = rest.substr(start, end - start);
    if (name != "..") {
      names.push_back(name);
    } else if (!names.empty()) {
      names.pop_back();
    }
    start = end + 1;
  }
  std::string plain;
  for (const std::string_view name : names) (plain += '/') += name;
  if (plain.empty()) plain = "/";
  auto plain_stat = fs_.Stat(plain);
  return plain_stat.ok() && SameFile(plain_stat.value(), stat) ? plain : path;
}

std::optional<std::string> HostPaths::DirectoryPath(const std::string& argument,
                                                    const std::string& given_path,
                                                    const HostStat& stat, size_t room) {
  const std::string path = Plain(given_path, stat);
  if (auto dos = machine_.DosPathOfDirectory(path, stat, room)) return dos;
  const std::optional<uint8_t> drive = machine_.MapDrive(path);
  if (!drive) return Refuse(argument, "no drive letter is left to map onto " + Shown(path));
  report_ += EventLines(platform::DriveMapped{*drive, path});
  return std::string{static_cast<char>('A' + *drive), ':', '\\'};
}

std::optional<std::string> HostPaths::Convert(const std::string& argument) {
  std::string why;
  const std::string absolute = Absolute(argument, why);
  if (absolute.empty()) return Refuse(argument, why);
  // The names on the way; "." and empty names change nothing, ".." is left
  // to the host, which takes it as it takes it in any path (after a link,
  // the link's target's parent).
  std::vector<std::string> names;
  for (size_t start = 0; start <= absolute.size();) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string name = absolute.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  auto join = [&names](size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) path += "/" + names[i];
    return path.empty() ? std::string("/") : path;
  };
  const std::string path = join(names.size());

  auto stat = fs_.Stat(path);
  if (stat.ok()) {
    if (stat.value().type != HostFileType::kDirectory) return Refuse(argument, "not a directory");
    return DirectoryPath(argument, path, stat.value(), kFileNameRoom);
  }
  if (stat.error() == ENOTDIR) return Refuse(argument, "a name on the way is not a directory");
  if (stat.error() != ENOENT) {
    return Refuse(argument, std::string("cannot be examined: ") + std::strerror(stat.error()));
  }

  // A missing directory, to be offered for making: in an existing one, and
  // under a name DOS can give.
  if (names.empty()) return Refuse(argument, "no such directory");
  const std::string& name = names.back();
  const std::string parent = join(names.size() - 1);
  auto parent_stat = fs_.Stat(parent);
  if (name == ".." || !parent_stat.ok() || parent_stat.value().type != HostFileType::kDirectory) {
    return Refuse(argument, "no such directory, nor " + Shown(parent) + " to make it in");
  }
  if (!IsValidDosName(name)) {
    return Refuse(argument, "no such directory, and " + Shown(name) +
                                " is no DOS name that it could be made under");
  }
  std::optional<std::string> dos =
      DirectoryPath(argument, parent, parent_stat.value(), 1 + name.size() + kFileNameRoom);
  if (!dos) return std::nullopt;
  if (dos->back() != '\\') dos->push_back('\\');
  *dos += UpperAscii(name);
  machine_.KeepTypedName(*dos, name);
  return dos;
}

}  // namespace

ArgumentKind ClassifyArgument(std::string_view argument) {
  if (!argument.empty() && argument[0] == '-') return ArgumentKind::kOption;
  if (IsSwitchWord(argument)) return ArgumentKind::kDosWord;
  if (!argument.empty() && argument.find_first_not_of(' ') == std::string_view::npos) {
    return ArgumentKind::kDosWord;
  }
  if (argument.find('\\') != std::string_view::npos) return ArgumentKind::kDosWord;
  if (argument.size() >= 2 && IsAsciiLetter(argument[0]) && argument[1] == ':') {
    return ArgumentKind::kDosWord;
  }
  if (argument.starts_with("/") || argument.starts_with("./") || argument.starts_with("../") ||
      argument.starts_with("~")) {
    return ArgumentKind::kHostPath;
  }
  if (argument.find(' ') != std::string_view::npos || HasPathName(argument) ||
      argument.ends_with("/")) {
    return ArgumentKind::kHostPath;
  }
  return HasTwoReadings(argument) ? ArgumentKind::kTwoReadings : ArgumentKind::kDosWord;
}

std::string TwoReadingsLine(std::string_view argument) {
  // The DOS reading: the word less its trailing switches, and the switches
  // found in it. A switch left in the middle ("x/d/y") stays glued to the
  // directory word, which is written with "\" for DOS to read it so.
  std::vector<std::string_view> names = NamesOf(argument);
  std::string switches;
  for (size_t i = 1; i < names.size(); ++i) {
    if (!IsSwitchLetter(names[i])) continue;
    const std::string one{'/', FoldAscii(names[i][0])};
    if (switches.find(one) == std::string::npos) switches += " " + one;
  }
  while (names.size() > 1 && IsSwitchLetter(names.back())) names.pop_back();
  std::string directory;
  const size_t kept =
      static_cast<size_t>(names.back().data() - argument.data()) + names.back().size();
  const char separator = HasTwoReadings(argument.substr(0, kept)) ? '\\' : '/';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) directory.push_back(separator);
    directory += names[i];
  }
  const std::string word(argument);
  return "zsift: " + Shown(word) + " could be read two ways: the directory " + Shown(word) +
         " (write " + Shown(word + "/") + " or " + Shown("./" + word) + ") or " + Shown(directory) +
         " with the switch" + (switches.size() > 3 ? "es" : "") + switches + " (write " +
         Shown(directory) + switches + ")\n";
}

namespace {

// The Linux options among the arguments, and the first word that could be
// read two ways.
struct Options {
  bool help = false;
  bool short_help = false;
  bool version = false;
  bool test = false;
  ExitStatusKind exit_status = ExitStatusKind::kDos;
  const std::string* unknown = nullptr;  // the first option not known
  const std::string* two_readings = nullptr;
};

Options OptionsOf(const std::vector<std::string>& arguments) {
  Options options;
  for (const std::string& argument : arguments) {
    const ArgumentKind kind = ClassifyArgument(argument);
    if (kind == ArgumentKind::kTwoReadings && options.two_readings == nullptr) {
      options.two_readings = &argument;
    }
    if (kind != ArgumentKind::kOption) continue;
    if (argument == "--help") {
      options.help = true;
    } else if (argument == "-h") {
      options.short_help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (IsTestOption(argument)) {
      options.test = true;
    } else if (argument == "--exit-status") {
      options.exit_status = ExitStatusKind::kLinux;
    } else if (options.unknown == nullptr) {
      options.unknown = &argument;
    }
  }
  return options;
}

}  // namespace

CommandLine MakeCommandLine(const std::vector<std::string>& arguments, platform::HostFs& fs,
                            platform::HostProcess& process, platform::FrontServices& machine) {
  CommandLine line;
  const Options options = OptionsOf(arguments);
  line.exit_status = options.exit_status;
  // Asked for help or the version, the program only shows it.
  if (options.help || options.short_help || options.version) {
    line.tail = options.help ? "--help" : options.short_help ? "-h" : "--version";
    line.text_only = true;
    return line;
  }
  if (options.unknown != nullptr) {
    line.refused = true;
    line.report = "zsift: " + Shown(*options.unknown) +
                  ": unknown option; the switches are /T (test only, also -t) and /D (delete)\n";
    return line;
  }
  if (options.two_readings != nullptr) {
    line.refused = true;
    line.report = TwoReadingsLine(*options.two_readings);
    return line;
  }

  HostPaths paths(fs, process, machine);
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    switch (ClassifyArgument(argument)) {
      case ArgumentKind::kOption:
      case ArgumentKind::kTwoReadings:  // refused above
        break;
      case ArgumentKind::kDosWord:
        words.push_back(argument);
        break;
      case ArgumentKind::kHostPath: {
        std::optional<std::string> dos = paths.Convert(argument);
        if (!dos) {
          line.refused = true;
          line.report = paths.refusal();
          return line;
        }
        words.push_back(std::move(*dos));
        break;
      }
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line.tail.push_back(' ');
    line.tail += words[i];
  }
  if (options.test) {
    // Where the program sees it: before a carriage return, at which the
    // program's tail ends, or at the end.
    const size_t end = std::min(line.tail.find('\r'), line.tail.size());
    line.tail.insert(end, end == 0 ? "/T" : " /T");
  }
  line.report = paths.report();
  return line;
}

}  // namespace front
