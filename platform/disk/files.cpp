// The disk side's handle file services, as DOS has them: open, create, read,
// write, seek, close, date and time, identity, device information. The
// host side of each open file (read-ahead, write-behind) is its
// BufferedFile; deleting and renaming are in changes.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/disk/disk_side.h"
#include "platform/disk/disk_side_internal.h"
#include "platform/disk/dos_time.h"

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

}  // namespace

// Open.

DosResult<DosHandle> DiskSide::Open(std::string_view name, OpenMode mode) {
  const auto mode_byte = static_cast<uint8_t>(mode);
  if (!IsModeValid(mode_byte, core_.version)) {
    return Failed<DosHandle>(dos_error::kInvalidAccessCode);
  }
  using Opened = DosResult<DosHandle>;
  // The entry the search just showed, opened by the name it was shown
  // under while nothing a resolution reads has changed: that name resolves
  // to it, so it is not resolved the first time; should it have gone, the
  // name is resolved.
  const bool shown =
      searches_.found().TakesName(name, resolver_.Epoch()) && name.size() <= kMaxDosName;
  return resolver_.LookingAgainIfGone<Opened>([&](LookAgain look) -> OrGone<Opened> {
    if (shown && look == LookAgain::kMay) {
      return OpenFound(searches_.found().drive(), searches_.found().type(),
                       searches_.found().path(), searches_.found().key(), true, mode,
                       LookAgain::kMay);
    }
    Named named = resolver_.Resolve(name, NameUse::kExisting);
    if (named.error != 0) return Failed<DosHandle>(named.error);
    const std::string path = named.where.HostPath();
    searches_.NoteResolved(name, named.where, path);
    const bool found_just_now = searches_.found().IsAt(path);
    named.where.DosKey(key_);
    return OpenFound(named.where.drive, named.where.type, path, key_, found_just_now, mode, look);
  });
}

OrGone<DosResult<DosHandle>> DiskSide::OpenFound(uint8_t drive, HostFileType type,
                                                 const std::string& path, std::string_view key,
                                                 bool found_just_now, OpenMode mode,
                                                 LookAgain look) {
  // Only regular files open as DOS files: not a directory, and not a FIFO,
  // socket or device, whose open or reads could wait without end, or have
  // effects of their own. The type is the listing's; an entry whose type it
  // did not tell (a symbolic link) is looked at with a stat first.
  if (type != HostFileType::kRegular && type != HostFileType::kUnknown) {
    return Failed<DosHandle>(dos_error::kAccessDenied);
  }
  if (!handles_.HasFreeHandle()) return Failed<DosHandle>(dos_error::kTooManyOpenFiles);
  const bool can_read = mode != OpenMode::kWrite;
  const bool can_write = mode == OpenMode::kWrite || mode == OpenMode::kReadWrite;
  const bool deny_write = mode == OpenMode::kReadDenyWrite;
  const bool read_only = can_read && !can_write;
  const OpInfo op = OpInfo::Reading(drive);
  // A name whose open for reading failed as in use or unreadable, before
  // any succeeded, is not read now either: what is done with it rests on
  // that failure.
  // What was read under the name before, found once for every rule below.
  const ReadRecords::Record* record = read_only ? records_.Find(key) : nullptr;
  const ReadRecords::Known known{record};
  if (const uint16_t refused = ReadRecords::Refusal(record, ReadRecords::Use::kRead)) {
    return Failed<DosHandle>(refused);
  }
  // The search's stat tells what the entry it just showed is.
  const bool seen = found_just_now && searches_.found().stat().type == HostFileType::kRegular;
  if (type == HostFileType::kUnknown && !seen) {
    auto looked = Host(op, [&] { return core_.fs.Stat(path); });
    if (!looked.ok()) {
      if (look == LookAgain::kMay && IsGone(looked.error())) return Gone{HostDirectoryOf(path)};
      return Failed<DosHandle>(looked.answer.error);
    }
    if (looked.value().type != HostFileType::kRegular) {
      return Failed<DosHandle>(dos_error::kAccessDenied);
    }
  }
  const unsigned flags = (can_read ? host_open::kRead : 0u) | (can_write ? host_open::kWrite : 0u);
  // Files opened to read only read ahead.
  const auto buffering = !can_write && core_.options.read_ahead ? BufferedFile::Mode::kReadAhead
                                                                : BufferedFile::Mode::kPlain;
  auto fd = Host(op, [&] { return core_.fs.Open(path, flags, 0); });
  if (!fd.ok()) {
    if (look == LookAgain::kMay && IsGone(fd.error())) return Gone{HostDirectoryOf(path)};
    if (read_only && Unreadable(fd.error())) {
      records_.NoteRefused(key, dos_error::kAccessDenied, deny_write, known);
    }
    return Failed<DosHandle>(fd.answer.error);
  }
  std::unique_ptr<OpenFile> file = handles_.NewFile(fd.value(), drive, buffering);
  file->can_read = can_read;
  file->can_write = can_write;
  file->key.assign(key);
  auto give_up = [&](uint16_t error) {
    handles_.GiveUp(std::move(file));
    return Failed<DosHandle>(error);
  };
  auto refuse = [&](uint16_t error) {
    if (read_only) records_.NoteRefused(key, error, deny_write, known);
    return give_up(error);
  };
  if (deny_write) {
    // In use is open for writing by another process, where the host can
    // tell: it grants a read lease only then, and tells when a writer
    // comes while the handle is open; so the lease comes before the look
    // at the file's state, which a writer after it cannot change unseen. The lease stands in for
    // the shared lock. Where none can be had (another owner's file, a file system without leases),
    // the shared locks are the test, as DOS's file sharing had it.
    auto lease = core_.fs.TakeReadLease(file->fd);
    if (lease.ok()) {
      file->lease = lease.value();
    } else if (lease.error() == EAGAIN) {
      return refuse(dos_error::kSharingViolation);
    } else {
      const OpInfo lock_op = OpInfo::Locking(drive);
      auto locked = Host(lock_op, [&] {
        HostStatus status = core_.fs.LockShared(file->fd);
        if (LocksUnsupported(status.error())) status = HostStatus();
        return status;
      });
      if (!locked.ok()) {
        if (locked.answer.error == dos_error::kSharingViolation) {
          return refuse(dos_error::kSharingViolation);
        }
        return give_up(locked.answer.error);
      }
      // A writer that holds an exclusive flock() is seen by a shared one.
      if (core_.fs.FlockShared(file->fd).error() == EWOULDBLOCK) {
        return refuse(dos_error::kSharingViolation);
      }
    }
  }
  // The file's state at this open, to judge it against what was read under
  // its name before, and to remember at the first open. Just after the
  // search showed it, the search's stat of it is taken for that (it is
  // older, so any change since shows all the same); otherwise, and where
  // the listing did not tell what it is, the open file is asked.
  const HostStat* state = &searches_.found().stat();
  if (file->can_write || !seen) {
    // For writing, too: the host lets root write a file whose owner-write
    // bit is clear; DOS refuses to open a read-only file for writing.
    auto stat = Host(op, [&] { return core_.fs.FileStat(file->fd); });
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
  if (found_just_now) searches_.found().Used();
  const FileState now = FileState::Of(*state);
  if (read_only) {
    // Another file under the name, or the file changed since it was first
    // read, or a writer came while it was open: in use.
    if (const uint16_t judged = ReadRecords::Judge(record, now, ReadRecords::Use::kRead)) {
      return give_up(judged);
    }
  }
  if (read_only) records_.NoteOpened(key, now, deny_write, known);
  return DosResult<DosHandle>(handles_.Install(std::move(file)));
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
    const OpInfo op = OpInfo::Reading(file->drive);
    auto stat = Host(op, [&] { return core_.fs.FileStat(file->fd); });
    if (!stat.ok()) return Failed<DosHandle>(stat.answer.error);
    file->stat = stat.value();
    file->identity = IdentityOf(stat.value());
  }
  return CreateFile(name, 0, file);
}

namespace {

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

uint16_t DiskSide::GiveAccessOf(const HostStat& original, int fd, const OpInfo& op) {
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
  auto now = Host(op, [&] { return core_.fs.FileStat(fd); });
  if (!now.ok()) return now.answer.error;
  if (!minimal || Widens(now.value().mode, now.value().gid, original.mode, original.gid)) {
    return dos_error::kAccessDenied;
  }
  return 0;
}

DosResult<DosHandle> DiskSide::CreateFile(std::string_view name, uint8_t attributes,
                                          const OpenFile* original) {
  // 3Ch empties a file of the name; 5Bh, a copy's new file, takes no name
  // that exists.
  const bool exclusive = original != nullptr;
  uint32_t create_mode = (attributes & attr::kReadOnly) != 0 ? 0444 : 0666;
  // A copy starts with the access its original gives its owner, and gets
  // the rest once its owner and group are settled: nobody the original
  // keeps out can open it meanwhile.
  if (original != nullptr) create_mode = (original->stat->mode & 0700) | kOwnerWrite;
  using Created = DosResult<DosHandle>;
  return resolver_.LookingAgainIfGone<Created>([&](LookAgain look) -> OrGone<Created> {
    Named named = resolver_.Resolve(name, NameUse::kCreate);
    if (named.error != 0) return Failed<DosHandle>(named.error);
    const Resolution& where = named.where;
    const bool exists = where.status == Resolution::Status::kFound;
    if (exists && exclusive) return Failed<DosHandle>(dos_error::kFileExists);
    if (!handles_.HasFreeHandle()) return Failed<DosHandle>(dos_error::kTooManyOpenFiles);
    const OpInfo op = OpInfo::Making(where.drive);
    const std::string path = where.HostPath();
    where.DosKey(key_);
    if (exists) {
      const Verdict verdict =
          remover_.Check(HostName::AtPath(path), key_, where.type, Change::kEmpty, op);
      if (verdict.kind == Verdict::Kind::kGone) {
        if (look == LookAgain::kMay) return Gone{where.directory_path};
        return Failed<DosHandle>(dos_error::kPathNotFound);
      }
      if (!verdict.clear()) return Failed<DosHandle>(DosErrorOf(verdict));
    }
    unsigned flags = host_open::kRead | host_open::kWrite | host_open::kCreate;
    flags |= exclusive ? host_open::kExclusive : host_open::kTruncate;
    // The bytes that handles open on the file have collected are written
    // to it before it is emptied, as they would have been without
    // write-behind.
    if (exists) handles_.FlushAllPending();
    // A new file is made, and later renamed or removed, in the directory
    // opened now, whatever its path leads to by then.
    int dir_fd = -1;
    if (exclusive) {
      auto dir = Host(op, [&] { return core_.fs.OpenDirectory(where.directory_path); });
      if (!dir.ok()) {
        if (look == LookAgain::kMay && IsGone(dir.error())) return Gone{where.directory_path};
        return Failed<DosHandle>(dir.error() == ENOENT ? dos_error::kPathNotFound
                                                       : dir.answer.error);
      }
      dir_fd = dir.value();
    }
    const std::string leaf(where.leaf);
    // A file made by 5Bh is registered for removal by a signal in the same
    // step as it is made: a signal that comes in between waits.
    SignalsDeferred deferred(core_.process, dir_fd >= 0 ? Signals::kHeldBack : Signals::kAsUsual);
    auto fd = Host(op, [&] {
      return dir_fd >= 0 ? core_.fs.OpenAt(dir_fd, leaf, flags, create_mode)
                         : core_.fs.Open(path, flags, create_mode);
    });
    if (!fd.ok() && dir_fd >= 0) (void)core_.fs.Close(dir_fd);
    if (!fd.ok()) {
      if (fd.error() == EEXIST && exclusive) return Failed<DosHandle>(dos_error::kFileExists);
      if (look == LookAgain::kMay && IsGone(fd.error()) && exists)
        return Gone{where.directory_path};
      if (fd.error() == EISDIR) return Failed<DosHandle>(dos_error::kAccessDenied);
      return Failed<DosHandle>(fd.answer.error);
    }
    if (exists) handles_.NoteEmptied(fd.value());
    if (original != nullptr) {
      // A copy that the host leaves open to someone the original keeps out
      // is removed before a byte of the original reaches it.
      if (const uint16_t refused = GiveAccessOf(*original->stat, fd.value(), op)) {
        if (dir_fd >= 0) {
          (void)core_.fs.UnlinkAt(dir_fd, leaf);
          (void)core_.fs.Close(dir_fd);
        } else {
          (void)core_.fs.Unlink(path);
        }
        (void)core_.fs.Close(fd.value());
        return Failed<DosHandle>(refused);
      }
    }
    if (!exists) {
      resolver_.cache().NoteAdded(where.directory_path, std::string(where.leaf),
                                  HostFileType::kRegular, where.validated);
    }
    records_.Forget(key_);
    std::unique_ptr<OpenFile> file =
        handles_.NewFile(fd.value(), where.drive, BufferedFile::Mode::kWriteBehind);
    file->key.assign(key_);
    file->can_read = file->can_write = true;
    file->needs_commit = true;
    if (exclusive) {
      if (!made_.full()) {
        std::string key_prefix;
        MakeDosKey(key_prefix, where.drive, where.directory, {});
        // A signal that ends the program now removes the half-written file.
        made_.Take(Made{path, where.directory_path, leaf, NormalDosName(name), DosDirectoryOf(name),
                        std::move(key_prefix), dir_fd, where.drive});
      } else {
        (void)core_.fs.Close(dir_fd);
      }
    }
    return Created(handles_.Install(std::move(file)));
  });
}

// The handle services, served by the handle table.

DosResult<uint16_t> DiskSide::Read(DosHandle handle, std::span<uint8_t> buffer) {
  return handles_.Read(handle, buffer);
}

DosResult<uint16_t> DiskSide::Write(DosHandle handle, std::span<const uint8_t> data) {
  return handles_.Write(handle, data);
}

DosResult<uint32_t> DiskSide::Seek(DosHandle handle, int32_t offset, SeekOrigin origin) {
  return handles_.Seek(handle, offset, origin);
}

DosStatus DiskSide::Close(DosHandle handle) { return handles_.Close(handle); }

DosResult<DosFileTime> DiskSide::GetFileTime(DosHandle handle) {
  return handles_.GetFileTime(handle);
}

DosStatus DiskSide::SetFileTime(DosHandle handle, DosFileTime when) {
  return handles_.SetFileTime(handle, when);
}

DosResult<FileIdentity> DiskSide::GetFileIdentity(DosHandle handle) {
  return handles_.GetFileIdentity(handle);
}

DosResult<uint16_t> DiskSide::GetDeviceInfo(DosHandle handle) {
  return handles_.GetDeviceInfo(handle);
}

}  // namespace platform
