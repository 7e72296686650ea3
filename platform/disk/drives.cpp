#include "platform/disk/drives.h"

#include <cerrno>
#include <span>
#include <utility>

namespace platform {

namespace {

// An absolute host path without doubled or trailing slashes.
std::string NormalHostPath(const std::string& path, const std::string& working_directory) {
  // "." and ".." stay in the path for the host to interpret. With "/" as the working directory,
  // "zips//" becomes "//zips//" and then "/zips".
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') absolute = working_directory + "/" + absolute;
  std::string out;
  for (char c : absolute) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Empty parts are dropped, so "/" gives an empty list, which stands for the root itself.
std::vector<std::string> SplitHostPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsDirectoryLike(HostFileType type) {
  // A link or an entry whose type the listing did not tell is tried as a
  // directory; listing it shows what it is.
  return type == HostFileType::kDirectory || type == HostFileType::kOther ||
         type == HostFileType::kUnknown;
}

// The place of the directory `parts` (host names from the host root) inside
// the directory `root`: what follows the nearest directory on its path that
// is `root`, found by identity, so that a link in the way `root` was named
// does not hide it. None when it lies outside.
std::optional<std::vector<std::string>> PlaceInside(HostFs& fs,
                                                    const std::vector<std::string>& parts,
                                                    const HostStat& root) {
  for (size_t keep = parts.size();; --keep) {
    const auto end = parts.begin() + static_cast<std::ptrdiff_t>(keep);
    auto above = fs.Stat(JoinHostPath("/", std::vector<std::string>(parts.begin(), end)));
    if (above.ok() && SameFile(above.value(), root)) {
      return std::vector<std::string>(end, parts.end());
    }
    if (keep == 0) return std::nullopt;
  }
}

}  // namespace

std::string JoinHostPath(const std::string& root, const std::vector<std::string>& components) {
  size_t size = root.size();
  for (const std::string& c : components) size += c.size() + 1;
  std::string path;
  path.reserve(size);
  path.append(root);
  for (const std::string& c : components) {
    // Root "/" already ends in a slash: with "a" it gives "/a", not "//a".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += c;
  }
  return path;
}

std::string ChildPath(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

void MakeDosKey(std::string& out, uint8_t drive, const std::vector<std::string>& directory,
                std::string_view leaf) {
  out.assign(1, static_cast<char>('A' + drive));
  out.push_back(':');
  for (const std::string& name : directory) {
    out.push_back('\\');
    AppendFolded(out, name);
  }
  out.push_back('\\');
  AppendFolded(out, leaf);
}

std::optional<std::string> ToldCurrentDirectory(const Drive& drive) {
  if (!drive.current_known) return std::nullopt;
  std::string path;
  for (const std::string& part : drive.current) {
    if (part.find('\\') != std::string::npos) return std::nullopt;
    if (!path.empty()) path.push_back('\\');
    path += part;
    if (path.size() > kLongestCurrentDirectory) return std::nullopt;
  }
  return path;
}

std::string Resolution::HostPath() const {
  if (leaf.empty()) return directory_path;
  return ChildPath(directory_path, status == Status::kFound ? std::string_view(host_name) : leaf);
}

std::vector<std::string> Resolution::Components() const {
  std::vector<std::string> components = directory;
  if (!leaf.empty()) components.emplace_back(status == Status::kFound ? host_name : leaf);
  return components;
}

DriveTable::DriveTable(
    HostFs& fs, const std::string& working_directory,
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  using Problem = DriveSettingUnusable::Problem;
  // Without a working directory, taking the root in its place would make a
  // relative name such as ZIPS name /ZIPS, another directory than meant.
  const bool working_directory_known = !working_directory.empty();
  const std::string working = working_directory_known ? NormalHostPath(working_directory, "/") : "";
  drives_[kDriveC].present = true;
  drives_[kDriveC].root.assign(1, '/');
  drives_[kDriveC].current_known = working_directory_known;
  if (working_directory_known) drives_[kDriveC].current = SplitHostPath(working);
  for (uint8_t d = 0; d < kDriveCount; ++d) {
    const std::string variable = std::string("ZSIFT_DRIVE_") + static_cast<char>('A' + d);
    auto value = environment(variable);
    if (!value) continue;
    set_[d] = true;
    DriveSettingUnusable fault{d, *value, "", Problem::kEmpty, 0};
    auto refuse = [&](Problem problem, int host_error = 0) {
      fault.problem = problem;
      fault.host_error = host_error;
      setting_faults_.push_back(fault);
      drives_[d] = Drive{};
    };
    if (value->empty()) {
      refuse(Problem::kEmpty);
      continue;
    }
    if (value->front() != '/' && !working_directory_known) {
      refuse(Problem::kUnknownWorkingDirectory);
      continue;
    }
    fault.host_path = NormalHostPath(*value, working);
    auto root = fs.Stat(fault.host_path);
    if (!root.ok()) {
      const bool missing = root.error() == ENOENT || root.error() == ENOTDIR;
      refuse(missing ? Problem::kMissing : Problem::kUnreachable, root.error());
      continue;
    }
    if (root.value().type != HostFileType::kDirectory) {
      refuse(Problem::kNotADirectory);
      continue;
    }
    Drive& drive = drives_[d];
    drive.present = true;
    drive.root = fault.host_path;
    drive.current.clear();
    drive.current_known = true;
    if (d != kDriveC) continue;
    // C: keeps the working directory as its current directory when that
    // lies inside the mapping, else it starts at its root.
    drive.current_known = working_directory_known;
    if (working_directory_known) {
      drive.current = PlaceInside(fs, SplitHostPath(working), root.value())
                          .value_or(std::vector<std::string>{});
    }
  }
  if (working_directory_known && drives_[kDriveC].present &&
      !ToldCurrentDirectory(drives_[kDriveC])) {
    MapWorkingDirectory(working);
  }
}

void DriveTable::MapWorkingDirectory(const std::string& working) {
  for (int d = kDriveCount - 1; d >= 0; --d) {
    const auto drive = static_cast<uint8_t>(d);
    if (Claimed(drive)) continue;
    Map(drive, working);
    current_ = drive;
    working_drive_ = WorkingDirectoryDrive{drive, working};
    return;
  }
}

void DriveTable::Map(uint8_t drive, std::string root) {
  Drive& mapped = drives_[drive];
  mapped = Drive{};
  mapped.present = true;
  mapped.root = std::move(root);
}

namespace {

// A lookup that failed: a directory on the way missing, or a host error.
void Fail(const DirCache::Lookup& lookup, Resolution& r) {
  if (lookup.error == ENOENT || lookup.error == ENOTDIR) {
    r.status = Resolution::Status::kPathMissing;
  } else {
    r.status = Resolution::Status::kHostError;
    r.host_error = lookup.error;
  }
}

// Walks the directories `parts` down from r.directory below the drive root
// `root`, "." and ".." as DOS takes them: false, with r's status set, where
// the walk ends before its last part.
bool Walk(const std::string& root, std::span<const std::string_view> parts, DirCache& cache,
          Resolution& r) {
  for (const std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!r.directory.empty()) r.directory.pop_back();  // the root's parent is the root
      continue;
    }
    if (HasWildcard(part)) {
      r.status = Resolution::Status::kPathMissing;
      return false;
    }
    auto lookup = cache.Find(JoinHostPath(root, r.directory), part);
    if (lookup.answer == DirCache::Answer::kError) {
      Fail(lookup, r);
      return false;
    }
    if (lookup.answer == DirCache::Answer::kMissing || !IsDirectoryLike(lookup.type)) {
      r.status = Resolution::Status::kPathMissing;
      return false;
    }
    r.directory.push_back(std::move(lookup.name));
  }
  return true;
}

}  // namespace

Resolution DriveTable::Resolve(const DosPath& path, DirCache& cache) const {
  Resolution r;
  r.drive = path.drive.value_or(current_);
  r.trailing_separator = path.trailing_separator;
  if (!Present(r.drive)) {
    r.status = Resolution::Status::kBadDrive;
    return r;
  }
  const Drive& drive = drives_[r.drive];
  if (!path.absolute) {
    if (!drive.current_known) {
      r.status = Resolution::Status::kPathMissing;
      return r;
    }
    r.directory = drive.current;
  }
  const auto& parts = path.components;
  const bool has_leaf = !parts.empty() && parts.back() != "." && parts.back() != "..";
  const size_t walk = has_leaf ? parts.size() - 1 : parts.size();
  if (!Walk(drive.root, std::span(parts).first(walk), cache, r)) return r;
  r.directory_path = JoinHostPath(drive.root, r.directory);
  if (!has_leaf) {
    r.status = Resolution::Status::kFound;
    return r;
  }
  r.leaf = parts.back();
  auto lookup = cache.Find(r.directory_path, r.leaf);
  r.validity = lookup.validity;
  if (lookup.answer == DirCache::Answer::kError) {
    Fail(lookup, r);
    return r;
  }
  if (lookup.answer == DirCache::Answer::kMissing) {
    r.status = Resolution::Status::kMissing;
    return r;
  }
  r.status = Resolution::Status::kFound;
  r.host_name = std::move(lookup.name);
  r.type = lookup.type;
  return r;
}

}  // namespace platform
