// Copying a file, keeping its date and time of last change.
#pragma once

#include <cstdint>
#include <string_view>

namespace dosfs {

/// Copies `source` to `target` in 4096-byte chunks and stamps the copy with
/// the source's date and time; an existing file named `target` is replaced.
/// DOS attributes are not carried: the copy is a normal file; on the host it
/// is readable and writable by no one the source keeps out.
///
/// The copy is written under a temporary name in the target's directory (the
/// target's name with the extension "$00" ... "$99", which never matches
/// "*.ZIP"), stamped and closed, and only then renamed onto the target in one
/// step. On any failure the temporary file is closed and deleted, and an
/// existing target is left as it was. The source is never changed.
///
/// Status: 0; -2 empty source name; -3 empty target name; 3 for a name (or
/// the temporary name) over 79 characters; -4 source and target are the same
/// file (refused before anything is created); -1 the target disk is full;
/// 80 when all hundred temporary names exist; else the DOS error of the step
/// that failed (open, date and time, create, read, write, the close of the
/// copy, the rename), or 19 to 31 after a critical error.
void CopyFile(std::string_view source, std::string_view target, int16_t& status);

}  // namespace dosfs
