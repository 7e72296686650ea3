#include "platform/screen/teletype.h"

#include <algorithm>

namespace platform {

namespace {

bool IsBlank(const Cell& cell) { return cell.character == ' ' || cell.character == 0; }

// The characters of a row up to its last that is not a blank, and at least
// its first `at_least` ones.
std::string RowText(const ScreenModel& model, uint16_t row, size_t at_least) {
  size_t end = model.columns();
  while (end > 0 && IsBlank(model.At(row, static_cast<uint16_t>(end - 1)))) --end;
  end = std::max(end, std::min<size_t>(at_least, model.columns()));
  std::string text;
  text.reserve(end);
  for (size_t column = 0; column < end; ++column) {
    text.push_back(static_cast<char>(model.At(row, static_cast<uint16_t>(column)).character));
  }
  return text;
}

bool RowTouched(const ScreenModel& model, uint16_t row) {
  for (uint16_t column = 0; column < model.columns(); ++column) {
    if (model.Touched(row, column)) return true;
  }
  return false;
}

void AppendGlyphs(std::string& out, std::string_view characters) {
  for (const char c : characters) AppendGlyph(out, static_cast<uint8_t>(c));
}

}  // namespace

void TeletypePainter::Clear(uint8_t) {
  if (!printed_.empty()) new_line_ = true;
  row_ = 0;
  printed_.clear();
  column_ = 0;
}

void TeletypePainter::Scroll(uint8_t lines, uint8_t, uint16_t top, uint16_t bottom) {
  if (!row_ || *row_ < top || *row_ > bottom) return;
  *row_ -= lines;
  if (*row_ >= top) return;
  // The row the terminal showed has gone off the top: the row now there
  // came from below, and begins on a line of its own.
  *row_ = top;
  if (!printed_.empty()) new_line_ = true;
  printed_.clear();
  column_ = 0;
}

void TeletypePainter::PrintLine(std::string& out, const std::string& text) {
  const size_t common = static_cast<size_t>(
      std::mismatch(
          printed_.begin(),
          printed_.begin() + static_cast<std::ptrdiff_t>(std::min(printed_.size(), text.size())),
          text.begin())
          .first -
      printed_.begin());
  const bool rest_blank = std::all_of(printed_.begin() + static_cast<std::ptrdiff_t>(common),
                                      printed_.end(), [](char c) { return c == ' ' || c == 0; });
  if (rest_blank && column_ <= common) {
    // What stands there is the start of the new text: the rest follows.
    AppendGlyphs(out, std::string_view(text).substr(column_));
  } else {
    // Printed again from the start of the line, and what showed past the
    // new text blanked.
    out.push_back('\r');
    AppendGlyphs(out, text);
    const size_t shown = printed_.find_last_not_of(std::string_view(" \0", 2)) + 1;
    if (shown > text.size()) {
      out.append(shown - text.size(), ' ');
      out.push_back('\r');
      AppendGlyphs(out, text);
    }
  }
  printed_ = text;
  column_ = text.size();
}

std::string TeletypePainter::Paint(const ScreenModel& model, std::optional<CursorPosition> cursor) {
  std::string out;
  if (cursor && cursor->row < model.rows()) {
    const int target = cursor->row;
    if (!row_) {
      // The first paint: from the first row written, on the line the
      // terminal is at.
      int first = target;
      for (int row = 0; row < target; ++row) {
        if (RowTouched(model, static_cast<uint16_t>(row))) {
          first = row;
          break;
        }
      }
      row_ = first;
    }
    // A cursor above the terminal's row: what a teletype printed stays.
    for (int row = *row_; row <= target; ++row) {
      if (new_line_) {
        out += "\r\n";
        new_line_ = false;
      }
      const bool last = row == target;
      PrintLine(out, RowText(model, static_cast<uint16_t>(row), last ? cursor->column : 0));
      if (!last) {
        new_line_ = true;
        printed_.clear();
        column_ = 0;
        row_ = row + 1;
      }
    }
    if (*row_ == target && column_ > cursor->column) {
      out.push_back('\r');
      AppendGlyphs(out, std::string_view(printed_).substr(0, cursor->column));
      column_ = cursor->column;
    }
  }
  out.append(static_cast<size_t>(bells_), '\a');
  bells_ = 0;
  return out;
}

std::string TeletypePainter::Restore() {
  std::string out(static_cast<size_t>(bells_), '\a');
  bells_ = 0;
  return out;
}

}  // namespace platform
