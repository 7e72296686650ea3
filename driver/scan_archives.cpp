#include "driver/scan_archives.h"

#include <algorithm>

#include "archive/reader.h"
#include "console/console.h"
#include "dosfs/dosfs.h"
#include "driver/dispose_archive.h"
#include "driver/scan_state.h"

namespace driver {

using console::Ending;
using console::Text;

namespace {

// The caller-sized strings the library routines write into.
constexpr int16_t kFoundNameChars = 65;
constexpr int16_t kMemberNameChars = 256;
constexpr int16_t kDriveChars = 2;
constexpr int16_t kDirectoryChars = 65;
constexpr int16_t kNameChars = 12;

}  // namespace

void ScanArchives(const RunSettings& settings) {
  ScanState scan;

  const Text search_name = console::Join(console::Join(settings.Directory1Path, "\\"), "*.ZIP");
  const int16_t attribute = 0;  // ordinary files, read-only ones included
  dosfs::FindFirst(search_name.view(), attribute, scan.Status);
  if (scan.Status != 0) {
    console::PrintText("No files matching ");
    console::PrintText(search_name);
    console::PrintText(" were found in ");
    console::PrintText(settings.Directory1, Ending::kLineEnd);
    console::TellRunEnd(console::RunEnd::kDone);  // nothing to do
    console::EndProgram();
  }

  // Directory1Path and "\\", the start of every archive path.
  const Text path_start = console::Join(settings.Directory1Path, "\\");
  Text found_name = console::Blanks(kFoundNameChars);
  const Text member_pattern = "*.*";
  Text member_name = console::Blanks(kMemberNameChars);
  Text drive_part = console::Blanks(kDriveChars);
  Text directory_part = console::Blanks(kDirectoryChars);
  scan.NamePart = console::Blanks(kNameChars);
  int16_t drive_length = 0;
  int16_t directory_length = 0;
  int16_t length = 0;
  int16_t diz_missing = 1;

  for (;;) {
    dosfs::GetFoundName(found_name.chars(), length);
    scan.ArchivePath =
        console::Join(path_start, console::UpperCase(console::Left(found_name, length)));
    dosfs::SplitPath(scan.ArchivePath.view(), drive_part.chars(), drive_length,
                     directory_part.chars(), directory_length, scan.NamePart.chars(),
                     scan.NameLength);
    console::PrintText(scan.ArchivePath);

    // Every member is compared, also after FILE_ID.DIZ has been seen; an
    // archive that cannot be opened or read yields none and so has no
    // FILE_ID.DIZ.
    archive::ArcOpen(scan.ArchivePath.view(), member_pattern.view(), scan.Status);
    while (scan.Status == 0) {
      archive::ArcGetName(member_name.chars(), length);
      // UpperCase(Left(member_name, length)) compared with "FILE_ID.DIZ",
      // without making the two texts.
      if (console::LeftUpperCaseEquals(member_name, length, "FILE_ID.DIZ")) diz_missing = 0;
      // A fresh text of 256 blanks: the same text, blanked in place where
      // ArcGetName wrote (the characters past its count kept their blanks).
      std::ranges::fill(member_name.chars().first(static_cast<size_t>(
                            std::clamp<int16_t>(length, 0, member_name.length()))),
                        ' ');
      archive::ArcNext(scan.Status);
    }
    // Closed before the disposition copies or deletes the file.
    archive::ArcClose();

    if (diz_missing == 1) {
      console::PrintText(" has no FILE_ID.DIZ", Ending::kLineEnd);
      DisposeArchive(settings, scan);
    } else {
      console::PrintText(" has a FILE_ID.DIZ", Ending::kLineEnd);
    }
    console::PrintText("", Ending::kLineEnd);
    diz_missing = 1;

    dosfs::FindNext(scan.Status);
    if (scan.Status != 0) {
      console::TellRunEnd(scan.ActionFailed == 1 ? console::RunEnd::kActionFailed
                                                 : console::RunEnd::kDone);
      console::EndProgram();
    }
  }
}

}  // namespace driver
