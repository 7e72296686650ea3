// The driver's stages after the command line.
#pragma once

#include "driver/run_settings.h"

namespace driver {

/// Runs the stages that follow ParseCommandLine with its settings; never
/// returns: the program ends in them.
[[noreturn]] void RunStages(const RunSettings& settings);

}  // namespace driver
