/*
 * Builds a search entry's path and names in reused strings, cutting each back to its directory
 * part before appending the next name; Look begins an entry and Show completes it.
 */
#include "platform/disk/found_entry.h"

namespace platform {

const std::string& FoundEntry::Look(uint32_t search_id, const std::string& directory,
                                    std::string_view dos_prefix, std::string_view key_prefix,
                                    std::string_view host_name) {
  // Searches need ids that differ from each other and from the initial 0, else the directory parts
  // already held are kept.
  if (search_id_ != search_id) {
    path_.assign(directory);
    if (path_.empty() || path_.back() != '/') path_.push_back('/');
    directory_length_ = path_.size();
    dos_name_.assign(dos_prefix);
    dos_prefix_length_ = dos_prefix.size();
    key_.assign(key_prefix);
    key_prefix_length_ = key_prefix.size();
    search_id_ = search_id;
  }
  path_.resize(directory_length_);
  path_.append(host_name);
  // Until Show, path_ names the new entry while stat_ and dos_name_ still belong to the one
  // before, so no open may take it.
  unused_ = false;
  return path_;
}

void FoundEntry::Show(const HostStat& stat, std::string_view shown, HostFileType type,
                      uint8_t drive, uint64_t epoch) {
  stat_ = stat;
  dos_name_.resize(dos_prefix_length_);
  dos_name_.append(shown);
  key_.resize(key_prefix_length_);
  key_.append(shown);
  type_ = type;
  drive_ = drive;
  epoch_ = epoch;
  unused_ = true;
}

}  // namespace platform
