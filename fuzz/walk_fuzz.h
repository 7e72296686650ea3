// The header walk of one archive made of any bytes, as the driver walks it
// (ArcOpen with "*.*", ArcGetName and ArcNext while the status is 0,
// ArcClose), with everything the reader may and may not do checked:
//
//  - the walk ends: every member takes at least a header's bytes of the
//    file, so there are at most size / header + 1 of them;
//  - it reads no more than the rules allow: the walk only moves forward, so
//    the bytes that the DOS reads answer are at most the file's size, plus,
//    for a ZIP member whose data ends at a descriptor, the bytes read past
//    that descriptor, which are read again (at most one scan read and one
//    descriptor per such member), and a few scans to the end of the file
//    with the searches for descriptors without their signature after them;
//    a walk that met no such member makes at most two reads and three
//    seeks per step, and one read more for each descriptor's signature in
//    the file (one after a member whose local header gave its sizes);
//  - it changes nothing on the disk and leaves no file open;
//  - no accessor writes outside the caller's string, in any state, and the
//    values they give stay in the ranges of their fields;
//  - it says why it ended, with a reason of its layout that agrees with
//    what the bytes show (CheckWalkEnd), and keeps it after the end;
//  - the platform's read-ahead is invisible: the same walk with host reads
//    forced short gives the same members, the same DOS calls and the same
//    reason.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader.h"
#include "archive/reader_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_words.h"
#include "testing/fake/fake_dos.h"

namespace fuzz {

enum class Layout : uint8_t { kZip, kArc };

struct Member {
  std::string name;
  std::string method;
  int32_t uncompressed = 0;
  int32_t compressed = 0;
  int16_t date[3] = {};
  int16_t time[3] = {};
  int32_t crc = 0;
  friend bool operator==(const Member&, const Member&) = default;
};

struct WalkOutcome {
  int16_t open_status = 0;
  std::vector<Member> members;
  int16_t end_status = 0;
  archive::WalkEnd end = archive::WalkEnd::kNone;
  uint64_t reads = 0;
  uint64_t bytes_read = 0;
  uint64_t seeks = 0;
  uint64_t host_reads = 0;
  /// A member (or the header the walk ended at) whose sizes stand
  /// elsewhere than in its ZIP local header.
  bool sizes_elsewhere = false;
};

// Bytes that a descriptor scan may read past the descriptor it finds: one
// scan read (1024) and the bytes carried over (at most the long form and a
// signature after it, 28).
inline constexpr uint64_t kRereadPerScannedMember = 1024 + 28;

// How often the 4 bytes of a data descriptor's signature stand in `data`.
inline uint64_t DescriptorSignatures(const uint8_t* data, size_t size) {
  uint64_t count = 0;
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 7 && data[i + 3] == 8) ++count;
  }
  return count;
}
inline constexpr uint16_t kFlagSizesInDescriptor = 1u << 3;

// Whether the header buffer holds a ZIP local header whose sizes stand in a
// descriptor or a Zip64 field.
inline bool SizesElsewhere() {
  const auto& header = archive::State().header;
  if (!(header[0] == 'P' && header[1] == 'K' && header[2] == 3 && header[3] == 4)) return false;
  const uint16_t flags = platform::GetLe16(header, archive::zip_header::kFlags);
  const uint32_t size = platform::GetLe32(header, archive::zip_header::kCompressedSize);
  return (flags & kFlagSizesInDescriptor) != 0 || size == 0xFFFFFFFF;
}

// Calls an accessor that writes a string with a string of exactly `size`
// marked characters, checks that nothing past what it reports written
// changed, and answers the written part. Heap storage, so that a write past
// the end meets the sanitizer.
template <class Call>
std::string InExactString(size_t size, Call call, int16_t& written) {
  std::vector<char> storage(size, '\x7E');
  call(std::span<char>(storage.data(), storage.size()), written);
  const size_t kept = written < 0 ? 0 : std::min<size_t>(static_cast<size_t>(written), size);
  for (size_t i = kept; i < size; ++i) FUZZ_CHECK(storage[i] == '\x7E');
  return std::string(storage.data(), kept);
}

inline Member ReadMember(Layout layout) {
  Member member;
  int16_t count = 0;
  // Too short: nothing written, count -1.
  (void)InExactString(11, archive::ArcGetName, count);
  FUZZ_CHECK(count == -1);
  const size_t longest =
      layout == Layout::kZip ? archive::zip_header::kMaxHeldName : archive::arc_header::kMaxName;
  member.name = InExactString(256, archive::ArcGetName, count);
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= longest);
  for (size_t size : {size_t{12}, size_t{13}, size_t{97}}) {
    // A shorter string gets as much of the same name as it holds.
    const std::string part = InExactString(size, archive::ArcGetName, count);
    FUZZ_CHECK(part == member.name.substr(0, size));
  }
  std::vector<char> seven(7, '\x7E');
  archive::ArcGetMethod(seven);
  for (char c : seven) FUZZ_CHECK(c == '\x7E');
  std::vector<char> eight(8, '\x7E');
  archive::ArcGetMethod(eight);
  member.method.assign(eight.begin(), eight.end());
  archive::ArcGetSizes(member.uncompressed, member.compressed);
  archive::ArcGetDate(member.date[0], member.date[1], member.date[2]);
  FUZZ_CHECK(member.date[0] >= 0 && member.date[0] <= 15);
  FUZZ_CHECK(member.date[1] >= 0 && member.date[1] <= 31);
  FUZZ_CHECK(member.date[2] >= 1980 && member.date[2] <= 1980 + 127);
  archive::ArcGetTime(member.time[0], member.time[1], member.time[2]);
  FUZZ_CHECK(member.time[0] >= 0 && member.time[0] <= 31);
  FUZZ_CHECK(member.time[1] >= 0 && member.time[1] <= 63);
  FUZZ_CHECK(member.time[2] >= 0 && member.time[2] <= 62 && member.time[2] % 2 == 0);
  int16_t crc16 = 0;
  archive::ArcGetCrc(crc16);
  archive::ArcGetLongCrc(member.crc);
  FUZZ_CHECK(static_cast<uint16_t>(crc16) == static_cast<uint16_t>(member.crc));
  return member;
}

// Why a walk of any bytes under "*.*" ended, held against what the harness
// sees: the file's `size`, the reader's position and the header buffer as
// the last step left them. Only reasons of the header steps can come (the
// opens succeed, "*.*" matches every name, no fault is planned), and only
// those of the layout; a reason that says the end of the file was met
// leaves the position at or past it, one decided on bytes a read gave
// within the file; and the bytes of the header buffer show the reason.
inline void CheckWalkEnd(archive::WalkEnd end, int16_t dos_status, size_t size, Layout layout) {
  using archive::WalkEnd;
  const archive::ReaderState& state = archive::State();
  const auto& header = state.header;
  const uint64_t position = state.position;
  FUZZ_CHECK(dos_status == 0);
  const bool met_end =
      end == WalkEnd::kEndOfFile || end == WalkEnd::kHeaderCut || end == WalkEnd::kNoDescriptor;
  if (met_end) {
    FUZZ_CHECK(position >= size);
  } else if (end != WalkEnd::kPastLastPosition && end != WalkEnd::kNoZip64Size) {
    // Decided on bytes that a read gave. The two others can follow the seek
    // over the rest of a long ZIP name, which may pass the end of the file
    // with no read after it (an empty extra field).
    FUZZ_CHECK(position <= size);
  }
  if (layout == Layout::kZip) {
    const bool local = header[0] == 'P' && header[1] == 'K' && header[2] == 3 && header[3] == 4;
    const uint16_t flags = platform::GetLe16(header, archive::zip_header::kFlags);
    const uint32_t compressed = platform::GetLe32(header, archive::zip_header::kCompressedSize);
    switch (end) {
      case WalkEnd::kEndOfFile:
        break;
      case WalkEnd::kHeaderCut:
        // At least its first byte came, as a local header's or a
        // descriptor's begins.
        FUZZ_CHECK(header[0] == 'P');
        break;
      case WalkEnd::kNoHeader:
        FUZZ_CHECK(!local);
        break;
      case WalkEnd::kNoZip64Size:
        FUZZ_CHECK(local && compressed == 0xFFFFFFFF);
        break;
      case WalkEnd::kNoDescriptor:
        FUZZ_CHECK(local && (flags & kFlagSizesInDescriptor) != 0);
        break;
      case WalkEnd::kPastLastPosition:
        FUZZ_CHECK(local);
        if (!SizesElsewhere()) {
          // Seen from after the name: its rest, the extra field and the data.
          const uint16_t name_length = platform::GetLe16(header, archive::zip_header::kNameLength);
          const uint64_t rest =
              name_length - std::min<uint64_t>(name_length, archive::zip_header::kMaxHeldName);
          const uint64_t extra = platform::GetLe16(header, archive::zip_header::kExtraLength);
          FUZZ_CHECK(position + rest + extra + compressed > 0xFFFFFFFFu);
        }
        break;
      default: {
        // A reason that no ZIP walk of any bytes under "*.*" can give.
        const bool possible_reason = false;
        FUZZ_CHECK(possible_reason);
      }
    }
  } else {
    const bool marker = header[archive::arc_header::kMarker] == archive::arc_header::kMarkerByte;
    const uint8_t method = header[archive::arc_header::kMethod];
    const uint8_t first = header[archive::arc_header::kName];
    switch (end) {
      case WalkEnd::kEndOfFile:
        break;
      case WalkEnd::kHeaderCut:
        FUZZ_CHECK(marker);
        break;
      case WalkEnd::kNoHeader:
        FUZZ_CHECK(!marker);
        break;
      case WalkEnd::kEndMarker:
        FUZZ_CHECK(marker && method == 0);
        break;
      case WalkEnd::kFillBytes:
        FUZZ_CHECK(marker && method == archive::arc_header::kMarkerByte);
        break;
      case WalkEnd::kBadName:
        FUZZ_CHECK(marker && method != 0 && method != archive::arc_header::kMarkerByte);
        FUZZ_CHECK(first <= 0x20 || first >= 0x7F);
        break;
      case WalkEnd::kPastLastPosition:
        FUZZ_CHECK(marker);
        FUZZ_CHECK(position + platform::GetLe32(header, archive::arc_header::kCompressedSize) >
                   0xFFFFFFFFu);
        break;
      default: {
        // A reason that no ARC walk of any bytes under "*.*" can give.
        const bool possible_reason = false;
        FUZZ_CHECK(possible_reason);
      }
    }
  }
}

inline WalkOutcome WalkOnce(const uint8_t* data, size_t size, Layout layout, size_t max_read) {
  platform::FakeDos dos;
  const std::string host_name = layout == Layout::kZip ? "/A.ZIP" : "/A.ARC";
  const std::string_view dos_name = layout == Layout::kZip ? "C:\\A.ZIP" : "C:\\A.ARC";
  dos.fs.AddFile(host_name, std::span<const uint8_t>(data, size));
  dos.fs.SetMaxReadBytes(max_read);
  dos.Start();
  CountingDos counting(dos.machine());
  platform::InstallMachine(&counting);
  dos.fs.ResetCalls();

  // Every member takes at least a header's bytes of the file.
  const size_t header_size =
      layout == Layout::kZip ? archive::zip_header::kFixedSize : archive::arc_header::kShortSize;
  const size_t most_members = size / header_size + 1;

  WalkOutcome outcome;
  int16_t status = 0;
  archive::ArcOpen(dos_name, "*.*", status);
  outcome.open_status = status;
  FUZZ_CHECK(status == 0 || status == archive::kNoMember);
  while (status == 0) {
    FUZZ_CHECK(outcome.members.size() < most_members);
    outcome.members.push_back(ReadMember(layout));
    if (layout == Layout::kZip && SizesElsewhere()) outcome.sizes_elsewhere = true;
    archive::ArcNext(status);
    FUZZ_CHECK(status == 0 || status == archive::kNoMember);
  }
  if (layout == Layout::kZip && SizesElsewhere()) outcome.sizes_elsewhere = true;
  outcome.end_status = status;
  int16_t dos_status = 0;
  archive::ArcGetWalkEnd(outcome.end, dos_status);
  CheckWalkEnd(outcome.end, dos_status, size, layout);
  // Once the walk is over it stays over, for its reason, without touching
  // the file.
  const uint64_t reads_at_end = counting.files.reads;
  archive::ArcNext(status);
  FUZZ_CHECK(status == archive::kNoMember);
  FUZZ_CHECK(counting.files.reads == reads_at_end);
  archive::WalkEnd kept = archive::WalkEnd::kNone;
  archive::ArcGetWalkEnd(kept, dos_status);
  FUZZ_CHECK(kept == outcome.end && dos_status == 0);
  // The accessors after the end: whatever they report, they stay inside
  // the caller's strings.
  (void)ReadMember(layout);
  archive::ArcClose();
  archive::ArcClose();

  outcome.reads = counting.files.reads;
  outcome.bytes_read = counting.files.bytes_read;
  outcome.seeks = counting.files.seeks;
  outcome.host_reads = dos.fs.Calls(platform::HostOp::kRead);
  FUZZ_CHECK(counting.files.writes == 0);
  FUZZ_CHECK(counting.files.opens == 1);
  FUZZ_CHECK(counting.files.closes == 1);
  FUZZ_CHECK(dos.fs.OpenFileCount() == 0);
  FUZZ_CHECK(dos.fs.Calls(platform::HostOp::kWrite) == 0);
  FUZZ_CHECK(dos.fs.FileBytes(host_name)->size() == size);
  platform::InstallMachine(&dos.machine());
  return outcome;
}

inline void FuzzWalk(const uint8_t* data, size_t size, Layout layout) {
  const WalkOutcome whole = WalkOnce(data, size, layout, 0);
  const uint64_t members = whole.members.size();

  if (layout == Layout::kArc) {
    // Forward only, at most a read for the header, one for its size field
    // and a seek (in up to three steps past 2 GiB) per step.
    FUZZ_CHECK(whole.bytes_read <= size);
    FUZZ_CHECK(whole.reads <= 2 * (members + 1));
    FUZZ_CHECK(whole.seeks <= 3 * (members + 1));
  } else if (!whole.sizes_elsewhere) {
    // Local headers that carry their sizes: the fixed part, the name, one
    // seek over name rest, extra field and data; and the rest of a
    // descriptor that stood in front of a fixed part.
    FUZZ_CHECK(whole.bytes_read <= size);
    FUZZ_CHECK(whole.reads <= 2 * (members + 1) + DescriptorSignatures(data, size));
    FUZZ_CHECK(whole.seeks <= 3 * (members + 1));
  } else {
    // Forward, with the rereads past each descriptor found; a few scans to
    // the end of the file (the last one ends the walk); after each, the
    // member's data again up to the record after its descriptor, with its
    // rereads.
    FUZZ_CHECK(whole.bytes_read <= (archive::kMostScansToTheEnd + 3) * uint64_t{size} +
                                       2 * members * kRereadPerScannedMember);
    // Per step: fixed part, descriptor rest, name, then the extra field,
    // the descriptor scan and the search after it in reads of up to 1024
    // bytes, each full but the last of its kind.
    FUZZ_CHECK(whole.reads <= 6 * (members + 1) + whole.bytes_read / 1024);
    FUZZ_CHECK(whole.seeks <= 5 * (members + 1));
  }
  // Read-ahead: at most a filling read and the read that finds the end for
  // each DOS read.
  FUZZ_CHECK(whole.host_reads <= 2 * whole.reads);

  // Host reads forced short must not change a single DOS answer.
  const WalkOutcome short_reads = WalkOnce(data, size, layout, 1 + size % 97);
  FUZZ_CHECK(short_reads.open_status == whole.open_status);
  FUZZ_CHECK(short_reads.members == whole.members);
  FUZZ_CHECK(short_reads.end_status == whole.end_status);
  FUZZ_CHECK(short_reads.end == whole.end);
  FUZZ_CHECK(short_reads.reads == whole.reads);
  FUZZ_CHECK(short_reads.bytes_read == whole.bytes_read);
  FUZZ_CHECK(short_reads.seeks == whole.seeks);
}

}  // namespace fuzz
