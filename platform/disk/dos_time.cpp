#include "platform/disk/dos_time.h"

#include <ctime>

namespace platform {

namespace {

constexpr DosFileTime kFirstDosTime{0, (0 << 9) | (1 << 5) | 1};
constexpr DosFileTime kLastDosTime{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};

}  // namespace

DosFileTime DosTimeFromHost(int64_t seconds) {
  const auto host = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&host, &local) == nullptr) {
    return seconds < 0 ? kFirstDosTime : kLastDosTime;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return kFirstDosTime;
  if (year > 2107) return kLastDosTime;
  // A leap second (tm_sec 60) stays within the minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  DosFileTime when;
  when.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
  when.date =
      static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return when;
}

int64_t HostTimeFromDos(DosFileTime when) {
  std::tm local{};
  local.tm_year = ((when.date >> 9) & 0x7F) + 80;
  local.tm_mon = ((when.date >> 5) & 0x0F) - 1;
  local.tm_mday = when.date & 0x1F;
  local.tm_hour = (when.time >> 11) & 0x1F;
  local.tm_min = (when.time >> 5) & 0x3F;
  local.tm_sec = (when.time & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

}  // namespace platform
