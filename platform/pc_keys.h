// The PC keys as the BIOS keyboard buffer holds them: an ASCII code and a
// scan code. Extended keys (arrows, Home, Del, function keys) have ASCII 0.
// The key decoder produces these; the line editor of the console library
// recognises them.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace platform::pc_key {

// Scan codes of the letter keys A to Z, in alphabetical order, as a US
// keyboard gives them; Ctrl+letter and Alt+letter carry the same scan code.
inline constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

/// Ctrl+letter: the control code 1 to 26 with the letter's scan code.
constexpr Key Ctrl(char letter) {
  const int index = letter - 'A';
  return Key{static_cast<uint8_t>(index + 1), kLetterScan[index]};
}

/// Alt+letter: ASCII 0 with the letter's scan code.
constexpr Key Alt(char letter) { return Key{0, kLetterScan[letter - 'A']}; }

inline constexpr Key kEsc{0x1B, 0x01};
inline constexpr Key kBackspace{0x08, 0x0E};
inline constexpr Key kTab{0x09, 0x0F};
inline constexpr Key kEnter{0x0D, 0x1C};
/// What the BIOS puts in the buffer for Ctrl+Break.
inline constexpr Key kCtrlBreak{0x00, 0x00};
inline constexpr Key kCtrlC = Ctrl('C');

inline constexpr Key kUp{0, 0x48};
inline constexpr Key kDown{0, 0x50};
inline constexpr Key kLeft{0, 0x4B};
inline constexpr Key kRight{0, 0x4D};
inline constexpr Key kHome{0, 0x47};
inline constexpr Key kEnd{0, 0x4F};
inline constexpr Key kPageUp{0, 0x49};
inline constexpr Key kPageDown{0, 0x51};
inline constexpr Key kIns{0, 0x52};
inline constexpr Key kDel{0, 0x53};

inline constexpr Key kCtrlUp{0, 0x8D};
inline constexpr Key kCtrlDown{0, 0x91};
inline constexpr Key kCtrlLeft{0, 0x73};
inline constexpr Key kCtrlRight{0, 0x74};
inline constexpr Key kCtrlHome{0, 0x77};
inline constexpr Key kCtrlEnd{0, 0x75};
inline constexpr Key kCtrlPageUp{0, 0x84};
inline constexpr Key kCtrlPageDown{0, 0x76};
inline constexpr Key kCtrlIns{0, 0x92};
inline constexpr Key kCtrlDel{0, 0x93};

/// F1 to F10 have scan codes 3Bh to 44h; F11 and F12 85h and 86h.
constexpr Key Function(int number) {
  return Key{0, static_cast<uint8_t>(number <= 10 ? 0x3A + number : 0x85 + (number - 11))};
}

/// Scan code of a printable character on a US keyboard (0 where none is
/// named here).
constexpr uint8_t ScanOf(uint8_t ascii) {
  if (ascii >= 'a' && ascii <= 'z') return kLetterScan[ascii - 'a'];
  if (ascii >= 'A' && ascii <= 'Z') return kLetterScan[ascii - 'A'];
  if (ascii >= '1' && ascii <= '9') return static_cast<uint8_t>(0x02 + (ascii - '1'));
  if (ascii == '0') return 0x0B;
  if (ascii == ' ') return 0x39;
  return 0;
}

}  // namespace platform::pc_key
