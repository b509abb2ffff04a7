#pragma once
// The log a file-level verify or repair writes its findings to.
//
// TRepairLog is implemented by the cursor that runs a table verify or repair:
// each finding is one English line, handed to the cursor's repair log event
// when one is assigned (the cursor decides; the files only report). The data
// file's checks (TDataFile::VerifyDataFile, TDataFile::RepairDataFile) are
// implemented in data_file_repair.cpp; the blob and index files write their
// findings through the same interface.
//
// Line texts are fixed: tools and users compare them, so they never change.

#include <string_view>

namespace ordo {

class TRepairLog {
 public:
  virtual ~TRepairLog() = default;
  // Hands one finding to the repair log event (nothing when none is assigned).
  virtual void DoRepairLog(std::string_view line) = 0;
};

}  // namespace ordo
