// Painting the text screen on a terminal: what a painter is told (the
// clears and scrolls of the screen, the bell) and asked (the bytes that
// bring the terminal to the screen model). TerminalPainter paints with ANSI
// sequences; TeletypePainter (teletype.h) with characters, CR and LF alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/screen/screen_model.h"

namespace platform {

class Painter {
 public:
  virtual ~Painter() = default;

  /// The whole screen was blanked in `attribute`.
  virtual void Clear(uint8_t attribute) = 0;

  /// Rows top to bottom, across the full width, scrolled up by `lines`
  /// (fewer than the window has).
  virtual void Scroll(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t bottom) = 0;

  /// Rings the terminal's bell with the next paint.
  virtual void Bell() = 0;

  /// The bytes that bring the terminal to the model's cells and cursor (if
  /// the cursor is known); empty when it shows them already.
  virtual std::string Paint(const ScreenModel& model, std::optional<CursorPosition> cursor) = 0;

  /// The bytes that hand the terminal back as the program found it.
  virtual std::string Restore() = 0;

  /// Whether the painter may ask the terminal where its cursor is.
  virtual bool AsksCursor() const = 0;
};

/// Paints with ANSI sequences. It keeps what the terminal shows (cells and
/// cursor) and writes only what differs from the screen model: runs of
/// changed cells, the colours where they change, and the cursor. Cells the
/// program never wrote are left as the terminal had them until it is
/// cleared.
class TerminalPainter final : public Painter {
 public:
  TerminalPainter(uint16_t columns, uint16_t rows);

  /// One clear of the terminal.
  void Clear(uint8_t attribute) override;

  /// Mirrored with the terminal's scroll region, so that the lines that
  /// move are not painted again.
  void Scroll(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t bottom) override;

  void Bell() override { ++bells_; }

  std::string Paint(const ScreenModel& model, std::optional<CursorPosition> cursor) override;

  /// Pending bells, default colours (reset unless they are in force
  /// already), cursor visible.
  std::string Restore() override;

  bool AsksCursor() const override { return true; }

 private:
  size_t Index(uint16_t row, uint16_t column) const {
    return static_cast<size_t>(row) * columns_ + column;
  }
  bool NeedsPaint(const ScreenModel& model, uint16_t row, uint16_t column) const;
  // Whether the terminal shows the whole row as the model has it.
  bool RowShown(const ScreenModel& model, uint16_t row) const;
  void MoveTo(std::string& out, uint16_t row, uint16_t column);
  void UseAttribute(std::string& out, uint8_t attribute);

  uint16_t columns_;
  uint16_t rows_;
  std::vector<Cell> shown_;
  std::vector<uint8_t> known_;
  // Every cell of known_ is set: so from the first clear on, since a cell
  // once known stays known.
  bool all_known_ = false;
  std::string pending_;
  int bells_ = 0;
  int cursor_row_ = -1;  // where the terminal's cursor is; -1: not known
  int cursor_column_ = -1;
  // Colours in force on the terminal; -1: not known, or the terminal's own
  // as the program found them.
  int attribute_ = -1;
};

/// The SGR sequence for a PC colour attribute (foreground in bits 0-3,
/// background in bits 4-6, blink in bit 7): the normal attribute (light grey
/// on black) is the terminal's default colours, a plain reset.
std::string SgrOf(uint8_t attribute);

/// The UTF-8 form of the PC character set's glyph for a byte, so that every
/// byte takes one cell and none acts as a control on the terminal.
void AppendGlyph(std::string& out, uint8_t character);

}  // namespace platform
