// A file made by 5Bh as the copy makes its temporary file: a copy, in its
// access, of another file, which is opened for the call only.
#pragma once

#include <string_view>

#include "platform/dos.h"

namespace platform::testing {

inline DosResult<DosHandle> MakeNew(FileServices& files, std::string_view name,
                                    std::string_view like) {
  auto original = files.Open(like, OpenMode::kRead);
  if (!original.ok()) return original;
  auto made = files.CreateNewCopy(name, original.value());
  (void)files.Close(original.value());
  return made;
}

}  // namespace platform::testing
