// TOrdoTable: the master/detail link through a key range.

#include "engine/dataset/ordo_table.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/messages.h"

namespace ordo {

// A source that already depends on this table would make it its own master, so that is refused
// before the link changes. Null detaches the table.
void TOrdoTable::SetMasterSource(tk::TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source))
    tk::DatabaseError(std::string(tk::kCircularDataLink));
  masterLink_.SetDataSource(source);
}

tk::TDataSource* TOrdoTable::GetDataSource() const {
  return masterLink_.DataSource();
}

// Sets the range on the cursor without reading records; a caller with records on show has to
// refresh them, as SetIndex does with Resync.
void TOrdoTable::CheckMasterRange() {
  if (!masterLink_.Active() || masterLink_.Fields().empty()) return;
  SetLinkRanges(masterLink_.Fields());
  SetCursorRange();
}

void TOrdoTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(masterLink_.Fields());
  ApplyRange();
}

void TOrdoTable::MasterDisabled() {
  CancelRange();
}

void TOrdoTable::ApplyRange() {
  CheckBrowseMode();
  // The same range again reads nothing.
  if (!CursorRangeDiffers()) return;
  // The new range's bounds are searched and the first window read under
  // one read lock (a master move: one lock round, not two).
  ChangeThenFirst([this] { return SetCursorRange(); });
}

void TOrdoTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is brought to the current record first, so that Resync can find the same record
  // once the range is gone.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

void TOrdoTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const std::vector<tk::TField*>& fields = masterLink_.Fields();
    // Master and index fields are paired by position, the first with the first key field. They are
    // filled before the inherited call, which thus finds the link values in place.
    for (size_t i = 0; i < fields.size(); ++i) SetIndexField(static_cast<int32_t>(i), fields[i]);
  }
  TOrdoDBDataSet::DoOnNewRecord();
}

void TOrdoTable::GetDetailLinkFields(std::vector<tk::TField*>& masterFields,
                                     std::vector<tk::TField*>& detailFields) {
  // Both lists are emptied first, so an early return gives no links rather than leftovers.
  masterFields.clear();
  detailFields.clear();
  tk::TDataSource* source = masterLink_.DataSource();
  if (source == nullptr || source->DataSet() == nullptr || GetMasterFields().empty()) return;
  source->DataSet()->GetFieldList(masterFields, GetMasterFields());
  indexDefs_.Update();
  const tk::TIndexDef* index = nullptr;
  if (!GetIndexName().empty()) {
    index = indexDefs_.Find(GetIndexName());
  } else if (!GetIndexFieldNames().empty()) {
    // A field list without an index gives null here instead of an error, and detailFields then
    // stays empty.
    index = indexDefs_.GetIndexForFields(GetIndexFieldNames(), false);
  } else {
    // With neither name nor field list set, the table runs on its primary index, whose keys are
    // then the detail fields.
    for (int32_t i = 0; i < indexDefs_.Count() && index == nullptr; ++i)
      if (indexDefs_.Items(i)->Options().Contains(tk::ixPrimary)) index = indexDefs_.Items(i);
  }
  if (index != nullptr) GetFieldList(detailFields, index->Fields());
}

}  // namespace ordo
