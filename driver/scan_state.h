// What the scan keeps for the archive in hand: made by ScanArchives for the
// run, read and written by the disposition of each archive.
#pragma once

#include <cstdint>

#include "console/text.h"

namespace driver {

struct ScanState {
  /// The status of the last library call; one variable serves the scan and
  /// the disposition.
  int16_t Status = 0;
  /// The first directory's path form, "\" and the found name in upper case.
  console::Text ArchivePath;
  /// The name part of ArchivePath in its first NameLength characters.
  console::Text NamePart;
  int16_t NameLength = 0;
  /// 1 once a copy or a deletion of the run has failed.
  int16_t ActionFailed = 0;
};

}  // namespace driver
