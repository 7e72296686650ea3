// The machine and the program's front above it (front/, the Linux command
// line and standard error): what the machine has to tell, as events that
// the front puts into words, the front's say in what is done with the
// leftovers of a killed run, and what the front asks of the machine beside
// the DOS services. The machine decides no policy and words nothing of its
// own: it writes the front's lines for standard error as the console side
// writes them (at once, or, where standard error is the terminal the screen
// is painted on, when the program hands the terminal back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dos.h"
#include "platform/host.h"

namespace platform {

/// A drive setting ZSIFT_DRIVE_X that names no directory, found when the
/// machine starts: that drive does not exist.
struct DriveSettingUnusable {
  enum class Problem : uint8_t {
    kEmpty,
    kMissing,                  // no such directory, or a part of the path is none
    kNotADirectory,            // a file, or another entry that is not a directory
    kUnreachable,              // the host could not tell (host_error)
    kUnknownWorkingDirectory,  // relative, and the working directory cannot be told
  };
  uint8_t drive = 0;  // 0 = A
  std::string value;
  /// The host path the value names: relative values are taken from the
  /// working directory.
  std::string host_path;
  Problem problem = Problem::kMissing;
  int host_error = 0;
};

/// A drive mapped onto a host directory that had no DOS path.
struct DriveMapped {
  /// What the directory is.
  enum class For : uint8_t {
    kHostPath,          // a host path of the command line
    kWorkingDirectory,  // the working directory, whose place on C: DOS cannot name
  };
  uint8_t drive = 0;  // 0 = A
  std::string host_path;
  For what = For::kHostPath;
};

/// What the searches passed over of the entries that match their pattern
/// (as a shell matches it, without regard to case), because DOS cannot show
/// their names: told when the program ends.
struct EntriesPassedOver {
  struct Search {
    std::string directory;  // host path
    std::string pattern;    // the search's last part, as given
    uint64_t count = 0;
    std::vector<std::string> names;  // the first few of them
  };
  /// One per search that passed over any, in the order of the searches.
  std::vector<Search> searches;
};

/// A file set aside to be deleted that could not go back under its name,
/// which another file had taken: it is kept in its directory under a
/// visible name.
struct FileKept {
  enum class Why : uint8_t {
    kTakenMeanwhile,    // while this run was deleting it
    kTakenSinceKilled,  // since a run that was killed set it aside
  };
  std::string directory;  // host path
  std::string name;       // the name it could not go back under
  std::string kept;       // the name it is kept under
  Why why = Why::kTakenMeanwhile;
};

/// A file that a run which was killed left set aside is back under its
/// name.
struct FilePutBack {
  std::string directory;  // host path
  std::string name;
};

/// A file set aside to be deleted that could neither go back under its
/// name nor be kept under another: it stays under the name it was set
/// aside under, which the next run over the directory puts back.
struct FileLeftAside {
  std::string directory;  // host path
  std::string name;
  std::string aside;
};

/// What the machine has to tell. Events still to come (a short name shown
/// for a long one, a temporary copy removed, what a test run found) join
/// the list.
using MachineEvent = std::variant<DriveSettingUnusable, DriveMapped, EntriesPassedOver, FileKept,
                                  FilePutBack, FileLeftAside>;

/// What a search does with what a run that was killed left set aside in
/// the directory it lists.
enum class LeftoverAction : uint8_t {
  kPutBack,  // put back first, and shown
  kLeave,    // left as it is
};

/// The program's front as the machine sees it.
class MachineFront {
 public:
  virtual ~MachineFront() = default;
  /// The lines for standard error that tell of `event` (empty: nothing).
  /// The machine writes them as the console side writes its lines; a file
  /// that a signal's end would keep under another name (FileKept) is asked
  /// for ahead, and the host writes its lines should that happen.
  virtual std::string Lines(const MachineEvent& event) = 0;
  /// A search lists `directory` (a host path), in which a run that was
  /// killed left files set aside: what is done with them.
  virtual LeftoverAction WhenLeftoversListed(const std::string& directory) = 0;
  /// The exit status the process ends with when the program ends with the
  /// DOS exit code `dos_code`, having told `outcome` of its run.
  virtual uint8_t ExitStatus(uint8_t dos_code, RunOutcome outcome) = 0;
};

/// What the front asks of the machine beside the DOS services.
class FrontServices {
 public:
  virtual ~FrontServices() = default;
  /// The DOS path of the host directory `path` (absolute, without "." or
  /// empty names; `identity` its stat), leaving `room` characters for what
  /// is to follow it within DOS's 79: its C: path ("C:\SRV\IN") when C:'s
  /// current directory can be told and every name on the way is a DOS name
  /// that resolves to the same directory; else the root of a drive mapped
  /// onto it ("Z:\"). None when neither.
  virtual std::optional<std::string> DosPathOfDirectory(const std::string& path,
                                                        const HostStat& identity, size_t room) = 0;
  /// Maps the first drive from Z: down that is neither present nor named
  /// by a setting onto the host directory `path`; none when no letter is
  /// free.
  virtual std::optional<uint8_t> MapDrive(const std::string& path) = 0;
  /// A directory made for the DOS path `dos_path` (a missing name in an
  /// existing directory) gets the host name `typed`, a name equal to its
  /// last part with case folded, instead of that last part.
  virtual void KeepTypedName(std::string_view dos_path, std::string typed) = 0;
  /// Puts back what runs that were killed left set aside in the host
  /// directory `directory` (a file whose name another has taken is kept
  /// under a visible name); answers how many files were put back or kept.
  virtual size_t RecoverLeftovers(const std::string& directory) = 0;
  /// The command tail the program gets, without the carriage return that
  /// ends it.
  virtual void SetCommandTail(std::string_view tail) = 0;
  /// The program only prints text (its help or its version): standard
  /// output takes it as bytes even where it is the terminal, which is
  /// neither cleared nor drawn on, as a Linux tool prints its help.
  virtual void PrintAsText() = 0;
  /// Writes the front's own lines for standard error as the machine writes
  /// those of its events.
  virtual void ReportToStandardError(const std::string& lines) = 0;
};

}  // namespace platform
