// The disk side: what its calls share (taking a host error, resolving a
// DOS name to a host path), the directories and the drives. The handle
// file services are in files.cpp, deleting and renaming in changes.cpp,
// the directory search in search.cpp.
#include "platform/disk/disk_side.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/disk/disk_side_internal.h"

namespace platform {

namespace {

// Listings kept for resolution: names in all listings together, and
// directories.
constexpr size_t kCacheEntries = 1 << 15;
constexpr size_t kCacheDirectories = 64;

}  // namespace

DiskSide::DiskSide(MachineCore& core, StandardHandles& standard)
    : core_(core),
      standard_(standard),
      calls_(core, standard),
      cache_(core.fs, kCacheEntries, kCacheDirectories),
      drives_(core.fs, core.fs.WorkingDirectory(),
              [&core](const std::string& name) { return core.process.Environment(name); }),
      handles_(calls_, records_),
      made_(core.fs, core.process) {
  dta_ = default_dta_.data();
}

DiskSide::~DiskSide() = default;

HostErrorAnswer DiskSide::TakeError(int host_error, const OpInfo& op, int& retries) {
  return TakeHostError(core_, host_error, op, retries);
}

uint16_t DiskSide::ResolvePath(const DosPath& path, Resolution& where) {
  int retries = 0;
  while (true) {
    where = drives_.Resolve(path, cache_);
    if (where.status != Resolution::Status::kHostError) return 0;
    const OpInfo op = OpInfo::LookingUp(where.drive);
    const HostErrorAnswer answer = TakeError(where.host_error, op, retries);
    if (answer.kind != HostErrorAnswer::Kind::kRetry) return answer.error;
  }
}

DosPathResult DiskSide::ParseName(std::string_view name) const {
  DosPathResult parsed = ParseDosPath(name);
  if (parsed.unfit_until == 0 || !parsed.path.absolute) return parsed;
  const uint8_t drive = parsed.path.drive.value_or(drives_.current());
  if (!drives_.Present(drive)) return parsed;
  const std::vector<std::string>& told = told_current_[drive];
  if (parsed.unfit_until > told.size()) return parsed;
  for (size_t i = 0; i < parsed.unfit_until; ++i) {
    if (parsed.path.components[i] != told[i]) return parsed;
  }
  parsed.error = 0;
  parsed.unfit_until = 0;
  return parsed;
}

DiskSide::Named DiskSide::ResolveName(std::string_view name, NameUse use) {
  Named named;
  const DosPathResult parsed = ParseName(name);
  if (parsed.error != 0) {
    named.error = parsed.error;
    return named;
  }
  named.error = ResolvePath(parsed.path, named.where);
  if (named.error != 0) return named;
  const Resolution& where = named.where;
  switch (where.status) {
    case Resolution::Status::kBadDrive:
    case Resolution::Status::kPathMissing:
      named.error = dos_error::kPathNotFound;
      return named;
    default:
      break;
  }
  if (where.leaf.empty()) {
    // The name is a directory itself (a root, "." or ".."); it exists.
    named.error = dos_error::kAccessDenied;
    return named;
  }
  if (where.trailing_separator) {
    named.error = dos_error::kPathNotFound;
    return named;
  }
  if (HasWildcard(where.leaf)) {
    named.error = use == NameUse::kExisting ? dos_error::kFileNotFound : dos_error::kPathNotFound;
    return named;
  }
  if (where.status == Resolution::Status::kMissing && use == NameUse::kExisting) {
    named.error = dos_error::kFileNotFound;
  }
  return named;
}

// Directories.

DosStatus DiskSide::MakeDir(std::string_view name) {
  WriteOutputNow();
  return LookingAgainIfGone<DosStatus>([&](bool may_look_again) -> OrGone<DosStatus> {
    Named named = ResolveName(name, NameUse::kCreate);
    if (named.error != 0) return StatusOf(named.error);
    const Resolution& where = named.where;
    if (where.status == Resolution::Status::kFound) return StatusOf(dos_error::kAccessDenied);
    const OpInfo op = OpInfo::Making(where.drive);
    // A directory whose name was typed on the command line as a host path
    // gets that spelling; any other gets the name as DOS gave it.
    std::string made_name(where.leaf);
    for (const TypedName& typed : typed_names_) {
      if (typed.directory_path == where.directory_path && EqualFolded(typed.dos_name, made_name)) {
        made_name = typed.typed;
        break;
      }
    }
    const std::string path = ChildPath(where.directory_path, made_name);
    auto made = Host(op, [&] { return core_.fs.MakeDir(path, 0777); });
    if (!made.ok()) {
      if (may_look_again && IsGone(made.error())) return Gone{where.directory_path};
      return StatusOf(made.answer.error);
    }
    cache_.NoteAdded(where.directory_path, std::move(made_name), HostFileType::kDirectory,
                     where.validated);
    return StatusOf(0);
  });
}

DosStatus DiskSide::ChangeDir(std::string_view name) {
  const DosPathResult parsed = ParseName(name);
  if (parsed.error != 0) return StatusOf(parsed.error);
  const uint8_t drive = parsed.path.drive.value_or(drives_.current());
  if (!drives_.Present(drive)) return StatusOf(dos_error::kInvalidDrive);
  return LookingAgainIfGone<DosStatus>([&](bool may_look_again) -> OrGone<DosStatus> {
    Resolution where;
    if (const uint16_t error = ResolvePath(parsed.path, where)) return StatusOf(error);
    if (where.status != Resolution::Status::kFound || where.type == HostFileType::kRegular) {
      return StatusOf(dos_error::kPathNotFound);
    }
    const std::string path = where.HostPath();
    const OpInfo op = OpInfo::LookingUp(drive);
    auto stat = Host(op, [&] { return core_.fs.Stat(path); });
    if (!stat.ok()) {
      if (may_look_again && IsGone(stat.error())) return Gone{where.directory_path};
      return StatusOf(stat.answer.error);
    }
    if (stat.value().type != HostFileType::kDirectory) return StatusOf(dos_error::kPathNotFound);
    drives_.at(drive).current = where.Components();
    drives_.at(drive).current_known = true;
    ++resolution_changes_;
    return StatusOf(0);
  });
}

DosResult<std::string> DiskSide::GetCurrentDir(uint8_t drive) {
  const uint8_t which = drive == 0 ? drives_.current() : static_cast<uint8_t>(drive - 1);
  if (!drives_.Present(which)) return DosResult<std::string>::Error(dos_error::kInvalidDrive);
  // No current directory to tell: answering the root would let a caller
  // that saves and restores it (the directory test) make the root current.
  if (!drives_.at(which).current_known)
    return DosResult<std::string>::Error(dos_error::kPathNotFound);
  std::string path;
  for (const std::string& part : drives_.at(which).current) {
    if (!path.empty()) path.push_back('\\');
    path += part;
  }
  // DOS's area holds 64 bytes: 63 characters and the zero.
  if (path.size() > 63) return DosResult<std::string>::Error(dos_error::kPathNotFound);
  if (told_current_[which] != drives_.at(which).current) {
    told_current_[which] = drives_.at(which).current;
    ++resolution_changes_;
  }
  return path;
}

DtaAddress DiskSide::GetDta() { return dta_; }

void DiskSide::SetDta(DtaAddress dta) { dta_ = dta; }

uint8_t DiskSide::GetCurrentDrive() { return drives_.current(); }

uint8_t DiskSide::SelectDrive(uint8_t drive) {
  if (drives_.Present(drive) && drive != drives_.current()) {
    drives_.Select(drive);
    ++resolution_changes_;
  }
  return kDriveCount;
}

}  // namespace platform
