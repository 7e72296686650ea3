// The disk side: what its calls share (the road of host errors, names,
// handles, the log), the directories and the drives.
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

DiskSide::DiskSide(MachineCore& core)
    : core_(core),
      cache_(core.fs, kCacheEntries, kCacheDirectories),
      drives_(core.fs, core.fs.WorkingDirectory(),
              [&core](const std::string& name) { return core.process.Environment(name); }) {
  dta_ = default_dta_.data();
}

DiskSide::~DiskSide() {
  // Handles still open when the machine goes are closed without a commit,
  // after what they hold back has been handed to the host.
  FlushAllPending();
  for (auto& file : files_) {
    if (file) (void)core_.fs.Close(file->fd);
  }
  while (!made_.empty()) ForgetMade(made_.back());
}

void DiskSide::Log(uint16_t function, const std::string& arguments, uint16_t error) {
  core_.log.Add(CallRecord{function, arguments, error});
}

DiskSide::RoadAnswer DiskSide::Road(int host_error, const OpInfo& op, int& retries) {
  return TakeHostError(core_, host_error, op, retries);
}

DiskSide::RoadAnswer DiskSide::VirtualFault(int& fault, const OpInfo& op) {
  if (fault == 0) return {};
  const int host_error = std::exchange(fault, 0);
  int retries = 0;
  RoadAnswer answer = Road(host_error, op, retries);
  // Tried again, the operation that was not needed succeeds.
  if (answer.kind == RoadAnswer::Kind::kRetry) return {};
  return answer;
}

bool DiskSide::IsStale(int host_error, int pass) const {
  return pass == 0 && (host_error == ENOENT || host_error == ENOTDIR);
}

void DiskSide::Forget(const Resolution& where) { cache_.ForgetWithParents(where.directory_path); }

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
  int retries = 0;
  while (true) {
    named.where = drives_.Resolve(parsed.path, cache_);
    if (named.where.status != Resolution::Status::kHostError) break;
    const OpInfo op{named.where.drive, false, {dos_error::kPathNotFound, false}};
    const RoadAnswer answer = Road(named.where.host_error, op, retries);
    if (answer.kind == RoadAnswer::Kind::kRetry) continue;
    named.error = answer.error;
    return named;
  }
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
  HandOverOutput();
  int fault = core_.faults.Check(0x39);
  auto finish = [&](uint16_t error) {
    if (logging()) Log(0x39, std::string(name), error);
    return error == 0 ? DosStatus() : DosStatus::Error(error);
  };
  for (int pass = 0; pass < 2; ++pass) {
    Named named = ResolveName(name, NameUse::kCreate);
    if (named.error != 0) return finish(named.error);
    const Resolution& where = named.where;
    if (where.status == Resolution::Status::kFound) return finish(dos_error::kAccessDenied);
    const OpInfo op{where.drive, true, {dos_error::kPathNotFound, false, dos_error::kAccessDenied}};
    RoadAnswer answer;
    const std::string path = where.HostPath();
    auto made = Host(op, fault, answer, [&] { return core_.fs.MakeDir(path, 0777); });
    if (!made.ok()) {
      if (IsStale(made.error(), pass)) {
        Forget(where);
        continue;
      }
      return finish(answer.error);
    }
    cache_.NoteAdded(where.directory_path, std::string(where.leaf), HostFileType::kDirectory,
                     where.validated);
    return finish(0);
  }
  return finish(dos_error::kPathNotFound);
}

DosStatus DiskSide::ChangeDir(std::string_view name) {
  int fault = core_.faults.Check(0x3B);
  auto finish = [&](uint16_t error) {
    if (logging()) Log(0x3B, std::string(name), error);
    return error == 0 ? DosStatus() : DosStatus::Error(error);
  };
  const DosPathResult parsed = ParseName(name);
  if (parsed.error != 0) return finish(parsed.error);
  const uint8_t drive = parsed.path.drive.value_or(drives_.current());
  if (!drives_.Present(drive)) return finish(dos_error::kInvalidDrive);
  for (int pass = 0; pass < 2; ++pass) {
    Resolution where;
    int retries = 0;
    while (true) {
      where = drives_.Resolve(parsed.path, cache_);
      if (where.status != Resolution::Status::kHostError) break;
      const OpInfo op{drive, false, {dos_error::kPathNotFound, false}};
      const RoadAnswer answer = Road(where.host_error, op, retries);
      if (answer.kind != RoadAnswer::Kind::kRetry) return finish(answer.error);
    }
    if (where.status != Resolution::Status::kFound || where.type == HostFileType::kRegular) {
      return finish(dos_error::kPathNotFound);
    }
    const std::string path = where.HostPath();
    const OpInfo op{drive, false, {dos_error::kPathNotFound, false}};
    RoadAnswer answer;
    auto stat = Host(op, fault, answer, [&] { return core_.fs.Stat(path); });
    if (!stat.ok()) {
      if (IsStale(stat.error(), pass)) {
        Forget(where);
        continue;
      }
      return finish(answer.error);
    }
    if (stat.value().type != HostFileType::kDirectory) return finish(dos_error::kPathNotFound);
    drives_.at(drive).current = where.Components();
    drives_.at(drive).current_known = true;
    return finish(0);
  }
  return finish(dos_error::kPathNotFound);
}

DosResult<std::string> DiskSide::GetCurrentDir(uint8_t drive) {
  int fault = core_.faults.Check(0x47);
  const uint8_t which = drive == 0 ? drives_.current() : static_cast<uint8_t>(drive - 1);
  auto fail = [&](uint16_t error) {
    if (logging()) Log(0x47, "drive=" + std::to_string(drive), error);
    return DosResult<std::string>::Error(error);
  };
  if (!drives_.Present(which)) return fail(dos_error::kInvalidDrive);
  const RoadAnswer answer = VirtualFault(fault, OpInfo{which, false, {}});
  if (answer.kind != RoadAnswer::Kind::kNone) return fail(answer.error);
  // No current directory to tell: answering the root would let a caller
  // that saves and restores it (the directory test) make the root current.
  if (!drives_.at(which).current_known) return fail(dos_error::kPathNotFound);
  std::string path;
  for (const std::string& part : drives_.at(which).current) {
    if (!path.empty()) path.push_back('\\');
    path += part;
  }
  // DOS's area holds 64 bytes: 63 characters and the zero.
  if (path.size() > 63) return fail(dos_error::kPathNotFound);
  told_current_[which] = drives_.at(which).current;
  if (logging()) Log(0x47, "drive=" + std::to_string(drive), 0);
  return path;
}

DtaAddress DiskSide::GetDta() {
  (void)core_.faults.Check(0x2F);
  if (logging()) Log(0x2F, "", 0);
  return dta_;
}

void DiskSide::SetDta(DtaAddress dta) {
  (void)core_.faults.Check(0x1A);
  if (logging()) Log(0x1A, "", 0);
  dta_ = dta;
}

uint8_t DiskSide::GetCurrentDrive() {
  (void)core_.faults.Check(0x19);
  if (logging()) Log(0x19, "", 0);
  return drives_.current();
}

uint8_t DiskSide::SelectDrive(uint8_t drive) {
  (void)core_.faults.Check(0x0E);
  if (logging()) Log(0x0E, "drive=" + std::to_string(drive), 0);
  if (drives_.Present(drive)) drives_.Select(drive);
  return kDriveCount;
}

}  // namespace platform
