// The DOS file services: every public routine of the library.
#pragma once

#include "dosfs/copy_file.h"
#include "dosfs/dir_ops.h"
#include "dosfs/search.h"
#include "dosfs/split_path.h"
#include "dosfs/status.h"
