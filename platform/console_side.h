// The console side of the machine: version, Ctrl+C checking, the command
// tail, console output, the standard handles, the text screen painted on the
// terminal, the keyboard, and the end of the program.
#pragma once

#include "platform/dos.h"
#include "platform/machine.h"

namespace platform {

class ConsoleSide final : public ProcessServices,
                          public VideoServices,
                          public KeyboardServices,
                          public StandardHandles {
 public:
  explicit ConsoleSide(MachineCore& core);
  ~ConsoleSide() override;

  // ProcessServices
  DosVersion GetVersion() override;
  bool GetCtrlCCheck() override;
  void SetCtrlCCheck(bool on) override;
  std::string_view GetCommandTail() override;
  void DirectConsoleOutput(uint8_t character) override;
  void FlushKeyboard() override;
  void Wait(uint32_t microseconds) override;
  [[noreturn]] void Terminate(uint8_t exit_code) override;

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

 private:
  MachineCore& core_;
};

}  // namespace platform
