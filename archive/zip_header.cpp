// The ZIP form of the header step: one local file header per step, in file
// order from the first byte; the central directory is never read.
//
// A member whose local header carries its sizes costs two reads (the fixed
// part, the name) and one seek (over the rest of the name, the extra field
// and the data). Where the local header says that its sizes stand elsewhere
// the walk stays in step as follows, and reads nothing of member data
// otherwise:
//  - flag bit 3 set and a compressed size of 0: the member's data ends at a
//    data descriptor ("PK" 7 8, CRC-32, compressed size, uncompressed size:
//    8-byte sizes when the member has a Zip64 field, else 4-byte ones) whose
//    compressed size equals the number of data bytes before it. The data is
//    read forward in small reads until one is found, and the position is
//    moved back over what was read past it, so the walk goes on right after
//    it. None before the end of the file: the step fails there.
//  - flag bit 3 set and the sizes present: the walk goes on after the data,
//    and a descriptor that begins there with its signature is passed over by
//    the next step (one more read, for the header bytes that the descriptor
//    took). Only after such a member: a "PK" 7 8 anywhere else ends the
//    walk, as at the start of a split archive.
//  - a compressed size of 0xFFFFFFFF: the size comes from the Zip64
//    extended-information field (ID 0x0001: uncompressed size, compressed
//    size, 8 bytes each) of the local header; without it the step fails.
// Such members have their extra field read instead of seeking over it: it
// says whether there is a Zip64 field, which gives the size in the last case
// and the descriptor's length in the first two. The name and the extra field
// come in one read when they fit the work buffer, so a member of the second
// kind (Info-ZIP's encrypted members) costs four DOS calls: the fixed part,
// the name with the extra field, the seek over the data, and the rest of the
// descriptor that the next step meets. The extra field cannot be passed
// over unread there: a Zip64 field in it makes the descriptor 24 bytes long,
// and an extra field cut short by the end of the file ends the walk before
// its member. The header buffer keeps the local header as stored, so the
// accessors report its fields as they are.
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/reader_state.h"
#include "platform/dos_words.h"

namespace archive {

using platform::GetLe16;
using platform::GetLe32;
using platform::GetLe64;

namespace {

constexpr uint16_t kFlagSizesInDescriptor = 1u << 3;
constexpr uint32_t kZip64SizeMarker = 0xFFFFFFFF;
constexpr uint16_t kZip64FieldId = 0x0001;
// The Zip64 field of a local header: uncompressed size, then compressed size.
constexpr size_t kZip64CompressedOffset = 8;
constexpr size_t kZip64FieldUsed = 16;
constexpr size_t kDescriptorSize = 16;
constexpr size_t kZip64DescriptorSize = 24;
constexpr size_t kDescriptorSizesOffset = 8;  // after signature and CRC-32

// Work buffer of the steps that read beyond a header: the extra field and
// the descriptor scan. Reads are small; the platform's read-ahead serves
// them. A descriptor that straddles two reads is kept whole by carrying the
// last bytes of one read over to the front of the buffer.
constexpr size_t kScanRead = 1024;
std::array<uint8_t, kScanRead + kZip64DescriptorSize> g_scan;

// "PK" and two more bytes, read as one little-endian word.
constexpr uint32_t Signature(uint8_t third, uint8_t fourth) {
  return 'P' | uint32_t{'K'} << 8 | uint32_t{third} << 16 | uint32_t{fourth} << 24;
}
bool IsLocalHeader(std::span<const uint8_t> bytes) { return GetLe32(bytes, 0) == Signature(3, 4); }
bool IsDescriptor(std::span<const uint8_t> bytes) { return GetLe32(bytes, 0) == Signature(7, 8); }

// Whether `bytes`, fewer than a signature's four perhaps, begin as
// `signature` does.
bool BeginsAs(std::span<const uint8_t> bytes, uint32_t signature) {
  const size_t n = std::min<size_t>(bytes.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<uint8_t>(signature >> (8 * i))) return false;
  }
  return true;
}

// Why the walk ends where the bytes left in the file, `held`, are fewer
// than a fixed part: nothing is left; they begin as a local header does and
// are cut; or they begin no local header (the end record of an archive
// without members, for instance). Only the reason depends on it: every
// short fixed part ends the walk. Cold, as the ARC step's is, so that the
// step's common path only tests as before it told why walks end (callgrind
// on archives of 500 members: 366 instructions a member, against 368).
[[gnu::cold]] WalkEnd ShortHeader(std::span<const uint8_t> held) {
  if (held.empty()) return WalkEnd::kEndOfFile;
  return BeginsAs(held, Signature(3, 4)) ? WalkEnd::kHeaderCut : WalkEnd::kNoHeader;
}

// The same for the first read of a step, where a descriptor of the last
// member may stand in front of the header.
[[gnu::cold]] WalkEnd ShortFixedPart(std::span<const uint8_t> held) {
  const size_t descriptor = State().pending_descriptor;
  if (descriptor != 0 && !held.empty() && BeginsAs(held, Signature(7, 8))) {
    if (held.size() < descriptor) return WalkEnd::kHeaderCut;
    held = held.subspan(descriptor);
  }
  return ShortHeader(held);
}

struct Zip64Field {
  bool present = false;
  bool has_compressed_size = false;
  uint64_t compressed_size = 0;
};

// Looks for the Zip64 field among the records of an extra field (ID and data
// length, 2 bytes each, then the data), given the field's bytes in file order
// in one or more pieces. The first Zip64 field counts.
class ExtraFieldScan {
 public:
  void Take(std::span<const uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
      if (data_left_ == 0) {
        record_header_[header_have_++] = byte;
        if (header_have_ < record_header_.size()) continue;
        header_have_ = 0;
        data_left_ = GetLe16(record_header_, 2);
        in_zip64_ = GetLe16(record_header_, 0) == kZip64FieldId && !zip64_.present;
        if (in_zip64_) zip64_.present = true;
        continue;
      }
      --data_left_;
      if (in_zip64_ && zip64_have_ < zip64_data_.size()) {
        zip64_data_[zip64_have_++] = byte;
        if (zip64_have_ == zip64_data_.size()) {
          zip64_.has_compressed_size = true;
          zip64_.compressed_size = GetLe64(zip64_data_, kZip64CompressedOffset);
        }
      }
    }
  }
  const Zip64Field& zip64() const { return zip64_; }

 private:
  std::array<uint8_t, 4> record_header_{};
  size_t header_have_ = 0;
  size_t data_left_ = 0;
  bool in_zip64_ = false;
  std::array<uint8_t, kZip64FieldUsed> zip64_data_{};
  size_t zip64_have_ = 0;
  Zip64Field zip64_;
};

// Reads the `length` bytes of the extra field at the current position into
// `scan`, in reads of up to kScanRead bytes.
WalkEnd ReadExtraField(platform::FileServices& files, uint16_t length, ExtraFieldScan& scan) {
  size_t left = length;
  while (left > 0) {
    const size_t chunk = std::min(left, kScanRead);
    if (const WalkEnd end = ReadArchive(files, std::span(g_scan).first(chunk));
        end != WalkEnd::kNone) {
      return end;
    }
    left -= chunk;
    scan.Take(std::span(g_scan).first(chunk));
  }
  return WalkEnd::kNone;
}

// Reads the name (of at most kMaxHeldName bytes) and the extra field that
// follows it in one read, puts the name into the header buffer and tests it
// against the member pattern, as reading the two apart would: a read that
// comes back short leaves in the header buffer what came of the name.
WalkEnd ReadNameAndExtraField(platform::FileServices& files, uint16_t name_length,
                              uint16_t extra_length, ExtraFieldScan& scan) {
  ReaderState& state = State();
  const size_t together = size_t{name_length} + extra_length;
  uint16_t got = 0;
  if (const WalkEnd end = ReadArchiveUpTo(files, std::span(g_scan).first(together), got);
      end != WalkEnd::kNone) {
    return end;
  }
  std::memcpy(state.header.data() + zip_header::kName, g_scan.data(),
              std::min<size_t>(got, name_length));
  if (got < name_length) return WalkEnd::kHeaderCut;
  state.name_held = name_length;
  if (!MatchesMemberPattern(ZipMemberName())) return WalkEnd::kNameMismatch;
  if (got < together) return WalkEnd::kHeaderCut;
  scan.Take(std::span(g_scan).subspan(name_length, extra_length));
  return WalkEnd::kNone;
}

// Reads the member's data forward from the current position up to the data
// descriptor whose compressed size equals the bytes passed, and leaves the
// position right after that descriptor.
WalkEnd PassDataUpToDescriptor(platform::FileServices& files, size_t descriptor_size) {
  uint64_t passed = 0;  // data bytes before g_scan[0]
  size_t have = 0;      // bytes in g_scan
  for (;;) {
    uint16_t got = 0;
    if (const WalkEnd end = ReadArchiveUpTo(files, std::span(g_scan).subspan(have, kScanRead), got);
        end != WalkEnd::kNone) {
      return end;
    }
    if (got == 0) return WalkEnd::kNoDescriptor;  // the end of the file, and none
    have += got;
    for (size_t i = 0; i + descriptor_size <= have; ++i) {
      const std::span<const uint8_t> at = std::span(g_scan).subspan(i);
      if (!IsDescriptor(at)) continue;
      const uint64_t size = descriptor_size == kZip64DescriptorSize
                                ? GetLe64(at, kDescriptorSizesOffset)
                                : GetLe32(at, kDescriptorSizesOffset);
      if (size != passed + i) continue;
      // Found: step back over what was read past its end.
      const size_t beyond = have - (i + descriptor_size);
      if (beyond == 0) return WalkEnd::kNone;
      return SeekBack(files, static_cast<uint32_t>(beyond));
    }
    const size_t keep = std::min(have, descriptor_size - 1);
    std::memmove(g_scan.data(), g_scan.data() + have - keep, keep);
    passed += have - keep;
    have = keep;
  }
}

// The two parts of the step below are kept out of line, so that its common
// path, a member with its sizes in its local header, carries nothing of them:
// with the reads and the seek made inline (reader_state.h), the walk of 100
// archives of 500 members fell from 25.5 to 22.0 million instructions.
//
// After a member whose descriptor may follow its data: when the bytes just
// read begin with a descriptor's signature, they are that descriptor, and
// the local header follows it.
[[gnu::noinline]] WalkEnd PassPendingDescriptor(platform::FileServices& files) {
  ReaderState& state = State();
  const std::span<uint8_t> header(state.header);
  const size_t descriptor = state.pending_descriptor;
  state.pending_descriptor = 0;
  if (!IsDescriptor(header)) return WalkEnd::kNone;
  const size_t kept = zip_header::kFixedSize - descriptor;
  std::memmove(header.data(), header.data() + descriptor, kept);
  uint16_t got = 0;
  if (const WalkEnd end = ReadArchiveUpTo(files, header.subspan(kept, descriptor), got);
      end != WalkEnd::kNone) {
    return end;
  }
  if (got < descriptor) return ShortHeader(header.first(kept + got));
  return WalkEnd::kNone;
}

// The rest of the step for a member whose sizes stand elsewhere: the extra
// field says whether they are Zip64. It comes in the name's read when the
// two fit the work buffer.
[[gnu::noinline]] WalkEnd PassMemberWithSizesElsewhere(platform::FileServices& files) {
  ReaderState& state = State();
  const std::span<uint8_t> header(state.header);
  const uint16_t name_length = GetLe16(header, zip_header::kNameLength);
  const uint16_t held = std::min<uint16_t>(name_length, zip_header::kMaxHeldName);
  const uint32_t name_rest = name_length - held;
  const uint16_t extra_length = GetLe16(header, zip_header::kExtraLength);
  const uint32_t local_size = GetLe32(header, zip_header::kCompressedSize);
  const bool descriptor_follows =
      (GetLe16(header, zip_header::kFlags) & kFlagSizesInDescriptor) != 0;
  ExtraFieldScan scan;
  if (name_rest == 0 && size_t{name_length} + extra_length <= g_scan.size()) {
    if (const WalkEnd end = ReadNameAndExtraField(files, name_length, extra_length, scan);
        end != WalkEnd::kNone) {
      return end;
    }
  } else {
    if (const WalkEnd end = ReadArchive(files, header.subspan(zip_header::kName, held));
        end != WalkEnd::kNone) {
      return end;
    }
    state.name_held = held;
    if (!MatchesMemberPattern(ZipMemberName())) return WalkEnd::kNameMismatch;
    if (name_rest > 0) {
      if (const WalkEnd end = SeekForward(files, name_rest); end != WalkEnd::kNone) return end;
    }
    if (const WalkEnd end = ReadExtraField(files, extra_length, scan); end != WalkEnd::kNone)
      return end;
  }
  const Zip64Field& zip64 = scan.zip64();
  uint64_t data_size = local_size;
  if (local_size == kZip64SizeMarker) {
    if (!zip64.has_compressed_size) return WalkEnd::kNoZip64Size;
    data_size = zip64.compressed_size;
  }
  const size_t descriptor_size = zip64.present ? kZip64DescriptorSize : kDescriptorSize;
  if (descriptor_follows && data_size == 0) return PassDataUpToDescriptor(files, descriptor_size);
  if (const WalkEnd end = SeekForward(files, data_size); end != WalkEnd::kNone) return end;
  if (descriptor_follows) state.pending_descriptor = static_cast<uint8_t>(descriptor_size);
  return WalkEnd::kNone;
}

}  // namespace

WalkEnd ZipReadHeader(platform::FileServices& files) {
  ReaderState& state = State();
  state.name_held = 0;
  const std::span<uint8_t> header(state.header);
  uint16_t got = 0;
  if (const WalkEnd end = ReadArchiveUpTo(files, header.first(zip_header::kFixedSize), got);
      end != WalkEnd::kNone) {
    return end;
  }
  if (got < zip_header::kFixedSize) return ShortFixedPart(header.first(got));
  if (state.pending_descriptor != 0) {
    if (const WalkEnd end = PassPendingDescriptor(files); end != WalkEnd::kNone) return end;
  }
  if (!IsLocalHeader(header)) return WalkEnd::kNoHeader;

  const uint16_t flags = GetLe16(header, zip_header::kFlags);
  const uint32_t local_size = GetLe32(header, zip_header::kCompressedSize);
  if ((flags & kFlagSizesInDescriptor) != 0 || local_size == kZip64SizeMarker) {
    return PassMemberWithSizesElsewhere(files);
  }
  // A name longer than the buffer holds is kept with its first 98 bytes,
  // and the seek below starts after the whole name, so the walk stays in
  // step. Ending the walk there instead would hide every later member, a
  // FILE_ID.DIZ included, and judge the archive wrongly.
  const uint16_t name_length = GetLe16(header, zip_header::kNameLength);
  const uint16_t held = std::min<uint16_t>(name_length, zip_header::kMaxHeldName);
  if (const WalkEnd end = ReadArchive(files, header.subspan(zip_header::kName, held));
      end != WalkEnd::kNone) {
    return end;
  }
  state.name_held = held;
  if (!MatchesMemberPattern(ZipMemberName())) return WalkEnd::kNameMismatch;
  const uint32_t name_rest = name_length - held;
  return SeekForward(files,
                     uint64_t{name_rest} + GetLe16(header, zip_header::kExtraLength) + local_size);
}

}  // namespace archive
