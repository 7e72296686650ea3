// The driver's third stage: every *.ZIP of the first directory is walked
// and judged, and those without a FILE_ID.DIZ member are disposed of.
#pragma once

#include <cstdint>

#include "console/text.h"

namespace driver {

/// What the scan keeps for the archive in hand; the disposition reads it.
struct ScanState {
  /// The status of the last library call; one variable serves the scan and
  /// the disposition.
  int16_t Status = 0;
  /// The first directory's path form, "\" and the found name in upper case.
  console::Text ArchivePath;
  /// The name part of ArchivePath in its first NameLength characters.
  console::Text NamePart;
  int16_t NameLength = 0;
};

/// The scan's state.
ScanState& Scan();

/// Never returns: ends the program once the search yields no further
/// archive, or after "No files matching " when it yields none.
[[noreturn]] void ScanArchives();

}  // namespace driver
