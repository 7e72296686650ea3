/*
 * Pins the method texts to literal strings, blanks and letter case included, and checks that
 * method numbers without a text of their own fall back to the question marks.
 */
#include "archive/method_names.h"

#include <gtest/gtest.h>

namespace archive {
namespace {

TEST(MethodNamesTest, ArcMethodsCharacterForCharacter) {
  // The last entry, method 12, is the first index past the twelve-entry row map.
  const std::string_view expected[] = {
      "????????", "  ----- ", "  ----- ", " Packed ", "Squeezed", "crunched", "crunched",
      "Crunched", "Crunched", "Squashed", "Crushed ", "Distill ", "????????",
  };
  for (unsigned method = 0; method < std::size(expected); ++method) {
    EXPECT_EQ(ArcMethodText(static_cast<uint8_t>(method)), expected[method]) << method;
  }
  // The counter is wider than a byte; a uint8_t would wrap from 255 to 0 and never end the loop.
  for (unsigned method = 12; method < 256; ++method) {
    EXPECT_EQ(ArcMethodText(static_cast<uint8_t>(method)), "????????") << method;
  }
}

TEST(MethodNamesTest, ZipMethodsCharacterForCharacter) {
  const std::string_view expected[] = {
      " stored ", " Shrunk ", "Reduced1", "Reduced2", "Reduced3", "Reduced4", "Imploded",
  };
  for (unsigned method = 0; method < std::size(expected); ++method) {
    EXPECT_EQ(ZipMethodText(static_cast<uint16_t>(method)), expected[method]) << method;
  }
  // Deflate (8) and every later method, up to the largest word.
  for (unsigned method : {7u, 8u, 9u, 12u, 14u, 93u, 99u, 0x7FFFu, 0xFFFEu, 0xFFFFu}) {
    // Method 7 gives row 8, the first past the table; 0xFFFF gives 65536, which also falls back to
    // row 0.
    EXPECT_EQ(ZipMethodText(static_cast<uint16_t>(method)), "????????") << method;
  }
}

TEST(MethodNamesTest, EveryTextIsEightCharacters) {
  // These values reach every row of both tables, since ZIP methods above 6 share row 0.
  for (unsigned method = 0; method < 256; ++method) {
    EXPECT_EQ(ArcMethodText(static_cast<uint8_t>(method)).size(), kMethodTextLength);
    EXPECT_EQ(ZipMethodText(static_cast<uint16_t>(method)).size(), kMethodTextLength);
  }
}

}  // namespace
}  // namespace archive
