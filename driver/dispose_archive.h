// The fate of one archive without FILE_ID.DIZ: moved into the second
// directory, deleted, or only reported in a test run.
#pragma once

namespace driver {

/// Moves, deletes or reports the archive of the scan in hand, and prints
/// what it did; never ends the program or the scan.
void DisposeArchive();

}  // namespace driver
