// The resolver: DOS names to host entries, the drives and their current
// directories, the look once more at a name gone, and the DOS paths of host
// directories for the program's front (resolver.h).
#include "platform/disk/resolver.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Listings kept for resolution: names in all listings together, and
// directories.
constexpr size_t kCacheEntries = 1 << 15;
constexpr size_t kCacheDirectories = 64;

// The part of the absolute host path `path` below the drive root `root`
// ("" for the root itself); none when it lies elsewhere.
std::optional<std::string_view> Below(std::string_view path, std::string_view root) {
  if (root == "/") return path.substr(1);
  if (path == root) return std::string_view();
  if (path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

Resolver::Resolver(HostCalls& calls)
    : calls_(calls),
      cache_(calls.fs(), kCacheEntries, kCacheDirectories),
      drives_(calls.fs(), calls.fs().WorkingDirectory(),
              [&calls](const std::string& name) { return calls.process().Environment(name); }) {}

uint16_t Resolver::ResolvePath(const DosPath& path, Resolution& where) {
  int retries = 0;
  while (true) {
    where = drives_.Resolve(path, cache_);
    if (where.status != Resolution::Status::kHostError) return 0;
    const HostErrorOp op = HostErrorOp::LookingUp(where.drive);
    const HostErrorAnswer answer = calls_.TakeError(where.host_error, op, retries);
    if (answer.kind != HostErrorAnswer::Kind::kRetry) return answer.error;
  }
}

DosPathResult Resolver::Parse(std::string_view name) const {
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

Resolver::Named Resolver::Resolve(std::string_view name, NameUse use) {
  Named named;
  const DosPathResult parsed = Parse(name);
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

// Directories and drives.

DosStatus Resolver::ChangeDir(std::string_view name) {
  const DosPathResult parsed = Parse(name);
  if (parsed.error != 0) return StatusOf(parsed.error);
  const uint8_t drive = parsed.path.drive.value_or(drives_.current());
  if (!drives_.Present(drive)) return StatusOf(dos_error::kInvalidDrive);
  return LookingAgainIfGone<DosStatus>([&](LookAgain look) -> OrGone<DosStatus> {
    Resolution where;
    if (const uint16_t error = ResolvePath(parsed.path, where)) return StatusOf(error);
    if (where.status != Resolution::Status::kFound || where.type == HostFileType::kRegular) {
      return StatusOf(dos_error::kPathNotFound);
    }
    const std::string path = where.HostPath();
    const HostErrorOp op = HostErrorOp::LookingUp(drive);
    auto stat = calls_.Make(op, [&] { return calls_.fs().Stat(path); });
    if (!stat.ok()) {
      if (look == LookAgain::kMay && IsGone(stat.error())) return Gone{where.directory_path};
      return StatusOf(stat.answer.error);
    }
    if (stat.value().type != HostFileType::kDirectory) return StatusOf(dos_error::kPathNotFound);
    drives_.at(drive).current = where.Components();
    drives_.at(drive).current_known = true;
    ++changes_;
    return StatusOf(0);
  });
}

DosResult<std::string> Resolver::CurrentDir(uint8_t drive) {
  const uint8_t which = drive == 0 ? drives_.current() : static_cast<uint8_t>(drive - 1);
  if (!drives_.Present(which)) return DosResult<std::string>::Error(dos_error::kInvalidDrive);
  // No current directory to tell: answering the root would let a caller
  // that saves and restores it (the directory test) make the root current.
  // Nor one deeper than DOS's area holds (64 bytes: 63 characters and the
  // zero), or one that would be named again as another.
  std::optional<std::string> path = ToldCurrentDirectory(drives_.at(which));
  if (!path) return DosResult<std::string>::Error(dos_error::kPathNotFound);
  if (told_current_[which] != drives_.at(which).current) {
    told_current_[which] = drives_.at(which).current;
    ++changes_;
  }
  return std::move(*path);
}

void Resolver::SelectDrive(uint8_t drive) {
  if (drives_.Present(drive) && drive != drives_.current()) {
    drives_.Select(drive);
    ++changes_;
  }
}

std::string Resolver::NameToMake(const Resolution& where) const {
  // A directory whose name was typed on the command line as a host path
  // gets that spelling; any other gets the name as DOS gave it.
  for (const TypedName& typed : typed_names_) {
    if (typed.directory_path == where.directory_path && EqualFolded(typed.dos_name, where.leaf)) {
      return typed.typed;
    }
  }
  return std::string(where.leaf);
}

// The DOS paths of host directories, for the program's front.

std::optional<std::string> Resolver::DosPathOfDirectory(const std::string& path,
                                                        const HostStat& identity, size_t room) {
  if (std::optional<std::string> dos = CPathOf(path, identity, room)) return dos;
  // A drive whose root is the directory.
  for (uint8_t d = 0; d < kDriveCount; ++d) {
    if (!drives_.Present(d)) continue;
    auto root = calls_.fs().Stat(drives_.at(d).root);
    if (root.ok() && SameFile(root.value(), identity)) {
      return std::string{static_cast<char>('A' + d), ':', '\\'};
    }
  }
  return std::nullopt;
}

std::optional<std::string> Resolver::CPathOf(const std::string& path, const HostStat& identity,
                                             size_t room) {
  // The directory test tells C:'s current directory before it changes into
  // the directory, so that must be possible; and the DOS names, as the
  // program gives them (upper case), must resolve to it.
  const Drive& c = drives_.at(kDriveC);
  const bool current_told = ToldCurrentDirectory(c).has_value();
  const std::optional<std::string_view> below =
      drives_.Present(kDriveC) && current_told ? Below(path, c.root) : std::nullopt;
  if (!below) return std::nullopt;
  std::string dos = "C:\\";
  for (size_t start = 0; start < below->size();) {
    size_t end = below->find('/', start);
    if (end == std::string_view::npos) end = below->size();
    const std::string_view name = below->substr(start, end - start);
    if (!IsValidDosName(name)) return std::nullopt;
    if (dos.back() != '\\') dos.push_back('\\');
    dos += UpperAscii(name);
    start = end + 1;
  }
  if (dos.size() + room > kMaxDosName) return std::nullopt;
  const DosPathResult parsed = ParseDosPath(dos);
  const Resolution where = parsed.error == 0 ? drives_.Resolve(parsed.path, cache_) : Resolution{};
  if (where.status != Resolution::Status::kFound) return std::nullopt;
  auto stat = calls_.fs().Stat(where.HostPath());
  if (!stat.ok() || stat.value().type != HostFileType::kDirectory ||
      !SameFile(stat.value(), identity)) {
    return std::nullopt;
  }
  return dos;
}

std::optional<uint8_t> Resolver::MapDrive(const std::string& path) {
  for (int d = kDriveCount - 1; d >= 0; --d) {
    const auto drive = static_cast<uint8_t>(d);
    if (drives_.Claimed(drive)) continue;
    drives_.Map(drive, path);
    ++changes_;
    return drive;
  }
  return std::nullopt;
}

void Resolver::KeepTypedName(std::string_view dos_path, std::string typed) {
  const DosPathResult parsed = ParseDosPath(dos_path);
  if (parsed.error != 0) return;
  const Resolution where = drives_.Resolve(parsed.path, cache_);
  if (where.status != Resolution::Status::kMissing || !EqualFolded(where.leaf, typed)) return;
  typed_names_.push_back(TypedName{where.directory_path, UpperAscii(where.leaf), std::move(typed)});
}

}  // namespace platform
