#pragma once
// TDataSet: the toolkit's dataset, the contract every data component
// implements (the engine's table and query components, the in-memory double
// of tests) and every data-aware control, report and program routine uses.
//
// States. dsInactive while closed; dsBrowse while open; dsEdit and dsInsert
// while a record is being changed or added; dsSetKey while key values are
// being set. The others are temporary states (SetTempState / RestoreState)
// that say which record buffer fields read: dsCalcFields (calculated fields
// of a buffer being computed), dsFilter (a record being filtered),
// dsNewValue, dsOldValue, dsCurValue (the value being posted, the value
// before the edit, the value in the table now), dsInternalCalc;
// dsBlockRead while BlockReadSize > 0 (Next reads ahead and the controls are
// not told of each record).
//
// The buffer window. The dataset keeps up to BufferCount records around the
// current one in record buffers (Buffers(0 .. WindowRecordCount()-1)), the
// current record being Buffers(ActiveRecord()); one spare buffer
// (TempBuffer()) receives the next record fetched. BufferCount is the
// largest BufferCount of the data links attached through data sources (1
// without any). The descendant supplies the records one at a time through
// GetRecord(buffer, gmCurrent | gmNext | gmPrior) relative to its cursor;
// the base keeps track of which buffer the cursor stands on (CursorPosChanged
// forgets it, UpdateCursorPos puts the cursor back on the active record
// through InternalSetToRecord or InternalFirst/InternalLast for the
// crack buffers). Moving inside the window costs no GetRecord; each record
// that scrolls in costs one.
//
// Events. Every before-event (BeforeOpen, BeforeScroll, BeforeEdit, ...)
// runs before anything changes: an exception raised there (Abort() for a
// silent refusal) leaves the dataset as it was. After-events run last.
// Changes reach the data sources through DataEvent, which fans out to every
// data source and its links unless the controls are disabled
// (DisableControls nests; the last EnableControls sends one state change if
// the state differs and one dataset change).
//
// Editing. Post writes the active buffer through InternalPost and returns
// to dsBrowse; a failing post (the descendant raises, or a required field is
// empty) leaves the dataset in dsEdit or dsInsert with the values as they
// were. OnEditError, OnPostError and OnDeleteError may ask to retry or
// abort. Edit on an empty dataset inserts.
//
// Descendants implement the pure virtual slots (cursor, records, bookmarks,
// field data) and must call Close() in their own destructor: the base
// destructor can no longer reach their slots.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/component.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"
#include "toolkit/data/field_defs.h"
#include "toolkit/data/set.h"
#include "toolkit/data/stream.h"
#include "toolkit/data/variant.h"

namespace platform {
class TCodePage;
}

namespace tk {

class TDataLink;
class TDataSource;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc
};

// The states in which a record is being changed.
inline bool IsEditState(TDataSetState state) noexcept {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

// The states in which fields may be written.
inline bool IsWriteState(TDataSetState state) noexcept {
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

enum TDataEvent : uint8_t {
  deFieldChange,   // info: the TField*
  deRecordChange,  // info: 0 or the TField*
  deDataSetChange,
  deDataSetScroll,  // info: how far the window's records moved (- forward)
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl  // info: the TField**
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeFlag : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeFlag>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// A record buffer: bytes laid out by the descendant.
using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize() bytes; empty is "no bookmark".
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- Opening and closing ------------------------------------------------
  bool Active() const noexcept { return state_ != dsInactive; }
  // While loading, only remembered (applied by Loaded).
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return state_; }

  // ---- Fields -------------------------------------------------------------
  TFields& Fields() noexcept { return fields_; }
  const TFields& Fields() const noexcept { return fields_; }
  int32_t FieldCount() const noexcept { return fields_.Count(); }
  TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  TField* FindField(std::string_view name) const noexcept { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  TField* FieldByNumber(int32_t fieldNo) const noexcept { return fields_.FieldByNumber(fieldNo); }
  // The fields named in a ";"-separated list; an unknown name raises
  // "Field '%s' not found".
  void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
  // The value of one field, or an array of the values of several.
  Variant FieldValues(std::string_view fieldNames) const;
  void SetFieldValues(std::string_view fieldNames, const Variant& values);
  // The fields were created by the dataset when it opened (no persistent
  // fields existed).
  bool DefaultFields() const noexcept { return defaultFields_; }
  // Code page of the text the dataset's fields hold (1252 unless set).
  uint16_t CodePage() const noexcept { return codePage_; }
  // The same page's conversion tables.
  const platform::TCodePage& CodePageTable() const noexcept { return *codePageTable_; }
  void SetCodePage(uint16_t codePage);

  // ---- Navigation ---------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to distance records (negative: backwards); returns how many.
  int32_t MoveBy(int32_t distance);
  bool Bof() const noexcept { return bof_; }
  bool Eof() const noexcept { return eof_; }
  bool IsEmpty() const noexcept { return Active() && recordCount_ == 0 && state_ != dsInsert; }
  // 1-based number of the current record; -1 when unknown (base).
  virtual int32_t RecNo() const;
  virtual void SetRecNo(int32_t recNo);
  // Records of the dataset; -1 when unknown (base).
  virtual int32_t RecordCount() const;
  // Whether RecNo and RecordCount are exact positions in the whole dataset.
  virtual bool IsSequenced() const;
  // Posts or cancels, re-reads the dataset around the current record.
  void Refresh();
  // Re-reads the window around the cursor's record: rmExact raises "Record
  // not found" when it is gone, rmCenter places it in the middle.
  void Resync(TResyncMode mode);

  // ---- Bookmarks ----------------------------------------------------------
  int32_t BookmarkSize() const noexcept { return bookmarkSize_; }
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) noexcept { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts first.
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- Editing ------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  // Virtual so that a descendant with key buffers can commit (Post) or
  // restore (Cancel) them in dsSetKey.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Adds a record with the values in field order and posts it at once
  // through InternalAddRecord: the record starts with InitRecord's defaults
  // (no OnNewRecord), a Null value leaves its field blank, fields past the
  // values keep their defaults. A failure leaves the dataset browsing where
  // it was, nothing added, and raises.
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  // Posts a changed record, cancels an unchanged one, commits dsSetKey.
  void CheckBrowseMode();
  // Lets the controls write pending edits into the fields.
  void UpdateRecord();
  bool Modified() const noexcept { return modified_; }
  bool CanModify() const { return GetCanModify(); }

  // ---- Controls -----------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disableCount_ > 0; }

  // ---- Searching ----------------------------------------------------------
  // Moves to the first record whose key fields equal the values (base: not
  // found).
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  // The result fields of the first such record, without moving (base: Null).
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields);
  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  bool Found() const noexcept { return found_; }

  // ---- Filters ------------------------------------------------------------
  const std::string& Filter() const noexcept { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const noexcept { return filtered_; }
  virtual void SetFiltered(bool filtered);
  TFilterOptions FilterOptions() const noexcept { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const noexcept { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- Calculated fields --------------------------------------------------
  bool AutoCalcFields() const noexcept { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) noexcept { autoCalcFields_ = value; }
  int32_t CalcFieldsSize() const noexcept { return calcFieldsSize_; }

  // ---- Block reading ------------------------------------------------------
  int32_t BlockReadSize() const noexcept { return blockReadSize_; }
  virtual void SetBlockReadSize(int32_t size);

  // ---- Links --------------------------------------------------------------
  // The data source this dataset follows (its master), nullptr when none.
  virtual TDataSource* GetDataSource() const;
  // Whether following the masters from source leads back to this dataset.
  bool IsLinkedTo(const TDataSource* source) const;
  // The master fields and the detail fields that match them.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields);

  // ---- Buffer window (data links and controls) ----------------------------
  int32_t BufferCount() const noexcept { return bufferCount_; }
  // Records held in the window.
  int32_t WindowRecordCount() const noexcept { return recordCount_; }
  int32_t ActiveRecord() const noexcept { return activeRecord_; }
  TRecordBuffer Buffers(int32_t index) const;
  TRecordBuffer ActiveBuffer() const noexcept {
    return bufferListCount_ == 0 ? nullptr : buffers_[activeRecord_];
  }
  TRecordBuffer TempBuffer() const noexcept {
    return bufferListCount_ == 0 ? nullptr : buffers_[recordCount_];
  }
  TRecordBuffer CalcBuffer() const noexcept { return calcBuffer_; }

  // ---- Field data (called by the fields) ----------------------------------
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual bool GetFieldData(int32_t fieldNo, void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Where the value of a data field lies in the record buffer the state
  // reads, for a dataset that keeps it there in the native form: Value with
  // data at its first byte and length the bytes GetFieldData would copy
  // (the rest of the native form reads as zeros), valid until the dataset
  // moves or changes; Null when GetFieldData would say the field has no
  // value. Base: Copy (the field copies the value through GetFieldData).
  virtual TFieldView ViewFieldData(TField* field, const uint8_t*& data, uint32_t& length);
  // The whole value of a BLOB column of the current record; returns its
  // size (base: through CreateBlobStream).
  virtual int64_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField* field);
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  virtual bool GetIsIndexField(TField* field);

  // Copies the current record into buffer (base: none; false).
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  // Converts a zero-terminated text between the dataset's character set and
  // the program's; the base copies it unchanged (terminating dest when it
  // is another buffer) and returns its length.
  virtual int32_t Translate(const char* source, char* dest, bool toOem);

  // Sends an event to the data sources (and acts on it first).
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // How many events that may change what the dataset shows (every event but
  // the requests deCheckBrowseMode, deUpdateRecord and deFocusControl) it
  // has sent, controls disabled or not: lookup fields keep their results
  // while this stays the same.
  uint64_t DataEvents() const noexcept { return dataEvents_; }
  // A number that moves whenever the records the dataset reads may have
  // changed under it without an event of its own (another component or
  // cursor over the same table changed them): lookup fields drop their
  // results when it moves. The base: 0 (no such records).
  virtual uint64_t StoredChanges() const { return 0; }

  // ---- Events -------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- State
  void SetState(TDataSetState state);
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState saved);
  void CheckActive() const;
  void CheckInactive() const;
  void SetModified(bool modified) noexcept { modified_ = modified; }
  void SetBookmarkSize(int32_t size) noexcept { bookmarkSize_ = size; }
  void SetDefaultFields(bool value) noexcept { defaultFields_ = value; }
  void Loaded() override;

  // ---- Cursor slots
  virtual bool IsCursorOpen() const = 0;
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalRefresh();
  virtual void InternalHandleException();
  virtual void InternalInitFieldDefs() = 0;
  // Fills FieldDefs (open: InternalInitFieldDefs; closed: opens the cursor
  // for information only).
  virtual void InitFieldDefs();
  // Fills the index definitions of a descendant that has them.
  virtual void UpdateIndexDefs();
  friend class TFieldDefs;
  friend class TIndexDefs;

  // ---- Record slots
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // Bytes of a record buffer; AllocRecordBuffer gives a zero-filled block
  // of that size (descendants may override both allocation slots).
  virtual int32_t GetRecordBufferSize() const = 0;
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  void GetCalcFields(TRecordBuffer buffer);

  // ---- Bookmark slots
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;

  // ---- Editing slots
  virtual bool GetCanModify() const;
  virtual void InternalEdit();
  virtual void InternalInsert();
  // Base: checks that required data fields have values.
  virtual void InternalPost();
  virtual void InternalCancel();
  virtual void InternalDelete() = 0;
  // Writes the record of InsertRecord / AppendRecord (append: asked for the
  // end). Base: InternalPost, the dataset being in dsInsert.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void DoOnNewRecord();

  // ---- Fields
  virtual void CreateFields();
  virtual void BindFields(bool binding);
  virtual void DestroyFields();
  virtual void DefChanged();
  void CheckRequiredFields();
  void FreeFieldBuffers();
  bool InternalCalcFields() const noexcept { return internalCalcFields_; }

  // ---- Filters and search slots
  virtual void SetFilterText(const std::string& text);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void BlockReadNext();

  // ---- Event runners (descendants may extend them)
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();

  // ---- Buffer window
  void SetBufferCount(int32_t count);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  // Runs the reads of a move that fills the window anew from an end (First,
  // Last): the move to the end, its record and the window's others, between
  // the move's scroll events. A descendant over shared files may make them
  // under one lock; the events stay outside it.
  virtual void ReadWindowFromEnd(const std::function<void()>& reads) { reads(); }
  void CursorPosChanged() noexcept { currentRecord_ = -1; }
  void UpdateCursorPos();
  void SetCurrentRecord(int32_t index);
  int32_t CurrentRecord() const noexcept { return currentRecord_; }
  // Used by data links to read another buffered row for a moment.
  void SetActiveRecord(int32_t index);
  // Frees or allocates record buffers until count exist (new ones at the
  // current GetRecordBufferSize). A descendant whose buffer size changes
  // while open (another bookmark size) shrinks the list to 0, grows it to
  // BufferCount() + 1 and reads the window again (Resync).
  void SetBufferList(int32_t count);

  // Runs an edit operation, asking the error event whether to retry.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void Notify(const TDataSetNotifyEvent& event);
  // The event to each of several data sources, one detached meanwhile
  // skipped (out of line: the usual single source goes straight).
  [[gnu::noinline]] void SendToEachSource(TDataEvent event, intptr_t info);
  void DoInternalOpen();
  void OpenCursorComplete();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& values, bool append);
  void MoveBuffer(int32_t from, int32_t to);
  // The first buffer of the list becomes its last (forward), or the last
  // its first.
  void SlideBuffers(bool forward);
  void AdjustLinksFirstRecord(int32_t delta);
  void UpdateCalcFields();
  void CheckCanModify() const;
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void RegisterField(TField* field);

  TDataSetState state_ = dsInactive;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  int32_t disableCount_ = 0;
  uint64_t dataEvents_ = 0;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool streamedActive_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  bool filtered_ = false;
  uint16_t codePage_ = 1252;
  const platform::TCodePage* codePageTable_;
  int32_t bookmarkSize_ = 0;
  int32_t calcFieldsSize_ = 0;
  int32_t blockReadSize_ = 0;
  std::string filterText_;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;

  // The window: bufferCount_ + 1 buffers (bufferListCount_ while they are
  // made or freed), the last one spare, listed at buffers_ =
  // &bufferSlots_[firstSlot_]. The slots around the list let a move of the
  // whole list by one place (a scroll by one record) shift where it starts
  // instead of every entry; only the listed entries own their buffers.
  std::vector<TRecordBuffer> bufferSlots_;
  size_t firstSlot_ = 0;
  TRecordBuffer* buffers_ = nullptr;
  int32_t bufferListCount_ = 0;
  int32_t bufferCount_ = 0;
  int32_t recordCount_ = 0;
  int32_t activeRecord_ = 0;
  int32_t currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;
};

}  // namespace tk
