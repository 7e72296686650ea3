/*
 * Prints items, numbers and line ends either on the screen, cell by cell through the video
 * services, or as bytes to a redirected standard output. PrintItem chooses the way and applies the
 * same fit check to both. Each way keeps its own column in the shared OutputState, counted from 1.
 * On the screen, a column one past the width means that the line is full and the wrap is still to
 * come.
 */
#include "console/output.h"

#include <algorithm>
#include <cstdio>

#include "console/state.h"
#include "platform/dos.h"

namespace console {

namespace internal {

OutputState& State() {
  static OutputState state;
  return state;
}

// Takes the position from the real cursor the first time it is needed and relies on the stored one
// afterwards. Video columns count from 0 and stored ones from 1, so cursor column 0 becomes 1.
void KnowScreenPosition() {
  ScreenPosition& screen = State().screen;
  if (screen.known) return;
  const platform::CursorPosition cursor = platform::Machine().Video().GetCursorPosition();
  screen.row = std::min<int>(cursor.row, LastTextRow());
  screen.col = cursor.column + 1;
  screen.known = true;
}

void ScreenLineEnd() {
  KnowScreenPosition();
  ScreenPosition& screen = State().screen;
  if (screen.row >= LastTextRow()) {
    // The window ends at the last text row, so any rows below it do not move.
    platform::Machine().Video().ScrollUp(1, platform::kNormalAttribute, 0, 0,
                                         static_cast<uint16_t>(LastTextRow()),
                                         static_cast<uint16_t>(State().width - 1));
    screen.row = LastTextRow();
  } else {
    ++screen.row;
  }
  screen.col = 1;
  PlaceCursor();
}

void DrawChar(uint8_t character) {
  KnowScreenPosition();
  ScreenPosition& screen = State().screen;
  // Wrapping waits for the next character: after the 80th of 80 columns the column is 81, and a
  // line end asked for then moves down one row, not two.
  if (screen.col > State().width) ScreenLineEnd();
  platform::VideoServices& video = platform::Machine().Video();
  video.SetCursorPosition(
      {static_cast<uint16_t>(screen.row), static_cast<uint16_t>(screen.col - 1)});
  video.WriteCell(platform::Cell{character, platform::kNormalAttribute}, 1);
  ++screen.col;
}

void PlaceCursor() {
  const ScreenPosition& screen = State().screen;
  // A full line has no cell for the cursor to go to: column 81 of 80 is shown at cell 79, the last
  // one.
  const int32_t column = std::min<int32_t>(screen.col, State().width) - 1;
  platform::Machine().Video().SetCursorPosition(
      {static_cast<uint16_t>(screen.row), static_cast<uint16_t>(column)});
}

void WriteStandardOutput(std::string_view bytes) {
  // A standard output that fails takes nothing more; the program goes on.
  (void)platform::Machine().Files().Write(
      platform::kStdOut,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Redirected output: an item's characters, with the line end the fit check
// puts before them and the one asked for after them, go to standard output
// in one DOS write when they fit in this many bytes.
constexpr size_t kItemBytes = 256;

void WriteRedirectedItem(bool line_end_first, std::string_view chars, bool line_end_after) {
  const size_t total = (line_end_first ? 2 : 0) + chars.size() + (line_end_after ? 2 : 0);
  if (total == 0) return;  // an empty item on its own writes nothing
  // The test guarantees that the buffer is large enough: 252 characters with both line ends make
  // exactly 256 bytes.
  if (total <= kItemBytes) {
    char bytes[kItemBytes];
    char* at = bytes;
    if (line_end_first) at = std::copy_n("\r\n", 2, at);
    at = std::copy(chars.begin(), chars.end(), at);
    if (line_end_after) std::copy_n("\r\n", 2, at);
    WriteStandardOutput(std::string_view(bytes, total));
    return;
  }
  if (line_end_first) WriteStandardOutput("\r\n");
  WriteStandardOutput(chars);
  if (line_end_after) WriteStandardOutput("\r\n");
}

}  // namespace

void PrintItem(std::string_view chars, Ending ending) {
  OutputState& s = State();
  const auto n = static_cast<int32_t>(chars.size());
  // The fit check: an item that does not fit in what is left of the line
  // starts on a new one (unless the line is still empty).
  auto starts_new_line = [&s, n](int32_t col) { return col > 1 && n > s.width - (col - 1); };
  if (s.output_redirected) {
    const int32_t col = s.redirected_col;
    const bool line_end_first = starts_new_line(col);
    const bool line_end_after = ending == Ending::kLineEnd;
    WriteRedirectedItem(line_end_first, chars, line_end_after);
    // An item of 7 moved down from column 75 leaves column 8. Overlong items are not broken here,
    // so the column can pass the width.
    s.redirected_col = line_end_after ? 1 : (line_end_first ? 1 : col) + n;
    return;
  }
  KnowScreenPosition();
  if (starts_new_line(s.screen.col)) ScreenLineEnd();
  for (char c : chars) DrawChar(static_cast<uint8_t>(c));
  // DrawChar sets the cursor only before it writes, so it has to be moved on behind the last
  // character.
  PlaceCursor();
  if (ending == Ending::kLineEnd) ScreenLineEnd();
}

}  // namespace internal

using internal::State;

int32_t CurrentColumn() {
  if (State().output_redirected) return State().redirected_col;
  internal::KnowScreenPosition();
  return State().screen.col;
}

bool OutputRedirected() { return State().output_redirected; }
bool InputRedirected() { return State().input_redirected; }

void ClearScreen() {
  internal::OutputState& s = State();
  platform::VideoServices& video = platform::Machine().Video();
  // Scrolling by 0 lines blanks the whole window in the video BIOS.
  video.ScrollUp(0, platform::kNormalAttribute, 0, 0, static_cast<uint16_t>(s.lines - 1),
                 static_cast<uint16_t>(s.width - 1));
  video.SetCursorPosition({0, 0});
  s.screen = internal::ScreenPosition{0, 1, true};
}

void PrintLineEnd() {
  internal::OutputState& s = State();
  if (s.output_redirected) {
    internal::WriteStandardOutput("\r\n");
    s.redirected_col = 1;
  } else {
    internal::ScreenLineEnd();
  }
}

void PrintText(const Text& text, Ending ending, Where) { internal::PrintItem(text.view(), ending); }

Text NumberText(int16_t value, Where where) {
  char digits[8];
  // Computed as int because 32768 does not fit in int16_t. The longest result, "-32768 ", fills
  // the 8 bytes with its terminating zero; 5 gives " 5 ".
  const int magnitude = value < 0 ? -static_cast<int>(value) : value;
  std::snprintf(digits, sizeof digits, "%c%d ", value < 0 ? '-' : ' ', magnitude);
  return Text(digits, where);
}

void PrintNumber(int16_t value, Ending ending, Where where) {
  PrintText(NumberText(value, where), ending, where);
}

}  // namespace console
