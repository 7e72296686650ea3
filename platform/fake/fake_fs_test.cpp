/*
 * Tests FakeFs as a small in-memory host: files and their bytes, directory listings, errno answers
 * and the three standard streams. Each test builds its own FakeFs, so nothing carries over from
 * one to the next.
 */
#include "platform/fake/fake_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {
namespace {

// A view of the text, not a copy: the characters must outlive the span, as string literals do.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FakeFsTest, WritesAndReadsBack) {
  FakeFs fs;
  fs.AddDir("/d");
  auto fd = fs.Open("/d/f", host_open::kWrite | host_open::kCreate, 0644);
  ASSERT_TRUE(fd.ok());
  // Descriptors 0 to 2 belong to the standard streams, so a newly opened file must be numbered
  // above them.
  EXPECT_GT(fd.value(), 2);
  EXPECT_EQ(fs.Write(fd.value(), Bytes("hello")).value(), 5u);
  EXPECT_TRUE(fs.Close(fd.value()).ok());
  EXPECT_EQ(fs.FileBytes("/d/f"), "hello");
}

TEST(FakeFsTest, ListsInCreationOrderAndAnswersLinuxErrors) {
  FakeFs fs;
  fs.AddFile("/d/b.zip", "1");
  fs.AddFile("/d/A.ZIP", "2");
  fs.AddDir("/d/sub");
  auto list = fs.ListDir("/d");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 3u);
  // Sorting by byte would put A.ZIP first ('A' is 0x41, 'b' is 0x62), so this order tells creation
  // order from sorted order.
  EXPECT_EQ(list.value()[0].name, "b.zip");
  EXPECT_EQ(list.value()[1].name, "A.ZIP");
  EXPECT_EQ(list.value()[2].type, HostFileType::kDirectory);
  EXPECT_EQ(fs.Stat("/d/missing").error(), ENOENT);
  // b.zip is a file used as a directory, hence ENOTDIR; a parent that doesn't exist gives ENOENT.
  EXPECT_EQ(fs.Stat("/d/b.zip/x").error(), ENOTDIR);
  EXPECT_EQ(fs.Stat("/nope/x").error(), ENOENT);
  EXPECT_EQ(fs.Unlink("/d/sub").error(), EISDIR);
  // The target exists and `replace` is true, so "1" takes the place of "2" and two names remain.
  EXPECT_TRUE(fs.Rename("/d/b.zip", "/d/A.ZIP", true).ok());
  EXPECT_EQ(fs.Names("/d"), (std::vector<std::string>{"A.ZIP", "sub"}));
  EXPECT_EQ(fs.FileBytes("/d/A.ZIP"), "1");
}

TEST(FakeFsTest, StandardStreamsStartAsTheTerminal) {
  FakeFs fs;
  auto st = fs.FileStat(1);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value().type, HostFileType::kCharDevice);
  EXPECT_EQ(st.value().special_device, kFakeTerminalDevice);
  EXPECT_EQ(fs.Write(1, Bytes("hi")).value(), 2u);
  EXPECT_EQ(fs.TerminalBytes(), "hi");
  fs.SetStandardFile(1);
  EXPECT_EQ(fs.Write(1, Bytes("out")).value(), 3u);
  EXPECT_EQ(fs.StandardBytes(1), "out");
  fs.SetStandardStream(2, FakeFs::StandardStream::kClosed);
  EXPECT_EQ(fs.Write(2, Bytes("x")).error(), EBADF);
}

}  // namespace
}  // namespace platform
