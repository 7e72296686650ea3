// What the disk side remembers of the files it opened, by DOS name, so that
// what was read binds what is done: the file under a name at the first open
// of that name that succeeded (its identity and state), or the error of an
// open of it that failed as in use (32) or unreadable (5) before any
// succeeded, and whether a writer came to it while it was open. A later open
// of the name for reading, a deletion of it, and the replacement of a file
// that was opened to be read whole, are judged against that record.
//
// Names are DOS names in one canonical form (DosKey): "b.zip" and "B.ZIP" of
// one directory are one name, and whatever file is under it now is judged
// against the file that was there at the first open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace platform {

/// A file's identity (device, inode) and the state that a writer or a
/// replacement changes (size, time of last change, time of last status
/// change).
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  int64_t ctime_seconds = 0;
  uint32_t ctime_nanoseconds = 0;

  static FileState Of(const HostStat& stat) {
    return FileState{stat.device,
                     stat.inode,
                     stat.size,
                     stat.mtime_seconds,
                     stat.mtime_nanoseconds,
                     stat.ctime_seconds,
                     stat.ctime_nanoseconds};
  }
  friend bool operator==(const FileState&, const FileState&) = default;
};

class ReadRecords {
 public:
  /// How a name is used, for what its record answers.
  enum class Use : uint8_t {
    kRead,     // opened for reading
    kDelete,   // deleted
    kReplace,  // replaced by a rename, or emptied by a create
  };

  /// Names remembered at once: the most recent ones. The program opens a
  /// handful of names between the open of an archive and its deletion.
  static constexpr size_t kCapacity = 32;

  struct Record {
    std::string name;
    /// The file at the first open of the name that succeeded.
    std::optional<FileState> first;
    /// The error (32 or 5) of an open that failed before any succeeded.
    uint16_t refused = 0;
    /// Opened (or refused) with deny-write sharing: to be read whole, as an
    /// archive and a copy's source are.
    bool read_whole = false;
    /// A writer came while this machine had the file open.
    bool in_use = false;
  };

  /// The record of `name`, if it is remembered: found once, for the calls
  /// below that take it.
  const Record* Find(std::string_view name) const;

  /// What a use of the name of `record` (none: a name not remembered),
  /// which now holds the file in state `now`, answers by the record: 0 (no
  /// record, or the record allows it), the error of an open that failed
  /// before any succeeded, or 32 (sharing violation) when a writer came to
  /// it while it was open, or the file under the name is another file or
  /// has changed since the first open. A replacement is judged only for a
  /// name that was opened to be read whole. Nothing is recorded.
  static uint16_t Judge(const Record* record, const FileState& now, Use use);
  /// The error of an open that failed before any open of the name of
  /// `record` succeeded, or 0: judged before the file is looked at.
  static uint16_t Refusal(const Record* record, Use use);
  uint16_t Judge(std::string_view name, const FileState& now, Use use) const {
    return Judge(Find(name), now, use);
  }
  uint16_t Refusal(std::string_view name, Use use) const { return Refusal(Find(name), use); }

  /// How an open reads a name: to read it whole (deny-write sharing, as an
  /// archive and a copy's source are opened), or in part.
  enum class Reading : uint8_t { kPart, kWhole };
  /// What Find answered for a name, handed to the calls below when nothing
  /// was noted since, so that they need not look again: an open looks its
  /// name up once for the refusal, the judgement and the note (part of the
  /// 330 instructions a small archive that the records' second shape won
  /// back on the bench).
  struct Known {
    const Record* record;
  };
  /// An open of `name` for reading succeeded on the file in state `now`:
  /// the first one is the reference from then on.
  void NoteOpened(std::string_view name, const FileState& now, Reading reading,
                  std::optional<Known> known = std::nullopt);
  /// An open of `name` for reading failed with `error` (32 or 5).
  void NoteRefused(std::string_view name, uint16_t error, Reading reading,
                   std::optional<Known> known = std::nullopt);
  /// A writer came while the file under `name` was open.
  void NoteInUse(std::string_view name);
  /// This machine changed the file under `name` itself (wrote, renamed or
  /// deleted it): nothing read before binds any longer.
  void Forget(std::string_view name);

 private:
  static constexpr size_t kSlots = 2 * kCapacity;
  static uint64_t KeyOf(std::string_view name);
  static size_t HomeSlot(uint64_t key);
  // The record of `name` (as `known`, or found), made in the place of the
  // oldest when there is none.
  Record& Take(std::string_view name, std::optional<Known> known);
  void Index(size_t record);
  void Unindex(size_t record);

  std::array<Record, kCapacity> records_;
  // Per record, a key of its name (never 0), or 0 for a record not in use.
  std::array<uint64_t, kCapacity> keys_{};
  // The records in use, found by their keys: open addressing with linear
  // probing; a slot holds a record's number + 1, or 0 when free. Every open
  // of the scan looks its name up: a scan of the 32 keys in its place costs
  // the bench about 180 instructions a small archive more, one comparing
  // the names about 1,100.
  std::array<uint8_t, kSlots> slots_{};
  size_t next_ = 0;  // the record the next new name takes
};

}  // namespace platform
