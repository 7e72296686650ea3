// The driver's third stage: every *.ZIP of the first directory is walked
// and judged, and those without a FILE_ID.DIZ member are disposed of.
#pragma once

#include "driver/run_settings.h"

namespace driver {

/// Never returns: ends the program once the search yields no further
/// archive, or after "No files matching " when it yields none. The scan's
/// state lives here for the run; each archive without FILE_ID.DIZ goes to
/// DisposeArchive with it.
[[noreturn]] void ScanArchives(const RunSettings& settings);

}  // namespace driver
