// The handle table: its files, the handle services on them, and what the
// files share (handles.h, handle_table.h).
#include "platform/disk/handle_table.h"

#include <algorithm>
#include <utility>

#include "platform/disk/dos_time.h"

namespace platform {

// The host calls of a DOS call on an open file: made the way the machine
// makes host calls, the answer of the failed one kept for the DOS call.
class HandleTable::FileCalls final : public BufferedFile::Host {
 public:
  FileCalls(HandleTable& table, OpenFile& file) : table_(table), file_(file) {}

  HostResult<size_t> Read(int fd, std::span<uint8_t> buffer, BytesAhead ahead) override {
    auto got = Keep(table_.calls_.Make(Op(Transfer::kRead), [&] { return fs().Read(fd, buffer); }));
    // No bytes before the end the file had at its open: the host lost the
    // rest (a network or FUSE file system's empty answer), which a copy
    // must not take for the end of the file.
    if (got.ok() && got.value() == 0 && ahead == BytesAhead::kKnown && !buffer.empty()) {
      return EndedEarly(fd, buffer);
    }
    return got;
  }
  HostResult<size_t> Write(int fd, std::span<const uint8_t> data) override {
    return Keep(table_.calls_.Make(Op(Transfer::kWrite), [&] { return fs().Write(fd, data); }));
  }
  HostResult<int64_t> Seek(int fd, int64_t position, Transfer next) override {
    return Keep(table_.calls_.Make(Op(next), [&] { return fs().Seek(fd, position, SEEK_SET); }));
  }
  HostResult<int64_t> SeekEnd(int fd) override {
    return Keep(
        table_.calls_.Make(Op(Transfer::kRead), [&] { return fs().Seek(fd, 0, SEEK_END); }));
  }
  bool TakeError(int host_error) override {
    int retries = 0;
    answer = table_.calls_.TakeError(host_error, Op(Transfer::kWrite), retries);
    if (answer.kind != HostErrorAnswer::Kind::kRetry) return false;
    answer = {};
    return true;
  }
  void BeforeLooking() override { table_.FlushAllPending(&file_); }
  bool GiveBackSpace() override { return table_.GiveBackReservations(); }
  HostFs& fs() override { return table_.calls_.fs(); }

  /// How the failed host call ended.
  HostErrorAnswer answer;

 private:
  // A read that found no bytes before the end, taken as a read fault: the
  // handler may have it made again, which may find the bytes. Out of the
  // host read's usual path, which stays as it was.
  [[gnu::noinline]] HostResult<size_t> EndedEarly(int fd, std::span<uint8_t> buffer) {
    bool first = true;
    return Keep(table_.calls_.Make(Op(Transfer::kRead), [&]() -> HostResult<size_t> {
      HostResult<size_t> got = first ? HostResult<size_t>(size_t{0}) : fs().Read(fd, buffer);
      first = false;
      if (got.ok() && got.value() == 0) return HostResult<size_t>::Error(EIO);
      return got;
    }));
  }
  HostErrorOp Op(Transfer transfer) const {
    return transfer == Transfer::kWrite ? HostErrorOp::Writing(file_.drive)
                                        : HostErrorOp::Reading(file_.drive);
  }
  // The host's answer, and where a failure ended, for the DOS call.
  template <class Result>
  Result Keep(Attempted<Result> attempt) {
    answer = attempt.answer;
    return attempt;
  }

  HandleTable& table_;
  OpenFile& file_;
};

HandleTable::~HandleTable() {
  FlushAllPending();
  for (auto& file : files_) {
    if (file) (void)calls_.fs().Close(file->fd);
  }
}

// The table.

bool HandleTable::HasFreeHandle() const {
  for (DosHandle h = kFirstFileHandle; h < kHandleCount; ++h) {
    if (!files_[h]) return true;
  }
  return false;
}

std::unique_ptr<OpenFile> HandleTable::NewFile(int fd, uint8_t drive, BufferedFile::Mode mode) {
  if (!spare_file_) return std::make_unique<OpenFile>(fd, drive, mode, pool_);
  std::unique_ptr<OpenFile> file = std::move(spare_file_);
  file->Reset(fd, drive, mode);
  return file;
}

DosHandle HandleTable::Install(std::unique_ptr<OpenFile> file) {
  DosHandle handle = kFirstFileHandle;
  while (files_[handle]) ++handle;
  if (file->can_write) ++open_writers_;
  files_[handle] = std::move(file);
  return handle;
}

void HandleTable::GiveUp(std::unique_ptr<OpenFile> file) {
  (void)calls_.fs().Close(file->fd);
  KeepSpace(std::move(file));
}

HostResult<FileIdentity> HandleTable::Identity(OpenFile& file) {
  if (file.identity) return *file.identity;
  auto stat = calls_.fs().FileStat(file.fd);
  if (!stat.ok()) return HostResult<FileIdentity>::Error(stat.error());
  file.stat = stat.value();
  file.identity = IdentityOf(stat.value());
  return *file.identity;
}

// Read.

DosResult<uint16_t> HandleTable::ReadAny(DosHandle handle, std::span<uint8_t> buffer) {
  if (handle <= kStdErr) {
    return calls_.standard().Read(handle, buffer);
  }
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<uint16_t>(dos_error::kInvalidHandle);
  // ReadFile answers from the read-ahead buffer too, as ReadBuffered does.
  return ReadFile(*file, buffer.first(std::min<size_t>(buffer.size(), 0xFFFF)));
}

DosResult<uint16_t> HandleTable::ReadFile(OpenFile& file, std::span<uint8_t> out) {
  if (!file.can_read) return Failed<uint16_t>(dos_error::kAccessDenied);
  if (file.lease != nullptr && *file.lease != 0) {
    // A writer has come since the open: what is read now may be half
    // written, and the file is in use from now on.
    records_.NoteInUse(file.key);
    return Failed<uint16_t>(dos_error::kSharingViolation);
  }
  FileCalls calls(*this, file);
  auto got = file.host.Read(calls, file.position, out);
  if (!got.ok()) {
    if (calls.answer.kind == HostErrorAnswer::Kind::kIgnore) return uint16_t{0};
    return Failed<uint16_t>(calls.answer.error);
  }
  if (file.lease != nullptr && *file.lease != 0) {
    // A writer came while the host read: what it answered may hold the
    // writer's bytes.
    file.host.DropReadAhead();
    records_.NoteInUse(file.key);
    return Failed<uint16_t>(dos_error::kSharingViolation);
  }
  // The read met a byte at 4 GiB - 1 or beyond, which no DOS file has: it
  // fails, and the position stays where it was.
  const uint64_t position = file.position + uint64_t{got.value()};
  if (position > kLastPosition) return Failed<uint16_t>(dos_error::kAccessDenied);
  file.position = static_cast<uint32_t>(position);
  return static_cast<uint16_t>(got.value());
}

// Write.

DosResult<uint16_t> HandleTable::Write(DosHandle handle, std::span<const uint8_t> data) {
  if (handle <= kStdErr) {
    return calls_.standard().Write(handle, data);
  }
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<uint16_t>(dos_error::kInvalidHandle);
  return WriteFile(*file, data.first(std::min<size_t>(data.size(), 0xFFFF)));
}

DosResult<uint16_t> HandleTable::WriteFile(OpenFile& file, std::span<const uint8_t> data) {
  if (!file.can_write) return Failed<uint16_t>(dos_error::kAccessDenied);
  // No file grows past 4 GiB - 1 bytes; nothing of such a write is stored.
  if (file.position + uint64_t{data.size()} > kLastPosition) {
    return Failed<uint16_t>(dos_error::kAccessDenied);
  }
  file.written = true;
  file.needs_commit = true;
  InvalidateReaders(file);
  // A write of no bytes makes the position the file's size, as DOS does.
  if (data.empty()) return TruncateAtPosition(file);
  if (!file_size_limit_) file_size_limit_ = calls_.fs().FileSizeLimit();
  FileCalls calls(*this, file);
  auto stored = file.host.Write(calls, file.position, data, *file_size_limit_);
  if (!stored.ok()) {
    if (calls.answer.kind == HostErrorAnswer::Kind::kIgnore) return uint16_t{0};
    return Failed<uint16_t>(calls.answer.error);
  }
  file.position = static_cast<uint32_t>(file.position + stored.value());
  return static_cast<uint16_t>(stored.value());
}

// Across the open files.

void HandleTable::InvalidateReaders(OpenFile& writer) {
  bool any = false;
  for (auto& file : files_) {
    if (file && file.get() != &writer && file->host.has_read_ahead()) any = true;
  }
  if (!any) return;
  auto mine = Identity(writer);
  for (auto& file : files_) {
    if (!file || file.get() == &writer || !file->host.has_read_ahead()) continue;
    auto theirs = Identity(*file);
    if (!mine.ok() || !theirs.ok() || mine.value() == theirs.value()) file->host.DropReadAhead();
  }
}

void HandleTable::DropAllReadAhead() {
  for (auto& file : files_) {
    if (file) file->host.DropReadAhead();
  }
}

void HandleTable::NoteEmptied(int fd) {
  DropAllReadAhead();  // the file was emptied under any handle open on it
  ForgetReservations();
  auto emptied = calls_.fs().FileStat(fd);
  if (emptied.ok()) ForgiveOwnBreaks(IdentityOf(emptied.value()));
}

bool HandleTable::OwnWriterOpen(const FileIdentity& identity) {
  for (auto& file : files_) {
    if (!file || !file->can_write) continue;
    auto theirs = Identity(*file);
    if (theirs.ok() && theirs.value() == identity) return true;
  }
  return false;
}

void HandleTable::ForgiveOwnBreaks(const FileIdentity& written) {
  for (auto& file : files_) {
    if (!file || file->lease == nullptr) continue;
    auto theirs = Identity(*file);
    // The lease is gone either way; the handle reads on as it would have
    // without one.
    if (theirs.ok() && theirs.value() == written) file->lease = nullptr;
  }
}

// The collected writes of several handles.

void HandleTable::FlushAllPending(OpenFile* same_file_as) {
  // Only a handle open for writing can have collected bytes.
  if (open_writers_ == 0) return;
  for (auto& file : files_) {
    if (!file || !file->host.can_flush_quietly()) continue;
    if (same_file_as != nullptr && file.get() != same_file_as) {
      // Only the bytes of the same file can show; one that cannot be told
      // apart is taken for it.
      auto mine = Identity(*same_file_as);
      auto theirs = Identity(*file);
      if (mine.ok() && theirs.ok() && mine.value() != theirs.value()) continue;
    }
    file->host.FlushQuietly(calls_.fs());
  }
}

void HandleTable::ForgetReservations() {
  for (auto& file : files_) {
    if (file) file->host.ForgetReservation();
  }
}

bool HandleTable::GiveBackReservations() {
  bool any = false;
  for (auto& file : files_) {
    if (file && file->host.has_reservation()) any = true;
  }
  if (!any) return false;
  FlushAllPending();
  any = false;
  for (auto& file : files_) {
    if (file && !file->host.has_pending_writes() && GiveBackReservation(*file)) any = true;
  }
  return any;
}

bool HandleTable::GiveBackReservation(OpenFile& file) {
  if (!file.host.has_reservation()) return false;
  // Another handle's collected bytes on the same file may still count on
  // the reservation.
  for (auto& other : files_) {
    if (!other || other.get() == &file || !other->host.has_pending_writes()) continue;
    auto mine = Identity(file);
    auto theirs = Identity(*other);
    if (!mine.ok() || !theirs.ok() || mine.value() == theirs.value()) return false;
  }
  if (!file.host.GiveBackReservation(calls_.fs())) return false;
  // The host gave back the file's reserved space, also under other handles.
  ForgetReservations();
  return true;
}

DosResult<uint16_t> HandleTable::TruncateAtPosition(OpenFile& file) {
  const HostErrorOp op = HostErrorOp::Writing(file.drive);
  FileCalls calls(*this, file);
  if (!file.host.Settle(calls).ok()) {
    if (calls.answer.kind == HostErrorAnswer::Kind::kIgnore) return uint16_t{0};
    return Failed<uint16_t>(calls.answer.error);
  }
  auto cut = calls_.Make(op, [&] { return calls_.fs().Truncate(file.fd, file.position); });
  if (!cut.ok()) {
    if (cut.answer.kind == HostErrorAnswer::Kind::kIgnore) return uint16_t{0};
    return Failed<uint16_t>(cut.answer.error);
  }
  // Read ahead or reserved, nothing past the new end counts any longer.
  DropAllReadAhead();
  ForgetReservations();
  return uint16_t{0};
}

// Seek.

DosResult<uint32_t> HandleTable::SeekAny(DosHandle handle, int32_t offset, SeekOrigin origin) {
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<uint32_t>(dos_error::kInvalidHandle);
  // DOS adds in 32 bits: a position wraps, it is never refused.
  const auto delta = static_cast<uint32_t>(offset);
  switch (origin) {
    case SeekOrigin::kStart:
    case SeekOrigin::kCurrent: {
      const uint32_t base = origin == SeekOrigin::kStart ? 0 : file->position;
      file->position = static_cast<uint32_t>(base + delta);
      return file->position;
    }
    case SeekOrigin::kEnd: {
      FileCalls calls(*this, *file);
      auto end = file->host.SeekEnd(calls);
      if (!end.ok()) {
        if (calls.answer.kind == HostErrorAnswer::Kind::kIgnore) return file->position;
        return Failed<uint32_t>(calls.answer.error);
      }
      file->position = static_cast<uint32_t>(static_cast<uint32_t>(end.value()) + delta);
      return file->position;
    }
  }
  return Failed<uint32_t>(dos_error::kInvalidFunction);
}

// Close.

DosStatus HandleTable::Close(DosHandle handle) {
  OpenFile* file = File(handle);
  if (file == nullptr) return StatusOf(dos_error::kInvalidHandle);
  std::unique_ptr<OpenFile> closing = std::move(files_[handle]);
  if (closing->can_write) --open_writers_;
  const HostErrorOp op = closing->needs_commit ? HostErrorOp::Writing(closing->drive)
                                               : HostErrorOp::Reading(closing->drive);
  if (closing->lease != nullptr && *closing->lease != 0) records_.NoteInUse(closing->key);
  // A file this machine changed is no longer as any open of it found it.
  if (closing->needs_commit) records_.Forget(closing->key);
  uint16_t error = 0;
  auto note = [&error](const HostErrorAnswer& answer) {
    if (error == 0) error = answer.error;
  };
  {
    FileCalls calls(*this, *closing);
    if (!closing->host.Flush(calls).ok()) note(calls.answer);
    GiveBackReservation(*closing);
  }
  // The time set on the handle is applied after the last write; then the
  // file is committed, as DOS writes a file's buffers when it is closed.
  // The stamp is not examined, and a refusal does not go the way of host
  // errors (the critical-error handler is not asked): the file stays as
  // written, and is still committed and closed. A device error would meet
  // the commit that follows as well.
  if (closing->pending_time) {
    const int64_t seconds = HostTimeFromDos(*closing->pending_time);
    (void)calls_.fs().SetModificationTime(closing->fd, seconds, 0);
  }
  if (closing->needs_commit) {
    auto synced = calls_.Make(op, [&] { return calls_.fs().Sync(closing->fd); });
    if (!synced.ok()) note(synced.answer);
  }
  // The close is made whatever failed before it, else the host file would
  // stay open (and locked); close(2) gives the descriptor up even when it
  // reports an error.
  auto closed = calls_.Make(op, [&] { return calls_.fs().Close(closing->fd); });
  if (!closed.ok()) note(closed.answer);
  KeepSpace(std::move(closing));
  return StatusOf(error);
}

// Date and time, identity, device information.

DosResult<DosFileTime> HandleTable::GetFileTime(DosHandle handle) {
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<DosFileTime>(dos_error::kInvalidHandle);
  const HostErrorOp op = HostErrorOp::Reading(file->drive);
  // The time set on the handle, as DOS keeps it until the close.
  if (file->pending_time) return *file->pending_time;
  // The time is the one the writes made so far have left.
  {
    FileCalls calls(*this, *file);
    if (!file->host.Settle(calls).ok()) return Failed<DosFileTime>(calls.answer.error);
  }
  auto stat = calls_.Make(op, [&] { return calls_.fs().FileStat(file->fd); });
  if (!stat.ok()) return Failed<DosFileTime>(stat.answer.error);
  file->identity = IdentityOf(stat.value());
  return DosTimeFromHost(stat.value().mtime_seconds);
}

DosStatus HandleTable::SetFileTime(DosHandle handle, DosFileTime when) {
  OpenFile* file = File(handle);
  if (file == nullptr) return StatusOf(dos_error::kInvalidHandle);
  file->pending_time = when;
  file->needs_commit = true;
  return StatusOf(0);
}

DosResult<FileIdentity> HandleTable::GetFileIdentity(DosHandle handle) {
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<FileIdentity>(dos_error::kInvalidHandle);
  if (file->identity) return *file->identity;
  const HostErrorOp op = HostErrorOp::Reading(file->drive);
  auto stat = calls_.Make(op, [&] { return calls_.fs().FileStat(file->fd); });
  if (!stat.ok()) return Failed<FileIdentity>(stat.answer.error);
  file->identity = IdentityOf(stat.value());
  return *file->identity;
}

DosResult<uint16_t> HandleTable::GetDeviceInfo(DosHandle handle) {
  if (handle <= kStdErr) {
    return calls_.standard().GetDeviceInfo(handle);
  }
  OpenFile* file = File(handle);
  if (file == nullptr) return Failed<uint16_t>(dos_error::kInvalidHandle);
  // A file: the drive in bits 0-5, bit 6 while it has not been written.
  uint16_t info = file->drive & 0x3F;
  if (!file->written) info |= 0x40;
  return info;
}

}  // namespace platform
