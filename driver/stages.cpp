#include "driver/stages.h"

#include "driver/prepare_directories.h"
#include "driver/scan_archives.h"

namespace driver {

void RunStages() {
  PrepareDirectories();
  ScanArchives();
}

}  // namespace driver
