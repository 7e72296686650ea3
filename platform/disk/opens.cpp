// The disk side's opens and creates (3Dh, 3Ch, 5Bh): the name resolved (or
// the entry the search just showed taken as it is), the rules of DOS's
// file sharing and of what was read under the name, and the file handed to
// the handle table.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/disk/disk_side.h"

namespace platform {

namespace {

// A host's refusal of record locks as unsupported (NFS without its lock
// service): the calls then go on without them, as DOS did without file
// sharing.
bool LocksUnsupported(int host_error) {
  return host_error == ENOLCK || host_error == EOPNOTSUPP || host_error == ENOTSUP ||
         host_error == EINVAL;
}

bool IsModeValid(uint8_t mode, const DosVersion& version) {
  switch (mode) {
    case 0x00:
    case 0x01:
    case 0x02:
      return true;
    case 0x20:
      return version.major >= 3;  // DOS 2 knows no sharing modes
    default:
      return false;
  }
}

// What an open mode lets the handle do, and asks of others.
struct Access {
  bool read = false;
  bool write = false;
  bool deny_write = false;
  bool read_only() const { return read && !write; }
  static Access Of(OpenMode mode) {
    return Access{mode != OpenMode::kWrite,
                  mode == OpenMode::kWrite || mode == OpenMode::kReadWrite,
                  mode == OpenMode::kReadDenyWrite};
  }
};

// What a refusal of an open records: the open of the name failed as in use
// or unreadable, which binds the rest of the run.
ReadRecords::Reading ReadingOf(const Access& access) {
  return access.deny_write ? ReadRecords::Reading::kWhole : ReadRecords::Reading::kPart;
}

// Whether a copy of mode `copy_mode` and group `copy_gid` lets someone read
// or write it whom the original (`original_mode`, `original_gid`) did not
// let: others, or a group other than the original's, beyond what the
// original gave everyone. The copy's owner read the original.
bool Widens(uint32_t copy_mode, uint32_t copy_gid, uint32_t original_mode, uint32_t original_gid) {
  for (const uint32_t access : {04u, 02u}) {
    const bool everyone = (original_mode & access) != 0;
    if ((copy_mode & access) != 0 && !everyone) return true;
    const bool group = copy_gid == original_gid && (original_mode & (access << 3)) != 0;
    if ((copy_mode & (access << 3)) != 0 && !everyone && !group) return true;
  }
  return false;
}

}  // namespace

// Open.

DosResult<DosHandle> DiskSide::Open(std::string_view name, OpenMode mode) {
  if (!IsModeValid(static_cast<uint8_t>(mode), core_.version)) {
    return Failed<DosHandle>(dos_error::kInvalidAccessCode);
  }
  using Opened = DosResult<DosHandle>;
  FoundEntry& found = searches_.found();
  // The entry the search just showed, opened by the name it was shown
  // under while nothing a resolution reads has changed: that name resolves
  // to it, so it is not resolved the first time; should it have gone, the
  // name is resolved.
  const bool shown = found.TakesName(name, resolver_.Epoch()) && name.size() <= kMaxDosName;
  return resolver_.LookingAgainIfGone<Opened>([&](LookAgain look) -> OrGone<Opened> {
    if (shown && look == LookAgain::kMay) {
      const OpenTarget target{found.drive(), found.type(), found.path(), found.key(),
                              Shown::kJustNow};
      return OpenFound(target, mode, look);
    }
    Named named = resolver_.Resolve(name, NameUse::kExisting);
    if (named.error != 0) return Failed<DosHandle>(named.error);
    const std::string path = named.where.HostPath();
    searches_.NoteResolved(name, named.where, path);
    const std::string key = named.where.DosKey();
    const OpenTarget target{named.where.drive, named.where.type, path, key,
                            found.IsAt(path) ? Shown::kJustNow : Shown::kNo};
    return OpenFound(target, mode, look);
  });
}

OrGone<DosResult<DosHandle>> DiskSide::OpenFound(const OpenTarget& target, OpenMode mode,
                                                 LookAgain look) {
  // Only regular files open as DOS files: not a directory, and not a FIFO,
  // socket or device, whose open or reads could wait without end, or have
  // effects of their own. The type is the listing's; an entry whose type it
  // did not tell (a symbolic link) is looked at with a stat first.
  if (target.type != HostFileType::kRegular && target.type != HostFileType::kUnknown) {
    return Failed<DosHandle>(dos_error::kAccessDenied);
  }
  if (!handles_.HasFreeHandle()) return Failed<DosHandle>(dos_error::kTooManyOpenFiles);
  const Access access = Access::Of(mode);
  const HostErrorOp op = HostErrorOp::Reading(target.drive);
  // What was read under the name before, found once for every rule below.
  // A name whose open for reading failed as in use or unreadable, before
  // any succeeded, is not read now either: what is done with it rests on
  // that failure.
  const ReadRecords::Record* record = access.read_only() ? records_.Find(target.key) : nullptr;
  if (const uint16_t refused = ReadRecords::Refusal(record, ReadRecords::Use::kRead)) {
    return Failed<DosHandle>(refused);
  }
  if (target.type == HostFileType::kUnknown && !SeenRegular(target)) {
    auto looked = calls_.Make(op, [&] { return core_.fs.Stat(target.path); });
    if (!looked.ok()) {
      if (look == LookAgain::kMay && IsGone(looked.error())) {
        return Gone{HostDirectoryOf(target.path)};
      }
      return Failed<DosHandle>(looked.answer.error);
    }
    if (looked.value().type != HostFileType::kRegular) {
      return Failed<DosHandle>(dos_error::kAccessDenied);
    }
  }
  const unsigned flags =
      (access.read ? host_open::kRead : 0u) | (access.write ? host_open::kWrite : 0u);
  auto fd = calls_.Make(op, [&] { return core_.fs.Open(target.path, flags, 0); });
  if (!fd.ok()) {
    if (look == LookAgain::kMay && IsGone(fd.error())) return Gone{HostDirectoryOf(target.path)};
    if (access.read_only() && Unreadable(fd.error())) {
      records_.NoteRefused(target.key, dos_error::kAccessDenied, ReadingOf(access),
                           ReadRecords::Known{record});
    }
    return Failed<DosHandle>(fd.answer.error);
  }
  // Files opened to read only read ahead.
  const auto buffering = !access.write && core_.options.read_ahead ? BufferedFile::Mode::kReadAhead
                                                                   : BufferedFile::Mode::kPlain;
  std::unique_ptr<OpenFile> file = handles_.NewFile(fd.value(), target.drive, buffering);
  file->can_read = access.read;
  file->can_write = access.write;
  file->key.assign(target.key);
  return Admit(std::move(file), target, mode, record);
}

bool DiskSide::SeenRegular(const OpenTarget& target) {
  // The search's stat tells what the entry it just showed is.
  return target.shown == Shown::kJustNow && searches_.found().stat().type == HostFileType::kRegular;
}

DosResult<DosHandle> DiskSide::Admit(std::unique_ptr<OpenFile> file, const OpenTarget& target,
                                     OpenMode mode, const ReadRecords::Record* record) {
  const Access access = Access::Of(mode);
  const ReadRecords::Known known{record};
  auto give_up = [&](uint16_t error) {
    handles_.GiveUp(std::move(file));
    return Failed<DosHandle>(error);
  };
  if (access.deny_write) {
    if (const uint16_t error = KeepWritersOut(*file)) {
      if (error == dos_error::kSharingViolation && access.read_only()) {
        records_.NoteRefused(target.key, error, ReadingOf(access), known);
      }
      return give_up(error);
    }
  }
  // The file's state at this open, to judge it against what was read under
  // its name before, and to remember at the first open. Just after the
  // search showed it, the search's stat of it is taken for that (it is
  // older, so any change since shows all the same); otherwise, and where
  // the listing did not tell what it is, the open file is asked.
  const HostStat* state = &searches_.found().stat();
  if (file->can_write || !SeenRegular(target)) {
    // For writing, too: the host lets root write a file whose owner-write
    // bit is clear; DOS refuses to open a read-only file for writing.
    const HostErrorOp op = HostErrorOp::Reading(target.drive);
    auto stat = calls_.Make(op, [&] { return core_.fs.FileStat(file->fd); });
    if (!stat.ok()) return give_up(stat.answer.error);
    if (stat.value().type != HostFileType::kRegular ||
        (file->can_write && (stat.value().mode & kOwnerWrite) == 0)) {
      return give_up(dos_error::kAccessDenied);
    }
    file->stat = stat.value();
    file->identity = IdentityOf(stat.value());
    state = &*file->stat;
    if (file->can_write) handles_.ForgiveOwnBreaks(*file->identity);
  }
  // The search's stat serves one open only.
  if (target.shown == Shown::kJustNow) searches_.found().Used();
  if (access.read_only()) {
    const FileState now = FileState::Of(*state);
    // Another file under the name, or the file changed since it was first
    // read, or a writer came while it was open: in use.
    if (const uint16_t judged = ReadRecords::Judge(record, now, ReadRecords::Use::kRead)) {
      return give_up(judged);
    }
    records_.NoteOpened(target.key, now, ReadingOf(access), known);
    file->host.SetSizeAtOpen(now.size);
  }
  return DosResult<DosHandle>(handles_.Install(std::move(file)));
}

uint16_t DiskSide::KeepWritersOut(OpenFile& file) {
  // In use is open for writing by another process, where the host can
  // tell: it grants a read lease only then, and tells when a writer comes
  // while the handle is open; so the lease comes before the look at the
  // file's state, which a writer after it cannot change unseen. The lease
  // stands in for the shared lock. Where none can be had (another owner's
  // file, a file system without leases), the shared locks are the test, as
  // DOS's file sharing had it.
  auto lease = core_.fs.TakeReadLease(file.fd);
  if (lease.ok()) {
    file.lease = lease.value();
    return 0;
  }
  if (lease.error() == EAGAIN) return dos_error::kSharingViolation;
  auto locked = calls_.Make(HostErrorOp::Locking(file.drive), [&] {
    HostStatus status = core_.fs.LockShared(file.fd);
    if (LocksUnsupported(status.error())) status = HostStatus();
    return status;
  });
  if (!locked.ok()) return locked.answer.error;
  // A writer that holds an exclusive flock() is seen by a shared one.
  if (core_.fs.FlockShared(file.fd).error() == EWOULDBLOCK) return dos_error::kSharingViolation;
  return 0;
}

// Create.

DosResult<DosHandle> DiskSide::Create(std::string_view name, uint8_t attributes) {
  WriteOutputNow();
  return CreateFile(name, attributes, nullptr);
}

DosResult<DosHandle> DiskSide::CreateNewCopy(std::string_view name, DosHandle original) {
  WriteOutputNow();
  OpenFile* file = handles_.File(original);
  if (file == nullptr) return Failed<DosHandle>(dos_error::kInvalidHandle);
  if (!file->stat) {
    const HostErrorOp op = HostErrorOp::Reading(file->drive);
    auto stat = calls_.Make(op, [&] { return core_.fs.FileStat(file->fd); });
    if (!stat.ok()) return Failed<DosHandle>(stat.answer.error);
    file->stat = stat.value();
    file->identity = IdentityOf(stat.value());
  }
  return CreateFile(name, 0, file);
}

DosResult<DosHandle> DiskSide::CreateFile(std::string_view name, uint8_t attributes,
                                          const OpenFile* original) {
  uint32_t create_mode = (attributes & attr::kReadOnly) != 0 ? 0444 : 0666;
  // A copy starts with the access its original gives its owner, and gets
  // the rest once its owner and group are settled: nobody the original
  // keeps out can open it meanwhile.
  if (original != nullptr) create_mode = (original->stat->mode & 0700) | kOwnerWrite;
  using Created = DosResult<DosHandle>;
  return resolver_.LookingAgainIfGone<Created>([&](LookAgain look) -> OrGone<Created> {
    Named named = resolver_.Resolve(name, NameUse::kCreate);
    if (named.error != 0) return Failed<DosHandle>(named.error);
    return CreateAt(name, named.where, create_mode, original, look);
  });
}

OrGone<DosResult<DosHandle>> DiskSide::CreateAt(std::string_view name, const Resolution& where,
                                                uint32_t create_mode, const OpenFile* original,
                                                LookAgain look) {
  // 3Ch empties a file of the name; 5Bh, a copy's new file, takes no name
  // that exists.
  const bool exclusive = original != nullptr;
  CreatedHostFile made{-1,
                       -1,
                       where.HostPath(),
                       std::string(where.leaf),
                       where.DosKey(),
                       where.status == Resolution::Status::kFound};
  if (made.existed && exclusive) return Failed<DosHandle>(dos_error::kFileExists);
  if (!handles_.HasFreeHandle()) return Failed<DosHandle>(dos_error::kTooManyOpenFiles);
  const HostErrorOp op = HostErrorOp::Making(where.drive);
  if (made.existed) {
    const Verdict verdict =
        remover_.Check(HostName::AtPath(made.path), made.key, where.type, Change::kEmpty, op);
    if (verdict.kind == Verdict::Kind::kGone) {
      if (look == LookAgain::kMay) return Gone{where.directory_path};
      return Failed<DosHandle>(dos_error::kPathNotFound);
    }
    if (!verdict.clear()) return Failed<DosHandle>(DosErrorOf(verdict));
    // The bytes that handles open on the file have collected are written
    // to it before it is emptied, as they would have been without
    // write-behind.
    handles_.FlushAllPending();
  }
  // A new file is made, and later renamed or removed, in the directory
  // opened now, whatever its path leads to by then.
  if (exclusive) {
    auto dir = calls_.Make(op, [&] { return core_.fs.OpenDirectory(where.directory_path); });
    if (!dir.ok()) {
      if (look == LookAgain::kMay && IsGone(dir.error())) return Gone{where.directory_path};
      return Failed<DosHandle>(dir.error() == ENOENT ? dos_error::kPathNotFound : dir.answer.error);
    }
    made.dir_fd = dir.value();
  }
  unsigned flags = host_open::kRead | host_open::kWrite | host_open::kCreate;
  flags |= exclusive ? host_open::kExclusive : host_open::kTruncate;
  // A file made by 5Bh is registered for removal by a signal in the same
  // step as it is made: a signal that comes in between waits.
  SignalsDeferred deferred(core_.process, exclusive ? Signals::kHeldBack : Signals::kAsUsual);
  auto fd = calls_.Make(op, [&] {
    return exclusive ? core_.fs.OpenAt(made.dir_fd, made.leaf, flags, create_mode)
                     : core_.fs.Open(made.path, flags, create_mode);
  });
  if (!fd.ok()) {
    if (exclusive) (void)core_.fs.Close(made.dir_fd);
    if (fd.error() == EEXIST && exclusive) return Failed<DosHandle>(dos_error::kFileExists);
    if (look == LookAgain::kMay && IsGone(fd.error()) && made.existed) {
      return Gone{where.directory_path};
    }
    if (fd.error() == EISDIR) return Failed<DosHandle>(dos_error::kAccessDenied);
    return Failed<DosHandle>(fd.answer.error);
  }
  made.fd = fd.value();
  return TakeCreated(name, where, made, original);
}

DosResult<DosHandle> DiskSide::TakeCreated(std::string_view name, const Resolution& where,
                                           const CreatedHostFile& made, const OpenFile* original) {
  if (made.existed) handles_.NoteEmptied(made.fd);
  if (original != nullptr) {
    // A copy that the host leaves open to someone the original keeps out
    // is removed before a byte of the original reaches it.
    const HostErrorOp op = HostErrorOp::Making(where.drive);
    if (const uint16_t refused = GiveAccessOf(*original->stat, made.fd, op)) {
      (void)core_.fs.UnlinkAt(made.dir_fd, made.leaf);
      (void)core_.fs.Close(made.dir_fd);
      (void)core_.fs.Close(made.fd);
      return Failed<DosHandle>(refused);
    }
  }
  if (!made.existed) {
    resolver_.cache().NoteAdded(where.directory_path, made.leaf, HostFileType::kRegular,
                                where.validity);
  }
  records_.Forget(made.key);
  std::unique_ptr<OpenFile> file =
      handles_.NewFile(made.fd, where.drive, BufferedFile::Mode::kWriteBehind);
  file->key.assign(made.key);
  file->can_read = file->can_write = true;
  file->needs_commit = true;
  if (made.dir_fd >= 0) {
    if (!made_.full()) {
      std::string key_prefix;
      MakeDosKey(key_prefix, where.drive, where.directory, {});
      // A signal that ends the program now removes the half-written file.
      made_.Take(MadeFiles::File{made.path, where.directory_path, made.leaf, NormalDosName(name),
                                 DosDirectoryOf(name), std::move(key_prefix), made.dir_fd,
                                 where.drive});
    } else {
      (void)core_.fs.Close(made.dir_fd);
    }
  }
  return handles_.Install(std::move(file));
}

uint16_t DiskSide::GiveAccessOf(const HostStat& original, int fd, const HostErrorOp& op) {
  // An access ACL the copy took from its directory's default ACL would let
  // in whom that names: the copy's access is its permission bits alone, as
  // cp -p makes it.
  const int acl = core_.fs.RemoveAccessAcl(fd).error();
  const bool minimal =
      acl == 0 || acl == ENODATA || acl == ENOTSUP || acl == EOPNOTSUPP || acl == ENOSYS;
  // Run as root, the copy gets the original's owner and group; otherwise
  // its group at least, where this process may give that. A refusal is no
  // error (as with cp -p), but group access goes to the original's group
  // only.
  const bool same_group = core_.fs.SetOwner(fd, original.uid, original.gid).ok() ||
                          core_.fs.SetOwner(fd, std::nullopt, original.gid).ok();
  uint32_t mode = (original.mode & 0777) | kOwnerWrite;
  if (!same_group) mode &= ~uint32_t{070};
  // A file system may keep modes of its own (FAT: the mount's): what the
  // copy has now is what counts.
  (void)core_.fs.SetMode(fd, mode);
  auto now = calls_.Make(op, [&] { return core_.fs.FileStat(fd); });
  if (!now.ok()) return now.answer.error;
  if (!minimal || Widens(now.value().mode, now.value().gid, original.mode, original.gid)) {
    return dos_error::kAccessDenied;
  }
  return 0;
}

}  // namespace platform
