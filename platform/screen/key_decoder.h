// Turns the bytes typed on a terminal into PC keys: control bytes into the
// control keys, escape sequences (CSI and SS3, as xterm, VT100, rxvt and the
// Linux console send them) into the extended keys they encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "platform/dos.h"

namespace platform {

class KeyDecoder {
 public:
  /// Appends typed bytes.
  void Feed(std::span<const uint8_t> bytes);

  /// The next complete key, taking its bytes. Unknown sequences are dropped
  /// on the way. Nothing while no key is complete.
  std::optional<Key> Next();

  /// Whether the bytes left are the beginning of an escape sequence that
  /// more bytes may complete (or a lone Esc, if none come).
  bool Incomplete() const { return !bytes_.empty(); }

  /// No more bytes came after a pause: a lone ESC becomes the Esc key, the
  /// beginning of a sequence is dropped.
  void TimeOut();

  /// Discards every byte not yet decoded.
  void Clear() {
    bytes_.clear();
    lone_esc_ = false;
  }

 private:
  enum class Parse { kKey, kDropped, kNeedMore };
  Parse ParseEscape(Key& key, size_t& used) const;

  std::deque<uint8_t> bytes_;
  bool lone_esc_ = false;
};

/// One key from a single byte that is not ESC.
Key KeyOfByte(uint8_t byte);

}  // namespace platform
