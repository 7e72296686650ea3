// Changes to names on the disk side: deleting and renaming files, and the
// checks a change meets, as DOS with file sharing had them on a directory
// that other programs use meanwhile: a file in use (open for writing, or
// locked, by another process) is not emptied, replaced or deleted; a file
// this machine opened is deleted or replaced only as it was opened; a file
// this process may not read is not deleted. Also the state of files as
// they were opened, and the files made by 5Bh, which stay in the
// directory they were made in.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/disk/disk_side.h"
#include "platform/disk/disk_side_internal.h"

namespace platform {

namespace {

// The host would not let this process open the file for reading.
bool Unreadable(int host_error) { return host_error == EACCES || host_error == EPERM; }

}  // namespace

// Files opened: their state at the open.

DiskSide::FileState DiskSide::FileState::Of(const HostStat& stat) {
  return FileState{stat.device,
                   stat.inode,
                   stat.size,
                   stat.mtime_seconds,
                   stat.mtime_nanoseconds,
                   stat.ctime_seconds,
                   stat.ctime_nanoseconds};
}

namespace {

// A path's length and last bytes, which tell most paths of one directory
// apart at once; never 0.
uint64_t KeyOf(std::string_view path) {
  const size_t n = std::min<size_t>(path.size(), sizeof(uint64_t));
  uint64_t bytes = 0;
  std::memcpy(&bytes, path.data() + path.size() - n, n);
  return ((path.size() * 0x9E3779B97F4A7C15u) ^ bytes) | 1;
}

}  // namespace

// The records are found through an index of twice as many slots, by
// open addressing with linear probing: a slot holds a record's number + 1,
// or 0 when free.
size_t DiskSide::HomeSlot(uint64_t key) {
  constexpr int kSlotBits = std::bit_width(kRecordSlots - 1);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits));
}

DiskSide::Opened* DiskSide::Remembered(const std::string& path) {
  const uint64_t key = KeyOf(path);
  for (size_t slot = HomeSlot(key); record_slots_[slot] != 0;
       slot = (slot + 1) & (kRecordSlots - 1)) {
    const size_t record = record_slots_[slot] - 1u;
    if (record_keys_[record] == key && opened_[record].path == path) return &opened_[record];
  }
  return nullptr;
}

void DiskSide::IndexRecord(size_t record) {
  size_t slot = HomeSlot(record_keys_[record]);
  while (record_slots_[slot] != 0) slot = (slot + 1) & (kRecordSlots - 1);
  record_slots_[slot] = static_cast<uint8_t>(record + 1);
}

void DiskSide::UnindexRecord(size_t record) {
  size_t hole = HomeSlot(record_keys_[record]);
  while (record_slots_[hole] != record + 1) hole = (hole + 1) & (kRecordSlots - 1);
  // The records after the hole in its run move back into it when their
  // home slot does not lie between the hole and where they are.
  for (size_t slot = (hole + 1) & (kRecordSlots - 1); record_slots_[slot] != 0;
       slot = (slot + 1) & (kRecordSlots - 1)) {
    const size_t home = HomeSlot(record_keys_[record_slots_[slot] - 1u]);
    const size_t from_hole = (slot - hole) & (kRecordSlots - 1);
    const size_t from_home = (slot - home) & (kRecordSlots - 1);
    if (from_home >= from_hole) {
      record_slots_[hole] = record_slots_[slot];
      hole = slot;
    }
  }
  record_slots_[hole] = 0;
  record_keys_[record] = 0;
}

DiskSide::Opened& DiskSide::Remember(const std::string& path, const HostStat& stat,
                                     bool deny_write) {
  Opened* opened = Remembered(path);
  if (opened == nullptr) {
    // A new file takes the place of the one remembered longest ago.
    const size_t record = next_remembered_;
    next_remembered_ = (next_remembered_ + 1) % opened_.size();
    if (record_keys_[record] != 0) UnindexRecord(record);
    record_keys_[record] = KeyOf(path);
    IndexRecord(record);
    opened = &opened_[record];
    opened->path = path;
    opened->read_state.reset();
    opened->in_use = false;
  }
  opened->state = FileState::Of(stat);
  if (deny_write) opened->read_state = opened->state;
  return *opened;
}

void DiskSide::ForgetOpened(const std::string& path) {
  if (Opened* opened = Remembered(path))
    UnindexRecord(static_cast<size_t>(opened - opened_.data()));
}

bool DiskSide::OwnWriterOpen(const FileIdentity& identity) {
  for (auto& file : files_) {
    if (!file || !file->can_write) continue;
    auto theirs = Identity(*file);
    if (theirs.ok() && theirs.value() == identity) return true;
  }
  return false;
}

void DiskSide::ForgiveOwnBreaks(const FileIdentity& written) {
  for (auto& file : files_) {
    if (!file || file->lease == nullptr) continue;
    auto theirs = Identity(*file);
    // The lease is gone either way; the handle reads on as it would have
    // without one.
    if (theirs.ok() && theirs.value() == written) file->lease = nullptr;
  }
}

// Files made by 5Bh.

DiskSide::Made* DiskSide::MadeFile(std::string_view dos_name) {
  if (made_.empty()) return nullptr;
  const std::string wanted = NormalDosName(dos_name);
  for (Made& made : made_) {
    if (made.dos_name == wanted) return &made;
  }
  return nullptr;
}

void DiskSide::ForgetMade(const Made& made) {
  const int dir_fd = made.dir_fd;
  core_.process.RemoveCleanup(dir_fd, made.name);
  std::erase_if(made_, [dir_fd](const Made& m) { return m.dir_fd == dir_fd; });
  (void)core_.fs.Close(dir_fd);
}

HostResult<int> DiskSide::OpenName(const HostName& name, unsigned flags) {
  if (name.dir_fd >= 0) return core_.fs.OpenAt(name.dir_fd, name.name, flags, 0);
  return core_.fs.Open(name.path, flags, 0);
}

HostResult<HostStat> DiskSide::StatName(const HostName& name) {
  if (name.dir_fd >= 0) return core_.fs.StatAt(name.dir_fd, name.name);
  return core_.fs.Stat(name.path);
}

uint16_t DiskSide::CheckChange(const HostName& name, HostFileType listed, Change change,
                               const OpInfo& op, Probe* keep) {
  if (listed == HostFileType::kDirectory) return dos_error::kAccessDenied;
  int none = 0;
  // The file is looked at through a descriptor of its own (opening to read
  // never waits), which tells its kind, mode and state and lets the host
  // say whether it is in use.
  auto probe = Host(op, none, [&] { return OpenName(name, host_open::kRead); });
  std::optional<HostStat> stat;
  if (!probe.ok()) {
    if (probe.error() == ENOENT || probe.error() == ENOTDIR) return kStaleName;
    if (!Unreadable(probe.error())) return probe.answer.error;
    // A file this process may not read cannot be deleted either, as on
    // DOS, where such a file could not be touched at all. Emptied or
    // replaced, it is judged by its stat alone.
    if (change == Change::kDelete) return dos_error::kAccessDenied;
    auto looked = Host(op, none, [&] { return StatName(name); });
    if (!looked.ok()) {
      if (looked.error() == ENOENT || looked.error() == ENOTDIR) return kStaleName;
      return looked.answer.error;
    }
    stat = looked.value();
  }
  const int fd = probe.ok() ? probe.value() : -1;
  auto verdict = [&](LeaseFlag& granted) -> uint16_t {
    if (!stat) {
      auto looked = Host(op, none, [&] { return core_.fs.FileStat(fd); });
      if (!looked.ok()) return looked.answer.error;
      stat = looked.value();
    }
    if (stat->type == HostFileType::kDirectory) return dos_error::kAccessDenied;
    // The owner-write bit is DOS's read-only attribute (also for root, whom
    // the host would let write).
    if ((stat->mode & kOwnerWrite) == 0) return dos_error::kAccessDenied;
    if (change != Change::kEmpty) {
      // A file this machine opened under this name is deleted only as it
      // was last opened, and one it opened to read whole is replaced only
      // as it was then: not another file put in its place, nor the same
      // file grown or changed since.
      if (const Opened* opened = Remembered(name.path)) {
        const FileState now = FileState::Of(*stat);
        const bool moved = change == Change::kDelete
                               ? !(opened->state == now)
                               : opened->read_state && !(*opened->read_state == now);
        if (opened->in_use || moved) return dos_error::kSharingViolation;
      }
    }
    if (fd < 0) return 0;
    // In use: open for writing by another process, where the host can tell
    // (it grants no read lease then), or locked by one.
    auto lease = core_.fs.TakeReadLease(fd);
    if (!lease.ok() && lease.error() == EAGAIN &&
        !OwnWriterOpen(FileIdentity{stat->device, stat->inode})) {
      return dos_error::kSharingViolation;
    }
    auto locked = core_.fs.LockedByOther(fd);
    if (locked.ok() && locked.value()) return dos_error::kSharingViolation;
    // A writer that came while the file was looked at.
    if (lease.ok() && *lease.value() != 0) return dos_error::kSharingViolation;
    if (lease.ok()) granted = lease.value();
    return 0;
  };
  LeaseFlag lease = nullptr;
  const uint16_t error = verdict(lease);
  if (error == 0 && keep != nullptr && fd >= 0) {
    *keep = Probe{fd, *stat, lease};
  } else if (fd >= 0) {
    (void)core_.fs.Close(fd);
  }
  return error;
}

std::string DiskSide::AsideName() {
  // A leading "." and the length make it no DOS name.
  return ".zsift-deleting-" + std::to_string(core_.process.ProcessId()) + "-" +
         std::to_string(++asides_);
}

// Delete.

DosStatus DiskSide::Delete(std::string_view name, int planned) {
  WriteOutputNow();
  int fault = planned;
  return DeleteFile(name, fault);
}

DosStatus DiskSide::DeleteFile(std::string_view name, int& fault) {
  FlushAllPending();
  if (Made* made = MadeFile(name)) return DeleteMade(*made, fault);
  for (int pass = 0; pass < 2; ++pass) {
    Named named = ResolveName(name, NameUse::kExisting);
    if (named.error != 0) return StatusOf(named.error);
    const Resolution& where = named.where;
    const OpInfo op{where.drive, true, {dos_error::kFileNotFound, false}};
    const std::string path = where.HostPath();
    Probe probe;
    const uint16_t refused =
        CheckChange(HostName{-1, path, {}}, where.type, Change::kDelete, op, &probe);
    if (refused == kStaleName) {
      Forget(where);
      continue;
    }
    if (refused != 0) return StatusOf(refused);
    // The host has no call that removes a name only while it names a given
    // file, and another program may rename a file over this one between
    // the checks and the removal. So the file is first moved aside, within
    // its directory, to a name no search shows; what was moved is checked
    // to be the file that was looked at, with no writer come to it while
    // the probe's lease stood, and only then removed.
    const std::string aside = ChildPath(where.directory_path, AsideName());
    auto moved = Host(op, fault, [&] { return core_.fs.Rename(path, aside, false); });
    if (!moved.ok()) {
      if (probe.fd >= 0) (void)core_.fs.Close(probe.fd);
      if (IsStale(moved.error(), pass)) {
        Forget(where);
        continue;
      }
      return StatusOf(moved.answer.error);
    }
    auto now = core_.fs.Stat(aside);
    const bool same = now.ok() && now.value().device == probe.stat.device &&
                      now.value().inode == probe.stat.inode;
    const bool written = probe.lease != nullptr && *probe.lease != 0;
    if (probe.fd >= 0 && (!same || written)) {
      // What was moved aside goes back (unless the name was taken again
      // meanwhile: then it stays aside, kept rather than lost).
      (void)core_.fs.Rename(aside, path, false);
      (void)core_.fs.Close(probe.fd);
      return StatusOf(dos_error::kSharingViolation);
    }
    int none = 0;
    auto removed = Host(op, none, [&] { return core_.fs.Unlink(aside); });
    if (probe.fd >= 0) (void)core_.fs.Close(probe.fd);
    cache_.NoteRemoved(where.directory_path, where.host_name, false);
    ForgetOpened(path);
    if (!removed.ok()) return StatusOf(removed.answer.error);
    return DosStatus();
  }
  return StatusOf(dos_error::kFileNotFound);
}

DosStatus DiskSide::DeleteMade(Made& made, int& fault) {
  const OpInfo op{made.drive, true, {dos_error::kFileNotFound, false}};
  const HostName name{made.dir_fd, made.path, made.name};
  const uint16_t refused = CheckChange(name, HostFileType::kUnknown, Change::kDelete, op);
  if (refused == kStaleName) return StatusOf(dos_error::kFileNotFound);
  if (refused != 0) return StatusOf(refused);
  auto removed = Host(op, fault, [&] { return core_.fs.UnlinkAt(made.dir_fd, made.name); });
  if (!removed.ok()) return StatusOf(removed.answer.error);
  cache_.NoteRemoved(made.directory_path, made.name, false);
  ForgetOpened(made.path);
  ForgetMade(made);
  return DosStatus();
}

// Rename.

DosStatus DiskSide::Rename(std::string_view from, std::string_view to, RenameMode mode,
                           int planned) {
  WriteOutputNow();
  int fault = planned;
  return RenameFile(from, to, mode, fault);
}

DosStatus DiskSide::RenameFile(std::string_view from, std::string_view to, RenameMode mode,
                               int& fault) {
  const bool replace = mode == RenameMode::kReplaceExisting;
  FlushAllPending();
  {
    const DosPathResult a = ParseDosPath(from);
    const DosPathResult b = ParseDosPath(to);
    if (a.error == 0 && b.error == 0 &&
        a.path.drive.value_or(drives_.current()) != b.path.drive.value_or(drives_.current())) {
      return StatusOf(dos_error::kNotSameDevice);
    }
  }
  if (Made* made = MadeFile(from); made != nullptr && made->dos_dir == DosDirectoryOf(to)) {
    return RenameMade(*made, to, mode, fault);
  }
  for (int pass = 0; pass < 2; ++pass) {
    Named source = ResolveName(from, NameUse::kExisting);
    if (source.error != 0) return StatusOf(source.error);
    Named target = ResolveName(to, NameUse::kCreate);
    if (target.error != 0) return StatusOf(target.error);
    const Resolution& src = source.where;
    const Resolution& dst = target.where;
    if (src.drive != dst.drive) return StatusOf(dos_error::kNotSameDevice);
    const OpInfo op{dst.drive, true, {dos_error::kFileNotFound, false}};
    const bool exists = dst.status == Resolution::Status::kFound;
    // An existing target keeps its host name, so that no second name
    // differing only in case appears.
    const std::string source_path = src.HostPath();
    const std::string target_path = dst.HostPath();
    if (exists) {
      if (!replace) return StatusOf(dos_error::kAccessDenied);
      const uint16_t refused =
          CheckChange(HostName{-1, target_path, {}}, dst.type, Change::kReplace, op);
      if (refused == kStaleName) {
        Forget(dst);
        continue;
      }
      if (refused != 0) return StatusOf(refused);
    }
    auto moved =
        Host(op, fault, [&] { return core_.fs.Rename(source_path, target_path, replace); });
    if (!moved.ok()) {
      if (IsStale(moved.error(), pass)) {
        Forget(src);
        Forget(dst);
        continue;
      }
      return StatusOf(moved.answer.error);
    }
    const std::string target_name = exists ? dst.host_name : std::string(dst.leaf);
    cache_.NoteRemoved(src.directory_path, src.host_name, false);
    if (src.type != HostFileType::kRegular) cache_.ForgetTree(source_path);
    cache_.NoteAdded(dst.directory_path, target_name, src.type, dst.validated);
    ForgetOpened(source_path);
    ForgetOpened(target_path);
    if (replace) return CommitDirectory(HostName{-1, dst.directory_path, {}}, op);
    return DosStatus();
  }
  return StatusOf(dos_error::kFileNotFound);
}

DosStatus DiskSide::RenameMade(Made& made, std::string_view to, RenameMode mode, int& fault) {
  const bool replace = mode == RenameMode::kReplaceExisting;
  const OpInfo op{made.drive, true, {dos_error::kFileNotFound, false}};
  // The new name, in the directory the file was made in: the host name
  // that the path resolves to while the path still leads there, else the
  // name as given.
  const DosPathResult parsed = ParseDosPath(to);
  if (parsed.error != 0) return StatusOf(parsed.error);
  if (parsed.path.components.empty() || parsed.path.trailing_separator) {
    return StatusOf(dos_error::kPathNotFound);
  }
  Named target = ResolveName(to, NameUse::kCreate);
  const bool resolved = target.error == 0 && target.where.directory_path == made.directory_path;
  if (!resolved && target.error == dos_error::kAccessDenied) return StatusOf(target.error);
  std::string target_name(parsed.path.components.back());
  if (resolved && target.where.status == Resolution::Status::kFound) {
    target_name = target.where.host_name;
  }
  if (HasWildcard(target_name)) return StatusOf(dos_error::kPathNotFound);
  const HostName target_at{made.dir_fd, ChildPath(made.directory_path, target_name), target_name};
  const uint16_t refused = CheckChange(target_at, HostFileType::kUnknown, Change::kReplace, op);
  if (refused != kStaleName) {
    if (!replace) return StatusOf(dos_error::kAccessDenied);
    if (refused != 0) return StatusOf(refused);
  }
  auto moved = Host(
      op, fault, [&] { return core_.fs.RenameAt(made.dir_fd, made.name, target_name, replace); });
  if (!moved.ok()) return StatusOf(moved.answer.error);
  cache_.NoteRemoved(made.directory_path, made.name, false);
  if (resolved) {
    cache_.NoteAdded(made.directory_path, target_name, HostFileType::kRegular,
                     target.where.validated);
  } else {
    // The path leads elsewhere now: what is kept under it is not known.
    cache_.ForgetTree(made.directory_path);
  }
  ForgetOpened(made.path);
  ForgetOpened(target_at.path);
  const HostName directory{made.dir_fd, made.directory_path, {}};
  const DosStatus committed = replace ? CommitDirectory(directory, op) : DosStatus();
  ForgetMade(made);
  return committed;
}

DosStatus DiskSide::CommitDirectory(const HostName& directory, const OpInfo& op) {
  // The new name is committed before the call returns. A file system that
  // cannot sync a directory (EINVAL, ENOTSUP) has nothing to commit that
  // way: the rename stands. Any other failure (EIO) fails the call although
  // the name already shows the moved file, since the change may not
  // survive a crash: the caller then keeps what it would have given up for
  // it (a copy's source).
  int none = 0;
  auto synced = Host(op, none, [&] {
    HostStatus status =
        directory.dir_fd >= 0 ? core_.fs.Sync(directory.dir_fd) : core_.fs.SyncDir(directory.path);
    const int error = status.error();
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) status = HostStatus();
    return status;
  });
  if (!synced.ok()) return StatusOf(synced.answer.error);
  return DosStatus();
}

}  // namespace platform
