// The checks of a change and the removal by setting aside (safe_remover.h).
#include "platform/disk/safe_remover.h"

#include <cerrno>
#include <optional>
#include <string>

namespace platform {

namespace {

using Kind = Verdict::Kind;

// Names a file set aside is tried under, when its own is taken.
constexpr int kKeptAttempts = 100;
// Names set aside that are tried, when earlier runs left files under some.
constexpr int kAsideAttempts = 100;

HostResult<int> OpenName(HostFs& fs, const HostName& name, unsigned flags) {
  if (name.dir_fd >= 0) return fs.OpenAt(name.dir_fd, name.name, flags, 0);
  return fs.Open(name.path, flags, 0);
}

HostResult<HostStat> StatName(HostFs& fs, const HostName& name) {
  if (name.dir_fd >= 0) return fs.StatAt(name.dir_fd, name.name);
  return fs.Stat(name.path);
}

// What a record of what was read answers (ReadRecords::Judge, Refusal):
// 32 when the file under the name is not the file, or not as, it was read
// (or its open failed as in use), 5 when its open failed as unreadable.
Verdict OfRecord(uint16_t answer) {
  if (answer == 0) return Verdict{};
  return Verdict::Of(answer == dos_error::kSharingViolation ? Kind::kNotAsRead : Kind::kUnreadable);
}

ReadRecords::Use UseOf(Change change) {
  return change == Change::kDelete ? ReadRecords::Use::kDelete : ReadRecords::Use::kReplace;
}

}  // namespace

// The checks.

Verdict SafeRemover::Check(const HostName& name, std::string_view key, HostFileType listed,
                           Change change, const HostErrorOp& op, Probe* keep) {
  if (listed == HostFileType::kDirectory) return Verdict::Of(Kind::kDirectory);
  // A name whose open for reading failed (in use, unreadable) before any
  // succeeded: the verdict on it came from that failure.
  if (change != Change::kEmpty) {
    if (const Verdict refused = OfRecord(records_.Refusal(key, UseOf(change))); !refused.clear()) {
      return refused;
    }
  }
  std::optional<HostStat> stat;
  // Nothing but a regular file is opened to look at it: an entry whose
  // type the listing did not tell (a symbolic link) or told otherwise is
  // looked at with a stat first. A device, FIFO or socket (or a link to
  // one) is judged by its stat alone.
  if (listed != HostFileType::kRegular) {
    if (const Verdict looked = StatByName(name, op, stat.emplace()); !looked.clear()) return looked;
    if (stat->type != HostFileType::kRegular) {
      const Verdict judged = Judged(*stat, key, change);
      if (judged.clear() && keep != nullptr) *keep = Probe{-1, *stat, nullptr};
      return judged;
    }
  }
  // The file is looked at through a descriptor of its own (opening to read
  // never waits), which tells its kind, mode and state and lets the host
  // say whether it is in use.
  auto probe = calls_.Make(op, [&] { return OpenName(calls_.fs(), name, host_open::kRead); });
  if (probe.ok()) return CheckOpen(probe.value(), key, change, op, keep);
  if (IsGone(probe.error())) return Verdict::Of(Kind::kGone);
  if (!Unreadable(probe.error())) return Verdict::HostError(probe.answer.error);
  // A file this process may not read cannot be deleted either, as on DOS,
  // where such a file could not be touched at all. Emptied or replaced, it
  // is judged by its stat alone.
  if (change == Change::kDelete) return Verdict::Of(Kind::kUnreadable);
  if (!stat) {
    if (const Verdict looked = StatByName(name, op, stat.emplace()); !looked.clear()) return looked;
  }
  return Judged(*stat, key, change);
}

Verdict SafeRemover::StatByName(const HostName& name, const HostErrorOp& op, HostStat& stat) {
  auto looked = calls_.Make(op, [&] { return StatName(calls_.fs(), name); });
  if (!looked.ok()) {
    return IsGone(looked.error()) ? Verdict::Of(Kind::kGone)
                                  : Verdict::HostError(looked.answer.error);
  }
  stat = looked.value();
  return Verdict{};
}

Verdict SafeRemover::Judged(const HostStat& stat, std::string_view key, Change change) const {
  if (stat.type == HostFileType::kDirectory) return Verdict::Of(Kind::kDirectory);
  // The owner-write bit is DOS's read-only attribute (also for root, whom
  // the host would let write).
  if ((stat.mode & kOwnerWrite) == 0) return Verdict::Of(Kind::kReadOnly);
  // A name this machine opened for reading is deleted only as it was first
  // read, and one it opened to read whole is replaced only as it was then:
  // not another file put in its place, nor the same file grown or changed
  // since.
  if (change == Change::kEmpty) return Verdict{};
  return OfRecord(records_.Judge(key, FileState::Of(stat), UseOf(change)));
}

Verdict SafeRemover::CheckOpen(int fd, std::string_view key, Change change, const HostErrorOp& op,
                               Probe* keep) {
  // The lease comes before the look at the file: a writer that comes after
  // it breaks it, so the state seen is the file's unless the lease's flag
  // says a writer came.
  const HostResult<LeaseFlag> lease = calls_.fs().TakeReadLease(fd);
  // What is open now is what is judged (the name may have changed hands
  // since a stat by its name).
  auto looked = calls_.Make(op, [&] { return calls_.fs().FileStat(fd); });
  Verdict verdict =
      looked.ok() ? Judged(looked.value(), key, change) : Verdict::HostError(looked.answer.error);
  if (verdict.clear() && InUse(fd, lease, looked.value())) verdict = Verdict::Of(Kind::kInUse);
  if (verdict.clear() && keep != nullptr) {
    *keep = Probe{fd, looked.value(), lease.ok() ? lease.value() : nullptr};
  } else {
    (void)calls_.fs().Close(fd);
  }
  return verdict;
}

bool SafeRemover::InUse(int fd, const HostResult<LeaseFlag>& lease, const HostStat& stat) {
  // Open for writing by another process, where the host can tell (it
  // grants no read lease then), or locked by one.
  if (!lease.ok() && lease.error() == EAGAIN && !handles_.OwnWriterOpen(IdentityOf(stat))) {
    return true;
  }
  auto locked = calls_.fs().LockedByOther(fd);
  if (locked.ok() && locked.value()) return true;
  // Where no lease tells, a writer holding an exclusive flock() is seen.
  if (!lease.ok() && lease.error() != EAGAIN &&
      calls_.fs().FlockShared(fd).error() == EWOULDBLOCK) {
    return true;
  }
  // A writer that came while the file was looked at.
  return lease.ok() && *lease.value() != 0;
}

// The removal.

Verdict SafeRemover::Remove(int dir_fd, const std::string& directory_path, const std::string& name,
                            const Probe& probe, const HostErrorOp& op) {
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
  if (probe.fd >= 0) (void)calls_.fs().LockOpenFile(probe.fd);
  std::string aside;
  const Verdict set_aside = SetAside(dir_fd, directory_path, name, op, aside);
  if (!set_aside.clear() || aside.empty()) return set_aside;
  auto now = calls_.Make(op, [&] { return calls_.fs().StatAt(dir_fd, aside); });
  const bool same = now.ok() && SameFile(now.value(), probe.stat);
  const bool written = probe.lease != nullptr && *probe.lease != 0;
  Verdict verdict;
  if (!same) {
    verdict = Verdict::Of(Kind::kNotAsRead);
  } else if (written) {
    verdict = Verdict::Of(Kind::kInUse);
  } else {
    auto removed = calls_.Make(op, [&] { return calls_.fs().UnlinkAt(dir_fd, aside); });
    if (!removed.ok()) verdict = Verdict::HostError(removed.answer.error);
  }
  // Where another run has put the file back meanwhile, nothing is left
  // set aside.
  if (!verdict.clear() &&
      PutBack(dir_fd, directory_path, aside, name, FileKept::Why::kTakenMeanwhile) ==
          PutBackResult::kNeither &&
      calls_.fs().StatAt(dir_fd, aside).ok()) {
    // Neither back nor kept: the next run over the directory puts it back.
    calls_.Report(FileLeftAside{directory_path, name, aside});
  }
  calls_.process().RemovePutBack(dir_fd, aside);
  return verdict;
}

Verdict SafeRemover::SetAside(int dir_fd, const std::string& directory_path,
                              const std::string& name, const HostErrorOp& op, std::string& aside) {
  for (int attempt = 0;; ++attempt) {
    aside = AsideName(name);
    const std::string kept = KeptName(name, 0);
    // A signal that ends the program while the file is set aside puts it
    // back, or keeps it, and then tells so in the same words.
    const std::string kept_lines = calls_.core().front.Lines(
        FileKept{directory_path, name, kept, FileKept::Why::kTakenMeanwhile});
    calls_.process().AddPutBack(dir_fd, aside, name, kept, kept_lines);
    auto moved = calls_.Make(op, [&] { return calls_.fs().RenameAt(dir_fd, name, aside, false); });
    if (moved.ok()) return Verdict{};
    calls_.process().RemovePutBack(dir_fd, aside);
    aside.clear();
    const int error = moved.error();
    // A file that an earlier run left under that name never fails the
    // deletion: another name is taken.
    if (error == EEXIST && attempt + 1 < kAsideAttempts) continue;
    if (error == EINVAL || error == ENOSYS) {
      // The host's rename cannot refuse to replace (some FUSE file
      // systems): the file is removed where it is, after the same checks.
      auto removed = calls_.Make(op, [&] { return calls_.fs().UnlinkAt(dir_fd, name); });
      if (removed.ok()) return Verdict{};
      return IsGone(removed.error()) ? Verdict::Of(Kind::kGone)
                                     : Verdict::HostError(removed.answer.error);
    }
    return IsGone(error) ? Verdict::Of(Kind::kGone) : Verdict::HostError(moved.answer.error);
  }
}

std::string SafeRemover::AsideName(std::string_view name) {
  // A leading "." makes it no DOS name; the process's id and a count make
  // it this run's, and the name to go back under follows.
  std::string aside(kAsidePrefix);
  aside += std::to_string(calls_.process().ProcessId());
  aside += '-';
  aside += std::to_string(++asides_);
  aside += '-';
  aside += name;
  return aside;
}

std::optional<std::string_view> SafeRemover::NameSetAside(std::string_view aside) {
  // ".zsift-deleting-PID-N-NAME"
  if (!aside.starts_with(kAsidePrefix)) return std::nullopt;
  std::string_view rest = aside.substr(kAsidePrefix.size());
  for (int field = 0; field < 2; ++field) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos ||
        rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(dash + 1);
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string SafeRemover::KeptName(std::string_view name, int attempt) {
  std::string kept(name);
  kept += kKeptSuffix;
  if (attempt > 0) kept += "-" + std::to_string(attempt + 1);
  return kept;
}

// Putting back.

SafeRemover::PutBackResult SafeRemover::PutBack(int dir_fd, const std::string& directory_path,
                                                const std::string& aside, const std::string& name,
                                                FileKept::Why why) {
  auto back = calls_.fs().RenameAt(dir_fd, aside, name, false);
  if (back.ok()) return PutBackResult::kBack;
  if (back.error() != EEXIST) return PutBackResult::kNeither;
  for (int attempt = 0; attempt < kKeptAttempts; ++attempt) {
    const std::string kept = KeptName(name, attempt);
    auto moved = calls_.fs().RenameAt(dir_fd, aside, kept, false);
    if (moved.ok()) {
      cache_.NoteAdded(directory_path, kept, HostFileType::kRegular, Validity::kUnchecked);
      calls_.Report(FileKept{directory_path, name, kept, why});
      return PutBackResult::kKept;
    }
    if (moved.error() != EEXIST) return PutBackResult::kNeither;
  }
  return PutBackResult::kNeither;
}

bool SafeRemover::HoldsNamesSetAside(const DirListing& listing) {
  // Files set aside have names that begin with ".", which the listing
  // marks: most directories are passed at once.
  if (!listing.has_dot_names()) return false;
  for (uint32_t at = 0; at < listing.end(); at = listing.Next(at)) {
    const DirListing::Entry entry = listing.At(at);
    if (!entry.removed && NameSetAside(entry.name)) return true;
  }
  return false;
}

bool SafeRemover::HeldByALiveRun(int dir_fd, const std::string& aside) {
  // Only a regular file is opened to ask; what cannot be looked at is left.
  auto looked = calls_.fs().StatAt(dir_fd, aside);
  if (!looked.ok()) return true;
  if (looked.value().type != HostFileType::kRegular) return false;
  auto fd = calls_.fs().OpenAt(dir_fd, aside, host_open::kRead, 0);
  if (!fd.ok()) return true;
  auto locked = calls_.fs().LockedByAnotherOpenFile(fd.value());
  (void)calls_.fs().Close(fd.value());
  return locked.ok() && locked.value();
}

size_t SafeRemover::PutBackLeftovers(const std::string& directory, const DirListing& listing) {
  size_t mended = 0;
  int dir_fd = -1;
  for (uint32_t at = 0; at < listing.end(); at = listing.Next(at)) {
    const DirListing::Entry entry = listing.At(at);
    const std::optional<std::string_view> set_aside =
        entry.removed ? std::nullopt : NameSetAside(entry.name);
    if (!set_aside) continue;
    if (dir_fd < 0) {
      auto dir = calls_.fs().OpenDirectory(directory);
      if (!dir.ok()) return mended;
      dir_fd = dir.value();
    }
    const std::string aside(entry.name);
    const std::string name(*set_aside);
    if (HeldByALiveRun(dir_fd, aside)) continue;
    const PutBackResult result =
        PutBack(dir_fd, directory, aside, name, FileKept::Why::kTakenSinceKilled);
    if (result == PutBackResult::kBack) {
      cache_.NoteAdded(directory, name, HostFileType::kRegular, Validity::kUnchecked);
      calls_.Report(FilePutBack{directory, name});
    }
    if (result != PutBackResult::kNeither) {
      ++mended;
      cache_.NoteRemoved(directory, aside, Validity::kUnchecked);
    }
  }
  if (dir_fd >= 0) (void)calls_.fs().Close(dir_fd);
  return mended;
}

}  // namespace platform
