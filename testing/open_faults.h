// The faults of the product that tests on the test double show today, each
// named once (tests/open_faults.py names the same for the tests of the
// built program), and the check a test makes of one. EXPECT_OPEN_FAULT
// passes while its condition is false (the fault is there) and fails once
// it holds (the fault is mended), saying so: the test is then made a plain
// check, and the fault leaves this list when no test names it.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace platform::testing::open_fault {

inline constexpr char kErrorAfterWork[] =
    "a rename or unlink that did its work and then reported an error is answered as failed, "
    "without a look at the names";
inline constexpr char kTimeLost[] =
    "the copy's time is lost without a word where the host stamps the rename or refuses the "
    "stamp, and kept to two seconds only";

}  // namespace platform::testing::open_fault

/// `condition` is what the product does once `fault` is mended.
#define EXPECT_OPEN_FAULT(fault, condition)                                                   \
  do {                                                                                        \
    SCOPED_TRACE(std::string("the check of an open fault, which fails once it is mended: ") + \
                 (fault));                                                                    \
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(condition) << "open fault: " << (fault), fault);      \
  } while (false)
