#include "driver/dispose_archive.h"

#include "console/console.h"
#include "dosfs/dosfs.h"

namespace driver {

using console::Ending;
using console::Text;

namespace {

// A line that reports a failed step with its status; the run then has a
// failed action.
void PrintFailure(const char* message, int16_t status, ScanState& scan) {
  console::PrintText(message);
  console::PrintNumber(status, Ending::kLineEnd);
  scan.ActionFailed = 1;
}

constexpr const char* kCopyFailed = "Copy command failed - source file will not be deleted! ";
constexpr const char* kDeleteFailed = "Delete command failed - file was not deleted! ";

}  // namespace

void DisposeArchive(const RunSettings& settings, ScanState& scan) {
  const Text& source = scan.ArchivePath;
  // The archive keeps its name in the second directory.
  const Text destination = console::Join(console::Join(settings.Directory2Path, "\\"),
                                         console::Left(scan.NamePart, scan.NameLength));

  if (settings.DeleteMode == 0 && settings.TestOnly == 1) {
    console::PrintText("Would have copied ");
    console::PrintText(source);
    console::PrintText(" to ");
    console::PrintText(destination, Ending::kLineEnd);
    return;
  }
  if (settings.DeleteMode == 1 && settings.TestOnly == 1) {
    console::PrintText("Would have Deleted ");
    console::PrintText(source, Ending::kLineEnd);
    return;
  }
  if (settings.DeleteMode == 1) {
    dosfs::DeleteFile(scan.ArchivePath.view(), scan.Status);
    if (scan.Status != 0) {
      PrintFailure(kDeleteFailed, scan.Status, scan);
      return;
    }
    console::PrintText("Deleted ");
    console::PrintText(source, Ending::kLineEnd);
    return;
  }

  // Move: the source is deleted only after a complete copy. A copy onto
  // the archive itself (both words naming one directory) is refused by the
  // copy, so the archive stays.
  dosfs::CopyFile(source.view(), destination.view(), scan.Status);
  if (scan.Status != 0) {
    PrintFailure(kCopyFailed, scan.Status, scan);
    return;
  }
  dosfs::DeleteFile(scan.ArchivePath.view(), scan.Status);
  console::PrintText("Copied ");
  console::PrintText(source);
  console::PrintText(" to ");
  console::PrintText(destination, Ending::kLineEnd);
  if (scan.Status != 0) PrintFailure(kDeleteFailed, scan.Status, scan);
}

}  // namespace driver
