// The driver's settings: made once by ParseCommandLine from the command
// tail and given to the later stages, which only read them.
#pragma once

#include <array>
#include <cstdint>

#include "console/text.h"

namespace driver {

/// Slots for the words of the command tail; later words are dropped.
inline constexpr int kCommandWordSlots = 12;

struct RunSettings {
  /// The words of the command tail in the order typed (empty words where
  /// blanks follow each other or end the tail).
  std::array<console::Text, kCommandWordSlots> CommandWords;
  /// 1 when the command tail contains "/T": report only.
  int16_t TestOnly = 0;
  /// 1 when the command tail contains "/D": delete instead of moving.
  int16_t DeleteMode = 0;
  /// Words 0 and 1 as typed (upper-cased); what messages show.
  console::Text Directory1;
  console::Text Directory2;
  /// The same less one trailing "\"; what the file services receive and
  /// what paths are built from (path form, "\", name).
  console::Text Directory1Path;
  console::Text Directory2Path;
};

}  // namespace driver
