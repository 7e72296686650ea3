/*
 * Builds the escape sequences and UTF-8 text that bring a terminal into line with a ScreenModel,
 * sending only what differs. shown_ and known_ record what each terminal cell holds and whether
 * that is certain; the cursor and colours last sent are tracked likewise. Clear and Scroll update
 * this record at once but queue their output in pending_, which Paint or Restore puts first in the
 * string it returns. The caller must therefore write every returned string, in order, or the
 * record no longer matches the terminal.
 */
#include "platform/screen/painter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace platform {

namespace {

// Code page 437 as Unicode: the glyphs the PC shows for each byte.
constexpr uint16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Unchanged cells between two changed ones that are cheaper to write again
// than to jump over with a cursor move.
constexpr int kLongestGap = 6;

// PC colour numbers (blue 1, green 2, red 4) to ANSI ones (red 1, green 2,
// blue 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

}  // namespace

// Each coloured sequence starts with a reset, so brightness or blinking from the previous
// attribute cannot linger. For example, 0x1E is bright, foreground 6 and background 1, which gives
// ESC [0;93;44m.
std::string SgrOf(uint8_t attribute) {
  // The normal attribute is the terminal's own colours: on a light terminal
  // the text then looks like any other program's, not a black box.
  if (attribute == kNormalAttribute) return "\x1b[0m";
  const int foreground = attribute & 0x07;
  const bool bright = (attribute & 0x08) != 0;
  const int background = (attribute >> 4) & 0x07;
  std::string out = "\x1b[0;";
  AppendNumber(out, (bright ? 90 : 30) + kAnsiColour[foreground]);
  out += ';';
  AppendNumber(out, 40 + kAnsiColour[background]);
  // The top bit is blink, not a bright background, and is added after the reset that would
  // otherwise cancel it.
  if ((attribute & 0x80) != 0) out += ";5";
  out += 'm';
  return out;
}

// Encodes the glyph as UTF-8; the table holds 16-bit codes, so three bytes are enough. 0x00E9
// becomes C3 A9 and 0x2500 becomes E2 94 80. No table entry is a control code, so a cell holding
// 0x0A or 0x1B is drawn as a glyph and cannot disturb the terminal.
void AppendGlyph(std::string& out, uint8_t character) {
  const uint16_t code = kGlyphs[character];
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Nothing is known about the terminal at first, so until a cell is painted, cleared or scrolled
// in, NeedsPaint relies on whether the model touched it.
TerminalPainter::TerminalPainter(uint16_t columns, uint16_t rows)
    : columns_(columns),
      rows_(rows),
      shown_(static_cast<size_t>(columns) * rows),
      known_(static_cast<size_t>(columns) * rows, 0) {}

void TerminalPainter::Clear(uint8_t attribute) {
  // The colours go first because the erase fills the screen with the background in force. The
  // erase does not move the cursor, so the tracked position stays valid.
  UseAttribute(pending_, attribute);
  pending_ += "\x1b[2J";
  std::fill(shown_.begin(), shown_.end(), Cell{' ', attribute});
  std::fill(known_.begin(), known_.end(), uint8_t{1});
  // This stays true: Paint only sets entries of known_ to 1, and Scroll copies existing ones or
  // fills in 1.
  all_known_ = true;
}

void TerminalPainter::Scroll(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t bottom) {
  // At least one row must stay, which also rules out a one-row region: rows 0 to 24 can scroll by
  // 24 but not 25. A refused scroll leaves the record untouched, so the next Paint simply writes
  // the cells that differ.
  if (lines == 0 || top > bottom || bottom >= rows_ || lines > bottom - top) return;
  // New lines take the background in force, so set the colours first.
  UseAttribute(pending_, attribute);
  pending_ += "\x1b[";
  AppendNumber(pending_, top + 1);
  pending_ += ';';
  AppendNumber(pending_, bottom + 1);
  pending_ += "r\x1b[";
  AppendNumber(pending_, bottom + 1);
  pending_ += ";1H";
  // With the cursor on the bottom row of the region, each line feed moves the region up by one
  // row.
  pending_.append(lines, '\n');
  pending_ += "\x1b[r";  // the whole screen again; this homes the cursor
  // -1 equals no real row or column, so the next MoveTo sends a full position.
  cursor_row_ = -1;
  cursor_column_ = -1;
  // The rows that stay move up together, as the terminal moved them, and
  // the new ones are blank.
  const auto to = static_cast<ptrdiff_t>(Index(top, 0));
  // With 80 columns, rows 1 to 23 and 2 lines, to is 80, from is 240 and kept is 1680, so the
  // blanks start at 1760, the start of row 22. The copy runs towards lower indexes, so each cell
  // is read before it is overwritten.
  const auto kept = static_cast<ptrdiff_t>(bottom - top + 1 - lines) * columns_;
  const auto from = to + static_cast<ptrdiff_t>(lines) * columns_;
  const auto blanked = static_cast<ptrdiff_t>(lines) * columns_;
  std::copy_n(shown_.begin() + from, kept, shown_.begin() + to);
  std::copy_n(known_.begin() + from, kept, known_.begin() + to);
  std::fill_n(shown_.begin() + to + kept, blanked, Cell{' ', attribute});
  std::fill_n(known_.begin() + to + kept, blanked, uint8_t{1});
}

bool TerminalPainter::RowShown(const ScreenModel& model, uint16_t row) const {
  // Every cell known and equal to the model's: nothing in the row needs
  // painting (what NeedsPaint answers for each of them). Compared as bytes,
  // which a cell is made of and nothing else.
  static_assert(std::has_unique_object_representations_v<Cell>);
  const size_t start = Index(row, 0);
  // One unknown cell makes the answer false even if it needs no painting; Paint then checks the
  // row cell by cell. The comparison reads columns_ adjacent cells from the model's row.
  return (all_known_ || std::memchr(known_.data() + start, 0, columns_) == nullptr) &&
         std::memcmp(shown_.data() + start, &*model.RowCells(row), columns_ * sizeof(Cell)) == 0;
}

bool TerminalPainter::NeedsPaint(const ScreenModel& model, uint16_t row, uint16_t column) const {
  const size_t i = Index(row, column);
  // A cell of unknown content is painted only once the model has touched it, so what the terminal
  // showed there before is otherwise left alone.
  if (known_[i] != 0) return !(shown_[i] == model.At(row, column));
  return model.Touched(row, column);
}

// Rows and columns count from 0 here and from 1 in the sequence, so row 0, column 0 is sent as ESC
// [1;1H.
void TerminalPainter::MoveTo(std::string& out, uint16_t row, uint16_t column) {
  if (cursor_row_ == row && cursor_column_ == column) return;
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalPainter::UseAttribute(std::string& out, uint8_t attribute) {
  if (attribute_ == attribute) return;
  out += SgrOf(attribute);
  attribute_ = attribute;
}

std::string TerminalPainter::Paint(const ScreenModel& model, std::optional<CursorPosition> cursor) {
  std::string out = std::move(pending_);
  // A moved-from string has unspecified content, so it is emptied explicitly lest old output be
  // sent twice.
  pending_.clear();
  for (uint16_t row = 0; row < rows_; ++row) {
    if (RowShown(model, row)) continue;
    uint16_t column = 0;
    while (column < columns_) {
      if (!NeedsPaint(model, row, column)) {
        ++column;
        continue;
      }
      // Extends the run over short unchanged stretches: changes in columns 10 and 16 are written
      // as one run, but 10 and 17 as two, each with its own cursor move.
      uint16_t last = column;
      for (uint16_t next = static_cast<uint16_t>(column + 1);
           next < columns_ && next - last <= kLongestGap; ++next) {
        if (NeedsPaint(model, row, next)) last = next;
      }
      MoveTo(out, row, column);
      for (uint16_t c = column; c <= last; ++c) {
        const Cell& cell = model.At(row, c);
        UseAttribute(out, cell.attribute);
        AppendGlyph(out, cell.character);
        shown_[Index(row, c)] = cell;
        known_[Index(row, c)] = 1;
      }
      // Every glyph is taken to advance the cursor by one column, so a following run or the final
      // cursor placement at that spot needs no move.
      if (last + 1 < columns_) {
        cursor_column_ = last + 1;
      } else {
        cursor_row_ = -1;  // the terminal may be waiting to wrap
        cursor_column_ = -1;
      }
      column = static_cast<uint16_t>(last + 1);
    }
  }
  // A position outside the screen is pulled to its last row or column. Without a position, the
  // cursor stays where the output left it.
  if (cursor) {
    const uint16_t row = std::min<uint16_t>(cursor->row, static_cast<uint16_t>(rows_ - 1));
    const uint16_t column = std::min<uint16_t>(cursor->column, static_cast<uint16_t>(columns_ - 1));
    MoveTo(out, row, column);
  }
  out.append(static_cast<size_t>(bells_), '\a');
  bells_ = 0;
  return out;
}

std::string TerminalPainter::Restore() {
  std::string out = std::move(pending_);
  pending_.clear();
  out.append(static_cast<size_t>(bells_), '\a');
  bells_ = 0;
  // attribute_ already reflects the colours queued in pending_, so the reset has to follow that
  // text. At -1 no colours are recorded as set, and none need undoing.
  if (attribute_ != -1 && attribute_ != kNormalAttribute) out += "\x1b[0m";
  out += "\x1b[?25h";
  // Forgetting the attribute makes the next Clear, Scroll or Paint that uses colours send them in
  // full.
  attribute_ = -1;
  return out;
}

}  // namespace platform
