// The ARC form of the header step: a chain of member headers, each followed
// by the member's data. Two DOS calls per member of method 1 (its header has
// no uncompressed size), three for the others; no data is read.
//
// The end marker (0x1A 0x00) needs no test of its own: the 25-byte read
// comes back short when it is the last thing in the file, and its zero
// "name" fails the name test when zero bytes or 0x1A fill follow it.
#include "archive/reader_state.h"
#include "platform/dos_words.h"

namespace archive {

using platform::GetLe32;

bool ArcLayoutReadHeader(platform::FileServices& files) {
  ReaderState& state = State();
  const std::span<uint8_t> header(state.header);
  if (!ReadArchive(files, header.first(arc_header::kShortSize))) return false;
  if (header[arc_header::kMarker] != arc_header::kMarkerByte) return false;
  // 0x1A where the method stands: fill bytes, no header.
  const uint8_t method = header[arc_header::kMethod];
  if (method == arc_header::kMarkerByte) return false;
  const uint8_t first = header[arc_header::kName];
  if (first <= 0x20 || first >= 0x7F) return false;
  if (method != arc_header::kShortHeaderMethod &&
      !ReadArchive(files, header.subspan(arc_header::kShortSize,
                                         arc_header::kFullSize - arc_header::kShortSize))) {
    return false;
  }
  if (!MatchesMemberPattern(ArcMemberName())) return false;
  return SeekForward(files, GetLe32(header, arc_header::kCompressedSize));
}

}  // namespace archive
