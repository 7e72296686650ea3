/*
 * Remembers made files by DOS name, each record owning its directory descriptor, with a process
 * cleanup registered until EndRemoval or Forget withdraws it.
 */
#include "platform/disk/made_files.h"

#include <algorithm>

#include "platform/disk/names.h"

namespace platform {

MadeFiles::~MadeFiles() {
  while (!files_.empty()) Forget(files_.back());
}

void MadeFiles::Take(File file) {
  process_.AddCleanup(file.dir_fd, file.name);
  files_.push_back(std::move(file));
}

MadeFiles::File* MadeFiles::Find(std::string_view dos_name) {
  if (files_.empty()) return nullptr;
  const std::string wanted = NormalDosName(dos_name);
  for (File& file : files_) {
    if (file.dos_name == wanted) return &file;
  }
  return nullptr;
}

// The record and its open descriptor stay until Forget.
void MadeFiles::EndRemoval(const File& file) { process_.RemoveCleanup(file.dir_fd, file.name); }

void MadeFiles::Forget(const File& file) {
  // Copied first, since `file` may be an element of files_, which the erase destroys before the
  // close.
  const int dir_fd = file.dir_fd;
  process_.RemoveCleanup(dir_fd, file.name);
  std::erase_if(files_, [dir_fd](const File& f) { return f.dir_fd == dir_fd; });
  (void)fs_.Close(dir_fd);
}

}  // namespace platform
