// The accessors of the current member: they read the header buffer as the
// last header step left it and nothing else, make no DOS call, and never
// write past the caller's variables and strings, whatever the buffer holds.
#include <algorithm>

#include "archive/method_names.h"
#include "archive/reader.h"
#include "archive/reader_state.h"
#include "platform/dos_words.h"

namespace archive {

using platform::GetLe16;
using platform::GetLe32;

namespace {

// The shortest string ArcGetName writes into.
constexpr size_t kMinNameString = 12;

std::span<const uint8_t> Header() { return State().header; }
bool IsZip() { return State().kind == ArchiveKind::kZip; }

}  // namespace

void ArcGetName(std::span<char> name, int16_t& count) {
  if (name.size() < kMinNameString) {
    count = -1;
    return;
  }
  const std::string_view member = IsZip() ? ZipMemberName() : ArcMemberName();
  const size_t written = std::min(member.size(), name.size());
  std::copy_n(member.begin(), written, name.begin());
  count = static_cast<int16_t>(written);
}

void ArcGetMethod(std::span<char> text) {
  if (text.size() < kMethodTextLength) return;
  const std::string_view method = IsZip() ? ZipMethodText(GetLe16(Header(), zip_header::kMethod))
                                          : ArcMethodText(Header()[arc_header::kMethod]);
  std::copy(method.begin(), method.end(), text.begin());
}

void ArcGetSizes(int32_t& uncompressed, int32_t& compressed) {
  if (IsZip()) {
    uncompressed = static_cast<int32_t>(GetLe32(Header(), zip_header::kUncompressedSize));
    compressed = static_cast<int32_t>(GetLe32(Header(), zip_header::kCompressedSize));
    return;
  }
  compressed = static_cast<int32_t>(GetLe32(Header(), arc_header::kCompressedSize));
  uncompressed = Header()[arc_header::kMethod] == arc_header::kShortHeaderMethod
                     ? compressed
                     : static_cast<int32_t>(GetLe32(Header(), arc_header::kUncompressedSize));
}

void ArcGetDate(int16_t& month, int16_t& day, int16_t& year) {
  const platform::DosDateFields date =
      platform::UnpackDosDate(GetLe16(Header(), IsZip() ? zip_header::kDate : arc_header::kDate));
  day = date.day;
  month = date.month;
  year = date.year;
}

void ArcGetTime(int16_t& hours, int16_t& minutes, int16_t& seconds) {
  const platform::DosTimeFields time =
      platform::UnpackDosTime(GetLe16(Header(), IsZip() ? zip_header::kTime : arc_header::kTime));
  hours = time.hours;
  minutes = time.minutes;
  seconds = time.seconds;
}

void ArcGetCrc(int16_t& crc) {
  // ZIP headers carry no 16-bit CRC: the low word of the CRC-32 stands in.
  crc = static_cast<int16_t>(GetLe16(Header(), IsZip() ? zip_header::kCrc32 : arc_header::kCrc16));
}

void ArcGetLongCrc(int32_t& crc) {
  crc = IsZip() ? static_cast<int32_t>(GetLe32(Header(), zip_header::kCrc32))
                : static_cast<int32_t>(GetLe16(Header(), arc_header::kCrc16));
}

}  // namespace archive
