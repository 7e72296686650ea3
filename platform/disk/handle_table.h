// The disk side's table of DOS handles and the handle services on it: 0 to
// 2 are the console side's standard handles, files get 5 and up (each an
// OpenFile, handles.h). The table keeps what its files share: the space of
// the file closed last, which the next open takes; the read-ahead and
// write-behind buffers; how many files are open for writing; and the space
// they have reserved on the host. Opening a file is the disk side's work
// (it resolves the name and judges the file); the table installs it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/disk/buffered_file.h"
#include "platform/disk/handles.h"
#include "platform/disk/host_calls.h"
#include "platform/disk/read_records.h"
#include "platform/dos.h"

namespace platform {

class HandleTable {
 public:
  /// `records`: what was read under each DOS name, which a read that finds
  /// a writer come, and the close of a file this machine changed, update.
  HandleTable(HostCalls& calls, ReadRecords& records) : calls_(calls), records_(records) {}
  /// Files still open when the machine goes are closed without a commit,
  /// after the bytes they have collected are written to the host.
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  /// The last position a DOS position can name, and so the size of the
  /// largest file DOS can have: 4 GiB - 1 bytes.
  static constexpr uint64_t kLastPosition = 0xFFFFFFFF;

  // The table.

  /// The open file of `handle`; none for a standard handle or a free one.
  OpenFile* File(DosHandle handle) {
    if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
    return files_[handle].get();
  }
  bool HasFreeHandle() const;
  /// An open file on the host descriptor `fd`, made in the space of the
  /// file closed last where there is one, so that an open allocates
  /// nothing.
  std::unique_ptr<OpenFile> NewFile(int fd, uint8_t drive, BufferedFile::Mode mode);
  /// Gives `file` the first free handle (there is one: HasFreeHandle).
  DosHandle Install(std::unique_ptr<OpenFile> file);
  /// A file made by NewFile that is not installed: its descriptor is
  /// closed, its space kept for the next.
  void GiveUp(std::unique_ptr<OpenFile> file);
  /// The identity of an open file, asked of the host once.
  HostResult<FileIdentity> Identity(OpenFile& file);

  // The handle services: handles 0 to 2 go to the console side.

  /// 3Fh. Most reads of the archive walk find all their bytes in the
  /// read-ahead buffer, and are answered from it here at once.
  DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) {
    OpenFile* file = File(handle);
    const size_t count = std::min<size_t>(buffer.size(), 0xFFFF);
    if (file != nullptr && ReadBuffered(*file, buffer.first(count))) {
      return static_cast<uint16_t>(count);
    }
    return ReadAny(handle, buffer);
  }
  /// 40h.
  DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data);
  /// 42h. The walk's seeks over member data only move the position.
  DosResult<uint32_t> Seek(DosHandle handle, int32_t offset, SeekOrigin origin) {
    OpenFile* file = File(handle);
    if (origin == SeekOrigin::kCurrent && file != nullptr) {
      file->position = static_cast<uint32_t>(file->position + static_cast<uint32_t>(offset));
      return file->position;
    }
    return SeekAny(handle, offset, origin);
  }
  /// 3Eh.
  DosStatus Close(DosHandle handle);
  /// 5700h and 5701h.
  DosResult<DosFileTime> GetFileTime(DosHandle handle);
  DosStatus SetFileTime(DosHandle handle, DosFileTime when);
  /// The identity of the file open as `handle`.
  DosResult<FileIdentity> GetFileIdentity(DosHandle handle);
  /// 4400h.
  DosResult<uint16_t> GetDeviceInfo(DosHandle handle);

  // Across the open files.

  /// The bytes every file (every file on the same file as `same_file_as`,
  /// when given) has collected and not yet written are written to the
  /// host, before a call that could show the file's bytes, size or time, or
  /// change the file under them. A failure is reported by that file's next
  /// call.
  void FlushAllPending(OpenFile* same_file_as = nullptr);
  /// A file was emptied by a create (3Ch) over it, through the new
  /// descriptor `fd`: what any handle read ahead or reserved no longer
  /// counts, and the leases this machine's own open broke were broken by
  /// no other process.
  void NoteEmptied(int fd);
  /// Whether a file of this process open for writing is on `identity`.
  bool OwnWriterOpen(const FileIdentity& identity);
  /// This machine opened `written` for writing, which breaks the leases of
  /// its own handles on that file: those breaks came from no other process,
  /// and the handles read on as they would have without a lease.
  void ForgiveOwnBreaks(const FileIdentity& written);

 private:
  class FileCalls;

  // What Read answers when all the bytes are in the read-ahead buffer
  // (false, and nothing done, otherwise).
  bool ReadBuffered(OpenFile& file, std::span<uint8_t> out) {
    if (!file.can_read || (file.lease != nullptr && *file.lease != 0)) return false;
    const uint64_t position = file.position;
    if (position + out.size() > kLastPosition || !file.host.ReadBuffered(position, out)) {
      return false;
    }
    file.position = static_cast<uint32_t>(position + out.size());
    return true;
  }
  // The reads that the read-ahead buffer does not answer at once (and
  // those of the standard handles), and the seeks that do not only move
  // the position. They were kept out of line (noinline) while the disk
  // side's Read and Seek were its own, so that those stayed short: a tenth
  // fewer instructions a member walked then. Here, in the table's own file,
  // the compiler keeps them apart unasked; the attribute gained nothing on
  // the bench (337.6 instructions a member either way) and cost 25 a small
  // archive, and went.
  DosResult<uint16_t> ReadAny(DosHandle handle, std::span<uint8_t> buffer);
  DosResult<uint32_t> SeekAny(DosHandle handle, int32_t offset, SeekOrigin origin);
  DosResult<uint16_t> ReadFile(OpenFile& file, std::span<uint8_t> out);
  DosResult<uint16_t> WriteFile(OpenFile& file, std::span<const uint8_t> data);
  // A write of no bytes: the file's size becomes the position.
  DosResult<uint16_t> TruncateAtPosition(OpenFile& file);
  // A write through `writer` must show in the reads of another handle on
  // the same file, as it would without read-ahead.
  void InvalidateReaders(OpenFile& writer);
  void DropAllReadAhead();
  // Space reserved on the host is given back (a file was emptied or cut):
  // no collected write may count on it any longer.
  void ForgetReservations();
  // Gives back the space reserved past the end of the file (true when it
  // did): at the close, and before a write meets a full disk.
  bool GiveBackReservation(OpenFile& file);
  // Gives back what every file has reserved and not filled, after writing
  // the bytes they have collected (true when anything was given back).
  bool GiveBackReservations();
  void KeepSpace(std::unique_ptr<OpenFile> file) { spare_file_ = std::move(file); }

  HostCalls& calls_;
  ReadRecords& records_;
  // Before the files, whose buffers go back to it when they close.
  BufferPool pool_;
  std::array<std::unique_ptr<OpenFile>, kHandleCount> files_;
  size_t open_writers_ = 0;  // of files_, those open for writing
  // The file closed last, whose space the next open takes: 210
  // instructions a small archive on the bench, an allocation per open
  // without it.
  std::unique_ptr<OpenFile> spare_file_;
  std::optional<uint64_t> file_size_limit_;
};

}  // namespace platform
