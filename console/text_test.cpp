/*
 * Checks the operations on texts, the failure reports they end in, and the string space that holds
 * their characters. Many operations come in two forms, one that copies its argument and one that
 * takes over a text just made, so the same results are asked of named texts and of temporaries.
 * Failing calls run until the simulated program exits, and the report is then compared with one
 * built from the recorded source location. The last tests fill the string space, use its blocks
 * again and replace the space while texts made in it are still alive.
 */
#include "console/text.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/failure.h"
#include "console/output.h"
#include "testing/console.h"

namespace console {
namespace {

using TextTest = ConsoleTest;

TEST_F(TextTest, PrimitivesAtTheirEdges) {
  Start();
  const Text abc("abc");
  // A named first text selects the copying Join; the literals in the next line become temporaries
  // and select the one that appends in place.
  EXPECT_EQ(Join(abc, "de").view(), "abcde");
  EXPECT_EQ(Join("", "").view(), "");
  EXPECT_EQ(Left(abc, 0).view(), "");
  EXPECT_EQ(Left(abc, 2).view(), "ab");
  EXPECT_EQ(Left(abc, 3).view(), "abc");
  // A count beyond the end is cut to the length, by substr in Left and by std::min in Right.
  EXPECT_EQ(Left(abc, 30000).view(), "abc");
  EXPECT_EQ(Right(abc, 0).view(), "");
  EXPECT_EQ(Right(abc, 2).view(), "bc");
  EXPECT_EQ(Right(abc, 9).view(), "abc");
  EXPECT_EQ(Length(abc), 3);
  EXPECT_EQ(Length(Text()), 0);
  // Positions count from 1: "D:\ZIPS " fills the first eight, so "/T" is found at 9.
  EXPECT_EQ(Instr("D:\\ZIPS /T", "/T"), 9);
  EXPECT_EQ(Instr("abcabc", "c"), 3);
  EXPECT_EQ(Instr("abc", "C"), 0) << "case matters";
  EXPECT_EQ(Instr("abc", "abcd"), 0);
  // Instr tests for an empty searched text before it searches. Without that test, find would
  // answer index 0 for an empty sought text and the result would be 1, as it is for "abc" below.
  EXPECT_EQ(Instr("", ""), 0);
  EXPECT_EQ(Instr("", "a"), 0);
  EXPECT_EQ(Instr("abc", ""), 1);
  EXPECT_EQ(Blanks(0).view(), "");
  EXPECT_EQ(Blanks(3).view(), "   ");
  EXPECT_EQ(Blanks(32767).length(), 32767);
  EXPECT_TRUE(Text("Y") == Text("Y"));
  EXPECT_FALSE(Text("y") == Text("Y"));
  EXPECT_FALSE(Text("y") == Text("y "));
  // 32766 + 1 is exactly the limit, which CheckTextLength accepts because it refuses only lengths
  // above it.
  const Text longest(std::string(32766, 'x'));
  EXPECT_EQ(Join(longest, "y").length(), 32767);
}

TEST_F(TextTest, UpperCaseAndTrimRight) {
  Start();
  // The marks at the end lie next to the lower-case letters in ASCII: ` is 60h, just before a, and
  // { is 7Bh, just after z. A range that is one too wide would change them.
  EXPECT_EQ(UpperCase("d:\\zips_1:az{}`~").view(), "D:\\ZIPS_1:AZ{}`~");
  EXPECT_EQ(UpperCase("\x82\xe9").view(), "\x82\xe9") << "national letters stay";
  // Trimming stops at the first character from the end that is not 20h, so the tab also protects
  // the blank before it.
  EXPECT_EQ(TrimRight("a \t ").view(), "a \t") << "only the last blank goes";
  EXPECT_EQ(TrimRight("   ").view(), "");
  EXPECT_EQ(TrimRight("  a").view(), "  a");
  EXPECT_EQ(TrimRight("").view(), "");
}

TEST_F(TextTest, LeftUpperCaseEqualsAnswersAsTheTextsWouldCompare) {
  Start();
  struct Case {
    const char* text;
    int16_t n;
    const char* upper;
  };
  // The length of the cut text decides first: n = 10 leaves 10 characters against 11 and fails,
  // while 12 or 300 takes the whole 11-character name and matches. Folding applies to the text and
  // not to `upper`, so a lower-case `upper` never equals a folded name. In "{}`~" each character
  // is 20h above its partner in "[]@^", which catches folding that simply subtracts 20h.
  const Case cases[] = {
      {"FILE_ID.DIZ", 11, "FILE_ID.DIZ"},
      {"file_id.diz", 11, "FILE_ID.DIZ"},
      {"File_Id.Diz   ", 11, "FILE_ID.DIZ"},
      {"file_id.diz", 10, "FILE_ID.DIZ"},
      {"file_id.diz", 12, "FILE_ID.DIZ"},
      {"file_id.diz", 300, "FILE_ID.DIZ"},
      {"file_id.dizX", 12, "FILE_ID.DIZ"},
      {"docs/file_id.diz", 16, "FILE_ID.DIZ"},
      {"FILE_ID.DIZ", 11, "file_id.diz"},
      {"\x82\xe9", 2, "\x82\xe9"},
      {"{}`~", 4, "[]@^"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"abc", 3, ""},
  };
  for (const Case& c : cases) {
    const Text text(c.text);
    EXPECT_EQ(LeftUpperCaseEquals(text, c.n, c.upper), UpperCase(Left(text, c.n)) == Text(c.upper))
        << c.text << " " << c.n << " " << c.upper;
  }
  // The loop compares two ways of getting the answer with each other, so an error common to both
  // would pass it; these two lines fix the answers themselves.
  EXPECT_TRUE(LeftUpperCaseEquals(Text("file_id.diz"), 11, "FILE_ID.DIZ"));
  EXPECT_FALSE(LeftUpperCaseEquals(Text("{}`~"), 4, "[]@^")) << "only a to z are folded";
}

TEST_F(TextTest, OperationsLeaveTheirArgumentsUnchanged) {
  Start();
  const Text word("word ");
  // The same text is passed as both arguments, so a Join that wrote into its first would spoil its
  // second as well.
  const Text joined = Join(word, word);
  const Text upper = UpperCase(word);
  const Text trimmed = TrimRight(word);
  EXPECT_EQ(word.view(), "word ");
  EXPECT_EQ(joined.view(), "word word ");
  EXPECT_EQ(upper.view(), "WORD ");
  EXPECT_EQ(trimmed.view(), "word");
}

TEST_F(TextTest, TextsJustMadeGiveTheSameResults) {
  Start();
  const Text word("word ");
  EXPECT_EQ(Join(Text("ab"), Text("cd")).view(), "abcd");
  // The inner Join gives a temporary, so the outer one appends "word" to those same characters
  // instead of building a third text.
  EXPECT_EQ(Join(Join(word, "\\"), Left(word, 4)).view(), "word \\word");
  // 40 characters and their terminator fit a block of 64 bytes, but 70 need 71 bytes. The append
  // must therefore move to a block of 128 and carry the first 40 along.
  EXPECT_EQ(Join(Text(std::string(40, 'a')), Text(std::string(30, 'b'))).view(),
            std::string(40, 'a') + std::string(30, 'b'));
  EXPECT_EQ(Join(Text(), Text()).view(), "");
  // A string that doubles as it grows may ask for about 65533 bytes here, which still fits the
  // largest block of 65536. With a smaller limit a legal join would fail as out of string space.
  EXPECT_EQ(Join(Text(std::string(32766, 'x')), "y").length(), 32767);
  EXPECT_EQ(UpperCase(Left(Text("d:\\zips_1:az{}`~"), 12)).view(), "D:\\ZIPS_1:AZ");
  EXPECT_EQ(UpperCase(Text(std::string(100, 'q'))).view(), std::string(100, 'Q'));
  EXPECT_EQ(word.view(), "word ");
}

// The failure report on a redirected standard output, byte for byte; the
// location is that of the line where the failing call stands.
std::string ReportOf(const char* message, const std::source_location& where) {
  // There is no prompt for a key in the expected text, since the report does not wait when
  // standard output is redirected.
  return std::string("\r\n") + message + " in module ZSIFT    at address " + LocationOf(where) +
         "\r\n";
}

TEST_F(TextTest, IllegalFunctionCalls) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer; the location of the
    // failing call therefore comes back through the reference.
    void (*call)(std::source_location& where);
  };
  const Case cases[] = {
      {"a join longer than 32767",
       [](std::source_location& where) {
         // 20000 + 12768 = 32768, one more than a text can hold.
         const Text a(std::string(20000, 'a'));
         const Text b(std::string(12768, 'b'));
         Join(a, b, where = std::source_location::current());
       }},
      {"a join of a text just made longer than 32767",
       [](std::source_location& where) {
         const Text b(std::string(12768, 'b'));
         // The same lengths with a temporary in front reach the appending Join, which has a length
         // check of its own before it touches the characters.
         Join(Text(std::string(20000, 'a')), b, where = std::source_location::current());
       }},
      {"a text longer than 32767",
       [](std::source_location& where) {
         const std::string chars(32768, 'c');
         Text t(chars, where = std::source_location::current());
       }},
      {"a negative count for Left",
       [](std::source_location& where) {
         Left("abc", -1, where = std::source_location::current());
       }},
      {"a negative count for LeftUpperCaseEquals",
       [](std::source_location& where) {
         LeftUpperCaseEquals("abc", -1, "ABC", where = std::source_location::current());
       }},
      {"a negative count for Right",
       [](std::source_location& where) {
         // The sign must be tested before the count becomes a size_t: -1 would turn into a huge
         // number, and std::min would then quietly keep the whole text.
         Right("abc", -1, where = std::source_location::current());
       }},
      {"a negative count of blanks",
       [](std::source_location& where) {
         Blanks(-32768, where = std::source_location::current());
       }},
  };
  for (const Case& c : cases) {
    // Each case ends its program, so each gets a fresh machine and its own start-up.
    platform::FakeDos one;
    one.fs.SetStandardFile(1);
    one.Start();
    StartUp(size_t{1} << 20);
    std::source_location where;
    // -1 remains if the call returns instead of ending the program, and the check for 0 then
    // fails.
    int code = -1;
    try {
      c.call(where);
    } catch (const platform::ProgramExit& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, 0) << c.what;
    EXPECT_EQ(one.fs.StandardBytes(1), ReportOf("Illegal function call", where)) << c.what;
    EXPECT_TRUE(platform::Machine().Process().GetCtrlCCheck())
        << "Ctrl+C checking restored: " << c.what;
  }
}

TEST_F(TextTest, LocationsAreFourAndFourUpperCaseHexDigits) {
  const std::source_location here = std::source_location::current();
  const std::string location = LocationOf(here);
  // Four digits, a colon and four digits make nine characters, with the colon at index 4.
  ASSERT_EQ(location.size(), 9u);
  EXPECT_EQ(location[4], ':');
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    const char c = location[static_cast<size_t>(i)];
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << location;
  }
  char line[8];
  std::snprintf(line, sizeof line, "%04X", here.line());
  EXPECT_EQ(location.substr(5), line) << "the line, in hexadecimal";
  EXPECT_NE(LocationOf(std::source_location::current()), location);
}

TEST_F(TextTest, TextsExhaustingTheStringSpaceFail) {
  MachineSetup setup = WithOutputRedirected();
  // A join of 10001 characters needs 10002 bytes and takes a block of 16384. 256 KiB holds sixteen
  // such blocks and `chunk` has one, so at most fifteen joins succeed; the bound of 30 below
  // leaves room to spare.
  setup.string_space = 256 * 1024;
  Start(setup);
  std::vector<Text> kept;
  std::source_location where;
  kept.reserve(100);
  const Text chunk(std::string(10000, 'k'));
  const int code = RunToEnd([&] {
    for (int i = 0; i < 100; ++i) {
      kept.push_back(Join(chunk, "!", where = std::source_location::current()));
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_LT(kept.size(), 30u);
  // The vector lives outside the lambda, so its texts survive the exit and can be counted first;
  // clearing it hands their blocks back.
  kept.clear();
  EXPECT_EQ(Output(), ReportOf("Out of string space", where));
}

TEST_F(TextTest, JoinsOfTextsJustMadeExhaustingTheStringSpaceFail) {
  MachineSetup setup = WithOutputRedirected();
  setup.string_space = 256 * 1024;
  Start(setup);
  std::vector<Text> kept;
  std::source_location where;
  kept.reserve(100);
  const Text chunk(std::string(5000, 'k'));
  const int code = RunToEnd([&] {
    for (int i = 0; i < 100; ++i) {
      // Each join makes its first text twice as long as the chunk.
      kept.push_back(Join(Join(chunk, ""), chunk, where = std::source_location::current()));
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_LT(kept.size(), 60u);
  kept.clear();
  EXPECT_EQ(Output(), ReportOf("Out of string space", where));
}

TEST_F(TextTest, TextsGivenBackAreUsedAgain) {
  MachineSetup setup;
  setup.string_space = 256 * 1024;
  Start(setup);
  for (int i = 0; i < 2000; ++i) {
    // 32767 characters and the terminator take a block of 32768 bytes, and 256 KiB holds eight of
    // them. Without reuse the ninth round would fail at the latest; here both texts of a round
    // return their blocks when it ends.
    const Text big(std::string(32767, static_cast<char>('a' + i % 26)));
    const Text part = Left(big, static_cast<int16_t>(i % 300));
    ASSERT_EQ(part.length(), i % 300);
  }
}

TEST_F(TextTest, TextsOfManySizesKeepTheirCharacters) {
  Start();
  std::vector<Text> kept;
  std::vector<std::string> expected;
  auto make = [&](size_t length, char c) {
    // `kept` and `expected` grow together, so equal indices belong together. When the vector
    // reallocates it moves the texts, as their move constructor is noexcept, and makes no new
    // copies in the string space.
    kept.emplace_back(std::string(length, c));
    expected.emplace_back(length, c);
  };
  for (size_t length = 0; length < 3000; length += 37)
    make(length, static_cast<char>('a' + length % 26));
  for (size_t length : {size_t{16}, size_t{31}, size_t{32}, size_t{33}, size_t{32767}})
    make(length, 'z');
  // Every other one given back, and as many made again in their room.
  for (size_t i = 0; i < kept.size(); i += 2) {
    kept[i] = Text();
    expected[i].clear();
  }
  for (size_t i = 0; i < kept.size(); i += 2) {
    // The new lengths run from 1 to 677 and differ from those first stored at most places, so
    // blocks of several sizes are asked for again.
    kept[i] = Join(Text(std::string(i * 13 % 700, 'n')), "!");
    expected[i] = std::string(i * 13 % 700, 'n') + "!";
  }
  // The untouched texts at odd indices are compared too: a reused block that overlapped a
  // neighbour would show up there.
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].view(), expected[i]) << i;
}

TEST_F(TextTest, AnEmptyTextOfASpaceGivenUpIsJoinedInTheSpaceInForce) {
  Start();
  Text old_empty;
  ASSERT_TRUE(ReserveStringSpace(size_t{1} << 20));  // the old space goes: no text holds room in it
  // The empty text still names the old space, whose buffer is gone and which refuses further
  // blocks. Join sees that the allocators differ and builds the result in the space in force;
  // appending in place would end in "Out of string space".
  const Text joined = Join(std::move(old_empty), Text(std::string(100, 'j')));
  EXPECT_EQ(joined.view(), std::string(100, 'j'));
  EXPECT_EQ(Join(Join(joined, "1"), "2").view(), std::string(100, 'j') + "12");
}

TEST_F(TextTest, ATextOutlivesTheSpaceItWasMadeIn) {
  Start();
  // 100 characters are too many to live inside the text itself, so it holds a block and keeps the
  // old buffer alive when the space is replaced.
  Text old_text(std::string(100, 'o'));
  ASSERT_TRUE(ReserveStringSpace(size_t{1} << 20));
  Text copy = old_text;  // made in the new space
  // The two sides belong to different spaces, so the assignment copies the characters into the new
  // one and then destroys the old string. That returns its block, and a retired space frees its
  // buffer once no block is in use.
  old_text = Text(std::string(50, 'n'));
  EXPECT_EQ(copy.view(), std::string(100, 'o'));
  EXPECT_EQ(old_text.view(), std::string(50, 'n'));
}

}  // namespace
}  // namespace console
