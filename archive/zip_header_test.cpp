// The ZIP header step on hand-built archives: what it reads, where it
// seeks, how data descriptors and Zip64 sizes keep the walk in step, and
// where it stops and why.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "archive/reader.h"
#include "archive/reader_state.h"
#include "testing/archive.h"

namespace archive {
namespace {

using testing::Append;
using testing::ArchiveOnFakeDos;
using testing::ByteString;
using testing::CentralDirectoryStart;
using testing::CountCalls;
using testing::Descriptor;
using testing::ExtraRecord;
using testing::Walk;
using testing::Zip64Extra;
using testing::ZipLocalHeader;

constexpr uint16_t kRead = 0x3F;
constexpr uint16_t kSeek = 0x42;
constexpr uint16_t kFlagDescriptor = 1u << 3;

using Names = std::vector<std::string>;

// A member whose local header carries its sizes.
ByteString Member(const std::string& name, std::string_view data, ByteString extra = {}) {
  ZipLocalHeader header;
  header.name = name;
  header.compressed_size = header.uncompressed_size = static_cast<uint32_t>(data.size());
  header.extra = std::move(extra);
  ByteString out = header.Bytes();
  Append(out, data);
  return out;
}

// A member written to a stream: flag bit 3, sizes 0, a descriptor after the
// data.
ByteString StreamedMember(const std::string& name, std::string_view data, bool zip64 = false,
                          bool signature = true) {
  ZipLocalHeader header;
  header.flags = kFlagDescriptor;
  header.method = 8;
  header.name = name;
  if (zip64) header.extra = Zip64Extra(0, 0);
  ByteString out = header.Bytes();
  Append(out, data);
  Append(out, Descriptor(0x12345678, data.size(), data.size() * 2, zip64, signature));
  return out;
}

ByteString Archive(std::initializer_list<ByteString> members) {
  ByteString out;
  for (const ByteString& member : members) Append(out, member);
  Append(out, CentralDirectoryStart());
  return out;
}

ByteString Prefix(const ByteString& bytes, size_t length) {
  return ByteString(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

// The byte counts asked for by the reads logged, in order.
std::vector<size_t> ReadCounts(platform::FakeDos& dos) {
  std::vector<size_t> counts;
  for (const platform::CallRecord& record : dos.log.records()) {
    if (record.function != kRead) continue;
    const size_t at = record.arguments.find("count=");
    counts.push_back(at == std::string::npos ? 0 : std::stoul(record.arguments.substr(at + 6)));
  }
  return counts;
}

// The offsets of the seeks logged, in order.
std::vector<long> SeekOffsets(platform::FakeDos& dos) {
  std::vector<long> offsets;
  for (const platform::CallRecord& record : dos.log.records()) {
    if (record.function != kSeek) continue;
    const size_t at = record.arguments.find("offset=");
    offsets.push_back(at == std::string::npos ? 0 : std::stol(record.arguments.substr(at + 7)));
  }
  return offsets;
}

TEST(ZipHeaderTest, PlainMembersReadHeaderAndNameOnly) {
  // Big data, a big extra field: each member still costs two reads and a
  // seek, and no read asks for more than the fixed part or the name.
  const std::string data(5000, 'd');
  ArchiveOnFakeDos a("A.ZIP",
                     Archive({Member("FIRST.TXT", data, ExtraRecord(0x5455, ByteString(300, 1))),
                              Member("DOCS/FILE_ID.DIZ", "x"), Member("", "")}));
  const testing::WalkResult walk = Walk(a.dos_name);
  EXPECT_EQ(walk.names, (Names{"FIRST.TXT", "DOCS/FILE_ID.DIZ", ""}));
  // The fixed part and the name of each member, and the fixed part that
  // ends the walk; one seek over extra field and data per member.
  EXPECT_EQ(ReadCounts(a.dos), (std::vector<size_t>{30, 9, 30, 16, 30, 0, 30}));
  EXPECT_EQ(SeekOffsets(a.dos), (std::vector<long>{304 + 5000, 1, 0}));
}

TEST(ZipHeaderTest, WalkEndsWhereNoLocalHeaderStands) {
  struct Case {
    const char* what;
    ByteString bytes;
    Names names;
    WalkEnd end;
  };
  ByteString split = Descriptor(0, 0, 0);  // the spanning marker "PK" 7 8
  split.resize(4);
  Append(split, Archive({Member("A.TXT", "a")}));
  ByteString end_record{'P', 'K', 5, 6};
  end_record.resize(22, 0);
  ByteString past_end = Member("BIG.TXT", "");
  past_end[18] = 0x00;  // compressed size 0x00100000: past the end of the file
  past_end[20] = 0x10;
  const ByteString one = Archive({Member("A.TXT", "a")});
  const size_t directory = one.size() - CentralDirectoryStart().size();
  auto after_member = [](std::string_view rest) {
    ByteString b = Member("A.TXT", "a");
    Append(b, rest);
    return b;
  };
  const Case cases[] = {
      {"empty file", {}, {}, WalkEnd::kEndOfFile},
      {"a member and nothing after it", Member("A.TXT", "a"), {"A.TXT"}, WalkEnd::kEndOfFile},
      {"29 bytes", Prefix(Member("A.TXT", "a"), 29), {}, WalkEnd::kHeaderCut},
      {"the first byte of a header", after_member("P"), {"A.TXT"}, WalkEnd::kHeaderCut},
      {"a name cut short", Prefix(Member("NAME.TXT", ""), 33), {}, WalkEnd::kHeaderCut},
      {"an end record and no member", end_record, {}, WalkEnd::kNoHeader},
      {"a split archive's marker", split, {}, WalkEnd::kNoHeader},
      {"the central directory", one, {"A.TXT"}, WalkEnd::kNoHeader},
      // Fewer bytes than a fixed part, but a signature that is no local
      // header's: the directory itself is cut, not a member's header.
      {"the central directory cut after its signature",
       Prefix(one, directory + 4),
       {"A.TXT"},
       WalkEnd::kNoHeader},
      {"garbage after a member",
       after_member("this is no header at all......"),
       {"A.TXT"},
       WalkEnd::kNoHeader},
      {"a few bytes of garbage after a member", after_member("xy"), {"A.TXT"}, WalkEnd::kNoHeader},
      // The seek over its data lands past the end of the file, and the read
      // there finds nothing, as at the end of the file.
      {"a compressed size past the end", past_end, {"BIG.TXT"}, WalkEnd::kEndOfFile},
  };
  for (const Case& c : cases) {
    ArchiveOnFakeDos a("A.ZIP", c.bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, c.names) << c.what;
    EXPECT_EQ(walk.open_status, c.names.empty() ? -1 : 0) << c.what;
    EXPECT_EQ(walk.end_status, -1) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
    EXPECT_EQ(walk.end_dos_status, 0) << c.what;
  }
  // The seek past the end shows in the reader's position, which a test can
  // hold against the file's size.
  ArchiveOnFakeDos a("A.ZIP", past_end);
  EXPECT_EQ(Walk(a.dos_name).end_position, 30u + 7 + 0x100000);
}

TEST(ZipHeaderTest, NamesLongerThanTheBufferKeepTheWalkInStep) {
  // Names of 98 bytes fit the header buffer; longer ones are reported with
  // their first 98 bytes, and the next member is found all the same.
  for (size_t length : {97u, 98u, 99u, 100u, 200u, 1000u, 65535u}) {
    std::string name(length, 'n');
    for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
    ArchiveOnFakeDos a("A.ZIP",
                       Archive({Member(name, "data", ExtraRecord(0x7875, ByteString(11, 0))),
                                Member("FILE_ID.DIZ", "diz")}));
    const testing::WalkResult walk = Walk(a.dos_name);
    ASSERT_EQ(walk.names.size(), 2u) << length;
    EXPECT_EQ(walk.names[0], name.substr(0, 98)) << length;
    EXPECT_EQ(walk.names[1], "FILE_ID.DIZ") << length;
    // Still two reads and a seek per member.
    EXPECT_EQ(CountCalls(a.dos, kRead), 5u) << length;
    EXPECT_EQ(CountCalls(a.dos, kSeek), 2u) << length;
  }
}

TEST(ZipHeaderTest, LongNameIsMatchedOnWhatTheBufferHolds) {
  // The pattern sees the 98 bytes held: a '.' further on is not seen.
  const std::string name = std::string(120, 'x') + ".TXT";
  ArchiveOnFakeDos a("A.ZIP", Archive({Member(name, "data")}));
  const testing::WalkResult walk = Walk(a.dos_name, "*.TXT");
  EXPECT_EQ(walk.open_status, -1);
  EXPECT_EQ(walk.end, WalkEnd::kNameMismatch);
  EXPECT_EQ(Walk(a.dos_name, "*").names.size(), 1u);
}

TEST(ZipHeaderTest, ANameThatDoesNotMatchEndsTheWalkWhateverTheMemberIsLike) {
  // The second member, of each kind, is named README.TXT; the pattern is
  // FILE_ID.DIZ's.
  ZipLocalHeader zip64;
  zip64.name = "README.TXT";
  zip64.compressed_size = zip64.uncompressed_size = 0xFFFFFFFF;
  zip64.extra = Zip64Extra(4, 4);
  ByteString zip64_member = zip64.Bytes();
  Append(zip64_member, std::string_view("data"));
  ZipLocalHeader sized;
  sized.flags = kFlagDescriptor;
  sized.name = "README.TXT";
  sized.compressed_size = sized.uncompressed_size = 4;
  ByteString sized_member = sized.Bytes();
  Append(sized_member, std::string_view("data"));
  Append(sized_member, Descriptor(0, 4, 4));
  struct Case {
    const char* what;
    ByteString second;
  };
  const Case cases[] = {
      {"sizes in the local header", Member("README.TXT", "data")},
      {"sizes in a descriptor", StreamedMember("README.TXT", "data")},
      {"flag bit 3 and the sizes", sized_member},
      {"Zip64 sizes", zip64_member},
  };
  for (const Case& c : cases) {
    ArchiveOnFakeDos a("A.ZIP", Archive({Member("FILE_ID.DIZ", "d"), c.second}));
    const testing::WalkResult walk = Walk(a.dos_name, "FILE_ID.DIZ");
    EXPECT_EQ(walk.names, Names{"FILE_ID.DIZ"}) << c.what;
    EXPECT_EQ(walk.end, WalkEnd::kNameMismatch) << c.what;
  }
}

TEST(ZipHeaderTest, StreamedMembersEndAtTheirDescriptor) {
  // Data lengths around the scan's read size, so that the descriptor lies
  // before, across and after the boundary of one read.
  for (size_t length : {0u, 1u, 15u, 16u, 1000u, 1007u, 1008u, 1009u, 1010u, 1023u, 1024u, 1025u,
                        1040u, 2047u, 2048u, 5000u}) {
    std::string data(length, 'z');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + 3);
    ArchiveOnFakeDos a("PIPE.ZIP", Archive({StreamedMember("ONE.TXT", data),
                                            StreamedMember("FILE_ID.DIZ", "description"),
                                            Member("LAST.TXT", "plain")}));
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, (Names{"ONE.TXT", "FILE_ID.DIZ", "LAST.TXT"})) << length;
    // The accessors report the local header as stored: sizes 0.
  }
}

TEST(ZipHeaderTest, ScanThroughForcedShortHostReads) {
  const std::string data(3000, 'q');
  for (size_t max_read : {1u, 2u, 3u, 7u, 31u, 108u, 1023u}) {
    ArchiveOnFakeDos a("PIPE.ZIP", Archive({StreamedMember("ONE.TXT", data),
                                            StreamedMember("TWO.TXT", data, true)}));
    a.dos.fs.SetMaxReadBytes(max_read);
    EXPECT_EQ(Walk(a.dos_name).names, (Names{"ONE.TXT", "TWO.TXT"})) << max_read;
  }
}

TEST(ZipHeaderTest, DescriptorMustCountTheDataBeforeIt) {
  // The data of a streamed member holds a descriptor signature whose size
  // does not count the bytes before it, and a whole stored archive with its
  // own FILE_ID.DIZ: neither is taken for the end of the member.
  ByteString inner = Archive({Member("FILE_ID.DIZ", "inner description")});
  std::string data(inner.begin(), inner.end());
  const ByteString fake = Descriptor(1, 5, 5);
  data.insert(data.begin() + 10, fake.begin(), fake.end());
  ArchiveOnFakeDos a("OUTER.ZIP", Archive({StreamedMember("INNER.ZIP", data),
                                           StreamedMember("README.TXT", "readme")}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"INNER.ZIP", "README.TXT"}));
}

TEST(ZipHeaderTest, Zip64StreamedMemberHasAnEightByteDescriptor) {
  ArchiveOnFakeDos a("A.ZIP", Archive({StreamedMember("BIG.BIN", std::string(100, 'y'), true),
                                       StreamedMember("FILE_ID.DIZ", "d")}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"BIG.BIN", "FILE_ID.DIZ"}));
}

// The bytes that the logged reads asked for, in all (a scan asks for 1024
// bytes a read, however few come).
size_t BytesAskedFor(platform::FakeDos& dos) {
  size_t total = 0;
  for (const size_t count : ReadCounts(dos)) total += count;
  return total;
}

// Member data of `length` bytes in which no signature stands.
std::string Data(size_t length) {
  std::string data(length, ' ');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

TEST(ZipHeaderTest, DescriptorLengthIsToldByTheRecordAfterIt) {
  // Streamed members (flag bit 3, sizes 0 in the local header), as writers
  // lay them out, each followed by each record the table below has: the
  // long form after a local header without a Zip64 field (Go's and Java's
  // writers for a member of 4 GiB or more, which need not be 4 GiB
  // compressed; yazl's forceZip64Format for any member), the short form
  // after a local header with a Zip64 field, and the forms the Zip64 field
  // chooses.
  struct Layout {
    const char* what;
    uint16_t flags;
    bool zip64_field;
    bool long_form;
    uint64_t uncompressed;
  };
  const Layout layouts[] = {
      {"Go, 5 GiB of zero bytes deflated", 0x0008, false, true, 5ull << 30},
      {"Java, 4 GiB deflated", 0x0808, false, true, 4ull << 30},
      {"yazl's forceZip64Format", 0x0808, false, true, 2000},
      {"4-byte sizes", 0x0008, false, false, 2000},
      {"a Zip64 field and 8-byte sizes", 0x0008, true, true, 2000},
      {"a Zip64 field and 4-byte sizes", 0x0008, true, false, 2000},
      // The short form's test holds as well: the uncompressed size's low
      // half reads as a local header's signature. The Zip64 field's form
      // comes first.
      {"a Zip64 field, 8-byte sizes, an uncompressed size that reads PK 3 4", 0x0008, true, true,
       0x04034B50},
  };
  ByteString end_record{'P', 'K', 5, 6};
  end_record.resize(22, 0);
  ByteString zip64_end_record{'P', 'K', 6, 6};
  zip64_end_record.resize(56, 0);
  struct After {
    const char* what;
    ByteString bytes;
    Names more;
    WalkEnd end;
  };
  const After afters[] = {
      {"a local header",
       Archive({Member("FILE_ID.DIZ", "d")}),
       {"FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"the central directory", CentralDirectoryStart(), {}, WalkEnd::kNoHeader},
      {"the Zip64 end record", zip64_end_record, {}, WalkEnd::kNoHeader},
      {"the end record", end_record, {}, WalkEnd::kNoHeader},
      {"the end of the file", {}, {}, WalkEnd::kEndOfFile},
  };
  const std::string data = Data(100);
  for (const Layout& layout : layouts) {
    for (const After& after : afters) {
      ZipLocalHeader header;
      header.flags = layout.flags;
      header.method = 8;
      header.name = "BIG.BIN";
      if (layout.zip64_field) header.extra = Zip64Extra(0, 0);
      ByteString bytes = header.Bytes();
      Append(bytes, data);
      Append(bytes, Descriptor(0x89ABCDEF, data.size(), layout.uncompressed, layout.long_form));
      Append(bytes, after.bytes);
      ArchiveOnFakeDos a("A.ZIP", bytes);
      const testing::WalkResult walk = Walk(a.dos_name);
      Names names{"BIG.BIN"};
      names.insert(names.end(), after.more.begin(), after.more.end());
      EXPECT_EQ(walk.names, names) << layout.what << ", then " << after.what;
      EXPECT_EQ(walk.end, after.end) << layout.what << ", then " << after.what;
    }
  }
}

TEST(ZipHeaderTest, SignedDescriptorAfterAMemberWithItsSizesIsPassedWhenItRepeatsThem) {
  // As zipalign leaves a streamed archive: the sizes in the local headers,
  // flag bit 3 clear, the signed descriptors kept after the data.
  auto aligned = [](const std::string& name, std::string_view data, ByteString descriptor) {
    ZipLocalHeader header;
    header.flags = 0x0002;
    header.method = 8;
    header.name = name;
    header.compressed_size = static_cast<uint32_t>(data.size());
    header.uncompressed_size = static_cast<uint32_t>(data.size() * 3);
    ByteString out = header.Bytes();
    Append(out, data);
    Append(out, descriptor);
    return out;
  };
  const std::string data = Data(39);
  const ByteString repeats = Descriptor(0x1234, data.size(), data.size() * 3);
  ZipLocalHeader zip64;
  zip64.name = "Z64.BIN";
  zip64.compressed_size = zip64.uncompressed_size = 0xFFFFFFFF;
  zip64.extra = Zip64Extra(data.size(), data.size());
  ByteString zip64_member = zip64.Bytes();
  Append(zip64_member, data);
  Append(zip64_member, Descriptor(0x1234, data.size(), data.size(), true));
  ByteString cut = aligned("ONE.TXT", data, repeats);
  cut.resize(cut.size() - 6);
  struct Case {
    const char* what;
    ByteString bytes;
    Names names;
    WalkEnd end;
  };
  const Case cases[] = {
      {"its descriptor, then the next member",
       Archive(
           {aligned("ONE.TXT", data, repeats), aligned("FILE_ID.DIZ", "d", Descriptor(7, 1, 3))}),
       {"ONE.TXT", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"the long form",
       Archive({aligned("ONE.TXT", data, Descriptor(0x1234, data.size(), 1, true)),
                Member("FILE_ID.DIZ", "d")}),
       {"ONE.TXT", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"after a member whose Zip64 field gives its sizes",
       Archive({zip64_member, Member("FILE_ID.DIZ", "d")}),
       {"Z64.BIN", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"its descriptor, then the end of the file",
       aligned("ONE.TXT", data, repeats),
       {"ONE.TXT"},
       WalkEnd::kEndOfFile},
      {"its descriptor cut by the end of the file", cut, {"ONE.TXT"}, WalkEnd::kHeaderCut},
      // Not the member's descriptor: the walk ends there, as at a split
      // archive's marker.
      {"a compressed size that is not the member's",
       Archive({aligned("ONE.TXT", data, Descriptor(0x1234, data.size() + 1, 1)),
                Member("FILE_ID.DIZ", "d")}),
       {"ONE.TXT"},
       WalkEnd::kNoHeader},
      {"no record after it",
       [&] {
         ByteString b = aligned("ONE.TXT", data, repeats);
         Append(b, std::string_view("no record signature stands here"));
         return b;
       }(),
       {"ONE.TXT"},
       WalkEnd::kNoHeader},
  };
  for (const Case& c : cases) {
    ArchiveOnFakeDos a("A.ZIP", c.bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, c.names) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
  }
  // No byte of member data is read: the fixed part and name of each member,
  // its seek, and the descriptor's bytes past the next fixed part.
  ArchiveOnFakeDos a("A.ZIP", cases[0].bytes);
  (void)Walk(a.dos_name);
  EXPECT_EQ(ReadCounts(a.dos), (std::vector<size_t>{30, 7, 30, 16, 11, 30, 16}));
  EXPECT_EQ(SeekOffsets(a.dos), (std::vector<long>{39, 1}));
}

// A member as @zip.js/zip.js writes it with dataDescriptorSignature false:
// flag bit 3, sizes 0, and a 12-byte descriptor without its signature.
ByteString BareStreamedMember(const std::string& name, std::string_view data) {
  ZipLocalHeader header;
  header.flags = kFlagDescriptor;
  header.method = 8;
  header.name = name;
  ByteString out = header.Bytes();
  Append(out, data);
  Append(out, Descriptor(0x1234, data.size(), data.size() * 2, false, false));
  return out;
}

TEST(ZipHeaderTest, DescriptorsWithoutSignaturesCostOneScanToTheEndOfTheFile) {
  // Each member's search for a signed descriptor would read the rest of the
  // file; the first one's is kept and answers for the members after it.
  // The last member holds a "PK" 7 8 by chance, which every search meets.
  std::vector<ByteString> members;
  for (int i = 0; i < 300; ++i) {
    members.push_back(BareStreamedMember("M" + std::to_string(i) + ".TXT", Data(50)));
  }
  std::string last = Data(500);
  const std::string chance = std::string("PK\x07\x08", 4) + " by chance";
  last.replace(200, chance.size(), chance);
  members.push_back(BareStreamedMember("FILE_ID.DIZ", last));
  ByteString bytes;
  for (const ByteString& member : members) Append(bytes, member);
  Append(bytes, CentralDirectoryStart());
  ArchiveOnFakeDos a("ZIPJS.ZIP", bytes);
  const testing::WalkResult walk = Walk(a.dos_name);
  ASSERT_EQ(walk.names.size(), 301u);
  EXPECT_EQ(walk.names.back(), "FILE_ID.DIZ");
  EXPECT_EQ(walk.end, WalkEnd::kNoHeader);
  // The scan to the end of the file once, and a read of each member's data
  // again in the search for the record after its descriptor; a scan to the
  // end for each member would ask for 150 times the file.
  EXPECT_LE(BytesAskedFor(a.dos), 2 * bytes.size() + walk.names.size() * 1100);
}

TEST(ZipHeaderTest, SignaturesLaidOutAgainstTheWalkEndItAfterAFewScansToTheEnd) {
  // More "PK" 7 8 after the members than the walk keeps: each member would
  // cost a scan to the end of the file. After four such scans the step
  // fails as it would without descriptors that lack their signature.
  ByteString bytes;
  for (int i = 0; i < 10; ++i) Append(bytes, BareStreamedMember("M" + std::to_string(i), Data(50)));
  std::string many;
  for (int i = 0; i < 300; ++i) many += std::string("PK\x07\x08", 4) + Data(12);
  Append(bytes, BareStreamedMember("LAST.BIN", many));
  Append(bytes, CentralDirectoryStart());
  ArchiveOnFakeDos a("A.ZIP", bytes);
  const testing::WalkResult walk = Walk(a.dos_name);
  EXPECT_EQ(walk.names, (Names{"M0", "M1", "M2", "M3"}));
  EXPECT_EQ(walk.end, WalkEnd::kNoDescriptor);
  EXPECT_LE(BytesAskedFor(a.dos), 6 * bytes.size());
}

TEST(ZipHeaderTest, DescriptorWithoutSignatureIsFoundByTheRecordAfterIt) {
  // No descriptor with its signature before the end of the file: the walk
  // goes on at the first record signature that a descriptor without one
  // stands in front of (12 bytes, or 20 with 8-byte sizes), one whose
  // compressed size counts the data before it.
  struct Case {
    const char* what;
    ByteString bytes;
    Names names;
    WalkEnd end;
  };
  // A streamed member whose descriptor is `descriptor`, after `data`.
  auto bare = [](const std::string& name, std::string_view data, const ByteString& descriptor) {
    ZipLocalHeader header;
    header.flags = kFlagDescriptor;
    header.method = 8;
    header.name = name;
    ByteString out = header.Bytes();
    Append(out, data);
    Append(out, descriptor);
    return out;
  };
  const std::string data = "data\x50\x4b\x03\x04 inside the data";  // a signature, no descriptor
  const ByteString short_form = Descriptor(0x12345678, data.size(), 99, false, false);
  const ByteString long_form = Descriptor(0x12345678, data.size(), 99, true, false);
  ByteString end_record{'P', 'K', 5, 6};
  end_record.resize(22, 0);
  ByteString no_record_after = Archive({Member("FIRST.TXT", "first")});
  no_record_after.resize(no_record_after.size() - CentralDirectoryStart().size());
  Append(no_record_after, bare("NOSIG.TXT", data, short_form));
  Append(no_record_after, std::string_view("no signature after it"));
  const Case cases[] = {
      {"12 bytes, then a local header",
       Archive({Member("FIRST.TXT", "first"), bare("NOSIG.TXT", data, short_form),
                Member("FILE_ID.DIZ", "d")}),
       {"FIRST.TXT", "NOSIG.TXT", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"20 bytes, then a local header",
       Archive({bare("NOSIG.TXT", data, long_form), Member("FILE_ID.DIZ", "d")}),
       {"NOSIG.TXT", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
      {"12 bytes, then the central directory",
       Archive({Member("FIRST.TXT", "first"), bare("NOSIG.TXT", data, short_form)}),
       {"FIRST.TXT", "NOSIG.TXT"},
       WalkEnd::kNoHeader},
      {"12 bytes, then the end record",
       [&] {
         ByteString b = bare("NOSIG.TXT", data, short_form);
         Append(b, end_record);
         return b;
       }(),
       {"NOSIG.TXT"},
       WalkEnd::kNoHeader},
      // Without a record after it, the descriptor is not found.
      {"no record signature after it", no_record_after, {"FIRST.TXT"}, WalkEnd::kNoDescriptor},
      // A descriptor with its signature comes first, wherever it stands.
      {"a signed descriptor further on",
       Archive({bare("NOSIG.TXT", data,
                     [&] {
                       ByteString d = short_form;
                       Append(d, Member("HIDDEN.TXT", "h"));
                       Append(d, Descriptor(0, data.size() + 12 + 30 + 10 + 1, 0));
                       return d;
                     }()),
                Member("FILE_ID.DIZ", "d")}),
       {"NOSIG.TXT", "FILE_ID.DIZ"},
       WalkEnd::kNoHeader},
  };
  for (const Case& c : cases) {
    ArchiveOnFakeDos a("A.ZIP", c.bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, c.names) << c.what;
    EXPECT_EQ(walk.end_status, -1) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
  }
}

TEST(ZipHeaderTest, SizedMemberWithFlagBitThreePassesItsDescriptor) {
  // As bsdtar's stored members and Info-ZIP's encrypted ones: bit 3 set,
  // the sizes in the local header, a descriptor with its signature after
  // the data. A member without a descriptor after it is walked on as well.
  auto sized = [](const std::string& name, std::string_view data, bool descriptor) {
    ZipLocalHeader header;
    header.flags = kFlagDescriptor | 1;
    header.name = name;
    header.compressed_size = header.uncompressed_size = static_cast<uint32_t>(data.size());
    ByteString out = header.Bytes();
    Append(out, data);
    if (descriptor) Append(out, Descriptor(0, data.size(), data.size()));
    return out;
  };
  ArchiveOnFakeDos a("A.ZIP",
                     Archive({sized("ONE.TXT", "one", true), sized("TWO.TXT", "two", false),
                              sized("FILE_ID.DIZ", "diz", true)}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"ONE.TXT", "TWO.TXT", "FILE_ID.DIZ"}));
  // No byte of member data is read: the reads are the fixed parts, the
  // names, the extra fields (empty: no read) and the descriptors.
  EXPECT_EQ(CountCalls(a.dos, kRead), 3u * 2 + 2 + 1);
}

// A member as Info-ZIP writes an encrypted one: flag bits 0 and 3, the sizes
// in the local header, and a descriptor with its signature after the data.
ByteString SizedWithDescriptor(const std::string& name, std::string_view data, ByteString extra,
                               bool zip64_descriptor = false) {
  ZipLocalHeader header;
  header.flags = kFlagDescriptor | 1;
  header.name = name;
  header.compressed_size = header.uncompressed_size = static_cast<uint32_t>(data.size());
  header.extra = std::move(extra);
  ByteString out = header.Bytes();
  Append(out, data);
  Append(out, Descriptor(0, data.size(), data.size(), zip64_descriptor));
  return out;
}

// Info-ZIP's extra field: a time stamp and the owner, 28 bytes.
ByteString TimeAndOwnerExtra() {
  ByteString extra = ExtraRecord(0x5455, ByteString(9, 7));
  Append(extra, ExtraRecord(0x7875, ByteString(11, 0)));
  return extra;
}

TEST(ZipHeaderTest, SizedMemberWithFlagBitThreeReadsItsExtraFieldWithItsName) {
  // The extra field is read only to choose the descriptor's length, and
  // comes in the name's read: four DOS calls per member (the fixed part, the
  // name with the extra field, the seek over the data, the descriptor's
  // bytes past the next fixed part), where reading it apart made five.
  const std::string data(51, 'e');
  ArchiveOnFakeDos a("ENCRYPT.ZIP",
                     Archive({SizedWithDescriptor("README.TXT", data, TimeAndOwnerExtra()),
                              SizedWithDescriptor("FILE_ID.DIZ", "diz", TimeAndOwnerExtra())}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"README.TXT", "FILE_ID.DIZ"}));
  EXPECT_EQ(ReadCounts(a.dos), (std::vector<size_t>{30, 10 + 28, 30, 16, 11 + 28, 30, 16}));
  EXPECT_EQ(SeekOffsets(a.dos), (std::vector<long>{51, 3}));
  EXPECT_EQ(CountCalls(a.dos, kRead) + CountCalls(a.dos, kSeek), 4u * 2 + 1);
}

TEST(ZipHeaderTest, NamesAndExtraFieldsTooLongForOneReadAreReadApart) {
  // A name longer than the header buffer holds, or a name and an extra
  // field longer than the work buffer: the name is read alone, the rest of
  // it passed over, the extra field read after it; the walk is the same.
  struct Case {
    size_t name_length;
    size_t extra_data;  // bytes of a record of ID 0x5455
    bool zip64;         // a Zip64 field after it
    size_t calls;       // reads and seeks of the first member
  };
  const Case cases[] = {
      {98, 1052 - 98 - 4, false, 3},  // exactly the work buffer: one read
      {98, 1052 - 98 - 3, false, 4},  // one byte more
      {99, 0, false, 5},              // a name rest to pass over
      {99, 0, true, 5},
      {200, 2000, true, 6},  // the extra field in reads of 1024 bytes
      {10, 3000, false, 6},
      {10, 3000, true, 6},
  };
  for (const Case& c : cases) {
    std::string name(c.name_length, 'n');
    ByteString extra = ExtraRecord(0x5455, ByteString(c.extra_data, 5));
    if (c.zip64) Append(extra, Zip64Extra(3, 3));
    ArchiveOnFakeDos a("A.ZIP", Archive({SizedWithDescriptor(name, "one", extra, c.zip64),
                                         SizedWithDescriptor("FILE_ID.DIZ", "diz", {})}));
    const testing::WalkResult walk = Walk(a.dos_name);
    ASSERT_EQ(walk.names.size(), 2u) << c.name_length << " " << c.extra_data;
    EXPECT_EQ(walk.names[0], name.substr(0, 98));
    // The first member's calls, up to the next fixed part.
    EXPECT_EQ(CountCalls(a.dos, kRead) + CountCalls(a.dos, kSeek), c.calls + 4 + 2)
        << c.name_length << " " << c.extra_data;
  }
}

TEST(ZipHeaderTest, Zip64FieldOfASizedMemberChoosesItsDescriptorLength) {
  // Flag bit 3 and the sizes in the local header, with a Zip64 field: the
  // descriptor after the data has 8-byte sizes, 24 bytes in all.
  ByteString extra = TimeAndOwnerExtra();
  Append(extra, Zip64Extra(4, 4));
  ArchiveOnFakeDos a("A.ZIP", Archive({SizedWithDescriptor("BIG.BIN", "data", extra, true),
                                       SizedWithDescriptor("FILE_ID.DIZ", "d", {})}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"BIG.BIN", "FILE_ID.DIZ"}));
  // A 16-byte descriptor after it: the local header 16 bytes on tells its
  // length, and so does one 24 bytes on after a member without a Zip64
  // field.
  ArchiveOnFakeDos b("B.ZIP", Archive({SizedWithDescriptor("BIG.BIN", "data", extra, false),
                                       SizedWithDescriptor("FILE_ID.DIZ", "d", {})}));
  EXPECT_EQ(Walk(b.dos_name).names, (Names{"BIG.BIN", "FILE_ID.DIZ"}));
  ArchiveOnFakeDos b24("B24.ZIP", Archive({SizedWithDescriptor("BIG.BIN", "data", {}, true),
                                           SizedWithDescriptor("FILE_ID.DIZ", "d", {})}));
  EXPECT_EQ(Walk(b24.dos_name).names, (Names{"BIG.BIN", "FILE_ID.DIZ"}));
  // Where nothing after it tells, the Zip64 field chooses, whatever the
  // descriptor's sizes: a 16-byte one taken for a 24-byte one lands in the
  // next header, and the walk ends after that member.
  ByteString odd = SizedWithDescriptor("BIG.BIN", "data", extra, false);
  odd[odd.size() - 8] = 5;  // its compressed size no longer matches
  ArchiveOnFakeDos b_odd("BODD.ZIP", Archive({odd, SizedWithDescriptor("FILE_ID.DIZ", "d", {})}));
  const testing::WalkResult walk_b = Walk(b_odd.dos_name);
  EXPECT_EQ(walk_b.names, Names{"BIG.BIN"});
  EXPECT_EQ(walk_b.end, WalkEnd::kNoHeader);
  // An extra field cut short by the end of the file ends the walk before
  // its member.
  ByteString cut = SizedWithDescriptor("CUT.TXT", "data", TimeAndOwnerExtra());
  cut.resize(30 + 7 + 20);
  ByteString c_bytes = Archive({SizedWithDescriptor("FIRST.TXT", "1", {})});
  c_bytes.resize(c_bytes.size() - CentralDirectoryStart().size());
  Append(c_bytes, cut);
  ArchiveOnFakeDos c("C.ZIP", c_bytes);
  const testing::WalkResult walk_c = Walk(c.dos_name);
  EXPECT_EQ(walk_c.names, Names{"FIRST.TXT"});
  EXPECT_EQ(walk_c.end, WalkEnd::kHeaderCut);
}

TEST(ZipHeaderTest, EndOfTheFileAtADescriptorThatMayFollowItsMember) {
  // After a member with flag bit 3 and its sizes (Info-ZIP's encrypted
  // members), the next fixed part may begin with the member's descriptor;
  // the file ends somewhere in or after it.
  const ByteString member = SizedWithDescriptor("ONE.TXT", "data", {});
  const size_t data_end = member.size() - 16;
  ZipLocalHeader next;
  next.name = "TWO.TXT";
  struct Case {
    const char* what;
    ByteString bytes;
    WalkEnd end;
  };
  auto with = [&](size_t descriptor_bytes, const ByteString& after) {
    ByteString b = Prefix(member, data_end + descriptor_bytes);
    Append(b, after);
    return b;
  };
  ByteString directory = CentralDirectoryStart();
  const Case cases[] = {
      {"no descriptor, the end of the file", with(0, {}), WalkEnd::kEndOfFile},
      {"the descriptor cut", with(10, {}), WalkEnd::kHeaderCut},
      {"the descriptor, then the end of the file", with(16, {}), WalkEnd::kEndOfFile},
      {"the descriptor and a header's first bytes", with(16, Prefix(next.Bytes(), 2)),
       WalkEnd::kHeaderCut},
      // The fixed part read with the descriptor lacks bytes that the read
      // after it does not find.
      {"the descriptor and 20 bytes of a header", with(16, Prefix(next.Bytes(), 20)),
       WalkEnd::kHeaderCut},
      {"the descriptor and 20 bytes of the central directory", with(16, Prefix(directory, 20)),
       WalkEnd::kNoHeader},
      {"the descriptor and the central directory", with(16, directory), WalkEnd::kNoHeader},
      {"the descriptor and a few bytes that begin no header", with(16, ByteString{'x', 'y'}),
       WalkEnd::kNoHeader},
  };
  for (const Case& c : cases) {
    ArchiveOnFakeDos a("A.ZIP", c.bytes);
    const testing::WalkResult walk = Walk(a.dos_name);
    EXPECT_EQ(walk.names, Names{"ONE.TXT"}) << c.what;
    EXPECT_EQ(walk.end, c.end) << c.what;
  }
}

TEST(ZipHeaderTest, Zip64SizesComeFromTheExtraField) {
  auto zip64 = [](const std::string& name, std::string_view data, ByteString extra,
                  uint16_t flags) {
    ZipLocalHeader header;
    header.flags = flags;
    header.name = name;
    header.compressed_size = header.uncompressed_size = 0xFFFFFFFF;
    header.extra = std::move(extra);
    ByteString out = header.Bytes();
    Append(out, data);
    if (flags & kFlagDescriptor) Append(out, Descriptor(0, data.size(), data.size(), true));
    return out;
  };
  ByteString others = ExtraRecord(0x5455, ByteString(9, 7));
  ByteString extra = others;
  Append(extra, Zip64Extra(4, 4));
  Append(extra, ExtraRecord(0x7875, ByteString(11, 0)));
  ArchiveOnFakeDos a("A.ZIP", Archive({zip64("ONE.TXT", "PK\x03\x04", extra, 0),
                                       zip64("TWO.TXT", "two!", Zip64Extra(4, 4), kFlagDescriptor),
                                       Member("FILE_ID.DIZ", "d")}));
  EXPECT_EQ(Walk(a.dos_name).names, (Names{"ONE.TXT", "TWO.TXT", "FILE_ID.DIZ"}));

  // Without the Zip64 field, or with one too short for the compressed size,
  // the step fails there.
  ByteString short_field = ExtraRecord(0x0001, ByteString(8, 0));
  for (const ByteString& bad : {others, short_field}) {
    ArchiveOnFakeDos b("B.ZIP", Archive({Member("FIRST.TXT", "1"), zip64("BAD.TXT", "data", bad, 0),
                                         Member("FILE_ID.DIZ", "d")}));
    const testing::WalkResult walk = Walk(b.dos_name);
    EXPECT_EQ(walk.names, Names{"FIRST.TXT"});
    EXPECT_EQ(walk.end, WalkEnd::kNoZip64Size);
  }
}

TEST(ZipHeaderTest, HugeSkipsNeverSeekBackwards) {
  // A compressed size plus extra length of 2^31 or more is covered by
  // forward seeks that a signed 32-bit offset holds.
  ZipLocalHeader header;
  header.name = "HUGE.BIN";
  header.compressed_size = 0xFFFFFF00;
  header.extra = ByteString(0x40, 0);
  ArchiveOnFakeDos a("A.ZIP", header.Bytes());
  const testing::WalkResult walk = Walk(a.dos_name);
  EXPECT_EQ(walk.names, Names{"HUGE.BIN"});  // then the read past the end comes back short
  const std::vector<long> seeks = SeekOffsets(a.dos);
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[0] + seeks[1], 0x40L + 0xFFFFFF00L);
  for (long offset : seeks) EXPECT_GT(offset, 0);
  EXPECT_EQ(State().position, 30u + 8 + 0x40 + 0xFFFFFF00);

  // Data that would end past the last position a DOS position can name:
  // the member is reported, and the walk ends at the next step, without
  // any seek over that data.
  ZipLocalHeader beyond;
  beyond.name = "BEYOND.BIN";
  beyond.compressed_size = 0xFFFFFFF0;
  ArchiveOnFakeDos b("B.ZIP", Archive({Member("FIRST.TXT", "1"), beyond.Bytes()}));
  const testing::WalkResult walk_b = Walk(b.dos_name);
  EXPECT_EQ(walk_b.names, (Names{"FIRST.TXT", "BEYOND.BIN"}));
  EXPECT_EQ(walk_b.end, WalkEnd::kPastLastPosition);
  EXPECT_EQ(CountCalls(b.dos, kSeek), 1u);
}

TEST(ZipHeaderTest, MemberWhoseDataPassesTheLastPositionIsReportedAndTheWalkEndsAfterIt) {
  // Its local header and name lie before 4 GiB - 1; its data, however its
  // size is given, would end past it.
  ZipLocalHeader plain;
  plain.name = "FILE_ID.DIZ";
  plain.compressed_size = 0xFFFFFFF0;
  ZipLocalHeader zip64 = plain;
  zip64.compressed_size = 0xFFFFFFFF;
  zip64.extra = Zip64Extra(5ull << 30, 5ull << 30);
  ZipLocalHeader sized = plain;
  sized.flags = kFlagDescriptor;
  for (const ZipLocalHeader& header : {plain, zip64, sized}) {
    ArchiveOnFakeDos a("A.ZIP", Archive({Member("FIRST.TXT", "1"), header.Bytes()}));
    int16_t status = 0;
    ArcOpen(a.dos_name, "*.*", status);
    ASSERT_EQ(status, 0);
    ArcNext(status);
    ASSERT_EQ(status, 0);
    std::string name(256, ' ');
    int16_t count = 0;
    ArcGetName(name, count);
    EXPECT_EQ(name.substr(0, static_cast<size_t>(count)), "FILE_ID.DIZ");
    WalkEnd end = WalkEnd::kDosError;
    int16_t dos_status = -1;
    ArcGetWalkEnd(end, dos_status);
    EXPECT_EQ(end, WalkEnd::kNone);  // while it is current
    // The next step ends the walk without a DOS call.
    const size_t calls = a.dos.log.records().size();
    ArcNext(status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(a.dos.log.records().size(), calls);
    ArcGetWalkEnd(end, dos_status);
    EXPECT_EQ(end, WalkEnd::kPastLastPosition);
    EXPECT_EQ(dos_status, 0);
    ArcNext(status);
    EXPECT_EQ(status, -1);
    ArcClose();
  }
}

TEST(ZipHeaderTest, ErrorsInsideTheStepsEndTheWalk) {
  // A read failing inside the descriptor scan or the extra field.
  const ByteString bytes =
      Archive({StreamedMember("ONE.TXT", std::string(5000, 's'), true), Member("TWO.TXT", "2")});
  for (int nth = 1; nth <= 9; ++nth) {
    ArchiveOnFakeDos a("A.ZIP", bytes);
    a.dos.faults.Fail(kRead, nth, EIO);
    const testing::WalkResult walk = Walk(a.dos_name);
    const Names all{"ONE.TXT", "TWO.TXT"};
    EXPECT_LT(walk.names.size(), all.size()) << nth;
    EXPECT_EQ(walk.names, Names(all.begin(), all.begin() + static_cast<long>(walk.names.size())));
    EXPECT_EQ(walk.end, WalkEnd::kDosError) << nth;
    EXPECT_EQ(walk.end_dos_status, 30) << nth;  // a read fault, through the trap
    EXPECT_EQ(a.dos.fs.OpenFileCount(), 0);
  }
}

}  // namespace
}  // namespace archive
