// The disk side's part in making the command line: the DOS path of a host
// directory (its C: path, or the root of a drive mapped onto it), the
// drives the machine maps itself, and the host names typed for directories
// that MakeDir may make.
#include <string>
#include <string_view>
#include <utility>

#include "platform/disk/disk_side.h"
#include "platform/disk/disk_side_internal.h"

namespace platform {

namespace {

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

std::optional<std::string> DiskSide::DosPathOfDirectory(const std::string& path,
                                                        const HostStat& identity, size_t room) {
  // Its C: path: the directory test tells C:'s current directory before it
  // changes into the directory, so that must be possible; and the DOS
  // names, as the program gives them (upper case), must resolve to it.
  const Drive& c = drives_.at(kDriveC);
  const bool current_told = ToldCurrentDirectory(c).has_value();
  const std::optional<std::string_view> below =
      drives_.Present(kDriveC) && current_told ? Below(path, c.root) : std::nullopt;
  if (below) {
    std::string dos = "C:\\";
    bool names_fit = true;
    for (size_t start = 0; start < below->size();) {
      size_t end = below->find('/', start);
      if (end == std::string_view::npos) end = below->size();
      const std::string_view name = below->substr(start, end - start);
      if (!IsValidDosName(name)) {
        names_fit = false;
        break;
      }
      if (dos.back() != '\\') dos.push_back('\\');
      dos += UpperAscii(name);
      start = end + 1;
    }
    if (names_fit && dos.size() + room <= kMaxDosName) {
      const DosPathResult parsed = ParseDosPath(dos);
      const Resolution where =
          parsed.error == 0 ? drives_.Resolve(parsed.path, cache_) : Resolution{};
      if (where.status == Resolution::Status::kFound) {
        auto stat = core_.fs.Stat(where.HostPath());
        if (stat.ok() && stat.value().type == HostFileType::kDirectory &&
            SameFile(stat.value(), identity)) {
          return dos;
        }
      }
    }
  }
  // A drive whose root is the directory.
  for (uint8_t d = 0; d < kDriveCount; ++d) {
    if (!drives_.Present(d)) continue;
    auto root = core_.fs.Stat(drives_.at(d).root);
    if (root.ok() && SameFile(root.value(), identity)) {
      return std::string{static_cast<char>('A' + d), ':', '\\'};
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> DiskSide::MapDrive(const std::string& path) {
  for (int d = kDriveCount - 1; d >= 0; --d) {
    const auto drive = static_cast<uint8_t>(d);
    if (drives_.Claimed(drive)) continue;
    drives_.Map(drive, path);
    ++resolution_changes_;
    return drive;
  }
  return std::nullopt;
}

void DiskSide::KeepTypedName(std::string_view dos_path, std::string typed) {
  const DosPathResult parsed = ParseDosPath(dos_path);
  if (parsed.error != 0) return;
  const Resolution where = drives_.Resolve(parsed.path, cache_);
  if (where.status != Resolution::Status::kMissing || !EqualFolded(where.leaf, typed)) return;
  typed_names_.push_back(TypedName{where.directory_path, UpperAscii(where.leaf), std::move(typed)});
}

}  // namespace platform
