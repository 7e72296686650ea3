// The reader's single static state and the internal steps that the archive
// walk, the two header layouts and the accessors share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "archive/reader.h"
#include "dosfs/call_protocol.h"
#include "platform/dos.h"

namespace archive {

enum class ArchiveKind : uint8_t { kArc = 0, kZip = 1 };

/// Room of the header buffer: a ZIP local header's 30 fixed bytes and up to
/// 98 bytes of its name, or an ARC header of 29 bytes.
inline constexpr size_t kHeaderBufferSize = 128;
/// The ".ARC" that an archive name without any '.' gets.
inline constexpr std::string_view kArcExtension = ".ARC";
/// Characters of the member pattern that count.
inline constexpr size_t kMaxPattern = 12;
/// A match form: 8 base characters, '.', 3 extension characters.
inline constexpr size_t kMatchFormSize = 12;

/// A ZIP member's compressed size that no local header gave.
inline constexpr uint64_t kNoDataSize = std::numeric_limits<uint64_t>::max();

/// What one ZIP header step leaves for the next, about the data descriptor
/// that may stand between the current member's data and the next header.
/// ArcOpen starts each walk with a new one, but for data_size.
struct ZipWalkState {
  /// The current member's compressed size where its local header (or its
  /// Zip64 field) gave it, which a descriptor after the data repeats;
  /// kNoDataSize once a descriptor is passed. What it holds before the
  /// walk's first member is from an earlier walk, and never consulted: the
  /// steps look at it only where a step began past the file's first byte.
  uint64_t data_size = kNoDataSize;
  /// Length of the data descriptor that the current member's flag bit 3
  /// announces after its data (16 or 24 bytes, as its Zip64 field says), or
  /// 0; the next step passes over it.
  uint8_t pending_descriptor = 0;
  /// Whether the record of the descriptor signatures that a scan met on its
  /// way to the end of the file (zip_header.cpp) holds every one of them.
  bool descriptors_ahead_known = false;
  /// Scans that read to the end of the file and found no descriptor with
  /// its signature.
  uint8_t scans_to_end = 0;
};

/// Scans to the end of the file in one ZIP walk after which the walk looks
/// for descriptors without their signature; past them, the step fails as
/// it would without such descriptors. Every archive that a writer made
/// needs one at most (what the first one met answers for the members after
/// it); more come only from bytes laid out against the walk, which would
/// make it read the file once for each member.
inline constexpr uint8_t kMostScansToTheEnd = 4;

struct ReaderState {
  ArchiveKind kind = ArchiveKind::kArc;
  /// DOS handle of the open archive; 0 when none is open.
  platform::DosHandle handle = 0;
  /// 0: the walk may go on; 0xFF: it is over; kWalkEndsAtNextStep: it is
  /// over after the current member.
  uint8_t end_flag = 0;
  /// Why it is over (kNone while it goes on), set with the end flag.
  WalkEnd end_reason = WalkEnd::kNone;
  /// The status of the DOS call that ended the walk: the open's, or a read's
  /// or a seek's of a header step (kDosError); 0 for every other end.
  int16_t end_status = 0;
  /// The name as handed to DOS: up to 79 characters, ".ARC", a zero byte.
  std::array<char, platform::kMaxDosName + kArcExtension.size() + 1> name{};
  /// The member pattern, at most 12 characters, zero-terminated.
  std::array<char, kMaxPattern + 1> pattern{};
  /// The current member's header; for ZIP followed by its name.
  std::array<uint8_t, kHeaderBufferSize> header{};
  /// Work areas of ArcMatchName.
  std::array<char, kMatchFormSize> pattern_form{};
  std::array<char, kMatchFormSize> name_form{};
  /// The member pattern of the walk in match form, made once by ArcOpen
  /// (the pattern cannot change during the walk), and what it accepts.
  std::array<char, kMatchFormSize> walk_pattern_form{};
  bool walk_pattern_empty = true;  // matches nothing
  bool walk_matches_any = false;   // every position '*' (as "*.*" gives)

  /// Bytes of the ZIP member's name held in the header buffer after the
  /// fixed part (its stored length, at most 98).
  uint16_t name_held = 0;
  /// The archive's file position as the reader's own reads and seeks left
  /// it, so that no seek can run past what a DOS position holds.
  uint32_t position = 0;
  /// What the ZIP header steps hand on from one step to the next.
  ZipWalkState zip;
  /// The reason the walk ends for at the next step, once the end flag is
  /// kWalkEndsAtNextStep.
  WalkEnd next_end = WalkEnd::kNone;
};

/// The one reader state.
ReaderState& State();

/// Value of the end flag once the walk is over.
inline constexpr uint8_t kWalkOver = 0xFF;
/// Value of the end flag while the member just made current is the last
/// one the walk reaches: the next ArcNext ends the walk, for the reason in
/// next_end, without a DOS call.
inline constexpr uint8_t kWalkEndsAtNextStep = 0x01;

/// Layout of a ZIP local file header (offsets from its first byte).
namespace zip_header {
inline constexpr size_t kSignature = 0;  // "PK" 0x03 0x04
inline constexpr size_t kVersionNeeded = 4;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kMethod = 8;
inline constexpr size_t kTime = 10;
inline constexpr size_t kDate = 12;
inline constexpr size_t kCrc32 = 14;
inline constexpr size_t kCompressedSize = 18;
inline constexpr size_t kUncompressedSize = 22;
inline constexpr size_t kNameLength = 26;
inline constexpr size_t kExtraLength = 28;
/// The fixed part; the name follows it directly.
inline constexpr size_t kFixedSize = 30;
inline constexpr size_t kName = kFixedSize;
/// Name bytes the header buffer holds after the fixed part.
inline constexpr size_t kMaxHeldName = kHeaderBufferSize - kFixedSize;
}  // namespace zip_header

/// Layout of an ARC member header (offsets from its first byte).
namespace arc_header {
inline constexpr size_t kMarker = 0;  // 0x1A
inline constexpr size_t kMethod = 1;
inline constexpr size_t kName = 2;  // 13 bytes: up to 12 characters, zero bytes
inline constexpr size_t kNameField = 13;
inline constexpr size_t kMaxName = 12;
inline constexpr size_t kCompressedSize = 15;
inline constexpr size_t kDate = 19;
inline constexpr size_t kTime = 21;
inline constexpr size_t kCrc16 = 23;
inline constexpr size_t kUncompressedSize = 25;  // absent for method 1
/// A header without the uncompressed size (method 1), and a full one.
inline constexpr size_t kShortSize = 25;
inline constexpr size_t kFullSize = 29;
inline constexpr uint8_t kMarkerByte = 0x1A;
/// Method 1, the early stored form, has the short header.
inline constexpr uint8_t kShortHeaderMethod = 1;
}  // namespace arc_header

/// The current ZIP member's name as the header buffer holds it.
std::string_view ZipMemberName();
/// The current ARC member's name: its name field up to the first zero, at
/// most 12 characters.
std::string_view ArcMemberName();
/// The member pattern, up to its zero.
std::string_view MemberPattern();

/// Whether member name `name` (ending at its length or at a zero byte)
/// matches `pattern` (ending at its length or at a zero byte, at most 12
/// characters count) by the DOS match-form rules: 8 base characters and 3
/// extension characters are compared, '?' matches any one character, '*'
/// fills the rest of its field, letters are compared without case. Uses the
/// match forms of the reader state as its work areas.
bool ArcMatchName(std::string_view name, std::string_view pattern);

/// ArcMatchName against the member pattern of the walk, with the pattern's
/// match form made once: PrepareMemberPattern (by ArcOpen) makes it, and
/// MatchesMemberPattern answers as ArcMatchName(name, pattern) would. A
/// form that is '*' in every field position accepts any name without the
/// name's form being made.
/// MatchesMemberPattern is defined here, so that the steps test a pattern
/// that accepts any name without a call; MatchesMemberPatternForm is its
/// part that makes the name's form. (Always inline, as the reads and the
/// seek below: together they took the bench's walk of 100 archives of 500
/// members from 25.5 to 22.0 million instructions.)
void PrepareMemberPattern(std::string_view pattern);
bool MatchesMemberPatternForm(std::string_view name);
[[gnu::always_inline]] inline bool MatchesMemberPattern(std::string_view name) {
  // Never set for an empty pattern, which matches nothing.
  if (State().walk_matches_any) return true;
  return MatchesMemberPatternForm(name);
}

/// The header step: reads the next header at the current position into the
/// header buffer, tests its name against the member pattern and on a match
/// moves the position past the member (kNone); otherwise answers why the
/// walk ends there. Dispatches on the archive kind. `files` are the file
/// services of the machine in force, which ArcOpen and ArcNext look up once
/// for the step.
WalkEnd ArcReadHeader(platform::FileServices& files);

/// The ZIP and ARC forms of the header step.
WalkEnd ZipReadHeader(platform::FileServices& files);
WalkEnd ArcLayoutReadHeader(platform::FileServices& files);

/// Ends the walk at a DOS call of a header step that DosCallStatus found
/// failed, given DOS's error number for it: the call's status (19 to 31
/// after a critical error) is kept as the walk's end status. Out of the way
/// of the step's common path, which only tests the status (with the short
/// headers' cold parts, 366 instructions a member walked, against 368).
[[gnu::cold, gnu::noinline]] inline WalkEnd DosCallFailed(uint16_t dos_error) {
  State().end_status = dosfs::DosCallStatus(dos_error);
  return WalkEnd::kDosError;
}

/// DOS calls of the header steps on the open archive, through `files`, each
/// followed by DosCallStatus: kNone, or kDosError for a call that failed
/// (DosCallFailed keeps its status); the position is kept up to date. They
/// are defined here, always inline, so that a step makes its DOS calls
/// without calls of its own in between: with the step's common path kept
/// apart (zip_header.cpp), 3.5 million instructions fewer on the bench's
/// 100 archives of 500 members, about 69 a member.
///
/// ReadArchiveUpTo reads up to buffer.size() bytes; `got` is what came (less
/// only at the end of the file).
[[gnu::always_inline]] inline WalkEnd ReadArchiveUpTo(platform::FileServices& files,
                                                      std::span<uint8_t> buffer, uint16_t& got) {
  ReaderState& state = State();
  const auto read = files.Read(state.handle, buffer);
  if (dosfs::DosCallStatus(read) != 0) return DosCallFailed(read.error());
  got = read.value();
  state.position += got;
  return WalkEnd::kNone;
}
/// ReadArchive reads the rest of a header that has begun: a short read is a
/// header cut by the end of the file.
[[gnu::always_inline]] inline WalkEnd ReadArchive(platform::FileServices& files,
                                                  std::span<uint8_t> buffer) {
  uint16_t got = 0;
  if (const WalkEnd end = ReadArchiveUpTo(files, buffer, got); end != WalkEnd::kNone) return end;
  if (got != buffer.size()) return WalkEnd::kHeaderCut;
  return WalkEnd::kNone;
}
/// SeekForward moves the position forward by `distance` bytes (0 included:
/// one seek is made), in steps a signed 32-bit DOS offset holds. It ends the
/// walk without any seek when the target lies past the last position a
/// 32-bit DOS position can reach. SeekForwardInSteps is its part for
/// distances of 2^31 or more.
WalkEnd SeekForwardInSteps(platform::FileServices& files, uint64_t distance);
[[gnu::always_inline]] inline WalkEnd SeekForward(platform::FileServices& files,
                                                  uint64_t distance) {
  // A DOS position is 32 bits wide: data that ends past the last position
  // it can name cannot be passed over, and a seek that wrapped round would
  // land back inside the archive.
  ReaderState& state = State();
  if (distance > std::numeric_limits<uint32_t>::max() - state.position) {
    return WalkEnd::kPastLastPosition;
  }
  // The offset of a relative seek is signed: a distance of 2^31 or more
  // would move backwards, into the members already walked.
  if (distance > uint64_t{std::numeric_limits<int32_t>::max()}) {
    return SeekForwardInSteps(files, distance);
  }
  const auto moved =
      files.Seek(state.handle, static_cast<int32_t>(distance), platform::SeekOrigin::kCurrent);
  if (dosfs::DosCallStatus(moved) != 0) return DosCallFailed(moved.error());
  state.position = moved.value();
  return WalkEnd::kNone;
}
/// SeekBack moves the position back by `distance` bytes (no further than
/// the position goes), in steps a signed 32-bit DOS offset holds.
WalkEnd SeekBack(platform::FileServices& files, uint32_t distance);

/// Ends a header step that made its member current, where the walk cannot
/// go past that member: the step succeeds, and the next ArcNext ends the
/// walk for `reason`.
[[gnu::cold, gnu::noinline]] inline WalkEnd EndAtNextStep(WalkEnd reason) {
  State().end_flag = kWalkEndsAtNextStep;
  State().next_end = reason;
  return WalkEnd::kNone;
}

}  // namespace archive
