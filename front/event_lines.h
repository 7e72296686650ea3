// The one formatter of the machine's events (platform/machine_front.h): the
// lines for standard error that tell of each, with what they name shown by
// report_text.h.
#pragma once

#include <string>

#include "platform/machine_front.h"

namespace front {

/// The lines that tell of `event`, each ending in a line feed: for the
/// entries passed over, one line per directory and pattern (where several
/// searches of it passed over entries, the one that passed over the
/// most), naming the first few; nothing when no search passed over any.
std::string EventLines(const platform::MachineEvent& event);

}  // namespace front
