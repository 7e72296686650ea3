// The host side of one open DOS file: where its host descriptor stands,
// the bytes it has read ahead, and the bytes written to it that it has
// collected and not yet written to the host, so that the walk of a small
// archive costs one host read and a copy one host write per 64 KiB, while
// every read, write and seek answers exactly as it would unbuffered.
//
// Read-ahead (files opened to read only): a read that does not find its
// bytes in the buffer fills the buffer with up to 64 KiB from the host (a
// read of 64 KiB or more goes straight into the caller's bytes).
//
// Write-behind (files this machine created): writes that continue one
// another are collected, up to 64 KiB, and written to the host in one
// call. A write is collected only where disk space has been reserved for
// it (fallocate, 1 MiB ahead), so that the host cannot refuse the collected
// bytes for lack of space later; every other write goes to the host at once
// and answers as it always did (a full disk stores what it can and the
// count says so). Reserved space that the file does not fill is given back.
//
// A buffered file knows nothing of DOS handles: whoever holds several on
// one file keeps them in step (a write through one drops what another has
// read ahead; collected bytes are written to the host before another looks
// at the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/host.h"

namespace platform {

/// Bytes a file reads ahead at a time, and collects at most before it writes.
inline constexpr size_t kReadAheadSize = 64 * 1024;
inline constexpr size_t kWriteBehindSize = kReadAheadSize;  // one size: the buffers are shared
/// Bytes of disk space reserved ahead of the collected writes at a time.
inline constexpr uint64_t kReserveAhead = 1024 * 1024;

/// One spare buffer, kept when a file closes for the next file that needs
/// one, so that a scan of many archives allocates once.
class BufferPool {
 public:
  std::unique_ptr<uint8_t[]> Take();
  void Give(std::unique_ptr<uint8_t[]> buffer);

 private:
  std::unique_ptr<uint8_t[]> spare_;
};

/// What a host call of a file moves bytes for.
enum class Transfer : uint8_t { kRead, kWrite };
/// Whether the file is known to hold bytes from where a read starts: it had
/// them at its open.
enum class BytesAhead : uint8_t { kUnknown, kKnown };

class BufferedFile {
 public:
  /// The host calls of a DOS call on the file. Those that can fail the DOS
  /// call are made the way the machine makes host calls (an error goes to
  /// the critical-error handler, which may have the call tried again);
  /// each answers the host's last answer.
  class Host {
   public:
    virtual ~Host() = default;
    /// `ahead` kKnown: the read starts before the size the file had at its
    /// open, where an answer of no bytes is no end of the file but a read
    /// fault.
    virtual HostResult<size_t> Read(int fd, std::span<uint8_t> buffer, BytesAhead ahead) = 0;
    virtual HostResult<size_t> Write(int fd, std::span<const uint8_t> data) = 0;
    /// The descriptor is moved for a read or for a write (`next`).
    virtual HostResult<int64_t> Seek(int fd, int64_t position, Transfer next) = 0;
    virtual HostResult<int64_t> SeekEnd(int fd) = 0;
    /// An error the host gave earlier (for another handle's call), taken
    /// now as this call's error; true when the handler has the work tried
    /// again.
    virtual bool TakeError(int host_error) = 0;
    /// Before a host read or any other look at the file: the bytes that
    /// other handles have collected for it are written to the host.
    virtual void BeforeLooking() = 0;
    /// A write met a full disk: the space reserved for collected writes is
    /// given back (true when any was), which a disk without write-behind
    /// would have had free.
    virtual bool GiveBackSpace() = 0;
    /// The host itself, for the housekeeping that fails no call.
    virtual HostFs& fs() = 0;
  };

  enum class Mode : uint8_t { kPlain, kReadAhead, kWriteBehind };

  BufferedFile(int fd, Mode mode, BufferPool& pool) : fd_(fd), mode_(mode), pool_(pool) {}
  ~BufferedFile();
  /// As a new BufferedFile on `fd` would be: its buffers go back to the
  /// pool, and nothing is read ahead, collected or reserved.
  void Reset(int fd, Mode mode);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  int fd() const { return fd_; }

  /// When all of `out` is in the read-ahead buffer at `position`: copies
  /// it and answers true; otherwise does nothing.
  bool ReadBuffered(uint64_t position, std::span<uint8_t> out) const;

  /// The size the file had at its open: a read before it that the host
  /// answers with no bytes is a read fault (0, as at first: none).
  void SetSizeAtOpen(uint64_t size) { size_at_open_ = size; }

  /// Reads up to out.size() bytes at `position`: the count (fewer only at
  /// the end of the file), or the errno of the host call that failed.
  HostResult<size_t> Read(Host& host, uint64_t position, std::span<uint8_t> out);

  /// Writes `data` at `position`: collected where it may be (below
  /// `size_limit`, the file-size limit), else written at once after the
  /// bytes collected before it. Answers the count stored (fewer on a full
  /// disk or at the size limit), or the errno of the host call that failed.
  HostResult<size_t> Write(Host& host, uint64_t position, std::span<const uint8_t> data,
                           uint64_t size_limit);

  /// The collected bytes are written to the host; on a failure they are
  /// given up, as those of a failed write are.
  HostStatus Flush(Host& host);
  /// The same for another handle's call, straight to the host: a failure
  /// keeps what was not written, and this file's next Flush reports it.
  void FlushQuietly(HostFs& fs);

  /// The host shows every byte written so far: this file's collected
  /// bytes are written, then those of other handles.
  HostStatus Settle(Host& host);

  /// Moves the host descriptor to the end of the file (after Settle).
  HostResult<int64_t> SeekEnd(Host& host);

  bool has_pending_writes() const { return pending_length_ > 0; }
  bool can_flush_quietly() const { return pending_length_ > 0 && deferred_error_ == 0; }
  bool has_read_ahead() const { return buffer_length_ > 0; }
  bool has_reservation() const { return reserved_furthest_ > 0; }

  /// What was read ahead is no longer the file's content.
  void DropReadAhead() { buffer_length_ = 0; }
  /// The host gave the file's reserved space back (it was emptied or cut):
  /// no collected write may count on it.
  void ForgetReservation() { reserved_start_ = reserved_end_ = 0; }
  /// Gives back the space reserved past the end of the file (true when it
  /// did). Housekeeping: a failure leaves some space reserved.
  bool GiveBackReservation(HostFs& fs);

 private:
  bool SeekHost(Host& host, uint64_t position, Transfer next);
  // Whether the write at `at` of `size` bytes may be collected: writes the
  // bytes collected before it when it does not continue them, and reserves
  // space for it where needed. False with `error` set when the bytes
  // collected before could not be written.
  bool CanCollect(Host& host, uint64_t at, size_t size, int& error);

  int fd_;
  Mode mode_;
  BufferPool& pool_;
  /// Where the host descriptor stands; -1 when unknown (after a failure).
  int64_t host_position_ = 0;
  uint64_t size_at_open_ = 0;

  std::unique_ptr<uint8_t[]> buffer_;  // the bytes [buffer_start_, + buffer_length_)
  uint64_t buffer_start_ = 0;
  size_t buffer_length_ = 0;

  // Collected, not yet written: [pending_start_, + pending_length_).
  std::unique_ptr<uint8_t[]> pending_;
  uint64_t pending_start_ = 0;
  size_t pending_length_ = 0;
  /// A failure of FlushQuietly, which the next Flush reports.
  int deferred_error_ = 0;
  uint64_t reserved_start_ = 0;  // space reserved on the host: [start, end)
  uint64_t reserved_end_ = 0;
  uint64_t reserved_furthest_ = 0;  // the end of the furthest reservation made
  /// The host cannot reserve space for this file: every write goes at once.
  bool reserve_refused_ = false;
};

}  // namespace platform
