// The one formatter of the machine's events: the words of each line, what
// a name shows quoted and escaped, and how the entries passed over by
// several searches come to one line per directory and pattern.
#include "front/event_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace front {
namespace {

using platform::DriveMapped;
using platform::DriveSettingUnusable;
using platform::EntriesPassedOver;
using platform::FileKept;
using platform::FileLeftAside;
using platform::FilePutBack;
using platform::MachineEvent;

TEST(EventLinesTest, EachEventIsOneLineThatNamesWhatItIsAbout) {
  using Problem = DriveSettingUnusable::Problem;
  struct Case {
    MachineEvent event;
    const char* lines;
  };
  const Case cases[] = {
      {DriveSettingUnusable{4, "/srv/nodiz", "/srv/nodiz", Problem::kMissing, ENOENT},
       "zsift: ZSIFT_DRIVE_E=\"/srv/nodiz\": no such directory; drive E: does not exist\n"},
      {DriveSettingUnusable{12, "", "", Problem::kEmpty, 0},
       "zsift: ZSIFT_DRIVE_M=\"\": empty, names no directory; drive M: does not exist\n"},
      {DriveSettingUnusable{3, "in", "/home/tom/in", Problem::kNotADirectory, 0},
       "zsift: ZSIFT_DRIVE_D=\"in\" (\"/home/tom/in\"): not a directory; drive D: does not "
       "exist\n"},
      {DriveSettingUnusable{3, "/locked/in", "/locked/in", Problem::kUnreachable, EACCES},
       "zsift: ZSIFT_DRIVE_D=\"/locked/in\": cannot be examined: Permission denied; drive D: "
       "does not exist\n"},
      {DriveSettingUnusable{3, "in", "", Problem::kUnknownWorkingDirectory, 0},
       "zsift: ZSIFT_DRIVE_D=\"in\": a relative path, and the working directory cannot be told; "
       "drive D: does not exist\n"},
      {DriveMapped{25, "/srv/bbs/uploads"}, "zsift: /srv/bbs/uploads is drive Z:\n"},
      {DriveMapped{24, "/srv/my uploads"}, "zsift: \"/srv/my uploads\" is drive Y:\n"},
      {FileKept{"/d", "a.zip", "a.zip.zsift-kept", FileKept::Why::kTakenMeanwhile},
       "zsift: /d/a.zip was not deleted, and another file took its name meanwhile: it is kept as "
       "/d/a.zip.zsift-kept\n"},
      {FileKept{"/", "a.zip", "a.zip.zsift-kept-2", FileKept::Why::kTakenSinceKilled},
       "zsift: /a.zip, left set aside by a run that was killed, cannot go back under its name, "
       "which another file has taken: it is kept as /a.zip.zsift-kept-2\n"},
      {FilePutBack{"/d", "a.zip"},
       "zsift: /d/a.zip, left set aside by a run that was killed, is back under its name\n"},
      {FileLeftAside{"/d", "a.zip", ".zsift-deleting-7-1-a.zip"},
       "zsift: /d/a.zip could not go back under its name: it is left as "
       "/d/.zsift-deleting-7-1-a.zip, which the next run over that directory puts back\n"},
      {EntriesPassedOver{}, ""},
      // A planted name cannot forge a line or drive the terminal.
      {FilePutBack{"/d", "x.zip\nzsift: Deleted \x1b[2J"},
       "zsift: \"/d/x.zip\\x0Azsift: Deleted \\x1B[2J\", left set aside by a run that was "
       "killed, is back under its name\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventLines(c.event), c.lines);
}

// A value or a name that could break the line or hide the quotes shows its
// bytes as escapes.
TEST(EventLinesTest, WhatCouldBreakALineIsShownEscaped) {
  const DriveSettingUnusable setting{3, "/new\tline\n\"q\"\\", "/new\tline\n\"q\"\\",
                                     DriveSettingUnusable::Problem::kMissing, ENOENT};
  EXPECT_EQ(EventLines(setting),
            "zsift: ZSIFT_DRIVE_D=\"/new\\x09line\\x0A\\\"q\\\"\\\\\": no such directory; drive "
            "D: does not exist\n");
  EntriesPassedOver passed;
  passed.searches.push_back({"/d/my zips", "*.ZIP", 1, {"tab\t.zip"}});
  EXPECT_EQ(EventLines(passed),
            "zsift: passed over 1 file matching *.ZIP in \"/d/my zips\", whose name DOS cannot "
            "show: \"tab\\x09.zip\"\n");
}

// One line per directory and pattern: where several searches of it passed
// over entries, the one that passed over most; the names it kept, and how
// many more there were.
TEST(EventLinesTest, EntriesPassedOverAreOneLinePerDirectoryAndPattern) {
  EntriesPassedOver passed;
  passed.searches.push_back({"/d", "*.ZIP", 2, {"a b.zip", "TWIN.zip"}});
  passed.searches.push_back({"/e", "*.ZIP", 1, {"long-name.zip"}});
  passed.searches.push_back({"/d", "*.ZIP", 5, {"a b.zip", "TWIN.zip", "twin.ZIP"}});
  passed.searches.push_back({"/d", "*.TXT", 1, {"read me.txt"}});
  passed.searches.push_back({"/d", "*.ZIP", 4, {"x.zip"}});
  EXPECT_EQ(EventLines(passed),
            "zsift: passed over 5 files matching *.ZIP in /d, whose names DOS cannot show: "
            "\"a b.zip\", \"TWIN.zip\", \"twin.ZIP\" and 2 more\n"
            "zsift: passed over 1 file matching *.ZIP in /e, whose name DOS cannot show: "
            "\"long-name.zip\"\n"
            "zsift: passed over 1 file matching *.TXT in /d, whose name DOS cannot show: "
            "\"read me.txt\"\n");
}

}  // namespace
}  // namespace front
