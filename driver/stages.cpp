#include "driver/stages.h"

#include "console/program.h"

namespace driver {

// FIXME: PrepareDirectories, then ScanArchives, go here; until they exist
// the program ends after the command line.
void RunStages() { console::EndProgram(); }

}  // namespace driver
