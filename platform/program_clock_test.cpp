#include "platform/program_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/format_settings.h"

namespace platform {
namespace {

TEST(ProgramClock, FixedMomentTexts) {
  struct Valid {
    const char* text;
    int32_t year, month, day, hour, minute, second;
  };
  const Valid valid[] = {
      {"2026-03-16", 2026, 3, 16, 0, 0, 0},
      {"2026-03-16T10:30:05", 2026, 3, 16, 10, 30, 5},
      {"2024-02-29", 2024, 2, 29, 0, 0, 0},
      {"0001-01-01T23:59:59", 1, 1, 1, 23, 59, 59},
  };
  for (const Valid& c : valid) {
    SCOPED_TRACE(c.text);
    double moment = -1;
    EXPECT_TRUE(ParseFixedMoment(c.text, moment));
    EXPECT_DOUBLE_EQ(
        moment, EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, c.second, 0));
  }
  const char* invalid[] = {
      "2023-02-29",            // not a leap year
      "2026-13-01",            // month
      "2026-00-10",            // month
      "2026-04-31",            // day
      "0000-01-01",            // year
      "2026-03-16T24:00:00",   // hour
      "2026-03-16T10:60:00",   // minute
      "2026-03-16T10:30",      // seconds missing
      "2026-3-16",             // two-digit fields
      "16/03/2026",            // the display form
      "2026-03-16 10:30:05",   // a blank for the T
      "2026-03-16T10:30:05Z",  // trailing text
      " 2026-03-16",
      "2026-03-1x",
      "",
      "mañana",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    double moment = -1;
    EXPECT_FALSE(ParseFixedMoment(text, moment));
    EXPECT_EQ(moment, -1);  // untouched
  }
}

TEST(ProgramClock, AnInstalledClockIsSeenAndPutBack) {
  const double fijo = EncodeDate(2026, 3, 16) + EncodeTime(10, 30, 5, 250);
  const auto previous = SetProgramClock([fijo] { return fijo; });
  EXPECT_DOUBLE_EQ(ProgramNow(), fijo);
  EXPECT_DOUBLE_EQ(ProgramDate(), EncodeDate(2026, 3, 16));
  EXPECT_DOUBLE_EQ(ProgramNowToTheSecond(), EncodeDate(2026, 3, 16) + EncodeTime(10, 30, 5, 0));
  // Nested: the inner clock wins, and handing back the outer restores it.
  const auto outer = SetProgramClock([] { return EncodeDate(2000, 1, 1); });
  EXPECT_DOUBLE_EQ(ProgramDate(), EncodeDate(2000, 1, 1));
  SetProgramClock(outer);
  EXPECT_DOUBLE_EQ(ProgramNow(), fijo);
  SetProgramClock(previous);
  // Back on the system clock (this test's process does not fix one).
  if (std::getenv(kFixedDateVariable) == nullptr) {
    const double before = Now();
    const double now = ProgramNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now - Now(), 0.0);
  }
}

// What a process with the variable set sees: each case runs in a fresh copy
// of this test program (the variable is read once per process).
class ProgramClockEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the process with 0 when ProgramDate is the given date and the clock
// stands still at the given moment, 1 otherwise.
[[noreturn]] void ExitOnFixed(const char* value, double moment) {
  setenv(kFixedDateVariable, value, 1);
  const double first = ProgramNow();
  const bool fixed = first == moment && ProgramDate() == std::trunc(moment) &&
                     ProgramNowToTheSecond() == moment && ProgramNow() == first;
  std::exit(fixed ? 0 : 1);
}

// Ends the process with 0 when the program's clock is the system's.
[[noreturn]] void ExitOnSystemClock(const char* value) {
  setenv(kFixedDateVariable, value, 1);
  const double before = Now();
  const double now = ProgramNow();
  const double after = Now();
  std::fflush(stderr);
  std::exit(now >= before && now <= after && ProgramDate() == std::trunc(now) ? 0 : 1);
}

TEST_F(ProgramClockEnvironment, AValidDateFixesTheClockForTheRun) {
  EXPECT_EXIT(ExitOnFixed("2026-03-16", EncodeDate(2026, 3, 16)), ::testing::ExitedWithCode(0),
              "^$");
  EXPECT_EXIT(
      ExitOnFixed("2031-12-31T23:59:58", EncodeDate(2031, 12, 31) + EncodeTime(23, 59, 58, 0)),
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ProgramClockEnvironment, AnUnreadableDateFallsBackToTheSystemClockAndSaysSo) {
  for (const char* value : {"2026-02-30", "16/03/2026", "hoy", "2026-03-16T25:00:00"}) {
    SCOPED_TRACE(value);
    EXPECT_EXIT(ExitOnSystemClock(value), ::testing::ExitedWithCode(0),
                std::string("MARVOLEN_FECHA=\"") + value + "\" is not a date.*system clock");
  }
  // Set but empty: the same as unset, and nothing to say.
  EXPECT_EXIT(ExitOnSystemClock(""), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace platform
