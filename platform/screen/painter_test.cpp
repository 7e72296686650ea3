/*
 * Checks the ANSI painter two ways: against the exact bytes it should write, and by replaying
 * those bytes on a small terminal and comparing the result with the screen model. The painter
 * never sees a scroll or clear of the model by itself, so the tests tell both, the model first,
 * before the next Paint. Paint also updates the painter's record of what the terminal shows, so
 * its bytes depend on the calls before it and must be fed to the same terminal in order.
 */
#include "platform/screen/painter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace platform {
namespace {

// Just enough of an ANSI terminal to replay what the painter writes: cursor
// position, clear, scroll region and line feed, colours, UTF-8 text with
// deferred wrap at the right margin.
class MiniTerminal {
 public:
  // `fill` stands for what was on the terminal beforehand; a fill other than a blank lets a test
  // tell a cell left alone from one painted blank. The "?" marks a cell where no glyph was ever
  // printed.
  MiniTerminal(int columns, int rows, const std::string& fill)
      : columns_(columns),
        rows_(rows),
        cells_(static_cast<size_t>(columns * rows), fill),
        attributes_(static_cast<size_t>(columns * rows), "?") {}

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
        size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        // The sequence ends at its first byte in 40h-7Eh: for ESC [ 4;41H the parameters are
        // "4;41" and the final byte is H. A sequence cut off by the end of the bytes fails here,
        // so every Feed must be given whole sequences.
        ASSERT_LT(j, bytes.size());
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (c == '\n') {
        // On the bottom margin a line feed scrolls the region and the cursor stays; elsewhere it
        // only moves down, keeping its column. The glyphs move but attributes_ does not, so ask
        // for the colours of a row only once it has been painted after the scroll.
        if (row_ == bottom_) {
          for (int r = top_; r < bottom_; ++r) {
            for (int col = 0; col < columns_; ++col) At(r, col) = At(r + 1, col);
          }
          for (int col = 0; col < columns_; ++col) At(bottom_, col).assign(1, ' ');
        } else if (row_ < rows_ - 1) {
          ++row_;
        }
        i++;
      } else if (c == '\a') {
        ++bells;
        i++;
      } else {
        ASSERT_GE(c, 0x20) << "a raw control byte reached the terminal";
        // The lead byte gives the length of the glyph: E2h begins three bytes, which are stored
        // together as one cell.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A glyph in the last column leaves column_ equal to columns_; only the next glyph wraps.
        // A cursor sequence in between cancels the wrap, so a full row does not disturb the one
        // below.
        if (column_ >= columns_) {  // deferred wrap
          column_ = 0;
          if (row_ < rows_ - 1) ++row_;
        }
        At(row_, column_) = bytes.substr(i, len);
        attributes_[static_cast<size_t>(row_ * columns_ + column_)] = sgr_;
        ++column_;
        i += len;
      }
    }
  }

  std::string& At(int row, int column) {
    return cells_[static_cast<size_t>(row * columns_ + column)];
  }
  const std::string& Attribute(int row, int column) const {
    return attributes_[static_cast<size_t>(row * columns_ + column)];
  }
  // The colours in force: the parameters of the last SGR sequence.
  const std::string& Sgr() const { return sgr_; }
  int row() const { return row_; }
  int column() const { return column_; }
  int bells = 0;

 private:
  // Parameters become numbers, with an empty one before a semicolon read as 0: "1;24" gives {1,
  // 24}, and "" gives none, so the defaults apply. Other characters are skipped, which lets the
  // "?25" of the cursor sequences through.
  void Csi(const std::string& params, char final_byte) {
    std::vector<int> p;
    int value = 0;
    bool any = false;
    for (char ch : params) {
      if (ch == ';') {
        p.push_back(any ? value : 0);
        value = 0;
        any = false;
      } else if (ch >= '0' && ch <= '9') {
        value = value * 10 + (ch - '0');
        any = true;
      }
    }
    if (any) p.push_back(value);
    switch (final_byte) {
      case 'H':
        // Positions are counted from 1 on the wire and from 0 here.
        row_ = (p.size() > 0 ? p[0] : 1) - 1;
        column_ = (p.size() > 1 ? p[1] : 1) - 1;
        break;
      case 'J':
        ASSERT_EQ(params, "2");
        for (auto& cell : cells_) cell.assign(1, ' ');
        break;
      case 'r':
        top_ = p.size() > 0 ? p[0] - 1 : 0;
        bottom_ = p.size() > 1 ? p[1] - 1 : rows_ - 1;
        // Setting or resetting the region also sends the cursor home, so the painter has to
        // position it again afterwards.
        row_ = 0;
        column_ = 0;
        break;
      case 'm':
        // The last sequence replaces the one before instead of adding to it, which holds because
        // the sequences SgrOf is expected to give begin with a 0, the reset.
        sgr_ = params;
        break;
      case 'h':
      case 'l':
        break;
      default:
        FAIL() << "unexpected sequence " << params << final_byte;
    }
  }

  int columns_;
  int rows_;
  std::vector<std::string> cells_;
  std::vector<std::string> attributes_;
  std::string sgr_ = "?";
  int row_ = 0;
  int column_ = 0;
  int top_ = 0;
  int bottom_;
};

std::string Glyph(uint8_t c) {
  std::string out;
  AppendGlyph(out, c);
  return out;
}

// Text running past the right edge is dropped by the model, not wrapped.
void PutText(ScreenModel& model, uint16_t row, uint16_t column, const std::string& text) {
  for (char c : text) model.Write(row, column++, Cell{static_cast<uint8_t>(c), kNormalAttribute});
}

// Every cell the program wrote shows its glyph; cells it never wrote keep
// what the terminal had.
void ExpectShows(MiniTerminal& term, const ScreenModel& model, const std::string& untouched) {
  for (uint16_t r = 0; r < model.rows(); ++r) {
    for (uint16_t c = 0; c < model.columns(); ++c) {
      const std::string expected =
          model.Touched(r, c) ? Glyph(model.At(r, c).character) : untouched;
      ASSERT_EQ(term.At(r, c), expected) << "row " << r << " column " << c;
    }
  }
}

TEST(TerminalPainterTest, TerminalShowsTheModelAfterEveryPaint) {
  ScreenModel model(20, 6);
  TerminalPainter painter(20, 6);
  MiniTerminal term(20, 6, "#");

  // Before any clear, only what the program writes is drawn.
  PutText(model, 4, 0, "Requires DOS");
  term.Feed(painter.Paint(model, CursorPosition{5, 0}));
  ExpectShows(term, model, "#");
  EXPECT_EQ(term.row(), 5);
  EXPECT_EQ(term.column(), 0);

  // A scroll of the whole screen moves the old contents along.
  model.ScrollUp(1, kNormalAttribute, 0, 0, 5, 19);
  // The same window as the model's scroll: "Requires DOS" goes from row 4 to row 3 on both sides.
  painter.Scroll(1, kNormalAttribute, 0, 5);
  PutText(model, 5, 0, "next");
  term.Feed(painter.Paint(model, CursorPosition{5, 4}));
  ExpectShows(term, model, "#");

  // Clear, then lines, scrolls of the text area and a full last column.
  model.ScrollUp(0, kNormalAttribute, 0, 0, 5, 19);
  painter.Clear(kNormalAttribute);
  for (int line = 0; line < 9; ++line) {
    const uint16_t row = static_cast<uint16_t>(std::min(line, 4));
    if (line > 4) {
      model.ScrollUp(1, kNormalAttribute, 0, 0, 4, 19);
      painter.Scroll(1, kNormalAttribute, 0, 4);
    }
    // 21 characters for 20 columns: the last x is dropped and the row is full up to column 19.
    PutText(model, row, 0, "line " + std::to_string(line) + std::string(15, 'x'));
    term.Feed(painter.Paint(model, CursorPosition{row, 19}));
    ExpectShows(term, model, " ");
    EXPECT_EQ(term.At(5, 0), " ") << "the bottom line is never written";
  }
  EXPECT_EQ(term.At(0, 5), "4");
  EXPECT_EQ(term.At(4, 5), "8");
  EXPECT_EQ(term.Attribute(4, 5), "0") << "the normal attribute is the terminal's own colours";
}

TEST(TerminalPainterTest, OnlyChangedCellsAreWritten) {
  ScreenModel model(80, 25);
  TerminalPainter painter(80, 25);
  model.ScrollUp(0, kNormalAttribute, 0, 0, 24, 79);
  painter.Clear(kNormalAttribute);
  PutText(model, 0, 0, "C:\\ZIPS\\GAME.ZIP has no FILE_ID.DIZ");
  // The bytes are not needed; the call makes the painter take the text as shown, so that what
  // follows is only the difference.
  painter.Paint(model, CursorPosition{1, 0});

  model.Write(0, 8, Cell{'N', kNormalAttribute});
  // Column 8 is the G of GAME, the ninth counted from 1. The colour is in force already, so none
  // is sent, and the second move puts the cursor back.
  EXPECT_EQ(painter.Paint(model, CursorPosition{1, 0}), "\x1b[1;9HN\x1b[2;1H");
  EXPECT_EQ(painter.Paint(model, CursorPosition{1, 0}), "") << "nothing changed, nothing written";

  // Two changes close together are one run; far apart, two.
  model.Write(3, 0, Cell{'a', kNormalAttribute});
  model.Write(3, 2, Cell{'b', kNormalAttribute});
  model.Write(3, 40, Cell{'c', kNormalAttribute});
  // The unchanged blank between a and b is written again, as that is shorter than a move. The
  // cursor ends at column 41 by itself, so no final move follows.
  EXPECT_EQ(painter.Paint(model, CursorPosition{3, 41}), "\x1b[4;1Ha b\x1b[4;41Hc");
}

TEST(TerminalPainterTest, ScrolledLinesAreNotPaintedAgain) {
  ScreenModel model(80, 25);
  TerminalPainter painter(80, 25);
  model.ScrollUp(0, kNormalAttribute, 0, 0, 24, 79);
  painter.Clear(kNormalAttribute);
  for (uint16_t row = 0; row < 24; ++row) PutText(model, row, 0, std::string(79, 'x'));
  painter.Paint(model, CursorPosition{23, 0});

  model.ScrollUp(1, kNormalAttribute, 0, 0, 23, 79);
  painter.Scroll(1, kNormalAttribute, 0, 23);
  PutText(model, 23, 0, "new");
  // The region covers rows 1 to 24, a line feed on its last row scrolls it, and the region is
  // reset. That reset homes the cursor, hence the second move before the text.
  EXPECT_EQ(painter.Paint(model, CursorPosition{23, 3}),
            "\x1b[1;24r\x1b[24;1H\n\x1b[r\x1b[24;1Hnew");
}

TEST(TerminalPainterTest, EveryByteTakesOneCellAndNoneIsAControl) {
  ScreenModel model(32, 9);
  TerminalPainter painter(32, 9);
  MiniTerminal term(32, 9, "#");
  model.ScrollUp(0, kNormalAttribute, 0, 0, 8, 31);
  painter.Clear(kNormalAttribute);
  for (int b = 0; b < 256; ++b) {
    model.Write(static_cast<uint16_t>(b / 32), static_cast<uint16_t>(b % 32),
                Cell{static_cast<uint8_t>(b), kNormalAttribute});
  }
  term.Feed(painter.Paint(model, CursorPosition{8, 0}));
  ExpectShows(term, model, " ");
  EXPECT_EQ(term.At(0, 1), "\u263A");   // 01h, the smiling face
  EXPECT_EQ(term.At(0, 27), "\u2190");  // 1Bh (ESC), an arrow
  EXPECT_EQ(term.At(4, 2), "\u00E9");   // 82h
  // At() multiplies out row and column, so column 65 of row 0 is cell 65, which is row 2, column
  // 1.
  EXPECT_EQ(term.At(0, 'A'), "A");
}

TEST(TerminalPainterTest, ColoursAndRestore) {
  // Light grey on black is the terminal's default colours; every other
  // attribute is drawn in its own.
  EXPECT_EQ(SgrOf(0x07), "\x1b[0m");
  EXPECT_EQ(SgrOf(0x70), "\x1b[0;30;47m");
  EXPECT_EQ(SgrOf(0x0F), "\x1b[0;97;40m");
  EXPECT_EQ(SgrOf(0x1F), "\x1b[0;97;44m");
  // The PC has blue in bit 0 and red in bit 2, ANSI the reverse: background 4 becomes 41, and
  // foreground Eh, bright with colour 6, becomes 93.
  EXPECT_EQ(SgrOf(0x4E), "\x1b[0;93;41m");
  EXPECT_EQ(SgrOf(0x87), "\x1b[0;37;40;5m");

  TerminalPainter painter(80, 25);
  EXPECT_EQ(painter.Restore(), "\x1b[?25h") << "colours untouched: nothing to reset";
  painter.Clear(kNormalAttribute);
  painter.Bell();
  // A clear waits for the next Paint or Restore, and is sent after its colour so that the screen
  // is blanked in it.
  EXPECT_EQ(painter.Restore(), "\x1b[0m\x1b[2J\a\x1b[?25h")
      << "the default colours are in force already";
  painter.Clear(0x1F);
  EXPECT_EQ(painter.Restore(), "\x1b[0;97;44m\x1b[2J\x1b[0m\x1b[?25h");
}

TEST(TerminalPainterTest, EachCellShowsTheColoursOfItsAttribute) {
  ScreenModel model(20, 3);
  TerminalPainter painter(20, 3);
  MiniTerminal term(20, 3, "#");
  model.ScrollUp(0, kNormalAttribute, 0, 0, 2, 19);
  painter.Clear(kNormalAttribute);
  // Repeats a colour, returns to the normal one and ends on another, so that Restore has something
  // to reset.
  const uint8_t attributes[] = {kNormalAttribute, 0x4E, 0x4E, kNormalAttribute, 0x70, 0x87};
  for (uint16_t c = 0; c < std::size(attributes); ++c) model.Write(0, c, Cell{'x', attributes[c]});
  term.Feed(painter.Paint(model, CursorPosition{1, 0}));
  term.Feed(painter.Restore());
  for (uint16_t c = 0; c < std::size(attributes); ++c) {
    EXPECT_EQ("\x1b[" + term.Attribute(0, c) + "m", SgrOf(attributes[c])) << "column " << c;
  }
  EXPECT_EQ(term.Sgr(), "0") << "the terminal is handed back in its own colours";
}

}  // namespace
}  // namespace platform
