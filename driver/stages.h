// The driver's stages after the command line.
#pragma once

namespace driver {

/// Runs the stages that follow ParseCommandLine; the program ends in them.
void RunStages();

}  // namespace driver
