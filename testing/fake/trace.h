// What a test watches and steers: one log of the calls made (the program's
// DOS calls, as the tracing machine sees them, and the host calls of the
// fake host, in the order they were made) and one plan of the faults to
// inject (an errno for the nth call of a DOS function, or for host calls).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace platform {

/// Every call of HostFs (platform/host.h), in its order there: the one
/// list the names of host operations are made from. OP(Name) is a host
/// operation of its own, which the log names and the plan can fail; the
/// fake counts and logs each. OTHER(Name) is answered without one:
/// ListDirEach passes ListDir's listing on entry by entry (the fake counts
/// and fails it as ListDir), and FileSizeLimit reads a limit, which cannot
/// fail. The check below this list fails to compile when HostFs has a call
/// the list leaves out, or the list names one HostFs does not have.
#define ZSIFT_HOST_FS_CALLS(OP, OTHER) \
  OP(Open)                             \
  OP(Read)                             \
  OP(Write)                            \
  OP(Seek)                             \
  OP(Sync)                             \
  OP(Close)                            \
  OP(FileStat)                         \
  OP(SetModificationTime)              \
  OP(LockShared)                       \
  OP(LockedByOther)                    \
  OP(TakeReadLease)                    \
  OP(LockOpenFile)                     \
  OP(LockedByAnotherOpenFile)          \
  OP(FlockShared)                      \
  OP(RemoveAccessAcl)                  \
  OP(SetMode)                          \
  OP(SetOwner)                         \
  OP(Reserve)                          \
  OP(Truncate)                         \
  OP(Stat)                             \
  OP(ListDir)                          \
  OTHER(ListDirEach)                   \
  OP(Unlink)                           \
  OP(MakeDir)                          \
  OP(Rename)                           \
  OP(SyncDir)                          \
  OP(OpenDirectory)                    \
  OP(OpenAt)                           \
  OP(StatAt)                           \
  OP(UnlinkAt)                         \
  OP(RenameAt)                         \
  OTHER(FileSizeLimit)                 \
  OP(WorkingDirectory)

#define ZSIFT_HOST_OP_NONE(name)

namespace host_calls {

// A HostFs that declares each listed call, with the type HostFs gives it
// (taking the address of a call HostFs does not have fails): it stays
// abstract while HostFs has a pure call the list leaves out.
template <class Call>
struct TypeOf;
template <class R, class... Args>
struct TypeOf<R (HostFs::*)(Args...)> {
  using type = R(Args...);
};
struct EveryListedCall : HostFs {
#define ZSIFT_HOST_CALL_DECLARED(name) TypeOf<decltype(&HostFs::name)>::type name;
  ZSIFT_HOST_FS_CALLS(ZSIFT_HOST_CALL_DECLARED, ZSIFT_HOST_CALL_DECLARED)
#undef ZSIFT_HOST_CALL_DECLARED
};
static_assert(!std::is_abstract_v<EveryListedCall>,
              "a call of HostFs is missing from ZSIFT_HOST_FS_CALLS");

}  // namespace host_calls

/// The host operations, for the log and the plan (FakeFs answers each).
enum class HostOp : uint8_t {
#define ZSIFT_HOST_OP_ENUMERATOR(name) k##name,
  ZSIFT_HOST_FS_CALLS(ZSIFT_HOST_OP_ENUMERATOR, ZSIFT_HOST_OP_NONE)
#undef ZSIFT_HOST_OP_ENUMERATOR
};
/// The operations' names as they are written in HostFs ("Open", "Read",
/// ...), in the order of HostOp.
inline constexpr const char* kHostOpNames[] = {
#define ZSIFT_HOST_OP_NAME(name) #name,
    ZSIFT_HOST_FS_CALLS(ZSIFT_HOST_OP_NAME, ZSIFT_HOST_OP_NONE)
#undef ZSIFT_HOST_OP_NAME
};
#undef ZSIFT_HOST_OP_NONE
inline constexpr size_t kHostOpCount = std::size(kHostOpNames);
inline const char* HostOpName(HostOp op) { return kHostOpNames[static_cast<size_t>(op)]; }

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
