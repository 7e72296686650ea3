// The driver's second stage: both directories are checked before the scan,
// and a missing second one may be created.
#pragma once

#include "driver/run_settings.h"

namespace driver {

/// Returns when the scan may begin; otherwise ends the program after its
/// message: the first directory missing, the question answered with
/// anything but Y, or the second directory not made.
void PrepareDirectories(const RunSettings& settings);

}  // namespace driver
