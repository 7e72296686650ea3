// The driver's first stage: the screen cleared, the banner, the command
// tail split into words, the usage text (and the end) when the tail is
// empty, the switches and the two directory words.
#pragma once

#include "driver/run_settings.h"

namespace driver {

/// Clears the screen, prints the banner and gives the settings read from
/// the command tail; with an empty tail, or a command tail of exactly
/// --help or -h, prints the usage text (for --help followed by a few lines
/// on Linux paths, drives, the exit status and the manual) and ends the
/// program; with exactly --version ends it after the banner.
[[nodiscard]] RunSettings ParseCommandLine();

}  // namespace driver
