#include "testing/fake/tracing_dos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "platform/ascii.h"
#include "platform/disk/disk_side.h"
#include "platform/host_errors.h"
#include "platform/screen/console_side.h"

namespace platform {

namespace {

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// How the log spells a handle: the standard handles as the console side
// serves them, files as the disk side does.
std::string HandleText(DosHandle handle) { return "handle=" + std::to_string(handle); }
bool IsStandard(DosHandle handle) { return handle <= kStdErr; }
std::string StandardText(DosHandle handle, size_t count) {
  return "handle " + std::to_string(handle) + ", " + std::to_string(count) + " bytes";
}

int ErrorOf(const DosStatus& status) { return status.error(); }
template <class T>
int ErrorOf(const DosResult<T>& result) {
  return result.ok() ? 0 : result.error();
}

}  // namespace

// Each call: counted in the plan, made, and kept in the log with its
// arguments and its answer.
//
// A fault the plan has for a call meets it here, as the host error would
// meet the call's host operation: it goes the way host errors go
// (host_errors.h), to its DOS error number, or, for a device error, to the
// handler in the critical-error vector first. After "retry" the call is
// made. Otherwise the call answers as one whose host operation failed so,
// and is not made: its DOS error; on "ignore", 19 + the code, but a read or
// a write of a file moves no bytes and a seek keeps the position; a write
// of a file that meets a full disk stores nothing and answers 0 bytes. A
// close is made all the same, as close(2) gives the descriptor up whatever
// it reports, and answers the fault. The standard handles go on with the
// call after an "ignore", as the console side does. Before a call that
// changes a disk answers a fault, what was printed is written, as the disk
// side writes it before any such call.
//
// A call on a handle that is not open is made: the disk side answers 6
// before any host operation. What the operation needs to know of the
// machine (the drive of a handle, whether its close commits it, the drive
// of a search) is kept from the calls passed on.
class TracingDos::Disk final : public FileServices, public DirectoryServices, public DriveServices {
 public:
  Disk(DiskSide& disk, ConsoleSide& console, MachineCore& core, CallLog& log, FaultPlan& faults)
      : disk_(disk), console_(console), core_(core), log_(log), faults_(faults) {}

  DosResult<DosHandle> Open(std::string_view name, OpenMode mode) override {
    const std::string arguments = Text(name, " mode=", Hex2(static_cast<uint8_t>(mode)));
    auto answer = [&]() -> DosResult<DosHandle> {
      if (const int planned = faults_.DosCall(0x3D)) {
        const HostErrorAnswer met = Meet(planned, {DriveOf(name), false, kExisting});
        if (met.kind != Kind::kNone) return DosResult<DosHandle>::Error(met.error);
      }
      return disk_.Open(name, mode);
    }();
    const bool can_write = mode == OpenMode::kWrite || mode == OpenMode::kReadWrite;
    return Note(0x3D, arguments, Opened(answer, name, can_write, false));
  }
  DosResult<DosHandle> Create(std::string_view name, uint8_t attributes) override {
    const std::string arguments = Text(name, " attr=", Hex2(attributes));
    auto answer = [&]() -> DosResult<DosHandle> {
      if (const int planned = faults_.DosCall(0x3C)) {
        const HostErrorAnswer met = MeetChange(planned, {DriveOf(name), true, kMaking});
        if (met.kind != Kind::kNone) return DosResult<DosHandle>::Error(met.error);
      }
      return disk_.Create(name, attributes);
    }();
    return Note(0x3C, arguments, Opened(answer, name, true, true));
  }
  DosResult<DosHandle> CreateNewCopy(std::string_view name, DosHandle original) override {
    const std::string arguments = Text(name, " like=", std::to_string(original));
    auto answer = [&]() -> DosResult<DosHandle> {
      const int planned = faults_.DosCall(0x5B);
      if (planned != 0 && handles_.contains(original)) {
        const HostErrorAnswer met = MeetChange(planned, {DriveOf(name), true, kMaking});
        // A new file is never made over a name that exists.
        if (met.kind == Kind::kError && planned == EEXIST) {
          return DosResult<DosHandle>::Error(dos_error::kFileExists);
        }
        if (met.kind != Kind::kNone) return DosResult<DosHandle>::Error(met.error);
      }
      return disk_.CreateNewCopy(name, original);
    }();
    return Note(0x5B, arguments, Opened(answer, name, true, true));
  }
  DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) override {
    const std::string arguments = Counted(handle, buffer.size());
    const int planned = faults_.DosCall(0x3F);
    if (planned == 0) return Note(0x3F, arguments, disk_.Read(handle, buffer));
    return Note(0x3F, arguments,
                Transfer(planned, handle, false, [&] { return disk_.Read(handle, buffer); }));
  }
  DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) override {
    const std::string arguments = Counted(handle, data.size());
    const int planned = faults_.DosCall(0x40);
    auto write = [&] {
      DosResult<uint16_t> answer = disk_.Write(handle, data);
      // Only a write refused before it reached the host leaves the file as
      // it was.
      auto open = handles_.find(handle);
      if (open != handles_.end() && open->second.can_write &&
          (answer.ok() || answer.error() != dos_error::kAccessDenied)) {
        open->second.commits = true;
      }
      return answer;
    };
    if (planned == 0) return Note(0x40, arguments, write());
    // A full disk stores nothing of a file's write, which answers so.
    if (!IsStandard(handle) && !data.empty() && IsDiskFull(planned) && handles_.contains(handle)) {
      return Note(0x40, arguments, DosResult<uint16_t>(uint16_t{0}));
    }
    return Note(0x40, arguments, Transfer(planned, handle, true, write));
  }
  DosResult<uint32_t> Seek(DosHandle handle, int32_t offset, SeekOrigin origin) override {
    const std::string arguments =
        log_.enabled() ? HandleText(handle) + " offset=" + std::to_string(offset) +
                             " origin=" + std::to_string(static_cast<unsigned>(origin))
                       : std::string();
    if (const int planned = faults_.DosCall(0x42); planned != 0 && handles_.contains(handle)) {
      const HostErrorAnswer met = Meet(planned, {handles_.at(handle).drive, false, {}});
      if (met.kind == Kind::kIgnore) {
        return Note(0x42, arguments, disk_.Seek(handle, 0, SeekOrigin::kCurrent));
      }
      if (met.kind == Kind::kError) {
        return Note(0x42, arguments, DosResult<uint32_t>::Error(met.error));
      }
    }
    return Note(0x42, arguments, disk_.Seek(handle, offset, origin));
  }
  DosStatus Close(DosHandle handle) override {
    HostErrorAnswer met;
    auto open = handles_.find(handle);
    if (const int planned = faults_.DosCall(0x3E); planned != 0 && open != handles_.end()) {
      met = Meet(planned, {open->second.drive, open->second.commits, {}});
    }
    DosStatus answer = disk_.Close(handle);
    if (open != handles_.end()) handles_.erase(open);
    if (met.kind != Kind::kNone) answer = DosStatus::Error(met.error);
    return Note(0x3E, HandleText(handle), answer);
  }
  DosResult<DosFileTime> GetFileTime(DosHandle handle) override {
    return Note(0x5700, HandleText(handle),
                OnFile(0x5700, handle, false, [&] { return disk_.GetFileTime(handle); }));
  }
  DosStatus SetFileTime(DosHandle handle, DosFileTime when) override {
    const std::string arguments =
        HandleText(handle) + " time=" + Hex4(when.time) + " date=" + Hex4(when.date);
    DosStatus answer =
        OnFile(0x5701, handle, true, [&] { return disk_.SetFileTime(handle, when); });
    if (auto open = handles_.find(handle); answer.ok() && open != handles_.end()) {
      open->second.commits = true;
    }
    return Note(0x5701, arguments, answer);
  }
  DosStatus Delete(std::string_view name) override {
    const std::string arguments(name);
    auto answer = [&]() -> DosStatus {
      if (const int planned = faults_.DosCall(0x41)) {
        const HostErrorAnswer met = MeetChange(planned, {DriveOf(name), true, kExisting});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      return disk_.Delete(name);
    }();
    return Note(0x41, arguments, answer);
  }
  DosStatus Rename(std::string_view from, std::string_view to, RenameMode mode) override {
    const std::string arguments = std::string(from) + " " + std::string(to) +
                                  (mode == RenameMode::kReplaceExisting ? " replace" : "");
    auto answer = [&]() -> DosStatus {
      if (const int planned = faults_.DosCall(0x56)) {
        const HostErrorAnswer met = MeetChange(planned, {DriveOf(to), true, kExisting});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      return disk_.Rename(from, to, mode);
    }();
    return Note(0x56, arguments, answer);
  }
  DosResult<FileIdentity> GetFileIdentity(DosHandle handle) override {
    return Note(0x71A6, HandleText(handle),
                OnFile(0x71A6, handle, false, [&] { return disk_.GetFileIdentity(handle); }));
  }
  DosResult<uint16_t> GetDeviceInfo(DosHandle handle) override {
    const std::string arguments =
        IsStandard(handle) ? "handle " + std::to_string(handle) : HandleText(handle);
    if (IsStandard(handle)) {
      return Note(0x4400, arguments, OnStandard(faults_.DosCall(0x4400), false, [&] {
                    return disk_.GetDeviceInfo(handle);
                  }));
    }
    return Note(0x4400, arguments,
                OnFile(0x4400, handle, false, [&] { return disk_.GetDeviceInfo(handle); }));
  }

  DosStatus MakeDir(std::string_view name) override {
    const std::string arguments(name);
    auto answer = [&]() -> DosStatus {
      if (const int planned = faults_.DosCall(0x39)) {
        const HostErrorAnswer met = MeetChange(planned, {DriveOf(name), true, kMaking});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      return disk_.MakeDir(name);
    }();
    return Note(0x39, arguments, answer);
  }
  DosStatus ChangeDir(std::string_view name) override {
    const std::string arguments(name);
    auto answer = [&]() -> DosStatus {
      if (const int planned = faults_.DosCall(0x3B)) {
        const HostErrorAnswer met = Meet(planned, {DriveOf(name), false, kDirectory});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      return disk_.ChangeDir(name);
    }();
    return Note(0x3B, arguments, answer);
  }
  DosResult<std::string> GetCurrentDir(uint8_t drive) override {
    auto answer = [&]() -> DosResult<std::string> {
      if (const int planned = faults_.DosCall(0x47)) {
        const uint8_t which =
            drive == 0 ? disk_.GetCurrentDrive() : static_cast<uint8_t>(drive - 1);
        const HostErrorAnswer met = Meet(planned, {which, false, {}});
        if (met.kind != Kind::kNone) return DosResult<std::string>::Error(met.error);
      }
      return disk_.GetCurrentDir(drive);
    }();
    return Note(0x47, "drive=" + std::to_string(drive), answer);
  }
  DtaAddress GetDta() override {
    (void)faults_.DosCall(0x2F);
    Add(0x2F, "", 0);
    return disk_.GetDta();
  }
  void SetDta(DtaAddress dta) override {
    (void)faults_.DosCall(0x1A);
    Add(0x1A, "", 0);
    disk_.SetDta(dta);
  }
  DosStatus FindFirst(std::string_view search_name, uint8_t attributes) override {
    const std::string arguments = Text(search_name, " attr=", Hex2(attributes));
    auto answer = [&]() -> DosStatus {
      const uint8_t drive = DriveOf(search_name);
      if (const int planned = faults_.DosCall(0x4E)) {
        const HostErrorAnswer met = Meet(planned, {drive, false, kDirectory});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      search_drives_[disk_.GetDta()] = drive;
      return disk_.FindFirst(search_name, attributes);
    }();
    return Note(0x4E, arguments, answer);
  }
  DosStatus FindNext() override {
    auto answer = [&]() -> DosStatus {
      if (const int planned = faults_.DosCall(0x4F)) {
        auto search = search_drives_.find(disk_.GetDta());
        const uint8_t drive =
            search != search_drives_.end() ? search->second : disk_.GetCurrentDrive();
        const HostErrorAnswer met = Meet(planned, {drive, false, kExisting});
        if (met.kind != Kind::kNone) return DosStatus::Error(met.error);
      }
      return disk_.FindNext();
    }();
    return Note(0x4F, "", answer);
  }

  uint8_t GetCurrentDrive() override {
    (void)faults_.DosCall(0x19);
    Add(0x19, "", 0);
    return disk_.GetCurrentDrive();
  }
  uint8_t SelectDrive(uint8_t drive) override {
    (void)faults_.DosCall(0x0E);
    Add(0x0E, "drive=" + std::to_string(drive), 0);
    return disk_.SelectDrive(drive);
  }

 private:
  using Kind = HostErrorAnswer::Kind;
  // What ENOENT, ENOSPC and EDQUOT mean for the calls on names, as the disk
  // side takes them: an existing file's name; a name made (create, make
  // directory); a directory's.
  static constexpr HostErrorContext kExisting{dos_error::kFileNotFound, false};
  static constexpr HostErrorContext kMaking{dos_error::kPathNotFound, false,
                                            dos_error::kAccessDenied};
  static constexpr HostErrorContext kDirectory{dos_error::kPathNotFound, false};
  // The standard handles' host calls are made on drive C:.
  static constexpr uint8_t kDriveC = 2;

  // What the host operations of an open handle's calls go by.
  struct OpenHandle {
    uint8_t drive = 0;
    bool can_write = false;
    // Created, written or stamped: its close commits it, and so writes.
    bool commits = false;
  };

  // The fault `planned` met by the call's host operation `op`: none when
  // the handler had the operation tried again.
  HostErrorAnswer Meet(int planned, const HostErrorOp& op) {
    int retries = 0;
    const HostErrorAnswer met = TakeHostError(core_, planned, op, retries);
    return met.kind == Kind::kRetry ? HostErrorAnswer{} : met;
  }
  // The same for a call that changes a disk.
  HostErrorAnswer MeetChange(int planned, const HostErrorOp& op) {
    console_.WriteOutputNow();
    return Meet(planned, op);
  }
  static bool IsDiskFull(int host_error) {
    return host_error == ENOSPC || host_error == EDQUOT || host_error == EFBIG;
  }
  // A read or a write (`writing`) of `handle` that `planned` meets; `call`
  // makes it.
  template <class Call>
  DosResult<uint16_t> Transfer(int planned, DosHandle handle, bool writing, Call call) {
    if (IsStandard(handle)) return OnStandard(planned, writing, call);
    auto open = handles_.find(handle);
    if (open == handles_.end()) return call();
    const HostErrorAnswer met = Meet(planned, {open->second.drive, writing, {}});
    if (met.kind == Kind::kError) return DosResult<uint16_t>::Error(met.error);
    if (met.kind == Kind::kIgnore) return uint16_t{0};
    return call();
  }
  // A call on a standard handle that `planned` (0: none) meets.
  template <class Call>
  auto OnStandard(int planned, bool writing, Call call) -> decltype(call()) {
    if (planned != 0) {
      const HostErrorAnswer met = Meet(planned, {kDriveC, writing, {}});
      if (met.kind == Kind::kError) return decltype(call())::Error(met.error);
    }
    return call();
  }
  // Any other call of `function` on the open file `handle`.
  template <class Call>
  auto OnFile(uint16_t function, DosHandle handle, bool writing, Call call) -> decltype(call()) {
    const int planned = faults_.DosCall(function);
    auto open = handles_.find(handle);
    if (planned != 0 && open != handles_.end()) {
      const HostErrorAnswer met = Meet(planned, {open->second.drive, writing, {}});
      if (met.kind != Kind::kNone) return decltype(call())::Error(met.error);
    }
    return call();
  }
  // Keeps what a handle that `answer` opened for `name` does.
  DosResult<DosHandle> Opened(DosResult<DosHandle> answer, std::string_view name, bool can_write,
                              bool commits) {
    if (answer.ok()) handles_[answer.value()] = OpenHandle{DriveOf(name), can_write, commits};
    return answer;
  }
  // The drive a name is on: its own, else the current drive.
  uint8_t DriveOf(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' && IsAsciiLetter(name[0])) {
      return static_cast<uint8_t>(FoldAscii(name[0]) - 'A');
    }
    return disk_.GetCurrentDrive();
  }

  // The arguments are spelled out only while the log keeps DOS calls.
  std::string Text(std::string_view name, const char* label, const std::string& value) const {
    return log_.enabled() ? std::string(name) + label + value : std::string();
  }
  std::string Counted(DosHandle handle, size_t size) const {
    if (!log_.enabled()) return {};
    if (IsStandard(handle)) return StandardText(handle, size);
    return HandleText(handle) + " count=" + std::to_string(std::min<size_t>(size, 0xFFFF));
  }
  void Add(uint16_t function, std::string arguments, int error) {
    if (log_.enabled()) log_.Add({CallRecord::Layer::kDos, function, std::move(arguments), error});
  }
  template <class Answer>
  Answer Note(uint16_t function, std::string arguments, Answer answer) {
    Add(function, std::move(arguments), ErrorOf(answer));
    return answer;
  }

  DiskSide& disk_;
  ConsoleSide& console_;
  MachineCore& core_;
  CallLog& log_;
  FaultPlan& faults_;
  std::map<DosHandle, OpenHandle> handles_;
  // The drive of the search each record holds.
  std::map<DtaAddress, uint8_t> search_drives_;
};

class TracingDos::Console final : public ProcessServices,
                                  public VideoServices,
                                  public KeyboardServices {
 public:
  Console(ConsoleSide& console, CallLog& log, FaultPlan& faults)
      : console_(console), log_(log), faults_(faults) {}

  DosVersion GetVersion() override {
    Add(0x30, "");
    return console_.GetVersion();
  }
  bool GetCtrlCCheck() override {
    Add(0x3300, "");
    return console_.GetCtrlCCheck();
  }
  void SetCtrlCCheck(bool on) override {
    Add(0x3301, on ? "on" : "off");
    console_.SetCtrlCCheck(on);
  }
  std::string_view GetCommandTail() override { return console_.GetCommandTail(); }
  void DirectConsoleOutput(uint8_t character) override {
    Add(0x06, log_.enabled() ? Hex2(character) : std::string());
    console_.DirectConsoleOutput(character);
  }
  void FlushKeyboard() override {
    Add(0x0C, "");
    console_.FlushKeyboard();
  }
  void Wait(uint32_t microseconds) override { console_.Wait(microseconds); }
  [[noreturn]] void Terminate(uint8_t exit_code) override {
    Add(0x4C, std::to_string(exit_code));
    console_.Terminate(exit_code);
  }
  void TellRunOutcome(RunOutcome outcome) override { console_.TellRunOutcome(outcome); }

  VideoMode GetVideoMode() override { return console_.GetVideoMode(); }
  void SetCursorPosition(CursorPosition position) override { console_.SetCursorPosition(position); }
  CursorPosition GetCursorPosition() override { return console_.GetCursorPosition(); }
  void ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left, uint16_t bottom,
                uint16_t right) override {
    console_.ScrollUp(lines, attribute, top, left, bottom, right);
  }
  Cell ReadCell() override { return console_.ReadCell(); }
  void WriteCell(Cell cell, uint16_t count) override { console_.WriteCell(cell, count); }
  void TeletypeOutput(uint8_t character) override { console_.TeletypeOutput(character); }

  Key ReadKey() override { return console_.ReadKey(); }
  std::optional<Key> PeekKey() override { return console_.PeekKey(); }

 private:
  void Add(uint16_t function, std::string arguments) {
    (void)faults_.DosCall(function);
    if (log_.enabled()) log_.Add({CallRecord::Layer::kDos, function, std::move(arguments), 0});
  }

  ConsoleSide& console_;
  CallLog& log_;
  FaultPlan& faults_;
};

TracingDos::TracingDos(DosMachine& machine, CallLog& log, FaultPlan& faults)
    : disk_(std::make_unique<Disk>(machine.disk(), machine.console(), machine.core(), log, faults)),
      console_(std::make_unique<Console>(machine.console(), log, faults)),
      machine_(machine) {}

TracingDos::~TracingDos() = default;

FileServices& TracingDos::Files() { return *disk_; }
DirectoryServices& TracingDos::Directories() { return *disk_; }
DriveServices& TracingDos::Drives() { return *disk_; }
CritVectorServices& TracingDos::CritVector() { return machine_.CritVector(); }
ProcessServices& TracingDos::Process() { return *console_; }
VideoServices& TracingDos::Video() { return *console_; }
KeyboardServices& TracingDos::Keyboard() { return *console_; }

}  // namespace platform
