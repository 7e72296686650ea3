/*
 * Feeds byte strings to the decoder and compares the PC keys that come out. Whole inputs go
 * through Decode, which acts out a pause once decoding stalls, and Show, which turns the keys into
 * text for comparison. Split input, the pause and Clear are tested on a decoder driven by hand,
 * because there the order of Feed, Next and TimeOut is what counts.
 */
#include "platform/screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc_keys.h"

namespace platform {
namespace {

// With time_out set, bytes that Next leaves waiting are followed by TimeOut, and the loop then
// asks Next again, since a lone ESC becomes a key only there. TimeOut empties the buffer, so this
// happens at most once per call and the loop ends.
std::vector<Key> Decode(const std::string& bytes, bool time_out = true) {
  KeyDecoder decoder;
  decoder.Feed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  std::vector<Key> keys;
  for (;;) {
    if (auto key = decoder.Next()) {
      keys.push_back(*key);
    } else if (time_out && decoder.Incomplete()) {
      decoder.TimeOut();
    } else if (auto last = decoder.Next()) {
      keys.push_back(*last);
    } else {
      break;
    }
  }
  return keys;
}

// Each key is two hex numbers and a space, so Key{0xE9, 0} gives "E9/00 " and no keys give an
// empty string.
std::string Show(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X ", k.ascii, k.scan);
    out += text;
  }
  return out;
}

TEST(KeyDecoderTest, SequencesOfTheCommonTerminalsBecomePcKeys) {
  struct Case {
    const char* bytes;
    Key key;
  };
  // The bytes are C strings, so a case cannot contain a zero byte. In ESC [ 1 ; 5 D the modifier 5
  // less 1 is 4, the Ctrl bit; modifiers 2 and 3 leave 1 and 2, which lack it.
  const Case cases[] = {
      // xterm and VT100, normal and application cursor keys
      {"\x1b[A", pc_key::kUp},
      {"\x1b[B", pc_key::kDown},
      {"\x1b[C", pc_key::kRight},
      {"\x1b[D", pc_key::kLeft},
      {"\x1bOA", pc_key::kUp},
      {"\x1bOD", pc_key::kLeft},
      {"\x1b[H", pc_key::kHome},
      {"\x1b[F", pc_key::kEnd},
      {"\x1bOH", pc_key::kHome},
      {"\x1bOF", pc_key::kEnd},
      // the numbered keys of xterm, rxvt and the Linux console
      {"\x1b[1~", pc_key::kHome},
      {"\x1b[7~", pc_key::kHome},
      {"\x1b[4~", pc_key::kEnd},
      {"\x1b[8~", pc_key::kEnd},
      {"\x1b[2~", pc_key::kIns},
      {"\x1b[3~", pc_key::kDel},
      {"\x1b[5~", pc_key::kPageUp},
      {"\x1b[6~", pc_key::kPageDown},
      // Ctrl forms: xterm's modifier 5, rxvt's ^ and lower-case SS3
      {"\x1b[1;5D", pc_key::kCtrlLeft},
      {"\x1b[1;5C", pc_key::kCtrlRight},
      {"\x1b[1;5A", pc_key::kCtrlUp},
      {"\x1b[1;5H", pc_key::kCtrlHome},
      {"\x1b[1;5F", pc_key::kCtrlEnd},
      {"\x1b[3;5~", pc_key::kCtrlDel},
      {"\x1b[2;5~", pc_key::kCtrlIns},
      {"\x1bOd", pc_key::kCtrlLeft},
      {"\x1bOc", pc_key::kCtrlRight},
      {"\x1b[7^", pc_key::kCtrlHome},
      {"\x1b[8^", pc_key::kCtrlEnd},
      {"\x1bO5D", pc_key::kCtrlLeft},
      // Shift and Alt do not change the PC key
      {"\x1b[1;2D", pc_key::kLeft},
      {"\x1b[1;3C", pc_key::kRight},
      {"\x1b[d", pc_key::kLeft},
      {"\x1b[3$", pc_key::kDel},
      // function keys
      {"\x1bOP", pc_key::Function(1)},
      {"\x1b[[A", pc_key::Function(1)},
      {"\x1b[[E", pc_key::Function(5)},
      {"\x1b[15~", pc_key::Function(5)},
      {"\x1b[21~", pc_key::Function(10)},
      {"\x1b[24~", pc_key::Function(12)},
      {"\x1b[1;2R", pc_key::Function(3)},
      // single bytes
      {"\r", pc_key::kEnter},
      {"\x7f", pc_key::kBackspace},
      {"\x08", pc_key::kBackspace},
      {"\t", pc_key::kTab},
      {"\x03", pc_key::kCtrlC},
      {"\x02", pc_key::Ctrl('B')},
      {"\x05", pc_key::Ctrl('E')},
      {"\x0b", pc_key::Ctrl('K')},
      {"\x0e", pc_key::Ctrl('N')},
      {"\x12", pc_key::Ctrl('R')},
      {"\x15", pc_key::Ctrl('U')},
      {"\x06", pc_key::Ctrl('F')},
      {"y", Key{'y', 0x15}},
      {"Y", Key{'Y', 0x15}},
      {"7", Key{'7', 0x08}},
      {" ", Key{' ', 0x39}},
      {"\xe9", Key{0xE9, 0}},
      {"\x1bx", pc_key::Alt('X')},
      {"\x1b", pc_key::kEsc},
  };
  for (const Case& c : cases) {
    // The message skips the first byte, which keeps a raw ESC out of the test output.
    EXPECT_EQ(Show(Decode(c.bytes)), Show({c.key}))
        << Show(Decode(c.bytes, false)) << " for " << std::string(c.bytes + 1);
  }
}

TEST(KeyDecoderTest, ControlLettersCarryThePcScanCodes) {
  EXPECT_EQ(pc_key::Ctrl('A'), (Key{0x01, 0x1E}));
  EXPECT_EQ(pc_key::Ctrl('C'), (Key{0x03, 0x2E}));
  EXPECT_EQ(pc_key::Ctrl('Z'), (Key{0x1A, 0x2C}));
  EXPECT_EQ(pc_key::Ctrl('U'), (Key{0x15, 0x16}));
}

// The report's first parameter is 12, not the 1 that a modified F3 needs; z and x match no key,
// and the question mark marks a private sequence. Each is taken up to its final byte, so the
// letter after it is decoded normally.
TEST(KeyDecoderTest, UnknownSequencesAreDroppedAndWhatFollowsSurvives) {
  // A cursor position report, an unknown CSI final, a DEC private mode
  // report and an unknown SS3 key between real keys.
  EXPECT_EQ(Show(Decode("a\x1b[12;40Rb\x1b[5zc\x1b[?1;2cd\x1bOxe")),
            Show({Key{'a', 0x1E}, Key{'b', 0x30}, Key{'c', 0x2E}, Key{'d', 0x20}, Key{'e', 0x12}}));
}

// Next must leave an incomplete sequence in the buffer: the second Feed appends to it and parsing
// starts again from ESC. Six bytes then make the key, and q remains.
TEST(KeyDecoderTest, SequencesSplitAcrossReadsWaitForTheirRest) {
  KeyDecoder decoder;
  const uint8_t part1[] = {0x1b, '[', '1'};
  const uint8_t part2[] = {';', '5', 'D', 'q'};
  decoder.Feed(part1);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  EXPECT_TRUE(decoder.Incomplete());
  decoder.Feed(part2);
  EXPECT_EQ(decoder.Next(), pc_key::kCtrlLeft);
  EXPECT_EQ(decoder.Next(), (Key{'q', 0x10}));
  EXPECT_FALSE(decoder.Incomplete());
}

// TimeOut hands over the Esc key through a flag that the following Next clears, hence exactly one
// key.
TEST(KeyDecoderTest, LoneEscIsAKeyOnlyAfterThePause) {
  KeyDecoder decoder;
  const uint8_t esc[] = {0x1b};
  decoder.Feed(esc);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.TimeOut();
  EXPECT_EQ(decoder.Next(), pc_key::kEsc);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  // Esc Esc: the first is a key at once.
  EXPECT_EQ(Show(Decode("\x1b\x1b[A")), Show({pc_key::kEsc, pc_key::kUp}));
  // Esc then a control byte: both are keys.
  EXPECT_EQ(Show(Decode("\x1b\x03")), Show({pc_key::kEsc, pc_key::kCtrlC}));
}

// Only a buffer of exactly one ESC yields a key at the pause; these hold four and two bytes.
TEST(KeyDecoderTest, AnUnfinishedSequenceIsDroppedAtThePause) {
  EXPECT_EQ(Show(Decode("\x1b[1;")), "");
  EXPECT_EQ(Show(Decode("\x1bO")), "");
}

// The letters were complete keys not yet fetched, and they go as well as the pending ESC.
TEST(KeyDecoderTest, ClearDiscardsTypedBytes) {
  KeyDecoder decoder;
  const uint8_t bytes[] = {'a', 'b', 0x1b};
  decoder.Feed(bytes);
  decoder.Clear();
  EXPECT_EQ(decoder.Next(), std::nullopt);
  EXPECT_FALSE(decoder.Incomplete());
}

}  // namespace
}  // namespace platform
