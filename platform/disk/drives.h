// The drives of the machine and the resolution of a DOS path to a host
// path: C: is the host root, ZSIFT_DRIVE_X=DIR maps drive X: onto DIR (C:
// too), each drive keeps its own current directory (host names from its
// root).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/dir_cache.h"
#include "platform/disk/names.h"
#include "platform/host.h"
#include "platform/machine_front.h"

namespace platform {

inline constexpr uint8_t kDriveCount = 26;
inline constexpr uint8_t kDriveC = 2;

struct Drive {
  bool present = false;
  std::string root;                  // host path of the drive's root, no trailing "/" but "/"
  std::vector<std::string> current;  // host names of the current directory, from the root
  /// False while the current directory is not known (the process's working
  /// directory had been removed when the machine started): relative names
  /// on the drive then name nothing, until a change of directory sets one.
  bool current_known = true;
};

/// The host path of `components` below `root`.
std::string JoinHostPath(const std::string& root, const std::vector<std::string>& components);

/// The longest current directory DOS can tell (47h): 63 characters, in its
/// 64-byte area.
inline constexpr size_t kLongestCurrentDirectory = 63;

/// The drive's current directory as 47h tells it: its host names joined by
/// "\", where that can be told: it is known, at most 63 characters long,
/// and no name holds a "\" (which the answer could not tell from the
/// separator, so that a caller changing back by it would come elsewhere).
std::optional<std::string> ToldCurrentDirectory(const Drive& drive);

/// The drive mapped onto the working directory because C:'s current
/// directory, the working directory's place, cannot be told: the letter,
/// and the directory's host path.
struct WorkingDirectoryDrive {
  uint8_t drive = 0;
  std::string host_path;
};
/// The host path of `name` in directory `dir`.
std::string ChildPath(const std::string& dir, std::string_view name);
/// The directory part of a host path: up to its last "/" ("/" for a name
/// in the root).
inline std::string HostDirectoryOf(const std::string& path) {
  return path.substr(0, std::max<size_t>(path.rfind('/'), 1));
}

/// The canonical DOS name of an entry, by which the disk side remembers the
/// files it opened: the drive's letter and ":", then each name from the
/// drive's root after a "\\", in upper case ("D:\\ZIPS\\GAME.ZIP"); `directory`
/// holds the host names of the entry's directory from the drive's root, and
/// `leaf` may be empty (the directory's part alone, ending in "\\").
void MakeDosKey(std::string& out, uint8_t drive, const std::vector<std::string>& directory,
                std::string_view leaf);

/// How a DOS path resolved.
struct Resolution {
  enum class Status : uint8_t {
    kFound,        // the named entry exists (or the path names a directory itself)
    kMissing,      // every directory exists, the last name does not
    kPathMissing,  // a directory on the way does not exist or is not a directory
    kBadDrive,     // the drive does not exist
    kHostError,    // a stat or a listing failed otherwise (host_error)
  };
  Status status = Status::kPathMissing;
  int host_error = 0;
  uint8_t drive = 0;
  /// Host names of the directory that holds the last name, from the
  /// drive's root; the named directory itself when there is no last name.
  std::vector<std::string> directory;
  std::string directory_path;  // its host path
  /// The last name as given (empty: the path names a directory: the root,
  /// "." or ".." last, or a drive alone).
  std::string_view leaf;
  std::string host_name;  // kFound with a leaf: the host name chosen
  HostFileType type = HostFileType::kDirectory;
  Validity validity = Validity::kUnchecked;  // of the listing of `directory_path`
  bool trailing_separator = false;

  /// kFound: the entry's host path; kMissing: the path to create.
  std::string HostPath() const;
  /// The host names of the entry from the drive's root.
  std::vector<std::string> Components() const;
  /// The canonical DOS name of the entry (MakeDosKey), the last name as
  /// given.
  void DosKey(std::string& out) const { MakeDosKey(out, drive, directory, leaf); }
  std::string DosKey() const {
    std::string key;
    DosKey(key);
    return key;
  }
};

class DriveTable {
 public:
  /// Drive C: on the host root with current directory `working_directory`,
  /// and the drives that `environment` maps (ZSIFT_DRIVE_A to _Z), each onto
  /// its directory, a relative one taken from the working directory. A
  /// setting that names no directory (empty, missing, a file) leaves its
  /// drive absent and is kept in setting_faults(). With ZSIFT_DRIVE_C set,
  /// C:'s current directory is the working directory's place inside that
  /// mapping when it lies inside, else C:'s root. Where that current
  /// directory cannot be told (ToldCurrentDirectory: deeper than DOS can
  /// name), the first free drive from Z: down is mapped onto the working
  /// directory and made the current drive, so that relative names are
  /// found there (working_directory_drive()). An empty
  /// `working_directory` (the host could not tell it) leaves drive C's
  /// current directory unknown, and a drive mapped to a relative host path,
  /// which would be resolved against it, absent. `fs` is asked about the
  /// mapped directories while the table is built.
  DriveTable(HostFs& fs, const std::string& working_directory,
             const std::function<std::optional<std::string>(const std::string&)>& environment);

  /// The settings that named no directory, in drive order.
  const std::vector<DriveSettingUnusable>& setting_faults() const { return setting_faults_; }
  /// The drive mapped onto the working directory, if one was.
  const std::optional<WorkingDirectoryDrive>& working_directory_drive() const {
    return working_drive_;
  }

  uint8_t current() const { return current_; }
  void Select(uint8_t drive) { current_ = drive; }
  bool Present(uint8_t drive) const { return drive < kDriveCount && drives_[drive].present; }
  /// Present, or named by a drive setting (one that named no directory
  /// included): not free to be mapped by the machine itself.
  bool Claimed(uint8_t drive) const { return Present(drive) || set_[drive]; }
  /// Makes the absent drive `drive` the host directory `root` (an absolute
  /// path), its current directory its root.
  void Map(uint8_t drive, std::string root);
  Drive& at(uint8_t drive) { return drives_[drive]; }
  const Drive& at(uint8_t drive) const { return drives_[drive]; }

  /// Resolves `path` through the listings of `cache`.
  Resolution Resolve(const DosPath& path, DirCache& cache) const;

 private:
  std::array<Drive, kDriveCount> drives_;
  std::array<bool, kDriveCount> set_{};  // a setting named the drive
  // The first drive from Z: down that no setting names, mapped onto the
  // working directory and made current, where C:'s current directory
  // cannot be told.
  void MapWorkingDirectory(const std::string& working);

  uint8_t current_ = kDriveC;
  std::vector<DriveSettingUnusable> setting_faults_;
  std::optional<WorkingDirectoryDrive> working_drive_;
};

}  // namespace platform
