// The DOS names of a directory's entries: the short names made of names
// that are not DOS names, their numbers, and the entry a name finds.
#include "platform/disk/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/disk/names.h"

namespace platform {
namespace {

std::string Text(const std::optional<ShownName>& name) {
  return name ? std::string(name->view()) : std::string("(none)");
}

// A directory as a listing has it: the names in the order given, each with
// its type (a regular file unless told), its case-twin mark, and an id that
// is not its index (as a listing's position is not).
class Directory {
 public:
  explicit Directory(std::vector<std::string> names,
                     const std::map<std::string, HostFileType>& types = {})
      : names_(std::move(names)) {
    for (size_t i = 0; i < names_.size(); ++i) {
      const auto type = types.find(names_[i]);
      entries_.push_back(ListedName{names_[i],
                                    type == types.end() ? HostFileType::kRegular : type->second,
                                    false, static_cast<uint32_t>(7 * i + 3)});
    }
    for (ListedName& entry : entries_) {
      for (const ListedName& other : entries_) {
        if (&other != &entry && EqualFolded(entry.name, other.name)) entry.case_twin = true;
      }
    }
  }

  // The entries point into the names held.
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const std::vector<ListedName>& entries() const { return entries_; }
  ShortNames Make(const ShortNames::Earlier& earlier = nullptr) const {
    return ShortNames::Make(entries_, earlier);
  }
  const ListedName& Entry(std::string_view name) const {
    for (const ListedName& entry : entries_) {
      if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "no entry " << name;
    return entries_.front();
  }
  // Each host name with the DOS name it is shown under, "(none)" where it
  // is not shown.
  std::map<std::string, std::string> Shown(const ShortNames& table) const {
    std::map<std::string, std::string> shown;
    for (const ListedName& entry : entries_) {
      shown[std::string(entry.name)] = Text(ShownNameOf(entry, table));
    }
    return shown;
  }
  std::map<std::string, std::string> Shown() const { return Shown(Make()); }
  // The host name of the entry that `wanted` finds, "(none)" where none.
  std::string Chosen(const ShortNames& table, std::string_view wanted) const {
    const std::optional<uint32_t> id = ChooseNamed(entries_, table, wanted);
    if (!id) return "(none)";
    for (const ListedName& entry : entries_) {
      if (entry.id == *id) return std::string(entry.name);
    }
    return "(an id of no entry)";
  }

 private:
  std::vector<std::string> names_;
  std::vector<ListedName> entries_;
};

TEST(MakeShortName, CharactersKeptAndLeftOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my-cool-game-v1.2.zip", "MY-COO~1.ZIP"},  // dots of the base left out
      {"Doom II.zip", "DOOMII~1.ZIP"},            // blanks left out
      {"a b.c d.zip", "ABCD~1.ZIP"},
      {"a+b,c;d=e.zip", "ABCDE~1.ZIP"},  // characters DOS does not allow
      {"x[1]\"2\"<3>|4.zip", "X1234~1.ZIP"},
      {"tab\there.zip", "TABHER~1.ZIP"},  // control characters
      {"{a}(b)!#.txt", "{A}(B)~1.TXT"},   // those DOS allows are kept
      {"$%&'@^_`-x.zip", "$%&'@^~1.ZIP"},
      {"long~name.zip", "LONG~N~1.ZIP"},  // "~" is one of them
      {"README-long-name", "README~1"},   // no dot: no extension
      {"short", "SHORT~1"},
      {"name.", "NAME~1"},  // a dot at the end: no extension, as "NAME." is NAME
      {"a.b.", "AB~1"},
  };
  for (const auto& [host, made] : cases) {
    SCOPED_TRACE(host);
    const std::optional<ShownName> name = MakeShortName(host, 1);
    EXPECT_EQ(Text(name), made);
    EXPECT_TRUE(name && IsValidDosName(name->view()));
  }
}

TEST(MakeShortName, ExtensionForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a long.z", "ALONG~1.Z"},
      {"a long.zi", "ALONG~1.ZI"},
      {"a long.Zip", "ALONG~1.ZIP"},
      {"a long.zipx", "ALONG~1.ZI~"},  // longer than three: never .ZIP
      {"old.zipx", "OLD~1.ZI~"},
      {"a.zip~", "A~1.ZI~"},
      {"a.z p", "A~1.ZP~"},       // three, but one DOS does not allow
      {"a.zi ", "A~1.ZI~"},       // a blank at the end is one too
      {"a.+", "A~1.~"},           // none it allows
      {"a.+zipper", "A~1.ZI~"},   // the first two it allows
      {"a.tar.gz", "ATAR~1.GZ"},  // the last extension
      {"GAME.ZIP.zsift-kept", "GAMEZI~1.ZS~"},
      {"game.zip.zsift-kept-2", "GAMEZI~1.ZS~"},
      {"my-cool-game-v1.2.zip.$00", "MY-COO~1.$00"},
  };
  for (const auto& [host, made] : cases) {
    SCOPED_TRACE(host);
    const std::optional<ShownName> name = MakeShortName(host, 1);
    EXPECT_EQ(Text(name), made);
    EXPECT_TRUE(name && IsValidDosName(name->view()));
  }
}

TEST(MakeShortName, NumbersShortenTheBaseToStayWithinEight) {
  struct Case {
    std::string host;
    uint32_t number;
    std::string made;  // "(none)": no short name
  };
  const std::vector<Case> cases = {
      {"abcdefgh.zip", 1, "ABCDEF~1.ZIP"},   {"abcdefgh.zip", 9, "ABCDEF~9.ZIP"},
      {"abcdefgh.zip", 10, "ABCDE~10.ZIP"},  {"abcdefgh.zip", 99, "ABCDE~99.ZIP"},
      {"abcdefgh.zip", 100, "ABCD~100.ZIP"}, {"abcdefgh.zip", 999999, "A~999999.ZIP"},
      {"ab cd.zip", 10, "ABCD~10.ZIP"},  // short enough already
      {"abcdefgh.zip", 1000000, "(none)"},   {"abcdefgh.zip", 0, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.number));
    const std::optional<ShownName> name = MakeShortName(c.host, c.number);
    EXPECT_EQ(Text(name), c.made);
    if (name) {
      EXPECT_TRUE(IsValidDosName(name->view()));
    }
  }
}

TEST(MakeShortName, BytesAbove7FhAreKeptAndUtf8IsNotCutInTwo) {
  struct Case {
    std::string host;
    uint32_t number;
    std::string made;
  };
  const std::vector<Case> cases = {
      {"caf\xc3\xa9-long.zip", 1, "CAF\xc3\xa9-~1.ZIP"},  // é kept, not upper-cased
      {"abcde\xc3\xa9.zip", 1, "ABCDE~1.ZIP"},            // é does not fit in six
      {"abcde\xe9x.zip", 1, "ABCDE\xe9~1.ZIP"},           // Latin-1 é, no UTF-8: one byte
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9.zip", 1, "\xff\xfe\xfd\xfc\xfb\xfa~1.ZIP"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.zip", 1, "\xe6\x97\xa5\xe6\x9c\xac~1.ZIP"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.zip", 10, "\xe6\x97\xa5~10.ZIP"},
      {"\xf0\x9f\x98\x80 smile.zip", 1, "\xf0\x9f\x98\x80SM~1.ZIP"},
      {"\xf0\x9f\x98\x80.zip", 1000, "_~1000.ZIP"},     // nothing of it fits beside 1000
      {"\xc3 \xa9xxxxx.zip", 1, "\xc3\xa9XXXX~1.ZIP"},  // bytes as they are kept
      {"a long.\xc3\xa9", 1, "ALONG~1.\xc3\xa9"},
      {"a long.x\xc3\xa9", 1, "ALONG~1.X\xc3\xa9"},
      {"a long.\xc3\xa9\xc3\xa9", 1, "ALONG~1.\xc3\xa9~"},
      {"a long.x\xc3\xa9y", 1, "ALONG~1.X~"},
      {"a long.xy\xe9z", 1, "ALONG~1.XY~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::optional<ShownName> name = MakeShortName(c.host, c.number);
    EXPECT_EQ(Text(name), c.made);
    EXPECT_TRUE(name && IsValidDosName(name->view()));
  }
}

TEST(ShownAsOf, Table) {
  struct Case {
    std::string name;
    HostFileType type;
    bool twin;
    ShownAs shown;
  };
  using T = HostFileType;
  const std::vector<Case> cases = {
      {"A.ZIP", T::kRegular, false, ShownAs::kOwnName},
      {"a.zip", T::kRegular, false, ShownAs::kOwnName},
      {"MY-COO~1.ZIP", T::kRegular, false, ShownAs::kOwnName},
      {"A.ZIP", T::kRegular, true, ShownAs::kOwnName},  // the twin spelled in upper case
      {"a.zip", T::kRegular, true, ShownAs::kShortName},
      {"A.Zip", T::kRegular, true, ShownAs::kShortName},
      {"CAF\xc3\xa9.ZIP", T::kRegular, true, ShownAs::kOwnName},  // é has no case
      {"my-cool-game-v1.2.zip", T::kRegular, false, ShownAs::kShortName},
      {"MY-COOL-GAME.ZIP", T::kRegular, true, ShownAs::kShortName},  // upper, but long
      {"Doom II.zip", T::kRegular, false, ShownAs::kShortName},
      {"a+b.zip", T::kRegular, false, ShownAs::kShortName},
      {"old.zipx", T::kRegular, false, ShownAs::kShortName},
      {"SUB", T::kDirectory, false, ShownAs::kOwnName},
      {"Program Files", T::kDirectory, false, ShownAs::kShortName},
      {"long name.zip", T::kUnknown, false, ShownAs::kShortName},  // taken as a file
      {"A.ZIP", T::kUnknown, false, ShownAs::kOwnName},
      {"A.ZIP", T::kOther, false, ShownAs::kNotShown},  // a FIFO, a socket
      {"long fifo.zip", T::kOther, false, ShownAs::kNotShown},
      {"NUL", T::kCharDevice, false, ShownAs::kNotShown},
      {".hidden.zip", T::kRegular, false, ShownAs::kNotShown},
      {".upload.zip.part", T::kRegular, false, ShownAs::kNotShown},
      {".zsift-deleting-12-1-GAME.ZIP", T::kRegular, false, ShownAs::kNotShown},
      {".git", T::kDirectory, false, ShownAs::kNotShown},
      {"GAME.ZIP.zsift-kept", T::kRegular, false, ShownAs::kShortName},
      {"GAME.$00", T::kRegular, false, ShownAs::kOwnName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownAsOf(ListedName{c.name, c.type, c.twin, 0}), c.shown);
  }
}

TEST(ShortNames, TheExamples) {
  const Directory dir({"my-cool-game-v1.2.zip", "Doom II.zip", "twin.zip", "TWIN.ZIP", "old.zipx",
                       "a.zip~", "11r.zip", "08M81ER.Zip", "GAME.ZIP"});
  const std::map<std::string, std::string> expected = {
      {"my-cool-game-v1.2.zip", "MY-COO~1.ZIP"},
      {"Doom II.zip", "DOOMII~1.ZIP"},
      {"twin.zip", "TWIN~1.ZIP"},
      {"TWIN.ZIP", "TWIN.ZIP"},
      {"old.zipx", "OLD~1.ZI~"},
      {"a.zip~", "A~1.ZI~"},
      {"11r.zip", "11R.ZIP"},
      {"08M81ER.Zip", "08M81ER.ZIP"},
      {"GAME.ZIP", "GAME.ZIP"},
  };
  EXPECT_EQ(dir.Shown(), expected);
}

TEST(ShortNames, NumberedInTheOrderOfTheHostNamesBytesWhateverTheListingOrder) {
  std::vector<std::string> names = {"my-cool-game-v1.2.zip", "my-cool-game-v1.1.zip",
                                    "MY-COOL-DEMO.zip", "my cool game.zip", "my-coo.zip.old"};
  // In bytes: "MY-COOL-DEMO.zip" < "my cool game.zip" < "my-coo.zip.old" <
  // "my-cool-game-v1.1.zip" < "my-cool-game-v1.2.zip".
  const std::map<std::string, std::string> expected = {
      {"MY-COOL-DEMO.zip", "MY-COO~1.ZIP"},      {"my cool game.zip", "MYCOOL~1.ZIP"},
      {"my-coo.zip.old", "MY-COO~1.OLD"},        {"my-cool-game-v1.1.zip", "MY-COO~2.ZIP"},
      {"my-cool-game-v1.2.zip", "MY-COO~3.ZIP"},
  };
  std::sort(names.begin(), names.end());
  int orders = 0;
  do {
    SCOPED_TRACE(names.front() + ", " + names[1] + ", ...");
    EXPECT_EQ(Directory(names).Shown(), expected);
    ++orders;
  } while (std::next_permutation(names.begin(), names.end()));
  EXPECT_EQ(orders, 120);
}

TEST(ShortNames, HostNamesThatLookLikeShortNamesKeepThem) {
  struct Case {
    std::vector<std::string> names;
    std::map<std::string, HostFileType> types;
    std::map<std::string, std::string> shown;
  };
  const std::vector<Case> cases = {
      // A real file named so is shown under its name; the long one takes
      // the next number.
      {{"my-cool-game-v1.2.zip", "MY-COO~1.ZIP"},
       {},
       {{"my-cool-game-v1.2.zip", "MY-COO~2.ZIP"}, {"MY-COO~1.ZIP", "MY-COO~1.ZIP"}}},
      // Whatever its case.
      {{"my-cool-game-v1.2.zip", "my-coo~1.zip", "My-Coo~2.Zip"},
       {},
       {{"my-cool-game-v1.2.zip", "MY-COO~3.ZIP"},
        {"my-coo~1.zip", "MY-COO~1.ZIP"},
        {"My-Coo~2.Zip", "MY-COO~2.ZIP"}}},
      // Not shown itself (a FIFO), its name still is not a short name's.
      {{"my-cool-game-v1.2.zip", "MY-COO~1.ZIP"},
       {{"MY-COO~1.ZIP", HostFileType::kOther}},
       {{"my-cool-game-v1.2.zip", "MY-COO~2.ZIP"}, {"MY-COO~1.ZIP", "(none)"}}},
      // Twins of such a name: the one in upper case keeps it, the other
      // is numbered among the long names, in the order of the bytes.
      {{"MY-COO~1.ZIP", "my-coo~1.zip", "my-cool-x.zip"},
       {},
       {{"MY-COO~1.ZIP", "MY-COO~1.ZIP"},
        {"my-cool-x.zip", "MY-COO~2.ZIP"},
        {"my-coo~1.zip", "MY-COO~3.ZIP"}}},
      // The number is the smallest free: a gap is filled.
      {{"my-cool-a.zip", "my-cool-b.zip", "MY-COO~2.ZIP"},
       {},
       {{"my-cool-a.zip", "MY-COO~1.ZIP"},
        {"my-cool-b.zip", "MY-COO~3.ZIP"},
        {"MY-COO~2.ZIP", "MY-COO~2.ZIP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + ", " + c.names[1]);
    EXPECT_EQ(Directory(c.names, c.types).Shown(), c.shown);
  }
}

TEST(ShortNames, NumbersOfTwoAndMoreDigits) {
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back("abcdefgh-" + std::to_string(100 + i) + ".zip");
  for (int i = 1; i <= 10; ++i) names.push_back("abcdexyz-" + std::to_string(100 + i) + ".zip");
  names.push_back("ABCDE~12.ZIP");  // a real file in the way
  const Directory dir(names);
  const std::map<std::string, std::string> shown = dir.Shown();
  EXPECT_EQ(shown.at("abcdefgh-101.zip"), "ABCDEF~1.ZIP");
  EXPECT_EQ(shown.at("abcdefgh-109.zip"), "ABCDEF~9.ZIP");
  EXPECT_EQ(shown.at("abcdefgh-110.zip"), "ABCDE~10.ZIP");
  EXPECT_EQ(shown.at("abcdefgh-111.zip"), "ABCDE~11.ZIP");
  EXPECT_EQ(shown.at("abcdefgh-112.zip"), "ABCDE~13.ZIP");
  EXPECT_EQ(shown.at("ABCDE~12.ZIP"), "ABCDE~12.ZIP");
  // Another stem of the same first five characters meets them past 9, and
  // takes what they left.
  EXPECT_EQ(shown.at("abcdexyz-101.zip"), "ABCDEX~1.ZIP");
  EXPECT_EQ(shown.at("abcdexyz-109.zip"), "ABCDEX~9.ZIP");
  EXPECT_EQ(shown.at("abcdexyz-110.zip"), "ABCDE~14.ZIP");

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("long name " + std::to_string(10000 + i) + ".zip");
  const std::map<std::string, std::string> numbered = Directory(many).Shown();
  EXPECT_EQ(numbered.at("long name 10000.zip"), "LONGNA~1.ZIP");
  EXPECT_EQ(numbered.at("long name 10009.zip"), "LONGN~10.ZIP");
  EXPECT_EQ(numbered.at("long name 10099.zip"), "LONG~100.ZIP");
  EXPECT_EQ(numbered.at("long name 10999.zip"), "LON~1000.ZIP");
}

TEST(ShortNames, CaseTwins) {
  struct Case {
    std::vector<std::string> names;
    std::map<std::string, std::string> shown;
  };
  const std::vector<Case> cases = {
      {{"twin.zip", "TWIN.ZIP"}, {{"twin.zip", "TWIN~1.ZIP"}, {"TWIN.ZIP", "TWIN.ZIP"}}},
      {{"twin.zip", "Twin.zip", "TWIN.ZIP"},
       {{"Twin.zip", "TWIN~1.ZIP"}, {"twin.zip", "TWIN~2.ZIP"}, {"TWIN.ZIP", "TWIN.ZIP"}}},
      // None spelled in upper case: none is more GAME.ZIP than the other,
      // so both get short names and GAME.ZIP finds neither.
      {{"game.zip", "Game.zip"}, {{"Game.zip", "GAME~1.ZIP"}, {"game.zip", "GAME~2.ZIP"}}},
      {{"docs", "DOCS", "Docs"}, {{"DOCS", "DOCS"}, {"Docs", "DOCS~1"}, {"docs", "DOCS~2"}}},
      // Twins of a long name are numbered like any long name.
      {{"Doom II.zip", "doom ii.zip", "DOOM II.ZIP"},
       {{"DOOM II.ZIP", "DOOMII~1.ZIP"},
        {"Doom II.zip", "DOOMII~2.ZIP"},
        {"doom ii.zip", "DOOMII~3.ZIP"}}},
      // Only ASCII letters fold: É and é are different names.
      {{"caf\xc3\xa9.zip", "CAF\xc3\xa9.ZIP", "CAF\xc3\x89.ZIP"},
       {{"caf\xc3\xa9.zip", "CAF\xc3\xa9~1.ZIP"},
        {"CAF\xc3\xa9.ZIP", "CAF\xc3\xa9.ZIP"},
        {"CAF\xc3\x89.ZIP", "CAF\xc3\x89.ZIP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    EXPECT_EQ(Directory(c.names).Shown(), c.shown);
  }
}

TEST(ShortNames, NamesFromWhichNothingIsLeft) {
  const Directory dir({"+.zip", "[].zip", " .zip", "+++", "\t"});
  const std::map<std::string, std::string> expected = {
      {"\t", "_~1"},        {" .zip", "_~1.ZIP"},  {"+++", "_~2"},
      {"+.zip", "_~2.ZIP"}, {"[].zip", "_~3.ZIP"},
  };
  EXPECT_EQ(dir.Shown(), expected);
}

TEST(ShortNames, HiddenNamesAndTheLayersOwnNames) {
  const std::vector<std::string> visible = {
      "upload-final.zip",      "GAME.ZIP", "GAME.ZIP.zsift-kept",
      "game.zip.zsift-kept-2", "GAME.$00", "my-cool-game-v1.2.zip.$01"};
  std::vector<std::string> all = visible;
  for (const char* hidden : {".upload-final.zip", ".upload-a.zip.part", ".zip",
                             ".zsift-deleting-12-1-GAME.ZIP", ".zsift-deleting-12-2-up load.zip"}) {
    all.push_back(hidden);
  }
  const Directory with_hidden(all);
  const ShortNames table = with_hidden.Make();
  const std::map<std::string, std::string> shown = with_hidden.Shown(table);
  // Hidden names get none and take no number: a file in progress never
  // moves a visible file's short name.
  EXPECT_EQ(shown.at(".upload-final.zip"), "(none)");
  EXPECT_EQ(shown.at(".zip"), "(none)");
  EXPECT_EQ(shown.at(".zsift-deleting-12-2-up load.zip"), "(none)");
  const std::map<std::string, std::string> without = Directory(visible).Shown();
  for (const std::string& name : visible) EXPECT_EQ(shown.at(name), without.at(name)) << name;
  EXPECT_EQ(shown.at("upload-final.zip"), "UPLOAD~1.ZIP");
  // No name that could be a hidden file's finds one.
  EXPECT_EQ(with_hidden.Chosen(table, "UPLOAD~2.ZIP"), "(none)");
  EXPECT_EQ(with_hidden.Chosen(table, "_~1.ZIP"), "(none)");
  // The files kept and the temporary copies are never shown as archives.
  const auto pattern = MakeSearchPattern("*.ZIP");
  ASSERT_TRUE(pattern.has_value());
  for (const char* name :
       {"GAME.ZIP.zsift-kept", "game.zip.zsift-kept-2", "GAME.$00", "my-cool-game-v1.2.zip.$01"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(shown.at(name), "(none)");
    EXPECT_FALSE(MatchesPattern(*pattern, shown.at(name)));
  }
  EXPECT_EQ(shown.at("GAME.ZIP.zsift-kept"), "GAMEZI~1.ZS~");
  EXPECT_EQ(shown.at("game.zip.zsift-kept-2"), "GAMEZI~2.ZS~");
}

TEST(ShortNames, NamesInBytesAbove7Fh) {
  const Directory dir({"caf\xc3\xa9-long.zip", "caf\xe9-long.zip", "caf\xc3\xa9.zip",
                       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.zip", "\xff\xfe.zip",
                       "\xff\xfe x.zip"});
  const std::map<std::string, std::string> expected = {
      {"caf\xc3\xa9-long.zip", "CAF\xc3\xa9-~1.ZIP"},
      {"caf\xe9-long.zip", "CAF\xe9-L~1.ZIP"},
      {"caf\xc3\xa9.zip", "CAF\xc3\xa9.ZIP"},  // a DOS name: shown as it is
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.zip", "\xe6\x97\xa5\xe6\x9c\xac~1.ZIP"},
      {"\xff\xfe.zip", "\xff\xfe.ZIP"},
      {"\xff\xfe x.zip", "\xff\xfeX~1.ZIP"},
  };
  EXPECT_EQ(dir.Shown(), expected);
}

TEST(ChooseNamed, ByDosNameOrShortNameAndByNothingThatCouldBeAnotherFile) {
  const Directory dir({"my-cool-game-v1.2.zip", "MY-COO~1.ZIP", "twin.zip", "TWIN.ZIP", "Game.zip",
                       "game.zip", "Doom II.zip", ".hidden.zip", "long fifo.zip", "a.zip"},
                      {{"long fifo.zip", HostFileType::kOther}});
  const ShortNames table = dir.Make();
  ASSERT_EQ(dir.Shown(table).at("my-cool-game-v1.2.zip"), "MY-COO~2.ZIP");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MY-COO~1.ZIP", "MY-COO~1.ZIP"},  // the real file of that name
      {"my-coo~1.zip", "MY-COO~1.ZIP"},
      {"MY-COO~2.ZIP", "my-cool-game-v1.2.zip"},
      {"My-Coo~2.Zip", "my-cool-game-v1.2.zip"},
      {"MY-COO~3.ZIP", "(none)"},
      {"my-cool-game-v1.2.zip", "my-cool-game-v1.2.zip"},  // its host name, exactly
      {"MY-COOL-GAME-V1.2.ZIP", "my-cool-game-v1.2.zip"},  // or folded, the only one
      {"TWIN.ZIP", "TWIN.ZIP"},
      {"Twin.Zip", "TWIN.ZIP"},  // of twins, the one shown under that name
      {"TWIN~1.ZIP", "twin.zip"},
      {"twin.zip", "twin.zip"},  // a host name given exactly names that file
      {"GAME.ZIP", "(none)"},    // could be either
      {"GAME~1.ZIP", "Game.zip"},
      {"GAME~2.ZIP", "game.zip"},
      {"Game.zip", "Game.zip"},
      {"DOOMII~1.ZIP", "Doom II.zip"},
      {"DOOM II.ZIP", "Doom II.zip"},
      {"A.ZIP", "a.zip"},
      {"A~1.ZIP", "(none)"},
      {"LONGFI~1.ZIP", "(none)"},  // a FIFO gets no short name
      {"HIDDEN~1.ZIP", "(none)"},  // nor does a hidden file
      {".HIDDEN.ZIP", ".hidden.zip"},
  };
  for (const auto& [wanted, found] : cases) {
    SCOPED_TRACE(wanted);
    EXPECT_EQ(dir.Chosen(table, wanted), found);
  }
}

// Names made to collide: stems shared, cases mixed, names that look like
// short names, hidden names, bytes above 7Fh, and some that are not files.
std::vector<std::string> MixedNames(std::mt19937& random, size_t count) {
  static const std::vector<std::string> stems = {
      "game",    "Game",    "GAME",     "my-cool-game", "my cool game", "abcdefgh", "abcdexyz",
      "x",       "+",       "MY-COO~1", "my-coo~2",     "ABCDE~10",     "twin",     "caf\xc3\xa9",
      "caf\xe9", ".hidden", "a.b",      "long name",    "LONG NAME",    "_",        "\xe6\x97\xa5"};
  static const std::vector<std::string> extensions = {"",      ".zip", ".ZIP", ".Zip", ".zipx",
                                                      ".zip~", ".",    ".gz",  ".$00", ".z p"};
  std::set<std::string> names;
  while (names.size() < count) {
    std::string name = stems[random() % stems.size()];
    if (random() % 3 == 0) name += std::to_string(random() % 40);
    name += extensions[random() % extensions.size()];
    names.insert(name);
  }
  std::vector<std::string> listed(names.begin(), names.end());
  std::shuffle(listed.begin(), listed.end(), random);
  return listed;
}

TEST(ShortNames, EveryDirectoryShowsEachEntryUnderANameThatFindsItAndNothingElse) {
  std::mt19937 random(23);
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::string> names = MixedNames(random, 20 + random() % 200);
    std::map<std::string, HostFileType> types;
    for (const std::string& name : names) {
      if (random() % 10 == 0) types[name] = HostFileType::kDirectory;
      if (random() % 20 == 0) types[name] = HostFileType::kOther;
    }
    const Directory dir(names, types);
    const ShortNames table = dir.Make();
    std::set<std::string> shown_names;
    for (const ListedName& entry : dir.entries()) {
      SCOPED_TRACE(std::string(entry.name));
      const std::optional<ShownName> shown = ShownNameOf(entry, table);
      if (ShownAsOf(entry) == ShownAs::kNotShown) {
        EXPECT_FALSE(shown.has_value());
        continue;
      }
      ASSERT_TRUE(shown.has_value());
      EXPECT_TRUE(IsValidDosName(shown->view()));
      // Shown names are upper case: two alike would be one DOS name.
      EXPECT_TRUE(shown_names.insert(std::string(shown->view())).second);
      EXPECT_EQ(ChooseNamed(dir.entries(), table, shown->view()), entry.id);
      EXPECT_EQ(ChooseNamed(dir.entries(), table, UpperAscii(shown->view())), entry.id);
      if (ShownAsOf(entry) != ShownAs::kShortName) continue;
      EXPECT_EQ(table.Find(shown->view()), entry.id);
      const std::optional<uint32_t> number = [&]() -> std::optional<uint32_t> {
        for (uint32_t n = 1; n <= 1000; ++n) {
          if (MakeShortName(entry.name, n) == shown) return n;
        }
        return std::nullopt;
      }();
      ASSERT_TRUE(number.has_value()) << shown->view() << " is no short name of the entry";
      for (const ListedName& other : dir.entries()) {
        EXPECT_FALSE(EqualFolded(other.name, shown->view())) << other.name;
      }
      // Each smaller number is a host name's, or the short name of an
      // entry before this one in the order of the bytes.
      for (uint32_t n = 1; n < *number; ++n) {
        const std::string smaller(MakeShortName(entry.name, n)->view());
        const bool taken =
            std::any_of(dir.entries().begin(), dir.entries().end(), [&](const ListedName& other) {
              if (EqualFolded(other.name, smaller)) return true;
              const std::optional<ShownName> its = table.Of(other.id);
              return other.name < entry.name && its && its->view() == smaller;
            });
        EXPECT_TRUE(taken) << smaller << " was free for " << entry.name;
      }
    }
    // The same names listed in another order show alike.
    std::vector<std::string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(Directory(shuffled, types).Shown(), dir.Shown(table));
  }
}

TEST(ShortNames, NeededOnlyWhereAnEntryIsShownUnderAShortName) {
  struct Case {
    std::vector<std::string> names;
    std::map<std::string, HostFileType> types;
    bool needed;
  };
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{"A.ZIP", "b.zip", "MiXeD.Zip", "MY-COO~1.ZIP", "SUB"}, {}, false},
      {{"A.ZIP", ".hidden long name.zip", ".zsift-deleting-1-1-A.ZIP"}, {}, false},
      {{"A.ZIP", "long fifo.zip"}, {{"long fifo.zip", HostFileType::kOther}}, false},
      {{"A.ZIP", "a.zip"}, {}, true},  // a twin not spelled in upper case
      {{"A.ZIP", "my-cool-game-v1.2.zip"}, {}, true},
      {{"A.ZIP", "Program Files"}, {{"Program Files", HostFileType::kDirectory}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "" : c.names.back());
    const Directory dir(c.names, c.types);
    EXPECT_EQ(ShortNames::Needed(dir.entries()), c.needed);
    EXPECT_EQ(dir.Make().size() > 0, c.needed);
  }
}

TEST(ShortNames, EarlierNamesAreKeptWhereTheyStillHold) {
  const Directory before(
      {"my-cool-game-v1.2.zip", "my-cool-game-v1.3.zip", "twin.zip", "TWIN.ZIP", "Doom II.zip"});
  const ShortNames earlier_table = before.Make();
  const ShortNames::Earlier earlier = [&](std::string_view host_name) {
    for (const ListedName& entry : before.entries()) {
      if (entry.name == host_name) return earlier_table.Of(entry.id);
    }
    return std::optional<ShownName>();
  };
  ASSERT_EQ(before.Shown(earlier_table).at("my-cool-game-v1.2.zip"), "MY-COO~1.ZIP");
  ASSERT_EQ(before.Shown(earlier_table).at("my-cool-game-v1.3.zip"), "MY-COO~2.ZIP");

  // v1.1 came, whose name comes first: the names in use stay theirs.
  const Directory came({"my-cool-game-v1.1.zip", "my-cool-game-v1.2.zip", "my-cool-game-v1.3.zip"});
  EXPECT_EQ(came.Shown(came.Make(earlier)),
            (std::map<std::string, std::string>{{"my-cool-game-v1.1.zip", "MY-COO~3.ZIP"},
                                                {"my-cool-game-v1.2.zip", "MY-COO~1.ZIP"},
                                                {"my-cool-game-v1.3.zip", "MY-COO~2.ZIP"}}));
  // A new run numbers the directory afresh.
  EXPECT_EQ(came.Shown().at("my-cool-game-v1.1.zip"), "MY-COO~1.ZIP");

  // v1.2 went, and a file took the name of v1.3: a host name is its
  // entry's own, so v1.3 gets another, the smallest free.
  const Directory taken({"my-cool-game-v1.3.zip", "MY-COO~2.ZIP", "my-cool-game-v1.4.zip"});
  EXPECT_EQ(taken.Shown(taken.Make(earlier)),
            (std::map<std::string, std::string>{{"my-cool-game-v1.3.zip", "MY-COO~1.ZIP"},
                                                {"MY-COO~2.ZIP", "MY-COO~2.ZIP"},
                                                {"my-cool-game-v1.4.zip", "MY-COO~3.ZIP"}}));

  // TWIN.ZIP went: twin.zip is no twin now, and is shown under its own name.
  const Directory alone({"twin.zip", "Doom II.zip"});
  EXPECT_EQ(alone.Shown(alone.Make(earlier)),
            (std::map<std::string, std::string>{{"twin.zip", "TWIN.ZIP"},
                                                {"Doom II.zip", "DOOMII~1.ZIP"}}));

  // A name that is not one of the host name's short names is not taken.
  const ShortNames::Earlier wrong = [](std::string_view) { return MakeShortName("other", 5); };
  const Directory one({"my-cool-game-v1.2.zip"});
  EXPECT_EQ(one.Shown(one.Make(wrong)).at("my-cool-game-v1.2.zip"), "MY-COO~1.ZIP");
  const ShortNames::Earlier own = [](std::string_view) { return MakeShortName("my-cool.zip", 7); };
  EXPECT_EQ(one.Shown(one.Make(own)).at("my-cool-game-v1.2.zip"), "MY-COO~7.ZIP");
}

TEST(ShortNames, EntriesNotedAddedChangedAndRemoved) {
  const Directory dir({"GAME.ZIP", "my-cool-game-v1.2.zip"});
  ShortNames table = dir.Make();
  const uint32_t v12 = dir.Entry("my-cool-game-v1.2.zip").id;
  ASSERT_EQ(Text(table.Of(v12)), "MY-COO~1.ZIP");

  // An entry that comes keeps the others' names, whatever its place in
  // the order, and gets the smallest number free.
  EXPECT_EQ(table.NoteEntry({"my-cool-game-v1.1.zip", HostFileType::kRegular, false, 100}),
            std::nullopt);
  EXPECT_EQ(Text(table.Of(100)), "MY-COO~2.ZIP");
  EXPECT_EQ(Text(table.Of(v12)), "MY-COO~1.ZIP");

  // A file made under a name that is a short name takes it: the entry that
  // had it is told, and numbered again when added again.
  EXPECT_EQ(table.NoteEntry({"MY-COO~1.ZIP", HostFileType::kRegular, false, 101}), v12);
  EXPECT_EQ(table.Of(v12), std::nullopt);
  EXPECT_EQ(table.Find("MY-COO~1.ZIP"), std::nullopt);  // the host name finds its file
  EXPECT_EQ(table.NoteEntry(dir.Entry("my-cool-game-v1.2.zip")), std::nullopt);
  EXPECT_EQ(Text(table.Of(v12)), "MY-COO~3.ZIP");
  EXPECT_EQ(table.Find("my-coo~3.zip"), v12);

  // A removed entry's name is free again.
  table.NoteRemoved(100);
  EXPECT_EQ(table.Of(100), std::nullopt);
  EXPECT_EQ(table.Find("MY-COO~2.ZIP"), std::nullopt);
  EXPECT_EQ(table.NoteEntry({"my-cool-game-v2.zip", HostFileType::kRegular, false, 102}),
            std::nullopt);
  EXPECT_EQ(Text(table.Of(102)), "MY-COO~2.ZIP");
  table.NoteRemoved(101);  // the file named MY-COO~1.ZIP went
  EXPECT_EQ(table.NoteEntry({"my-cool-game-v3.zip", HostFileType::kRegular, false, 103}),
            std::nullopt);
  EXPECT_EQ(Text(table.Of(103)), "MY-COO~1.ZIP");

  // A twin came: the one not spelled in upper case needs a short name.
  EXPECT_EQ(table.NoteEntry({"game.zip", HostFileType::kRegular, true, 104}), std::nullopt);
  EXPECT_EQ(Text(table.Of(104)), "GAME~1.ZIP");
  // A DOS name and a hidden name need none; an entry added twice keeps its name.
  const size_t size = table.size();
  EXPECT_EQ(table.NoteEntry({"NEW.ZIP", HostFileType::kRegular, false, 105}), std::nullopt);
  EXPECT_EQ(table.NoteEntry({".new long.zip", HostFileType::kRegular, false, 106}), std::nullopt);
  EXPECT_EQ(table.NoteEntry({"my-cool-game-v3.zip", HostFileType::kRegular, false, 103}),
            std::nullopt);
  EXPECT_EQ(table.size(), size);
  EXPECT_EQ(Text(table.Of(103)), "MY-COO~1.ZIP");

  // A twin no longer: shown under its own name, while its host name still
  // keeps short names off.
  EXPECT_EQ(table.NoteEntry({"game.zip", HostFileType::kRegular, false, 104}), std::nullopt);
  EXPECT_EQ(table.Of(104), std::nullopt);
  EXPECT_EQ(table.NoteEntry({"my-coo~4.zip", HostFileType::kRegular, true, 107}), std::nullopt);
  EXPECT_EQ(Text(table.Of(107)), "MY-COO~5.ZIP");  // ~4 is its own host name's
  EXPECT_EQ(table.NoteEntry({"my-coo~4.zip", HostFileType::kRegular, false, 107}), std::nullopt);
  EXPECT_EQ(table.Of(107), std::nullopt);
  EXPECT_EQ(table.NoteEntry({"my-cool-game-v4.zip", HostFileType::kRegular, false, 108}),
            std::nullopt);
  EXPECT_EQ(Text(table.Of(108)), "MY-COO~5.ZIP");
}

TEST(ShortNames, ManyAddedAndRemovedAreEachFoundByTheirNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("long name " + std::to_string(i) + ".zip");
  const auto entry = [&](size_t i) {
    return ListedName{names[i], HostFileType::kRegular, false, static_cast<uint32_t>(1000 + i)};
  };
  ShortNames table = ShortNames::Make({});
  std::map<uint32_t, std::string> given;
  for (size_t i = 0; i < 1500; ++i) {
    ASSERT_EQ(table.NoteEntry(entry(i)), std::nullopt);
    given[entry(i).id] = Text(table.Of(entry(i).id));
  }
  EXPECT_EQ(given.at(1000), "LONGNA~1.ZIP");
  EXPECT_EQ(given.at(2499), "LON~1500.ZIP");
  for (size_t i = 0; i < 1500; i += 3) table.NoteRemoved(entry(i).id);
  for (size_t i = 0; i < 1500; ++i) {
    const uint32_t id = entry(i).id;
    if (i % 3 == 0) {
      EXPECT_EQ(table.Of(id), std::nullopt);
      EXPECT_EQ(table.Find(given.at(id)), std::nullopt);
    } else {
      EXPECT_EQ(Text(table.Of(id)), given.at(id));  // the others keep theirs
      EXPECT_EQ(table.Find(given.at(id)), id);
    }
  }
  // Those noted now take the numbers freed, smallest first.
  for (size_t i = 1500; i < 2000; ++i) {
    ASSERT_EQ(table.NoteEntry(entry(i)), std::nullopt);
    EXPECT_EQ(Text(table.Of(entry(i).id)), given.at(entry(3 * (i - 1500)).id));
  }
  EXPECT_EQ(table.size(), 1500u);
}

TEST(ShortNames, ANumberFreedIsGivenAgainWhoeverFreedIt) {
  std::vector<std::string> names;
  for (int i = 101; i <= 120; ++i) names.push_back("abcdefgh-" + std::to_string(i) + ".zip");
  for (int i = 101; i <= 110; ++i) names.push_back("abcdexyz-" + std::to_string(i) + ".zip");
  names.push_back("ABCDE~13.ZIP");
  uint32_t next_id = 1;
  std::map<std::string, uint32_t> ids;
  ShortNames table = ShortNames::Make({});
  const auto note = [&](const std::string& name) {
    ids[name] = next_id;
    EXPECT_EQ(table.NoteEntry({name, HostFileType::kRegular, false, next_id++}), std::nullopt);
    return Text(table.Of(ids[name]));
  };
  for (int i = 101; i <= 112; ++i) note("abcdefgh-" + std::to_string(i) + ".zip");
  EXPECT_EQ(Text(table.Of(ids["abcdefgh-112.zip"])), "ABCDE~12.ZIP");
  EXPECT_EQ(note("ABCDE~13.ZIP"), "(none)");  // a host name, not a short one
  EXPECT_EQ(note("abcdefgh-113.zip"), "ABCDE~14.ZIP");
  // The file named ABCDE~13.ZIP went: its number is the smallest free.
  table.NoteRemoved(ids["ABCDE~13.ZIP"]);
  EXPECT_EQ(note("abcdefgh-114.zip"), "ABCDE~13.ZIP");
  // Another stem of the same first five characters takes the next past 9.
  for (int i = 101; i <= 109; ++i) note("abcdexyz-" + std::to_string(i) + ".zip");
  EXPECT_EQ(note("abcdexyz-110.zip"), "ABCDE~15.ZIP");
  EXPECT_EQ(note("abcdefgh-115.zip"), "ABCDE~16.ZIP");
  // When it goes, its number is given to the first stem again.
  table.NoteRemoved(ids["abcdexyz-110.zip"]);
  EXPECT_EQ(note("abcdefgh-116.zip"), "ABCDE~15.ZIP");
  // And a number of the first nine.
  table.NoteRemoved(ids["abcdefgh-103.zip"]);
  EXPECT_EQ(note("abcdefgh-117.zip"), "ABCDEF~3.ZIP");
  EXPECT_EQ(note("abcdefgh-118.zip"), "ABCDE~17.ZIP");
}

}  // namespace
}  // namespace platform
