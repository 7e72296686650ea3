// Test support of the archive tests: a walk over a whole archive through
// the reader's interface with why it ended, the DOS calls it made, and the
// fixtures that real archivers made (archive/testdata/*.fixture, written by
// make_fixtures.sh).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/reader.h"
#include "archive/reader_state.h"
#include "testing/fake/fake_dos.h"
#include "testing/zip_builders.h"

namespace archive {

namespace testing {

/// The reasons a walk ends, by the names the fixtures and test messages use.
inline constexpr std::pair<WalkEnd, std::string_view> kWalkEndNames[] = {
    {WalkEnd::kNone, "None"},
    {WalkEnd::kEndOfFile, "EndOfFile"},
    {WalkEnd::kEndMarker, "EndMarker"},
    {WalkEnd::kFillBytes, "FillBytes"},
    {WalkEnd::kNoHeader, "NoHeader"},
    {WalkEnd::kBadName, "BadName"},
    {WalkEnd::kHeaderCut, "HeaderCut"},
    {WalkEnd::kNoZip64Size, "NoZip64Size"},
    {WalkEnd::kNoDescriptor, "NoDescriptor"},
    {WalkEnd::kNameMismatch, "NameMismatch"},
    {WalkEnd::kPastLastPosition, "PastLastPosition"},
    {WalkEnd::kDosError, "DosError"},
    {WalkEnd::kAlreadyOpen, "AlreadyOpen"},
    {WalkEnd::kNameRefused, "NameRefused"},
    {WalkEnd::kWildcardInName, "WildcardInName"},
    {WalkEnd::kEmptyPattern, "EmptyPattern"},
    {WalkEnd::kOpenFailed, "OpenFailed"},
    {WalkEnd::kNoArchive, "NoArchive"},
};

inline std::string_view WalkEndName(WalkEnd reason) {
  for (const auto& [value, name] : kWalkEndNames) {
    if (value == reason) return name;
  }
  return "?";
}

inline std::optional<WalkEnd> WalkEndNamed(std::string_view name) {
  for (const auto& [value, known] : kWalkEndNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

/// Whether `reason` says that the walk met the end of the file. Such an end
/// leaves the reader's position at or past the file's size (a read came
/// back short, or found nothing past the end); an end decided on bytes that
/// a read gave (no header, the ARC end marker, fill bytes, a bad name, a
/// name that does not match) leaves it within the file.
inline bool MetEndOfFile(WalkEnd reason) {
  return reason == WalkEnd::kEndOfFile || reason == WalkEnd::kHeaderCut ||
         reason == WalkEnd::kNoDescriptor;
}

}  // namespace testing

/// Names a reason in test output.
inline void PrintTo(WalkEnd reason, std::ostream* out) { *out << testing::WalkEndName(reason); }

}  // namespace archive

namespace archive::testing {

/// What one walk gave: the status of ArcOpen, the names in the order the
/// walk yielded them, the status that ended it, and why it ended
/// (ArcGetWalkEnd), with the reader's file position then.
struct WalkResult {
  int16_t open_status = 0;
  std::vector<std::string> names;
  int16_t end_status = 0;
  WalkEnd end = WalkEnd::kNone;
  int16_t end_dos_status = 0;
  uint32_t end_position = 0;
};

/// Opens `dos_name` with `pattern`, reads every member's name while the
/// status is 0, and closes. Stops with a test failure after `limit` members,
/// so that a walk that never ends shows as a failure, not a hang.
inline WalkResult Walk(std::string_view dos_name, std::string_view pattern = "*.*",
                       size_t limit = 10000) {
  WalkResult result;
  int16_t status = 0;
  ArcOpen(dos_name, pattern, status);
  result.open_status = status;
  while (status == 0) {
    if (result.names.size() == limit) {
      ADD_FAILURE() << "the walk of " << dos_name << " does not end";
      break;
    }
    std::string name(256, ' ');
    int16_t count = 0;
    ArcGetName(name, count);
    if (count < 0 || count > 256) {
      ADD_FAILURE() << "ArcGetName count " << count;
      break;
    }
    result.names.push_back(name.substr(0, static_cast<size_t>(count)));
    ArcNext(status);
  }
  result.end_status = status;
  ArcGetWalkEnd(result.end, result.end_dos_status);
  result.end_position = State().position;
  ArcClose();
  return result;
}

/// The DOS function numbers of the calls logged so far.
inline std::vector<uint16_t> Functions(platform::FakeDos& dos) {
  std::vector<uint16_t> functions;
  for (const platform::CallRecord& record : dos.log.records()) {
    functions.push_back(record.function);
  }
  return functions;
}

/// How many logged calls were of `function`.
inline size_t CountCalls(platform::FakeDos& dos, uint16_t function) {
  const auto functions = Functions(dos);
  return static_cast<size_t>(std::count(functions.begin(), functions.end(), function));
}

/// A FakeDos with the log on, holding `bytes` as the host file /ARC/<name>,
/// which DOS names C:\ARC\<name>.
struct ArchiveOnFakeDos {
  explicit ArchiveOnFakeDos(const std::string& name, const ByteString& bytes,
                            platform::MachineOptions options = {})
      : dos_name("C:\\ARC\\" + name) {
    dos.fs.AddFile("/ARC/" + name, bytes);
    dos.Start(options);
    dos.log.Enable(true);
  }
  platform::FakeDos dos;
  std::string dos_name;
};

inline ByteString DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  ByteString out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // line ends and '=' padding
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

/// An archive that a real archiver made, with the members it lists.
struct Fixture {
  std::string file;      // NAME.fixture
  std::string dos_name;  // the name the tests give the archive
  std::vector<std::string> members;
  /// How many members the walk yields before it ends.
  size_t walk = 0;
  /// Why it ends.
  WalkEnd end = WalkEnd::kNone;
  ByteString bytes;
};

/// Names a fixture in test output by its file.
inline void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.file; }

inline Fixture LoadFixture(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Fixture fixture;
  fixture.file = path.filename().string();
  std::optional<size_t> walk;
  std::optional<WalkEnd> end;
  bool all = false;
  std::string line;
  std::string data;
  bool in_data = false;
  auto value_of = [&line](std::string_view key) {
    std::string rest = line.substr(key.size());
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
  };
  while (std::getline(in, line)) {
    if (in_data) {
      data += line;
    } else if (line.starts_with("#")) {
      continue;
    } else if (line.starts_with("name:")) {
      fixture.dos_name = value_of("name:");
    } else if (line.starts_with("member:")) {
      fixture.members.push_back(value_of("member:"));
    } else if (line.starts_with("walk:")) {
      const std::string w = value_of("walk:");
      if (w == "all") {
        all = true;
      } else {
        walk = std::stoul(w);
      }
    } else if (line.starts_with("end:")) {
      end = WalkEndNamed(value_of("end:"));
    } else if (line == "data:") {
      in_data = true;
    }
  }
  fixture.walk = all ? fixture.members.size() : walk.value_or(0);
  fixture.end = end.value_or(WalkEnd::kNone);
  fixture.bytes = DecodeBase64(data);
  if (fixture.dos_name.empty() || fixture.bytes.empty() || (!all && !walk) || !end ||
      *end == WalkEnd::kNone) {
    throw std::runtime_error("malformed fixture " + path.string());
  }
  return fixture;
}

/// Every fixture of archive/testdata, in the order of their file names.
inline std::vector<Fixture> AllFixtures() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ARCHIVE_TESTDATA_DIR)) {
    if (entry.path().extension() == ".fixture") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Fixture> fixtures;
  for (const auto& path : paths) fixtures.push_back(LoadFixture(path));
  return fixtures;
}

}  // namespace archive::testing
