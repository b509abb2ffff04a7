#pragma once
// TFixedClock: the program's clock (platform/program_clock.h) standing still
// at one moment while the object lives; the clock installed before comes
// back at its end.

#include <functional>
#include <utility>

#include "platform/program_clock.h"

namespace platform::test {

class TFixedClock {
 public:
  explicit TFixedClock(double moment) : previous_(SetProgramClock([moment] { return moment; })) {}
  ~TFixedClock() { SetProgramClock(std::move(previous_)); }
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;

 private:
  std::function<double()> previous_;
};

}  // namespace platform::test
