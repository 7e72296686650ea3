// Every name a directory search finds, as the disk side's tests list them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace platform::testing {

/// The names that FindFirst and then FindNext find for `search_name` with
/// `attributes`, in the order found, with the search record at `record`
/// (kSearchRecordSize bytes, the disk transfer area from then on); `error`:
/// the status that ended the search.
inline std::vector<std::string> FoundNames(DirectoryServices& dirs, std::string_view search_name,
                                           uint8_t attributes, DtaAddress record,
                                           uint16_t* error = nullptr) {
  dirs.SetDta(record);
  std::vector<std::string> names;
  DosStatus status = dirs.FindFirst(search_name, attributes);
  while (status.ok()) {
    names.emplace_back(reinterpret_cast<const char*>(record + search_record::kName));
    status = dirs.FindNext();
  }
  if (error != nullptr) *error = status.error();
  return names;
}

}  // namespace platform::testing
