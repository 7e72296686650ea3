#include "dosfs/dir_ops.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "dosfs/call_protocol.h"
#include "dosfs/status.h"
#include "platform/dos.h"

namespace dosfs {

namespace {

// The directory test's state for one call.
bool g_failed = false;
uint8_t g_saved_drive = 0;
uint8_t g_test_drive = 0;

// "\" and the test drive's current directory as DOS gives it (at most 63
// characters, the 64th byte is the zero): that directory's path from the
// root, to change back into.
constexpr size_t kDirAreaSize = 64;
std::array<char, 1 + kDirAreaSize> g_dir_save_area{'\\'};

// The test shared by both forms; installs the trap once and writes the
// result before removing it.
void DirectoryTest(std::string_view text, int16_t& result) {
  CritTrapGuard trap;
  g_failed = false;
  if (MakeDosName(text) != DosNameResult::kReady) {
    result = 0;
    return;
  }
  const std::string_view name = DosName();

  platform::DriveServices& drives = platform::Machine().Drives();
  platform::DirectoryServices& dirs = platform::Machine().Directories();
  g_saved_drive = drives.GetCurrentDrive();
  g_test_drive = g_saved_drive;
  if (name.size() >= 2 && name[1] == ':') {
    // A and a are drive 0, B and b drive 1, ... (8-bit arithmetic, as DOS).
    g_test_drive = static_cast<uint8_t>((static_cast<uint8_t>(name[0]) & 31) - 1);
    if (g_test_drive != g_saved_drive) (void)drives.SelectDrive(g_test_drive);
  }

  // Judged by DOS's own answers only: a critical error is kept from the user
  // by the trap, and the test goes by what DOS then reports.
  platform::DosResult<std::string> current =
      dirs.GetCurrentDir(static_cast<uint8_t>(g_test_drive + 1));
  if (!current.ok() || current.value().size() >= kDirAreaSize) {
    // Also a directory too deep for the save area: it could not be put back.
    g_failed = true;
  } else if (!dirs.ChangeDir(name).ok()) {
    g_failed = true;
  } else {
    const std::string& saved = current.value();
    std::copy(saved.begin(), saved.end(), g_dir_save_area.begin() + 1);
    g_dir_save_area[1 + saved.size()] = '\0';
    if (!dirs.ChangeDir(std::string_view(g_dir_save_area.data())).ok()) {
      // The tested directory stays current on the test drive; the saved
      // drive is selected again all the same.
      g_failed = true;
    }
  }
  if (g_test_drive != g_saved_drive) (void)drives.SelectDrive(g_saved_drive);
  result = g_failed ? 0 : -1;
}

}  // namespace

void DeleteFile(std::string_view name, int16_t& status) {
  CritTrapGuard trap;
  if (MakeDosName(name) == DosNameResult::kTooLong) {
    status = status::kPathNotFound;
    return;
  }
  status = DosCallStatus(platform::Machine().Files().Delete(DosName()));
}

void MakeDir(std::string_view name, int16_t& status) {
  CritTrapGuard trap;
  if (MakeDosName(name) == DosNameResult::kTooLong) {
    status = status::kPathNotFound;
    return;
  }
  status = DosCallStatus(platform::Machine().Directories().MakeDir(DosName()));
}

void DirExists(std::string_view name, int16_t& result) { DirectoryTest(name, result); }

int16_t DirExistsFn(std::string_view name) {
  int16_t result = 0;
  DirectoryTest(name, result);
  return result;
}

}  // namespace dosfs
