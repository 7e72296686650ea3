#include "driver/prepare_directories.h"

#include "console/console.h"
#include "dosfs/dosfs.h"

namespace driver {

using console::Ending;
using console::Text;

void PrepareDirectories(const RunSettings& settings) {
  int16_t exists = 0;

  // The messages name each directory as typed; the tests and the creation
  // get its path form.
  dosfs::DirExists(settings.Directory1Path.view(), exists);
  if (exists == 0) {
    console::PrintText("No such directory: ");
    console::PrintText(settings.Directory1, Ending::kLineEnd);
    console::EndProgram();
  }

  // Delete mode never uses the second directory.
  if (settings.DeleteMode == 1) return;

  dosfs::DirExists(settings.Directory2Path.view(), exists);
  if (exists != 0) return;

  console::PrintText("No such directory: ");
  console::PrintText(settings.Directory2, Ending::kLineEnd);
  const Text answer = console::AskLine("Create it (y/N)");
  if (!(console::UpperCase(answer) == Text("Y"))) console::EndProgram();

  // A test run changes nothing on the disk; the scan then reports what it
  // would have done with the directory that still does not exist.
  if (settings.TestOnly == 1) return;

  int16_t status = 0;
  dosfs::MakeDir(settings.Directory2Path.view(), status);
  if (status == 0) return;
  console::PrintText("DOS Error #");
  console::PrintNumber(status);
  console::PrintText("Making Subdir.", Ending::kLineEnd);
  console::EndProgram();
}

}  // namespace driver
