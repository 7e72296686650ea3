#include "console/program.h"

#include <cstdlib>

#include "console/failure.h"
#include "console/output.h"
#include "console/state.h"
#include "platform/dos.h"

namespace console {

namespace {

// A handle is redirected when it is a file, or a device that is neither the
// console's input nor its output; one whose device information cannot be
// had counts as redirected too.
bool IsRedirected(const platform::DosResult<uint16_t>& info) {
  if (!info.ok()) return true;
  const uint16_t bits = info.value();
  if ((bits & platform::device_info::kIsDevice) == 0) return true;
  return (bits & (platform::device_info::kConsoleInput | platform::device_info::kConsoleOutput)) ==
         0;
}

}  // namespace

void StartUp(size_t string_space_bytes) {
  platform::Dos& dos = platform::Machine();
  platform::ProcessServices& process = dos.Process();
  internal::OutputState& s = internal::State();
  s = internal::OutputState{};

  const platform::DosVersion version = process.GetVersion();
  if (version.major < 2) process.Terminate(0);
  if (version.major == 2 && version.minor < 10) {
    ConsoleOut("\r\nRequires DOS 2.10 or later\r\n");
    process.Terminate(0);
  }

  const platform::VideoMode mode = dos.Video().GetVideoMode();
  s.width = mode.columns;
  s.lines = mode.rows;

  if (!ReserveStringSpace(string_space_bytes)) {
    ConsoleOut("\r\nOut of memory\r\n");
    process.Terminate(0);
  }

  s.output_redirected = IsRedirected(dos.Files().GetDeviceInfo(platform::kStdOut));
  s.input_redirected = IsRedirected(dos.Files().GetDeviceInfo(platform::kStdIn));

  s.saved_ctrl_c = process.GetCtrlCCheck();
  s.ctrl_c_saved = true;
  process.SetCtrlCCheck(false);
}

Text GetCommandTail(Where where) {
  std::string_view tail = platform::Machine().Process().GetCommandTail();
  const size_t start = tail.find_first_not_of(' ');
  tail = start == std::string_view::npos ? std::string_view() : tail.substr(start);
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  // A tail longer than a text can hold cannot be given to the program.
  CheckTextLength(tail.size(), where);
  return UpperCase(Text(tail, where), where);
}

bool CommandTailIs(std::string_view text) {
  std::string_view tail = platform::Machine().Process().GetCommandTail();
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  return tail == text;
}

void TellRunEnd(RunEnd end) {
  platform::Machine().Process().TellRunOutcome(
      end == RunEnd::kDone ? platform::RunOutcome::kDone : platform::RunOutcome::kActionFailed);
}

void EndProgram() {
  const internal::OutputState& s = internal::State();
  platform::ProcessServices& process = platform::Machine().Process();
  if (s.ctrl_c_saved) process.SetCtrlCCheck(s.saved_ctrl_c);
  process.Terminate(0);
  std::abort();  // not reached: Terminate does not return
}

}  // namespace console
