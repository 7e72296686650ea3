/*
 * Checks the text rules for DOS names and wildcards with tables of inputs and expected answers, no
 * file system behind them. Paths go through ParseDosPath and are compared part by part, the
 * components joined into one string. Wildcards take two steps: MakeSearchPattern builds the
 * 11-character form, which is checked by itself and then handed to MatchesPattern with a name. The
 * tests share no state, so their order does not matter.
 */
#include "platform/disk/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The brackets keep the component boundaries visible: "[A][B]" and "[AB]" differ, and a path
// without components gives an empty string.
std::string Joined(const DosPath& path) {
  std::string out;
  for (auto c : path.components) out.append("[").append(c).append("]");
  return out;
}

TEST(ParseDosPath, Table) {
  struct Case {
    std::string name;
    int drive;  // -1: none
    bool absolute;
    std::string components;
    bool trailing;
  };
  // "C:\" expects no trailing separator: the one after the drive marks the root, and only one
  // after a component counts as trailing. The last row passes its length of 10, since a string
  // made from the literal alone would end at the zero byte and leave the cut untested.
  const std::vector<Case> cases = {
      {"A.ZIP", -1, false, "[A.ZIP]", false},
      {"D:\\DIR\\A.ZIP", 3, true, "[DIR][A.ZIP]", false},
      {"d:/dir/a.zip", 3, true, "[dir][a.zip]", false},
      {"D:SUB", 3, false, "[SUB]", false},
      {"D:", 3, false, "", false},
      {"\\", -1, true, "", false},
      {"C:\\", 2, true, "", false},
      {"..\\X", -1, false, "[..][X]", false},
      {".\\X\\.", -1, false, "[.][X][.]", false},
      {"SUB\\", -1, false, "[SUB]", true},
      {"Z:\\A\\B/C", 25, true, "[A][B][C]", false},
      {"A B.ZIP", -1, false, "[A B.ZIP]", false},        // a blank is the calls' to judge
      {"D:\\IN\\*.ZIP", 3, true, "[IN][*.ZIP]", false},  // and so are the wildcards
      {"D:\\A?\\X", 3, true, "[A?][X]", false},
      {"caf\xe9\\X", -1, false, "[caf\xe9][X]", false},  // bytes above 7Fh are DOS characters
      {std::string("A.ZIP\0JUNK", 10), -1, false, "[A.ZIP]", false},  // up to the zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosPathResult r = ParseDosPath(c.name);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.path.drive.has_value() ? int{*r.path.drive} : -1, c.drive);
    EXPECT_EQ(r.path.absolute, c.absolute);
    EXPECT_EQ(Joined(r.path), c.components);
    EXPECT_EQ(r.path.trailing_separator, c.trailing);
  }
}

TEST(ParseDosPath, RefusesWithPathNotFound) {
  const std::string exactly79(79, 'A');
  const std::string eighty(80, 'A');
  EXPECT_EQ(ParseDosPath(exactly79).error, 0);
  EXPECT_EQ(ParseDosPath(exactly79).path.components.front().size(), 79u);
  // This text is 79 + 1 + 80 = 160 bytes long and still passes, because the cut at the zero byte
  // comes before the length check.
  EXPECT_EQ(ParseDosPath(exactly79 + std::string(1, '\0') + eighty).error, 0);
  // Where two separators follow the start or the drive, the first is taken as the root and the
  // second leaves an empty component. A lone zero byte is an empty name after the cut.
  for (const std::string& name :
       {eighty, std::string(), std::string(1, '\0'), std::string("A\\\\B"), std::string("\\\\A"),
        std::string("C:\\\\")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ParseDosPath(name).error, 3);
  }
}

TEST(ParseDosPath, RefusesCharactersThatDosDoesNotAllowInAName) {
  struct Case {
    std::string name;
    size_t unfit_until;
  };
  // The expected number is one past the last unfit component, so fit ones before it fall inside
  // the range: "A+B\C\D;E\F" gives 3 for "D;E", although "C" is fit.
  const std::vector<Case> cases = {
      {"EE:", 1},  // not a drive: a drive is one letter and ":" at the start
      {"NUL:", 1},        {"D:EE:", 1},      {"D:\\EE:\\", 1},
      {"1:A", 1},         {":", 1},          {"D::", 1},
      {"D:\\IN\\A:B", 2}, {"A+B\\C", 1},     {"A+B\\C\\D;E\\F", 3},
      {"A\"B", 1},        {"A,B", 1},        {"A;B", 1},
      {"A<B", 1},         {"A=B", 1},        {"A>B", 1},
      {"A[B", 1},         {"A]B", 1},        {"A|B", 1},
      {"A\tB", 1},        {"A\x01", 1},      {"A\x1f", 1},
      {"A\x7f", 1},       {"*.ZIP\\A+B", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosPathResult r = ParseDosPath(c.name);
    EXPECT_EQ(r.error, 3);
    EXPECT_EQ(r.unfit_until, c.unfit_until);
  }
  // A refusal for characters still gives the whole path.
  const DosPathResult whole = ParseDosPath("D:\\A+B\\C");
  EXPECT_EQ(whole.path.drive, std::optional<uint8_t>(3));
  EXPECT_TRUE(whole.path.absolute);
  EXPECT_EQ(Joined(whole.path), "[A+B][C]");
  // A refusal of the path's form is not one for characters.
  EXPECT_EQ(ParseDosPath("A+B\\\\C").error, 3);
  // "A+B" first sets the index to 1, and the empty component after it puts it back to 0. The
  // eighty "+" below fail on length before their characters are looked at.
  EXPECT_EQ(ParseDosPath("A+B\\\\C").unfit_until, 0u);
  EXPECT_EQ(ParseDosPath(std::string(80, '+')).unfit_until, 0u);
  EXPECT_EQ(ParseDosPath("A.ZIP").unfit_until, 0u);
}

TEST(IsValidDosName, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"A", true},
      {"FILE_ID.DIZ", true},
      {"12345678.123", true},
      {"lower.zip", true},
      {"MiXeD.Zip", true},
      {"NOEXT", true},
      {"$#!~-@'.{}(", true},
      {"caf\xe9.zip", true},  // bytes above 7Fh are DOS characters
      {"123456789.ZIP", false},
      {"A.ZIPX", false},
      {"A.", false},
      {".A", false},
      {"", false},
      {"A.B.C", false},
      {"A B.ZIP", false},
      {".hidden", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"A*.ZIP", false},
      {"A?.ZIP", false},
  };
  for (const auto& [name, valid] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsValidDosName(name), valid);
  }
  // Each name has a base of three characters, so its length cannot be the reason for the refusal.
  for (char c : std::string("\"*+,/:;<=>?[\\]|")) {
    const std::string name = std::string("A") + c + "B";
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsValidDosName(name));
  }
}

TEST(ChooseEntry, ExactWinsElseTheOnlyFoldedMatch) {
  struct Case {
    std::vector<std::string_view> candidates;
    std::string_view wanted;
    int chosen;  // -1: none
  };
  // In the third row the scan must go on past the folded match at 0 to find the exact one at 1.
  // The bytes of the last row differ by 20h, as the two cases of an ASCII letter do, yet must not
  // fold.
  const std::vector<Case> cases = {
      {{"a.zip"}, "A.ZIP", 0},
      {{"A.ZIP"}, "A.ZIP", 0},
      {{"a.zip", "A.ZIP"}, "A.ZIP", 1},
      {{"a.zip", "A.Zip"}, "a.zip", 0},
      {{"a.zip", "A.Zip"}, "A.ZIP", -1},  // ambiguous: not found
      {{}, "A.ZIP", -1},
      {{"b.zip"}, "A.ZIP", -1},
      {{"\xe9.zip"}, "\xc9.ZIP", -1},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wanted));
    const auto chosen = ChooseEntry(c.candidates, c.wanted);
    EXPECT_EQ(chosen.has_value() ? static_cast<int>(*chosen) : -1, c.chosen);
  }
}

TEST(SearchPattern, Forms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*.ZIP", "????????ZIP"},
      {"*.*", "???????????"},
      {"*", "????????   "},
      {"*.", "????????   "},
      {"a*.z?p", "A???????Z?P"},
      {"A*B.ZIP", "A???????ZIP"},  // after "*" the field is passed over
      {"FILE_ID.DIZ", "FILE_ID DIZ"},
      {"?", "?          "},
  };
  for (const auto& [text, form] : cases) {
    SCOPED_TRACE(text);
    const auto pattern = MakeSearchPattern(text);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(std::string(pattern->begin(), pattern->end()), form);
  }
  // A blank is refused here, though ParseDosPath lets it through for the calls to judge.
  for (const char* text : {"", ".ZIP", "123456789.ZIP", "A.ZIPX", "A.B.C", "A B", "A+B"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(MakeSearchPattern(text).has_value());
  }
}

TEST(SearchPattern, Matching) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  // "A?C" fails on "AC" because the name's form is "AC" and blanks: "?" takes the "C", and the
  // pattern's "C" then meets a blank.
  const std::vector<Case> cases = {
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "a.zip", true},
      {"*.ZIP", "ARCHIVE.ZIP", true},
      {"*.ZIP", "A.ZI", false},
      {"*.ZIP", "A", false},
      {"*.ZIP", "A.ARC", false},
      {"*.*", "A", true},
      {"*.*", "A.B", true},
      {"*", "NOEXT", true},
      {"*", "A.B", false},
      {"*.", "NOEXT", true},
      {"?", "A", true},
      {"?", "AB", false},
      {"???", "AB", true},   // "?" takes no character at the end of a field
      {"A?C", "AC", false},  // but not in the middle
      {"A?C", "ABC", true},
      {"*.Z?", "A.Z", true},
      {"*.Z?", "A.ZI", true},
      {"*.Z?", "A.ZIP", false},
      {"FILE_ID.DIZ", "file_id.diz", true},
      {"FILE_ID.DIZ", "FILE_ID.DI", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.name);
    const auto pattern = MakeSearchPattern(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(MatchesPattern(*pattern, c.name), c.matches);
  }
}

TEST(Folding, OnlyAsciiLetters) {
  EXPECT_EQ(UpperAscii("abc.zip~\xe9"), "ABC.ZIP~\xe9");
  EXPECT_TRUE(EqualFolded("File_Id.Diz", "FILE_ID.DIZ"));
  EXPECT_FALSE(EqualFolded("A", "AB"));
}

}  // namespace
}  // namespace platform
