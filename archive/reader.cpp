#include "archive/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/reader_state.h"
#include "dosfs/call_protocol.h"
#include "dosfs/status.h"

namespace archive {

namespace {

ReaderState g_state;

// The name ends in "ZI" and one more character, in exactly that case: ZIP.
// Anything else, a dotless name that now ends in ".ARC" included, is ARC.
ArchiveKind KindOfName(std::string_view name) {
  if (name.size() >= 3 && name[name.size() - 3] == 'Z' && name[name.size() - 2] == 'I') {
    return ArchiveKind::kZip;
  }
  return ArchiveKind::kArc;
}

// Sets the end flag, keeping why the walk ended. The end status is 0, but
// where a DOS call of the header step ended it: DosCallFailed has left that
// call's status.
void EndWalk(WalkEnd reason) {
  g_state.end_flag = kWalkOver;
  g_state.end_reason = reason;
  if (reason != WalkEnd::kDosError) g_state.end_status = 0;
}

// ArcNext once the walk is over: it stays over for the reason it ended.
// One whose last step made the last member it can reach current ends here.
// Out of line, so that ArcNext only tests the end flag.
[[gnu::cold, gnu::noinline]] void WalkIsOver(int16_t& status) {
  if (g_state.end_flag == kWalkEndsAtNextStep) EndWalk(g_state.next_end);
  status = kNoMember;
}

}  // namespace

ReaderState& State() { return g_state; }

std::string_view ZipMemberName() {
  return std::string_view(reinterpret_cast<const char*>(g_state.header.data()) + zip_header::kName,
                          g_state.name_held);
}

std::string_view ArcMemberName() {
  const std::string_view field(
      reinterpret_cast<const char*>(g_state.header.data()) + arc_header::kName,
      arc_header::kMaxName);
  return field.substr(0, field.find('\0'));
}

std::string_view MemberPattern() { return std::string_view(g_state.pattern.data()); }

void ArcOpen(std::string_view archive_name, std::string_view pattern, int16_t& status) {
  const dosfs::CritTrapGuard trap;
  ReaderState& state = g_state;
  if (state.handle != 0) {
    // The open archive stays open; its walk is over.
    EndWalk(WalkEnd::kAlreadyOpen);
    status = kNoMember;
    return;
  }
  // An empty name, and a name longer than DOS's 79 characters, are refused:
  // a cut name would open another file and judge the wrong archive.
  if (dosfs::MakeDosName(archive_name) != dosfs::DosNameResult::kReady) {
    EndWalk(WalkEnd::kNameRefused);
    status = dosfs::status::kPathNotFound;
    return;
  }
  state.end_flag = 0;
  state.end_reason = WalkEnd::kNone;
  state.end_status = 0;
  std::copy(archive_name.begin(), archive_name.end(), state.name.begin());
  size_t length = archive_name.size();
  if (std::any_of(archive_name.begin(), archive_name.end(),
                  [](char c) { return c == '?' || c == '*'; })) {
    EndWalk(WalkEnd::kWildcardInName);
    status = kNoMember;
    return;
  }
  if (archive_name.find('.') == std::string_view::npos) {
    std::copy(kArcExtension.begin(), kArcExtension.end(), state.name.begin() + length);
    length += kArcExtension.size();
  }
  state.name[length] = '\0';
  const std::string_view name(state.name.data(), length);
  state.kind = KindOfName(name);

  // The pattern goes through the name buffer too, which is why the archive
  // name was copied first. Only its first 12 characters count.
  const std::string_view kept = pattern.substr(0, std::min(pattern.size(), kMaxPattern));
  if (dosfs::MakeDosName(kept) == dosfs::DosNameResult::kEmpty) {
    EndWalk(WalkEnd::kEmptyPattern);
    status = kNoMember;
    return;
  }
  std::copy(kept.begin(), kept.end(), state.pattern.begin());
  state.pattern[kept.size()] = '\0';
  PrepareMemberPattern(MemberPattern());

  platform::Dos& dos = platform::Machine();
  // DOS 2 knows no sharing modes; from DOS 3 on others may read the archive
  // but not change it while it is walked.
  const platform::OpenMode mode = dos.Process().GetVersion().major < 3
                                      ? platform::OpenMode::kRead
                                      : platform::OpenMode::kReadDenyWrite;
  // DOS reads the name up to its zero byte.
  const auto opened = dos.Files().Open(std::string_view(state.name.data()), mode);
  const int16_t open_status = dosfs::DosCallStatus(opened);
  if (open_status != 0) {
    // After an ignored critical error the handle cannot be trusted; it is
    // given back so that nothing stays open.
    if (opened.ok()) (void)dos.Files().Close(opened.value());
    EndWalk(WalkEnd::kOpenFailed);
    state.end_status = open_status;
    status = open_status;
    return;
  }
  state.handle = opened.value();
  state.position = 0;
  // The walk's ZIP state anew, but for the data size, which the steps
  // consult only after a member of this walk.
  state.zip.pending_descriptor = 0;
  state.zip.descriptors_ahead_known = false;
  state.zip.scans_to_end = 0;
  state.name_held = 0;
  if (const WalkEnd end = ArcReadHeader(dos.Files()); end != WalkEnd::kNone) {
    EndWalk(end);
    status = kNoMember;
    return;
  }
  status = 0;
}

void ArcNext(int16_t& status) {
  const dosfs::CritTrapGuard trap;
  ReaderState& state = g_state;
  if (state.end_flag != 0) {
    WalkIsOver(status);
    return;
  }
  if (state.handle == 0) {
    EndWalk(WalkEnd::kNoArchive);
    status = kNoMember;
    return;
  }
  if (const WalkEnd end = ArcReadHeader(platform::Machine().Files()); end != WalkEnd::kNone) {
    EndWalk(end);
    status = kNoMember;
    return;
  }
  status = 0;
}

void ArcClose() {
  const dosfs::CritTrapGuard trap;
  if (g_state.handle != 0) {
    // The outcome is not consulted: the handle is given up either way.
    (void)platform::Machine().Files().Close(g_state.handle);
    g_state.handle = 0;
  }
}

void ArcGetWalkEnd(WalkEnd& reason, int16_t& dos_status) {
  reason = g_state.end_reason;
  dos_status = g_state.end_status;
}

WalkEnd ArcReadHeader(platform::FileServices& files) {
  return g_state.kind == ArchiveKind::kZip ? ZipReadHeader(files) : ArcLayoutReadHeader(files);
}

WalkEnd SeekForwardInSteps(platform::FileServices& files, uint64_t distance) {
  constexpr uint64_t kLastPosition = std::numeric_limits<uint32_t>::max();
  if (distance > kLastPosition - g_state.position) return WalkEnd::kPastLastPosition;
  // It is covered in steps that a signed offset holds, each of them forward.
  constexpr uint64_t kLargestStep = std::numeric_limits<int32_t>::max();
  do {
    const uint64_t step = std::min(distance, kLargestStep);
    const auto moved =
        files.Seek(g_state.handle, static_cast<int32_t>(step), platform::SeekOrigin::kCurrent);
    if (dosfs::DosCallStatus(moved) != 0) return DosCallFailed(moved.error());
    g_state.position = moved.value();
    distance -= step;
  } while (distance > 0);
  return WalkEnd::kNone;
}

WalkEnd SeekBack(platform::FileServices& files, uint32_t distance) {
  // Back to the start of a member's data, after a scan to the end of the
  // file, may be 2 GiB or more: steps that a negative offset holds.
  constexpr uint32_t kLargestStep = std::numeric_limits<int32_t>::max();
  do {
    const uint32_t step = std::min(distance, kLargestStep);
    const auto moved =
        files.Seek(g_state.handle, -static_cast<int32_t>(step), platform::SeekOrigin::kCurrent);
    if (dosfs::DosCallStatus(moved) != 0) return DosCallFailed(moved.error());
    g_state.position = moved.value();
    distance -= step;
  } while (distance > 0);
  return WalkEnd::kNone;
}

}  // namespace archive
