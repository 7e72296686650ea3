// The resolver: from a DOS name to the host entry it names. It owns what a
// resolution reads (the kept listings, the drives with their current
// directories, the names 47h told), the host names typed for directories
// to be made, and the look once more at a name that has gone from the
// host. It is also where an entry of a listing gets the DOS name the search
// shows it under.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/disk/dir_cache.h"
#include "platform/disk/drives.h"
#include "platform/disk/host_calls.h"
#include "platform/disk/names.h"
#include "platform/dos.h"

namespace platform {

/// Whether a call that meets a name gone from the host may have the name
/// resolved once more.
enum class LookAgain : uint8_t { kMay, kNoMore };

/// A name found in a kept listing is trusted until the host shows it gone
/// (IsGone). A call that meets that answers Gone, naming the directory
/// whose listing, and those above it, are dropped before the name is
/// resolved anew.
struct Gone {
  std::string directory;
};
template <class R>
using OrGone = std::variant<R, Gone>;

/// The DOS name under which the search shows an entry of a listing, and by
/// which a DOS name resolves to it.
struct EntryDosName {
  std::array<char, 12> text{};
  uint8_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

class Resolver {
 public:
  /// The drives are read from the host environment (ZSIFT_DRIVE_X), C: on
  /// the host root with the working directory as its current directory.
  explicit Resolver(HostCalls& calls);

  /// What a name is resolved for: an entry that must exist, or one that may
  /// be made.
  enum class NameUse : uint8_t { kExisting, kCreate };
  /// A name resolved for a call, or the DOS error that ends the call.
  struct Named {
    Resolution where;
    uint16_t error = 0;
  };

  /// ParseDosPath, but for the host names that 47h told as a drive's
  /// current directory, as they stand, whatever characters they hold: the
  /// same names from the root (as a caller changing back into that
  /// directory gives them) are taken.
  DosPathResult Parse(std::string_view name) const;
  /// Resolves `name` for `use`: a DOS error where the call ends here (3 for
  /// a path that leads nowhere, 5 for a directory itself, 2 for a missing
  /// entry that must exist).
  Named Resolve(std::string_view name, NameUse use);
  /// Resolves a parsed path through the kept listings into `where`; a host
  /// error met on the way goes the way host errors go (the critical-error
  /// handler may have it resolved again). 0, or the DOS error that ends the
  /// call.
  uint16_t ResolvePath(const DosPath& path, Resolution& where);

  /// Runs `call` (taking a LookAgain, answering OrGone<R>) with kMay; when
  /// it answers Gone, the listings on that path are dropped and it runs
  /// once more, told kNoMore, and then answers what it meets.
  template <class R, class Call>
  R LookingAgainIfGone(Call call) {
    OrGone<R> first = call(LookAgain::kMay);
    if (R* answer = std::get_if<R>(&first)) return std::move(*answer);
    cache_.ForgetWithParents(std::get<Gone>(first).directory);
    return std::get<R>(call(LookAgain::kNoMore));
  }

  /// Changes whenever a DOS name could resolve otherwise than before: a
  /// listing kept, dropped or changed, a current drive or directory set, a
  /// current directory told.
  uint64_t Epoch() const { return cache_.generation() + changes_; }

  DirCache& cache() { return cache_; }
  uint8_t current_drive() const { return drives_.current(); }
  bool Present(uint8_t drive) const { return drives_.Present(drive); }
  /// The drive settings that named no directory when the machine started.
  const std::vector<DriveSettingUnusable>& setting_faults() const {
    return drives_.setting_faults();
  }
  /// The drive mapped onto the working directory when the machine started,
  /// if one was.
  const std::optional<WorkingDirectoryDrive>& working_directory_drive() const {
    return drives_.working_directory_drive();
  }

  /// The DOS name of `entry` of a listing: its host name in upper case,
  /// where that is a valid DOS name that no other entry of the listing
  /// folds as; none otherwise (the search passes it over).
  static std::optional<EntryDosName> DosNameOf(const DirListing::Entry& entry) {
    // Whether a name is valid does not depend on its case, so a twin of a
    // valid name is valid.
    if (entry.case_twin || !IsValidDosName(entry.name)) return std::nullopt;
    EntryDosName dos;
    dos.length = static_cast<uint8_t>(std::min<size_t>(entry.name.size(), dos.text.size()));
    for (size_t i = 0; i < dos.length; ++i) dos.text[i] = FoldAscii(entry.name[i]);
    return dos;
  }

  // Directories and drives.

  /// 3Bh: `name` becomes its drive's current directory.
  DosStatus ChangeDir(std::string_view name);
  /// 47h: the current directory of `drive` (0 the current drive, 1 A:, ...).
  DosResult<std::string> CurrentDir(uint8_t drive);
  /// 0Eh: a present drive becomes the current one.
  void SelectDrive(uint8_t drive);
  /// The host name a directory made where `where` resolved to (a missing
  /// name) gets: the name typed for it on the command line (KeepTypedName),
  /// else its last name as given.
  std::string NameToMake(const Resolution& where) const;

  // For the program's front (machine_front.h's FrontServices).

  /// The DOS path of the host directory `path` (absolute, without "." or
  /// empty names; `identity` its stat), leaving `room` characters for what
  /// is to follow it within DOS's 79: its C: path ("C:\SRV\IN") when C:'s
  /// current directory can be told (the directory test needs it) and every
  /// name on the way is a DOS name that resolves to the same directory;
  /// else the root of a drive mapped onto it ("Z:\"). None when neither.
  std::optional<std::string> DosPathOfDirectory(const std::string& path, const HostStat& identity,
                                                size_t room);
  /// Maps the first drive from Z: down that is neither present nor named
  /// by a setting onto the host directory `path`; none when no letter is
  /// free.
  std::optional<uint8_t> MapDrive(const std::string& path);
  /// A directory made for the DOS path `dos_path` (a missing name in an
  /// existing directory) gets the host name `typed`, a name equal to its
  /// last part with case folded, instead of that last part.
  void KeepTypedName(std::string_view dos_path, std::string typed);

 private:
  std::optional<std::string> CPathOf(const std::string& path, const HostStat& identity,
                                     size_t room);

  HostCalls& calls_;
  DirCache cache_;
  DriveTable drives_;
  // Changes of what a resolution reads that the cache does not count.
  uint64_t changes_ = 0;
  // Per drive, the host names of the current directory as 47h last told them.
  std::array<std::vector<std::string>, kDriveCount> told_current_;
  // Names typed for directories that may be made: the host path of the
  // directory to hold one, its DOS name (upper case) and the name typed.
  struct TypedName {
    std::string directory_path;
    std::string dos_name;
    std::string typed;
  };
  std::vector<TypedName> typed_names_;
};

}  // namespace platform
