/*
 * Turns one machine event into the text that reports it, and returns that text without writing it
 * anywhere. EventLines at the end picks the LinesOf overload for the type the variant holds, and
 * that overload builds the complete text, line feed included. Host paths are joined first and then
 * escaped as a whole, while setting values and passed-over names are put in quotes. No state is
 * kept between calls, so repeats are merged only within a single EntriesPassedOver event.
 */
#include "front/event_lines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <variant>
#include "front/report_text.h"

namespace front {

namespace {

using platform::DriveMapped;
using platform::DriveSettingUnusable;
using platform::EntriesPassedOver;
using platform::FileKept;
using platform::FileLeftAside;
using platform::FilePutBack;

// Drives count from 0 for A, so 3 gives D and 25 gives Z; a number above 25 would give a character
// that is no letter.
char DriveLetter(uint8_t drive) { return static_cast<char>('A' + drive); }

// The host path of `name` in the directory `directory`, as a line shows it
// (Shown: escaped where a byte of it could act on a terminal or mislead).
std::string InDirectory(const std::string& directory, const std::string& name) {
  // The root already ends in "/", so "/" and "a.zip" give "/a.zip", not "//a.zip". Joining comes
  // before Shown so that quotes, where needed, enclose the whole path.
  return Shown(directory.ends_with('/') ? directory + name : directory + "/" + name);
}

std::string LinesOf(const DriveSettingUnusable& setting) {
  using Problem = DriveSettingUnusable::Problem;
  const char letter = DriveLetter(setting.drive);
  std::string line = "zsift: ZSIFT_DRIVE_";
  line.push_back(letter);
  line += "=" + Quoted(setting.value);
  // The resolved path is added only when it tells something new: "in" is followed by
  // ("/home/tom/in"), but an absolute value equal to its path is not repeated.
  if (!setting.host_path.empty() && setting.host_path != setting.value) {
    line += " (" + Quoted(setting.host_path) + ")";
  }
  line += ": ";
  switch (setting.problem) {
    case Problem::kEmpty:
      line += "empty, names no directory";
      break;
    case Problem::kMissing:
      line += "no such directory";
      break;
    case Problem::kNotADirectory:
      line += "not a directory";
      break;
    case Problem::kUnreachable:
      // Only this problem reads host_error, which must be an errno value for strerror to word it.
      line += std::string("cannot be examined: ") + std::strerror(setting.host_error);
      break;
    case Problem::kUnknownWorkingDirectory:
      line += "a relative path, and the working directory cannot be told";
      break;
  }
  line += "; drive ";
  line.push_back(letter);
  line += ": does not exist\n";
  return line;
}

std::string LinesOf(const DriveMapped& mapped) {
  if (mapped.what == DriveMapped::For::kWorkingDirectory) {
    return "zsift: the working directory " + Shown(mapped.host_path) + " is drive " +
           DriveLetter(mapped.drive) + ": (DOS cannot name it as the current directory of C:)\n";
  }
  return "zsift: " + Shown(mapped.host_path) + " is drive " + DriveLetter(mapped.drive) + ":\n";
}

std::string LinesOf(const EntriesPassedOver& passed) {
  // A second search of a directory for the same pattern passed over the
  // same entries, or more of them: one line tells of the search with most.
  std::vector<const EntriesPassedOver::Search*> shown;
  // `shown` points into passed.searches, which outlives it. A larger search replaces the earlier
  // one in its place, so lines keep the order in which each directory and pattern first appeared;
  // on equal counts the earlier search stays.
  for (const EntriesPassedOver::Search& search : passed.searches) {
    auto same = std::find_if(shown.begin(), shown.end(), [&](const EntriesPassedOver::Search* s) {
      return s->directory == search.directory && s->pattern == search.pattern;
    });
    if (same == shown.end()) {
      shown.push_back(&search);
    } else if (search.count > (*same)->count) {
      *same = &search;
    }
  }
  std::string lines;
  for (const EntriesPassedOver::Search* search : shown) {
    const bool one = search->count == 1;
    lines += "zsift: passed over " + std::to_string(search->count) + (one ? " file" : " files") +
             " matching " + search->pattern + " in " + Shown(search->directory) + ", whose " +
             (one ? "name" : "names") + " DOS cannot show: ";
    for (size_t i = 0; i < search->names.size(); ++i) {
      if (i > 0) lines += ", ";
      lines += Quoted(search->names[i]);
    }
    // `names` may hold fewer entries than were counted: 5 counted with 3 names ends in "and 2
    // more". The test also keeps the unsigned subtraction from wrapping.
    if (search->count > search->names.size()) {
      lines += " and " + std::to_string(search->count - search->names.size()) + " more";
    }
    lines += "\n";
  }
  return lines;
}

std::string LinesOf(const FileKept& kept) {
  std::string line = "zsift: " + InDirectory(kept.directory, kept.name);
  line += kept.why == FileKept::Why::kTakenMeanwhile
              ? " was not deleted, and another file took its name meanwhile: it is kept as "
              : ", left set aside by a run that was killed, cannot go back under its name, "
                "which another file has taken: it is kept as ";
  line += InDirectory(kept.directory, kept.kept);
  line += '\n';
  return line;
}

std::string LinesOf(const FilePutBack& back) {
  return "zsift: " + InDirectory(back.directory, back.name) +
         ", left set aside by a run that was killed, is back under its name\n";
}

std::string LinesOf(const FileLeftAside& left) {
  return "zsift: " + InDirectory(left.directory, left.name) +
         " could not go back under its name: it is left as " +
         InDirectory(left.directory, left.aside) +
         ", which the next run over that directory puts back\n";
}

}  // namespace

std::string EventLines(const platform::MachineEvent& event) {
  // The overload is chosen at compile time, so a new event type needs its own LinesOf above this
  // function.
  return std::visit([](const auto& e) { return LinesOf(e); }, event);
}

}  // namespace front
