#pragma once
// A repair log that keeps every line a verify or repair writes, in order,
// for tests that compare the exact transcript.

#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_file_repair.h"

namespace ordo::test {

class TRecordingRepairLog : public TRepairLog {
 public:
  void DoRepairLog(std::string_view line) override { Written.emplace_back(line); }
  std::vector<std::string> Written;
};

}  // namespace ordo::test
