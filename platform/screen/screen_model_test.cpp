#include "platform/screen/screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// The scroll as its rule says it, one cell at a time: each cell of the
// window takes the cell `lines` rows below it, or a blank in `attribute`
// where that lies below the window; 0 lines, or as many as the window has,
// blank the window.
struct Reference {
  uint16_t columns;
  uint16_t rows;
  std::vector<Cell> cells;
  std::vector<bool> touched;

  void Write(uint16_t row, uint16_t column, Cell cell) {
    cells[static_cast<size_t>(row) * columns + column] = cell;
    touched[static_cast<size_t>(row) * columns + column] = true;
  }
  void ScrollUp(uint8_t lines, uint8_t attribute, int top, int left, int bottom, int right) {
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, columns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    const int shift = (lines == 0 || lines >= height) ? height : lines;
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column) {
        const size_t to = static_cast<size_t>(row) * columns + static_cast<size_t>(column);
        if (row + shift <= bottom) {
          const size_t from = to + static_cast<size_t>(shift) * columns;
          cells[to] = cells[from];
          touched[to] = touched[from];
        } else {
          cells[to] = Cell{' ', attribute};
          touched[to] = true;
        }
      }
    }
  }
};

TEST(ScreenModelTest, ScrollsMoveTheCellsOfTheirWindowOnly) {
  struct Window {
    uint8_t lines;
    uint16_t top, left, bottom, right;
  };
  const Window windows[] = {
      {1, 0, 0, 5, 9}, {1, 0, 0, 4, 9}, {2, 1, 0, 5, 9}, {0, 0, 0, 5, 9}, {6, 0, 0, 5, 9},
      {9, 2, 0, 4, 9}, {1, 0, 3, 5, 6}, {2, 1, 2, 4, 9}, {0, 2, 1, 3, 8}, {1, 0, 0, 99, 99},
      {3, 0, 9, 5, 9}, {1, 5, 0, 5, 9}, {1, 4, 0, 2, 9}, {1, 0, 7, 5, 3}, {5, 0, 0, 5, 9},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(::testing::Message() << int{w.lines} << " lines of " << w.top << "," << w.left
                                      << " to " << w.bottom << "," << w.right);
    ScreenModel model(10, 6);
    Reference reference{10, 6, std::vector<Cell>(60), std::vector<bool>(60, false)};
    // Every cell but a few written, each with its own character.
    for (uint16_t row = 0; row < 6; ++row) {
      for (uint16_t column = 0; column < 10; ++column) {
        if ((row + column) % 7 == 3) continue;
        const Cell cell{static_cast<uint8_t>('0' + row * 10 + column), kNormalAttribute};
        model.Write(row, column, cell);
        reference.Write(row, column, cell);
      }
    }
    model.ScrollUp(w.lines, 0x1F, w.top, w.left, w.bottom, w.right);
    reference.ScrollUp(w.lines, 0x1F, w.top, w.left, w.bottom, w.right);
    for (uint16_t row = 0; row < 6; ++row) {
      for (uint16_t column = 0; column < 10; ++column) {
        const size_t i = static_cast<size_t>(row) * 10 + column;
        ASSERT_EQ(model.At(row, column), reference.cells[i]) << row << "," << column;
        ASSERT_EQ(model.Touched(row, column), reference.touched[i]) << row << "," << column;
      }
    }
  }
}

}  // namespace
}  // namespace platform
