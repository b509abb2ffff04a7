#pragma once
// TRecordingLink: a data link that writes what it is told into a log, one
// line per call ("active", "scrolled 1", "record TEMA", ...), for tests that
// check the order of a dataset's notices.

#include <string>
#include <vector>

#include "toolkit/data/data_link.h"

namespace tk::test {

class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int32_t distance) override {
    Log.push_back("scrolled " + std::to_string(distance));
  }
  void LayoutChanged() override { Log.push_back("layout"); }
  void RecordChanged(TField* field) override {
    Log.push_back("record " + (field != nullptr ? field->FieldName() : std::string("-")));
  }
  void CheckBrowseMode() override { Log.push_back("check"); }
  void UpdateData() override { Log.push_back("update"); }
};

}  // namespace tk::test
