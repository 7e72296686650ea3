// Little-endian fields of archive headers, decoded byte by byte so that the
// result does not depend on the host's byte order or on struct layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace archive {

/// The 16-bit little-endian value at `offset` of `bytes`.
inline uint16_t Le16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

/// The 32-bit little-endian value at `offset` of `bytes`.
inline uint32_t Le32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(Le16(bytes, offset)) |
         (static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16);
}

/// The 64-bit little-endian value at `offset` of `bytes`.
inline uint64_t Le64(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint64_t>(Le32(bytes, offset)) |
         (static_cast<uint64_t>(Le32(bytes, offset + 4)) << 32);
}

}  // namespace archive
