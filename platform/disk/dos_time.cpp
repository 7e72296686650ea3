/*
 * Converts between host seconds and packed DOS words through the C library's local-time calls, so
 * both directions depend on the process's time zone.
 */
#include "platform/disk/dos_time.h"

#include <ctime>

#include "platform/dos_words.h"

namespace platform {

namespace {

constexpr DosFileTime kFirstDosTime{PackDosTime(0, 0, 0), PackDosDate(1980, 1, 1)};
constexpr DosFileTime kLastDosTime{PackDosTime(23, 59, 58), PackDosDate(2107, 12, 31)};

}  // namespace

DosFileTime DosTimeFromHost(int64_t seconds) {
  const auto host = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&host, &local) == nullptr) {
    // localtime_r fails when the year does not fit tm_year, so the sign of the count tells which
    // end of the DOS range is nearer.
    return seconds < 0 ? kFirstDosTime : kLastDosTime;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return kFirstDosTime;
  if (year > 2107) return kLastDosTime;
  // A leap second (tm_sec 60) stays within the minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  DosFileTime when;
  when.time = PackDosTime(local.tm_hour, local.tm_min, second);
  when.date = PackDosDate(year, local.tm_mon + 1, local.tm_mday);
  return when;
}

int64_t HostTimeFromDos(DosFileTime when) {
  const DosDateFields date = UnpackDosDate(when.date);
  const DosTimeFields time = UnpackDosTime(when.time);
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = time.hours;
  local.tm_min = time.minutes;
  local.tm_sec = time.seconds;
  // With -1, mktime works out itself whether summer time applies; 0 would put summer dates an hour
  // off in zones that have it.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

}  // namespace platform
