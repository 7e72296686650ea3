#include "dosfs/call_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dosfs/status.h"

namespace dosfs {
namespace {

using platform::CritAction;
using platform::CritErrorInfo;

// A handler of the rest of the program, which the trap must put back and
// must keep from being called while a routine runs.
int g_outer_calls = 0;
CritAction OuterHandler(const CritErrorInfo&) {
  ++g_outer_calls;
  return CritAction::kAbort;
}

// A machine that has nothing but the critical-error vector: the trap must
// touch nothing else. Any other service ends the test binary.
class VectorOnlyDos final : public platform::Dos, public platform::CritVectorServices {
 public:
  platform::FileServices& Files() override { std::abort(); }
  platform::DirectoryServices& Directories() override { std::abort(); }
  platform::DriveServices& Drives() override { std::abort(); }
  platform::CritVectorServices& CritVector() override { return *this; }
  platform::ProcessServices& Process() override { std::abort(); }
  platform::VideoServices& Video() override { std::abort(); }
  platform::KeyboardServices& Keyboard() override { std::abort(); }
  platform::CritHandler GetCritVector() override { return vector; }
  void SetCritVector(platform::CritHandler handler) override { vector = handler; }

  platform::CritHandler vector = &OuterHandler;
};

class CallProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallMachine(&dos_);
    g_outer_calls = 0;
  }
  void TearDown() override { platform::InstallMachine(nullptr); }
  platform::CritHandler Vector() { return dos_.vector; }
  // What DOS does in a failing disk operation: call the handler in the vector.
  CritAction Raise(uint8_t code) { return dos_.vector(CritErrorInfo{code, false, 0}); }

  VectorOnlyDos dos_;
};

TEST_F(CallProtocolTest, TrapReplacesTheVectorAndPutsItBack) {
  CritTrapOn();
  EXPECT_EQ(Vector(), &CritTrapHandler);
  EXPECT_EQ(Raise(2), CritAction::kIgnore);
  EXPECT_EQ(CritErrorRecord(), 3);
  CritTrapOff();
  EXPECT_EQ(Vector(), &OuterHandler);
  EXPECT_EQ(g_outer_calls, 0);
}

TEST_F(CallProtocolTest, TrapIsRemovedFromTheVectorItWasInstalledIn) {
  // The removal writes to the vector that the installation read, without
  // asking the machine in force again.
  VectorOnlyDos other;
  other.vector = nullptr;
  CritTrapOn();
  platform::InstallMachine(&other);
  CritTrapOff();
  EXPECT_EQ(Vector(), &OuterHandler);
  EXPECT_EQ(other.vector, nullptr);
  // A removal with no trap installed writes the saved handler into the
  // vector of the machine in force.
  CritTrapOff();
  EXPECT_EQ(other.vector, &OuterHandler);
  platform::InstallMachine(&dos_);
  CritTrapOn();
  CritTrapOff();
  EXPECT_EQ(Vector(), &OuterHandler);
}

TEST_F(CallProtocolTest, GuardRemovesTheTrapOnEveryReturn) {
  auto routine = [this](bool leave_early) -> int16_t {
    CritTrapGuard trap;
    EXPECT_EQ(Vector(), &CritTrapHandler);
    if (leave_early) return 3;
    return 0;
  };
  EXPECT_EQ(routine(true), 3);
  EXPECT_EQ(Vector(), &OuterHandler);
  EXPECT_EQ(routine(false), 0);
  EXPECT_EQ(Vector(), &OuterHandler);
}

TEST_F(CallProtocolTest, DosAnswerStandsWithoutCriticalError) {
  CritTrapGuard trap;
  EXPECT_EQ(DosCallStatus(uint16_t{0}), status::kOk);
  EXPECT_EQ(DosCallStatus(uint16_t{2}), status::kFileNotFound);
  EXPECT_EQ(DosCallStatus(uint16_t{83}), 83);
  EXPECT_EQ(DosCallStatus(platform::DosStatus::Error(5)), status::kAccessDenied);
  EXPECT_EQ(DosCallStatus(platform::DosResult<uint16_t>(uint16_t{7})), status::kOk);
}

TEST_F(CallProtocolTest, EveryCriticalErrorCodeGivesItsStatus) {
  for (uint8_t code = 0; code <= 12; ++code) {
    CritTrapGuard trap;
    Raise(code);
    const int16_t expected = static_cast<int16_t>(status::kCriticalFirst + code);
    // Whatever DOS reported afterwards, and for every later call of the routine.
    EXPECT_EQ(DosCallStatus(uint16_t{0}), expected) << int{code};
    EXPECT_EQ(DosCallStatus(uint16_t{5}), expected) << int{code};
    EXPECT_EQ(DosCallStatus(uint16_t{0}), expected) << int{code};
  }
  EXPECT_EQ(status::kCriticalLast, status::kCriticalFirst + 12);
}

TEST_F(CallProtocolTest, LatestCriticalErrorWinsAndTheNextRoutineStartsClean) {
  {
    CritTrapGuard trap;
    Raise(0);
    Raise(11);
    EXPECT_EQ(DosCallStatus(uint16_t{0}), status::kReadFault);
  }
  CritTrapGuard trap;
  EXPECT_EQ(CritErrorRecord(), 0);
  EXPECT_EQ(DosCallStatus(uint16_t{0}), status::kOk);
}

TEST_F(CallProtocolTest, ErrorOutsideTheTrapGoesToTheOuterHandler) {
  { CritTrapGuard trap; }
  EXPECT_EQ(Raise(2), CritAction::kAbort);
  EXPECT_EQ(g_outer_calls, 1);
}

TEST(MakeDosNameTest, HandsTextOverWholeOrRefusesIt) {
  struct Case {
    std::string text;
    DosNameResult result;
    std::string name;  // what DOS receives
  };
  const std::string name79 = "C:\\" + std::string(72, 'A') + ".ZIP";
  const Case cases[] = {
      {"", DosNameResult::kEmpty, ""},
      {"D:\\IN\\foo.zip", DosNameResult::kReady, "D:\\IN\\foo.zip"},
      {"  a b  ", DosNameResult::kReady, "  a b  "},  // no trimming, no case change
      {name79, DosNameResult::kReady, name79},
      {name79 + "X", DosNameResult::kTooLong, ""},  // never cut to 79
      {std::string(300, 'Z'), DosNameResult::kTooLong, ""},
  };
  for (const Case& c : cases) {
    MakeDosName("STALE.NAM");
    EXPECT_EQ(MakeDosName(c.text), c.result) << c.text;
    EXPECT_EQ(DosName(), c.name) << c.text;
    EXPECT_EQ(DosNameBuffer()[c.name.size()], '\0') << c.text;
  }
  EXPECT_EQ(name79.size(), platform::kMaxDosName);
}

}  // namespace
}  // namespace dosfs
