#pragma once
// The program's date and time: what the program shows or proposes as "now"
// (today's date in calendars, backup names and reminders, printed pages,
// the error log). It is the system's local clock unless the process fixes
// it:
//  - the environment variable MARVOLEN_FECHA ("YYYY-MM-DD" or
//    "YYYY-MM-DDTHH:MM:SS"), read once, freezes the clock at that moment for
//    the whole run (scripted runs of the program use it so that what they
//    check does not depend on the day they run). A value that is not a
//    valid date leaves the system clock in use and is reported once on the
//    standard error output;
//  - SetProgramClock installs a clock of the caller's inside the process
//    (tests), over the environment's.
// File metadata (the last-write stamps tables keep) stays on the system
// clock: it is not read through here.

#include <functional>
#include <string>

namespace platform {

// The local date and time in the runtime's date-time number (days since
// 30/12/1899, the time as the fraction).
double ProgramNow();
// ProgramNow without the milliseconds.
double ProgramNowToTheSecond();
// ProgramNow's date (the time of day dropped).
double ProgramDate();

// Installs a clock for the process (an empty one: back to the environment's
// or the system's); returns the one installed before.
std::function<double()> SetProgramClock(std::function<double()> clock);

// Reads a fixed moment written "YYYY-MM-DD" (midnight) or
// "YYYY-MM-DDTHH:MM:SS": four-digit year, two-digit fields, a real calendar
// day and time, nothing before or after. False, with moment untouched, for
// anything else.
bool ParseFixedMoment(const std::string& text, double& moment);

// The name of the environment variable that fixes the clock.
inline constexpr const char* kFixedDateVariable = "MARVOLEN_FECHA";

}  // namespace platform
