// The fields of DOS's records as the PC stores them: little-endian words,
// read and written byte by byte, so that neither the host's byte order nor
// the alignment of the record matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

/// The 16-bit little-endian value at `offset` of `bytes`.
constexpr uint16_t GetLe16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

/// The 32-bit little-endian value at `offset` of `bytes`.
constexpr uint32_t GetLe32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(GetLe16(bytes, offset)) |
         (static_cast<uint32_t>(GetLe16(bytes, offset + 2)) << 16);
}

/// The 64-bit little-endian value at `offset` of `bytes`.
constexpr uint64_t GetLe64(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint64_t>(GetLe32(bytes, offset)) |
         (static_cast<uint64_t>(GetLe32(bytes, offset + 4)) << 32);
}

/// Stores `value` little-endian at `offset` of `bytes`.
constexpr void PutLe16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

/// Stores `value` little-endian at `offset` of `bytes`.
constexpr void PutLe32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  PutLe16(bytes, offset, static_cast<uint16_t>(value));
  PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace platform
