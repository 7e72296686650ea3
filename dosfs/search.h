// The directory search and the accessors of the entry found last.
//
// The search runs in a 43-byte record of the library's own, not in the disk
// transfer area the rest of the program uses: each search call makes the
// record the transfer area for its DOS call and puts the caller's back, so
// reads, copies and deletions between the calls disturb neither side. There
// is one record, so one search at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos.h"

namespace dosfs {

/// Starts a search for entries matching `search_name` (a path whose last part
/// may hold "*" and "?") with DOS's search attribute (0: ordinary files; +2
/// hidden, +4 system, +16 directories, +8 the volume label). Status 0 when an
/// entry was found; 3 for an empty name or one over 79 characters (no search
/// is made); else DOS's error (2, 3, 18) or 19 to 31.
void FindFirst(std::string_view search_name, const int16_t& attribute, int16_t& status);

/// Finds the next entry of the search. Status 0, 18 after the last match, or
/// 19 to 31.
void FindNext(int16_t& status);

/// The found name (NAME.EXT, at most 12 characters) from the first character
/// of `name` and its length. A string under 12 characters gets nothing, and
/// neither does `length`.
void GetFoundName(std::span<char> name, int16_t& length);

/// The attribute byte, its top bit taken as the sign.
void GetFoundAttr(int16_t& attribute);

/// The size's bits 0-15 and 16-31, each as a 16-bit pattern.
void GetFoundSizeWords(int16_t& low, int16_t& high);

/// The size's 32 bits.
void GetFoundSize(int32_t& size);

/// The time of last change; seconds are even, 0 to 62.
void GetFoundTime(int16_t& hours, int16_t& minutes, int16_t& seconds);

/// The date of last change; year = 1980 + the stored year.
void GetFoundDate(int16_t& month, int16_t& day, int16_t& year);

/// The search record itself, for tests.
const std::array<uint8_t, platform::kSearchRecordSize>& SearchRecord();

}  // namespace dosfs
