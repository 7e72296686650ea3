#include "console/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/state.h"
#include "platform/dos.h"

namespace console {

namespace {

// The pause before the key wait of the report, so that a key pressed in the
// moment the program failed does not end it unseen.
constexpr uint32_t kReportPauseMicroseconds = 500000;

}  // namespace

const char* MessageOf(Failure failure) {
  switch (failure) {
    case Failure::kIllegalFunctionCall:
      return "Illegal function call";
    case Failure::kOutOfStringSpace:
      return "Out of string space";
    case Failure::kInputPastEndOfFile:
      return "Input past end of file";
  }
  return "";
}

std::string LocationOf(const std::source_location& where) {
  // The file's name without its directories (so that where the sources lie
  // does not matter), hashed to 16 bits, and the line.
  std::string_view file = where.file_name();
  if (const size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  const unsigned segment = (hash >> 16 ^ hash) & 0xFFFFu;
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, where.line() & 0xFFFFu);
  return text;
}

void ConsoleOut(std::string_view bytes) {
  platform::ProcessServices& process = platform::Machine().Process();
  for (char c : bytes) process.DirectConsoleOutput(static_cast<uint8_t>(c));
}

void Fail(Failure failure, const std::source_location& where) {
  ConsoleOut("\r\n");
  ConsoleOut(MessageOf(failure));
  ConsoleOut(" in ");
  ConsoleOut("module ");
  ConsoleOut("ZSIFT   ");
  ConsoleOut(" at address ");
  ConsoleOut(LocationOf(where));
  ConsoleOut("\r\n");
  EndAfterReport();
}

void EndAfterReport() {
  const internal::OutputState& s = internal::State();
  platform::ProcessServices& process = platform::Machine().Process();
  if (!s.input_redirected && !s.output_redirected) {
    ConsoleOut("\r\n");
    ConsoleOut("Hit any key to return to system");
    process.Wait(kReportPauseMicroseconds);
    process.FlushKeyboard();
    (void)platform::Machine().Keyboard().ReadKey();
    ConsoleOut("\r\n");
  }
  if (s.ctrl_c_saved) process.SetCtrlCCheck(s.saved_ctrl_c);
  process.Terminate(0);
  std::abort();  // not reached: Terminate does not return
}

}  // namespace console
