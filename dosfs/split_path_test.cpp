#include "dosfs/split_path.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace dosfs {
namespace {

// The caller's three strings, filled with blanks as the driver fills them,
// and what SplitPath reported.
struct Split {
  std::string drive = std::string(2, ' ');
  std::string directory = std::string(65, ' ');
  std::string name = std::string(12, ' ');
  int16_t drive_length = 99;
  int16_t directory_length = 99;
  int16_t name_length = 99;
};

Split SplitOf(std::string_view path) {
  Split s;
  SplitPath(path, s.drive, s.drive_length, s.directory, s.directory_length, s.name, s.name_length);
  return s;
}

// What a blank-filled string of `width` holds after `part` was written.
std::string Filled(std::string_view part, size_t width) {
  std::string s(part);
  s.resize(width, ' ');
  return s;
}

TEST(SplitPathTest, Table) {
  struct Case {
    const char* path;
    const char* drive;  // "" when absent
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\DIR\\FOO.ZIP", "D", "\\DIR", "FOO.ZIP"},
      {"D:\\DIR\\SUB\\X.ZIP", "D", "\\DIR\\SUB", "X.ZIP"},
      {"D:\\FOO.ZIP", "D", "\\", "FOO.ZIP"},
      {"D:DIR\\FOO.ZIP", "D", "DIR", "FOO.ZIP"},
      {"D:FOO.ZIP", "D", "", "FOO.ZIP"},
      {"DIR\\FOO.ZIP", "", "DIR", "FOO.ZIP"},
      {"..\\X", "", "..", "X"},
      {"\\FOO.ZIP", "", "\\", "FOO.ZIP"},
      {"FOO.ZIP", "", "", "FOO.ZIP"},
      {"D:\\DIR\\", "D", "\\DIR", ""},
      {"D:\\", "D", "\\", ""},
      {"D:", "D", "", ""},
      {"\\", "", "\\", ""},
      {"", "", "", ""},
      // Lower case stays lower case.
      {"d:\\in\\foo.zip", "d", "\\in", "foo.zip"},
      // Several colons: the one before the last backslash, or the last one.
      {"A:B:\\X\\Y", "B", "\\X", "Y"},
      {"A:\\X:Y", "X", "", "Y"},
      // Only the last separator divides; a doubled backslash stays.
      {"D:\\\\X", "D", "\\", "X"},
      {"D:\\A\\\\X", "D", "\\A\\", "X"},
      // A colon in the first position has no drive letter.
      {":FOO", "", "", "FOO"},
      {":\\FOO", "", "\\", "FOO"},
  };
  for (const Case& c : cases) {
    const Split s = SplitOf(c.path);
    const std::string drive = c.drive, directory = c.directory, name = c.name;
    EXPECT_EQ(s.drive_length, drive.size()) << c.path;
    EXPECT_EQ(s.directory_length, directory.size()) << c.path;
    EXPECT_EQ(s.name_length, name.size()) << c.path;
    // Absent parts leave their strings untouched; present ones keep the
    // blanks after them.
    EXPECT_EQ(s.drive, Filled(drive, 2)) << c.path;
    EXPECT_EQ(s.directory, Filled(directory, 65)) << c.path;
    EXPECT_EQ(s.name, Filled(name, 12)) << c.path;
  }
}

TEST(SplitPathTest, ReadsLongPathsWhole) {
  const std::string dir = "\\" + std::string(200, 'D');
  const std::string path = "C:" + dir + "\\NAME.ZIP";
  std::string directory(300, ' ');
  std::string drive(1, ' '), name(12, ' ');
  int16_t dl = 0, dirl = 0, nl = 0;
  SplitPath(path, drive, dl, directory, dirl, name, nl);
  EXPECT_EQ(dirl, dir.size());
  EXPECT_EQ(directory.substr(0, dir.size()), dir);
  EXPECT_EQ(name, "NAME.ZIP    ");
  EXPECT_EQ(drive, "C");
}

TEST(SplitPathTest, NeverWritesPastShortStrings) {
  // Each string lives inside a larger area whose bytes after the span must
  // stay as they were.
  struct Case {
    const char* path;
    size_t drive_room, directory_room, name_room;
    const char* drive;  // what was written, and so reported
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\DIR\\SUB\\LONGNAME.ZIP", 1, 3, 5, "D", "\\DI", "LONGN"},
      {"D:\\DIR\\FOO.ZIP", 0, 0, 0, "", "", ""},
      {"D:\\FOO.ZIP", 1, 1, 7, "D", "\\", "FOO.ZIP"},
      {"FOO.ZIP", 0, 0, 6, "", "", "FOO.ZI"},
  };
  for (const Case& c : cases) {
    std::array<char, 32> drive_area, directory_area, name_area;
    drive_area.fill('#');
    directory_area.fill('#');
    name_area.fill('#');
    int16_t dl = -7, dirl = -7, nl = -7;
    SplitPath(c.path, std::span(drive_area).first(c.drive_room), dl,
              std::span(directory_area).first(c.directory_room), dirl,
              std::span(name_area).first(c.name_room), nl);
    EXPECT_EQ(std::string(drive_area.data(), static_cast<size_t>(dl)), c.drive) << c.path;
    EXPECT_EQ(std::string(directory_area.data(), static_cast<size_t>(dirl)), c.directory) << c.path;
    EXPECT_EQ(std::string(name_area.data(), static_cast<size_t>(nl)), c.name) << c.path;
    for (size_t i = c.drive_room; i < drive_area.size(); ++i) ASSERT_EQ(drive_area[i], '#');
    for (size_t i = c.directory_room; i < directory_area.size(); ++i)
      ASSERT_EQ(directory_area[i], '#');
    for (size_t i = c.name_room; i < name_area.size(); ++i) ASSERT_EQ(name_area[i], '#');
  }
}

}  // namespace
}  // namespace dosfs
