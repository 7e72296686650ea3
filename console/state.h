// The console layer's output state, shared by its parts (not for callers).
#pragma once

#include <cstdint>
#include <string_view>

namespace console::internal {

/// Where the next character goes on the screen: a 0-based line and the
/// 1-based column col (W + 1 once a line is full). Not known until the
/// screen is cleared or the cursor has been asked for.
struct ScreenPosition {
  int row = 0;
  int32_t col = 1;
  bool known = false;
};

struct OutputState {
  bool output_redirected = false;
  bool input_redirected = false;
  /// col of redirected output: characters since the last line end, plus 1.
  int32_t redirected_col = 1;
  /// W and the number of display lines; the text area is lines 1 to H-1.
  uint16_t width = 80;
  uint16_t lines = 25;
  ScreenPosition screen;
  /// The last byte taken from a redirected standard input was a carriage
  /// return: a line feed right after it belongs to the same line end.
  bool input_after_carriage_return = false;
  /// Ctrl+C checking as DOS had it at start-up.
  bool saved_ctrl_c = true;
  bool ctrl_c_saved = false;
};

OutputState& State();

/// The last line of the text area (0-based).
inline int LastTextRow() { return State().lines - 2; }

/// Learns the screen position from the cursor if it is not known yet.
void KnowScreenPosition();
/// Draws one character at the screen position, light grey on black, with a
/// line end first when it would fall beyond column W.
void DrawChar(uint8_t character);
/// The line end on the screen: the next line, or the text area scrolled.
void ScreenLineEnd();
/// Puts the cursor where the next character will go.
void PlaceCursor();
/// Bytes to standard output (DOS write on handle 1).
void WriteStandardOutput(std::string_view bytes);

}  // namespace console::internal
