#include "archive/method_names.h"

#include <array>

namespace archive {

namespace {

// Row 0 of each table is the text for a method the reader does not know.
// Several methods may share a row, hence the maps from method to row.
constexpr std::array<std::string_view, 9> kArcTexts = {
    "????????", "  ----- ", " Packed ", "Squeezed", "crunched",
    "Crunched", "Squashed", "Crushed ", "Distill ",
};
// ARC methods 0 to 11. 1 and 2 are both stored, 5 and 6 the older crunching,
// 7 and 8 the newer one.
constexpr std::array<uint8_t, 12> kArcRows = {0, 1, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8};

constexpr std::array<std::string_view, 8> kZipTexts = {
    "????????", " stored ", " Shrunk ", "Reduced1", "Reduced2", "Reduced3", "Reduced4", "Imploded",
};

}  // namespace

std::string_view ArcMethodText(uint8_t method) {
  const uint8_t row = method < kArcRows.size() ? kArcRows[method] : 0;
  return kArcTexts[row];
}

std::string_view ZipMethodText(uint16_t method) {
  // The row is the method plus one; anything past the last row is unknown.
  const unsigned row = static_cast<unsigned>(method) + 1;
  return kZipTexts[row < kZipTexts.size() ? row : 0];
}

}  // namespace archive
