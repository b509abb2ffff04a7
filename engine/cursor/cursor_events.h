#pragma once
// The event slots of a cursor and the progress cadence of long operations.
//
// TCursorEvents holds the fourteen slots of a cursor in their fixed order:
// password, verify/repair progress, verify/repair log, upgrade progress,
// upgrade log, index progress, copy progress, optimize progress, restructure
// progress, data lost, two further progress slots (filled only by server
// callbacks) and two spare slots. An empty slot is unassigned. Each handler
// gets the cursor that reports as its Sender; whatever else it needs it
// captures. A handler's exception goes through the firing routine to the
// operation that reported, which handles it as its own failure.
//
// ClearOnClose empties every slot but the upgrade progress and upgrade log
// slots: those keep their handlers across a close, so an upgrade can report
// through a cursor it closes and reopens.
//
// TProgressCadence is the one rule every long operation reports its progress
// by: for item i of n the percent is the integer part of i / n x 100, and it
// is reported when the last reported percent plus the step does not exceed
// it; 100 is reported at the end unless it already was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ordo {

class TDataCursor;

// Answers True when a password was added to the session and the open should
// test again.
using TPasswordEvent = std::function<bool(TDataCursor& sender)>;
using TStepProgressEvent =
    std::function<void(TDataCursor& sender, std::string_view step, uint16_t percent)>;
using TLogEvent = std::function<void(TDataCursor& sender, std::string_view line)>;
using TPercentEvent = std::function<void(TDataCursor& sender, uint16_t percent)>;
// Continue and StopAsking arrive with the caller's values; the handler may
// change them.
using TDataLostEvent =
    std::function<void(TDataCursor& sender, uint8_t cause, std::string_view context,
                       bool& continueOn, bool& stopAsking)>;
using TSpareEvent = std::function<void(TDataCursor& sender)>;

struct TCursorEvents {
  TPasswordEvent Password;
  TStepProgressEvent RepairProgress;
  TLogEvent RepairLog;
  TStepProgressEvent UpgradeProgress;
  TLogEvent UpgradeLog;
  TPercentEvent IndexProgress;
  TPercentEvent CopyProgress;
  TPercentEvent OptimizeProgress;
  TPercentEvent RestructureProgress;
  TDataLostEvent DataLost;
  TPercentEvent ExtraProgress1;
  TPercentEvent ExtraProgress2;
  TSpareEvent Spare1;
  TSpareEvent Spare2;

  // Every slot but UpgradeProgress and UpgradeLog becomes unassigned.
  void ClearOnClose();
};

class TProgressCadence {
 public:
  // PercentStep: the session's percent between two reports (100 div its
  // progress steps, 100 for 0 steps).
  explicit TProgressCadence(uint16_t percentStep) : step_(percentStep) {}

  // The percent to report for item i of n, or nothing when it is not due.
  std::optional<uint16_t> Step(uint64_t i, uint64_t n);
  // 100 unless it was reported already.
  std::optional<uint16_t> Finish();

 private:
  uint16_t step_;
  uint16_t last_ = 0;
  bool reported100_ = false;
};

}  // namespace ordo
