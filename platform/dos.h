// The DOS machine as the program above this layer sees it.
//
// Each family of services is one interface; each DOS (interrupt 21h) or BIOS
// (interrupts 10h, 15h, 16h) function is one method, named after what it does,
// whose comment gives the function number and the DOS errors it can answer.
// A method returns DOS's own answer: a value or a DOS error number. The layer
// never prints and never decides policy.
//
// Names handed to the layer are DOS paths ("D:\DIR\NAME.EXT", drive and
// directories optional, "\" or "/" as separators), at most 79 characters; a
// longer name is refused with error 3 and never shortened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

/// The longest name the layer takes: DOS's name buffer holds 79 characters
/// and the zero byte that ends them.
inline constexpr size_t kMaxDosName = 79;

/// DOS error numbers, as MS-DOS numbers them.
namespace dos_error {
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInvalidAccessCode = 12;
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kNotSameDevice = 17;
inline constexpr uint16_t kNoMoreFiles = 18;
/// 19 to 31: the critical-error code plus 19.
inline constexpr uint16_t kWriteProtect = 19;       // code 0
inline constexpr uint16_t kUnknownUnit = 20;        // code 1
inline constexpr uint16_t kDriveNotReady = 21;      // code 2
inline constexpr uint16_t kUnknownCommand = 22;     // code 3
inline constexpr uint16_t kDataError = 23;          // code 4, CRC
inline constexpr uint16_t kBadRequestLength = 24;   // code 5
inline constexpr uint16_t kSeekError = 25;          // code 6
inline constexpr uint16_t kUnknownMedia = 26;       // code 7
inline constexpr uint16_t kSectorNotFound = 27;     // code 8
inline constexpr uint16_t kPrinterOutOfPaper = 28;  // code 9
inline constexpr uint16_t kWriteFault = 29;         // code 10
inline constexpr uint16_t kReadFault = 30;          // code 11
inline constexpr uint16_t kGeneralFailure = 31;     // code 12
/// The DOS error number of critical-error code `code` (0 to 12).
constexpr uint16_t OfCriticalCode(uint8_t code) {
  return static_cast<uint16_t>(kWriteProtect + code);
}
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kHandleDiskFull = 39;
inline constexpr uint16_t kFileExists = 80;
/// The call failed because the critical-error handler answered "fail".
inline constexpr uint16_t kFailOnInt24 = 83;
}  // namespace dos_error

/// A DOS call's answer: a value of type T, or a DOS error number.
template <class T>
class [[nodiscard]] DosResult {
 public:
  DosResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  static DosResult Error(uint16_t error) {
    DosResult r;
    r.error_ = error;
    return r;
  }
  bool ok() const { return error_ == 0; }
  /// The DOS error number; 0 when the call succeeded.
  uint16_t error() const { return error_; }
  const T& value() const { return value_; }
  T& value() { return value_; }

 private:
  DosResult() = default;
  T value_{};
  uint16_t error_ = 0;
};

/// The answer of a call that gives nothing but success or a DOS error.
class [[nodiscard]] DosStatus {
 public:
  DosStatus() = default;
  static DosStatus Error(uint16_t error) {
    DosStatus s;
    s.error_ = error;
    return s;
  }
  bool ok() const { return error_ == 0; }
  uint16_t error() const { return error_; }

 private:
  uint16_t error_ = 0;
};

using DosHandle = uint16_t;
inline constexpr DosHandle kStdIn = 0;
inline constexpr DosHandle kStdOut = 1;
inline constexpr DosHandle kStdErr = 2;

/// Access and sharing byte of open (3Dh).
enum class OpenMode : uint8_t {
  kRead = 0x00,           // read access, compatibility mode
  kWrite = 0x01,          // write access, compatibility mode
  kReadWrite = 0x02,      // read and write access, compatibility mode
  kReadDenyWrite = 0x20,  // read access, others may read but not write
};

/// File attribute bits, as in a directory entry.
namespace attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolume = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
}  // namespace attr

/// A file's date and time of last change as DOS packs them
/// (platform/dos_words.h packs and unpacks them).
/// time: hours in bits 15-11, minutes in 10-5, seconds / 2 in 4-0.
/// date: year - 1980 in bits 15-9, month in 8-5, day in 4-0.
struct DosFileTime {
  uint16_t time = 0;
  uint16_t date = 0;
  friend bool operator==(const DosFileTime&, const DosFileTime&) = default;
};

enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

/// Identity of an open file: equal identities mean the same file, however
/// it was named (another spelling, a link, another drive mapped onto it).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class RenameMode : uint8_t {
  kFailIfExists,     // DOS 56h: an existing target name gives error 5
  kReplaceExisting,  // the existing target file is replaced in one step
};

/// Device information word of IOCTL 4400h.
namespace device_info {
inline constexpr uint16_t kConsoleInput = 0x0001;
inline constexpr uint16_t kConsoleOutput = 0x0002;
inline constexpr uint16_t kNul = 0x0004;
inline constexpr uint16_t kClock = 0x0008;
inline constexpr uint16_t kIsDevice = 0x0080;
}  // namespace device_info

/// Handle file services: open, create, read, write, seek, close, date and
/// time of a handle, delete, rename.
class FileServices {
 public:
  virtual ~FileServices() = default;

  /// 3Dh open an existing file. Errors: 2, 3, 4, 5, 12, 32, 19-31 via the
  /// critical-error vector. Mode kReadDenyWrite fails with 32 while the
  /// file is in use: open for writing by another process (where the host
  /// can tell: it grants a read lease) or write-locked by one. Reads of a
  /// handle whose file a writer opens meanwhile fail with 32.
  virtual DosResult<DosHandle> Open(std::string_view name, OpenMode mode) = 0;

  /// 3Ch create a file, or empty an existing one, with attribute `attributes`
  /// (0 = normal). Errors: 3, 4, 5 (read-only file, directory of that name,
  /// directory full), 32 (another process holds a lock), 19-31.
  virtual DosResult<DosHandle> Create(std::string_view name, uint8_t attributes) = 0;

  /// 5Bh create a new file, for a copy of the open file `original`: fails
  /// with 80 when the name exists already; other errors as for Create, and
  /// 6 for an `original` that is not open. The file is readable and
  /// writable by no one the original does not let read or write it, from
  /// its creation on: it gets the original's permission bits with the
  /// owner's write bit added, and its owner and group where the host allows
  /// that (run as root); where it must keep another group, no group access;
  /// and 5 where the host would leave it open to someone the original keeps
  /// out.
  ///
  /// The file is renamed and deleted, by the name it was made under, in the
  /// directory it was made in, even when that name's path leads elsewhere
  /// by then.
  virtual DosResult<DosHandle> CreateNewCopy(std::string_view name, DosHandle original) = 0;

  /// 3Fh read up to buffer.size() bytes (at most 65535). Answers the number
  /// read; fewer than asked only at the end of the file. Errors: 5, 6, 19-31.
  virtual DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) = 0;

  /// 40h write. Answers the number stored; on a full disk fewer than given,
  /// without an error. Errors: 5, 6, 19-31.
  virtual DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) = 0;

  /// 42h move the file position; answers the new position. A position past
  /// the end of the file is allowed. Errors: 1, 6, 19-31.
  virtual DosResult<uint32_t> Seek(DosHandle handle, int32_t offset, SeekOrigin origin) = 0;

  /// 3Eh close. A handle that was written is committed to stable storage
  /// first. Errors: 6, 19-31.
  virtual DosStatus Close(DosHandle handle) = 0;

  /// 5700h get a file's date and time of last change. Errors: 6.
  virtual DosResult<DosFileTime> GetFileTime(DosHandle handle) = 0;

  /// 5701h set a file's date and time; it stays on the handle and is applied
  /// after the last write, when the handle is closed. Errors: 6.
  virtual DosStatus SetFileTime(DosHandle handle, DosFileTime when) = 0;

  /// 41h delete a file. Errors: 2, 3, 5 (read-only file, directory, a file
  /// this process may not read), 32 (in use: open for writing or locked by
  /// another process; or, for a file this machine opened, the file now
  /// under the name is another one, or its size or times have changed since
  /// that open), 19-31.
  virtual DosStatus Delete(std::string_view name) = 0;

  /// 56h rename a file within one drive. With kReplaceExisting an existing
  /// file of the new name is replaced in one step (errors 5 when it is
  /// read-only or a directory, 32 when another process holds a lock on it),
  /// and the rename is committed before the call returns.
  /// Errors: 2, 3, 5, 17, 19-31.
  virtual DosStatus Rename(std::string_view from, std::string_view to, RenameMode mode) = 0;

  /// 71A6h identity of an open file (volume and file index). Errors: 6.
  virtual DosResult<FileIdentity> GetFileIdentity(DosHandle handle) = 0;

  /// 4400h IOCTL get device information. For a file: bits 0-5 the drive,
  /// bit 7 clear. For a device: bit 7 set, bit 0 console input, bit 1
  /// console output, bit 2 NUL. Errors: 6.
  virtual DosResult<uint16_t> GetDeviceInfo(DosHandle handle) = 0;
};

/// DOS's 43-byte find-first/find-next record.
inline constexpr size_t kSearchRecordSize = 43;
namespace search_record {
inline constexpr size_t kReserved = 0;    // 21 bytes: the layer's own search state
inline constexpr size_t kAttribute = 21;  // 1 byte
inline constexpr size_t kTime = 22;       // 2 bytes, little-endian
inline constexpr size_t kDate = 24;       // 2 bytes, little-endian
inline constexpr size_t kSize = 26;       // 4 bytes, little-endian
inline constexpr size_t kName = 30;       // 13 bytes, "NAME.EXT" and a zero byte
}  // namespace search_record

/// The disk transfer area: the address of at least kSearchRecordSize bytes.
using DtaAddress = uint8_t*;

/// Directories, the disk transfer area and the directory search.
class DirectoryServices {
 public:
  virtual ~DirectoryServices() = default;

  /// 39h make a directory. Errors: 3 (a directory on the way is missing),
  /// 5 (the name exists, or the parent is full), 19-31.
  virtual DosStatus MakeDir(std::string_view name) = 0;

  /// 3Bh change the current directory of the named (or current) drive.
  /// Errors: 3 (not found, or not a directory), 15, 19-31.
  virtual DosStatus ChangeDir(std::string_view name) = 0;

  /// 47h current directory of a drive (0 = current drive, 1 = A, ...),
  /// without drive and leading "\", at most 63 characters. Errors: 15; 3
  /// when the path is longer than DOS's 64-byte area holds, or not known
  /// (the host could not tell the working directory at start).
  virtual DosResult<std::string> GetCurrentDir(uint8_t drive) = 0;

  /// 2Fh address of the current disk transfer area.
  virtual DtaAddress GetDta() = 0;

  /// 1Ah make `dta` the disk transfer area.
  virtual void SetDta(DtaAddress dta) = 0;

  /// 4Eh find the first entry matching a DOS wildcard name with the search
  /// attribute; fills the record at the disk transfer area. Errors: 2, 3,
  /// 18, 19-31.
  virtual DosStatus FindFirst(std::string_view search_name, uint8_t attributes) = 0;

  /// 4Fh find the next entry of the search whose record is at the disk
  /// transfer area. Errors: 18, 19-31.
  virtual DosStatus FindNext() = 0;
};

/// Drives.
class DriveServices {
 public:
  virtual ~DriveServices() = default;

  /// 19h the current drive (0 = A, 1 = B, ...).
  virtual uint8_t GetCurrentDrive() = 0;

  /// 0Eh select the current drive; a drive that does not exist leaves the
  /// current drive as it was. Answers the number of logical drives.
  virtual uint8_t SelectDrive(uint8_t drive) = 0;
};

/// What the critical-error handler tells DOS to do.
enum class CritAction : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

/// What DOS hands the critical-error handler.
struct CritErrorInfo {
  uint8_t code = 0;      // 0 write protect ... 12 general failure
  bool writing = false;  // the failing operation was a write
  uint8_t drive = 0;     // 0 = A
};

/// An entry of the interrupt vector table for interrupt 24h.
using CritHandler = CritAction (*)(const CritErrorInfo& info);

/// The critical-error vector (interrupt 24h), read and written directly.
class CritVectorServices {
 public:
  virtual ~CritVectorServices() = default;
  virtual CritHandler GetCritVector() = 0;
  virtual void SetCritVector(CritHandler handler) = 0;
};

struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
};

/// Version, Ctrl+C checking, the command tail, console output, waiting and
/// the end of the program.
/// How the program's run went, as the program tells the machine before it
/// ends (TellRunOutcome). DOS's exit code stays 0 at every end of the
/// program; the Linux side makes from this the exit status that
/// --exit-status asks for (the program's Linux front, front/exit_status.h).
enum class RunOutcome : uint8_t {
  /// Ended before the scan had run to its end (what holds until told
  /// otherwise): a directory missing or not made, the question answered N
  /// or not at all, the failure report, *Break*, the usage text.
  kEndedEarly,
  /// The scan ran to its end, or there was nothing to do, and no copy or
  /// deletion failed.
  kDone,
  /// The scan ran to its end, and a copy or a deletion failed.
  kActionFailed,
};

class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  /// 30h the DOS version (ZSIFT_DOS_VERSION, default 5.00).
  virtual DosVersion GetVersion() = 0;

  /// 3300h Ctrl+C checking on or off.
  virtual bool GetCtrlCCheck() = 0;
  /// 3301h switch Ctrl+C checking on or off.
  virtual void SetCtrlCCheck(bool on) = 0;

  /// The command tail of the program segment prefix (PSP:81h): the bytes
  /// after the program's name, ended by a carriage return.
  virtual std::string_view GetCommandTail() = 0;

  /// 06h direct console output of one character, no Ctrl+C check: to the
  /// display at the cursor when standard output is the console, else one
  /// byte to standard output.
  virtual void DirectConsoleOutput(uint8_t character) = 0;

  /// 0Ch flush the keyboard buffer (keys typed ahead are discarded).
  virtual void FlushKeyboard() = 0;

  /// BIOS 15h/86h wait.
  virtual void Wait(uint32_t microseconds) = 0;

  /// 4Ch end the program with an exit code. Pending output is written and
  /// the terminal restored first.
  [[noreturn]] virtual void Terminate(uint8_t exit_code) = 0;

  /// No DOS service: how the run went, told before the program ends (the
  /// last one told counts). Nothing the program sees changes.
  virtual void TellRunOutcome(RunOutcome outcome) = 0;
};

/// Colour attribute of a character cell: light grey on black.
inline constexpr uint8_t kNormalAttribute = 0x07;

struct CursorPosition {
  uint16_t row = 0;     // 0-based
  uint16_t column = 0;  // 0-based
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kNormalAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct VideoMode {
  uint8_t mode = 3;       // 3 = colour text
  uint16_t columns = 80;  // W
  uint16_t rows = 25;     // lines of the display (BIOS data area 0040:0084 + 1)
};

/// The text display (BIOS interrupt 10h, page 0).
class VideoServices {
 public:
  virtual ~VideoServices() = default;

  /// 0Fh the video mode and the number of columns; the number of rows as
  /// the BIOS data area holds it.
  virtual VideoMode GetVideoMode() = 0;

  /// 02h set the cursor position.
  virtual void SetCursorPosition(CursorPosition position) = 0;

  /// 03h the cursor position.
  virtual CursorPosition GetCursorPosition() = 0;

  /// 06h scroll a window up by `lines` lines (0 blanks the window), filling
  /// with blanks in `attribute`. Rows and columns inclusive, 0-based.
  virtual void ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left,
                        uint16_t bottom, uint16_t right) = 0;

  /// 08h the character and attribute at the cursor.
  virtual Cell ReadCell() = 0;

  /// 09h write a character and attribute `count` times from the cursor; the
  /// cursor does not move.
  virtual void WriteCell(Cell cell, uint16_t count) = 0;

  /// 0Eh teletype output at the cursor: the cursor advances, CR, LF,
  /// backspace and bell act, and the whole screen scrolls at the bottom.
  virtual void TeletypeOutput(uint8_t character) = 0;
};

/// A key as the BIOS keyboard buffer holds it.
struct Key {
  uint8_t ascii = 0;  // 0 (or 0xE0) for extended keys
  uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

/// The keyboard (BIOS interrupt 16h).
class KeyboardServices {
 public:
  virtual ~KeyboardServices() = default;

  /// 16h/00h wait for a key and take it from the buffer.
  virtual Key ReadKey() = 0;

  /// 16h/01h the next key if one is waiting, left in the buffer.
  virtual std::optional<Key> PeekKey() = 0;
};

/// The whole machine.
class Dos {
 public:
  virtual ~Dos() = default;
  virtual FileServices& Files() = 0;
  virtual DirectoryServices& Directories() = 0;
  virtual DriveServices& Drives() = 0;
  virtual CritVectorServices& CritVector() = 0;
  virtual ProcessServices& Process() = 0;
  virtual VideoServices& Video() = 0;
  virtual KeyboardServices& Keyboard() = 0;
};

/// The machine in force. The program installs the host's machine at start;
/// a test installs its own.
Dos& Machine();

/// Make `machine` the machine in force (nullptr: none).
void InstallMachine(Dos* machine);

}  // namespace platform
