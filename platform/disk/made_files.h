// The files made by 5Bh that are not yet renamed or deleted. Each keeps the
// directory it was made in open, so that it is renamed, deleted and
// committed there whatever that directory's path leads to later; and each
// is registered for removal by a signal that ends the program, until its
// rename or deletion ends that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace platform {

class MadeFiles {
 public:
  struct File {
    std::string path;            // the host path it was made under
    std::string directory_path;  // the host path of its directory then
    std::string name;            // its host name in that directory
    std::string dos_name;        // the DOS name it was made under (NormalDosName)
    std::string dos_dir;         // that name's directory part (DosDirectoryOf)
    std::string key_prefix;      // the canonical DOS name of the directory (MakeDosKey)
    int dir_fd = -1;             // the directory, held open
    uint8_t drive = 0;
  };

  /// Made files held at once; a file made beyond is neither held nor
  /// registered.
  static constexpr size_t kCapacity = 8;

  MadeFiles(HostFs& fs, HostProcess& process) : fs_(fs), process_(process) {}
  /// Every directory still held is closed and every registration ended.
  ~MadeFiles();
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;

  bool full() const { return files_.size() >= kCapacity; }
  /// Takes a file just made in the directory open as `file.dir_fd` (that
  /// descriptor is then this table's) and registers it for removal by a
  /// signal. The caller makes and takes it with signals deferred, as one
  /// step.
  void Take(File file);
  /// The made file that `dos_name` names: the same DOS name, whatever the
  /// case of its letters and its separators.
  File* Find(std::string_view dos_name);
  /// The file is gone from under its made name (renamed): a signal no
  /// longer removes that name.
  void EndRemoval(const File& file);
  /// The file is done with: its registration ends and its directory is
  /// closed.
  void Forget(const File& file);

 private:
  HostFs& fs_;
  HostProcess& process_;
  std::vector<File> files_;
};

}  // namespace platform
