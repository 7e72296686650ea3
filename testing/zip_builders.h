// Byte builders for the archive tests: ZIP local headers, Zip64 fields, data
// descriptors and ARC member headers, laid out field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive::testing {

using ByteString = std::vector<uint8_t>;

inline void PutLe16(ByteString& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutLe32(ByteString& out, uint32_t value) {
  PutLe16(out, static_cast<uint16_t>(value));
  PutLe16(out, static_cast<uint16_t>(value >> 16));
}
inline void PutLe64(ByteString& out, uint64_t value) {
  PutLe32(out, static_cast<uint32_t>(value));
  PutLe32(out, static_cast<uint32_t>(value >> 32));
}
inline void Append(ByteString& out, const ByteString& more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void Append(ByteString& out, std::string_view more) {
  out.insert(out.end(), more.begin(), more.end());
}

/// DOS date and time words.
inline uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t DosTime(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

/// A ZIP local file header followed by its name and extra field.
struct ZipLocalHeader {
  uint16_t version_needed = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string name;
  ByteString extra;
  /// Stored name length, when it is to differ from name.size().
  std::optional<uint16_t> name_length;

  ByteString Bytes() const {
    ByteString out;
    Append(out, std::string_view("PK\x03\x04", 4));  // 0: signature
    PutLe16(out, version_needed);                    // 4: version needed to extract
    PutLe16(out, flags);                             // 6: general-purpose flags
    PutLe16(out, method);                            // 8: compression method
    PutLe16(out, time);                              // 10: DOS time
    PutLe16(out, date);                              // 12: DOS date
    PutLe32(out, crc32);                             // 14: CRC-32
    PutLe32(out, compressed_size);                   // 18: compressed size
    PutLe32(out, uncompressed_size);                 // 22: uncompressed size
    PutLe16(out, name_length.value_or(static_cast<uint16_t>(name.size())));  // 26: name length
    PutLe16(out, static_cast<uint16_t>(extra.size()));                       // 28: extra length
    Append(out, name);                                                       // 30: name
    Append(out, extra);                                                      // 30 + n: extra
    return out;
  }
};

/// An extra-field record: ID, data length, data.
inline ByteString ExtraRecord(uint16_t id, const ByteString& data) {
  ByteString out;
  PutLe16(out, id);                                  // 0: header ID
  PutLe16(out, static_cast<uint16_t>(data.size()));  // 2: data size
  Append(out, data);                                 // 4: data
  return out;
}

/// The Zip64 extended-information field of a local header.
inline ByteString Zip64Extra(uint64_t uncompressed, uint64_t compressed) {
  ByteString data;
  PutLe64(data, uncompressed);  // 0: uncompressed size
  PutLe64(data, compressed);    // 8: compressed size
  return ExtraRecord(0x0001, data);
}

/// A data descriptor: optional signature, CRC-32, sizes of 4 or 8 bytes.
inline ByteString Descriptor(uint32_t crc32, uint64_t compressed, uint64_t uncompressed,
                             bool zip64 = false, bool signature = true) {
  ByteString out;
  if (signature) Append(out, std::string_view("PK\x07\x08", 4));  // signature
  PutLe32(out, crc32);                                            // CRC-32
  if (zip64) {
    PutLe64(out, compressed);    // compressed size
    PutLe64(out, uncompressed);  // uncompressed size
  } else {
    PutLe32(out, static_cast<uint32_t>(compressed));
    PutLe32(out, static_cast<uint32_t>(uncompressed));
  }
  return out;
}

/// The start of the central directory, where the walk of local headers ends.
inline ByteString CentralDirectoryStart() {
  ByteString out;
  Append(out, std::string_view("PK\x01\x02", 4));
  out.resize(46, 0);
  return out;
}

/// An ARC member header (29 bytes, 25 for method 1).
struct ArcMemberHeader {
  uint8_t method = 2;
  std::string name;  // at most 13 bytes; zero bytes fill the field
  uint32_t compressed_size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc16 = 0;
  uint32_t uncompressed_size = 0;

  ByteString Bytes() const {
    ByteString out;
    out.push_back(0x1A);    // 0: header marker
    out.push_back(method);  // 1: method
    std::string field = name;
    field.resize(13, '\0');
    Append(out, field);                                // 2: name, 13 bytes
    PutLe32(out, compressed_size);                     // 15: compressed size
    PutLe16(out, date);                                // 19: DOS date
    PutLe16(out, time);                                // 21: DOS time
    PutLe16(out, crc16);                               // 23: CRC-16
    if (method != 1) PutLe32(out, uncompressed_size);  // 25: uncompressed size
    return out;
  }
};

/// The ARC end-of-archive marker.
inline ByteString ArcEndMarker() { return ByteString{0x1A, 0x00}; }

}  // namespace archive::testing
