// The entry the directory search showed last, and its hand-over to the open
// that follows: the search's stat of it stands for the file's state at that
// open, and, while nothing a resolution reads has changed since it was
// shown, an open by the name it was shown under opens it without resolving
// that name again. The names are built in place, the directory's part kept
// from the entry the same search showed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace platform {

class FoundEntry {
 public:
  /// The epoch of an entry whose name must be resolved again.
  static constexpr uint64_t kNoEpoch = ~uint64_t{0};

  /// The host path of the entry `host_name` of the directory (host path)
  /// `directory` that search `search_id` reads, whose shown names start
  /// with `dos_prefix` (the search name's directory part, as given) and
  /// `key_prefix` (the directory's canonical DOS name). Until Show, the
  /// entry is not shown.
  const std::string& Look(uint32_t search_id, const std::string& directory,
                          std::string_view dos_prefix, std::string_view key_prefix,
                          std::string_view host_name);
  /// The entry looked at is shown, under `shown` (its name in upper case),
  /// with the search's stat of it, its type as listed and its drive; its
  /// name resolves to it while the resolution epoch is `epoch` (kNoEpoch:
  /// not known).
  void Show(const HostStat& stat, std::string_view shown, HostFileType type, uint8_t drive,
            uint64_t epoch);

  /// Whether an open by `name`, at resolution epoch `epoch`, opens the entry
  /// without resolving the name.
  bool TakesName(std::string_view name, uint64_t epoch) const {
    return unused_ && epoch_ != kNoEpoch && epoch_ == epoch && name == dos_name_;
  }
  /// Whether `path`, which a name just resolved to, is the entry shown and
  /// not opened since.
  bool IsAt(const std::string& path) const { return unused_ && path == path_; }
  /// Whether `name` is the name it was shown under and resolved to it
  /// (`path`), shown and not opened since.
  bool ShownUnder(std::string_view name, const std::string& path) const {
    return IsAt(path) && name == dos_name_;
  }
  /// An open took it: the search's stat serves one open only.
  void Used() {
    unused_ = false;
    epoch_ = kNoEpoch;
  }

  const std::string& path() const { return path_; }
  const HostStat& stat() const { return stat_; }
  const std::string& dos_name() const { return dos_name_; }
  /// Its canonical DOS name (MakeDosKey).
  const std::string& key() const { return key_; }
  HostFileType type() const { return type_; }
  uint8_t drive() const { return drive_; }
  /// The search that showed it (0: none).
  uint32_t search_id() const { return search_id_; }

 private:
  bool unused_ = false;  // shown, and not opened since
  std::string path_;
  HostStat stat_;
  std::string dos_name_;
  std::string key_;
  HostFileType type_ = HostFileType::kUnknown;
  uint8_t drive_ = 0;
  uint64_t epoch_ = kNoEpoch;
  // The search whose directory `path_`, `dos_name_` and `key_` start with,
  // and the lengths of those parts.
  uint32_t search_id_ = 0;
  size_t directory_length_ = 0;
  size_t dos_prefix_length_ = 0;
  size_t key_prefix_length_ = 0;
};

}  // namespace platform
