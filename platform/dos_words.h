// The fields of DOS's records as the PC stores them: little-endian words
// (read and written byte by byte, so that neither the host's byte order nor
// the alignment of the record matters), and the packed date and time of a
// directory entry, which archive headers use too.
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

/// A packed DOS date: year - 1980 in bits 15-9, month in 8-5, day in 4-0.
struct DosDateFields {
  int16_t year = 1980;  // 1980 to 2107
  int16_t month = 0;    // as stored: 1 to 12 in a valid date, 0 to 15
  int16_t day = 0;      // as stored: 1 to 31 in a valid date, 0 to 31
};

/// A packed DOS time: hours in bits 15-11, minutes in 10-5, seconds / 2 in
/// 4-0.
struct DosTimeFields {
  int16_t hours = 0;    // as stored: 0 to 31
  int16_t minutes = 0;  // as stored: 0 to 63
  int16_t seconds = 0;  // even, 0 to 62
};

/// The fields of a packed date, as stored (no test of their range).
constexpr DosDateFields UnpackDosDate(uint16_t date) {
  return {static_cast<int16_t>(1980 + (date >> 9)), static_cast<int16_t>((date >> 5) & 0x0F),
          static_cast<int16_t>(date & 0x1F)};
}

/// The fields of a packed time, as stored (no test of their range).
constexpr DosTimeFields UnpackDosTime(uint16_t time) {
  return {static_cast<int16_t>(time >> 11), static_cast<int16_t>((time >> 5) & 0x3F),
          static_cast<int16_t>((time & 0x1F) * 2)};
}

/// The packed date of a year from 1980 to 2107, a month and a day.
constexpr uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

/// The packed time of hours, minutes and seconds (an odd second is rounded
/// down).
constexpr uint16_t PackDosTime(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

}  // namespace platform
