// The ARC header step on hand-built archives: the two header lengths, the
// end of the walk at the end marker, fill bytes and bad names, and the
// reason the walk gives for each end.
#include <gtest/gtest.h>

#include <string>

#include "archive/reader.h"
#include "testing/archive.h"

namespace archive {
namespace {

using testing::Append;
using testing::ArcEndMarker;
using testing::ArchiveOnFakeDos;
using testing::ArcMemberHeader;
using testing::ByteString;
using testing::CountCalls;
using testing::Walk;

constexpr uint16_t kRead = 0x3F;
constexpr uint16_t kSeek = 0x42;

using Names = std::vector<std::string>;

ByteString Prefix(const ByteString& bytes, size_t length) {
  return ByteString(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

ByteString ArcMember(const std::string& name, std::string_view data, uint8_t method = 2) {
  ArcMemberHeader header;
  header.method = method;
  header.name = name;
  header.compressed_size = static_cast<uint32_t>(data.size());
  header.uncompressed_size = static_cast<uint32_t>(data.size() * 3);
  ByteString out = header.Bytes();
  Append(out, data);
  return out;
}

TEST(ArcHeaderTest, WalkEndsAtTheEndMarker) {
  struct Case {
    const char* what;
    ByteString after_marker;
  };
  const Case cases[] = {
      {"the marker at the end of the file", {}},
      {"0x1A fill to a 128-byte boundary", ByteString(128 - 2 - 2 * 29 - 9, 0x1A)},
      {"zero bytes", ByteString(100, 0)},
  };
  for (const Case& c : cases) {
    ByteString bytes = ArcMember("FIRST.TXT", "12345");
    Append(bytes, ArcMember("FILE_ID.DIZ", "6789"));
    Append(bytes, ArcEndMarker());
    Append(bytes, c.after_marker);
    ArchiveOnFakeDos a("A.ARC", bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, (Names{"FIRST.TXT", "FILE_ID.DIZ"})) << c.what;
    EXPECT_EQ(walk.end_status, -1) << c.what;
    EXPECT_EQ(walk.end, WalkEnd::kEndMarker) << c.what;
    // Three calls per member, and the read that ends the walk.
    EXPECT_EQ(CountCalls(a.dos, kRead), 5u) << c.what;
    EXPECT_EQ(CountCalls(a.dos, kSeek), 2u) << c.what;
  }
}

TEST(ArcHeaderTest, MethodOneHasTheShortHeader) {
  ByteString bytes = ArcMember("OLD.TXT", "stored the old way", 1);
  Append(bytes, ArcMember("NEXT.TXT", "x"));
  Append(bytes, ArcEndMarker());
  ArchiveOnFakeDos a("A.ARC", bytes);
  int16_t status = 0;
  ArcOpen(a.dos_name, "*.*", status);
  ASSERT_EQ(status, 0);
  int32_t uncompressed = 0;
  int32_t compressed = 0;
  ArcGetSizes(uncompressed, compressed);
  EXPECT_EQ(compressed, 18);
  EXPECT_EQ(uncompressed, 18);
  std::string method(8, ' ');
  ArcGetMethod(method);
  EXPECT_EQ(method, "  ----- ");
  // A read and a seek for the method-1 member.
  EXPECT_EQ(CountCalls(a.dos, kRead), 1u);
  EXPECT_EQ(CountCalls(a.dos, kSeek), 1u);
  ArcNext(status);
  ASSERT_EQ(status, 0);  // found right after the 25-byte header's data
  std::string name(12, ' ');
  int16_t count = 0;
  ArcGetName(name, count);
  EXPECT_EQ(name.substr(0, static_cast<size_t>(count)), "NEXT.TXT");
  ArcGetSizes(uncompressed, compressed);
  EXPECT_EQ(uncompressed, 3);
  EXPECT_EQ(compressed, 1);
  ArcNext(status);
  EXPECT_EQ(status, -1);
  ArcClose();
}

TEST(ArcHeaderTest, HeaderTestsOnMarkerMethodAndFirstNameCharacter) {
  struct Case {
    const char* what;
    ByteString second;  // what follows the first member
    Names names;
    WalkEnd end;
  };
  auto member_named = [](std::string name) { return ArcMember(name, "data"); };
  ByteString not_marker = member_named("B.TXT");
  not_marker[0] = 0x1B;
  ByteString fill_method = member_named("B.TXT");
  fill_method[1] = 0x1A;
  const Case cases[] = {
      {"a second member", member_named("B.TXT"), {"A.TXT", "B.TXT"}, WalkEnd::kEndMarker},
      {"first character '!'", member_named("!B.TXT"), {"A.TXT", "!B.TXT"}, WalkEnd::kEndMarker},
      {"first character '~'", member_named("~B.TXT"), {"A.TXT", "~B.TXT"}, WalkEnd::kEndMarker},
      {"first character blank", member_named(" B.TXT"), {"A.TXT"}, WalkEnd::kBadName},
      {"first character 0x7F",
       member_named("\x7F"
                    "B.TXT"),
       {"A.TXT"},
       WalkEnd::kBadName},
      {"first character 0x80",
       member_named("\x80"
                    "B.TXT"),
       {"A.TXT"},
       WalkEnd::kBadName},
      {"first character 0xFF",
       member_named("\xFF"
                    "B.TXT"),
       {"A.TXT"},
       WalkEnd::kBadName},
      {"no header marker", not_marker, {"A.TXT"}, WalkEnd::kNoHeader},
      {"method 0x1A", fill_method, {"A.TXT"}, WalkEnd::kFillBytes},
      // Bytes after the end marker that pass the tests are one more member.
      {"a member after the end marker",
       [&] {
         ByteString b = ArcEndMarker();
         Append(b, member_named("C.TXT"));
         return b;
       }(),
       {"A.TXT"},
       WalkEnd::kEndMarker},
  };
  for (const Case& c : cases) {
    ByteString bytes = ArcMember("A.TXT", "first");
    Append(bytes, c.second);
    Append(bytes, ArcEndMarker());
    ArchiveOnFakeDos a("A.ARC", bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, c.names) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
  }
}

TEST(ArcHeaderTest, FewerBytesThanAHeaderAreReadByTheSameTests) {
  // The bytes after the last member, fewer than the 25 of a short header:
  // the tests of a header's first bytes say why the walk ends; bytes that
  // pass them are a header cut short.
  struct Case {
    const char* what;
    ByteString rest;
    WalkEnd end;
  };
  const Case cases[] = {
      {"nothing", {}, WalkEnd::kEndOfFile},
      {"the end marker", ArcEndMarker(), WalkEnd::kEndMarker},
      {"the end marker and a few zero bytes", ByteString{0x1A, 0, 0, 0}, WalkEnd::kEndMarker},
      {"the end marker and a name character", ByteString{0x1A, 0, 'Z'}, WalkEnd::kEndMarker},
      {"a marker alone", ByteString{0x1A}, WalkEnd::kHeaderCut},
      {"fill bytes", ByteString(10, 0x1A), WalkEnd::kFillBytes},
      {"no marker", ByteString{'x', 'y'}, WalkEnd::kNoHeader},
      {"a blank name", ByteString{0x1A, 2, ' '}, WalkEnd::kBadName},
      {"a header's first bytes", Prefix(ArcMember("B.TXT", "b"), 24), WalkEnd::kHeaderCut},
      {"a marker and a method", ByteString{0x1A, 8}, WalkEnd::kHeaderCut},
  };
  for (const Case& c : cases) {
    ByteString bytes = ArcMember("A.TXT", "first");
    Append(bytes, c.rest);
    ArchiveOnFakeDos a("A.ARC", bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, Names{"A.TXT"}) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
    EXPECT_EQ(walk.end_position, bytes.size()) << c.what;
  }
}

TEST(ArcHeaderTest, MemberAfterTheEndMarkerWhoseNameLooksValid) {
  // The end marker followed by a byte that reads as a name character: the
  // marker's 25 bytes are taken as a header (method 0) and the walk goes on.
  ByteString bytes = ArcMember("A.TXT", "first");
  Append(bytes, ByteString{0x1A, 0x00, 'Z'});
  bytes.resize(bytes.size() + 26, 0);  // the rest of a 29-byte header
  ArchiveOnFakeDos a("A.ARC", bytes);
  const testing::WalkResult walk = Walk(a.dos_name);
  EXPECT_EQ(walk.names, (Names{"A.TXT", "Z"}));
  EXPECT_EQ(walk.end, WalkEnd::kEndOfFile);
}

TEST(ArcHeaderTest, TruncatedHeadersEndTheWalk) {
  ByteString whole = ArcMember("A.TXT", "first");
  Append(whole, ArcMember("B.TXT", "second"));
  const size_t second = 29 + 5;
  struct Case {
    size_t cut;
    WalkEnd end;
  };
  for (const Case& c :
       {Case{second, WalkEnd::kEndOfFile}, Case{second + 1, WalkEnd::kHeaderCut},
        Case{second + 24, WalkEnd::kHeaderCut},
        // The uncompressed size cut.
        Case{second + 25, WalkEnd::kHeaderCut}, Case{second + 28, WalkEnd::kHeaderCut}}) {
    ArchiveOnFakeDos a("A.ARC",
                       ByteString(whole.begin(), whole.begin() + static_cast<long>(c.cut)));
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, Names{"A.TXT"}) << c.cut;
    EXPECT_EQ(walk.end, c.end) << c.cut;
  }
  // A whole header whose data runs past the end: the member is reported,
  // and the seek over its data goes past the end of the file, where the
  // next read finds nothing.
  ArchiveOnFakeDos b("A.ARC", ByteString(whole.begin(), whole.begin() + second + 29));
  const testing::WalkResult walk = Walk(b.dos_name);
  EXPECT_EQ(walk.names, (Names{"A.TXT", "B.TXT"}));
  EXPECT_EQ(walk.end, WalkEnd::kEndOfFile);
  EXPECT_EQ(walk.end_position, second + 29 + 6);
}

TEST(ArcHeaderTest, NameFieldOfTwelveCharactersWithoutZero) {
  ByteString bytes = ArcMember("ABCDEFGH.IJKL", "x");  // all 13 bytes of the field used
  Append(bytes, ArcEndMarker());
  ArchiveOnFakeDos a("A.ARC", bytes);
  EXPECT_EQ(Walk(a.dos_name).names, Names{"ABCDEFGH.IJK"});
  EXPECT_EQ(Walk(a.dos_name, "ABCDEFGH.IJK").names, Names{"ABCDEFGH.IJK"});
}

}  // namespace
}  // namespace archive
