// The text screen of the machine: W x H character cells with attributes and
// a cursor, changed only by the BIOS video functions. Each cell also
// remembers whether the program has ever written it, so that the painter
// leaves alone what was on the terminal before the program drew there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform {

class ScreenModel {
 public:
  ScreenModel(uint16_t columns, uint16_t rows);

  uint16_t columns() const { return columns_; }
  uint16_t rows() const { return rows_; }

  const Cell& At(uint16_t row, uint16_t column) const { return cells_[Index(row, column)]; }
  bool Touched(uint16_t row, uint16_t column) const { return touched_[Index(row, column)] != 0; }
  /// The cells of a row, from its first column.
  std::vector<Cell>::const_iterator RowCells(uint16_t row) const {
    return cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, 0));
  }

  /// Writes one cell; positions outside the screen are ignored.
  void Write(uint16_t row, uint16_t column, Cell cell);

  /// Scrolls the window (inclusive, clipped to the screen) up by `lines`;
  /// 0, or more lines than the window has, blanks it. Blanks carry
  /// `attribute`.
  void ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left, uint16_t bottom,
                uint16_t right);

  /// The screen's lines as text, for tests: each line's characters with its
  /// trailing blanks removed.
  std::vector<std::string> Lines() const;

 private:
  size_t Index(uint16_t row, uint16_t column) const {
    return static_cast<size_t>(row) * columns_ + column;
  }

  uint16_t columns_;
  uint16_t rows_;
  std::vector<Cell> cells_;
  std::vector<uint8_t> touched_;
};

}  // namespace platform
