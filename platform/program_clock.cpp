/*
 * Supplies the program's current moment from the first source that applies: an installed clock
 * function, a moment fixed by an environment variable, or the system clock. A moment is a double
 * whose whole part is the day and whose fraction is the time of day. The public readers go through
 * FixedNow(), so a fixed clock governs all of them alike.
 */
#include "platform/program_clock.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/format_settings.h"

namespace platform {

namespace {

// Reads exactly `digits` decimal digits at text[pos].
bool Digits(const std::string& text, size_t pos, size_t digits, int32_t& value) {
  // The length is checked before any character is read. Testing each character refuses signs and
  // spaces, which a library number parser might accept.
  if (pos + digits > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The moment MARVOLEN_FECHA fixes, read once; empty when it is unset or
// unreadable (reported then).
const std::optional<double>& EnvironmentMoment() {
  // The initializer runs once, even with several threads, so later changes of the variable have no
  // effect and a bad value is reported once.
  static const std::optional<double> moment = []() -> std::optional<double> {
    const char* text = std::getenv(kFixedDateVariable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    double value = 0;
    if (ParseFixedMoment(text, value)) return value;
    std::fprintf(stderr,
                 "%s=\"%s\" is not a date written YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS; "
                 "the system clock is used\n",
                 kFixedDateVariable, text);
    return std::nullopt;
  }();
  return moment;
}

std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

std::function<double()>& InstalledClock() {
  static std::function<double()> clock;
  return clock;
}

}  // namespace

bool ParseFixedMoment(const std::string& text, double& moment) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // 10 is the length of YYYY-MM-DD and 19 that with THH:MM:SS. Fixing the length also keeps the
  // separator indexes below in range.
  if (text.size() != 10 && text.size() != 19) return false;
  if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day))
    return false;
  if (text.size() == 19 &&
      (text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
       !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)))
    return false;
  double date = 0, time = 0;
  // Digits alone would accept 2024-02-31, so range checks are left to the encoders. A date without
  // a time keeps zeros and means midnight, and moment is written only on success.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
    return false;
  moment = date + time;
  return true;
}

namespace {

// The clock the process fixed, if any: the installed one first, then the
// environment's moment.
std::optional<double> FixedNow() {
  std::function<double()> installed;
  {
    // The function is copied under the lock and called after its release, so a clock that itself
    // calls SetProgramClock does not deadlock.
    std::lock_guard<std::mutex> guard(ClockLock());
    installed = InstalledClock();
  }
  if (installed) return installed();
  return EnvironmentMoment();
}

}  // namespace

double ProgramNow() {
  if (const std::optional<double> fixed = FixedNow()) return *fixed;
  return Now();
}

double ProgramNowToTheSecond() {
  // The fixed clock is read once, so day and time come from the same moment.
  const std::optional<double> fixed = FixedNow();
  if (!fixed) return NowToTheSecond();
  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(*fixed, hour, minute, second, msec);
  // Rebuilding the time with 0 milliseconds turns 12:30:45.678 into 12:30:45.
  return std::trunc(*fixed) + EncodeTime(hour, minute, second, 0);
}

double ProgramDate() {
  return std::trunc(ProgramNow());
}

std::function<double()> SetProgramClock(std::function<double()> clock) {
  std::lock_guard<std::mutex> guard(ClockLock());
  // The old function is handed back so that the caller can reinstall it. Installing an empty one
  // returns to the environment's moment or the system clock.
  std::function<double()> previous = std::move(InstalledClock());
  InstalledClock() = std::move(clock);
  return previous;
}

}  // namespace platform
