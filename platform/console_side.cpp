/*
 * Answers the console calls with fixed values and leaves terminal and keyboard alone; only the
 * version and the exit reach the shared MachineCore.
 */
#include "platform/console_side.h"

namespace platform {

// Placeholder answers until the console side is written.
ConsoleSide::ConsoleSide(MachineCore& core) : core_(core) {}
ConsoleSide::~ConsoleSide() = default;
DosVersion ConsoleSide::GetVersion() { return core_.version; }
bool ConsoleSide::GetCtrlCCheck() { return true; }
void ConsoleSide::SetCtrlCCheck(bool) {}
// A lone carriage return is an empty tail: DOS ends the tail with 0Dh.
std::string_view ConsoleSide::GetCommandTail() { return "\r"; }
void ConsoleSide::DirectConsoleOutput(uint8_t) {}
void ConsoleSide::FlushKeyboard() {}
void ConsoleSide::Wait(uint32_t) {}
void ConsoleSide::Terminate(uint8_t exit_code) {
  core_.process.Exit(exit_code);
  throw ProgramExit{exit_code};  // Exit does not return; this keeps the promise visible.
}
VideoMode ConsoleSide::GetVideoMode() { return {}; }
void ConsoleSide::SetCursorPosition(CursorPosition) {}
CursorPosition ConsoleSide::GetCursorPosition() { return {}; }
void ConsoleSide::ScrollUp(uint8_t, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
Cell ConsoleSide::ReadCell() { return {}; }
void ConsoleSide::WriteCell(Cell, uint16_t) {}
void ConsoleSide::TeletypeOutput(uint8_t) {}
// Enter (character 0Dh, scan code 1Ch), at once, so no caller blocks here.
Key ConsoleSide::ReadKey() { return {0x0D, 0x1C}; }
std::optional<Key> ConsoleSide::PeekKey() { return std::nullopt; }
// Success with a count of 0 is how DOS reports the end of input.
DosResult<uint16_t> ConsoleSide::Read(DosHandle, std::span<uint8_t>) { return uint16_t{0}; }
// The full count tells the caller that nothing was cut short, as a smaller one would.
DosResult<uint16_t> ConsoleSide::Write(DosHandle, std::span<const uint8_t> d) {
  return static_cast<uint16_t>(d.size());
}
// Bit 7 set marks a character device rather than a disk file, whatever the handle.
DosResult<uint16_t> ConsoleSide::GetDeviceInfo(DosHandle) { return uint16_t{0x80}; }

}  // namespace platform
