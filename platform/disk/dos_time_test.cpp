/*
 * Checks the conversion to DOS words at both ends of the DOS range and in a shifted zone, and the
 * way back; each test sets a ZoneScope first, as the expected words depend on the zone.
 */
#include "platform/disk/dos_time.h"

#include <gtest/gtest.h>

#include "testing/fake_disk.h"

namespace platform {
namespace {

// Packs without PackDosTime and PackDosDate, so an error in those shows up as a mismatch. 23:59:58
// gives 47104 + 1888 + 29 = 49021.
DosFileTime Words(int year, int month, int day, int hour, int minute, int second) {
  return DosFileTime{static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
                     static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

TEST(DosTime, FromHostInUtc) {
  ZoneScope zone("UTC0");
  struct Case {
    int64_t seconds;
    DosFileTime words;
  };
  const Case cases[] = {
      {315532800, Words(1980, 1, 1, 0, 0, 0)},
      {315532799, Words(1980, 1, 1, 0, 0, 0)},  // before 1980
      {0, Words(1980, 1, 1, 0, 0, 0)},
      {-86400 * 400LL, Words(1980, 1, 1, 0, 0, 0)},
      {946684799, Words(1999, 12, 31, 23, 59, 58)},  // odd second rounds down
      {946684798, Words(1999, 12, 31, 23, 59, 58)},
      {951782400, Words(2000, 2, 29, 0, 0, 0)},
      {4354819199LL, Words(2107, 12, 31, 23, 59, 58)},
      {4354819200LL, Words(2107, 12, 31, 23, 59, 58)},  // past the last DOS date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DosTimeFromHost(c.seconds), c.words);
  }
}

TEST(DosTime, LocalTimeIsUsed) {
  ZoneScope zone("XST-2");  // two hours east of UTC, no summer time
  EXPECT_EQ(DosTimeFromHost(946684798), Words(2000, 1, 1, 1, 59, 58));
  // 1 January 1980 00:00 local is still 31 December 1979 in UTC.
  EXPECT_EQ(DosTimeFromHost(315532800 - 7200), Words(1980, 1, 1, 0, 0, 0));
  // One second earlier it is 31 December 1979 23:59:59 local time, so the answer is held at the
  // first DOS time.
  EXPECT_EQ(DosTimeFromHost(315532800 - 7201), Words(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(HostTimeFromDos(Words(2000, 1, 1, 1, 59, 58)), 946684798);
}

TEST(DosTime, RoundTripEveryTwoSecondsOfABoundaryHour) {
  ZoneScope zone("UTC0");
  const int64_t start = 946681200;  // 1999-12-31 23:00:00
  // The extra 120 seconds cross midnight into 2000. The step of 2 keeps t even; an odd second
  // would not survive the rounding.
  for (int64_t t = start; t < start + 3600 + 120; t += 2) {
    const DosFileTime words = DosTimeFromHost(t);
    ASSERT_EQ(HostTimeFromDos(words), t);
  }
}

}  // namespace
}  // namespace platform
