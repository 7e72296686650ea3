/*
 * Keeps a text screen as two flat arrays of equal size, one of cells and one of written flags,
 * both laid out row by row. One index, row times columns plus column, addresses both, so a change
 * to one array needs its match in the other. Write and ScrollUp keep them in step; Lines only
 * reads the characters.
 */
#include "platform/screen/screen_model.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform {

ScreenModel::ScreenModel(uint16_t columns, uint16_t rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<size_t>(columns) * rows),
      touched_(static_cast<size_t>(columns) * rows, 0) {}

void ScreenModel::Write(uint16_t row, uint16_t column, Cell cell) {
  // Unchecked, a column past the edge would land in the next row: on a screen 10 wide, row 0
  // column 10 is index 10, the start of row 1.
  if (row >= rows_ || column >= columns_) return;
  cells_[Index(row, column)] = cell;
  touched_[Index(row, column)] = 1;
}

void ScreenModel::ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left,
                           uint16_t bottom, uint16_t right) {
  bottom = std::min<uint16_t>(bottom, static_cast<uint16_t>(rows_ - 1));
  right = std::min<uint16_t>(right, static_cast<uint16_t>(columns_ - 1));
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  const auto width = static_cast<ptrdiff_t>(right - left + 1);
  if (width == columns_) {
    // Whole rows lie one after another: those that stay move up together,
    // and the rest are blanked.
    const auto to = static_cast<ptrdiff_t>(Index(top, 0));
    const auto kept = static_cast<ptrdiff_t>(height - shift) * width;
    const auto blanked = static_cast<ptrdiff_t>(shift) * width;
    // The target starts before the source, so the forward copy may overlap. With 10 columns, rows
    // 1 to 5 and a shift of 2, cells 30 to 59 move to 10 to 39, and 40 to 59 are blanked.
    std::copy_n(cells_.begin() + to + shift * width, kept, cells_.begin() + to);
    std::copy_n(touched_.begin() + to + shift * width, kept, touched_.begin() + to);
    std::fill_n(cells_.begin() + to + kept, blanked, Cell{' ', attribute});
    std::fill_n(touched_.begin() + to + kept, blanked, uint8_t{1});
    return;
  }
  // Row by row from the top: each takes the part of the row `shift` below
  // it, which has not been changed yet, or blanks.
  for (int row = top; row <= bottom; ++row) {
    const int source = row + shift;
    const auto to = static_cast<ptrdiff_t>(Index(static_cast<uint16_t>(row), left));
    if (source <= bottom) {
      const auto from = static_cast<ptrdiff_t>(Index(static_cast<uint16_t>(source), left));
      std::copy_n(cells_.begin() + from, width, cells_.begin() + to);
      std::copy_n(touched_.begin() + from, width, touched_.begin() + to);
    } else {
      std::fill_n(cells_.begin() + to, width, Cell{' ', attribute});
      std::fill_n(touched_.begin() + to, width, uint8_t{1});
    }
  }
}

std::vector<std::string> ScreenModel::Lines() const {
  std::vector<std::string> lines;
  for (uint16_t row = 0; row < rows_; ++row) {
    std::string line;
    for (uint16_t column = 0; column < columns_; ++column) {
      line.push_back(static_cast<char>(At(row, column).character));
    }
    // A line of blanks only gives npos, which plus 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace platform
