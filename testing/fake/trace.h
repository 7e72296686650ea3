// What a test watches and steers: one log of the calls made (the program's
// DOS calls, as the tracing machine sees them, and the host calls of the
// fake host, in the order they were made) and one plan of the faults to
// inject (an errno for the nth call of a DOS function, or for host calls).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// The host calls, for the log and the plan (FakeFs answers each).
enum class HostOp : uint8_t {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kSync,
  kClose,
  kFileStat,
  kSetModificationTime,
  kLockShared,
  kLockedByOther,
  kReserve,
  kTruncate,
  kStat,
  kListDir,
  kUnlink,
  kMakeDir,
  kRename,
  kSyncDir,
  kWorkingDirectory,
  kTakeReadLease,
  kSetMode,
  kSetOwner,
  kOpenDirectory,
  kOpenAt,
  kStatAt,
  kUnlinkAt,
  kRenameAt,
  kFlockShared,
  kRemoveAccessAcl,
  kLockOpenFile,
  kLockedByAnotherOpenFile,
};
inline constexpr size_t kHostOpCount = static_cast<size_t>(HostOp::kLockedByAnotherOpenFile) + 1;
/// The call's name as it is written in HostFs ("Open", "Read", ...).
const char* HostOpName(HostOp op);

/// One call as a test sees it.
struct CallRecord {
  enum class Layer : uint8_t { kDos, kHost };
  Layer layer = Layer::kDos;
  /// A DOS call: AH, or AH and AL (0x4400, 0x5700, 0x5701, 0x3300, 0x3301,
  /// 0x71A6). A host call: its HostOp.
  uint16_t function = 0;
  /// A DOS call: its arguments in a short readable form ("D:\A.ZIP
  /// mode=20", "handle=5 count=30"). A host call: the path (for a
  /// descriptor, the path it was opened with), and for a rename " -> " and
  /// the new path.
  std::string arguments;
  /// A DOS call: 0, or the DOS error number it answered. A host call: 0, or
  /// the errno.
  int error = 0;

  bool IsHost(HostOp op) const {
    return layer == Layer::kHost && function == static_cast<uint16_t>(op);
  }
  /// A host call's path (for a rename, the old one).
  std::string_view path() const {
    return std::string_view(arguments).substr(0, arguments.find(" -> "));
  }
};

/// The log of calls. DOS calls and host calls are each kept only while
/// their kind is switched on (both are off at first).
class CallLog {
 public:
  void Enable(bool dos_calls) { dos_enabled_ = dos_calls; }
  void EnableHost(bool host_calls) { host_enabled_ = host_calls; }
  bool enabled() const { return dos_enabled_; }
  bool host_enabled() const { return host_enabled_; }
  void Add(CallRecord record) {
    const bool keep = record.layer == CallRecord::Layer::kDos ? dos_enabled_ : host_enabled_;
    if (keep) records_.push_back(std::move(record));
  }
  /// Every call kept, in order.
  const std::vector<CallRecord>& records() const { return records_; }
  /// The DOS calls kept, and the host calls, each in order.
  std::vector<CallRecord> dos() const { return Of(CallRecord::Layer::kDos); }
  std::vector<CallRecord> host() const { return Of(CallRecord::Layer::kHost); }
  void Clear() { records_.clear(); }

 private:
  std::vector<CallRecord> Of(CallRecord::Layer layer) const {
    std::vector<CallRecord> out;
    for (const CallRecord& r : records_) {
      if (r.layer == layer) out.push_back(r);
    }
    return out;
  }
  bool dos_enabled_ = false;
  bool host_enabled_ = false;
  std::vector<CallRecord> records_;
};

/// The faults a test plans. A DOS fault: the nth call (1-based) of a DOS
/// function meets a host error, as its host operation would (the tracing
/// machine makes it, whether or not the call would have needed the host),
/// and the error goes the way a real host error goes: its DOS error number,
/// or the critical-error handler first, whose "retry" has the call made. A
/// host fault: the nth host call of an operation on a path, or the next
/// calls of an operation on any path, answer an errno and do nothing else
/// (a close still gives its descriptor up, as close(2) does).
class FaultPlan {
 public:
  void Fail(uint16_t function, int nth, int host_error) {
    dos_faults_.push_back({function, nth, host_error});
  }
  void FailHost(HostOp op, std::string path, int nth, int host_error) {
    host_faults_.push_back({op, std::move(path), nth, host_error, 0});
  }
  void FailNextHost(HostOp op, int host_error, int count) {
    next_error_[static_cast<size_t>(op)] = host_error;
    next_count_[static_cast<size_t>(op)] = count;
  }
  /// Forgets every fault planned and every call counted.
  void Clear() {
    ClearDos();
    ClearHost();
  }
  void ClearDos() {
    dos_faults_.clear();
    dos_counts_.clear();
  }
  void ClearHost() {
    host_faults_.clear();
    next_count_ = {};
    next_error_ = {};
  }

  /// Counts one call of a DOS function; the errno planned for it, 0 for
  /// none.
  int DosCall(uint16_t function) {
    int count = 1;
    bool counted = false;
    for (auto& [f, c] : dos_counts_) {
      if (f == function) {
        count = ++c;
        counted = true;
        break;
      }
    }
    if (!counted) dos_counts_.emplace_back(function, 1);
    for (const DosFault& fault : dos_faults_) {
      if (fault.function == function && fault.nth == count) return fault.host_error;
    }
    return 0;
  }

  /// Counts one host call on `path` (and `other_path`, a rename's new name,
  /// where given); the errno planned for it, 0 for none.
  int HostCall(HostOp op, const std::string& path, const std::string* other_path = nullptr) {
    const auto index = static_cast<size_t>(op);
    int error = 0;
    for (HostFault& fault : host_faults_) {
      const bool hit = fault.path == path || (other_path && fault.path == *other_path);
      if (fault.op == op && hit && ++fault.seen == fault.nth && error == 0)
        error = fault.host_error;
    }
    if (error == 0 && next_count_[index] > 0) {
      --next_count_[index];
      error = next_error_[index];
    }
    return error;
  }

 private:
  struct DosFault {
    uint16_t function;
    int nth;
    int host_error;
  };
  struct HostFault {
    HostOp op;
    std::string path;
    int nth;
    int host_error;
    int seen;
  };
  std::vector<DosFault> dos_faults_;
  std::vector<std::pair<uint16_t, int>> dos_counts_;
  std::vector<HostFault> host_faults_;
  std::array<int, kHostOpCount> next_error_{};
  std::array<int, kHostOpCount> next_count_{};
};

}  // namespace platform
