#include "platform/screen/key_decoder.h"

#include <array>

#include "platform/pc_keys.h"

namespace platform {

namespace {

constexpr uint8_t kEscByte = 0x1B;
// A sequence longer than this without a final byte is garbage.
constexpr size_t kLongestSequence = 32;

// The key of the modifier parameter of xterm sequences (1 + shift 1, alt 2,
// ctrl 4): only Ctrl changes which PC key it is.
bool HasCtrl(int modifier) { return modifier > 1 && ((modifier - 1) & 4) != 0; }

std::optional<Key> Arrow(uint8_t final_byte, bool ctrl) {
  switch (final_byte) {
    case 'A':
      return ctrl ? pc_key::kCtrlUp : pc_key::kUp;
    case 'B':
      return ctrl ? pc_key::kCtrlDown : pc_key::kDown;
    case 'C':
      return ctrl ? pc_key::kCtrlRight : pc_key::kRight;
    case 'D':
      return ctrl ? pc_key::kCtrlLeft : pc_key::kLeft;
    case 'H':
      return ctrl ? pc_key::kCtrlHome : pc_key::kHome;
    case 'F':
      return ctrl ? pc_key::kCtrlEnd : pc_key::kEnd;
    default:
      return std::nullopt;
  }
}

// The numbered keys of "ESC [ n ~" (and rxvt's "^", "$", "@" forms).
std::optional<Key> Numbered(int number, bool ctrl) {
  switch (number) {
    case 1:
    case 7:
      return ctrl ? pc_key::kCtrlHome : pc_key::kHome;
    case 2:
      return ctrl ? pc_key::kCtrlIns : pc_key::kIns;
    case 3:
      return ctrl ? pc_key::kCtrlDel : pc_key::kDel;
    case 4:
    case 8:
      return ctrl ? pc_key::kCtrlEnd : pc_key::kEnd;
    case 5:
      return ctrl ? pc_key::kCtrlPageUp : pc_key::kPageUp;
    case 6:
      return ctrl ? pc_key::kCtrlPageDown : pc_key::kPageDown;
    default:
      break;
  }
  if (number >= 11 && number <= 15) return pc_key::Function(number - 10);
  if (number >= 17 && number <= 21) return pc_key::Function(number - 11);
  if (number == 23 || number == 24) return pc_key::Function(number - 12);
  return std::nullopt;
}

// Function keys F1 to F4 of SS3 P to S.
std::optional<Key> Pf(uint8_t final_byte) {
  if (final_byte >= 'P' && final_byte <= 'S') return pc_key::Function(final_byte - 'P' + 1);
  return std::nullopt;
}

struct Params {
  std::array<int, 4> values{};
  size_t count = 0;
  int At(size_t i, int fallback) const { return i < count ? values[i] : fallback; }
};

Params ParseParams(const std::deque<uint8_t>& bytes, size_t begin, size_t end) {
  Params p;
  int value = 0;
  bool any = false;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t b = bytes[i];
    if (b >= '0' && b <= '9') {
      if (value < 10000) value = value * 10 + (b - '0');
      any = true;
    } else if (b == ';') {
      if (p.count < p.values.size()) p.values[p.count++] = any ? value : 0;
      value = 0;
      any = false;
    }
  }
  if (any && p.count < p.values.size()) p.values[p.count++] = value;
  return p;
}

}  // namespace

Key KeyOfByte(uint8_t byte) {
  switch (byte) {
    case 0x0D:
      return pc_key::kEnter;
    case 0x08:
    case 0x7F:
      return pc_key::kBackspace;
    case 0x09:
      return pc_key::kTab;
    case kEscByte:
      return pc_key::kEsc;
    case 0x0A:
      return Key{0x0A, 0x24};  // Ctrl+J, as Ctrl+Enter gives it
    case 0x00:
      return Key{0x00, 0x03};  // Ctrl+@
    case 0x1C:
      return Key{0x1C, 0x2B};  // Ctrl+backslash
    case 0x1D:
      return Key{0x1D, 0x1B};  // Ctrl+]
    case 0x1E:
      return Key{0x1E, 0x07};  // Ctrl+^
    case 0x1F:
      return Key{0x1F, 0x0C};  // Ctrl+_
    default:
      break;
  }
  if (byte >= 0x01 && byte <= 0x1A) return pc_key::Ctrl(static_cast<char>('A' + byte - 1));
  return Key{byte, byte < 0x80 ? pc_key::ScanOf(byte) : uint8_t{0}};
}

void KeyDecoder::Feed(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<Key> KeyDecoder::Next() {
  if (lone_esc_) {
    lone_esc_ = false;
    return pc_key::kEsc;
  }
  while (!bytes_.empty()) {
    const uint8_t first = bytes_.front();
    if (first != kEscByte) {
      bytes_.pop_front();
      return KeyOfByte(first);
    }
    Key key;
    size_t used = 0;
    const Parse result = ParseEscape(key, used);
    if (result == Parse::kNeedMore) return std::nullopt;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(used));
    if (result == Parse::kKey) return key;
  }
  return std::nullopt;
}

void KeyDecoder::TimeOut() {
  lone_esc_ = bytes_.size() == 1 && bytes_.front() == kEscByte;
  bytes_.clear();
}

KeyDecoder::Parse KeyDecoder::ParseEscape(Key& key, size_t& used) const {
  const size_t size = bytes_.size();
  if (size < 2) return Parse::kNeedMore;
  const uint8_t kind = bytes_[1];

  if (kind == kEscByte) {  // ESC ESC: the first is a key of its own
    key = pc_key::kEsc;
    used = 1;
    return Parse::kKey;
  }
  if (kind != '[' && kind != 'O') {
    const uint8_t upper = static_cast<uint8_t>(kind & ~0x20);
    if (upper >= 'A' && upper <= 'Z') {  // the Meta prefix: Alt+letter
      key = pc_key::Alt(static_cast<char>(upper));
      used = 2;
      return Parse::kKey;
    }
    key = pc_key::kEsc;  // Esc, then whatever the next byte is
    used = 1;
    return Parse::kKey;
  }

  // Linux console function keys: ESC [ [ A to E.
  if (kind == '[' && size >= 3 && bytes_[2] == '[') {
    if (size < 4) return Parse::kNeedMore;
    used = 4;
    const uint8_t f = bytes_[3];
    if (f < 'A' || f > 'E') return Parse::kDropped;
    key = pc_key::Function(f - 'A' + 1);
    return Parse::kKey;
  }

  // Parameter bytes (0-9 ; < = > ?), intermediates, then the final byte.
  size_t i = 2;
  while (i < size && bytes_[i] >= 0x20 && bytes_[i] <= 0x3F && bytes_[i] != '$') ++i;
  if (i == size) return i >= kLongestSequence ? (used = i, Parse::kDropped) : Parse::kNeedMore;
  const uint8_t final_byte = bytes_[i];
  if (final_byte < 0x40 && final_byte != '$') {  // a control byte cuts the sequence off
    used = i;
    return Parse::kDropped;
  }
  used = i + 1;
  if (final_byte > 0x7E) return Parse::kDropped;
  // Private sequences (ESC [ ? ..., ESC [ > ...) are reports, not keys.
  if (i > 2 && bytes_[2] >= '<' && bytes_[2] <= '?') return Parse::kDropped;
  const Params p = ParseParams(bytes_, 2, i);

  std::optional<Key> found;
  if (kind == 'O') {
    // SS3: application cursor keys, keypad, F1-F4; rxvt's Ctrl+arrows in
    // lower case; old xterms put the modifier right after the O.
    const bool ctrl = HasCtrl(p.At(0, 1));
    if (final_byte >= 'a' && final_byte <= 'd') {
      found = Arrow(static_cast<uint8_t>(final_byte - 0x20), true);
    } else if (final_byte == 'M') {
      found = pc_key::kEnter;
    } else {
      found = Arrow(final_byte, ctrl);
      if (!found) found = Pf(final_byte);
    }
  } else {
    switch (final_byte) {
      case '~':
        found = Numbered(p.At(0, 0), HasCtrl(p.At(1, 1)));
        break;
      case '^':
      case '@':
        found = Numbered(p.At(0, 0), true);
        break;
      case '$':
        found = Numbered(p.At(0, 0), false);
        break;
      case 'a':
      case 'b':
      case 'c':
      case 'd':  // rxvt Shift+arrows
        if (p.count == 0) found = Arrow(static_cast<uint8_t>(final_byte - 0x20), false);
        break;
      case 'Z':
        found = Key{0, 0x0F};  // Shift+Tab
        break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        // xterm's modified F1-F4 are "ESC [ 1 ; m P"; anything else ending
        // in R is a cursor position report and no key.
        if (p.count == 2 && p.values[0] == 1) found = Pf(final_byte);
        break;
      default:
        found = Arrow(final_byte, HasCtrl(p.At(1, 1)));
        break;
    }
  }
  if (!found) return Parse::kDropped;
  key = *found;
  return Parse::kKey;
}

}  // namespace platform
