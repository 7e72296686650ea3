// The fate of one archive without FILE_ID.DIZ: moved into the second
// directory, deleted, or only reported in a test run.
#pragma once

#include "driver/run_settings.h"
#include "driver/scan_state.h"

namespace driver {

/// Moves, deletes or reports the archive of the scan in hand, and prints
/// what it did; leaves the status of its last library call in
/// scan.Status; never ends the program or the scan. Never made part of the
/// scan's loop, which runs faster without it (about 70 instructions per
/// small archive).
[[gnu::noinline]] void DisposeArchive(const RunSettings& settings, ScanState& scan);

}  // namespace driver
