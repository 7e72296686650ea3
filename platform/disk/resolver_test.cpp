// The resolver on the test host: what a name resolves to for each use, the
// look once more at a name gone, when the resolution epoch moves, the DOS
// names of a listing's entries, and the DOS paths it gives the program's
// front for host directories.
#include "platform/disk/resolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/disk_parts.h"

namespace platform {
namespace {

class ResolverTest : public DiskPartTest {
 protected:
  ResolverTest() {
    fs.AddDir("/d/zips");
    fs.AddDir("/home/user");
    fs.AddFile("/d/zips/game.zip", "archive");
    fs.SetWorkingDirectory("/home/user");
    process.environment["ZSIFT_DRIVE_D"] = "/d";
  }
  Resolver& Start() {
    resolver.emplace(calls);
    return *resolver;
  }
  std::optional<Resolver> resolver;
};

TEST_F(ResolverTest, ANameResolvesOrEndsTheCallWithTheErrorOfItsUse) {
  using Use = Resolver::NameUse;
  struct Case {
    const char* name;
    Use use;
    uint16_t error;
    const char* host_path;  // when it resolves
  };
  const Case cases[] = {
      {"D:\\ZIPS\\GAME.ZIP", Use::kExisting, 0, "/d/zips/game.zip"},
      {"d:/zips/game.zip", Use::kExisting, 0, "/d/zips/game.zip"},
      {"D:\\ZIPS\\NEW.ZIP", Use::kExisting, dos_error::kFileNotFound, nullptr},
      {"D:\\ZIPS\\NEW.ZIP", Use::kCreate, 0, "/d/zips/NEW.ZIP"},
      {"D:\\NONE\\NEW.ZIP", Use::kCreate, dos_error::kPathNotFound, nullptr},
      {"D:\\ZIPS\\GAME.ZIP\\X", Use::kExisting, dos_error::kPathNotFound, nullptr},
      {"Q:\\GAME.ZIP", Use::kExisting, dos_error::kPathNotFound, nullptr},
      {"D:\\ZIPS", Use::kExisting, 0, "/d/zips"},
      {"D:\\", Use::kExisting, dos_error::kAccessDenied, nullptr},
      {"D:\\ZIPS\\..", Use::kCreate, dos_error::kAccessDenied, nullptr},
      {"D:\\ZIPS\\", Use::kExisting, dos_error::kPathNotFound, nullptr},
      {"D:\\ZIPS\\*.ZIP", Use::kExisting, dos_error::kFileNotFound, nullptr},
      {"D:\\ZIPS\\*.ZIP", Use::kCreate, dos_error::kPathNotFound, nullptr},
      {"D:\\ZIPS\\A+B.ZIP", Use::kCreate, dos_error::kPathNotFound, nullptr},
  };
  Resolver& r = Start();
  for (const Case& c : cases) {
    const Resolver::Named named = r.Resolve(c.name, c.use);
    EXPECT_EQ(named.error, c.error) << c.name;
    if (c.host_path != nullptr) {
      EXPECT_EQ(named.where.HostPath(), c.host_path) << c.name;
    }
  }
}

// A call that meets the name gone is made once more with the listings on
// its path dropped, and told that it may not look again.
TEST_F(ResolverTest, ACallThatMeetsANameGoneIsMadeOnceMoreOnFreshListings) {
  Resolver& r = Start();
  ASSERT_EQ(r.Resolve("D:\\ZIPS\\GAME.ZIP", Resolver::NameUse::kExisting).error, 0);
  ASSERT_NE(r.cache().KeptListing("/d/zips"), nullptr);
  std::vector<LookAgain> told;
  const int answer = r.LookingAgainIfGone<int>([&](LookAgain look) -> OrGone<int> {
    told.push_back(look);
    if (look == LookAgain::kMay) return Gone{"/d/zips"};
    EXPECT_EQ(r.cache().KeptListing("/d/zips"), nullptr) << "dropped before the second call";
    EXPECT_EQ(r.cache().KeptListing("/d"), nullptr) << "and the one above it";
    return 7;
  });
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(told, (std::vector<LookAgain>{LookAgain::kMay, LookAgain::kNoMore}));
  told.clear();
  EXPECT_EQ(r.LookingAgainIfGone<int>([&](LookAgain look) -> OrGone<int> {
    told.push_back(look);
    return 1;
  }),
            1);
  EXPECT_EQ(told.size(), 1u) << "an answer is taken as it is";
}

// The epoch moves whenever a name could resolve otherwise: a drive or a
// current directory set, a current directory told anew, a listing taken or
// changed; a resolution through kept listings leaves it.
TEST_F(ResolverTest, TheEpochMovesWithEverythingAResolutionReads) {
  Resolver& r = Start();
  (void)r.Resolve("D:\\ZIPS\\GAME.ZIP", Resolver::NameUse::kExisting);
  uint64_t epoch = r.Epoch();
  auto moved = [&](const char* what) {
    const bool changed = r.Epoch() != epoch;
    epoch = r.Epoch();
    EXPECT_TRUE(changed) << what;
  };
  (void)r.Resolve("D:\\ZIPS\\GAME.ZIP", Resolver::NameUse::kExisting);
  EXPECT_EQ(r.Epoch(), epoch) << "a name found in a kept listing";
  r.SelectDrive(3);
  moved("the current drive");
  r.SelectDrive(3);
  EXPECT_EQ(r.Epoch(), epoch) << "the same drive again";
  ASSERT_TRUE(r.ChangeDir("D:\\ZIPS").ok());
  moved("a current directory");
  ASSERT_EQ(r.CurrentDir(4).value(), "zips");
  moved("a current directory told");
  ASSERT_EQ(r.CurrentDir(4).value(), "zips");
  EXPECT_EQ(r.Epoch(), epoch) << "told as before";
  r.cache().NoteAdded("/d/zips", "NEW.ZIP", HostFileType::kRegular, Validity::kUnchecked);
  moved("a listing changed");
  ASSERT_TRUE(r.MapDrive("/home/user").has_value());
  moved("a drive mapped");
}

// The host names 47h told are taken back as they stand, whatever DOS would
// say of their characters, once they have been told.
TEST_F(ResolverTest, TheNamesOfACurrentDirectoryToldAreTakenBack) {
  fs.AddDir("/home/a+b");
  fs.SetWorkingDirectory("/home/a+b");
  Resolver& r = Start();
  EXPECT_EQ(r.Parse("C:\\home\\a+b").error, dos_error::kPathNotFound) << "not told yet";
  ASSERT_EQ(r.CurrentDir(3).value(), "home\\a+b");
  EXPECT_EQ(r.Parse("C:\\home\\a+b").error, 0);
  Resolution where;
  ASSERT_EQ(r.ResolvePath(r.Parse("C:\\home\\a+b").path, where), 0);
  EXPECT_EQ(where.HostPath(), "/home/a+b");
  EXPECT_EQ(r.Parse("C:\\HOME\\A+B").error, dos_error::kPathNotFound) << "not as told";
}

TEST_F(ResolverTest, AnEntryHasItsHostNameInUpperCaseAsItsDosNameWhereDosCanShowIt) {
  struct Case {
    const char* name;
    bool twin;
    const char* dos;  // none: passed over
  };
  const Case cases[] = {
      {"game.zip", false, "GAME.ZIP"},
      {"GAME.ZIP", false, "GAME.ZIP"},
      {"Readme", false, "README"},
      {"twin.zip", true, nullptr},
      {"my-long-name.zip", false, nullptr},
      {"a b.zip", false, nullptr},
      {"a.b.c", false, nullptr},
      {"archive.zip.part", false, nullptr},
  };
  for (const Case& c : cases) {
    const DirListing::Entry entry{c.name, HostFileType::kRegular, c.twin, false};
    const std::optional<EntryDosName> dos = Resolver::DosNameOf(entry);
    if (c.dos == nullptr) {
      EXPECT_FALSE(dos.has_value()) << c.name;
    } else {
      ASSERT_TRUE(dos.has_value()) << c.name;
      EXPECT_EQ(dos->view(), c.dos);
    }
  }
}

// For the program's front: a host directory's C: path where every name on
// the way is a DOS name that finds it, else a drive whose root it is; a
// drive mapped takes the first letter from Z: down that no setting names;
// a directory made under a DOS path gets the name typed for it.
TEST_F(ResolverTest, HostDirectoriesGetDosPathsDrivesAndTypedNames) {
  fs.AddDir("/srv/my dir");
  fs.AddDir("/srv/in");
  process.environment["ZSIFT_DRIVE_Z"] = "/missing";
  Resolver& r = Start();
  auto dos_path = [&](const std::string& path, size_t room = 13) {
    return r.DosPathOfDirectory(path, *fs.StatOf(path), room);
  };
  EXPECT_EQ(dos_path("/srv/in"), "C:\\SRV\\IN");
  EXPECT_EQ(dos_path("/d"), "C:\\D");
  EXPECT_EQ(dos_path("/d/zips"), "C:\\D\\ZIPS");
  EXPECT_EQ(dos_path("/srv/my dir"), std::nullopt);
  EXPECT_EQ(dos_path("/srv/in", 80), std::nullopt) << "no room left for a file name";
  EXPECT_EQ(r.MapDrive("/srv/my dir"), uint8_t{24}) << "Y:, since a setting names Z:";
  EXPECT_EQ(dos_path("/srv/my dir"), "Y:\\");
  r.KeepTypedName("Y:\\NEW", "New");
  const Resolver::Named named = r.Resolve("Y:\\new", Resolver::NameUse::kCreate);
  ASSERT_EQ(named.error, 0);
  EXPECT_EQ(r.NameToMake(named.where), "New");
  const Resolver::Named other = r.Resolve("Y:\\OTHER", Resolver::NameUse::kCreate);
  EXPECT_EQ(r.NameToMake(other.where), "OTHER");
}

}  // namespace
}  // namespace platform
