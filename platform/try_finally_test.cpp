#include "platform/try_finally.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// Every combination of body and cleanup outcomes: the cleanup runs once on
// every path, and the first failure is the one the caller sees.
TEST(TryFinally, CleanupRunsOnEveryPathAndTheFirstFailureGoesOn) {
  const struct {
    const char* Name;
    bool BodyRaises;
    bool CleanupRaises;
    const char* Expected;  // what the caller sees: the failure's text or "result"
  } cases[] = {
      {"both succeed", false, false, "result"},
      {"body raises", true, false, "body"},
      {"cleanup raises", false, true, "cleanup"},
      {"both raise: the body's error goes on", true, true, "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int cleanups = 0;
    std::string seen;
    try {
      const int value = TryFinally(
          [&] {
            if (c.BodyRaises) throw std::runtime_error("body");
            return 42;
          },
          [&] {
            ++cleanups;
            if (c.CleanupRaises) throw std::logic_error("cleanup");
          });
      EXPECT_EQ(value, 42);
      seen = "result";
    } catch (const std::exception& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, c.Expected);
    EXPECT_EQ(cleanups, 1);
  }
}

TEST(TryFinally, VoidBodiesAndReferenceAndMoveOnlyResults) {
  int cleanups = 0;
  int target = 1;
  TryFinally([&] { target = 2; }, [&] { ++cleanups; });
  EXPECT_EQ(target, 2);

  int& ref = TryFinally([&]() -> int& { return target; }, [&] { ++cleanups; });
  ref = 7;
  EXPECT_EQ(target, 7);

  std::unique_ptr<int> owned =
      TryFinally([] { return std::make_unique<int>(5); }, [&] { ++cleanups; });
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 5);
  EXPECT_EQ(cleanups, 3);

  // A void body that raises still runs the cleanup and keeps its own error.
  EXPECT_THROW(TryFinally([] { throw std::runtime_error("body"); },
                          [&] {
                            ++cleanups;
                            throw std::logic_error("cleanup");
                          }),
               std::runtime_error);
  EXPECT_EQ(cleanups, 4);
}

}  // namespace
}  // namespace platform
