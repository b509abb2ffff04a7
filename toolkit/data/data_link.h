#pragma once
// Data links: the receivers of a data source's events.
//
// TDataLink is what a data-aware control, a report or a detail dataset
// holds: it is attached to one data source (SetDataSource), is Active while
// the source's dataset is open, and turns the dataset's data events into
// virtual calls: ActiveChanged, EditingChanged, RecordChanged(field),
// DataSetChanged, DataSetScrolled(distance), LayoutChanged, UpdateData,
// CheckBrowseMode and FocusControl. By default DataSetScrolled and
// LayoutChanged call DataSetChanged, which calls RecordChanged(nullptr).
//
// The link's window: BufferCount() rows of the dataset's buffer window
// starting at the link's first record (the dataset keeps as many buffers as
// the largest link asks for). ActiveRecord() is the current record's
// position in the link's window; SetActiveRecord(i) makes the fields read
// row i of it for a moment (a grid painting its rows), and must be set back
// afterwards. DataSetScrolled(n) tells how many rows the window's content
// moved (positive: the rows moved up, the dataset went forward).
//
// TDetailDataLink adds the dataset that follows the link (for the circular
// link check); TMasterDataLink is the link a detail dataset keeps to its
// master: it resolves FieldNames to the master's fields when it becomes
// active and fires OnMasterChange when the master's record changes (a record
// or dataset change, or a change of one of those fields) and
// OnMasterDisable when the link goes inactive or has no fields.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/data/data_set.h"

namespace tk {

class TDataSource;

class TDataLink : public TObject {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const noexcept { return dataSource_; }
  void SetDataSource(TDataSource* source);
  // The source's dataset, nullptr without one.
  TDataSet* DataSet() const noexcept;
  bool Active() const noexcept { return active_; }
  bool Editing() const noexcept { return editing_; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool readOnly);
  // Whether the link belongs to a control the user sees (told first).
  bool VisualControl() const noexcept { return visualControl_; }
  void SetVisualControl(bool value) noexcept { visualControl_ = value; }

  int32_t BufferCount() const noexcept { return bufferCount_; }
  void SetBufferCount(int32_t count);
  // Rows of the link's window that hold records.
  int32_t RecordCount() const;
  int32_t ActiveRecord() const;
  void SetActiveRecord(int32_t index);
  int32_t FirstRecord() const noexcept { return firstRecord_; }

  bool Bof() const;
  bool Eof() const;
  int32_t MoveBy(int32_t distance);
  // Starts an edit through the data source (AutoEdit); true when editing.
  bool Edit();
  // Lets the link write its pending value (UpdateData), once at a time.
  void UpdateRecord();

  // The data source's dataset events arrive here.
  virtual void DataEvent(TDataEvent event, intptr_t info);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField** field) { (void)field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void UpdateState();
  void UpdateRange();
  void SetActive(bool active);
  void SetEditing(bool editing);
  // A change, scroll or layout change: the window's first record follows
  // the dataset's (info: how far its records moved), then the handler.
  void WindowEvent(TDataEvent event, intptr_t info);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  bool visualControl_ = false;
  int32_t bufferCount_ = 1;
  int32_t firstRecord_ = 0;
};

class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const noexcept { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const noexcept { return fields_; }
  TDataSet* GetDetailDataSet() override { return detail_; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace tk
