// The safe remover: the checks a change to an existing file meets, and the
// removal of a file that passed them, as DOS with file sharing had them on
// a directory that other programs use meanwhile. A file in use (open for
// writing, or locked, by another process) is not emptied, replaced or
// deleted; a file this machine opened is deleted or replaced only as it
// was opened (ReadRecords); a file this process may not read is not
// deleted. A deletion first sets the file aside under a name no search
// shows and removes it there only if it is still the file checked; no file
// is ever left where its user would not find it: one that cannot go back
// under its name is kept under a visible one, and standard error tells so
// (FileKept, FileLeftAside). What a run ended by SIGKILL left set aside is
// put back when asked (PutBackLeftovers).
//
// Its answers are its own (Verdict), which the disk side turns into DOS
// errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk/dir_cache.h"
#include "platform/disk/handle_table.h"
#include "platform/disk/host_calls.h"
#include "platform/disk/read_records.h"

namespace platform {

/// An entry as the host is asked about it: by its path, or by its name in
/// a directory held open.
struct HostName {
  int dir_fd = -1;  // >= 0: `name` in that directory; else `path`
  std::string path;
  std::string name;

  static HostName AtPath(std::string path) { return HostName{-1, std::move(path), {}}; }
  static HostName InDirectory(int dir_fd, std::string path, std::string name) {
    return HostName{dir_fd, std::move(path), std::move(name)};
  }
};

/// What a change does to the existing file of its name.
enum class Change : uint8_t {
  kEmpty,    // a create (3Ch) over it
  kReplace,  // a rename onto its name
  kDelete,   // 41h
};

/// What the checks of a change, or a removal, came to.
struct Verdict {
  enum class Kind : uint8_t {
    kClear,       // the checks passed; the file was removed
    kGone,        // the name has gone from the host since it was found
    kDirectory,   // a directory, which no file call changes
    kReadOnly,    // DOS's read-only attribute: the owner-write bit is clear
    kUnreadable,  // this process may not read it, nor so delete it
    kInUse,       // open for writing or locked by another process
    kNotAsRead,   // not the file, or not as, it was read under its DOS name
    kHostError,   // a host call failed: `host_error_answer` is its DOS answer
  };
  Kind kind = Kind::kClear;
  uint16_t host_error_answer = 0;

  bool clear() const { return kind == Kind::kClear; }
  static Verdict Of(Kind kind) { return Verdict{kind, 0}; }
  static Verdict HostError(uint16_t answer) { return Verdict{Kind::kHostError, answer}; }
};

/// The descriptor a file was looked at through, kept open for its removal
/// (under its lease, where one was granted); fd -1 for a file looked at
/// with a stat alone.
struct Probe {
  int fd = -1;
  HostStat stat;
  LeaseFlag lease = nullptr;
};

class SafeRemover {
 public:
  /// What a name set aside to be deleted starts with, and what the name a
  /// file is kept under, when it cannot go back under its own, ends with.
  static constexpr std::string_view kAsidePrefix = ".zsift-deleting-";
  static constexpr std::string_view kKeptSuffix = ".zsift-kept";

  /// `records`: what was read under each DOS name, which the checks judge
  /// by; `handles`: this machine's own open files, whose writers are no
  /// other process; `cache`: the kept listings, told of what is set aside,
  /// put back and kept.
  SafeRemover(HostCalls& calls, ReadRecords& records, HandleTable& handles, DirCache& cache)
      : calls_(calls), records_(records), handles_(handles), cache_(cache) {}

  /// The checks of the file `name`, about to be emptied, replaced or
  /// deleted (`change`), whose canonical DOS name is `key` and whose type
  /// the listing gave as `listed`: a directory, read-only, in use; for a
  /// deletion also unreadable, or not the file that was read under its DOS
  /// name. With `keep`, a file that passed stays open there (under its
  /// lease, where one was granted) for the caller to close. Nothing but a
  /// regular file is opened to look at it.
  Verdict Check(const HostName& name, std::string_view key, HostFileType listed, Change change,
                const HostErrorOp& op, Probe* keep = nullptr);
  /// Removes the file `name` of the directory open as `dir_fd` (host path
  /// `directory_path`) that the checks passed (`probe`): set aside first
  /// where the host can rename without replacing, and removed only if it is
  /// still the file checked and no writer came; otherwise put back.
  Verdict Remove(int dir_fd, const std::string& directory_path, const std::string& name,
                 const Probe& probe, const HostErrorOp& op);

  /// Whether a listing holds a name that a file set aside by a run has (a
  /// leftover, or the file of a run still under way).
  static bool HoldsNamesSetAside(const DirListing& listing);
  /// Puts back under their names, in `directory`, the files that a run
  /// which has ended left set aside there (found in `listing`): a file
  /// whose name another has taken is kept under a visible name. Answers how
  /// many were put back or kept.
  size_t PutBackLeftovers(const std::string& directory, const DirListing& listing);

 private:
  enum class PutBackResult : uint8_t { kBack, kKept, kNeither };

  Verdict StatByName(const HostName& name, const HostErrorOp& op, HostStat& stat);
  // The checks that a stat alone answers: a directory, read-only, and, for
  // a replacement or a deletion, what was read under the name.
  Verdict Judged(const HostStat& stat, std::string_view key, Change change) const;
  // The checks of a file open as `fd` for them; `fd` is kept in `keep` or
  // closed.
  Verdict CheckOpen(int fd, std::string_view key, Change change, const HostErrorOp& op,
                    Probe* keep);
  // Whether another process holds the file open as `fd` in use: a writer
  // the lease (or its refusal) tells of, or a lock.
  bool InUse(int fd, const HostResult<LeaseFlag>& lease, const HostStat& stat);
  // Sets the file `name` aside under a name of this run's: the name it is
  // under, or what that came to.
  Verdict SetAside(int dir_fd, const std::string& directory_path, const std::string& name,
                   const HostErrorOp& op, std::string& aside);
  // A name no directory search shows, for the file `name` set aside to be
  // deleted: it tells the run (process id and a count) and the name to put
  // the file back under.
  std::string AsideName(std::string_view name);
  // The name set aside in `aside` stands for: none when it is no name of a
  // file set aside.
  static std::optional<std::string_view> NameSetAside(std::string_view aside);
  // Puts a file set aside back under `name`, or, where another file has
  // taken that name, under a visible name that says what it is, telling so
  // on standard error.
  PutBackResult PutBack(int dir_fd, const std::string& directory_path, const std::string& aside,
                        const std::string& name, FileKept::Why why);
  // A leftover of a run that still runs (its probe holds the lock of its
  // open file): its deletion is under way.
  bool HeldByALiveRun(int dir_fd, const std::string& aside);
  // The name a file that cannot go back under `name` is kept under.
  static std::string KeptName(std::string_view name, int attempt);

  HostCalls& calls_;
  ReadRecords& records_;
  HandleTable& handles_;
  DirCache& cache_;
  uint32_t asides_ = 0;
};

}  // namespace platform
