#include "platform/first_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Every step runs whatever the ones before it raised, and the first failure
// is the one raised at the end.
TEST(FirstError, EveryStepRunsAndTheFirstFailureIsRaised) {
  const struct {
    const char* Name;
    std::vector<bool> Raises;  // per step
    const char* Expected;      // the text raised, or "" for none
  } cases[] = {
      {"none fails", {false, false, false}, ""},
      {"the middle one fails", {false, true, false}, "step 1"},
      {"several fail: the first goes on", {true, false, true}, "step 0"},
      {"the last one fails", {false, false, true}, "step 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFirstError first;
    std::vector<int> ran;
    for (size_t i = 0; i < c.Raises.size(); ++i) {
      first.Run([&] {
        ran.push_back(static_cast<int>(i));
        if (c.Raises[i]) throw std::runtime_error("step " + std::to_string(i));
      });
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(first.Failed(), std::string(c.Expected) != "");
    std::string seen;
    try {
      first.Raise();
    } catch (const std::runtime_error& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, c.Expected);
    // Raised once: the series starts over.
    EXPECT_FALSE(first.Failed());
    EXPECT_NO_THROW(first.Raise());
  }
}

// Keep() inside a catch block takes part in the same order.
TEST(FirstError, KeepInACatchBlockCountsAsAStep) {
  TFirstError first;
  try {
    throw std::logic_error("kept");
  } catch (...) {
    first.Keep();
  }
  first.Run([] { throw std::runtime_error("later"); });
  EXPECT_THROW(first.Raise(), std::logic_error);
}

}  // namespace
}  // namespace platform
