/*
 * Backs a DOS program's standard handles, screen and keyboard with the host's standard streams and
 * terminal. StreamOf sorts a handle into console, file, device, NUL or closed, and reads and
 * writes branch on the result. Console output goes through Teletype into the cells of screen_,
 * which Paint has painter_ turn into terminal bytes; redirected standard output is collected in
 * output_, which the host can also write out through pending_. Terminal input becomes keys in
 * decoder_. Output may lag behind the program, so waiting for input, sleeping and ending flush and
 * paint first.
 */
#include "platform/screen/console_side.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/host_errors.h"
#include "platform/pc_keys.h"
#include "platform/screen/teletype.h"

namespace platform {

namespace {

constexpr uint16_t kMaxScreenSide = 1000;
// The machine's C: drive, where every host file lies.
constexpr uint16_t kDriveC = 2;

// A side of 0 means the size is not known. With a fallback of 80, 0 gives 80, 132 stays 132 and
// 5000 is cut to 1000.
uint16_t SideOf(uint16_t value, uint16_t fallback) {
  if (value == 0) return fallback;
  return std::min(value, kMaxScreenSide);
}

// The screen's size: the terminal's, 80 x 25 without one; at least two
// lines, so that there is a text area.
TerminalSize ScreenSize(HostProcess& process) {
  const TerminalSize size = process.HasTerminal() ? process.GetTerminalSize() : TerminalSize{};
  // Two rows are also what keeps rows_ - 2 in ResolveCursor from going below zero.
  return TerminalSize{SideOf(size.columns, 80), std::max<uint16_t>(SideOf(size.rows, 25), 2)};
}

// Without a terminal a TerminalPainter is still made, so painter_ is never null.
std::unique_ptr<Painter> PainterFor(HostProcess& process, TerminalSize size) {
  if (process.HasTerminal() && IsTeletype(process.Environment("TERM"))) {
    return std::make_unique<TeletypePainter>();
  }
  return std::make_unique<TerminalPainter>(size.columns, size.rows);
}

}  // namespace

// The setting counts only for redirected output and only if the whole text is a number in range:
// "80x", " 80" and "19" are all passed over, as is a number too large for unsigned. The terminal's
// width comes next, then kWidestLine.
uint16_t LineWidth(bool output_redirected, std::optional<uint16_t> terminal_columns,
                   const std::optional<std::string>& columns_setting) {
  if (output_redirected && columns_setting) {
    const std::string& text = *columns_setting;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 20 &&
        value <= kWidestLine) {
      return static_cast<uint16_t>(value);
    }
  }
  return terminal_columns.value_or(kWidestLine);
}

bool IsTeletype(const std::optional<std::string>& term_setting) {
  return !term_setting || term_setting->empty() || *term_setting == "dumb";
}

// The size is measured once and handed on, so that screen_ and painter_ cannot disagree if the
// terminal is resized in between.
ConsoleSide::ConsoleSide(MachineCore& core, std::function<std::string()> end_report)
    : ConsoleSide(core, std::move(end_report), ScreenSize(core.process)) {}

// Members are initialised in the order the class declares them, so columns_ and rows_ must stand
// before screen_ there.
ConsoleSide::ConsoleSide(MachineCore& core, std::function<std::string()> end_report,
                         TerminalSize size)
    : core_(core),
      process_(core.process),
      terminal_(core.process.HasTerminal()),
      columns_(size.columns),
      rows_(size.rows),
      screen_(columns_, rows_),
      painter_(PainterFor(core.process, size)),
      end_report_(std::move(end_report)) {
  // The host gets a raw pointer into output_ and one to pending_, so neither may move while this
  // object lives. The fields are filled before the host is told of them.
  pending_.fd = 1;
  pending_.data = output_.data();
  process_.SetPendingOutput(&pending_);
}

// After Terminate, which leaves by an exception, terminated_ keeps the closing steps from running
// twice. The host's pointer is withdrawn on both paths, because pending_ dies with this object.
ConsoleSide::~ConsoleSide() {
  if (!terminated_) {
    FlushOutput();
    Paint();
    RestoreTerminal();
  }
  process_.SetPendingOutput(nullptr);
}

// ---------------------------------------------------------------------------
// Version, Ctrl+C checking, command tail, end.

DosVersion ConsoleSide::GetVersion() { return core_.version; }

bool ConsoleSide::GetCtrlCCheck() { return ctrl_c_check_; }

void ConsoleSide::SetCtrlCCheck(bool on) {
  // Only kept: a Linux user must be able to stop a run, so Ctrl+C typed
  // while the program works ends it whatever this says (at the question,
  // in raw mode, it is a key).
  ctrl_c_check_ = on;
}

std::string_view ConsoleSide::GetCommandTail() { return command_tail_; }

// The tail is stored with its closing carriage return. A view from GetCommandTail points into this
// string and is good only until the next call here.
void ConsoleSide::SetCommandTail(std::string_view command_tail) {
  command_tail_.reserve(command_tail.size() + 1);
  command_tail_.assign(command_tail);
  command_tail_.push_back('\r');
}

// StreamOf remembers its first answer for standard output, so this has an effect only if it is
// called before anything asks about that handle.
void ConsoleSide::PrintAsText() { as_text_ = true; }

// The order matters: the program's own output goes out before the report, and the report is made
// before RestoreTerminal, which prints the lines held back for a terminal. ExitStatus uses the
// last outcome given to TellRunOutcome, so that call must come earlier.
void ConsoleSide::Terminate(uint8_t exit_code) {
  terminated_ = true;
  FlushOutput();
  Paint();
  if (const std::string lines = end_report_(); !lines.empty()) ReportToStandardError(lines);
  RestoreTerminal();
  const uint8_t status = core_.front.ExitStatus(exit_code, outcome_);
  process_.Exit(status);
  throw ProgramExit{status};  // Exit does not return; the compiler cannot see it
}

void ConsoleSide::TellRunOutcome(RunOutcome outcome) { outcome_ = outcome; }

void ConsoleSide::RestoreTerminal() {
  if (raw_) {
    process_.SetTerminalRaw(false);
    raw_ = false;
  }
  // A terminal that was never written to gets no restoring bytes.
  if (wrote_terminal_) process_.WriteTerminal(painter_->Restore());
  if (report_at_end_.empty()) return;
  // The report starts on a fresh line if the program left the cursor in the middle of one.
  if (cursor_known_ && cursor_.column != 0) WriteStandardError("\r\n");
  WriteStandardError(report_at_end_);
  // Emptied so that a second call does not print the report again.
  report_at_end_.clear();
}

// Lines sent to the terminal now would land in the middle of the painted screen, so they wait in
// report_at_end_ for RestoreTerminal. A redirected standard error takes them at once.
void ConsoleSide::ReportToStandardError(const std::string& lines) {
  if (process_.IsControllingTerminal(kStdErr)) {
    report_at_end_ += lines;
  } else {
    WriteStandardError(lines);
  }
}

void ConsoleSide::WriteStandardError(std::string_view bytes) {
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    // What standard error does not take is lost; nothing depends on it.
    auto n = core_.fs.Write(kStdErr, rest);
    // A write that takes nothing ends the loop, which would otherwise never finish.
    if (!n.ok() || n.value() == 0) break;
    rest = rest.subspan(n.value());
  }
}

// What was printed before the pause must be visible during it.
void ConsoleSide::Wait(uint32_t microseconds) {
  FlushOutput();
  Paint();
  process_.Sleep(microseconds);
}

// ---------------------------------------------------------------------------
// The standard handles.

ConsoleSide::StreamAnswer ConsoleSide::StreamOf(DosHandle handle) {
  // The handle indexes streams_ unchecked, so callers must pass no more than kStdErr. The entry is
  // a reference: the answer is worked out once and kept, a failure included.
  StreamAnswer& answer = streams_[handle];
  if (answer.stream != Stream::kUnknown) return answer;
  const int fd = handle;
  auto st = Attempt(core_, Op(false), [&] { return core_.fs.FileStat(fd); });
  if (!st.ok()) {
    // A handle that cannot be asked about is taken as closed.
    const bool failed = st.answer.kind == HostErrorAnswer::Kind::kError;
    answer = StreamAnswer{Stream::kClosed, failed ? st.answer.error : dos_error::kInvalidHandle};
    return answer;
  }
  // Whatever is not a character device counts as a file, so a pipe is reported to the program as a
  // file too.
  if (st.value().type != HostFileType::kCharDevice) {
    answer.stream = Stream::kFile;
  } else if (process_.IsControllingTerminal(fd)) {
    // Printed as text, standard output is a device like any other.
    answer.stream = as_text_ && handle == kStdOut ? Stream::kDevice : Stream::kConsole;
  } else if (process_.IsNullDevice(fd)) {
    answer.stream = Stream::kNul;
  } else {
    answer.stream = Stream::kDevice;
  }
  return answer;
}

HostErrorOp ConsoleSide::Op(bool writing) {
  return writing ? HostErrorOp::Writing(kDriveC) : HostErrorOp::Reading(kDriveC);
}

DosResult<uint16_t> ConsoleSide::GetDeviceInfo(DosHandle handle) {
  if (handle > kStdErr) return DosResult<uint16_t>::Error(dos_error::kInvalidHandle);
  const StreamAnswer answer = StreamOf(handle);
  uint16_t info = 0;
  switch (answer.stream) {
    case Stream::kClosed:
    case Stream::kUnknown:
      return DosResult<uint16_t>::Error(answer.error);
    case Stream::kFile:
      // For a file the answer is just the drive number, with no device bits set.
      info = kDriveC;
      break;
    case Stream::kConsole:
      info = device_info::kIsDevice | device_info::kConsoleInput | device_info::kConsoleOutput;
      break;
    case Stream::kNul:
      info = device_info::kIsDevice | device_info::kNul;
      break;
    case Stream::kDevice:
      info = device_info::kIsDevice;
      break;
  }
  return info;
}

DosResult<uint16_t> ConsoleSide::Write(DosHandle handle, std::span<const uint8_t> data) {
  // What every print of a redirected run makes: standard output to a file
  // or a device, known already, and room for the bytes. They are
  // collected, as WriteAny would do.
  const Stream stream = streams_[kStdOut].stream;
  // Until StreamOf has sorted standard output its entry is kUnknown, so the first write takes the
  // long way through WriteAny, which fills it in.
  if (handle == kStdOut && (stream == Stream::kFile || stream == Stream::kDevice) &&
      data.size() <= output_.size() - output_used_) {
    Collect(data);
    return static_cast<uint16_t>(data.size());
  }
  return WriteAny(handle, data);
}

DosResult<uint16_t> ConsoleSide::WriteAny(DosHandle handle, std::span<const uint8_t> data) {
  auto fail = [](uint16_t error) { return DosResult<uint16_t>::Error(error); };
  if (handle > kStdErr) return fail(dos_error::kInvalidHandle);
  // The count goes back in 16 bits, so a longer request is cut to 65535 bytes.
  const size_t size = std::min<size_t>(data.size(), 0xFFFF);
  const StreamAnswer answer = StreamOf(handle);
  switch (answer.stream) {
    case Stream::kClosed:
    case Stream::kUnknown:
      return fail(answer.error);
    case Stream::kConsole:
      for (size_t i = 0; i < size; ++i) Teletype(data[i]);
      break;
    case Stream::kNul:
      break;
    case Stream::kFile:
    case Stream::kDevice:
      // The full count is returned before the host has taken the bytes; a later failure in
      // FlushOutput does not reach the program.
      if (handle == kStdOut) {
        CollectOutput(data.first(size));
        break;
      }
      // Other handles may share standard output's file: keep the order.
      FlushOutput();
      size_t done = 0;
      // The host may take less than asked, so the rest is offered again. If the disk fills after
      // 300 of 500 bytes, the program gets 300 and no error.
      while (done < size) {
        auto n = Attempt(core_, Op(true),
                         [&] { return core_.fs.Write(handle, data.subspan(done, size - done)); });
        if (!n.ok()) {
          if (n.error() == ENOSPC || n.error() == EDQUOT) break;  // a full disk: a short count
          if (n.answer.kind == HostErrorAnswer::Kind::kError) return fail(n.answer.error);
          break;  // ignored: the count of what was written
        }
        if (n.value() == 0) break;
        done += n.value();
      }
      return static_cast<uint16_t>(done);
  }
  return static_cast<uint16_t>(size);
}

DosResult<uint16_t> ConsoleSide::Read(DosHandle handle, std::span<uint8_t> buffer) {
  auto fail = [](uint16_t error) { return DosResult<uint16_t>::Error(error); };
  if (handle > kStdErr) return fail(dos_error::kInvalidHandle);
  const size_t size = std::min<size_t>(buffer.size(), 0xFFFF);
  const StreamAnswer answer = StreamOf(handle);
  switch (answer.stream) {
    case Stream::kClosed:
    case Stream::kUnknown:
      return fail(answer.error);
    case Stream::kConsole: {
      const size_t n = ReadConsoleLine(buffer.first(size));
      return static_cast<uint16_t>(n);
    }
    case Stream::kNul:
      // Zero bytes read is how DOS tells of the end of a file.
      return uint16_t{0};
    case Stream::kFile:
    case Stream::kDevice:
      break;
  }
  // Whoever reads standard input may be answering what was just printed.
  PrepareForInput();
  size_t done = 0;
  // Short reads are joined until the buffer is full or the input ends: a pipe giving 100 bytes at
  // a time fills a 250-byte buffer in three reads, the last of them for 50.
  while (done < size) {
    auto n = Attempt(core_, Op(false),
                     [&] { return core_.fs.Read(handle, buffer.subspan(done, size - done)); });
    if (!n.ok()) {
      if (n.answer.kind == HostErrorAnswer::Kind::kError) return fail(n.answer.error);
      break;  // ignored: the count of what was read
    }
    if (n.value() == 0) break;
    done += n.value();
  }
  return static_cast<uint16_t>(done);
}

// A read of the console handle, as DOS's CON device gives it: a line typed
// with echo, Backspace to correct it, ended by Enter, handed out as CR LF.
size_t ConsoleSide::ReadConsoleLine(std::span<uint8_t> buffer) {
  constexpr size_t kLongestLine = 126;
  // A line longer than the buffer is handed out over several calls, and new keys are read only
  // once it is used up. "abc" typed for a 2-byte buffer comes back as "ab", then "c" with CR, then
  // LF.
  if (console_line_used_ >= console_line_.size()) {
    console_line_.clear();
    console_line_used_ = 0;
    for (;;) {
      const Key key = ReadKey();
      // Ctrl+Break ends the line like Enter and keeps what was typed. WaitKey also returns it when
      // the terminal is missing or gone, which is what stops this loop then.
      if (key == pc_key::kCtrlBreak || key.ascii == '\r') break;
      if (key.ascii == 0x08) {
        // Only characters of this line can be taken back, so a prompt printed before it stays. The
        // three bytes step back, blank the cell and step back again.
        if (!console_line_.empty()) {
          console_line_.pop_back();
          for (uint8_t c : {uint8_t{0x08}, uint8_t{' '}, uint8_t{0x08}}) Teletype(c);
        }
      } else if (key.ascii != 0 && console_line_.size() < kLongestLine) {
        console_line_.push_back(static_cast<char>(key.ascii));
        Teletype(key.ascii);
      }
    }
    Teletype('\r');
    Teletype('\n');
    console_line_ += "\r\n";
  }
  const size_t n = std::min(buffer.size(), console_line_.size() - console_line_used_);
  std::memcpy(buffer.data(), console_line_.data() + console_line_used_, n);
  console_line_used_ += n;
  return n;
}

// The caller must have made sure that the data fits in what is left of output_; nothing is checked
// here.
void ConsoleSide::Collect(std::span<const uint8_t> data) {
  if (!data.empty()) {
    // The bytes are in place before the host may see them.
    std::memcpy(output_.data() + output_used_, data.data(), data.size());
    output_used_ += data.size();
    pending_.length.store(output_used_, std::memory_order_release);
  }
  NotePrinted();
}

void ConsoleSide::CollectOutput(std::span<const uint8_t> data) {
  if (data.size() <= output_.size() - output_used_) {
    Collect(data);
    return;
  }
  // Fills the buffer, flushes it when full and goes on. With 10 bytes free and 25 to store, 10 are
  // copied, the buffer is written out and the other 15 start it afresh, if it holds that many. The
  // last piece stays collected even if it fills the buffer exactly.
  while (!data.empty()) {
    if (output_used_ == output_.size()) FlushOutput();
    const size_t n = std::min(data.size(), output_.size() - output_used_);
    std::memcpy(output_.data() + output_used_, data.data(), n);
    output_used_ += n;
    pending_.length.store(output_used_, std::memory_order_release);
    data = data.subspan(n);
  }
  NotePrinted();
}

void ConsoleSide::FlushOutput() {
  if (output_used_ == 0) return;
  // The host may be writing the oldest lines (the program was held up): it
  // goes first, and what it wrote is not written again.
  int free = PendingOutput::kFree;
  while (!pending_.writer.compare_exchange_weak(free, PendingOutput::kOwner,
                                                std::memory_order_acquire)) {
    // A weak exchange can fail although the writer is kFree. Waiting on that value could then
    // sleep with nobody to wake it, so the loop just tries again.
    if (free != PendingOutput::kFree) pending_.writer.wait(free, std::memory_order_acquire);
    // The failed exchange has overwritten free with the value it found, so the expected value is
    // set anew.
    free = PendingOutput::kFree;
  }
  std::span<const uint8_t> rest(output_.data(), output_used_);
  // written counts the bytes the host has already put out from the start of the buffer: with 100
  // collected and 40 written, the last 60 are left to write.
  rest = rest.subspan(std::min(pending_.written.load(std::memory_order_relaxed), rest.size()));
  while (!rest.empty()) {
    auto n = core_.fs.Write(kStdOut, rest);
    // A failing standard output loses what it could not take; the program
    // goes on as DOS would after a write to a full or missing device.
    if (!n.ok() || n.value() == 0) break;
    rest = rest.subspan(n.value());
  }
  output_used_ = 0;
  pending_.length.store(0, std::memory_order_relaxed);
  pending_.written.store(0, std::memory_order_relaxed);
  // What is printed next waits from now at the latest.
  pending_.since.store(process_.MonotonicMilliseconds(), std::memory_order_relaxed);
  // The release comes last, so whoever takes the buffer next sees it empty and not the old length.
  pending_.writer.store(PendingOutput::kFree, std::memory_order_release);
}

// The clock starts at the first print and later prints do not push it back, so a program that
// prints without a pause still shows its output every kLongestWaitMs.
void ConsoleSide::NotePrinted() {
  const uint64_t now = process_.MonotonicMilliseconds();
  if (!output_waiting_) {
    output_waiting_ = true;
    waiting_since_ = now;
    // For the host, which writes what has waited a second while the
    // program is held up.
    pending_.since.store(now, std::memory_order_relaxed);
  } else if (now - waiting_since_ >= kLongestWaitMs) {
    WriteOutputNow();
  }
}

void ConsoleSide::WriteOutputNow() {
  FlushOutput();
  Paint();
  output_waiting_ = false;
}

// Covers a program that prints and then works on in silence, when no further NotePrinted would
// notice that the time is up.
void ConsoleSide::WriteOutputIfOld() {
  if (output_waiting_ && process_.MonotonicMilliseconds() - waiting_since_ >= kLongestWaitMs) {
    WriteOutputNow();
  }
}

void ConsoleSide::PrepareForInput() {
  FlushOutput();
  Paint();
}

// Follows standard output wherever it is redirected; for NUL or a closed handle the character is
// dropped.
void ConsoleSide::DirectConsoleOutput(uint8_t character) {
  if (StreamOf(kStdOut).stream == Stream::kConsole) {
    Teletype(character);
  } else if (StreamOf(kStdOut).stream != Stream::kNul &&
             StreamOf(kStdOut).stream != Stream::kClosed) {
    CollectOutput(std::span<const uint8_t>(&character, 1));
  }
}

// ---------------------------------------------------------------------------
// The screen.

void ConsoleSide::ResolveCursor() {
  // The position is settled once, at first need. If nothing is drawn or the screen has been
  // cleared, it is the top left corner and the terminal is not asked.
  if (cursor_known_) return;
  cursor_known_ = true;
  cursor_ = CursorPosition{0, 0};
  if (!Draws() || screen_cleared_) return;
  if (!painter_->AsksCursor()) {
    // A teletype is at the start of a line of its own, at the bottom.
    cursor_ = CursorPosition{static_cast<uint16_t>(rows_ - 2), 0};
    return;
  }
  // The terminal's contents are not ours: ask it where its cursor is
  // (ESC [ 6 n, answered by ESC [ row ; column R). Bytes typed meanwhile
  // are kept as keys.
  EnterRaw();
  FlushOutput();
  process_.WriteTerminal("\x1b[6n");
  wrote_terminal_ = true;
  std::string answer;
  std::optional<CursorPosition> reported;
  // The report may arrive in pieces or behind typed keys, hence several reads. A read that brings
  // nothing within kCursorReportMs ends the wait.
  for (int reads = 0; reads < 8 && !reported; ++reads) {
    uint8_t bytes[64];
    const size_t n = process_.ReadTerminal(bytes, kCursorReportMs);
    if (n == 0) break;
    answer.append(reinterpret_cast<const char*>(bytes), n);
    for (size_t start = answer.find("\x1b["); start != std::string::npos;
         start = answer.find("\x1b[", start + 1)) {
      unsigned row = 0;
      unsigned column = 0;
      int used = 0;
      // Arrow keys also begin with ESC [, so each such start is tried. %n is stored only once the
      // closing R has matched, so used > 0 proves a whole report. From ESC [ A ESC [ 12;5 R the
      // second start gives row 11, column 4, and ESC [ A is left for decoder_.
      if (std::sscanf(answer.c_str() + start, "\x1b[%u;%uR%n", &row, &column, &used) == 2 &&
          used > 0) {
        reported = CursorPosition{static_cast<uint16_t>(std::max(1u, row) - 1),
                                  static_cast<uint16_t>(std::max(1u, column) - 1)};
        answer.erase(start, static_cast<size_t>(used));
        break;
      }
    }
  }
  decoder_.Feed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
  // Without an answer the cursor is taken to be on the bottom line.
  CursorPosition position = reported.value_or(CursorPosition{rows_, 0});
  position.row = std::min<uint16_t>(position.row, static_cast<uint16_t>(rows_ - 1));
  position.column = std::min<uint16_t>(position.column, static_cast<uint16_t>(columns_ - 1));
  if (position.row == rows_ - 1) --position.row;
  cursor_ = position;
  LeaveRawUnlessTyping();
}

void ConsoleSide::Paint() {
  if (!Draws()) return;
  const std::string bytes =
      painter_->Paint(screen_, cursor_known_ ? std::optional(cursor_) : std::nullopt);
  if (!bytes.empty()) {
    process_.WriteTerminal(bytes);
    wrote_terminal_ = true;
  }
  // PaintIfLineLeft compares against these two to see whether the cursor has changed rows or the
  // screen has scrolled since.
  painted_row_ = cursor_.row;
  scrolled_ = false;
}

// Painting when a row is left draws a line in one go instead of once per character. Changes within
// a row wait for the next Paint.
void ConsoleSide::PaintIfLineLeft() {
  if (scrolled_ || cursor_.row != painted_row_) Paint();
}

VideoMode ConsoleSide::GetVideoMode() {
  const bool redirected = StreamOf(kStdOut).stream != Stream::kConsole;
  // The width told to the program may differ from columns_, which still bounds cursor moves and
  // cells.
  const uint16_t width = LineWidth(redirected, terminal_ ? std::optional(columns_) : std::nullopt,
                                   process_.Environment("COLUMNS"));
  return VideoMode{3, width, rows_};
}

void ConsoleSide::SetCursorPosition(CursorPosition position) {
  cursor_.row = std::min<uint16_t>(position.row, static_cast<uint16_t>(rows_ - 1));
  cursor_.column = std::min<uint16_t>(position.column, static_cast<uint16_t>(columns_ - 1));
  // A position set by the program needs no question to the terminal, so ResolveCursor has nothing
  // left to do.
  cursor_known_ = true;
  PaintIfLineLeft();
}

CursorPosition ConsoleSide::GetCursorPosition() {
  ResolveCursor();
  return cursor_;
}

void ConsoleSide::ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left,
                           uint16_t bottom, uint16_t right) {
  bottom = std::min<uint16_t>(bottom, static_cast<uint16_t>(rows_ - 1));
  right = std::min<uint16_t>(right, static_cast<uint16_t>(columns_ - 1));
  // Only the lower right corner is clipped; a window that starts beyond the screen comes out empty
  // here.
  if (top > bottom || left > right) return;
  screen_.ScrollUp(lines, attribute, top, left, bottom, right);
  const bool full_width = left == 0 && right == columns_ - 1;
  // Zero lines means blank the window. A window from row 5 to 9 has five lines, so scrolling by 5,
  // which is more than 9 - 5, blanks it as well.
  const bool blanks_all = lines == 0 || lines > bottom - top;
  // The painter is told of a whole-screen clear or a full-width scroll. Other windows change only
  // screen_ and show up at the next Paint.
  if (full_width && blanks_all && top == 0 && bottom == rows_ - 1) {
    painter_->Clear(attribute);
    screen_cleared_ = true;
  } else if (full_width && !blanks_all) {
    painter_->Scroll(lines, attribute, top, bottom);
  }
  scrolled_ = true;
  NotePrinted();
}

Cell ConsoleSide::ReadCell() {
  ResolveCursor();
  return screen_.At(cursor_.row, cursor_.column);
}

void ConsoleSide::WriteCell(Cell cell, uint16_t count) {
  ResolveCursor();
  // Like video memory, the cells run on into the next lines.
  size_t at = static_cast<size_t>(cursor_.row) * columns_ + cursor_.column;
  const size_t end = std::min(at + count, static_cast<size_t>(columns_) * rows_);
  for (; at < end; ++at) {
    screen_.Write(static_cast<uint16_t>(at / columns_), static_cast<uint16_t>(at % columns_), cell);
  }
  NotePrinted();
}

void ConsoleSide::TeletypeOutput(uint8_t character) { Teletype(character); }

// The column is kept; going to the line's start takes a carriage return. On the last row the whole
// screen moves up and the cursor stays.
void ConsoleSide::TeletypeLineFeed() {
  if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
  } else {
    ScrollUp(1, kNormalAttribute, 0, 0, static_cast<uint16_t>(rows_ - 1),
             static_cast<uint16_t>(columns_ - 1));
  }
}

void ConsoleSide::Teletype(uint8_t character) {
  ResolveCursor();
  switch (character) {
    case 0x07:
      if (Draws()) painter_->Bell();
      break;
    case 0x08:
      if (cursor_.column > 0) --cursor_.column;
      break;
    case 0x0D:
      cursor_.column = 0;
      break;
    case 0x0A:
      TeletypeLineFeed();
      break;
    default: {
      // The character takes over the colours already in the cell, since teletype output brings
      // none of its own.
      const uint8_t attribute = screen_.At(cursor_.row, cursor_.column).attribute;
      screen_.Write(cursor_.row, cursor_.column, Cell{character, attribute});
      // The wrap comes at once: a character in column 79 of 80 leaves the cursor at column 0 of
      // the next row, scrolling if there is none.
      if (++cursor_.column >= columns_) {
        cursor_.column = 0;
        TeletypeLineFeed();
      }
      NotePrinted();
      break;
    }
  }
  PaintIfLineLeft();
}

// ---------------------------------------------------------------------------
// The keyboard.

void ConsoleSide::EnterRaw() {
  if (raw_ || !terminal_) return;
  process_.SetTerminalRaw(true);
  raw_ = true;
}

void ConsoleSide::LeaveRawUnlessTyping() {
  // Raw mode stays on while a key is half received or more bytes are waiting, because line mode
  // would hold them back until Enter. A later key call or RestoreTerminal turns it off.
  if (!raw_ || decoder_.Incomplete() || process_.TerminalInputPending()) return;
  process_.SetTerminalRaw(false);
  raw_ = false;
}

Key ConsoleSide::WaitKey() {
  // Keys already decoded are handed out without touching the screen or the terminal.
  if (auto key = decoder_.Next()) {
    LeaveRawUnlessTyping();
    return *key;
  }
  PrepareForInput();
  // Without a terminal no key can come; Ctrl+Break ends whatever waits.
  if (!terminal_) return pc_key::kCtrlBreak;
  EnterRaw();
  for (;;) {
    if (auto key = decoder_.Next()) {
      LeaveRawUnlessTyping();
      return *key;
    }
    // The Esc key sends the same byte that begins a longer key sequence, so an unfinished one
    // waits only kLoneEscMs for more. Otherwise the wait has no limit.
    const int timeout = decoder_.Incomplete() ? kLoneEscMs : -1;
    uint8_t bytes[64];
    const size_t n = process_.ReadTerminal(bytes, timeout);
    if (n > 0) {
      decoder_.Feed(std::span<const uint8_t>(bytes, n));
    } else if (timeout >= 0) {
      decoder_.TimeOut();
    } else {
      // The terminal has gone (hung up).
      LeaveRawUnlessTyping();
      return pc_key::kCtrlBreak;
    }
  }
}

Key ConsoleSide::ReadKey() {
  // A key seen by PeekKey is older than those in decoder_ and must be handed out first.
  if (peeked_) {
    const Key key = *peeked_;
    peeked_.reset();
    return key;
  }
  return WaitKey();
}

// The key stays in peeked_ until ReadKey takes it or FlushKeyboard drops it, so repeated calls
// give the same one. Without a terminal there is simply no key, where WaitKey would give
// Ctrl+Break.
std::optional<Key> ConsoleSide::PeekKey() {
  if (peeked_) return peeked_;
  peeked_ = decoder_.Next();
  if (peeked_ || !terminal_) return peeked_;
  PrepareForInput();
  EnterRaw();
  uint8_t bytes[64];
  size_t n = process_.ReadTerminal(bytes, 0);
  decoder_.Feed(std::span<const uint8_t>(bytes, n));
  peeked_ = decoder_.Next();
  // The first read does not wait, but a half-received key is followed to its end, with a pause of
  // at most kLoneEscMs for each read, so that a lone Esc is reported in this call.
  while (!peeked_ && decoder_.Incomplete()) {
    n = process_.ReadTerminal(bytes, kLoneEscMs);
    if (n == 0) decoder_.TimeOut();
    decoder_.Feed(std::span<const uint8_t>(bytes, n));
    peeked_ = decoder_.Next();
  }
  LeaveRawUnlessTyping();
  return peeked_;
}

// Typed keys can wait in three places: peeked_, decoder_ and the host's terminal queue. Missing
// one would let an old key answer a new question.
void ConsoleSide::FlushKeyboard() {
  peeked_.reset();
  decoder_.Clear();
  if (terminal_) process_.FlushTerminalInput();
}

}  // namespace platform
