// The accessors on header buffers laid out by hand: field offsets, signed
// views, both kinds, and never a write past the caller's string.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/reader.h"
#include "archive/reader_state.h"
#include "testing/zip_builders.h"

namespace archive {
namespace {

using testing::ArcMemberHeader;
using testing::DosDate;
using testing::DosTime;
using testing::ZipLocalHeader;

// Puts `bytes` into the header buffer as a header step would leave them.
void LoadHeader(ArchiveKind kind, const testing::ByteString& bytes, uint16_t name_held = 0) {
  // The state is one shared object that outlives each test, so a test has to load its own header
  // before it calls an accessor.
  ReaderState& state = State();
  state.kind = kind;
  // Filling the whole buffer first removes what an earlier test left, and gives each byte the copy
  // does not reach a nonzero value. An accessor that reads past the bytes supplied then returns
  // visible junk instead of a plausible zero.
  state.header.fill(0xEE);
  // The copy stops at the end of the buffer, so a longer header is cut rather than written past
  // it.
  std::copy_n(bytes.begin(), std::min(bytes.size(), state.header.size()), state.header.begin());
  state.name_held = name_held;
}

void LoadZip(const ZipLocalHeader& header) {
  // The held length is the name's own length up to 98: 16 for "DOCS/FILE_ID.DIZ", 0 for an empty
  // name.
  LoadHeader(ArchiveKind::kZip, header.Bytes(),
             static_cast<uint16_t>(std::min<size_t>(header.name.size(), 98)));
}

TEST(AccessorsTest, ZipFieldsAsStored) {
  ZipLocalHeader zip;
  zip.method = 8;
  zip.time = DosTime(23, 59, 58);
  zip.date = DosDate(2000, 1, 1);
  // The two halves differ, so taking the wrong word would show, and each has its top bit set, so
  // both CRC accessors must return negative numbers.
  zip.crc32 = 0x8765ABCD;
  zip.compressed_size = 0x80000001;
  zip.uncompressed_size = 0x12345678;
  zip.name = "DOCS/FILE_ID.DIZ";
  LoadZip(zip);

  std::string name(256, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(name, "DOCS/FILE_ID.DIZ" + std::string(240, ' '));

  std::string method = "12345678";
  ArcGetMethod(method);
  // Method 8 gives question marks here but "Crunched" for an ARC member: the archive kind chooses
  // the table before the number is looked up.
  EXPECT_EQ(method, "????????");

  int32_t uncompressed = 0;
  int32_t compressed = 0;
  ArcGetSizes(uncompressed, compressed);
  EXPECT_EQ(uncompressed, 0x12345678);
  EXPECT_EQ(compressed, static_cast<int32_t>(0x80000001u));  // 2^31 and more read negative
  EXPECT_LT(compressed, 0);

  int16_t month = 0, day = 0, year = 0;
  ArcGetDate(month, day, year);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(year, 2000);
  int16_t hours = 0, minutes = 0, seconds = 0;
  ArcGetTime(hours, minutes, seconds);
  EXPECT_EQ(hours, 23);
  EXPECT_EQ(minutes, 59);
  EXPECT_EQ(seconds, 58);

  int32_t long_crc = 0;
  ArcGetLongCrc(long_crc);
  EXPECT_EQ(long_crc, static_cast<int32_t>(0x8765ABCDu));
  int16_t crc = 0;
  ArcGetCrc(crc);
  EXPECT_EQ(crc, static_cast<int16_t>(0xABCD));  // the low word of the CRC-32
}

TEST(AccessorsTest, ZipNameKeepsCaseAndTheRestOfTheString) {
  ZipLocalHeader zip;
  zip.method = 0;
  zip.name = "file_id.diz";
  LoadZip(zip);
  std::string name(256, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(count, 11);
  EXPECT_EQ(name, "file_id.diz" + std::string(245, ' '));
  std::string method(8, '-');
  ArcGetMethod(method);
  EXPECT_EQ(method, " stored ");
}

TEST(AccessorsTest, ZipEmptyName) {
  ZipLocalHeader zip;
  LoadZip(zip);
  // Twelve is the shortest length ArcGetName accepts. The call therefore gets past the length test
  // and reports 0 characters, not -1, and leaves the string as it was.
  std::string name(12, 'x');
  int16_t count = 5;
  ArcGetName(name, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(name, std::string(12, 'x'));
}

TEST(AccessorsTest, ShortStringsAreLeftAlone) {
  ZipLocalHeader zip;
  zip.name = "A";
  LoadZip(zip);
  // One short of the minimum. The test is on the string's length, not on whether the name fits, so
  // even the one-letter name is refused.
  std::string eleven(11, '.');
  int16_t count = 7;
  ArcGetName(eleven, count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(eleven, std::string(11, '.'));
  // ArcGetMethod has no status to return: with fewer than 8 characters it leaves the text alone
  // and the caller gets no sign of it.
  std::string seven(7, '.');
  ArcGetMethod(seven);
  EXPECT_EQ(seven, std::string(7, '.'));
}

TEST(AccessorsTest, NameLongerThanTheStringIsWrittenAsFarAsItGoes) {
  ZipLocalHeader zip;
  zip.name = "a/very/long/path/to/FILE_ID.DIZ";
  LoadZip(zip);
  // A string of 20 inside a larger buffer: nothing past its end is touched.
  std::string buffer(40, '#');
  int16_t count = 0;
  ArcGetName(std::span(buffer).first(20), count);
  // The name has 31 characters, and min(31, 20) are written. The count is what was written, so it
  // does not tell a cut name from one of exactly 20.
  EXPECT_EQ(count, 20);
  EXPECT_EQ(buffer, "a/very/long/path/to/" + std::string(20, '#'));
}

TEST(AccessorsTest, ArcFieldsAsStored) {
  ArcMemberHeader arc;
  arc.method = 8;
  arc.name = "FILE_ID.DIZ";
  arc.compressed_size = 1234;
  arc.uncompressed_size = 0xFFFFFFFF;
  arc.date = DosDate(1991, 12, 31);
  arc.time = DosTime(13, 5, 7);  // odd seconds are stored halved: 6
  // With the top bit set, the same word reads as -25924 through the 16-bit accessor and as 39612
  // through the 32-bit one.
  arc.crc16 = 0x9ABC;
  LoadHeader(ArchiveKind::kArc, arc.Bytes());

  std::string name(12, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(count, 11);
  EXPECT_EQ(name, "FILE_ID.DIZ ");
  std::string method(8, ' ');
  ArcGetMethod(method);
  EXPECT_EQ(method, "Crunched");
  int32_t uncompressed = 0, compressed = 0;
  ArcGetSizes(uncompressed, compressed);
  EXPECT_EQ(uncompressed, -1);
  EXPECT_EQ(compressed, 1234);
  int16_t month = 0, day = 0, year = 0;
  ArcGetDate(month, day, year);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 1991);
  int16_t hours = 0, minutes = 0, seconds = 0;
  ArcGetTime(hours, minutes, seconds);
  EXPECT_EQ(hours, 13);
  EXPECT_EQ(minutes, 5);
  EXPECT_EQ(seconds, 6);
  int16_t crc = 0;
  ArcGetCrc(crc);
  EXPECT_EQ(crc, static_cast<int16_t>(0x9ABC));
  EXPECT_LT(crc, 0);
  // Starting from all one bits proves that the high word is cleared, not just left alone.
  int32_t long_crc = -1;
  ArcGetLongCrc(long_crc);
  EXPECT_EQ(long_crc, 0x9ABC);  // high word 0
}

TEST(AccessorsTest, ArcMethodOneReportsItsCompressedSizeForBoth) {
  ArcMemberHeader arc;
  arc.method = 1;
  arc.name = "OLD.TXT";
  arc.compressed_size = 777;
  LoadHeader(ArchiveKind::kArc, arc.Bytes());  // bytes 25 on hold 0xEE
  int32_t uncompressed = 0, compressed = 0;
  // Method 1 must not touch the uncompressed size field: its four bytes are fill here and would
  // read as -286331154.
  ArcGetSizes(uncompressed, compressed);
  EXPECT_EQ(uncompressed, 777);
  EXPECT_EQ(compressed, 777);
  std::string method(8, ' ');
  ArcGetMethod(method);
  EXPECT_EQ(method, "  ----- ");
}

TEST(AccessorsTest, ArcNameFieldWithoutZeroIsTwelveCharacters) {
  ArcMemberHeader arc;
  arc.name = "ABCDEFGH.IJKL";  // 13 bytes: no zero in the field
  LoadHeader(ArchiveKind::kArc, arc.Bytes());
  // Twenty characters leave room for all 13 bytes of the field, so the cut to 12 comes from the
  // name and not from the string.
  std::string name(20, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(name, "ABCDEFGH.IJK        ");
}

TEST(AccessorsTest, DateAndTimeWordsDecodeUnchecked) {
  struct Case {
    uint16_t date, time;
    int16_t month, day, year, hours, minutes, seconds;
  };
  // The extremes show that nothing is checked against the calendar or the clock. With all bits
  // set, the date gives month 15, day 31 and year 1980 + 127 = 2107, and the time gives 31 hours,
  // 63 minutes and 31 * 2 = 62 seconds.
  const Case cases[] = {
      {0x0000, 0x0000, 0, 0, 1980, 0, 0, 0},
      {0xFFFF, 0xFFFF, 15, 31, 2107, 31, 63, 62},
      {DosDate(2000, 1, 1), DosTime(23, 59, 58), 1, 1, 2000, 23, 59, 58},
      {DosDate(1980, 2, 29), DosTime(0, 0, 2), 2, 29, 1980, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // The two kinds keep these words at offsets of their own, so each pair is decoded from both
    // layouts and must give the same fields.
    for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kArc}) {
      testing::ByteString bytes;
      if (kind == ArchiveKind::kZip) {
        ZipLocalHeader zip;
        zip.date = c.date;
        zip.time = c.time;
        bytes = zip.Bytes();
      } else {
        ArcMemberHeader arc;
        arc.name = "X";
        arc.date = c.date;
        arc.time = c.time;
        bytes = arc.Bytes();
      }
      LoadHeader(kind, bytes);
      // No case expects -9, so an output that an accessor failed to set would be caught, even
      // where the right value is 0.
      int16_t month = -9, day = -9, year = -9, hours = -9, minutes = -9, seconds = -9;
      ArcGetDate(month, day, year);
      ArcGetTime(hours, minutes, seconds);
      EXPECT_EQ(month, c.month);
      EXPECT_EQ(day, c.day);
      EXPECT_EQ(year, c.year);
      EXPECT_EQ(hours, c.hours);
      EXPECT_EQ(minutes, c.minutes);
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

}  // namespace
}  // namespace archive
