// The console side of the machine: version, Ctrl+C checking, the command
// tail, console output, the standard handles, the text screen painted on the
// terminal, the keyboard, and the end of the program.
//
// The screen is kept as a model of the terminal's columns and lines and
// painted on the controlling terminal (whenever there is one, also when
// standard output is redirected) at least when a key is awaited, when the
// program ends, and whenever the cursor leaves a line or the screen
// scrolls: with ANSI sequences, or, on a terminal that knows none
// (TERM=dumb, or no TERM), with characters, CR and LF alone. Output to a
// redirected standard output is collected and written in few system calls.
// Both are brought up to date (the collected output written, the screen
// painted) before each DOS call that changes a disk, and, once what was
// printed has waited for about a second, at the next print or at the next
// host call of the disk side (not at the reads and seeks it answers
// without one), so that a log or a pipe shows what was done.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos.h"
#include "platform/host_errors.h"
#include "platform/machine_core.h"
#include "platform/screen/key_decoder.h"
#include "platform/screen/painter.h"
#include "platform/screen/screen_model.h"

namespace platform {

/// The widest line W that the machine gives the program.
inline constexpr uint16_t kWidestLine = 32767;

/// W, the width of the lines the program prints: the terminal's columns
/// where standard output is that terminal; with standard output redirected,
/// the COLUMNS setting where it is a number from 20 to 32767, else the
/// terminal's columns, else (no terminal) kWidestLine, so that a log holds
/// each message on one line.
uint16_t LineWidth(bool output_redirected, std::optional<uint16_t> terminal_columns,
                   const std::optional<std::string>& columns_setting);

/// Whether the terminal knows nothing but characters, CR and LF: TERM is
/// "dumb", empty or not set.
bool IsTeletype(const std::optional<std::string>& term_setting);

class ConsoleSide final : public ProcessServices,
                          public VideoServices,
                          public KeyboardServices,
                          public StandardHandles {
 public:
  /// `end_report`: the lines the program's end reports on standard error
  /// (as ReportToStandardError does), asked for when the program ends.
  ConsoleSide(MachineCore& core, std::function<std::string()> end_report);
  ~ConsoleSide() override;
  ConsoleSide(const ConsoleSide&) = delete;
  ConsoleSide& operator=(const ConsoleSide&) = delete;

  // ProcessServices
  DosVersion GetVersion() override;
  bool GetCtrlCCheck() override;
  void SetCtrlCCheck(bool on) override;
  std::string_view GetCommandTail() override;
  /// The command tail, without its carriage return (empty until it is
  /// given).
  void SetCommandTail(std::string_view command_tail);
  /// Standard output takes the program's output as bytes even where it is
  /// the terminal, which is neither cleared nor drawn on: as a Linux tool
  /// prints its help. Given before the program starts.
  void PrintAsText();
  void DirectConsoleOutput(uint8_t character) override;
  void FlushKeyboard() override;
  void Wait(uint32_t microseconds) override;
  /// Ends the process with the exit status the program's front gives for
  /// the code and the run's outcome (MachineFront::ExitStatus).
  [[noreturn]] void Terminate(uint8_t exit_code) override;
  void TellRunOutcome(RunOutcome outcome) override;

  // VideoServices
  VideoMode GetVideoMode() override;
  void SetCursorPosition(CursorPosition position) override;
  CursorPosition GetCursorPosition() override;
  void ScrollUp(uint8_t lines, uint8_t attribute, uint16_t top, uint16_t left, uint16_t bottom,
                uint16_t right) override;
  Cell ReadCell() override;
  void WriteCell(Cell cell, uint16_t count) override;
  void TeletypeOutput(uint8_t character) override;

  // KeyboardServices
  Key ReadKey() override;
  std::optional<Key> PeekKey() override;

  // StandardHandles
  DosResult<uint16_t> Read(DosHandle handle, std::span<uint8_t> buffer) override;
  DosResult<uint16_t> Write(DosHandle handle, std::span<const uint8_t> data) override;
  DosResult<uint16_t> GetDeviceInfo(DosHandle handle) override;
  void WriteOutputNow() override;
  void WriteOutputIfOld() override;

  /// The screen model, for tests.
  const ScreenModel& screen() const { return screen_; }

  /// Lines for standard error, written at once; where standard error is the
  /// controlling terminal, which the screen paints over, written when the
  /// terminal is handed back at the end, starting on a line of their own.
  void ReportToStandardError(const std::string& lines) override;

  /// How long a lone ESC waits for the rest of a sequence, and how long the
  /// terminal has to answer the cursor position query.
  static constexpr int kLoneEscMs = 50;
  static constexpr int kCursorReportMs = 500;
  /// Redirected standard output is written when this much is collected.
  static constexpr size_t kOutputBufferSize = 16384;
  /// What is printed waits at most about this long before it is written
  /// (measured at the next print or host call; while the program is held
  /// up in a host call, the real host writes the lines that have waited
  /// that long).
  static constexpr uint64_t kLongestWaitMs = PendingOutput::kLongestWaitMs;

 private:
  enum class Stream : uint8_t { kUnknown, kFile, kConsole, kNul, kDevice, kClosed };
  struct StreamAnswer {
    Stream stream = Stream::kUnknown;
    uint16_t error = 0;
  };

  ConsoleSide(MachineCore& core, std::function<std::string()> end_report, TerminalSize size);
  bool Draws() const { return terminal_ && !as_text_; }

  StreamAnswer StreamOf(DosHandle handle);
  // What the standard handles' host calls do, for the way of their errors:
  // drive C:, reading or writing.
  static HostErrorOp Op(bool writing);

  void ResolveCursor();
  void Paint();
  void PaintIfLineLeft();
  void Teletype(uint8_t character);
  void TeletypeLineFeed();

  // Something was printed: the time of the first print since output was
  // last written is kept, and a print a second or more after it writes
  // everything printed (WriteOutputNow).
  void NotePrinted();
  // Writes other than the collected ones of Write; never made part of
  // Write, whose short path would then save and restore what this one
  // needs: out of line, the collected write is short enough to be made
  // part of its callers, about 190 instructions less a small archive on
  // the bench.
  [[gnu::noinline]] DosResult<uint16_t> WriteAny(DosHandle handle, std::span<const uint8_t> data);
  void CollectOutput(std::span<const uint8_t> data);
  // CollectOutput for bytes that fit in what is left of the buffer.
  void Collect(std::span<const uint8_t> data);
  void FlushOutput();
  void PrepareForInput();

  void WriteStandardError(std::string_view bytes);

  void EnterRaw();
  void LeaveRawUnlessTyping();
  Key WaitKey();
  size_t ReadConsoleLine(std::span<uint8_t> buffer);
  void RestoreTerminal();

  MachineCore& core_;
  HostProcess& process_;
  const bool terminal_;
  bool as_text_ = false;  // PrintAsText
  // The screen's size, the terminal's (80 x 25 without one).
  uint16_t columns_;
  uint16_t rows_;
  ScreenModel screen_;
  std::unique_ptr<Painter> painter_;
  CursorPosition cursor_;
  bool cursor_known_ = false;
  bool screen_cleared_ = false;
  int painted_row_ = -1;
  bool scrolled_ = false;
  bool wrote_terminal_ = false;

  KeyDecoder decoder_;
  std::optional<Key> peeked_;
  bool raw_ = false;
  std::string console_line_;
  size_t console_line_used_ = 0;

  RunOutcome outcome_ = RunOutcome::kEndedEarly;
  bool ctrl_c_check_ = true;
  std::string command_tail_ = "\r";  // as DOS holds it: ended by a carriage return
  std::array<StreamAnswer, 3> streams_{};

  std::array<uint8_t, kOutputBufferSize> output_{};
  PendingOutput pending_;
  size_t output_used_ = 0;
  bool output_waiting_ = false;  // printed since output was last written
  uint64_t waiting_since_ = 0;
  bool terminated_ = false;
  std::string report_at_end_;
  std::function<std::string()> end_report_;
};

}  // namespace platform
