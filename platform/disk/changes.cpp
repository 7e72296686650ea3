// The disk side's changes to names (41h, 56h): deleting and renaming files,
// through the safe remover's checks and removal (safe_remover.h), and the
// files made by 5Bh (MadeFiles), which are deleted and renamed in the
// directory they were made in; and the DOS error of a verdict.
#include <cerrno>
#include <string>

#include "platform/disk/disk_side.h"

namespace platform {

uint16_t DiskSide::DosErrorOf(const Verdict& verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::kClear:
    case Verdict::Kind::kGone:
      break;
    case Verdict::Kind::kDirectory:
    case Verdict::Kind::kReadOnly:
    case Verdict::Kind::kUnreadable:
      return dos_error::kAccessDenied;
    case Verdict::Kind::kInUse:
    case Verdict::Kind::kNotAsRead:
      return dos_error::kSharingViolation;
    case Verdict::Kind::kHostError:
      return verdict.host_error_answer;
  }
  return 0;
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
    const HostErrorOp op = HostErrorOp::Writing(where.drive);
    const std::string key = where.DosKey();
    // The file is looked at, set aside and removed within its directory,
    // opened now, whatever its path leads to meanwhile.
    auto dir = calls_.Make(op, [&] { return core_.fs.OpenDirectory(where.directory_path); });
    if (!dir.ok()) {
      if (look == LookAgain::kMay && IsGone(dir.error())) return Gone{where.directory_path};
      return StatusOf(dir.error() == ENOENT ? dos_error::kPathNotFound : dir.answer.error);
    }
    const int dir_fd = dir.value();
    const HostName at = HostName::InDirectory(dir_fd, where.HostPath(), where.host_name);
    Probe probe;
    Verdict verdict = remover_.Check(at, key, where.type, Change::kDelete, op, &probe);
    if (verdict.clear()) {
      verdict = remover_.Remove(dir_fd, where.directory_path, where.host_name, probe, op);
    }
    if (probe.fd >= 0) (void)core_.fs.Close(probe.fd);
    (void)core_.fs.Close(dir_fd);
    if (verdict.kind == Verdict::Kind::kGone) {
      if (look == LookAgain::kMay) return Gone{where.directory_path};
      return StatusOf(dos_error::kFileNotFound);
    }
    if (!verdict.clear()) return StatusOf(DosErrorOf(verdict));
    resolver_.cache().NoteRemoved(where.directory_path, where.host_name, Validity::kUnchecked);
    records_.Forget(key);
    return DosStatus();
  });
}

DosStatus DiskSide::DeleteMade(Made& made) {
  const HostErrorOp op = HostErrorOp::Writing(made.drive);
  const HostName name = HostName::InDirectory(made.dir_fd, made.path, made.name);
  std::string key = made.key_prefix;
  AppendFolded(key, made.name);
  const Verdict verdict = remover_.Check(name, key, HostFileType::kRegular, Change::kDelete, op);
  if (verdict.kind == Verdict::Kind::kGone) return StatusOf(dos_error::kFileNotFound);
  if (!verdict.clear()) return StatusOf(DosErrorOf(verdict));
  // The removal and the end of its registration for a signal are one step.
  SignalsDeferred deferred(core_.process, Signals::kHeldBack);
  auto removed = calls_.Make(op, [&] { return core_.fs.UnlinkAt(made.dir_fd, made.name); });
  if (!removed.ok()) return StatusOf(removed.answer.error);
  resolver_.cache().NoteRemoved(made.directory_path, made.name, Validity::kUnchecked);
  records_.Forget(key);
  made_.Forget(made);
  return DosStatus();
}

// Rename.

DosStatus DiskSide::Rename(std::string_view from, std::string_view to, RenameMode mode) {
  WriteOutputNow();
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
    if (source.where.drive != target.where.drive) return StatusOf(dos_error::kNotSameDevice);
    return RenameResolved(source.where, target.where, mode, look);
  });
}

OrGone<DosStatus> DiskSide::RenameResolved(const Resolution& src, const Resolution& dst,
                                           RenameMode mode, LookAgain look) {
  const bool replace = mode == RenameMode::kReplaceExisting;
  const HostErrorOp op = HostErrorOp::Writing(dst.drive);
  const bool exists = dst.status == Resolution::Status::kFound;
  // An existing target keeps its host name, so that no second name
  // differing only in case appears.
  const std::string source_path = src.HostPath();
  const std::string target_path = dst.HostPath();
  const std::string target_key = dst.DosKey();
  if (exists) {
    if (!replace) return StatusOf(dos_error::kAccessDenied);
    const Verdict verdict =
        remover_.Check(HostName::AtPath(target_path), target_key, dst.type, Change::kReplace, op);
    if (verdict.kind == Verdict::Kind::kGone) {
      if (look == LookAgain::kMay) return Gone{dst.directory_path};
      return StatusOf(dos_error::kFileNotFound);
    }
    if (!verdict.clear()) return StatusOf(DosErrorOf(verdict));
  }
  auto moved = calls_.Make(op, [&] { return core_.fs.Rename(source_path, target_path, replace); });
  if (!moved.ok()) {
    if (look == LookAgain::kMay && IsGone(moved.error())) {
      resolver_.cache().ForgetWithParents(dst.directory_path);
      return Gone{src.directory_path};
    }
    return StatusOf(moved.answer.error);
  }
  const std::string target_name = exists ? dst.host_name : std::string(dst.leaf);
  resolver_.cache().NoteRemoved(src.directory_path, src.host_name, Validity::kUnchecked);
  if (src.type != HostFileType::kRegular) resolver_.cache().ForgetTree(source_path);
  resolver_.cache().NoteAdded(dst.directory_path, target_name, src.type, dst.validity);
  records_.Forget(target_key);
  records_.Forget(src.DosKey());
  if (replace) return CommitDirectory(HostName::AtPath(dst.directory_path), op);
  return DosStatus();
}

DiskSide::MadeTarget DiskSide::TargetOfMade(const Made& made, std::string_view to) {
  // The new name, in the directory the file was made in: the host name
  // that the path resolves to while the path still leads there, else the
  // name as given.
  MadeTarget target;
  const DosPathResult parsed = ParseDosPath(to);
  if (parsed.error != 0) return MadeTarget::Failed(parsed.error);
  if (parsed.path.components.empty() || parsed.path.trailing_separator) {
    return MadeTarget::Failed(dos_error::kPathNotFound);
  }
  Named named = resolver_.Resolve(to, NameUse::kCreate);
  target.leads_there = named.error == 0 && named.where.directory_path == made.directory_path;
  if (!target.leads_there && named.error == dos_error::kAccessDenied)
    return MadeTarget::Failed(named.error);
  target.name.assign(parsed.path.components.back());
  if (target.leads_there) {
    target.validity = named.where.validity;
    // The listing tells what the target is where the name still leads into
    // the directory; otherwise it is looked at with a stat.
    if (named.where.status == Resolution::Status::kFound) {
      target.name = named.where.host_name;
      target.listed = named.where.type;
    }
  }
  if (HasWildcard(target.name)) return MadeTarget::Failed(dos_error::kPathNotFound);
  return target;
}

DosStatus DiskSide::RenameMade(Made& made, std::string_view to, RenameMode mode) {
  const bool replace = mode == RenameMode::kReplaceExisting;
  const HostErrorOp op = HostErrorOp::Writing(made.drive);
  const MadeTarget target = TargetOfMade(made, to);
  if (target.error != 0) return StatusOf(target.error);
  const std::string& target_name = target.name;
  const HostName target_at =
      HostName::InDirectory(made.dir_fd, ChildPath(made.directory_path, target_name), target_name);
  std::string target_key = made.key_prefix;
  AppendFolded(target_key, target_name);
  // A target that is not there (gone) is no change to a file.
  const Verdict verdict =
      remover_.Check(target_at, target_key, target.listed, Change::kReplace, op);
  if (verdict.kind != Verdict::Kind::kGone) {
    if (!replace) return StatusOf(dos_error::kAccessDenied);
    if (!verdict.clear()) return StatusOf(DosErrorOf(verdict));
  }
  {
    // The rename and the end of the made file's registration for a signal
    // are one step: a signal between them would remove whatever took the
    // made file's name.
    SignalsDeferred deferred(core_.process, Signals::kHeldBack);
    auto moved = calls_.Make(
        op, [&] { return core_.fs.RenameAt(made.dir_fd, made.name, target_name, replace); });
    if (!moved.ok()) return StatusOf(moved.answer.error);
    made_.EndRemoval(made);
  }
  resolver_.cache().NoteRemoved(made.directory_path, made.name, Validity::kUnchecked);
  if (target.leads_there) {
    resolver_.cache().NoteAdded(made.directory_path, target_name, HostFileType::kRegular,
                                target.validity);
  } else {
    // The path leads elsewhere now: what is kept under it is not known.
    resolver_.cache().ForgetTree(made.directory_path);
  }
  records_.Forget(target_key);
  const HostName directory = HostName::InDirectory(made.dir_fd, made.directory_path, {});
  const DosStatus committed = replace ? CommitDirectory(directory, op) : DosStatus();
  made_.Forget(made);
  return committed;
}

DosStatus DiskSide::CommitDirectory(const HostName& directory, const HostErrorOp& op) {
  // The new name is committed before the call returns. A file system that
  // cannot sync a directory (EINVAL, ENOTSUP) has nothing to commit that
  // way: the rename stands. Any other failure (EIO) fails the call although
  // the name already shows the moved file, since the change may not
  // survive a crash: the caller then keeps what it would have given up for
  // it (a copy's source).
  auto synced = calls_.Make(op, [&] {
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
