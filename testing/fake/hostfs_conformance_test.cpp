// One suite for both host file systems: what the layer above relies on,
// shown on the real one (PosixFs, a scratch directory per test, real mounts
// and a real second process where the machine allows them) and on the fake
// (FakeFs), so that the fake is known to answer as the real thing does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/posix_fs.h"
#include "testing/fake/fake_fs.h"
#include "testing/real_host.h"

namespace platform {
namespace {

using namespace host_open;

// Views the characters in place, with no copy, so the text must outlive the span. A temporary
// string built inside the call, as some tests below do, lives until that whole expression ends,
// which is long enough.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using testing::Lock;

// ---- The real host: a scratch directory, real mounts, a second process.

class PosixEnv : public testing::Scratch {
 public:
  PosixEnv() : Scratch("hostfs") {}

  static constexpr const char* kName = "Posix";
  HostFs& fs() { return fs_; }
  void HardLink(const std::string& existing, const std::string& link) {
    std::filesystem::create_hard_link(Path(existing), Path(link));
  }
  /// Another process opens the file for writing now, and closes it again;
  /// whether its open was held up for long (a lease is not given up).
  bool WriterCameQuickly(const std::string& relative) {
    const std::string path = Path(relative);
    // The open has to come from another process and without O_NONBLOCK, so that it really waits
    // while a lease stands. Of the child's answers only 0 counts as quick: 1 means the open was
    // held up, 2 that it failed, and both make the result false.
    const auto answer = testing::RunInChild([&path] {
      const auto start = std::chrono::steady_clock::now();
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return 2;
      ::close(fd);
      // The kernel holds a writer for the lease-break time (45 s by
      // default) when a lease is not given up.
      return std::chrono::steady_clock::now() - start < std::chrono::seconds(5) ? 0 : 1;
    });
    return answer == 0;
  }
  bool IsRoot() const { return ::geteuid() == 0; }

 private:
  PosixFs fs_;
};

// ---- The fake host, arranged the same way.

class FakeEnv {
 public:
  // The root must exist before a test adds anything under it. Both members are already initialised
  // when this body runs, although root_ is declared after fs_.
  FakeEnv() { fs_.AddDir(root_); }

  static constexpr const char* kName = "Fake";
  HostFs& fs() { return fs_; }
  FakeFs& fake() { return fs_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void Dir(const std::string& relative) { fs_.AddDir(Path(relative)); }
  void File(const std::string& relative, std::string_view bytes, uint32_t mode = 0644) {
    fs_.AddFile(Path(relative), bytes, {.mode = mode});
  }
  std::optional<std::string> Contents(const std::string& relative) const {
    return fs_.FileBytes(Path(relative));
  }
  void HardLink(const std::string& existing, const std::string& link) {
    fs_.Link(Path(existing), Path(link));
  }
  // An empty result means the disk was arranged; a string is the reason it could not be, which the
  // tests hand to GTEST_SKIP. The fake can arrange everything, so its versions of these helpers
  // answer nullopt and none of its tests is skipped for this.
  std::optional<std::string> SmallDisk(const std::string& relative, uint64_t bytes) {
    Dir(relative);
    fs_.Mount(Path(relative), {.capacity = bytes});
    return std::nullopt;
  }
  // The test puts its files in the directory first and still reads them afterwards, so this mount
  // has to leave the existing contents visible.
  std::optional<std::string> ReadOnly(const std::string& relative) {
    fs_.Mount(Path(relative), {.read_only = true});
    return std::nullopt;
  }
  std::optional<std::string> ForeignLock(const std::string& relative, Lock kind) {
    fs_.SetForeignLock(Path(relative), kind == Lock::kWrite ? FakeFs::ForeignLock::kWrite
                                                            : FakeFs::ForeignLock::kRead);
    return std::nullopt;
  }
  std::optional<std::string> ForeignWriter(const std::string& relative) {
    fs_.OpenForWritingByOther(Path(relative));
    return std::nullopt;
  }
  // Nothing waits in the fake: the other process's open and close are two plain calls, and the
  // answer is true whatever the lease did. That the lease was broken shows only in its flag, which
  // the test looks at separately.
  bool WriterCameQuickly(const std::string& relative) {
    fs_.OpenForWritingByOther(Path(relative));
    fs_.CloseByOther(Path(relative));
    return true;
  }
  bool IsRoot() const { return true; }  // the fake runs as root does

 private:
  FakeFs fs_;
  std::string root_ = "/tmp/zsift-hostfs-fake";
};

// The fixture owns one environment, built anew for each test, so no files or locks carry over from
// one test to the next. The base class depends on Env, which is why the test bodies reach its
// members through this->.
template <class Env>
class HostFsConformance : public ::testing::Test {
 protected:
  HostFs& fs() { return env.fs(); }
  std::string P(const std::string& relative) const { return env.Path(relative); }

  // A failed open is recorded with EXPECT, so the test goes on with -1 as its descriptor. Tests
  // that would make no sense after that add an ASSERT_GE of their own.
  int OpenOrFail(const std::string& relative, unsigned flags, uint32_t mode = 0644) {
    auto fd = fs().Open(P(relative), flags, mode);
    EXPECT_TRUE(fd.ok()) << relative << ": errno " << fd.error();
    return fd.ok() ? fd.value() : -1;
  }
  // Reads from the current position, not from the start, until a read answers 0. For "hello world"
  // the reads give 7, 4 and 0 bytes. On an error it records a failure and returns what it has so
  // far.
  std::string ReadAll(int fd) {
    std::string all;
    uint8_t buffer[7];  // small, so that several reads are needed
    for (;;) {
      auto n = fs().Read(fd, buffer);
      EXPECT_TRUE(n.ok()) << "errno " << n.error();
      if (!n.ok() || n.value() == 0) return all;
      all.append(reinterpret_cast<const char*>(buffer), n.value());
    }
  }
  /// A descriptor number that is not open (one that was, and was closed).
  int ClosedDescriptor() {
    env.File("closed", "");
    // The kernel gives the lowest free number to the next open, so the number returned is bad only
    // until something else is opened. Callers must use it before opening another file.
    const int fd = OpenOrFail("closed", kRead);
    EXPECT_TRUE(fs().Close(fd).ok());
    return fd;
  }

  Env env;
};

using Hosts = ::testing::Types<PosixEnv, FakeEnv>;
// Instantiates each TYPED_TEST below once per host. A test that passes on one host and fails on
// the other shows where the two part.
TYPED_TEST_SUITE(HostFsConformance, Hosts, testing::HostTypeNames);

TYPED_TEST(HostFsConformance, WriteSeekAndReadAnswerAsTheKernelDoes) {
  const int fd = this->OpenOrFail("f", kRead | kWrite | kCreate);
  ASSERT_GE(fd, 0);
  HostFs& fs = this->fs();
  EXPECT_EQ(fs.Write(fd, Bytes("hello world")).value(), 11u);
  EXPECT_EQ(fs.Seek(fd, 0, SEEK_SET).value(), 0);
  EXPECT_EQ(this->ReadAll(fd), "hello world");
  uint8_t buffer[4];
  EXPECT_EQ(fs.Read(fd, buffer).value(), 0u) << "a read at the end answers 0";
  EXPECT_EQ(fs.Seek(fd, 20, SEEK_SET).value(), 20) << "a seek past the end is allowed";
  EXPECT_EQ(fs.Read(fd, buffer).value(), 0u) << "a read past the end answers 0";
  // Written at offset 20, the byte makes the size 21 and leaves a gap at offsets 11 to 19. Those
  // nine bytes read as zeros, as the contents check at the end spells out.
  EXPECT_EQ(fs.Write(fd, Bytes("X")).value(), 1u);
  EXPECT_EQ(fs.FileStat(fd).value().size, 21u);
  EXPECT_EQ(fs.Seek(fd, -3, SEEK_END).value(), 18);
  EXPECT_EQ(fs.Seek(fd, 1, SEEK_CUR).value(), 19);
  // From position 19 this would lead to -1, and a negative position is refused. The 7 on the next
  // line is none of the three origins a seek knows.
  EXPECT_EQ(fs.Seek(fd, -20, SEEK_CUR).error(), EINVAL);
  EXPECT_EQ(fs.Seek(fd, 0, 7).error(), EINVAL);
  EXPECT_EQ(fs.Seek(fd, 0, SEEK_CUR).value(), 19) << "a failed seek leaves the position";
  EXPECT_TRUE(fs.Sync(fd).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(this->env.Contents("f"), std::string("hello world") + std::string(9, '\0') + "X");
}

TYPED_TEST(HostFsConformance, OpenAnswersTheErrnoOfEachWayItFails) {
  this->env.Dir("d");
  this->env.File("d/f", "data");
  struct Case {
    const char* path;
    unsigned flags;
    int error;
  };
  // A missing part of the path gives ENOENT, and a file used as a directory gives ENOTDIR; the
  // slash after "d/f/" alone is enough for that. A directory cannot be opened for writing, nor
  // with kCreate even when only reading. "d/new/" asks to create a file under a name that says
  // directory, which is EISDIR as well, though nothing is there yet.
  const Case cases[] = {
      {"d/missing", kRead, ENOENT},
      {"missing/f", kRead, ENOENT},
      {"missing/f", kWrite | kCreate, ENOENT},
      {"d/f/x", kRead, ENOTDIR},
      {"d/f/x", kWrite | kCreate, ENOTDIR},
      {"d/f/", kRead, ENOTDIR},
      {"d/f", kWrite | kCreate | kExclusive, EEXIST},
      {"d", kWrite, EISDIR},
      {"d", kRead | kCreate, EISDIR},
      {"d/new/", kWrite | kCreate, EISDIR},
  };
  for (const Case& c : cases) {
    auto fd = this->fs().Open(this->P(c.path), c.flags, 0644);
    EXPECT_EQ(fd.error(), c.error) << c.path << " flags " << c.flags;
    // Reached only when a case that should fail succeeds. Closing the descriptor keeps one wrong
    // answer from leaving a file open for the cases that follow.
    if (fd.ok()) static_cast<void>(this->fs().Close(fd.value()));
  }
  // One character more than the 255 a single name may have on the usual Linux file systems. The
  // limit holds for each name in a path, so the short "d/" in front plays no part.
  const std::string long_name(256, 'n');
  EXPECT_EQ(this->fs().Open(this->P("d/" + long_name), kRead, 0).error(), ENAMETOOLONG);
  EXPECT_EQ(this->env.Contents("d/f"), "data") << "nothing was changed";
}

TYPED_TEST(HostFsConformance, CreateTruncateAndExclusive) {
  HostFs& fs = this->fs();
  this->env.File("keep", "old bytes");
  int fd = this->OpenOrFail("keep", kWrite | kCreate);
  // Three bytes written at offset 0 replace "old" and leave the other six, so "old bytes" becomes
  // "NEW bytes". With kTruncate, in the next open, the size is 0 before anything is written.
  EXPECT_EQ(fs.Write(fd, Bytes("NEW")).value(), 3u);
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(this->env.Contents("keep"), "NEW bytes") << "no truncation without kTruncate";

  fd = this->OpenOrFail("keep", kWrite | kCreate | kTruncate);
  EXPECT_EQ(fs.FileStat(fd).value().size, 0u);
  EXPECT_TRUE(fs.Close(fd).ok());

  fd = this->OpenOrFail("fresh", kWrite | kCreate | kExclusive, 0600);
  // Mode 0600 has none of the bits in 022, so it arrives unchanged whether or not the umask is
  // applied. The 0666 below does have them, and loses write access for group and others.
  const HostStat st = fs.FileStat(fd).value();
  EXPECT_EQ(st.type, HostFileType::kRegular);
  EXPECT_EQ(st.mode, 0600u);
  EXPECT_TRUE(fs.Close(fd).ok());
  fd = this->OpenOrFail("umasked", kWrite | kCreate, 0666);
  EXPECT_EQ(fs.FileStat(fd).value().mode, 0644u) << "the umask 022 applies";
  EXPECT_TRUE(fs.Close(fd).ok());
}

TYPED_TEST(HostFsConformance, ADirectoryOpensForReadingButDoesNotRead) {
  this->env.Dir("d");
  const int fd = this->OpenOrFail("d", kRead);
  EXPECT_EQ(this->fs().FileStat(fd).value().type, HostFileType::kDirectory);
  uint8_t buffer[8];
  EXPECT_EQ(this->fs().Read(fd, buffer).error(), EISDIR);
  EXPECT_TRUE(this->fs().Close(fd).ok());
}

TYPED_TEST(HostFsConformance, EveryDescriptorCallAnswersEbadfForABadDescriptor) {
  HostFs& fs = this->fs();
  // The calls below must open nothing, or this number could become valid again halfway through the
  // list.
  const int bad = this->ClosedDescriptor();
  uint8_t buffer[4];
  EXPECT_EQ(fs.Read(bad, buffer).error(), EBADF);
  EXPECT_EQ(fs.Write(bad, Bytes("x")).error(), EBADF);
  EXPECT_EQ(fs.Seek(bad, 0, SEEK_SET).error(), EBADF);
  EXPECT_EQ(fs.Sync(bad).error(), EBADF);
  EXPECT_EQ(fs.Close(bad).error(), EBADF);
  EXPECT_EQ(fs.FileStat(bad).error(), EBADF);
  EXPECT_EQ(fs.SetModificationTime(bad, 0, 0).error(), EBADF);
  EXPECT_EQ(fs.LockShared(bad).error(), EBADF);
  EXPECT_EQ(fs.LockedByOther(bad).error(), EBADF);
  EXPECT_EQ(fs.Reserve(bad, 0, 1).error(), EBADF);
  EXPECT_EQ(fs.Truncate(bad, 0).error(), EBADF);
  // A number that was never open, next to one that was open once: a host that keeps a table of
  // descriptors has to refuse both.
  EXPECT_EQ(fs.Close(-1).error(), EBADF);
}

TYPED_TEST(HostFsConformance, AccessModeOfTheDescriptorIsEnforced) {
  HostFs& fs = this->fs();
  this->env.File("f", "abc");
  const int reader = this->OpenOrFail("f", kRead);
  const int writer = this->OpenOrFail("f", kWrite);
  uint8_t buffer[4];
  EXPECT_EQ(fs.Write(reader, Bytes("x")).error(), EBADF);
  EXPECT_EQ(fs.Read(writer, buffer).error(), EBADF);
  EXPECT_EQ(fs.LockShared(writer).error(), EBADF) << "a read lock needs read access";
  EXPECT_EQ(fs.Reserve(reader, 0, 10).error(), EBADF) << "reserving needs write access";
  // The errno differs from the other calls here: a descriptor without write access gives EINVAL on
  // a truncation and EBADF on a write or a reservation. A caller cannot test for one value to
  // cover them all.
  EXPECT_EQ(fs.Truncate(reader, 0).error(), EINVAL) << "so does truncating";
  EXPECT_TRUE(fs.LockShared(reader).ok());
  EXPECT_FALSE(fs.LockedByOther(reader).value()) << "the process's own lock never shows";
  EXPECT_TRUE(fs.Close(reader).ok());
  EXPECT_TRUE(fs.Close(writer).ok());
  EXPECT_EQ(this->env.Contents("f"), "abc");
}

TYPED_TEST(HostFsConformance, StatAndFileStatTellTypeSizeTimeModeAndIdentity) {
  HostFs& fs = this->fs();
  this->env.Dir("d");
  this->env.File("d/f", "12345", 0444);
  this->env.File("d/g", "1");
  // Taken before the time is set, and kept as the reference for the identity checks: the
  // descriptor must name the same device and inode, and "d/g" the same device with another inode.
  const HostStat by_path = fs.Stat(this->P("d/f")).value();
  EXPECT_EQ(by_path.type, HostFileType::kRegular);
  EXPECT_EQ(by_path.size, 5u);
  EXPECT_EQ(by_path.mode, 0444u);
  const int fd = this->OpenOrFail("d/f", kRead);
  // The nanoseconds use all nine digits, so a host that rounds to microseconds or to whole seconds
  // shows up in the checks below.
  ASSERT_TRUE(fs.SetModificationTime(fd, 1234567890, 987654321).ok());
  const HostStat by_fd = fs.FileStat(fd).value();
  EXPECT_EQ(by_fd.mtime_seconds, 1234567890);
  EXPECT_EQ(by_fd.mtime_nanoseconds, 987654321u);
  EXPECT_EQ(by_fd.device, by_path.device);
  EXPECT_EQ(by_fd.inode, by_path.inode);
  EXPECT_TRUE(fs.Close(fd).ok());
  const HostStat after = fs.Stat(this->P("d/f")).value();
  EXPECT_EQ(after.mtime_seconds, 1234567890);
  EXPECT_EQ(after.mtime_nanoseconds, 987654321u);

  const HostStat other = fs.Stat(this->P("d/g")).value();
  EXPECT_EQ(other.device, by_path.device);
  EXPECT_NE(other.inode, by_path.inode);
  EXPECT_EQ(fs.Stat(this->P("d")).value().type, HostFileType::kDirectory);
  // Paths are walked step by step, not shortened as text. Cutting "f/.." out first would find the
  // file, but the walk stops at f, which is not a directory. The next line passes through d, which
  // is one, and so arrives.
  EXPECT_EQ(fs.Stat(this->P("d/./f/../f")).error(), ENOTDIR) << "f is no directory to pass";
  EXPECT_EQ(fs.Stat(this->P("d/../d/./f")).value().inode, by_path.inode);
  EXPECT_EQ(fs.Stat(this->P("d/missing")).error(), ENOENT);
  EXPECT_EQ(fs.Stat(this->P("missing/f")).error(), ENOENT);
  EXPECT_EQ(fs.Stat(this->P("d/f/g")).error(), ENOTDIR);
  EXPECT_EQ(fs.Stat(this->P("d/f/")).error(), ENOTDIR);
  EXPECT_EQ(fs.Stat("/").value().type, HostFileType::kDirectory);
}

TYPED_TEST(HostFsConformance, HardLinksShareOneIdentityAndOneContent) {
  HostFs& fs = this->fs();
  this->env.File("a", "shared");
  this->env.HardLink("a", "b");
  const HostStat a = fs.Stat(this->P("a")).value();
  const HostStat b = fs.Stat(this->P("b")).value();
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.inode, b.inode);
  // The write goes in through one name and is read back through the other: "shared" becomes
  // "Shared" under "a" although only "b" was opened.
  const int fd = this->OpenOrFail("b", kWrite);
  EXPECT_EQ(fs.Write(fd, Bytes("S")).value(), 1u);
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(this->env.Contents("a"), "Shared");

  // A rename between two names of one file does nothing, and succeeds.
  EXPECT_TRUE(fs.Rename(this->P("a"), this->P("b"), true).ok());
  EXPECT_TRUE(this->env.Contents("a").has_value());
  EXPECT_TRUE(this->env.Contents("b").has_value());
  // Without leave to replace, a name that exists is refused first, even when both names lead to
  // the same file and the replacing rename just above had nothing to do.
  EXPECT_EQ(fs.Rename(this->P("a"), this->P("b"), false).error(), EEXIST);

  EXPECT_TRUE(fs.Unlink(this->P("a")).ok());
  EXPECT_EQ(this->env.Contents("b"), "Shared") << "the other name keeps the file";
}

TYPED_TEST(HostFsConformance, ListDirGivesEveryEntryWithItsTypeAndNoDots) {
  HostFs& fs = this->fs();
  // "d" is not made separately: the environments' Dir is expected to create the parents too.
  this->env.Dir("d/sub");
  this->env.File("d/A.ZIP", "1");
  this->env.File("d/b.zip", "2");
  this->env.File("d/Long name.zip", "3");
  auto list = fs.ListDir(this->P("d"));
  ASSERT_TRUE(list.ok());
  std::vector<std::pair<std::string, HostFileType>> got;
  for (const HostDirEntry& e : list.value()) got.emplace_back(e.name, e.type);
  // A directory gives its entries in no promised order, so they are sorted before comparing. The
  // sort is by byte value, capitals ahead of small letters, and the wanted list has to be written
  // in that order: "Long name.zip" before "b.zip".
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, HostFileType>> want = {
      {"A.ZIP", HostFileType::kRegular},
      {"Long name.zip", HostFileType::kRegular},
      {"b.zip", HostFileType::kRegular},
      {"sub", HostFileType::kDirectory},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(fs.ListDir(this->P("d/sub")).value().empty());
  EXPECT_EQ(fs.ListDir(this->P("missing")).error(), ENOENT);
  EXPECT_EQ(fs.ListDir(this->P("d/A.ZIP")).error(), ENOTDIR);
}

TYPED_TEST(HostFsConformance, UnlinkAndMakeDir) {
  HostFs& fs = this->fs();
  this->env.Dir("d");
  this->env.File("d/f", "x");
  // The errno Linux gives for unlinking a directory; POSIX names EPERM here. The fake follows
  // Linux.
  EXPECT_EQ(fs.Unlink(this->P("d")).error(), EISDIR);
  EXPECT_EQ(fs.Unlink(this->P("d/missing")).error(), ENOENT);
  EXPECT_EQ(fs.Unlink(this->P("missing/f")).error(), ENOENT);
  EXPECT_EQ(fs.Unlink(this->P("d/f/x")).error(), ENOTDIR);

  // An open file outlives its name.
  const int fd = this->OpenOrFail("d/f", kRead);
  // The name goes while the descriptor is still open. The file itself lasts until its last
  // descriptor is closed, so the read below still finds its one byte.
  EXPECT_TRUE(fs.Unlink(this->P("d/f")).ok());
  EXPECT_EQ(fs.Stat(this->P("d/f")).error(), ENOENT);
  EXPECT_EQ(this->ReadAll(fd), "x");
  EXPECT_TRUE(fs.Close(fd).ok());

  EXPECT_TRUE(fs.MakeDir(this->P("d/new"), 0750).ok());
  EXPECT_EQ(fs.Stat(this->P("d/new")).value().type, HostFileType::kDirectory);
  EXPECT_EQ(fs.Stat(this->P("d/new")).value().mode, 0750u);
  this->env.File("d/file", "");
  // A name that is taken gives EEXIST whether a directory or a plain file holds it, so this errno
  // alone does not tell a caller that the directory it wanted is there.
  EXPECT_EQ(fs.MakeDir(this->P("d/new"), 0755).error(), EEXIST);
  EXPECT_EQ(fs.MakeDir(this->P("d/file"), 0755).error(), EEXIST);
  EXPECT_EQ(fs.MakeDir(this->P("d/missing/new"), 0755).error(), ENOENT);
  EXPECT_EQ(fs.MakeDir(this->P("d/file/new"), 0755).error(), ENOTDIR);
}

TYPED_TEST(HostFsConformance, RenameReplacesOrRefusesAsAsked) {
  HostFs& fs = this->fs();
  this->env.File("src", "source");
  this->env.File("dst", "target");
  // A refused rename must leave both files as they were, which the next two lines check before the
  // same pair is renamed with replacing allowed.
  EXPECT_EQ(fs.Rename(this->P("src"), this->P("dst"), false).error(), EEXIST);
  EXPECT_EQ(this->env.Contents("src"), "source");
  EXPECT_EQ(this->env.Contents("dst"), "target");

  EXPECT_TRUE(fs.Rename(this->P("src"), this->P("dst"), true).ok());
  EXPECT_FALSE(this->env.Contents("src").has_value());
  EXPECT_EQ(this->env.Contents("dst"), "source");

  EXPECT_TRUE(fs.Rename(this->P("dst"), this->P("fresh"), false).ok());
  EXPECT_EQ(this->env.Contents("fresh"), "source");
  // Renaming a file onto itself succeeds when replacing is allowed and must not lose the file.
  // With replacing refused, the name counts as taken by the file itself, so the same call answers
  // EEXIST.
  EXPECT_TRUE(fs.Rename(this->P("fresh"), this->P("fresh"), true).ok());
  EXPECT_EQ(this->env.Contents("fresh"), "source");
  EXPECT_EQ(fs.Rename(this->P("fresh"), this->P("fresh"), false).error(), EEXIST);

  EXPECT_EQ(fs.Rename(this->P("missing"), this->P("x"), true).error(), ENOENT);
  EXPECT_EQ(fs.Rename(this->P("fresh"), this->P("missing/x"), true).error(), ENOENT);
  // The target lies below a plain file, so the walk to it fails with ENOTDIR; in the line above,
  // the parent is missing altogether and the answer is ENOENT.
  EXPECT_EQ(fs.Rename(this->P("fresh"), this->P("fresh/x"), true).error(), ENOTDIR);
  EXPECT_EQ(this->env.Contents("fresh"), "source");
}

TYPED_TEST(HostFsConformance, RenameOfDirectories) {
  HostFs& fs = this->fs();
  this->env.Dir("a/inner");
  this->env.File("a/inner/f", "deep");
  this->env.Dir("empty");
  this->env.Dir("full");
  this->env.File("full/g", "");
  this->env.File("file", "");
  // A directory replaces only a directory, and a file only something that is not one; the errno
  // tells what the target is. A directory with entries is not replaced, and a directory cannot
  // move into its own subtree. These four refusals must change nothing, since the successful
  // renames below start from the same tree.
  EXPECT_EQ(fs.Rename(this->P("a"), this->P("file"), true).error(), ENOTDIR);
  EXPECT_EQ(fs.Rename(this->P("file"), this->P("empty"), true).error(), EISDIR);
  EXPECT_EQ(fs.Rename(this->P("a"), this->P("full"), true).error(), ENOTEMPTY);
  EXPECT_EQ(fs.Rename(this->P("a"), this->P("a/inner/a"), true).error(), EINVAL);
  EXPECT_TRUE(fs.Rename(this->P("a"), this->P("empty"), true).ok()) << "an empty one is replaced";
  EXPECT_EQ(this->env.Contents("empty/inner/f"), "deep");
  // By now "empty" is the name of the tree that was "a". It moves to a new name inside "full", and
  // the file two levels down has to come along with it.
  EXPECT_TRUE(fs.Rename(this->P("empty"), this->P("full/moved"), false).ok());
  EXPECT_EQ(this->env.Contents("full/moved/inner/f"), "deep");
}

TYPED_TEST(HostFsConformance, SyncAndSyncDir) {
  HostFs& fs = this->fs();
  this->env.Dir("d");
  this->env.File("d/f", "");
  const int fd = this->OpenOrFail("d/f", kWrite);
  EXPECT_EQ(fs.Write(fd, Bytes("committed")).value(), 9u);
  EXPECT_TRUE(fs.Sync(fd).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  // Syncing a file commits its bytes but does not promise that its name is on the disk. The
  // directory's entries are committed by this separate call, which takes a path and so answers the
  // errors of a path.
  EXPECT_TRUE(fs.SyncDir(this->P("d")).ok());
  EXPECT_EQ(fs.SyncDir(this->P("missing")).error(), ENOENT);
  EXPECT_EQ(fs.SyncDir(this->P("d/f")).error(), ENOTDIR);
}

TYPED_TEST(HostFsConformance, WorkingDirectoryIsAnExistingAbsoluteDirectory) {
  const std::string cwd = this->fs().WorkingDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd[0], '/');
  // The value differs between the hosts and between machines, so only its form is checked:
  // absolute, and leading to a directory the same host can find.
  EXPECT_EQ(this->fs().Stat(cwd).value().type, HostFileType::kDirectory);
}

TYPED_TEST(HostFsConformance, AFullDiskStoresWhatFitsThenAnswersEnospc) {
  // A value here is the reason the small disk could not be set up, for example for lack of rights,
  // and the test is then skipped instead of failing.
  if (auto why = this->env.SmallDisk("small", 64 * 1024)) GTEST_SKIP() << *why;
  HostFs& fs = this->fs();
  const int fd = this->OpenOrFail("small/big", kWrite | kCreate);
  ASSERT_GE(fd, 0);
  // Twice the size of the disk, so it cannot fit. How much does fit depends on what the file
  // system keeps for itself, which is why the checks below ask for more than nothing and less than
  // everything instead of an exact count.
  const std::string chunk(128 * 1024, 'z');
  auto first = fs.Write(fd, Bytes(chunk));
  ASSERT_TRUE(first.ok()) << "a partial write is no error; errno " << first.error();
  EXPECT_GT(first.value(), 0u);
  EXPECT_LT(first.value(), chunk.size());
  EXPECT_EQ(fs.FileStat(fd).value().size, first.value()) << "the count is what was stored";
  // Nothing of this write can be stored, so there is no partial count to give and the error
  // appears. A caller sees ENOSPC one write later than the disk became full.
  EXPECT_EQ(fs.Write(fd, Bytes("more")).error(), ENOSPC);
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(this->env.Contents("small/big")->size(), first.value());

  // A disk of its own is a device of its own: no rename across it.
  EXPECT_NE(fs.Stat(this->P("small/big")).value().device, fs.Stat(this->P("")).value().device);
  this->env.File("outside", "o");
  EXPECT_EQ(fs.Rename(this->P("outside"), this->P("small/outside"), true).error(), EXDEV);
}

// Space reserved ahead of the writes keeps the size as it is, takes the
// space from the disk (a reservation that does not fit takes none), lets
// the writes into it store everything, and comes back with a truncation.
TYPED_TEST(HostFsConformance, ReservedSpaceIsTakenKeptAndGivenBack) {
  // The disk is 16 pages, and the sizes below are whole pages except the single byte that must not
  // fit. The counts therefore come out exactly on a file system that hands out space a page at a
  // time.
  constexpr uint64_t kDisk = 64 * 1024;
  constexpr uint64_t kPage = 4096;
  if (auto why = this->env.SmallDisk("small", kDisk)) GTEST_SKIP() << *why;
  HostFs& fs = this->fs();
  const int fd = this->OpenOrFail("small/f", kRead | kWrite | kCreate);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(fs.Write(fd, Bytes(std::string(kPage, 'a'))).ok());

  // A quarter of the disk past the end: the size stays.
  ASSERT_TRUE(fs.Reserve(fd, kPage, 4 * kPage).ok());
  EXPECT_EQ(fs.FileStat(fd).value().size, kPage);
  // More than is left reserves nothing.
  EXPECT_EQ(fs.Reserve(fd, 5 * kPage, kDisk).error(), ENOSPC);
  // A reservation of no length is refused as a bad argument, even though it would need no space.
  EXPECT_EQ(fs.Reserve(fd, 0, 0).error(), EINVAL);

  // A second file finds only what the reservation left.
  const int other = this->OpenOrFail("small/g", kWrite | kCreate);
  ASSERT_GE(other, 0);
  const std::string all(kDisk, 'b');
  auto stored = fs.Write(other, Bytes(all));
  ASSERT_TRUE(stored.ok()) << stored.error();
  // One page written and four reserved leave 11 of the 16 pages, which is 45056 bytes. Had the
  // refused reservation above taken anything, less would fit.
  EXPECT_EQ(stored.value(), kDisk - 5 * kPage);
  // The reserved range itself takes its writes in full.
  auto into = fs.Write(fd, Bytes(std::string(4 * kPage, 'c')));
  ASSERT_TRUE(into.ok()) << into.error();
  // The position stood at 4096 after the first write, so these four pages fill exactly the
  // reserved range, although the disk has nothing free. The single byte after them falls outside
  // it and finds no space.
  EXPECT_EQ(into.value(), 4 * kPage);
  EXPECT_EQ(fs.Write(fd, Bytes("d")).error(), ENOSPC);

  // Reserved and unused, then given back by a truncation to the size.
  ASSERT_TRUE(fs.Truncate(other, 0).ok());
  // Truncating does not move the position, which is still at 45056. Without this seek the next
  // write would start there and leave a gap in front.
  ASSERT_TRUE(fs.Seek(other, 0, SEEK_SET).ok());
  // Reserves pages 5 to 8 of the file, which brings it to nine pages, while its size stays at
  // five. The truncation to that same size leaves the length alone but must release the four
  // unused pages: the second file then stores 11 pages again, where only 7 would fit if they were
  // still held.
  ASSERT_TRUE(fs.Reserve(fd, 5 * kPage, 4 * kPage).ok());
  ASSERT_TRUE(fs.Truncate(fd, 5 * kPage).ok());
  EXPECT_EQ(fs.FileStat(fd).value().size, 5 * kPage);
  stored = fs.Write(other, Bytes(all));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored.value(), kDisk - 5 * kPage);
  EXPECT_TRUE(fs.Close(other).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_EQ(this->env.Contents("small/f"), std::string(kPage, 'a') + std::string(4 * kPage, 'c'));
}

TYPED_TEST(HostFsConformance, AReadOnlyMountAnswersErofsToEveryChange) {
  HostFs& fs = this->fs();
  // The contents have to be made before the mount turns read-only, since afterwards no change is
  // possible through it.
  this->env.Dir("ro/sub");
  this->env.File("ro/f", "kept");
  if (auto why = this->env.ReadOnly("ro")) GTEST_SKIP() << *why;
  EXPECT_EQ(fs.Open(this->P("ro/f"), kWrite, 0).error(), EROFS);
  // Asking to truncate is a change to the file even when the descriptor would only read, so it is
  // refused as a write is.
  EXPECT_EQ(fs.Open(this->P("ro/f"), kRead | kTruncate, 0).error(), EROFS);
  EXPECT_EQ(fs.Open(this->P("ro/new"), kWrite | kCreate, 0644).error(), EROFS);
  // The name is looked up before the mount is considered, so an exclusive create of an existing
  // file says EEXIST; so does MakeDir over "ro/sub" below. Only a create that would really add
  // something gets as far as EROFS.
  EXPECT_EQ(fs.Open(this->P("ro/f"), kWrite | kCreate | kExclusive, 0644).error(), EEXIST);
  auto existing = fs.Open(this->P("ro/f"), kRead | kCreate, 0644);
  EXPECT_TRUE(existing.ok()) << "kCreate of an existing file only reads; errno "
                             << existing.error();
  if (existing.ok()) {
    EXPECT_TRUE(fs.Close(existing.value()).ok());
  }
  EXPECT_EQ(fs.Unlink(this->P("ro/f")).error(), EROFS);
  // Here the order is the other way round: the read-only mount is noticed before the missing name,
  // so the answer is EROFS and not ENOENT.
  EXPECT_EQ(fs.Unlink(this->P("ro/missing")).error(), EROFS);
  EXPECT_EQ(fs.MakeDir(this->P("ro/newdir"), 0755).error(), EROFS);
  EXPECT_EQ(fs.MakeDir(this->P("ro/sub"), 0755).error(), EEXIST);
  EXPECT_EQ(fs.Rename(this->P("ro/f"), this->P("ro/g"), true).error(), EROFS);
  EXPECT_EQ(fs.Rename(this->P("ro/f"), this->P("ro/g"), false).error(), EROFS);

  // Reading, locking and syncing what was only read still work.
  const int fd = this->OpenOrFail("ro/f", kRead);
  EXPECT_EQ(this->ReadAll(fd), "kept");
  // A shared lock needs only read access and changes nothing in the file, so a read-only mount
  // does not stand in its way. Setting the time, on the next line, is a change and is refused.
  EXPECT_TRUE(fs.LockShared(fd).ok());
  EXPECT_EQ(fs.SetModificationTime(fd, 1000000000, 0).error(), EROFS);
  EXPECT_TRUE(fs.Sync(fd).ok());
  EXPECT_TRUE(fs.Close(fd).ok());
  EXPECT_TRUE(fs.SyncDir(this->P("ro")).ok());
  EXPECT_EQ(this->env.Contents("ro/f"), "kept");
}

TYPED_TEST(HostFsConformance, LocksOfAnotherProcess) {
  HostFs& fs = this->fs();
  this->env.File("free", "1");
  this->env.File("read-locked", "2");
  this->env.File("write-locked", "3");
  std::optional<std::string> why = this->env.ForeignLock("read-locked", Lock::kRead);
  // The second lock is arranged only if the first was, so the reason for skipping is that of the
  // first arrangement that did not work.
  if (!why) why = this->env.ForeignLock("write-locked", Lock::kWrite);
  if (why) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    bool locked;
    bool shared_ok;
  };
  // Being locked and refusing a shared lock are different things. A read lock of another process
  // shows as locked but still lets this process share it; a write lock shows as locked and keeps
  // others out.
  const Case cases[] = {
      {"free", false, true},
      {"read-locked", true, true},
      {"write-locked", true, false},
  };
  for (const Case& c : cases) {
    const int fd = this->OpenOrFail(c.name, kRead);
    // Asked before this process locks anything, so the answer rests on the other process's lock
    // alone.
    EXPECT_EQ(fs.LockedByOther(fd).value(), c.locked) << c.name;
    const HostStatus shared = fs.LockShared(fd);
    if (c.shared_ok) {
      EXPECT_TRUE(shared.ok()) << c.name << ": errno " << shared.error();
    } else {
      // POSIX allows either errno for a lock that another process holds, so code that looks for
      // only one of them would be tied to one system.
      EXPECT_TRUE(shared.error() == EAGAIN || shared.error() == EACCES)
          << c.name << ": errno " << shared.error();
    }
    EXPECT_TRUE(fs.Close(fd).ok());
  }
}

TYPED_TEST(HostFsConformance, AReadLeaseIsGrantedOnlyWhileNoProcessWrites) {
  HostFs& fs = this->fs();
  this->env.File("free", "1");
  this->env.File("written", "2");
  this->env.Dir("dir");
  if (auto why = this->env.ForeignWriter("written")) GTEST_SKIP() << *why;

  const int free = this->OpenOrFail("free", kRead);
  auto lease = fs.TakeReadLease(free);
  ASSERT_TRUE(lease.ok()) << "errno " << lease.error();
  // The lease hands back a pointer to a flag, which is 0 while the lease is unbroken. The next
  // test watches it change when a writer comes.
  EXPECT_EQ(*lease.value(), 0);
  EXPECT_TRUE(fs.Close(free).ok());

  const int written = this->OpenOrFail("written", kRead);
  // A read lease promises that nobody is writing, so it cannot be given while another process
  // already has the file open for writing. The answer is EAGAIN: the same request may succeed
  // later.
  EXPECT_EQ(fs.TakeReadLease(written).error(), EAGAIN) << "open for writing by another process";
  EXPECT_TRUE(fs.Close(written).ok());

  // This process's own writer counts as well.
  const int writer = this->OpenOrFail("free", kWrite);
  const int reader = this->OpenOrFail("free", kRead);
  // The reader itself is blameless; it is the other descriptor, open for writing on the same file,
  // that prevents the lease. The writer is refused as well when it asks.
  EXPECT_EQ(fs.TakeReadLease(reader).error(), EAGAIN);
  EXPECT_EQ(fs.TakeReadLease(writer).error(), EAGAIN) << "a descriptor open for writing";
  EXPECT_TRUE(fs.Close(reader).ok());
  EXPECT_TRUE(fs.Close(writer).ok());

  const int dir = this->OpenOrFail("dir", kRead);
  EXPECT_EQ(fs.TakeReadLease(dir).error(), EINVAL) << "no lease on a directory";
  EXPECT_TRUE(fs.Close(dir).ok());
}

TYPED_TEST(HostFsConformance, AWriterBreaksALeaseWhichIsGivenUpAtOnce) {
  HostFs& fs = this->fs();
  this->env.File("f", "archive");
  const int fd = this->OpenOrFail("f", kRead);
  auto lease = fs.TakeReadLease(fd);
  ASSERT_TRUE(lease.ok()) << "errno " << lease.error();
  // The test makes no call on the host between the writer's arrival and this answer, so the host
  // has to hear of the break and give up the lease by itself. The flag is read only afterwards,
  // when the writer has come and gone.
  EXPECT_TRUE(this->env.WriterCameQuickly("f"));
  EXPECT_NE(*lease.value(), 0) << "the break is told";
  // Given up, the lease no longer keeps anyone waiting.
  EXPECT_TRUE(this->env.WriterCameQuickly("f"));
  EXPECT_TRUE(fs.Close(fd).ok());

  // A writer of this process breaks the lease too, without waiting.
  const int again = this->OpenOrFail("f", kRead);
  auto second = fs.TakeReadLease(again);
  ASSERT_TRUE(second.ok()) << "errno " << second.error();
  // The process opening for writing is the one that holds the lease. If this open waited for the
  // lease to go, it would be waiting for itself. The flag must be set by the time the open
  // returns, which is why it is checked before the writer is closed.
  const int writer = this->OpenOrFail("f", kWrite);
  EXPECT_NE(*second.value(), 0);
  EXPECT_TRUE(fs.Close(writer).ok());
  EXPECT_TRUE(fs.Close(again).ok());
}

TYPED_TEST(HostFsConformance, ModeAndOwnerOfAnOpenFile) {
  HostFs& fs = this->fs();
  const int fd = this->OpenOrFail("f", kRead | kWrite | kCreate | kExclusive, 0600);
  // Exactly as given: no umask.
  ASSERT_TRUE(fs.SetMode(fd, 0664).ok());
  // Under a umask of 022 the mode would have come out as 0644. The write bit for the group shows
  // that SetMode takes the value as it is, unlike the mode given to Open.
  EXPECT_EQ(fs.FileStat(fd).value().mode, 0664u);
  ASSERT_TRUE(fs.SetMode(fd, 0400).ok());
  EXPECT_EQ(fs.Stat(this->P("f")).value().mode, 0400u);
  const HostStat before = fs.FileStat(fd).value();
  // Keeping the owner and the group is always allowed.
  EXPECT_TRUE(fs.SetOwner(fd, std::nullopt, before.gid).ok());
  // Giving a file to another user takes root's rights on the real host. The fake reports that it
  // runs as root, so there this part is not left out.
  if (this->env.IsRoot()) {
    ASSERT_TRUE(fs.SetOwner(fd, 1234, 5678).ok());
    const HostStat after = fs.FileStat(fd).value();
    EXPECT_EQ(after.uid, 1234u);
    EXPECT_EQ(after.gid, 5678u);
    // Compares seconds first and nanoseconds only when the seconds are equal. An equal time is
    // accepted, because two changes close together can get the same time stamp from the clock.
    EXPECT_TRUE(after.ctime_seconds > before.ctime_seconds ||
                (after.ctime_seconds == before.ctime_seconds &&
                 after.ctime_nanoseconds >= before.ctime_nanoseconds));
  }
  EXPECT_TRUE(fs.Close(fd).ok());
  const int bad = this->ClosedDescriptor();
  EXPECT_EQ(fs.SetMode(bad, 0644).error(), EBADF);
  EXPECT_EQ(fs.SetOwner(bad, std::nullopt, 0).error(), EBADF);
}

TYPED_TEST(HostFsConformance, NamesRelativeToAnOpenDirectoryStayInIt) {
  HostFs& fs = this->fs();
  this->env.Dir("out");
  this->env.File("a-file", "x");
  // The descriptor stands for the directory itself and not for its path, which the rest of the
  // test depends on. A missing path and a plain file are refused here, before any name is looked
  // up in it.
  auto dir = fs.OpenDirectory(this->P("out"));
  ASSERT_TRUE(dir.ok()) << "errno " << dir.error();
  EXPECT_EQ(fs.OpenDirectory(this->P("missing")).error(), ENOENT);
  EXPECT_EQ(fs.OpenDirectory(this->P("a-file")).error(), ENOTDIR);

  auto made = fs.OpenAt(dir.value(), "A.$00", kRead | kWrite | kCreate | kExclusive, 0600);
  ASSERT_TRUE(made.ok()) << "errno " << made.error();
  ASSERT_EQ(fs.Write(made.value(), Bytes("copy")).value(), 4u);
  EXPECT_EQ(fs.OpenAt(dir.value(), "A.$00", kRead | kWrite | kCreate | kExclusive, 0600).error(),
            EEXIST);
  EXPECT_TRUE(fs.Close(made.value()).ok());

  // The directory's path now leads elsewhere: the names stay where they are.
  ASSERT_TRUE(fs.Rename(this->P("out"), this->P("old"), false).ok());
  // A new, empty directory takes over the old path. A host that remembered the path of the
  // descriptor would now look in here and miss the file; one that holds the directory finds its 4
  // bytes under "old".
  ASSERT_TRUE(fs.MakeDir(this->P("out"), 0755).ok());
  EXPECT_EQ(fs.StatAt(dir.value(), "A.$00").value().size, 4u);
  EXPECT_EQ(fs.StatAt(dir.value(), "missing").error(), ENOENT);
  this->env.File("old/A.ZIP", "older");
  // Both names are looked up in the one directory of the descriptor. As with Rename, a taken name
  // is refused unless replacing is allowed, so "older" survives this call and gives way to "copy"
  // in the next.
  EXPECT_EQ(fs.RenameAt(dir.value(), "A.$00", "A.ZIP", false).error(), EEXIST);
  ASSERT_TRUE(fs.RenameAt(dir.value(), "A.$00", "A.ZIP", true).ok());
  EXPECT_EQ(this->env.Contents("old/A.ZIP"), "copy");
  // The rename above used up the old name, so nothing is left to move.
  EXPECT_EQ(fs.RenameAt(dir.value(), "A.$00", "B.ZIP", true).error(), ENOENT);
  auto reopened = fs.OpenAt(dir.value(), "A.ZIP", kRead, 0);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(this->ReadAll(reopened.value()), "copy");
  EXPECT_TRUE(fs.Close(reopened.value()).ok());
  EXPECT_TRUE(fs.Sync(dir.value()).ok()) << "a directory's entries are committed";
  ASSERT_TRUE(fs.UnlinkAt(dir.value(), "A.ZIP").ok());
  EXPECT_EQ(fs.UnlinkAt(dir.value(), "A.ZIP").error(), ENOENT);
  EXPECT_FALSE(this->env.Contents("old/A.ZIP"));
  // Nothing made through the descriptor has landed in the directory that now has the old path.
  EXPECT_EQ(fs.ListDir(this->P("out")).value().size(), 0u);
  EXPECT_TRUE(fs.Close(dir.value()).ok());
  const int bad = this->ClosedDescriptor();
  EXPECT_EQ(fs.OpenAt(bad, "x", kRead, 0).error(), EBADF);
  EXPECT_EQ(fs.UnlinkAt(bad, "x").error(), EBADF);
}

// ---- Both hosts side by side: random calls over a few names, each answered
// by both, compared answer for answer.

class Differential {
 public:
  // The seed alone fixes the sequence of draws, so the seed in a failure message brings the same
  // calls back in the same build.
  explicit Differential(uint32_t seed) : random_(seed) {}

  /// One random call on both hosts; false (with `why`) when they differ.
  bool Step(std::string* why) {
    std::string real_answer;
    std::string fake_answer;
    std::string call;
    // Picks 0 and 1 both open a file, so opening comes up twice as often as the other calls and
    // keeps descriptors around for those that need one. Both names are drawn even when the call
    // uses neither.
    const unsigned pick = Below(14);
    const std::string a = Name();
    const std::string b = Name();
    switch (pick) {
      case 0:
      case 1: {
        static constexpr unsigned kFlags[] = {kRead,
                                              kWrite,
                                              kRead | kWrite,
                                              kWrite | kCreate,
                                              kRead | kWrite | kCreate | kTruncate,
                                              kWrite | kCreate | kExclusive,
                                              kRead | kCreate};
        const unsigned flags = kFlags[Below(std::size(kFlags))];
        call = "Open " + a + " " + std::to_string(flags);
        auto r = real_.fs().Open(real_.Path(a), flags, 0644);
        auto f = fake_.fs().Open(fake_.Path(a), flags, 0644);
        // The two hosts may hand out different numbers, so a success is compared as the word "fd"
        // and not by its value.
        real_answer = r.ok() ? "fd" : Errno(r.error());
        fake_answer = f.ok() ? "fd" : Errno(f.error());
        if (r.ok()) real_fds_.push_back(r.value());
        if (f.ok()) fake_fds_.push_back(f.value());
        // One host opened the file and the other did not, so the extra descriptor is closed and
        // dropped. The answers differ in that case, and the step still ends as a failure.
        if (r.ok() != f.ok()) {
          // Keep the two lists in step.
          if (r.ok()) static_cast<void>(real_.fs().Close(real_fds_.back())), real_fds_.pop_back();
          if (f.ok()) static_cast<void>(fake_.fs().Close(fake_fds_.back())), fake_fds_.pop_back();
        }
        break;
      }
      case 2: {
        // With nothing open there is no descriptor to try. The step then counts as agreement and
        // leaves no line in the log.
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        // Lengths run from 0 to 39, so reads into an empty buffer are compared too.
        const size_t n = Below(40);
        call = "Read #" + std::to_string(i) + " " + std::to_string(n);
        std::vector<uint8_t> rb(n), fb(n);
        auto r = real_.fs().Read(real_fds_[i], rb);
        auto f = fake_.fs().Read(fake_fds_[i], fb);
        // Only the bytes the host says it read are compared, not the rest of the buffer. The count
        // is covered as well, since it is the length of this string.
        real_answer = r.ok() ? std::string(rb.begin(), rb.begin() + static_cast<long>(r.value()))
                             : Errno(r.error());
        fake_answer = f.ok() ? std::string(fb.begin(), fb.begin() + static_cast<long>(f.value()))
                             : Errno(f.error());
        break;
      }
      case 3: {
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        // A run of 0 to 29 equal letters. Different writes mostly use different letters, so a read
        // that finds the wrong bytes can be told apart in the log.
        const std::string data(Below(30), static_cast<char>('a' + Below(26)));
        call = "Write #" + std::to_string(i) + " " + data;
        auto r = real_.fs().Write(real_fds_[i], Bytes(data));
        auto f = fake_.fs().Write(fake_fds_[i], Bytes(data));
        real_answer = r.ok() ? std::to_string(r.value()) : Errno(r.error());
        fake_answer = f.ok() ? std::to_string(f.value()) : Errno(f.error());
        break;
      }
      case 4: {
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        // How a directory seeks is each file system's own (ext4 and tmpfs
        // differ), and nothing above seeks one.
        if (real_.fs().FileStat(real_fds_[i]).value().type == HostFileType::kDirectory) {
          return true;
        }
        const int whence = static_cast<int>(Below(3));
        // Offsets run from -20 to 39, so positions before the start and past the end both come up.
        // A draw of 5 gives -15, which both hosts must refuse when it is counted from the start.
        const int64_t offset = static_cast<int64_t>(Below(60)) - 20;
        call = "Seek #" + std::to_string(i) + " " + std::to_string(offset) + " " +
               std::to_string(whence);
        auto r = real_.fs().Seek(real_fds_[i], offset, whence);
        auto f = fake_.fs().Seek(fake_fds_[i], offset, whence);
        real_answer = r.ok() ? std::to_string(r.value()) : Errno(r.error());
        fake_answer = f.ok() ? std::to_string(f.value()) : Errno(f.error());
        break;
      }
      case 5: {
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        call = "Close #" + std::to_string(i);
        // A status has error 0 when it succeeded, which Errno turns into "ok"; the calls below
        // that return only a status are compared the same way.
        real_answer = Errno(real_.fs().Close(real_fds_[i]).error());
        fake_answer = Errno(fake_.fs().Close(fake_fds_[i]).error());
        // The same index leaves both lists, so the entries behind it move down together and still
        // belong in pairs.
        real_fds_.erase(real_fds_.begin() + static_cast<long>(i));
        fake_fds_.erase(fake_fds_.begin() + static_cast<long>(i));
        break;
      }
      case 6: {
        call = "Stat " + a;
        real_answer = Describe(real_.fs().Stat(real_.Path(a)));
        fake_answer = Describe(fake_.fs().Stat(fake_.Path(a)));
        break;
      }
      case 7: {
        call = "ListDir " + a;
        real_answer = Describe(real_.fs().ListDir(real_.Path(a)));
        fake_answer = Describe(fake_.fs().ListDir(fake_.Path(a)));
        break;
      }
      case 8: {
        call = "Unlink " + a;
        real_answer = Errno(real_.fs().Unlink(real_.Path(a)).error());
        fake_answer = Errno(fake_.fs().Unlink(fake_.Path(a)).error());
        break;
      }
      case 9: {
        call = "MakeDir " + a;
        real_answer = Errno(real_.fs().MakeDir(real_.Path(a), 0755).error());
        fake_answer = Errno(fake_.fs().MakeDir(fake_.Path(a), 0755).error());
        break;
      }
      case 10: {
        // Drawn once and passed to both hosts. The two names may be equal or lie one inside the
        // other, so renames onto themselves and into their own subtree occur as well.
        const bool replace = Below(2) == 1;
        call = "Rename " + a + " " + b + (replace ? " replace" : "");
        real_answer = Errno(real_.fs().Rename(real_.Path(a), real_.Path(b), replace).error());
        fake_answer = Errno(fake_.fs().Rename(fake_.Path(a), fake_.Path(b), replace).error());
        break;
      }
      case 11: {
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        call = "FileStat #" + std::to_string(i);
        real_answer = Describe(real_.fs().FileStat(real_fds_[i]));
        fake_answer = Describe(fake_.fs().FileStat(fake_fds_[i]));
        break;
      }
      case 12: {
        call = "SyncDir " + a;
        real_answer = Errno(real_.fs().SyncDir(real_.Path(a)).error());
        fake_answer = Errno(fake_.fs().SyncDir(fake_.Path(a)).error());
        break;
      }
      case 13: {
        if (real_fds_.empty()) return true;
        const size_t i = Below(static_cast<unsigned>(real_fds_.size()));
        call = "LockShared #" + std::to_string(i);
        real_answer = Errno(real_.fs().LockShared(real_fds_[i]).error());
        fake_answer = Errno(fake_.fs().LockShared(fake_fds_[i]).error());
        break;
      }
    }
    // Logged before the comparison, so that on a difference the log ends with the call in question
    // and the real host's answer. The whole history is handed back because the difference may come
    // from a state that earlier calls built up.
    log_ += call + " -> " + real_answer + "\n";
    if (real_answer == fake_answer) return true;
    *why = log_ + "the fake answered: " + fake_answer;
    return false;
  }

  // Real descriptors belong to the process and would pile up over the many seeds; those of the
  // fake go away with its object. This body runs before the members are destroyed, so real_ can
  // still close them.
  ~Differential() {
    for (int fd : real_fds_) static_cast<void>(real_.fs().Close(fd));
  }

 private:
  // Gives 0 to n - 1. The limit must not be 0, which would divide by zero, so the calls that pick
  // a descriptor check for an empty list first.
  unsigned Below(size_t n) { return static_cast<unsigned>(random_() % n); }
  std::string Name() {
    // The names are few and overlap on purpose, so that calls meet each other's results. "a" may
    // be a file, a directory or missing, and "a/x" then answers differently each time. The forms
    // with a slash at the end, with "." and with ".." test how each host walks a path.
    static constexpr const char* kNames[] = {"a",   "b",  "d",  "d/a",    "d/e", "d/e/f",
                                             "a/x", "d/", "a/", "d/e/..", "e/f", "b/./a"};
    return kNames[Below(std::size(kNames))];
  }
  static std::string Errno(int error) { return error == 0 ? "ok" : std::strerror(error); }
  static std::string Describe(const HostResult<HostStat>& r) {
    if (!r.ok()) return Errno(r.error());
    const HostStat& s = r.value();
    // A directory's size is the file system's own business.
    const std::string size = s.type == HostFileType::kDirectory ? "-" : std::to_string(s.size);
    // Device, inode, owner and times are left out, because two separate hosts cannot be expected
    // to agree on them.
    return "type " + std::to_string(static_cast<int>(s.type)) + " size " + size + " mode " +
           std::to_string(s.mode);
  }
  static std::string Describe(const HostResult<std::vector<HostDirEntry>>& r) {
    if (!r.ok()) return Errno(r.error());
    std::vector<std::string> names;
    for (const HostDirEntry& e : r.value()) {
      names.push_back(e.name + ":" + std::to_string(static_cast<int>(e.type)));
    }
    // Each host lists in an order of its own, so the entries are sorted before they are joined.
    // The type is part of each entry and is compared along with the name.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += n + " ";
    return "[" + all + "]";
  }

  std::mt19937 random_;
  PosixEnv real_;
  FakeEnv fake_;
  // Entry i here and entry i in fake_fds_ were opened by the same step. The steps look only at
  // this list for its size, so both must grow and shrink together.
  std::vector<int> real_fds_;
  std::vector<int> fake_fds_;
  std::string log_;
};

TEST(HostFsDifferential, TheFakeAnswersRandomCallsAsTheRealHostDoes) {
  // Up to 40 times 300 steps, 12000 in all. Every seed starts with two empty hosts, which keeps
  // the history of a failure at 300 calls or fewer.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Differential both(seed);
    std::string why;
    for (int step = 0; step < 300; ++step) {
      // Stops at the first difference: from there on the two hosts may hold different files, and
      // later answers would say nothing about the calls themselves.
      ASSERT_TRUE(both.Step(&why)) << "seed " << seed << ":\n" << why;
    }
  }
}

}  // namespace
}  // namespace platform
