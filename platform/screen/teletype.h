// Paints the text screen on a terminal that knows nothing but characters,
// carriage return and line feed (TERM=dumb, or no TERM): as a teletype
// would print the same lines. The terminal's line is the screen row that
// the teletype is at; each row is printed when the cursor leaves it, a
// row changed behind what was printed is printed again after a carriage
// return, and a line feed moves on to the next row. Nothing goes back up:
// a row left is done. Colours are not shown, the screen is not cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen/painter.h"

namespace platform {

class TeletypePainter final : public Painter {
 public:
  /// A new line on the terminal, where the next row printed begins.
  void Clear(uint8_t attribute) override;
  /// The row the terminal shows moves up with the others.
  void Scroll(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t bottom) override;
  void Bell() override { ++bells_; }
  /// The rows from the terminal's row down to the cursor's, each as its
  /// characters up to its last that is not a blank, and on the cursor's
  /// row up to the cursor.
  std::string Paint(const ScreenModel& model, std::optional<CursorPosition> cursor) override;
  /// Pending bells only: nothing else was changed.
  std::string Restore() override;
  bool AsksCursor() const override { return false; }

 private:
  // Brings the terminal's line from printed_ to `text`, the cursor at its
  // end.
  void PrintLine(std::string& out, const std::string& text);

  // The screen row the terminal's line shows; none before the first paint,
  // whose first row written is taken to begin on a line of its own.
  std::optional<int> row_;
  // What the terminal's line shows (screen characters), and the column of
  // its cursor.
  std::string printed_;
  size_t column_ = 0;
  bool new_line_ = false;  // a line feed is owed before the next row
  int bells_ = 0;
};

}  // namespace platform
