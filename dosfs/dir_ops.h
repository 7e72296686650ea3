// Deleting a file, making a directory, and testing whether a directory
// exists.
#pragma once

#include <cstdint>
#include <string_view>

namespace dosfs {

/// Deletes one file (41h). Status 0, DOS's error (2, 3, 5, 32), 19 to 31, or
/// 3 for a name over 79 characters (nothing is deleted). An empty name goes
/// to DOS as it is, and DOS's answer is the status.
void DeleteFile(std::string_view name, int16_t& status);

/// Makes one directory (39h); no intermediate directories. Status as for
/// DeleteFile (5 when the name exists).
void MakeDir(std::string_view name, int16_t& status);

/// -1 when `name` is a directory that can be made current, else 0 (an empty
/// name or one over 79 characters, a drive that does not exist, a file, any
/// failure). The test changes into the directory and back; afterwards the
/// current drive and every drive's current directory are as they were.
void DirExists(std::string_view name, int16_t& result);

/// DirExists with the result as the function's value.
int16_t DirExistsFn(std::string_view name);

}  // namespace dosfs
