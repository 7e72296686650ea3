// The ZIP form of the header step: one local file header per step, in file
// order from the first byte; the central directory is never read.
//
// A member whose local header carries its sizes costs two reads (the fixed
// part, the name) and one seek (over the rest of the name, the extra field
// and the data). Where the local header says that its sizes stand elsewhere
// the walk stays in step as follows, and reads nothing of member data
// otherwise:
//  - flag bit 3 set and a compressed size of 0: the member's data ends at a
//    data descriptor (CRC-32, compressed size, uncompressed size, 4 bytes
//    each or 8-byte sizes, most often after the signature "PK" 7 8). The
//    data is read forward in small reads up to the first signed descriptor
//    whose compressed size equals the number of data bytes before it, and
//    the position is moved back over what was read past it, so the walk
//    goes on right after it. None before the end of the file: the data is
//    read again from its start up to the first record signature that a
//    descriptor without its signature stands in front of (one whose
//    compressed size counts the data bytes before it), where the walk goes
//    on; none of those either: the step fails there. The signed
//    descriptors that such a scan met on its way are kept, so that the
//    streamed members after it are answered without a scan of their own.
//  - flag bit 3 set and the sizes present: the walk goes on after the data,
//    and a descriptor that begins there with its signature is passed over by
//    the next step (one more read, for the header bytes that the descriptor
//    took).
//  - a compressed size of 0xFFFFFFFF: the size comes from the Zip64
//    extended-information field (ID 0x0001: uncompressed size, compressed
//    size, 8 bytes each) of the local header; without it the step fails.
// A descriptor is 16 bytes long with 4-byte sizes or 24 with 8-byte ones.
// Writers choose the long form without a Zip64 field in the local header
// (for a streamed member of 4 GiB or more, or on request), so the length
// is told by what follows: the form whose compressed size matches and that
// a record signature or the end of the file follows. Only where neither
// form is followed so does the Zip64 field choose. After a member whose
// local header gave its sizes without flag bit 3 (a writer that rebuilt the
// local headers and kept the descriptors), a signed descriptor is passed
// over only when it repeats the member's compressed size and a record
// signature or the end of the file follows it; a "PK" 7 8 anywhere else
// ends the walk, as at the start of a split archive.
//
// Members with their sizes elsewhere have their extra field read instead
// of seeking over it: it says whether there is a Zip64 field, which gives
// the size in the last case and the descriptor's length where nothing
// after it tells. The name and the extra field come in one read when they
// fit the work buffer, so a member of the second kind (Info-ZIP's encrypted
// members) costs four DOS calls: the fixed part, the name with the extra
// field, the seek over the data, and the rest of the descriptor that the
// next step meets. An extra field cut short by the end of the file ends the
// walk before its member. The header buffer keeps the local header as
// stored, so the accessors report its fields as they are.
//
// A DOS position ends at 4 GiB - 1. A member whose local header and name
// lie before that is reported even where its data, or the skip over it,
// goes past it; the walk ends at the next step.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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
constexpr size_t kSignatureSize = 4;
// The bytes from a descriptor's signature that tell its length: its long
// form and the signature that may follow it.
constexpr size_t kDescriptorLookahead = kZip64DescriptorSize + kSignatureSize;
// A descriptor without its signature, in its two forms.
constexpr size_t kBareDescriptorSize = kDescriptorSize - kSignatureSize;
constexpr size_t kBareZip64DescriptorSize = kZip64DescriptorSize - kSignatureSize;
// The last position a DOS position names.
constexpr uint32_t kLastPosition = std::numeric_limits<uint32_t>::max();

// Work buffer of the steps that read beyond a header: the extra field and
// the descriptor scans. Reads are small; the platform's read-ahead serves
// them. A descriptor that straddles two reads is kept whole, with what
// tells its length, by carrying the last bytes of one read over to the
// front of the buffer.
constexpr size_t kScanRead = 1024;
std::array<uint8_t, kScanRead + kDescriptorLookahead> g_scan;

// "PK" and two more bytes, read as one little-endian word.
constexpr uint32_t Signature(uint8_t third, uint8_t fourth) {
  return 'P' | uint32_t{'K'} << 8 | uint32_t{third} << 16 | uint32_t{fourth} << 24;
}
bool IsLocalHeader(std::span<const uint8_t> bytes) { return GetLe32(bytes, 0) == Signature(3, 4); }
bool IsDescriptor(std::span<const uint8_t> bytes) { return GetLe32(bytes, 0) == Signature(7, 8); }

// Whether the four bytes at the front of `bytes` are the signature of a
// record that may follow a member's data: a local header, a central
// directory header, the end record, the Zip64 end record and its locator,
// or a data descriptor.
bool IsRecordSignature(std::span<const uint8_t> bytes) {
  switch (GetLe32(bytes, 0)) {
    case Signature(3, 4):
    case Signature(1, 2):
    case Signature(5, 6):
    case Signature(6, 6):
    case Signature(6, 7):
    case Signature(7, 8):
      return true;
    default:
      return false;
  }
}

// Whether `bytes`, fewer than a signature's four perhaps, begin as
// `signature` does.
bool BeginsAs(std::span<const uint8_t> bytes, uint32_t signature) {
  const size_t n = std::min<size_t>(bytes.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<uint8_t>(signature >> (8 * i))) return false;
  }
  return true;
}

// What the bytes at a "PK" 7 8 say about the descriptor that may begin
// there, whatever member it would end.
struct DescriptorFacts {
  // The 8 bytes after the CRC-32: a 4-byte compressed size in the low half,
  // or an 8-byte one.
  uint64_t sizes = 0;
  bool short_form_fits = false;  // 16 bytes are there
  bool long_form_fits = false;   // 24 bytes are there
  // A record signature, or the end of the file, right after each form.
  bool record_after_short = false;
  bool record_after_long = false;
  // The file ends where the bytes cannot tell: inside the short form, or
  // inside the long form or inside what begins as a signature after
  // either (for these, only where that form's compressed size matches).
  bool cut_in_short = false;
  bool cut_after_short = false;
  bool cut_in_or_after_long = false;
};

// The facts of the descriptor at the front of `bytes`, the bytes known from
// its signature on; `file_ends` says whether the file ends where they do.
DescriptorFacts FactsOf(std::span<const uint8_t> bytes, bool file_ends) {
  auto record_at = [&](size_t offset) {
    if (offset + kSignatureSize <= bytes.size()) return IsRecordSignature(bytes.subspan(offset));
    return file_ends && offset == bytes.size();
  };
  // Fewer bytes than a signature's at `offset`, and the file ends there,
  // after bytes that begin as "PK" does.
  auto cut_signature_at = [&](size_t offset) {
    return file_ends && offset < bytes.size() && bytes.size() < offset + kSignatureSize &&
           BeginsAs(bytes.subspan(offset, std::min<size_t>(bytes.size() - offset, 2)),
                    Signature(0, 0));
  };
  DescriptorFacts facts;
  facts.short_form_fits = bytes.size() >= kDescriptorSize;
  facts.long_form_fits = bytes.size() >= kZip64DescriptorSize;
  facts.cut_in_short = file_ends && !facts.short_form_fits;
  if (facts.short_form_fits) {
    facts.sizes = GetLe64(bytes, kDescriptorSizesOffset);
    facts.record_after_short = record_at(kDescriptorSize);
    facts.cut_after_short = cut_signature_at(kDescriptorSize);
  }
  if (facts.long_form_fits) {
    facts.record_after_long = record_at(kZip64DescriptorSize);
    facts.cut_in_or_after_long = cut_signature_at(kZip64DescriptorSize);
  } else {
    facts.cut_in_or_after_long = file_ends && facts.short_form_fits;
  }
  return facts;
}

// Whether the file ends where the bytes cannot tell whether, or how long, a
// descriptor after a member's data of `data_size` bytes is.
bool CutByTheEnd(const DescriptorFacts& facts, uint64_t data_size) {
  if (facts.cut_in_short) return true;
  const bool short_size = (facts.sizes & std::numeric_limits<uint32_t>::max()) == data_size;
  return (facts.cut_after_short && short_size) ||
         (facts.cut_in_or_after_long && facts.sizes == data_size);
}

// How a descriptor's length is chosen where no record after it tells.
enum class Otherwise : uint8_t {
  // It is no descriptor of the member.
  kNotADescriptor,
  // The form the Zip64 field chooses, if its compressed size matches.
  kZip64FieldIfSizeMatches,
  // The form the Zip64 field chooses, whatever its sizes say.
  kZip64Field,
};

// The length of the descriptor with `facts` after a member's data of
// `data_size` bytes (0: it is none): the form whose compressed size matches
// and that a record signature or the end of the file follows; else as
// `otherwise` says. The form that the member's Zip64 field (`zip64`)
// chooses comes first where both would do (an uncompressed size whose low
// half reads as a signature).
size_t DescriptorLength(const DescriptorFacts& facts, uint64_t data_size, Otherwise otherwise,
                        bool zip64) {
  const bool short_size =
      facts.short_form_fits && (facts.sizes & std::numeric_limits<uint32_t>::max()) == data_size;
  const bool long_size = facts.long_form_fits && facts.sizes == data_size;
  const bool short_told = short_size && facts.record_after_short;
  const bool long_told = long_size && facts.record_after_long;
  if (long_told && (zip64 || !short_told)) return kZip64DescriptorSize;
  if (short_told) return kDescriptorSize;
  switch (otherwise) {
    case Otherwise::kNotADescriptor:
      return 0;
    case Otherwise::kZip64FieldIfSizeMatches:
      if (CutByTheEnd(facts, data_size)) return 0;
      if (zip64) return long_size ? kZip64DescriptorSize : 0;
      return short_size ? kDescriptorSize : 0;
    case Otherwise::kZip64Field:
      return zip64 ? kZip64DescriptorSize : kDescriptorSize;
  }
  return 0;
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
  const ZipWalkState& zip = State().zip;
  if (held.empty() || !BeginsAs(held, Signature(7, 8))) return ShortHeader(held);
  const DescriptorFacts facts = FactsOf(held, true);
  if (zip.pending_descriptor != 0) {
    // The descriptor that flag bit 3 announced, whole or cut.
    if (held.size() < kSignatureSize || CutByTheEnd(facts, zip.data_size)) {
      return WalkEnd::kHeaderCut;
    }
    const size_t length = DescriptorLength(facts, zip.data_size, Otherwise::kZip64Field,
                                           zip.pending_descriptor == kZip64DescriptorSize);
    if (held.size() < length) return WalkEnd::kHeaderCut;
    return ShortHeader(held.subspan(length));
  }
  if (zip.data_size != kNoDataSize && State().position > held.size()) {
    // What may be the descriptor of a member whose local header gave its
    // sizes.
    if (held.size() < kSignatureSize || CutByTheEnd(facts, zip.data_size)) {
      return WalkEnd::kHeaderCut;
    }
    const size_t length = DescriptorLength(facts, zip.data_size, Otherwise::kNotADescriptor, false);
    if (length != 0) return ShortHeader(held.subspan(length));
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

// One read of a descriptor scan: up to kScanRead bytes into g_scan after the
// `have` bytes it holds, never past the last DOS position. `last` says that
// no more bytes come: the file ended (`file_ends`, a read that came back
// short) or the last position was reached.
struct ScanRead {
  bool last = false;
  bool file_ends = false;
};
WalkEnd ReadScan(platform::FileServices& files, size_t& have, ScanRead& read) {
  const size_t ask = std::min<size_t>(kScanRead, kLastPosition - State().position);
  uint16_t got = 0;
  if (ask > 0) {
    if (const WalkEnd end = ReadArchiveUpTo(files, std::span(g_scan).subspan(have, ask), got);
        end != WalkEnd::kNone) {
      return end;
    }
  }
  have += got;
  read.file_ends = got < ask;
  read.last = read.file_ends || State().position == kLastPosition;
  return WalkEnd::kNone;
}

// The next place from `from` up to `end` of g_scan where a signature's
// "P" stands, or `end`. Member data is mostly other bytes, and memchr
// passes over them many at a time.
size_t NextP(size_t from, size_t end) {
  if (from >= end) return end;
  const void* hit = std::memchr(g_scan.data() + from, 'P', end - from);
  return hit == nullptr ? end
                        : static_cast<size_t>(static_cast<const uint8_t*>(hit) - g_scan.data());
}

// Moves the carried bytes, the last `keep` of the `have` in g_scan, to its
// front.
void CarryOver(size_t& have, size_t keep) {
  std::memmove(g_scan.data(), g_scan.data() + have - keep, keep);
  have = keep;
}

// The descriptor signatures that the last scan met on its way to the end
// of the file, from the start of the data it scanned (g_seen_from), in file
// order, while State().zip.descriptors_ahead_known says that they are all
// there. A streamed member after it is answered from them instead of being
// scanned to the end of the file again: each member of an archive whose
// descriptors have no signature would otherwise cost a read of the rest of
// the file. A scan that meets more of them than the record holds, and the
// walk after it, scan anew, a few times only (kMostScansToTheEnd).
struct SeenDescriptor {
  uint32_t at = 0;
  DescriptorFacts facts;
};
constexpr size_t kMostSeen = 256;
constinit std::array<SeenDescriptor, kMostSeen> g_seen{};
size_t g_seen_count = 0;
uint32_t g_seen_from = 0;

// Reads the member's data forward from the current position, its start,
// up to the first record signature that a descriptor without its
// signature stands in front of, whose compressed size counts the data
// bytes before it, and leaves the position at that signature (where the
// walk goes on, whichever form the descriptor has).
WalkEnd PassDataUpToBareDescriptor(platform::FileServices& files) {
  // The bytes that a descriptor in front of a signature takes, and the
  // signature's first three, are carried from one read to the next.
  constexpr size_t kCarried = kBareZip64DescriptorSize + kSignatureSize - 1;
  uint64_t before = 0;  // data bytes before g_scan[0]
  size_t have = 0;      // bytes in g_scan
  size_t next = 0;      // the first place in g_scan not yet looked at
  for (;;) {
    ScanRead read;
    if (const WalkEnd end = ReadScan(files, have, read); end != WalkEnd::kNone) return end;
    const size_t end = have < kSignatureSize ? 0 : have - kSignatureSize + 1;
    for (size_t j = NextP(next, end); j < end; j = NextP(j + 1, end)) {
      const std::span<const uint8_t> at = std::span(g_scan).subspan(j);
      if (!IsRecordSignature(at)) continue;
      const uint64_t passed = before + j;  // data and descriptor bytes before it
      // The compressed size follows the CRC-32 in either form.
      const bool short_form =
          passed >= kBareDescriptorSize &&
          GetLe32(g_scan, j - kBareDescriptorSize + 4) == passed - kBareDescriptorSize;
      const bool long_form =
          passed >= kBareZip64DescriptorSize &&
          GetLe64(g_scan, j - kBareZip64DescriptorSize + 4) == passed - kBareZip64DescriptorSize;
      if (short_form || long_form) return SeekBack(files, static_cast<uint32_t>(have - j));
    }
    if (read.last) {
      return read.file_ends ? WalkEnd::kNoDescriptor : EndAtNextStep(WalkEnd::kPastLastPosition);
    }
    before += have - kCarried;
    CarryOver(have, kCarried);
    next = kCarried - (kSignatureSize - 1);
  }
}

// Reads the member's data forward from the current position up to the
// first data descriptor with its signature whose compressed size equals
// the bytes passed, and leaves the position right after it; else as
// PassDataUpToBareDescriptor. `zip64`: the member has a Zip64 field.
WalkEnd PassDataUpToDescriptor(platform::FileServices& files, bool zip64) {
  ReaderState& state = State();
  ZipWalkState& zip = state.zip;
  const uint32_t start = state.position;
  if (zip.descriptors_ahead_known && start >= g_seen_from) {
    for (size_t k = 0; k < g_seen_count; ++k) {
      const SeenDescriptor& seen = g_seen[k];
      if (seen.at < start) continue;
      if (const size_t length = DescriptorLength(seen.facts, seen.at - start,
                                                 Otherwise::kZip64FieldIfSizeMatches, zip64)) {
        return SeekForward(files, uint64_t{seen.at} - start + length);
      }
    }
    return PassDataUpToBareDescriptor(files);
  }

  zip.descriptors_ahead_known = false;
  g_seen_from = start;
  g_seen_count = 0;
  bool seen_all = true;
  uint64_t before = 0;  // data bytes before g_scan[0]
  size_t have = 0;      // bytes in g_scan
  ScanRead read;
  for (;;) {
    if (const WalkEnd end = ReadScan(files, have, read); end != WalkEnd::kNone) return end;
    // A signature is taken up once the bytes that tell its length are
    // there, or once no more come.
    const size_t decided = read.last                      ? have
                           : have >= kDescriptorLookahead ? have - kDescriptorLookahead + 1
                                                          : 0;
    const size_t end = std::min(decided, have < kSignatureSize ? 0 : have - kSignatureSize + 1);
    for (size_t i = NextP(0, end); i < end; i = NextP(i + 1, end)) {
      const std::span<const uint8_t> at = std::span(g_scan).first(have).subspan(i);
      if (!IsDescriptor(at)) continue;
      const DescriptorFacts facts = FactsOf(at, read.file_ends);
      if (g_seen_count < kMostSeen) {
        g_seen[g_seen_count++] = {static_cast<uint32_t>(start + before + i), facts};
      } else {
        seen_all = false;
      }
      if (const size_t length =
              DescriptorLength(facts, before + i, Otherwise::kZip64FieldIfSizeMatches, zip64)) {
        // Found: step back over what was read past its end.
        const size_t beyond = have - (i + length);
        if (beyond == 0) return WalkEnd::kNone;
        return SeekBack(files, static_cast<uint32_t>(beyond));
      }
    }
    if (read.last) break;
    before += decided;
    CarryOver(have, have - decided);
  }
  // The data goes on past the last DOS position.
  if (!read.file_ends) return EndAtNextStep(WalkEnd::kPastLastPosition);
  // The end of the file, and no descriptor with its signature.
  zip.descriptors_ahead_known = seen_all;
  if (++zip.scans_to_end > kMostScansToTheEnd) return WalkEnd::kNoDescriptor;
  if (state.position != start) {
    if (const WalkEnd end = SeekBack(files, state.position - start); end != WalkEnd::kNone) {
      return end;
    }
  }
  return PassDataUpToBareDescriptor(files);
}

// The parts of the step below are kept out of line, so that its common
// path, a member with its sizes in its local header, carries nothing of
// them: with the reads and the seek made inline (reader_state.h), the walk
// of 100 archives of 500 members fell from 25.5 to 22.0 million
// instructions.
//
// After a member whose descriptor may follow its data: when the fixed part
// just read begins with a descriptor that `otherwise` and what follows it
// let pass, the local header follows it. The member's sizes are handed on
// no further.
[[gnu::noinline]] WalkEnd PassDescriptorAfterData(platform::FileServices& files,
                                                  Otherwise otherwise) {
  ZipWalkState& zip = State().zip;
  const std::span<uint8_t> header(State().header);
  const bool zip64 = zip.pending_descriptor == kZip64DescriptorSize;
  const uint64_t data_size = zip.data_size;
  zip.pending_descriptor = 0;
  zip.data_size = kNoDataSize;
  if (!IsDescriptor(header)) return WalkEnd::kNone;
  // The fixed part holds all that tells the length.
  static_assert(zip_header::kFixedSize >= kDescriptorLookahead);
  const size_t descriptor = DescriptorLength(FactsOf(header.first(zip_header::kFixedSize), false),
                                             data_size, otherwise, zip64);
  if (descriptor == 0) return WalkEnd::kNone;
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
  const size_t together = size_t{name_length} + extra_length;
  ExtraFieldScan scan;
  if (name_rest == 0 && together <= g_scan.size() && together <= kLastPosition - state.position) {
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
    // The name is read; the extra field goes past the last DOS position,
    // and the data after it.
    if (extra_length > kLastPosition - state.position) {
      return EndAtNextStep(WalkEnd::kPastLastPosition);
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
  if (descriptor_follows && data_size == 0) return PassDataUpToDescriptor(files, zip64.present);
  if (const WalkEnd end = SeekForward(files, data_size); end != WalkEnd::kNone) {
    return end == WalkEnd::kPastLastPosition ? EndAtNextStep(end) : end;
  }
  state.zip.data_size = data_size;
  if (descriptor_follows) {
    state.zip.pending_descriptor =
        static_cast<uint8_t>(zip64.present ? kZip64DescriptorSize : kDescriptorSize);
  }
  return WalkEnd::kNone;
}

// The member's data, or the rest of its name and its extra field before
// it, go past the last DOS position, from the position after the part of
// the name that was read: the member is reported where its whole name lies
// before it, and the walk ends at the next step.
[[gnu::cold, gnu::noinline]] WalkEnd PastLastPosition() {
  const uint16_t name_length = GetLe16(State().header, zip_header::kNameLength);
  const uint32_t name_rest =
      name_length - std::min<uint16_t>(name_length, zip_header::kMaxHeldName);
  if (name_rest > kLastPosition - State().position) return WalkEnd::kPastLastPosition;
  return EndAtNextStep(WalkEnd::kPastLastPosition);
}

// The step from a local header's fixed part in the header buffer on.
[[gnu::always_inline]] inline WalkEnd PassMember(platform::FileServices& files) {
  ReaderState& state = State();
  const std::span<uint8_t> header(state.header);
  const uint16_t flags = GetLe16(header, zip_header::kFlags);
  const uint32_t local_size = GetLe32(header, zip_header::kCompressedSize);
  if ((flags & kFlagSizesInDescriptor) != 0 || local_size == kZip64SizeMarker) {
    state.zip.data_size = kNoDataSize;
    return PassMemberWithSizesElsewhere(files);
  }
  // A descriptor after this member's data must repeat its size.
  state.zip.data_size = local_size;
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
  const WalkEnd end = SeekForward(
      files, uint64_t{name_rest} + GetLe16(header, zip_header::kExtraLength) + local_size);
  if (end == WalkEnd::kPastLastPosition) return PastLastPosition();
  return end;
}

// No local header where the step read one: the central directory, most
// often. After a member whose local header gave its sizes without flag
// bit 3, the local header may follow that member's descriptor.
[[gnu::cold, gnu::noinline]] WalkEnd NoLocalHeaderRead(platform::FileServices& files) {
  if (IsDescriptor(State().header) && State().zip.data_size != kNoDataSize &&
      State().position > zip_header::kFixedSize) {
    if (const WalkEnd end = PassDescriptorAfterData(files, Otherwise::kNotADescriptor);
        end != WalkEnd::kNone) {
      return end;
    }
    if (IsLocalHeader(State().header)) return PassMember(files);
  }
  return WalkEnd::kNoHeader;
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
  if (state.zip.pending_descriptor != 0) {
    if (const WalkEnd end = PassDescriptorAfterData(files, Otherwise::kZip64Field);
        end != WalkEnd::kNone) {
      return end;
    }
  }
  if (!IsLocalHeader(header)) return NoLocalHeaderRead(files);
  return PassMember(files);
}

}  // namespace archive
