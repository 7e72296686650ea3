// The ARC form of the header step: a chain of member headers, each followed
// by the member's data. Two DOS calls per member of method 1 (its header has
// no uncompressed size), three for the others; no data is read.
//
// The end marker (0x1A 0x00) needs no test of its own: the 25-byte read
// comes back short when it is the last thing in the file, and its zero
// "name" fails the name test when zero bytes or 0x1A fill follow it. Its
// method byte of 0 only names the reason the walk ends there.
#include "archive/reader_state.h"
#include "platform/dos_words.h"

namespace archive {

using platform::GetLe32;

namespace {

bool IsNameStart(uint8_t first) { return first > 0x20 && first < 0x7F; }

// Why a header that failed the tests of its first bytes ends the walk: the
// reason of the first test that fails, in the order the step makes them.
WalkEnd BadHeader(uint8_t marker, uint8_t method) {
  if (marker != arc_header::kMarkerByte) return WalkEnd::kNoHeader;
  if (method == arc_header::kMarkerByte) return WalkEnd::kFillBytes;
  return method == 0 ? WalkEnd::kEndMarker : WalkEnd::kBadName;
}

// Why the walk ends where the bytes left in the file, `held`, are fewer
// than the 25 of a header: the same tests on what is there; bytes that pass
// them are a header cut by the end of the file. The end marker at the very
// end of the file ends the walk here. Cold, so that the step's common path
// only tests as before it told why walks end (zip_header.cpp's has the
// figure).
[[gnu::cold]] WalkEnd ShortHeader(std::span<const uint8_t> held) {
  if (held.empty()) return WalkEnd::kEndOfFile;
  if (held[arc_header::kMarker] != arc_header::kMarkerByte) return WalkEnd::kNoHeader;
  if (held.size() <= arc_header::kMethod) return WalkEnd::kHeaderCut;
  const uint8_t method = held[arc_header::kMethod];
  if (method == 0 || method == arc_header::kMarkerByte) return BadHeader(held[0], method);
  if (held.size() > arc_header::kName && !IsNameStart(held[arc_header::kName])) {
    return WalkEnd::kBadName;
  }
  return WalkEnd::kHeaderCut;
}

}  // namespace

WalkEnd ArcLayoutReadHeader(platform::FileServices& files) {
  ReaderState& state = State();
  const std::span<uint8_t> header(state.header);
  uint16_t got = 0;
  if (const WalkEnd end = ReadArchiveUpTo(files, header.first(arc_header::kShortSize), got);
      end != WalkEnd::kNone) {
    return end;
  }
  if (got < arc_header::kShortSize) return ShortHeader(header.first(got));
  const uint8_t marker = header[arc_header::kMarker];
  // 0x1A where the method stands: fill bytes, no header.
  const uint8_t method = header[arc_header::kMethod];
  if (marker != arc_header::kMarkerByte || method == arc_header::kMarkerByte ||
      !IsNameStart(header[arc_header::kName])) {
    return BadHeader(marker, method);
  }
  if (method != arc_header::kShortHeaderMethod) {
    if (const WalkEnd end = ReadArchive(
            files,
            header.subspan(arc_header::kShortSize, arc_header::kFullSize - arc_header::kShortSize));
        end != WalkEnd::kNone) {
      return end;
    }
  }
  if (!MatchesMemberPattern(ArcMemberName())) return WalkEnd::kNameMismatch;
  return SeekForward(files, GetLe32(header, arc_header::kCompressedSize));
}

}  // namespace archive
