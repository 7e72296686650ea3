#include <gtest/gtest.h>

#include <string>

#include "archive/reader_state.h"

namespace archive {
namespace {

using namespace std::string_literals;

TEST(ArcMatchNameTest, PatternAgainstName) {
  struct Case {
    std::string pattern;
    std::string name;
    bool match;
  };
  const Case cases[] = {
      // "*.*" takes every name, an empty one included.
      {"*.*", "FILE_ID.DIZ", true},
      {"*.*", "", true},
      {"*.*", "README", true},
      {"*.*", "DOCS/README.TXT", true},
      {"*.*", "a.b.c", true},
      // Other patterns whose every field position is '*' take every name too.
      {"*.***", "", true},
      {"********.*", "A.TXT", true},
      {"*.*X", "ABC", true},
      // One '?' before the '*' wants a character there.
      {"?*.*", "", false},
      {"?*.*", "A", true},
      {"*.?*", "A", false},
      // A single asterisk, with or without a dot: names without an extension.
      {"*", "README", true},
      {"*", "A.TXT", false},
      {"*.", "README", true},
      {"*.", "A.TXT", false},
      {"*", "ABC.", true},  // a dot with nothing after it is no extension
      // '?' is exactly one character.
      {"???", "AB", false},
      {"???", "ABC", true},
      {"???", "ABCD", false},
      {"A?", "AB", true},
      {"A?", "A", false},
      {"?", "", false},
      // ... also where the field is full and no blank follows the zero.
      {"????????", "ABCDEFG", false},
      {"????????", "ABCDEFGH", true},
      {"*.???", "X.AB", false},
      {"*.???", "X.ABC", true},
      {"*.T?T", "X.TXT", true},
      {"*.T?T", "X.TT", false},
      // Letters compare without case on both sides; nothing else is folded.
      {"FILE_ID.DIZ", "file_id.diz", true},
      {"file_id.diz", "FILE_ID.DIZ", true},
      {"FILE_ID.DIZ", "FILE_ID.DIX", false},
      {"FILE_ID.DIZ", "DOCS/FILE_ID.DIZ", false},
      {"[", "{", false},
      {"@", "`", false},
      // Only 8 base and 3 extension characters are compared.
      {"DOCS/REA.TXT", "DOCS/README.TXT", true},
      {"VERYLONG.TXT", "VERYLONGNAME.TXT", true},
      {"VERYLONG.TXT", "VERYLONG.TXTX", true},
      // Only the pattern's first 12 characters count: "VERYLONGNAME" has no extension.
      {"VERYLONGNAME.TXT", "VERYLONG.TXT", false},
      {"VERYLONGNAME.TXT", "VERYLONG", true},
      {"ABCDEFGH.TXTX", "ABCDEFGH.TXT", true},
      {"ABCDEFGH.TX", "ABCDEFGH.TXT", false},
      // '*' fills the rest of its field; what follows in that field is passed over.
      {"A*.Z*", "ARCHIVE.ZIP", true},
      {"A*.Z*", "B.ZIP", false},
      {"A*B.TXT", "AXYZ.TXT", true},
      {"*.Z*IP", "A.ZAP", true},
      // A further '.' in the extension is an ordinary character.
      {"*.B.C", "a.b.c", true},
      {"*.PRO", ".profile", true},
      {"*", ".profile", false},
      // In a name, '?' and '*' are ordinary characters.
      {"A?C", "A?C", true},
      {"ABC", "A?C", false},
      {"A*", "A*", true},
      // The name ends at a zero byte; so does the pattern.
      {"ABC", "ABC\0DEF"s, true},
      {"ABC\0XYZ"s, "ABC", true},
      // An empty pattern matches nothing.
      {"", "", false},
      {"", "ABC", false},
      {"\0*.*"s, "ABC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArcMatchName(c.name, c.pattern), c.match)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    // The walk's form of the test, with the pattern's match form made once.
    PrepareMemberPattern(c.pattern);
    EXPECT_EQ(MatchesMemberPattern(c.name), c.match)
        << "member pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(ArcMatchNameTest, MatchFormsAreLaidOutInTheWorkAreas) {
  EXPECT_FALSE(ArcMatchName("DOCS/README.TXT", "AB*.?"));
  EXPECT_EQ(std::string(State().name_form.data(), kMatchFormSize), "DOCS/REA.TXT");
  EXPECT_EQ(std::string(State().pattern_form.data(), kMatchFormSize), "AB******.?\0 "s);
  EXPECT_FALSE(ArcMatchName("A", "A.B"));
  EXPECT_EQ(std::string(State().name_form.data(), kMatchFormSize), "A\0      .\0  "s);
}

}  // namespace
}  // namespace archive
