/*
 * Runs directory preparation, then the scan, which ends the program itself.
 */
#include "driver/stages.h"

#include "driver/prepare_directories.h"
#include "driver/scan_archives.h"

namespace driver {

void RunStages(const RunSettings& settings) {
  PrepareDirectories(settings);
  ScanArchives(settings);
}

}  // namespace driver
