// What the program's lines on standard error make of the names they show:
// nothing of a name can reach a terminal as a control, end the line, or
// read as text of the program's own.
#include "front/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace front {
namespace {

struct Case {
  const char* what;
  std::string text;
  std::string quoted;
  bool plain;  // Shown leaves it as it stands
};

TEST(ReportTextTest, EveryByteThatCouldActOrMisleadIsEscaped) {
  const Case cases[] = {
      {"plain", "/srv/in/GAME.ZIP", "\"/srv/in/GAME.ZIP\"", true},
      {"a blank", "my dir", "\"my dir\"", false},
      {"empty", "", "\"\"", false},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", false},
      {"a forged line", "x.zip\r\nDeleted D:\\IMPORTANT.ZIP\n",
       "\"x.zip\\x0D\\x0ADeleted D:\\\\IMPORTANT.ZIP\\x0A\"", false},
      {"an escape sequence", "\x1b[2J\x1b]0;t\x07", "\"\\x1B[2J\\x1B]0;t\\x07\"", false},
      {"DEL and a tab", "a\x7f\tb", "\"a\\x7F\\x09b\"", false},
      {"valid UTF-8 stays", "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80.zip",
       "\"caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80.zip\"", true},
      {"U+00A0, the first printable after the controls", "a\xc2\xa0", "\"a\xc2\xa0\"", true},
      {"a control of 80h to 9Fh (CSI), in UTF-8",
       "a\xc2\x9b"
       "2J",
       "\"a\\xC2\\x9B2J\"", false},
      {"a lone byte of 80h and above",
       "a\x9b"
       "2J\xff",
       "\"a\\x9B2J\\xFF\"", false},
      {"a sequence cut short", "a\xe2\x82", "\"a\\xE2\\x82\"", false},
      {"an overlong slash", "a\xc0\xaf", "\"a\\xC0\\xAF\"", false},
      {"an overlong of three bytes", "\xe0\x80\xaf", "\"\\xE0\\x80\\xAF\"", false},
      {"a surrogate", "\xed\xa0\x80", "\"\\xED\\xA0\\x80\"", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\"", false},
      {"a Latin-1 name", "r\xe9sum\xe9.zip", "\"r\\xE9sum\\xE9.zip\"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.text), c.quoted) << c.what;
    EXPECT_EQ(Shown(c.text), c.plain ? c.text : c.quoted) << c.what;
  }
}

}  // namespace
}  // namespace front
