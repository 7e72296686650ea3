// The fate of one archive without FILE_ID.DIZ: moved into the second
// directory, deleted, or only reported in a test run.
#pragma once

#include "driver/run_settings.h"
#include "driver/scan_state.h"

namespace driver {

/// Moves, deletes or reports the archive of the scan in hand, and prints
/// what it did; leaves the status of its last library call in
/// scan.Status; never ends the program or the scan.
void DisposeArchive(const RunSettings& settings, ScanState& scan);

}  // namespace driver
