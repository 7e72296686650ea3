#include "platform/screen/teletype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/screen_model.h"

namespace platform {
namespace {

// A teletype: what it prints, line by line. A carriage return goes back to
// the start of the line, where the next characters print over the old;
// a line feed moves on to a new line. Any other control byte, or any
// sequence, fails the test.
class Teletype {
 public:
  void Feed(const std::string& bytes) {
    for (const char c : bytes) {
      ASSERT_TRUE(c == '\r' || c == '\n' || c == '\a' || static_cast<unsigned char>(c) >= 0x20)
          << "a control byte " << static_cast<int>(c) << " reached the teletype";
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        lines.emplace_back();
      } else if (c == '\a') {
        ++bells;
      } else {
        std::string& line = lines.back();
        if (line.size() <= column_) line.resize(column_ + 1, ' ');
        line[column_++] = c;
      }
    }
  }
  /// The lines with their trailing blanks removed.
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (std::string line : lines) {
      line.erase(line.find_last_not_of(' ') + 1);
      out.push_back(line);
    }
    return out;
  }
  size_t column() const { return column_; }

  std::vector<std::string> lines{""};
  int bells = 0;

 private:
  size_t column_ = 0;
};

class TeletypePainterTest : public ::testing::Test {
 protected:
  void Write(uint16_t row, uint16_t column, std::string_view text) {
    for (const char c : text) {
      model.Write(row, column++, Cell{static_cast<uint8_t>(c), kNormalAttribute});
    }
  }
  void Paint(uint16_t row, uint16_t column) { tty.Feed(painter.Paint(model, {{row, column}})); }
  // A line end at the bottom of the text area (rows 0 to 3 of 5): the
  // screen scrolls, as the machine's does.
  void ScrollTextArea() {
    model.ScrollUp(1, kNormalAttribute, 0, 0, 3, 19);
    painter.Scroll(1, kNormalAttribute, 0, 3);
  }

  ScreenModel model{20, 5};
  TeletypePainter painter;
  Teletype tty;
};

TEST_F(TeletypePainterTest, RowsArePrintedOneLineEachAsTheCursorLeavesThem) {
  model.ScrollUp(0, kNormalAttribute, 0, 0, 4, 19);
  painter.Clear(kNormalAttribute);
  Write(0, 0, "");
  Write(1, 0, " ZSIFT");
  Paint(2, 0);
  Write(2, 0, "abc");
  Paint(2, 3);
  Write(3, 0, "last");
  Paint(3, 4);
  ScrollTextArea();  // the line end on the bottom row of the text area
  Paint(3, 0);
  Write(3, 0, "then");
  ScrollTextArea();
  Paint(3, 0);
  EXPECT_EQ(tty.Shown(), (std::vector<std::string>{"", " ZSIFT", "abc", "last", "then", ""}));
  EXPECT_EQ(tty.column(), 0u);
}

TEST_F(TeletypePainterTest, TheFirstPaintBeginsAtTheFirstRowWritten) {
  Write(2, 0, "Requires");
  Paint(3, 0);
  EXPECT_EQ(tty.Shown(), (std::vector<std::string>{"Requires", ""}));
}

// The line editor changes the row it is on: what a teletype can show is the
// row printed again after a carriage return, blanks over what went.
TEST_F(TeletypePainterTest, ARowChangedBehindWhatWasPrintedIsPrintedAgain) {
  struct Step {
    const char* text;  // the row as it stands
    uint16_t cursor;
  };
  const Step steps[] = {
      {"Create it (y/N)", 15},    {"Create it (y/N)y", 16},
      {"Create it (y/N)yes", 18}, {"Create it (y/N)y", 16},  // two Backspaces
      {"Create it (y/N)yx", 16},  // the cursor moved back, a character put after it
      {"Create it (y/N)", 15},    // Esc
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    model.ScrollUp(0, kNormalAttribute, 1, 0, 1, 19);
    Write(1, 0, step.text);
    Paint(1, step.cursor);
    ASSERT_EQ(tty.Shown().back(), step.text);
    EXPECT_EQ(tty.column(), step.cursor);
  }
  EXPECT_EQ(tty.lines.size(), 1u) << "all on one line";
}

TEST_F(TeletypePainterTest, TypedCharactersAreOnlyAppended) {
  Write(1, 0, "Create it (y/N)");
  Paint(1, 15);
  const std::string before = painter.Paint(model, {{1, 15}});
  EXPECT_EQ(before, "") << "nothing changed, nothing printed";
  Write(1, 15, "y");
  EXPECT_EQ(painter.Paint(model, {{1, 16}}), "y");
}

TEST_F(TeletypePainterTest, BellsRingAndNothingIsReset) {
  painter.Bell();
  tty.Feed(painter.Paint(model, std::nullopt));
  painter.Bell();
  tty.Feed(painter.Restore());
  EXPECT_EQ(tty.bells, 2);
  EXPECT_EQ(painter.Restore(), "");
}

TEST_F(TeletypePainterTest, AClearBeginsANewLine) {
  Write(3, 0, "old");
  Paint(3, 3);
  model.ScrollUp(0, kNormalAttribute, 0, 0, 4, 19);
  painter.Clear(kNormalAttribute);
  Write(0, 0, "new");
  Paint(1, 0);
  EXPECT_EQ(tty.Shown(), (std::vector<std::string>{"old", "new", ""}));
}

}  // namespace
}  // namespace platform
