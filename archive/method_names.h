// The texts that name a member's packing method, one table per archive kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace archive {

/// Length of every method text (blank-filled, no terminator).
inline constexpr size_t kMethodTextLength = 8;

/// The text for ARC method byte `method`; bytes above 11 read as unknown.
std::string_view ArcMethodText(uint8_t method);

/// The text for ZIP method word `method`; methods above 6 read as unknown.
std::string_view ZipMethodText(uint16_t method);

}  // namespace archive
