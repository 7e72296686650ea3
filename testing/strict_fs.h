// The fake host made strict for a test in which the exact host calls
// matter: a call the test did not script fails it, named, when it is made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fake/fake_fs.h"

namespace platform::testing {

/// Makes `fs` strict (FakeFs::Strict): each host call that `script` does
/// not hold fails the running test.
inline void FailUnscriptedCalls(FakeFs& fs, std::vector<ScriptedCall> script) {
  fs.Strict(std::move(script), [](const std::string& call) {
    ADD_FAILURE() << "a host call the test did not script: " << call;
  });
}

}  // namespace platform::testing
