/*
 * Puts a call log and a fault plan between a program and a DosMachine. The Disk wrapper counts a
 * call in the plan, makes it on the disk side, with the planned errno where the answer can carry
 * an error, and logs the outcome. The Console wrapper counts and logs DOS calls before forwarding
 * them, and passes video and keyboard calls straight on. Both share one log and one plan, and
 * counting goes on when the log is off, so planned faults fall on the same calls either way.
 */
#include "platform/fake/tracing_dos.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/disk/disk_side.h"
#include "platform/screen/console_side.h"

namespace platform {

namespace {

// The mask keeps the text to two digits: 0x1A3 gives "A3". The log's form stays fixed in width,
// and the buffer can't overflow.
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// Padded to four digits, so 0x21 gives "0021".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// How the log spells a handle: the standard handles as the console side
// serves them, files as the disk side does.
std::string HandleText(DosHandle handle) { return "handle=" + std::to_string(handle); }
// Relies on the standard handles being numbered from 0 up to kStdErr, with no file handle among
// them.
bool IsStandard(DosHandle handle) { return handle <= kStdErr; }
std::string StandardText(DosHandle handle, size_t count) {
  return "handle " + std::to_string(handle) + ", " + std::to_string(count) + " bytes";
}

// These two overloads let Note take either kind of answer and reduce it to one number for the log.
int ErrorOf(const DosStatus& status) { return status.error(); }
template <class T>
int ErrorOf(const DosResult<T>& result) {
  // The error is read only after a failure; a successful result is logged as 0.
  return result.ok() ? 0 : result.error();
}

}  // namespace

// Each call: counted in the plan (which may give an errno for it), made,
// and kept in the log with its arguments and its answer.
class TracingDos::Disk final : public FileServices, public DirectoryServices, public DriveServices {
 public:
  Disk(DiskSide& disk, CallLog& log, FaultPlan& faults) : disk_(disk), log_(log), faults_(faults) {}

  DosResult<DosHandle> Open(std::string_view name, OpenMode mode) override {
    // The text is built from the arguments as the caller gave them: "A.ZIP" with a mode of 2 gives
    // "A.ZIP mode=02".
    const std::string arguments = Text(name, " mode=", Hex2(static_cast<uint8_t>(mode)));
    // The plan is asked once per call, before the disk side runs, so its count advances even when
    // no fault is due. A nonzero errno is handed down as an extra argument rather than returned
    // from here, so the answer logged and returned is the disk side's own. The function number
    // here must match the one given to Note, or the plan and the log would disagree about which
    // call this was.
    const int planned = faults_.DosCall(0x3D);
    return Note(0x3D, arguments,
                planned ? disk_.Open(name, mode, planned) : disk_.Open(name, mode));
  }
  DosResult<DosHandle> Create(std::string_view name, uint8_t attributes) override {
    const std::string arguments = Text(name, " attr=", Hex2(attributes));
    const int planned = faults_.DosCall(0x3C);
    return Note(0x3C, arguments,
                planned ? disk_.Create(name, attributes, planned) : disk_.Create(name, attributes));
  }
  DosResult<DosHandle> CreateNewCopy(std::string_view name, DosHandle original) override {
    const std::string arguments = Text(name, " like=", std::to_string(original));
    const int planned = faults_.DosCall(0x5B);
    return Note(0x5B, arguments,
                planned ? disk_.CreateNewCopy(name, original, planned)
                        : disk_.CreateNewCopy(name, original));
  }
  DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) override {
    const std::string arguments = Counted(handle, buffer.size());
    const int planned = faults_.DosCall(0x3F);
    return Note(0x3F, arguments,
                planned ? disk_.Read(handle, buffer, planned) : disk_.Read(handle, buffer));
  }
  DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) override {
    const std::string arguments = Counted(handle, data.size());
    const int planned = faults_.DosCall(0x40);
    return Note(0x40, arguments,
                planned ? disk_.Write(handle, data, planned) : disk_.Write(handle, data));
  }
  // The offset is signed and logged in decimal: four bytes back from origin 2 on handle 5 reads
  // "handle=5 offset=-4 origin=2".
  DosResult<uint32_t> Seek(DosHandle handle, int32_t offset, SeekOrigin origin) override {
    const std::string arguments =
        log_.enabled() ? HandleText(handle) + " offset=" + std::to_string(offset) +
                             " origin=" + std::to_string(static_cast<unsigned>(origin))
                       : std::string();
    const int planned = faults_.DosCall(0x42);
    return Note(
        0x42, arguments,
        planned ? disk_.Seek(handle, offset, origin, planned) : disk_.Seek(handle, offset, origin));
  }
  DosStatus Close(DosHandle handle) override {
    const int planned = faults_.DosCall(0x3E);
    // This text is built even with the log off; Add then drops it.
    return Note(0x3E, HandleText(handle),
                planned ? disk_.Close(handle, planned) : disk_.Close(handle));
  }
  DosResult<DosFileTime> GetFileTime(DosHandle handle) override {
    // The key holds the subfunction in its low byte, so reading a file's time and setting it
    // (0x5701) are separate calls to the plan and the log.
    const int planned = faults_.DosCall(0x5700);
    return Note(0x5700, HandleText(handle),
                planned ? disk_.GetFileTime(handle, planned) : disk_.GetFileTime(handle));
  }
  DosStatus SetFileTime(DosHandle handle, DosFileTime when) override {
    // The two words are logged raw, not as a calendar date. Packed as PackDosTime and PackDosDate
    // do, 10:30:00 on 17 May 1990 reads "time=53C0 date=14B1".
    const std::string arguments =
        HandleText(handle) + " time=" + Hex4(when.time) + " date=" + Hex4(when.date);
    const int planned = faults_.DosCall(0x5701);
    return Note(
        0x5701, arguments,
        planned ? disk_.SetFileTime(handle, when, planned) : disk_.SetFileTime(handle, when));
  }
  DosStatus Delete(std::string_view name) override {
    const std::string arguments(name);
    const int planned = faults_.DosCall(0x41);
    return Note(0x41, arguments, planned ? disk_.Delete(name, planned) : disk_.Delete(name));
  }
  DosStatus Rename(std::string_view from, std::string_view to, RenameMode mode) override {
    // The mode shows up only as a trailing " replace"; a rename in another mode logs just the two
    // names.
    const std::string arguments = std::string(from) + " " + std::string(to) +
                                  (mode == RenameMode::kReplaceExisting ? " replace" : "");
    const int planned = faults_.DosCall(0x56);
    return Note(0x56, arguments,
                planned ? disk_.Rename(from, to, mode, planned) : disk_.Rename(from, to, mode));
  }
  DosResult<FileIdentity> GetFileIdentity(DosHandle handle) override {
    const int planned = faults_.DosCall(0x71A6);
    return Note(0x71A6, HandleText(handle),
                planned ? disk_.GetFileIdentity(handle, planned) : disk_.GetFileIdentity(handle));
  }
  DosResult<uint16_t> GetDeviceInfo(DosHandle handle) override {
    // A standard handle is spelled "handle 1" and a file handle "handle=5", the same split that
    // Counted makes for reads and writes.
    const std::string arguments =
        IsStandard(handle) ? "handle " + std::to_string(handle) : HandleText(handle);
    const int planned = faults_.DosCall(0x4400);
    return Note(0x4400, arguments,
                planned ? disk_.GetDeviceInfo(handle, planned) : disk_.GetDeviceInfo(handle));
  }

  DosStatus MakeDir(std::string_view name) override {
    const std::string arguments(name);
    const int planned = faults_.DosCall(0x39);
    return Note(0x39, arguments, planned ? disk_.MakeDir(name, planned) : disk_.MakeDir(name));
  }
  DosStatus ChangeDir(std::string_view name) override {
    const std::string arguments(name);
    const int planned = faults_.DosCall(0x3B);
    return Note(0x3B, arguments, planned ? disk_.ChangeDir(name, planned) : disk_.ChangeDir(name));
  }
  DosResult<std::string> GetCurrentDir(uint8_t drive) override {
    const int planned = faults_.DosCall(0x47);
    return Note(0x47, "drive=" + std::to_string(drive),
                planned ? disk_.GetCurrentDir(drive, planned) : disk_.GetCurrentDir(drive));
  }
  // The return type has no place for an error, so an errno planned for this call is dropped, but
  // the call is still counted. The record can be added before the call because its error is 0 in
  // any case. SetDta, GetCurrentDrive and SelectDrive work the same way.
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
    const int planned = faults_.DosCall(0x4E);
    return Note(0x4E, arguments,
                planned ? disk_.FindFirst(search_name, attributes, planned)
                        : disk_.FindFirst(search_name, attributes));
  }
  DosStatus FindNext() override {
    const int planned = faults_.DosCall(0x4F);
    // The call doesn't name the search it continues, so the record has no arguments.
    return Note(0x4F, "", planned ? disk_.FindNext(planned) : disk_.FindNext());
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
  // The arguments are spelled out only while the log keeps DOS calls.
  std::string Text(std::string_view name, const char* label, const std::string& value) const {
    // With the log off this saves copying and joining the name; `value` has already been formatted
    // by the caller.
    return log_.enabled() ? std::string(name) + label + value : std::string();
  }
  std::string Counted(DosHandle handle, size_t size) const {
    if (!log_.enabled()) return {};
    // Standard handles log the size as it stands: 5 bytes to handle 1 give "handle 1, 5 bytes".
    if (IsStandard(handle)) return StandardText(handle, size);
    // A file count is capped at the largest 16-bit value, so a 70000-byte buffer is logged as
    // count=65535. The cap affects the text alone; the disk side still gets the whole span.
    return HandleText(handle) + " count=" + std::to_string(std::min<size_t>(size, 0xFFFF));
  }
  void Add(uint16_t function, std::string arguments, int error) {
    if (log_.enabled()) log_.Add({CallRecord::Layer::kDos, function, std::move(arguments), error});
  }
  // The disk call is written as an argument of Note, so it has finished and its error is known
  // before the record is added. If the call throws, the plan has counted it but the log has no
  // record of it. The answer goes back to the caller unchanged.
  template <class Answer>
  Answer Note(uint16_t function, std::string arguments, Answer answer) {
    Add(function, std::move(arguments), ErrorOf(answer));
    return answer;
  }

  // None of these three is owned; the machine behind the disk side, the log and the plan must
  // outlive this wrapper.
  DiskSide& disk_;
  CallLog& log_;
  FaultPlan& faults_;
};

// The DOS calls here return no error, so each is logged with error 0 before it is forwarded. The
// command tail, Wait, and the video and keyboard services are forwarded with neither a count nor a
// record, so a fault plan can't count on seeing them.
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
    // The character is logged as its hex code, so control characters stay readable: a line feed
    // gives "0A".
    Add(0x06, log_.enabled() ? Hex2(character) : std::string());
    console_.DirectConsoleOutput(character);
  }
  void FlushKeyboard() override {
    Add(0x0C, "");
    console_.FlushKeyboard();
  }
  void Wait(uint32_t microseconds) override { console_.Wait(microseconds); }
  [[noreturn]] void Terminate(uint8_t exit_code) override {
    // The record must come first, since Terminate doesn't return and nothing placed after it would
    // run.
    Add(0x4C, std::to_string(exit_code));
    console_.Terminate(exit_code);
  }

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
  // The plan's answer is discarded, as the callers have no way to report an error, but the call is
  // counted whether or not the log is on.
  void Add(uint16_t function, std::string arguments) {
    (void)faults_.DosCall(function);
    if (log_.enabled()) log_.Add({CallRecord::Layer::kDos, function, std::move(arguments), 0});
  }

  ConsoleSide& console_;
  CallLog& log_;
  FaultPlan& faults_;
};

// Both wrappers get the same log and plan, so disk and console calls form one sequence. The
// machine is also kept for CritVector, which has no wrapper.
TracingDos::TracingDos(DosMachine& machine, CallLog& log, FaultPlan& faults)
    : disk_(std::make_unique<Disk>(machine.disk(), log, faults)),
      console_(std::make_unique<Console>(machine.console(), log, faults)),
      machine_(machine) {}

// Defined here because destroying the unique_ptr members needs the complete Disk and Console
// classes, which exist only in this source file.
TracingDos::~TracingDos() = default;

// One Disk object answers for files, directories and drives, so all three views share its state.
FileServices& TracingDos::Files() { return *disk_; }
DirectoryServices& TracingDos::Directories() { return *disk_; }
DriveServices& TracingDos::Drives() { return *disk_; }
// Goes straight to the machine: critical vector calls are neither counted in the plan nor logged
// by this class.
CritVectorServices& TracingDos::CritVector() { return machine_.CritVector(); }
// One Console object stands behind the process, video and keyboard services, as Disk does for its
// three.
ProcessServices& TracingDos::Process() { return *console_; }
VideoServices& TracingDos::Video() { return *console_; }
KeyboardServices& TracingDos::Keyboard() { return *console_; }

}  // namespace platform
