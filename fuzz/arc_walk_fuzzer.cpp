// Any bytes as an ARC archive: the walk of walk_fuzz.h under the ARC layout.
#include <cstddef>
#include <cstdint>

#include "fuzz/walk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzWalk(data, size, fuzz::Layout::kArc);
  return 0;
}
