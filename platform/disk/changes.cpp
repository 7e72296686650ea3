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

HostResult<int> DiskSide::OpenName(const HostName& name, unsigned flags) {
  if (name.dir_fd >= 0) return core_.fs.OpenAt(name.dir_fd, name.name, flags, 0);
  return core_.fs.Open(name.path, flags, 0);
}

HostResult<HostStat> DiskSide::StatName(const HostName& name) {
  if (name.dir_fd >= 0) return core_.fs.StatAt(name.dir_fd, name.name);
  return core_.fs.Stat(name.path);
}

uint16_t DiskSide::CheckChange(const HostName& name, std::string_view key, HostFileType listed,
                               Change change, const OpInfo& op, Probe* keep) {
  if (listed == HostFileType::kDirectory) return dos_error::kAccessDenied;
  const auto use =
      change == Change::kDelete ? ReadRecords::Use::kDelete : ReadRecords::Use::kReplace;
  // A name whose open for reading failed (in use, unreadable) before any
  // succeeded: the verdict on it came from that failure.
  if (change != Change::kEmpty) {
    if (const uint16_t refused = records_.Refusal(key, use)) return refused;
  }
  std::optional<HostStat> stat;
  // The entry looked at by its name: 0, kStaleName when it has gone, or a
  // DOS error.
  auto stat_by_name = [&]() -> uint16_t {
    auto looked = Host(op, [&] { return StatName(name); });
    if (!looked.ok()) return IsGone(looked.error()) ? kStaleName : looked.answer.error;
    stat = looked.value();
    return 0;
  };
  // Nothing but a regular file is opened to look at it: an entry whose
  // type the listing did not tell (a symbolic link) or told otherwise is
  // looked at with a stat first. A device, FIFO or socket (or a link to
  // one) is judged by its stat alone.
  if (listed != HostFileType::kRegular) {
    if (const uint16_t error = stat_by_name()) return error;
    if (stat->type == HostFileType::kDirectory) return dos_error::kAccessDenied;
    if (stat->type != HostFileType::kRegular) {
      if ((stat->mode & kOwnerWrite) == 0) return dos_error::kAccessDenied;
      if (change != Change::kEmpty) {
        if (const uint16_t judged = records_.Judge(key, FileState::Of(*stat), use)) return judged;
      }
      if (keep != nullptr) *keep = Probe{-1, *stat, nullptr};
      return 0;
    }
  }
  // The file is looked at through a descriptor of its own (opening to read
  // never waits), which tells its kind, mode and state and lets the host
  // say whether it is in use.
  auto probe = Host(op, [&] { return OpenName(name, host_open::kRead); });
  if (!probe.ok()) {
    if (IsGone(probe.error())) return kStaleName;
    if (!Unreadable(probe.error())) return probe.answer.error;
    // A file this process may not read cannot be deleted either, as on
    // DOS, where such a file could not be touched at all. Emptied or
    // replaced, it is judged by its stat alone.
    if (change == Change::kDelete) return dos_error::kAccessDenied;
    if (!stat) {
      if (const uint16_t error = stat_by_name()) return error;
    }
  }
  const int fd = probe.ok() ? probe.value() : -1;
  auto verdict = [&](LeaseFlag& granted) -> uint16_t {
    auto lease = HostResult<LeaseFlag>::Error(EBADF);
    if (fd >= 0) {
      // The lease comes before the look at the file: a writer that comes
      // after it breaks it, so the state seen is the file's unless the
      // lease's flag says a writer came.
      lease = core_.fs.TakeReadLease(fd);
      // What is open now is what is judged (the name may have changed
      // hands since the stat).
      auto looked = Host(op, [&] { return core_.fs.FileStat(fd); });
      if (!looked.ok()) return looked.answer.error;
      stat = looked.value();
    }
    if (stat->type == HostFileType::kDirectory) return dos_error::kAccessDenied;
    // The owner-write bit is DOS's read-only attribute (also for root, whom
    // the host would let write).
    if ((stat->mode & kOwnerWrite) == 0) return dos_error::kAccessDenied;
    // A name this machine opened for reading is deleted only as it was
    // first read, and one it opened to read whole is replaced only as it
    // was then: not another file put in its place, nor the same file
    // grown or changed since.
    if (change != Change::kEmpty) {
      if (const uint16_t judged = records_.Judge(key, FileState::Of(*stat), use)) return judged;
    }
    if (fd < 0) return 0;
    // In use: open for writing by another process, where the host can tell
    // (it grants no read lease then), or locked by one.
    if (!lease.ok() && lease.error() == EAGAIN && !handles_.OwnWriterOpen(IdentityOf(*stat))) {
      return dos_error::kSharingViolation;
    }
    auto locked = core_.fs.LockedByOther(fd);
    if (locked.ok() && locked.value()) return dos_error::kSharingViolation;
    // Where no lease tells, a writer holding an exclusive flock() is seen.
    if (!lease.ok() && lease.error() != EAGAIN && core_.fs.FlockShared(fd).error() == EWOULDBLOCK) {
      return dos_error::kSharingViolation;
    }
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

// Setting aside.

std::string DiskSide::AsideName(std::string_view name) {
  // A leading "." makes it no DOS name; the process's id and a count make
  // it this run's, and the name to go back under follows.
  std::string aside(kAsidePrefix);
  aside += std::to_string(core_.process.ProcessId());
  aside += '-';
  aside += std::to_string(++asides_);
  aside += '-';
  aside += name;
  return aside;
}

std::string DiskSide::KeptName(std::string_view name, int attempt) {
  std::string kept(name);
  kept += kKeptSuffix;
  if (attempt > 0) kept += "-" + std::to_string(attempt + 1);
  return kept;
}

std::string DiskSide::KeptLine(const std::string& directory_path, std::string_view name,
                               std::string_view kept, std::string_view why) {
  std::string line = "zsift: ";
  line += ChildPath(directory_path, name);
  line += why;
  line += ChildPath(directory_path, kept);
  line += '\n';
  return line;
}

namespace {

constexpr std::string_view kTakenMeanwhile =
    " was not deleted, and another file took its name meanwhile: it is kept as ";
constexpr std::string_view kTakenSinceKilled =
    ", left set aside by a run that was killed, cannot go back under its name, which another "
    "file has taken: it is kept as ";
// Names a file set aside is tried under, when its own is taken.
constexpr int kKeptAttempts = 100;
// Names set aside that are tried, when earlier runs left files under some.
constexpr int kAsideAttempts = 100;

}  // namespace

DiskSide::PutBackResult DiskSide::PutBack(int dir_fd, const std::string& directory_path,
                                          const std::string& aside, const std::string& name,
                                          std::string_view why) {
  auto back = core_.fs.RenameAt(dir_fd, aside, name, false);
  if (back.ok()) return PutBackResult::kBack;
  if (back.error() != EEXIST) return PutBackResult::kNeither;
  for (int attempt = 0; attempt < kKeptAttempts; ++attempt) {
    const std::string kept = KeptName(name, attempt);
    auto moved = core_.fs.RenameAt(dir_fd, aside, kept, false);
    if (moved.ok()) {
      resolver_.cache().NoteAdded(directory_path, kept, HostFileType::kRegular, false);
      standard_.ReportToStandardError(KeptLine(directory_path, name, kept, why));
      return PutBackResult::kKept;
    }
    if (moved.error() != EEXIST) return PutBackResult::kNeither;
  }
  return PutBackResult::kNeither;
}

uint16_t DiskSide::RemoveChecked(int dir_fd, const std::string& directory_path,
                                 const std::string& name, const Probe& probe, const OpInfo& op) {
  // The host has no call that removes a name only while it names a given
  // file, and another program may rename a file over this one between the
  // checks and the removal. So the file is first set aside, within its
  // directory, under a name no search shows; what was set aside is checked
  // to be the file that was looked at, with no writer come to it while the
  // probe's lease stood, and only then removed; otherwise it goes back. A
  // signal that ends the program in between puts it back too.
  // The lock of the open file marks the file as one a live run is deleting
  // for as long as the probe stays open: a later run's search passes over
  // it, and puts back only what a run that has ended left set aside.
  if (probe.fd >= 0) (void)core_.fs.LockOpenFile(probe.fd);
  std::string aside;
  for (int attempt = 0;; ++attempt) {
    aside = AsideName(name);
    const std::string kept = KeptName(name, 0);
    core_.process.AddPutBack(dir_fd, aside, name, kept,
                             KeptLine(directory_path, name, kept, kTakenMeanwhile));
    auto moved = Host(op, [&] { return core_.fs.RenameAt(dir_fd, name, aside, false); });
    if (moved.ok()) break;
    core_.process.RemovePutBack(dir_fd, aside);
    const int error = moved.error();
    // A file that an earlier run left under that name never fails the
    // deletion: another name is taken.
    if (error == EEXIST && attempt + 1 < kAsideAttempts) continue;
    if (error == EINVAL || error == ENOSYS) {
      // The host's rename cannot refuse to replace (some FUSE file
      // systems): the file is removed where it is, after the same checks.
      auto removed = Host(op, [&] { return core_.fs.UnlinkAt(dir_fd, name); });
      if (!removed.ok()) {
        if (IsGone(removed.error())) return kStaleName;
        return removed.answer.error;
      }
      return 0;
    }
    if (IsGone(error)) return kStaleName;
    return moved.answer.error;
  }
  auto now = Host(op, [&] { return core_.fs.StatAt(dir_fd, aside); });
  const bool same = now.ok() && SameFile(now.value(), probe.stat);
  const bool written = probe.lease != nullptr && *probe.lease != 0;
  uint16_t error = 0;
  if (!same || written) {
    error = dos_error::kSharingViolation;
  } else {
    auto removed = Host(op, [&] { return core_.fs.UnlinkAt(dir_fd, aside); });
    if (!removed.ok()) error = removed.answer.error;
  }
  // Where another run has put the file back meanwhile, nothing is left
  // set aside.
  if (error != 0 &&
      PutBack(dir_fd, directory_path, aside, name, kTakenMeanwhile) == PutBackResult::kNeither &&
      core_.fs.StatAt(dir_fd, aside).ok()) {
    // Neither back nor kept: the next run over the directory puts it back.
    standard_.ReportToStandardError("zsift: " + ChildPath(directory_path, name) +
                                    " could not go back under its name: it is left as " +
                                    ChildPath(directory_path, aside) +
                                    ", which the next run over that directory puts back\n");
  }
  core_.process.RemovePutBack(dir_fd, aside);
  return error;
}

bool DiskSide::PutBackLeftovers(const std::string& directory, const DirListing& listing) {
  bool any = false;
  int dir_fd = -1;
  for (uint32_t at = 0; at < listing.end(); at = listing.Next(at)) {
    const DirListing::Entry entry = listing.At(at);
    if (entry.removed || !entry.name.starts_with(kAsidePrefix)) continue;
    // ".zsift-deleting-PID-N-NAME"
    std::string_view rest = entry.name.substr(kAsidePrefix.size());
    bool parsed = true;
    for (int field = 0; field < 2 && parsed; ++field) {
      const size_t dash = rest.find('-');
      parsed = dash != 0 && dash != std::string_view::npos &&
               rest.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos;
      if (parsed) rest.remove_prefix(dash + 1);
    }
    if (!parsed || rest.empty()) continue;
    if (dir_fd < 0) {
      auto dir = core_.fs.OpenDirectory(directory);
      if (!dir.ok()) return any;
      dir_fd = dir.value();
    }
    const std::string aside(entry.name);
    const std::string name(rest);
    // Set aside by a run that still runs (its probe holds the lock of its
    // open file): its deletion is under way. Only a regular file is opened
    // to ask.
    auto looked = core_.fs.StatAt(dir_fd, aside);
    if (!looked.ok()) continue;
    if (looked.value().type == HostFileType::kRegular) {
      auto fd = core_.fs.OpenAt(dir_fd, aside, host_open::kRead, 0);
      if (!fd.ok()) continue;
      auto locked = core_.fs.LockedByAnotherOpenFile(fd.value());
      (void)core_.fs.Close(fd.value());
      if (locked.ok() && locked.value()) continue;
    }
    const PutBackResult result = PutBack(dir_fd, directory, aside, name, kTakenSinceKilled);
    if (result == PutBackResult::kBack) {
      resolver_.cache().NoteAdded(directory, name, HostFileType::kRegular, false);
      standard_.ReportToStandardError(
          "zsift: " + ChildPath(directory, name) +
          ", left set aside by a run that was killed, is back under its name\n");
    }
    if (result != PutBackResult::kNeither) {
      any = true;
      resolver_.cache().NoteRemoved(directory, aside, false);
    }
  }
  if (dir_fd >= 0) (void)core_.fs.Close(dir_fd);
  return any;
}

// Delete.

DosStatus DiskSide::Delete(std::string_view name) {
  WriteOutputNow();
  handles_.FlushAllPending();
  if (Made* made = made_.Find(name)) return DeleteMade(*made);
  return resolver_.LookingAgainIfGone<DosStatus>([&](LookAgain look) -> OrGone<DosStatus> {
    Named named = resolver_.Resolve(name, NameUse::kExisting);
    if (named.error != 0) return StatusOf(named.error);
    const Resolution& where = named.where;
    const OpInfo op = OpInfo::Writing(where.drive);
    where.DosKey(key_);
    // The file is looked at, set aside and removed within its directory,
    // opened now, whatever its path leads to meanwhile.
    auto dir = Host(op, [&] { return core_.fs.OpenDirectory(where.directory_path); });
    if (!dir.ok()) {
      if (look == LookAgain::kMay && IsGone(dir.error())) return Gone{where.directory_path};
      return StatusOf(dir.error() == ENOENT ? dos_error::kPathNotFound : dir.answer.error);
    }
    const int dir_fd = dir.value();
    const HostName at{dir_fd, where.HostPath(), where.host_name};
    Probe probe;
    uint16_t error = CheckChange(at, key_, where.type, Change::kDelete, op, &probe);
    if (error == 0) {
      error = RemoveChecked(dir_fd, where.directory_path, where.host_name, probe, op);
    }
    if (probe.fd >= 0) (void)core_.fs.Close(probe.fd);
    (void)core_.fs.Close(dir_fd);
    if (error == kStaleName) {
      if (look == LookAgain::kMay) return Gone{where.directory_path};
      return StatusOf(dos_error::kFileNotFound);
    }
    if (error != 0) return StatusOf(error);
    resolver_.cache().NoteRemoved(where.directory_path, where.host_name, false);
    records_.Forget(key_);
    return DosStatus();
  });
}

DosStatus DiskSide::DeleteMade(Made& made) {
  const OpInfo op = OpInfo::Writing(made.drive);
  const HostName name{made.dir_fd, made.path, made.name};
  key_ = made.key_prefix;
  AppendFolded(key_, made.name);
  const uint16_t refused = CheckChange(name, key_, HostFileType::kRegular, Change::kDelete, op);
  if (refused == kStaleName) return StatusOf(dos_error::kFileNotFound);
  if (refused != 0) return StatusOf(refused);
  // The removal and the end of its registration for a signal are one step.
  SignalsDeferred deferred(core_.process, Signals::kHeldBack);
  auto removed = Host(op, [&] { return core_.fs.UnlinkAt(made.dir_fd, made.name); });
  if (!removed.ok()) return StatusOf(removed.answer.error);
  resolver_.cache().NoteRemoved(made.directory_path, made.name, false);
  records_.Forget(key_);
  made_.Forget(made);
  return DosStatus();
}

// Rename.

DosStatus DiskSide::Rename(std::string_view from, std::string_view to, RenameMode mode) {
  WriteOutputNow();
  const bool replace = mode == RenameMode::kReplaceExisting;
  handles_.FlushAllPending();
  {
    const DosPathResult a = ParseDosPath(from);
    const DosPathResult b = ParseDosPath(to);
    if (a.error == 0 && b.error == 0 &&
        a.path.drive.value_or(resolver_.current_drive()) !=
            b.path.drive.value_or(resolver_.current_drive())) {
      return StatusOf(dos_error::kNotSameDevice);
    }
  }
  if (Made* made = made_.Find(from); made != nullptr && made->dos_dir == DosDirectoryOf(to)) {
    return RenameMade(*made, to, mode);
  }
  return resolver_.LookingAgainIfGone<DosStatus>([&](LookAgain look) -> OrGone<DosStatus> {
    Named source = resolver_.Resolve(from, NameUse::kExisting);
    if (source.error != 0) return StatusOf(source.error);
    Named target = resolver_.Resolve(to, NameUse::kCreate);
    if (target.error != 0) return StatusOf(target.error);
    const Resolution& src = source.where;
    const Resolution& dst = target.where;
    if (src.drive != dst.drive) return StatusOf(dos_error::kNotSameDevice);
    const OpInfo op = OpInfo::Writing(dst.drive);
    const bool exists = dst.status == Resolution::Status::kFound;
    // An existing target keeps its host name, so that no second name
    // differing only in case appears.
    const std::string source_path = src.HostPath();
    const std::string target_path = dst.HostPath();
    dst.DosKey(key_);
    if (exists) {
      if (!replace) return StatusOf(dos_error::kAccessDenied);
      const uint16_t refused =
          CheckChange(HostName{-1, target_path, {}}, key_, dst.type, Change::kReplace, op);
      if (refused == kStaleName && look == LookAgain::kMay) return Gone{dst.directory_path};
      if (refused == kStaleName) return StatusOf(dos_error::kFileNotFound);
      if (refused != 0) return StatusOf(refused);
    }
    auto moved = Host(op, [&] { return core_.fs.Rename(source_path, target_path, replace); });
    if (!moved.ok()) {
      if (look == LookAgain::kMay && IsGone(moved.error())) {
        resolver_.cache().ForgetWithParents(dst.directory_path);
        return Gone{src.directory_path};
      }
      return StatusOf(moved.answer.error);
    }
    const std::string target_name = exists ? dst.host_name : std::string(dst.leaf);
    resolver_.cache().NoteRemoved(src.directory_path, src.host_name, false);
    if (src.type != HostFileType::kRegular) resolver_.cache().ForgetTree(source_path);
    resolver_.cache().NoteAdded(dst.directory_path, target_name, src.type, dst.validated);
    records_.Forget(key_);
    src.DosKey(key_);
    records_.Forget(key_);
    if (replace) return CommitDirectory(HostName{-1, dst.directory_path, {}}, op);
    return DosStatus();
  });
}

DosStatus DiskSide::RenameMade(Made& made, std::string_view to, RenameMode mode) {
  const bool replace = mode == RenameMode::kReplaceExisting;
  const OpInfo op = OpInfo::Writing(made.drive);
  // The new name, in the directory the file was made in: the host name
  // that the path resolves to while the path still leads there, else the
  // name as given.
  const DosPathResult parsed = ParseDosPath(to);
  if (parsed.error != 0) return StatusOf(parsed.error);
  if (parsed.path.components.empty() || parsed.path.trailing_separator) {
    return StatusOf(dos_error::kPathNotFound);
  }
  Named target = resolver_.Resolve(to, NameUse::kCreate);
  const bool resolved = target.error == 0 && target.where.directory_path == made.directory_path;
  if (!resolved && target.error == dos_error::kAccessDenied) return StatusOf(target.error);
  std::string target_name(parsed.path.components.back());
  if (resolved && target.where.status == Resolution::Status::kFound) {
    target_name = target.where.host_name;
  }
  if (HasWildcard(target_name)) return StatusOf(dos_error::kPathNotFound);
  const HostName target_at{made.dir_fd, ChildPath(made.directory_path, target_name), target_name};
  key_ = made.key_prefix;
  AppendFolded(key_, target_name);
  // The listing tells what the target is where the name still leads into
  // the directory; otherwise it is looked at with a stat.
  const HostFileType listed = resolved && target.where.status == Resolution::Status::kFound
                                  ? target.where.type
                                  : HostFileType::kUnknown;
  const uint16_t refused = CheckChange(target_at, key_, listed, Change::kReplace, op);
  if (refused != kStaleName) {
    if (!replace) return StatusOf(dos_error::kAccessDenied);
    if (refused != 0) return StatusOf(refused);
  }
  {
    // The rename and the end of the made file's registration for a signal
    // are one step: a signal between them would remove whatever took the
    // made file's name.
    SignalsDeferred deferred(core_.process, Signals::kHeldBack);
    auto moved =
        Host(op, [&] { return core_.fs.RenameAt(made.dir_fd, made.name, target_name, replace); });
    if (!moved.ok()) return StatusOf(moved.answer.error);
    made_.EndRemoval(made);
  }
  resolver_.cache().NoteRemoved(made.directory_path, made.name, false);
  if (resolved) {
    resolver_.cache().NoteAdded(made.directory_path, target_name, HostFileType::kRegular,
                                target.where.validated);
  } else {
    // The path leads elsewhere now: what is kept under it is not known.
    resolver_.cache().ForgetTree(made.directory_path);
  }
  records_.Forget(key_);
  const HostName directory{made.dir_fd, made.directory_path, {}};
  const DosStatus committed = replace ? CommitDirectory(directory, op) : DosStatus();
  made_.Forget(made);
  return committed;
}

DosStatus DiskSide::CommitDirectory(const HostName& directory, const OpInfo& op) {
  // The new name is committed before the call returns. A file system that
  // cannot sync a directory (EINVAL, ENOTSUP) has nothing to commit that
  // way: the rename stands. Any other failure (EIO) fails the call although
  // the name already shows the moved file, since the change may not
  // survive a crash: the caller then keeps what it would have given up for
  // it (a copy's source).
  auto synced = Host(op, [&] {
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
