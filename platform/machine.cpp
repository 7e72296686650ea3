/*
 * Assembles the DOS machine from a disk side and a console side that share one core, and hands out
 * its services. The constructor settles the version first, then makes the critical-error vector,
 * the console side and the disk side in that order, since the disk side takes the console side by
 * reference. After that, nearly every method is a plain forward to one of the two sides, so state
 * lives there or in the core. A process-wide pointer lets code without a reference reach the
 * installed machine.
 */
#include "platform/machine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/disk_side.h"
#include "platform/screen/console_side.h"

namespace platform {

namespace {

// Not owned: whoever installs a machine keeps it alive while it is installed.
Dos* g_machine = nullptr;

// ZSIFT_DOS_VERSION=M.mm: the major version, a point, and the minor version
// in hundredths as DOS reports it: 2.10 and 2.1 are major 2, minor 10.
std::optional<DosVersion> ParseVersion(const std::string& text) {
  const auto dot = text.find('.');
  const std::string major_text = text.substr(0, dot);
  const std::string minor_text = dot == std::string::npos ? "0" : text.substr(dot + 1);
  unsigned major = 0;
  unsigned minor = 0;
  // from_chars stops quietly at the first character that is no digit, so the end pointers are
  // compared below: "3.3x" parses 3 but is refused.
  auto [p1, e1] = std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
  auto [p2, e2] = std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), minor);
  if (e1 != std::errc() || e2 != std::errc() || p1 != major_text.data() + major_text.size() ||
      p2 != minor_text.data() + minor_text.size() || major > 255 || minor > 255 ||
      major_text.empty() || minor_text.empty() || minor_text.size() > 2) {
    return std::nullopt;
  }
  // A single digit counts tenths: "3.3" gives minor 30, while "3.05" has two digits and stays 5.
  // Without a point, "4" gives 4 and 0.
  if (minor_text.size() == 1) minor *= 10;
  return DosVersion{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

}  // namespace

// Keeps no handler of its own: it reads and sets the one in the core, so a new handler takes
// effect at the next RaiseCriticalError.
class DosMachine::CritVectorImpl final : public CritVectorServices {
 public:
  explicit CritVectorImpl(MachineCore& core) : core_(core) {}
  CritHandler GetCritVector() override { return core_.crit_vector; }
  void SetCritVector(CritHandler handler) override { core_.crit_vector = handler; }

 private:
  MachineCore& core_;
};

DosMachine::DosMachine(HostFs& fs, HostProcess& process, MachineFront& front,
                       MachineOptions options)
    : core_(fs, process, front, options) {
  if (auto text = process.Environment("ZSIFT_DOS_VERSION")) {
    // Text that does not parse leaves the core's default version in force, with no message.
    if (auto version = ParseVersion(*text)) core_.version = *version;
  }
  crit_ = std::make_unique<CritVectorImpl>(core_);
  // The console side serves the disk side's standard handles and writes
  // the lines of its events; at the end it tells what the disk side's
  // searches passed over.
  console_ = std::make_unique<ConsoleSide>(core_, [this] {
    // disk_ is still null when this callback is handed over, and is destroyed before the console
    // side, so it may be called only between those two points.
    EntriesPassedOver passed = disk_->PassedOverAtEnd();
    return passed.searches.empty() ? std::string() : core_.front.Lines(passed);
  });
  disk_ = std::make_unique<DiskSide>(core_, *console_);
  // Lines are gathered first and reported once, after both sides exist.
  std::string lines;
  for (const DriveSettingUnusable& setting : disk_->drive_setting_faults()) {
    lines += front.Lines(setting);
  }
  if (const auto& mapped = disk_->working_directory_drive()) {
    lines += front.Lines(
        DriveMapped{mapped->drive, mapped->host_path, DriveMapped::For::kWorkingDirectory});
  }
  if (!lines.empty()) console_->ReportToStandardError(lines);
}

// Defined here because the unique_ptr members need complete types to delete, and the header only
// forward-declares them.
DosMachine::~DosMachine() = default;

FileServices& DosMachine::Files() { return *disk_; }
DirectoryServices& DosMachine::Directories() { return *disk_; }
DriveServices& DosMachine::Drives() { return *disk_; }
CritVectorServices& DosMachine::CritVector() { return *crit_; }
ProcessServices& DosMachine::Process() { return *console_; }
VideoServices& DosMachine::Video() { return *console_; }
KeyboardServices& DosMachine::Keyboard() { return *console_; }

std::optional<std::string> DosMachine::DosPathOfDirectory(const std::string& path,
                                                          const HostStat& identity, size_t room) {
  return disk_->DosPathOfDirectory(path, identity, room);
}
std::optional<uint8_t> DosMachine::MapDrive(const std::string& path) {
  return disk_->MapDrive(path);
}
void DosMachine::KeepTypedName(std::string_view dos_path, std::string typed) {
  disk_->KeepTypedName(dos_path, std::move(typed));
}
size_t DosMachine::RecoverLeftovers(const std::string& directory) {
  return disk_->RecoverLeftovers(directory);
}
void DosMachine::SetCommandTail(std::string_view tail) { console_->SetCommandTail(tail); }
void DosMachine::PrintAsText() { console_->PrintAsText(); }
void DosMachine::ReportToStandardError(const std::string& lines) {
  console_->ReportToStandardError(lines);
}

// Requires an earlier InstallMachine with a non-null machine; the pointer is not checked.
Dos& Machine() { return *g_machine; }
void InstallMachine(Dos* machine) { g_machine = machine; }

}  // namespace platform
