// The archive directory reader: lists the members of one ZIP or ARC archive
// at a time from their headers, without extracting anything.
//
// Calling order: ArcOpen; while the status is 0, any accessors, then ArcNext;
// finally ArcClose (also after an ArcOpen that failed). One archive is open
// at a time: the reader keeps its state in a single static record, and the
// routines are not re-entrant. ArcOpen, ArcNext and ArcClose follow the call
// protocol of dosfs (the critical-error trap is in force while they run); the
// accessors make no DOS call and only read the current member's header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace archive {

/// The reader's own status: no further matching member, or the walk cannot
/// go on (an archive already open, a wildcard in the archive name, an empty
/// member pattern, a header that cannot be read).
inline constexpr int16_t kNoMember = -1;

/// Why the walk ended. The status of ArcOpen and ArcNext stays what it is
/// (kNoMember for every end inside a header step); the reason is kept beside
/// it, for tests and logs, and ArcGetWalkEnd reads it.
enum class WalkEnd : uint8_t {
  /// No end: a member is current, or no walk has begun.
  kNone,
  /// Nothing where the next header should begin: the file ends there, or
  /// before it, where a seek over the last member's data went past the end
  /// (DOS answers both alike, and the walk does not ask for the file's size).
  kEndOfFile,
  /// ARC: the end marker (0x1A 0x00), at the end of the file or followed by
  /// bytes that begin no header (zero bytes, 0x1A fill).
  kEndMarker,
  /// ARC: 0x1A where the method stands, as fill bytes where a header would
  /// begin.
  kFillBytes,
  /// Bytes that begin no header. ZIP: a signature other than a local
  /// header's (the central directory, the end record, a split archive's
  /// marker) or none (a program in front of the archive, member data); ARC:
  /// no 0x1A marker.
  kNoHeader,
  /// ARC: a header whose name begins with a character outside 0x21 to 0x7E.
  kBadName,
  /// A header cut by the end of the file: its fixed part, its name, its
  /// extra field (ZIP), its uncompressed size (ARC), or a data descriptor
  /// before it (ZIP).
  kHeaderCut,
  /// ZIP: a compressed size of 0xFFFFFFFF, and no Zip64 field that gives it.
  kNoZip64Size,
  /// ZIP: a member whose data ends at a data descriptor, and no descriptor
  /// before the end of the file.
  kNoDescriptor,
  /// The member's name does not match the member pattern.
  kNameMismatch,
  /// The member's data would end past the last position that a 32-bit DOS
  /// position names (4 GiB); no seek was made.
  kPastLastPosition,
  /// A DOS read or seek of the walk failed; ArcGetWalkEnd gives its status
  /// (19 to 31 for a critical error caught by the trap, else DOS's error).
  kDosError,
  /// ArcOpen while an archive is open: that archive's walk is over.
  kAlreadyOpen,
  /// ArcOpen refused the archive name: empty, or longer than 79 characters.
  kNameRefused,
  /// ArcOpen found a '?' or a '*' in the archive name.
  kWildcardInName,
  /// ArcOpen got an empty member pattern.
  kEmptyPattern,
  /// The DOS open of the archive failed; ArcGetWalkEnd gives its status.
  kOpenFailed,
  /// ArcNext without an archive open.
  kNoArchive,
};

/// Opens the archive `archive_name` (at most 79 characters; ".ARC" is added
/// to a name without any '.') and makes its first member whose name matches
/// `pattern` (a DOS wildcard name, its first 12 characters count) current.
/// The layout is ZIP when the name ends in "ZI" and one more character, ARC
/// otherwise. Status: 0; 3 for an empty name or one longer than 79
/// characters (nothing is opened); the DOS error of the open, or 19 to 31
/// for a critical error (nothing is opened); kNoMember for an archive
/// already open (it stays open, its walk is over), a '?' or '*' in the name
/// or an empty pattern (nothing is opened), or a first header that cannot be
/// read or does not match (the archive stays open until ArcClose).
void ArcOpen(std::string_view archive_name, std::string_view pattern, int16_t& status);

/// Makes the next member current. Status 0, or kNoMember at the end of the
/// archive, at the first member that does not match the pattern, after any
/// read or seek error, and whenever no walk is going on.
void ArcNext(int16_t& status);

/// Closes the open archive, if any.
void ArcClose();

/// Why the last walk ended (kNone while a member is current, and before any
/// walk) and, for kDosError and kOpenFailed, the status of the DOS call that
/// failed (0 for every other reason). Kept from the end of a walk until the
/// next ArcOpen; ArcClose and an ArcNext after the end leave it as it is.
/// Makes no DOS call.
void ArcGetWalkEnd(WalkEnd& reason, int16_t& dos_status);

/// The current member's name, as stored, into `name` from its first
/// character; `count` is the number of characters written. Characters past
/// `count` keep what they held. A string under 12 characters gets nothing
/// and count -1. A name longer than the string is written as far as the
/// string goes (count is then the string's length); a ZIP name longer than
/// the 98 bytes the header buffer holds is reported with its first 98.
void ArcGetName(std::span<char> name, int16_t& count);

/// The current member's 8-character method text into the first 8
/// characters of `text`; a string under 8 characters is left as it is.
void ArcGetMethod(std::span<char> text);

/// The member's sizes as its header stores them (signed views: 2^31 and
/// more read as negative numbers). An ARC member of method 1 stores no
/// uncompressed size; its compressed size is reported for both.
void ArcGetSizes(int32_t& uncompressed, int32_t& compressed);

/// The member's date of last change, from its DOS date word, unchecked.
void ArcGetDate(int16_t& month, int16_t& day, int16_t& year);

/// The member's time of last change, from its DOS time word (even seconds).
void ArcGetTime(int16_t& hours, int16_t& minutes, int16_t& seconds);

/// The 16-bit CRC of an ARC member. A ZIP member has none; it reports the
/// low 16 bits of its CRC-32, so that for either kind ArcGetCrc is the low
/// word of ArcGetLongCrc.
void ArcGetCrc(int16_t& crc);

/// The CRC as 32 bits: a ZIP member's CRC-32, an ARC member's CRC-16 with a
/// high word of 0.
void ArcGetLongCrc(int32_t& crc);

}  // namespace archive
