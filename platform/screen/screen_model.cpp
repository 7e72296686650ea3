#include "platform/screen/screen_model.h"

#include <algorithm>
#include <string>

namespace platform {

ScreenModel::ScreenModel(uint16_t columns, uint16_t rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<size_t>(columns) * rows),
      touched_(static_cast<size_t>(columns) * rows, 0) {}

void ScreenModel::Write(uint16_t row, uint16_t column, Cell cell) {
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
  for (int row = top; row <= bottom; ++row) {
    const int source = row + shift;
    for (int column = left; column <= right; ++column) {
      const size_t to = Index(static_cast<uint16_t>(row), static_cast<uint16_t>(column));
      if (source <= bottom) {
        const size_t from = Index(static_cast<uint16_t>(source), static_cast<uint16_t>(column));
        cells_[to] = cells_[from];
        touched_[to] = touched_[from];
      } else {
        cells_[to] = Cell{' ', attribute};
        touched_[to] = 1;
      }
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
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace platform
