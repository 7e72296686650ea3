#include "platform/machine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/disk/disk_side.h"
#include "platform/report_text.h"
#include "platform/screen/console_side.h"

namespace platform {

namespace {

Dos* g_machine = nullptr;

// ZSIFT_DOS_VERSION=M.mm: the major version, a point, and the minor version
// in hundredths as DOS reports it: 2.10 and 2.1 are major 2, minor 10.
std::optional<DosVersion> ParseVersion(const std::string& text) {
  const auto dot = text.find('.');
  const std::string major_text = text.substr(0, dot);
  const std::string minor_text = dot == std::string::npos ? "0" : text.substr(dot + 1);
  unsigned major = 0;
  unsigned minor = 0;
  auto [p1, e1] = std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
  auto [p2, e2] = std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), minor);
  if (e1 != std::errc() || e2 != std::errc() || p1 != major_text.data() + major_text.size() ||
      p2 != minor_text.data() + minor_text.size() || major > 255 || minor > 255 ||
      major_text.empty() || minor_text.empty() || minor_text.size() > 2) {
    return std::nullopt;
  }
  if (minor_text.size() == 1) minor *= 10;
  return DosVersion{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

// The line on standard error for a drive setting that names no directory.
std::string SettingLine(const DriveSettingFault& fault) {
  using Problem = DriveSettingFault::Problem;
  const char letter = static_cast<char>('A' + fault.drive);
  std::string line = "zsift: ZSIFT_DRIVE_";
  line.push_back(letter);
  line += "=" + Quoted(fault.value);
  if (!fault.host_path.empty() && fault.host_path != fault.value) {
    line += " (" + Quoted(fault.host_path) + ")";
  }
  line += ": ";
  switch (fault.problem) {
    case Problem::kEmpty:
      line += "empty, names no directory";
      break;
    case Problem::kMissing:
      line += "no such directory";
      break;
    case Problem::kNotADirectory:
      line += "not a directory";
      break;
    case Problem::kUnreachable:
      line += std::string("cannot be examined: ") + std::strerror(fault.host_error);
      break;
    case Problem::kUnknownWorkingDirectory:
      line += "a relative path, and the working directory cannot be told";
      break;
  }
  line += "; drive ";
  line.push_back(letter);
  line += ": does not exist\n";
  return line;
}

// The line for the drive mapped onto the working directory, whose place on
// C: DOS cannot name as its current directory.
std::string WorkingDirectoryLine(const WorkingDirectoryDrive& mapped) {
  const char letter = static_cast<char>('A' + mapped.drive);
  return "zsift: the working directory " + Shown(mapped.host_path) + " is drive " + letter +
         ": (DOS cannot name it as the current directory of C:)\n";
}

// The lines for the entries that searches passed over for their names: one
// per directory and pattern (a second search of it passed over the same
// entries, or more of them), naming the first few.
std::string PassedOverLines(const std::vector<DiskSide::PassedOver>& records) {
  std::vector<const DiskSide::PassedOver*> shown;
  for (const DiskSide::PassedOver& record : records) {
    auto same = std::find_if(shown.begin(), shown.end(), [&](const DiskSide::PassedOver* s) {
      return s->directory == record.directory && s->pattern == record.pattern;
    });
    if (same == shown.end()) {
      shown.push_back(&record);
    } else if (record.count > (*same)->count) {
      *same = &record;
    }
  }
  std::string lines;
  for (const DiskSide::PassedOver* record : shown) {
    const bool one = record->count == 1;
    lines += "zsift: passed over " + std::to_string(record->count) + (one ? " file" : " files") +
             " matching " + record->pattern + " in " + Shown(record->directory) + ", whose " +
             (one ? "name" : "names") + " DOS cannot show: ";
    for (size_t i = 0; i < record->names.size(); ++i) {
      if (i > 0) lines += ", ";
      lines += Quoted(record->names[i]);
    }
    if (record->count > record->names.size()) {
      lines += " and " + std::to_string(record->count - record->names.size()) + " more";
    }
    lines += "\n";
  }
  return lines;
}

}  // namespace

class DosMachine::CritVectorImpl final : public CritVectorServices {
 public:
  explicit CritVectorImpl(MachineCore& core) : core_(core) {}
  CritHandler GetCritVector() override { return core_.crit_vector; }
  void SetCritVector(CritHandler handler) override { core_.crit_vector = handler; }

 private:
  MachineCore& core_;
};

DosMachine::DosMachine(HostFs& fs, HostProcess& process, MachineOptions options)
    : core_(fs, process, options) {
  if (auto text = process.Environment("ZSIFT_DOS_VERSION")) {
    if (auto version = ParseVersion(*text)) core_.version = *version;
  }
  crit_ = std::make_unique<CritVectorImpl>(core_);
  // The console side serves the disk side's standard handles and prints
  // for it; at the end it tells what the disk side's searches passed over.
  console_ = std::make_unique<ConsoleSide>(
      core_, [this] { return PassedOverLines(disk_->passed_over()); });
  disk_ = std::make_unique<DiskSide>(core_, *console_);
  // The command tail names host directories by their DOS paths, which the
  // disk side tells.
  const CommandLine command_line = MakeCommandLine(process.Arguments(), core_, *disk_);
  command_line_refused_ = command_line.refused;
  console_->SetCommandTail(command_line.tail);
  if (command_line.text_only) console_->PrintAsText();
  console_->UseExitStatus(command_line.exit_status);
  ReportAtStart(command_line.report);
}

void DosMachine::ReportAtStart(const std::string& command_line_report) {
  std::string lines;
  for (const DriveSettingFault& fault : disk_->drive_setting_faults()) lines += SettingLine(fault);
  if (const auto& mapped = disk_->working_directory_drive()) lines += WorkingDirectoryLine(*mapped);
  lines += command_line_report;
  if (!lines.empty()) console_->ReportToStandardError(lines);
}

DosMachine::~DosMachine() = default;

FileServices& DosMachine::Files() { return *disk_; }
DirectoryServices& DosMachine::Directories() { return *disk_; }
DriveServices& DosMachine::Drives() { return *disk_; }
CritVectorServices& DosMachine::CritVector() { return *crit_; }
ProcessServices& DosMachine::Process() { return *console_; }
VideoServices& DosMachine::Video() { return *console_; }
KeyboardServices& DosMachine::Keyboard() { return *console_; }

Dos& Machine() { return *g_machine; }
void InstallMachine(Dos* machine) { g_machine = machine; }

}  // namespace platform
