#include "console/ask.h"

#include <algorithm>
#include <utility>

#include "console/failure.h"
#include "console/output.h"
#include "console/state.h"
#include "platform/dos.h"
#include "platform/pc_keys.h"

namespace console {

namespace pc_key = platform::pc_key;
using platform::Key;

namespace {

bool IsSpacing(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void Beep() { platform::Machine().Process().DirectConsoleOutput(0x07); }

// The answer line being typed: its characters, the cursor in it, the mode,
// and (when it is shown) where on the screen it starts.
class LineEditor {
 public:
  enum class Outcome { kGoOn, kFinished, kBreak };

  explicit LineEditor(bool shown) : shown_(shown) {
    if (!shown_) return;
    internal::KnowScreenPosition();
    start_row_ = internal::State().screen.row;
    start_col_ = internal::State().screen.col;
  }

  const std::string& line() const { return line_; }

  Outcome Handle(Key key) {
    // Ctrl+C by its code, so that a byte 03h of redirected input, which
    // comes without a scan code, abandons the question too.
    if (key == pc_key::kCtrlBreak || key.ascii == pc_key::kCtrlC.ascii) {
      insert_ = false;
      return Outcome::kBreak;
    }
    if (key.ascii == 0) {
      HandleExtended(key);
      return Outcome::kGoOn;
    }
    switch (key.ascii) {
      case 0x0D:  // Enter
        insert_ = false;
        return Outcome::kFinished;
      case 0x08:  // Backspace
        if (cursor_ > 0) Erase(cursor_ - 1, 1);
        break;
      case 0x09:  // Tab: blanks up to the next multiple of 8
        for (size_t n = 8 - cursor_ % 8; n > 0 && Put(' '); --n) {
        }
        break;
      case 0x1B:  // Esc
      case 0x15:  // Ctrl+U
        insert_ = false;
        Erase(0, line_.size());
        break;
      case 0x02:  // Ctrl+B
        MoveTo(PreviousWord());
        break;
      case 0x06:  // Ctrl+F
        MoveTo(NextWord());
        break;
      case 0x0B:  // Ctrl+K
        MoveTo(0);
        break;
      case 0x0E:  // Ctrl+N
        MoveTo(line_.size());
        break;
      case 0x05:  // Ctrl+E
        EraseToEnd();
        break;
      case 0x12:  // Ctrl+R
        insert_ = !insert_;
        break;
      default:
        // Other control codes are not stored.
        if (key.ascii < 0x20) {
          Beep();
        } else {
          Put(static_cast<char>(key.ascii));
        }
        break;
    }
    return Outcome::kGoOn;
  }

  /// The screen position right after the typed text, as if it had been
  /// printed there.
  void PlaceAfterLine() {
    if (!shown_) return;
    if (line_.empty()) {
      internal::State().screen.row = std::max(start_row_, 0);
      internal::State().screen.col = start_col_;
    } else {
      PlaceAt(line_.size() - 1);
      ++internal::State().screen.col;
    }
    internal::PlaceCursor();
  }

 private:
  void HandleExtended(Key key) {
    if (key == pc_key::kLeft) {
      MoveTo(cursor_ > 0 ? cursor_ - 1 : 0);
    } else if (key == pc_key::kRight) {
      if (cursor_ == line_.size()) {  // at the end a blank is added
        insert_ = false;
        if (line_.size() >= kMaxAnswerLine) {
          Beep();
          return;
        }
        line_.push_back(' ');
        Show(cursor_);
      }
      MoveTo(cursor_ + 1);
    } else if (key == pc_key::kCtrlLeft) {
      MoveTo(PreviousWord());
    } else if (key == pc_key::kCtrlRight) {
      MoveTo(NextWord());
    } else if (key == pc_key::kHome) {
      MoveTo(0);
    } else if (key == pc_key::kEnd) {
      MoveTo(line_.size());
    } else if (key == pc_key::kCtrlEnd) {
      EraseToEnd();
    } else if (key == pc_key::kDel) {
      if (cursor_ < line_.size()) Erase(cursor_, 1);
    } else if (key == pc_key::kIns) {
      insert_ = !insert_;
    } else {
      Beep();  // Up, Down, Ctrl+Home and every other key
    }
  }

  size_t PreviousWord() const {
    size_t k = cursor_;
    while (k > 0 && !IsWordChar(line_[k - 1])) --k;
    while (k > 0 && IsWordChar(line_[k - 1])) --k;
    return k;
  }

  size_t NextWord() const {
    size_t k = cursor_;
    while (k < line_.size() && IsWordChar(line_[k])) ++k;
    while (k < line_.size() && !IsWordChar(line_[k])) ++k;
    return k;
  }

  // A cursor-movement key: insert mode ends.
  void MoveTo(size_t position) {
    insert_ = false;
    cursor_ = std::min(position, line_.size());
    PlaceAt(cursor_);
  }

  // Writes a character at the cursor (inserted in insert mode); false, with
  // a beep, when the line would grow too long.
  bool Put(char c) {
    if ((insert_ || cursor_ == line_.size()) && line_.size() >= kMaxAnswerLine) {
      Beep();
      return false;
    }
    if (insert_) {
      line_.insert(line_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
      ++cursor_;
      Redraw(cursor_ - 1, line_.size() - 1);
      return true;
    }
    if (cursor_ == line_.size()) {
      line_.push_back(c);
    } else {
      line_[cursor_] = c;
    }
    Show(cursor_);
    ++cursor_;
    PlaceAt(cursor_);
    return true;
  }

  // Removes characters; the cursor stands where they began.
  void Erase(size_t from, size_t count) {
    const size_t old_size = line_.size();
    line_.erase(from, count);
    cursor_ = from;
    Redraw(from, old_size);
  }

  void EraseToEnd() {
    insert_ = false;
    const size_t old_size = line_.size();
    line_.resize(cursor_);
    Redraw(cursor_, old_size);
  }

  // The screen line and column (0-based) of line position k; the line wraps
  // at column W.
  int RowOf(size_t k) const {
    const int64_t linear = start_col_ - 1 + static_cast<int64_t>(k);
    return start_row_ + static_cast<int>(linear / internal::State().width);
  }
  uint16_t ColumnOf(size_t k) const {
    const int64_t linear = start_col_ - 1 + static_cast<int64_t>(k);
    return static_cast<uint16_t>(linear % internal::State().width);
  }

  // The text area scrolls until line position k is on it.
  void MakeRoom(size_t k) {
    while (RowOf(k) > internal::LastTextRow()) {
      platform::Machine().Video().ScrollUp(1, platform::kNormalAttribute, 0, 0,
                                           static_cast<uint16_t>(internal::LastTextRow()),
                                           static_cast<uint16_t>(internal::State().width - 1));
      --start_row_;
    }
  }

  void Show(size_t k) {
    if (!shown_) return;
    const char c = k < line_.size() ? line_[k] : ' ';
    MakeRoom(k);
    const int row = RowOf(k);
    if (row < 0) return;  // scrolled off the top
    platform::VideoServices& video = platform::Machine().Video();
    video.SetCursorPosition({static_cast<uint16_t>(row), ColumnOf(k)});
    video.WriteCell(platform::Cell{static_cast<uint8_t>(c), platform::kNormalAttribute}, 1);
  }

  void Redraw(size_t from, size_t old_size) {
    for (size_t k = from; k < std::max(line_.size(), old_size); ++k) Show(k);
    PlaceAt(cursor_);
  }

  void PlaceAt(size_t k) {
    if (!shown_) return;
    MakeRoom(k);
    internal::State().screen.row = std::max(RowOf(k), 0);
    internal::State().screen.col = ColumnOf(k) + 1;
    internal::PlaceCursor();
  }

  const bool shown_;
  std::string line_;
  size_t cursor_ = 0;
  bool insert_ = false;
  int start_row_ = 0;
  int32_t start_col_ = 1;
};

// The next key: from the keyboard, or a byte of redirected standard input
// taken as the key of the same code.
Key NextKey(const Where& where) {
  internal::OutputState& s = internal::State();
  if (!s.input_redirected) return platform::Machine().Keyboard().ReadKey();
  for (;;) {
    uint8_t byte = 0;
    auto n = platform::Machine().Files().Read(platform::kStdIn, std::span<uint8_t>(&byte, 1));
    if (!n.ok() || n.value() == 0) Fail(Failure::kInputPastEndOfFile, where);
    const bool after_carriage_return = std::exchange(s.input_after_carriage_return, byte == '\r');
    if (byte == '\n') {
      // The line feed of a DOS line end (CR LF) is ignored; alone, as a
      // Linux text line ends, it ends the line as Enter does.
      if (after_carriage_return) continue;
      return Key{0x0D, 0};  // the key of a carriage return byte
    }
    if (byte == 0x08) return pc_key::kBackspace;
    if (byte == 0x00) return Key{0x00, 0x03};  // Ctrl+@, which only beeps
    return Key{byte, 0};
  }
}

void PrintRaw(const Text& text) {
  internal::OutputState& s = internal::State();
  if (s.output_redirected) {
    internal::WriteStandardOutput(text.view());
    s.redirected_col += text.length();
  } else {
    for (char c : text.view()) internal::DrawChar(static_cast<uint8_t>(c));
    internal::PlaceCursor();
  }
}

[[noreturn]] void Break(LineEditor& editor) {
  internal::OutputState& s = internal::State();
  platform::Machine().Process().FlushKeyboard();
  // "*Break*" right after the typed text, where printed text goes, and no
  // line end after it: the end of the program brings its own.
  editor.PlaceAfterLine();
  if (s.output_redirected) {
    if (!s.input_redirected) ConsoleOut(editor.line());
    ConsoleOut("*Break*");
  } else {
    // Drawn as printed text is, so that after a typed text (or prompt) that
    // filled its line it starts the next line instead of overwriting the
    // last column.
    for (char c : std::string_view("*Break*")) internal::DrawChar(static_cast<uint8_t>(c));
    internal::PlaceCursor();
  }
  EndAfterReport();
}

}  // namespace

std::optional<std::string> AnswerOf(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && IsSpacing(line[at])) ++at;
  std::string answer;
  size_t rest = line.size();
  if (at < line.size() && line[at] == '"') {
    const size_t close = line.find('"', at + 1);
    answer = line.substr(at + 1,
                         close == std::string_view::npos ? std::string_view::npos : close - at - 1);
    rest = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    const size_t comma = line.find(',', at);
    rest = comma == std::string_view::npos ? line.size() : comma;
    answer = line.substr(at, rest - at);
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  }
  for (size_t i = rest; i < line.size(); ++i) {
    if (!IsSpacing(line[i])) return std::nullopt;
  }
  return answer;
}

Text AskLine(const Text& prompt, Where where) {
  internal::OutputState& s = internal::State();
  for (;;) {
    PrintRaw(prompt);
    // Typed characters are shown on the screen unless both handles are
    // redirected.
    LineEditor editor(!(s.input_redirected && s.output_redirected));
    for (;;) {
      const LineEditor::Outcome outcome = editor.Handle(NextKey(where));
      if (outcome == LineEditor::Outcome::kFinished) break;
      if (outcome == LineEditor::Outcome::kBreak) Break(editor);
    }
    editor.PlaceAfterLine();
    if (s.output_redirected) {
      internal::WriteStandardOutput(editor.line());
      internal::WriteStandardOutput("\r\n");
      s.redirected_col = 1;
      if (!s.input_redirected) internal::ScreenLineEnd();
    } else {
      internal::ScreenLineEnd();
    }
    if (std::optional<std::string> answer = AnswerOf(editor.line())) return Text(*answer, where);
    PrintLineEnd();
    PrintText(Text("Redo from start", where), Ending::kLineEnd, where);
  }
}

}  // namespace console
