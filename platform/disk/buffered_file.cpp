#include "platform/disk/buffered_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

std::unique_ptr<uint8_t[]> BufferPool::Take() {
  if (spare_) return std::move(spare_);
  return std::make_unique_for_overwrite<uint8_t[]>(kReadAheadSize);
}

void BufferPool::Give(std::unique_ptr<uint8_t[]> buffer) {
  if (buffer && !spare_) spare_ = std::move(buffer);
}

BufferedFile::~BufferedFile() {
  pool_.Give(std::move(buffer_));
  pool_.Give(std::move(pending_));
}

void BufferedFile::Reset(int fd, Mode mode) {
  pool_.Give(std::move(buffer_));
  pool_.Give(std::move(pending_));
  fd_ = fd;
  mode_ = mode;
  host_position_ = 0;
  size_at_open_ = 0;
  buffer_start_ = 0;
  buffer_length_ = 0;
  pending_start_ = 0;
  pending_length_ = 0;
  deferred_error_ = 0;
  reserved_start_ = 0;
  reserved_end_ = 0;
  reserved_furthest_ = 0;
  reserve_refused_ = false;
}

bool BufferedFile::ReadBuffered(uint64_t position, std::span<uint8_t> out) const {
  if (!buffer_ || position < buffer_start_ ||
      position + out.size() > buffer_start_ + buffer_length_) {
    return false;
  }
  if (!out.empty()) std::memcpy(out.data(), buffer_.get() + (position - buffer_start_), out.size());
  return true;
}

bool BufferedFile::SeekHost(Host& host, uint64_t position, Transfer next) {
  if (host_position_ == static_cast<int64_t>(position)) return true;
  auto moved = host.Seek(fd_, static_cast<int64_t>(position), next);
  if (!moved.ok()) {
    host_position_ = -1;
    return false;
  }
  host_position_ = moved.value();
  return true;
}

HostResult<size_t> BufferedFile::Read(Host& host, uint64_t position, std::span<uint8_t> out) {
  size_t done = 0;
  // A DOS read answers fewer bytes than asked only at the end of the file,
  // so short host reads are read on; and the host's answer of no bytes is
  // that end only from the size the file had at its open on.
  while (done < out.size()) {
    if (buffer_ && position >= buffer_start_ && position < buffer_start_ + buffer_length_) {
      const size_t offset = static_cast<size_t>(position - buffer_start_);
      const size_t n = std::min(out.size() - done, buffer_length_ - offset);
      std::memcpy(out.data() + done, buffer_.get() + offset, n);
      done += n;
      position += n;
      continue;
    }
    // A read that the buffer would hold fills it; a longer one goes to the
    // caller's bytes directly.
    const bool fill = mode_ == Mode::kReadAhead && out.size() - done < kReadAheadSize;
    if (fill && !buffer_) buffer_ = pool_.Take();
    // The host read must see every byte written before it.
    if (HostStatus settled = Settle(host); !settled.ok()) {
      return HostResult<size_t>::Error(settled.error());
    }
    if (!SeekHost(host, position, Transfer::kRead)) return HostResult<size_t>::Error(EIO);
    const std::span<uint8_t> target =
        fill ? std::span<uint8_t>(buffer_.get(), kReadAheadSize) : out.subspan(done);
    auto got = host.Read(fd_, target,
                         position < size_at_open_ ? BytesAhead::kKnown : BytesAhead::kUnknown);
    if (!got.ok()) {
      host_position_ = -1;  // unknown after a failed read
      return got;
    }
    const size_t n = got.value();
    host_position_ = static_cast<int64_t>(position + n);
    if (n == 0) break;  // the end of the file
    if (fill) {
      buffer_start_ = position;
      buffer_length_ = n;
    } else {
      done += n;
      position += n;
    }
  }
  return done;
}

HostResult<size_t> BufferedFile::Write(Host& host, uint64_t position, std::span<const uint8_t> data,
                                       uint64_t size_limit) {
  // A write past the file-size limit goes to the host at once: the host
  // stores what fits of it and answers that count, as on a full disk.
  if (mode_ == Mode::kWriteBehind && data.size() <= kWriteBehindSize &&
      position + data.size() <= size_limit) {
    int error = 0;
    if (CanCollect(host, position, data.size(), error)) {
      if (!pending_) pending_ = pool_.Take();
      if (pending_length_ == 0) pending_start_ = position;
      std::memcpy(pending_.get() + (position - pending_start_), data.data(), data.size());
      pending_length_ += data.size();
      return data.size();
    }
    if (error != 0) return HostResult<size_t>::Error(error);
  }
  // Written at once, after the bytes collected before it, so that the
  // order stays.
  if (HostStatus flushed = Flush(host); !flushed.ok()) {
    return HostResult<size_t>::Error(flushed.error());
  }
  if (!SeekHost(host, position, Transfer::kWrite)) return HostResult<size_t>::Error(EIO);
  size_t done = 0;
  while (done < data.size()) {
    auto stored = host.Write(fd_, data.subspan(done));
    if (!stored.ok()) {
      // A full disk stores what it could, and DOS answers that count; but
      // first the space reserved for collected writes is given back. A
      // file-size limit is met as a full disk is.
      if (stored.error() == EFBIG) break;
      if (stored.error() == ENOSPC || stored.error() == EDQUOT) {
        if (host.GiveBackSpace()) continue;
        break;
      }
      host_position_ = -1;
      return stored;
    }
    if (stored.value() == 0) break;
    done += stored.value();
    host_position_ += static_cast<int64_t>(stored.value());
  }
  return done;
}

bool BufferedFile::CanCollect(Host& host, uint64_t at, size_t size, int& error) {
  const uint64_t end = at + size;
  // Only a write that continues the collected bytes joins them.
  if (pending_length_ > 0 && (deferred_error_ != 0 || at != pending_start_ + pending_length_ ||
                              end - pending_start_ > kWriteBehindSize)) {
    if (HostStatus flushed = Flush(host); !flushed.ok()) {
      error = flushed.error();
      return false;
    }
  }
  if (end <= reserved_end_ && at >= reserved_start_) return true;
  if (reserve_refused_) return false;
  // The space ahead is reserved at once, so that the writes that fill it
  // make no host call; near a full disk, only this write's bytes.
  HostFs& fs = host.fs();
  uint64_t reserved_end = at + kReserveAhead;
  HostStatus reserved = fs.Reserve(fd_, at, kReserveAhead);
  if (!reserved.ok() && reserved.error() != EOPNOTSUPP && reserved.error() != ENOSYS) {
    reserved_end = end;
    reserved = fs.Reserve(fd_, at, size);
  }
  if (!reserved.ok()) {
    const bool full = reserved.error() == ENOSPC || reserved.error() == EDQUOT;
    // A host that cannot reserve gets every write at once from now on.
    if (!full) reserve_refused_ = true;
    // The write goes to the host at once and meets there whatever refused
    // the reservation: a full disk stores what it can, as ever. So that it
    // finds the space it would have found without write-behind, what is
    // collected goes first and the space reserved ahead is given back.
    if (full) {
      if (HostStatus flushed = Flush(host); !flushed.ok()) {
        error = flushed.error();
        return false;
      }
      (void)host.GiveBackSpace();
    }
    return false;
  }
  reserved_start_ = at;
  reserved_end_ = reserved_end;
  reserved_furthest_ = std::max(reserved_furthest_, reserved_end);
  return true;
}

HostStatus BufferedFile::Flush(Host& host) {
  if (pending_length_ == 0) return {};
  if (deferred_error_ != 0) {
    // An earlier attempt, made for another handle's call, failed: the error
    // is this file's, and is taken now.
    const int error = std::exchange(deferred_error_, 0);
    if (!host.TakeError(error)) {
      pending_length_ = 0;
      return HostStatus::Error(error);
    }
  }
  // On a failure the collected bytes are given up, as a failed write's are.
  auto fail = [this](int error) {
    host_position_ = -1;
    pending_length_ = 0;
    return HostStatus::Error(error);
  };
  if (host_position_ != static_cast<int64_t>(pending_start_)) {
    auto moved = host.Seek(fd_, static_cast<int64_t>(pending_start_), Transfer::kWrite);
    if (!moved.ok()) return fail(moved.error());
    host_position_ = moved.value();
  }
  for (size_t done = 0; done < pending_length_;) {
    auto stored = host.Write(fd_, std::span(pending_.get() + done, pending_length_ - done));
    if (stored.ok() && stored.value() == 0) {
      // Not even a full disk may refuse bytes whose space is reserved: a
      // host that does fails the write that comes after them.
      (void)host.TakeError(ENOSPC);
      return fail(ENOSPC);
    }
    if (!stored.ok()) return fail(stored.error());
    done += stored.value();
    host_position_ += static_cast<int64_t>(stored.value());
  }
  pending_length_ = 0;
  return {};
}

void BufferedFile::FlushQuietly(HostFs& fs) {
  if (!can_flush_quietly()) return;
  size_t done = 0;
  int error = 0;
  if (host_position_ != static_cast<int64_t>(pending_start_)) {
    auto moved = fs.Seek(fd_, static_cast<int64_t>(pending_start_), SEEK_SET);
    if (moved.ok()) {
      host_position_ = moved.value();
    } else {
      error = moved.error();
    }
  }
  while (error == 0 && done < pending_length_) {
    auto stored = fs.Write(fd_, std::span(pending_.get() + done, pending_length_ - done));
    if (stored.ok() && stored.value() == 0) stored = HostResult<size_t>::Error(ENOSPC);
    if (!stored.ok()) {
      error = stored.error();
      break;
    }
    done += stored.value();
    host_position_ += static_cast<int64_t>(stored.value());
  }
  if (error == 0) {
    pending_length_ = 0;
    return;
  }
  // What was not written stays collected, and the error is kept for this
  // file's next call, which reports it.
  host_position_ = -1;
  std::memmove(pending_.get(), pending_.get() + done, pending_length_ - done);
  pending_start_ += done;
  pending_length_ -= done;
  deferred_error_ = error;
}

HostStatus BufferedFile::Settle(Host& host) {
  if (HostStatus flushed = Flush(host); !flushed.ok()) return flushed;
  host.BeforeLooking();
  return {};
}

HostResult<int64_t> BufferedFile::SeekEnd(Host& host) {
  // The end is where every byte written so far has put it.
  if (HostStatus settled = Settle(host); !settled.ok()) {
    return HostResult<int64_t>::Error(settled.error());
  }
  auto end = host.SeekEnd(fd_);
  host_position_ = end.ok() ? end.value() : -1;
  return end;
}

bool BufferedFile::GiveBackReservation(HostFs& fs) {
  if (reserved_furthest_ == 0) return false;
  auto stat = fs.FileStat(fd_);
  if (!stat.ok()) return false;
  if (stat.value().size >= reserved_furthest_) {
    reserved_furthest_ = 0;  // filled: nothing to give back
    return false;
  }
  if (!fs.Truncate(fd_, stat.value().size).ok()) return false;
  ForgetReservation();
  reserved_furthest_ = 0;
  return true;
}

}  // namespace platform
