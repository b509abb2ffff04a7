#pragma once
// TOrdoDataSet: the base of the engine's data components. It implements the
// toolkit's dataset contract over one engine cursor (TDataCursor): the
// toolkit keeps its window of record buffers and fills it one record at a
// time through GetRecord, which reads from the cursor (a browsed SQL result
// in runs read ahead, see below); nothing else holds a copy of the table.
// Bookmarks are the cursor's bookmarks, a buffer's record
// number is the cursor's record number, and edits, posts, cancels and
// deletes go through the cursor's record changes, so its table and record
// locks (pessimistic or optimistic) decide who may change what.
//
// Record buffer (one per buffered row, plus the toolkit's spare buffer):
//   0 .. R-1        the record image as the cursor reads and writes it
//                   (R = the cursor's record size)
//   R ..            the calculated area (CalcFieldsSize bytes: per
//                   calculated or lookup field a has-value byte and its data)
//   R + calc        record information: int32 record number (-1 for a record
//                   being inserted), uint8 bookmark flag
//   then            the cursor's bookmark of the record (BookmarkSize bytes)
// The old-values buffer has the same size and holds the record as it was
// before an edit (blank before an insert).
//
// Text: when the dataset opens, CodePage becomes the code page of the
// table's language, so field values, field names, descriptions and memo
// texts convert between it and UTF-8 at the fields; a character outside the
// page is refused there (platform::ECodePageError) and the record is left
// as it was.
//
// Descendants supply the cursor (CreateHandle) and release it
// (DestroyHandle); the cursor exists exactly while the dataset is open.
// Engine failures pass on as EOrdoEngineError; refusals of this layer are
// the toolkit's EDatabaseError with the texts below.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "toolkit/data/data_set.h"

namespace ordo {

inline constexpr std::string_view kErrorCreatingHandle = "Error creating table handle.";
inline constexpr std::string_view kNotEditOrInsert = "Table is not in edit or insert mode.";
inline constexpr std::string_view kFieldCannotBeModified = "Field %s cannot be modified.";
inline constexpr std::string_view kFieldNotInIndex = "Field %s is not in the current index.";
inline constexpr std::string_view kFieldIndexOutOfRange = "Field index out of range.";
inline constexpr std::string_view kCannotAccessIndexField = "Cannot access index field %s.";
inline constexpr std::string_view kCannotSearchOnField = "Cannot search on field '%s' of type %s.";

// The toolkit field type of an engine field type and subtype (ftUnknown:
// the field gets no definition).
tk::TFieldType EngineToFieldType(uint8_t fieldType, uint8_t subType) noexcept;
// The engine field type and subtype of a toolkit field type.
struct TEngineFieldKind {
  uint8_t FieldType = 0;
  uint8_t SubType = 0;
  bool operator==(const TEngineFieldKind&) const = default;
};
TEngineFieldKind FieldTypeToEngine(tk::TFieldType type) noexcept;

// Progress of an import or an export (declared for the components that
// publish them; nothing here raises them).
using TDataSetProgressEvent = std::function<void(tk::TDataSet* sender, uint16_t percentDone)>;

class TOrdoBlobStream;

class TOrdoDataSet : public tk::TDataSet {
 public:
  explicit TOrdoDataSet(tk::TComponent* owner);
  ~TOrdoDataSet() override;

  bool AutoDisplayLabels() const noexcept { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const noexcept { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) noexcept { copyOnAppend_ = value; }
  TDataSetProgressEvent OnImportProgress;
  TDataSetProgressEvent OnExportProgress;

  // The engine cursor, nullptr while closed, standing where the window's
  // reads left it (see the records read ahead below).
  TDataCursor* Handle() const { return cursor_.get(); }
  // R: the engine record size (0 while closed).
  int32_t RecordSize() const noexcept { return recordSize_; }
  // The record buffer the fields of the current state read and write, or
  // nullptr when the state has none.
  tk::TRecordBuffer GetActiveRecBuf() const;

  // ---- The contract
  int32_t RecNo() const override;
  void SetRecNo(int32_t recNo) override;
  int32_t RecordCount() const override;
  bool IsSequenced() const override;
  // The table's change counters as this process knows them, summed (each
  // only grows): another cursor's post moves them, and so does another
  // process's once a read of this process has met it (a remote cursor's:
  // as the server's replies gave them). 0 without a table.
  uint64_t StoredChanges() const override;
  bool BookmarkValid(const tk::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const tk::TBookmark& a, const tk::TBookmark& b) override;
  bool GetFieldData(tk::TField* field, void* buffer) override;
  using tk::TDataSet::GetFieldData;
  // A column's value in place in the record image (Copy for the
  // auto-increment and BLOB columns, whose reads GetFieldData shapes).
  tk::TFieldView ViewFieldData(tk::TField* field, const uint8_t*& data, uint32_t& length) override;
  void SetFieldData(tk::TField* field, const void* buffer) override;
  int64_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) override;
  std::unique_ptr<tk::TStream> CreateBlobStream(tk::TField* field,
                                                tk::TBlobStreamMode mode) override;
  void CloseBlob(tk::TField* field) override;
  void SetStateFieldValue(tk::TDataSetState state, tk::TField* field,
                          const tk::Variant& value) override;
  bool GetIsIndexField(tk::TField* field) override;
  bool GetCurrentRecord(tk::TRecordBuffer buffer) override;
  void SetBlockReadSize(int32_t size) override;
  // In dsSetKey they commit (Post) or restore (Cancel) the key buffer.
  void Post() override;
  void Cancel() override;

  // ---- Filters and searches (ordo_dataset_filters.cpp)
  // Filter (converted to the table's code page) and OnFilterRecord are
  // engine filters of the cursor, added inactive when the dataset opens or
  // the text, options or handler change, active while Filtered. A text the
  // engine refuses (10051) or a character outside the code page leaves the
  // old filter in place.
  void SetFiltered(bool filtered) override;
  void SetFilterOptions(tk::TFilterOptions options) override;
  void SetOnFilterRecord(tk::TFilterRecordEvent handler) override;
  // Searches through the current index when the key fields lead it, else a
  // clone on a fitting index (GetLookupCursor), else a temporary filter
  // built from the values; no filter stays behind on any path.
  bool Locate(std::string_view keyFields, const tk::Variant& keyValues,
              tk::TLocateOptions options) override;
  tk::Variant Lookup(std::string_view keyFields, const tk::Variant& keyValues,
                     std::string_view resultFields) override;

  // The current index's key description (refreshed at open).
  uint8_t KeyFieldCount() const noexcept { return keyFieldCount_; }
  uint16_t KeySize() const noexcept { return keySize_; }
  bool KeyCaseInsensitive() const noexcept { return keyCaseInsensitive_; }
  const std::array<uint16_t, kMaxIndexFields>& KeyFields() const noexcept { return keyFields_; }

 protected:
  // ---- New slots
  // The opened cursor the dataset works on; nullptr refuses the open with
  // "Error creating table handle.". A cursor that is an SQL result stays
  // its statement's: DestroyHandle lets go of it without closing it.
  virtual std::unique_ptr<TDataCursor> CreateHandle();
  // Closes and frees the cursor.
  virtual void DestroyHandle();
  virtual void DestroyLookupCursor();
  virtual TDataCursor* GetLookupCursor(std::string_view keyFields, bool caseInsensitive);
  // Runs at the end of the cursor part of opening.
  virtual void AfterOpenCursor();

  // Reads the current index's key description from the cursor.
  void GetIndexInfo();

  // ---- Key buffers and ranges (ordo_dataset_keys.cpp)
  // Six buffers of R + 8 bytes while open: an 8-byte header (byte 0 the
  // modified flag: the buffer holds key values; byte 1 the exclusive flag,
  // always 0; bytes 4-7 the int32 number of key fields set), then a record
  // image (blank when initialised). dsSetKey reads and writes the record
  // image of the current key buffer.
  enum TKeyBufferKind : uint8_t {
    kbLookup,
    kbRangeStart,
    kbRangeEnd,
    kbCurRangeStart,
    kbCurRangeEnd,
    kbSave,
    kKeyBufferKinds
  };
  static constexpr int32_t kKeyHeaderSize = 8;
  uint8_t* KeyBuffer(TKeyBufferKind kind) noexcept;
  // Zeroes the buffer and blanks its record image.
  uint8_t* InitKeyBuffer(TKeyBufferKind kind);
  // Makes kind the current key buffer and enters dsSetKey: the buffer is
  // saved first (a Cancel puts it back) and cleared when asked.
  void EditKeyBuffer(TKeyBufferKind kind, bool clear);
  // Commits (the buffer's modified flag := the dataset's) or restores the
  // current key buffer and returns to dsBrowse.
  void PostKeyBuffer(bool commit);
  // The range-start and range-end buffers := the master fields' values in
  // the leading key fields of the current index.
  void SetLinkRanges(const std::vector<tk::TField*>& masterFields);
  // Hands the range buffers to the cursor unless they equal the current
  // range; true when the cursor's range changed.
  bool SetCursorRange();
  // The range asked for differs from the cursor's (SetCursorRange would
  // hand it over).
  bool CursorRangeDiffers();
  // Cancels the cursor's range; true when there was one.
  bool ResetCursorRange();
  // The i-th key field of the current index (the field whose number it
  // holds); SetIndexField assigns source's value to it.
  tk::TField* GetIndexField(int32_t i);
  void SetIndexField(int32_t i, tk::TField* source);
  // Whether the fields are the leading key fields of the current index (and
  // string fields compare with the case rule asked for).
  bool MapsToIndex(const std::vector<tk::TField*>& fields, bool caseInsensitive) const;
  // Switches the open cursor to another index (name in UTF-8; empty is the
  // primary index), keeping the record: the range is cancelled, the record
  // buffers are made again for the new bookmark size (a failure closes the
  // dataset) and the key description is read again. The caller resyncs.
  void SwitchToIndex(const std::string& indexName);
  // Field definitions from the cursor's descriptors (also used on a cursor
  // opened only for them).
  void AddFieldDefs(TDataCursor& cursor);

  // ---- Contract slots
  bool IsCursorOpen() const override { return static_cast<bool>(cursor_); }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  void InternalInitFieldDefs() override;
  tk::TGetResult GetRecord(tk::TRecordBuffer buffer, tk::TGetMode mode, bool doCheck) override;
  int32_t GetRecordBufferSize() const override;
  void InternalInitRecord(tk::TRecordBuffer buffer) override;
  void InitRecord(tk::TRecordBuffer buffer) override;
  void ClearCalcFields(tk::TRecordBuffer buffer) override;
  void GetBookmarkData(tk::TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(tk::TRecordBuffer buffer, const void* data) override;
  tk::TBookmarkFlag GetBookmarkFlag(tk::TRecordBuffer buffer) override;
  void SetBookmarkFlag(tk::TRecordBuffer buffer, tk::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(tk::TRecordBuffer buffer) override;
  bool GetCanModify() const override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(tk::TRecordBuffer buffer, bool append) override;
  void DoOnNewRecord() override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void ReadWindowFromEnd(const std::function<void()>& reads) override;
  // Runs change (a cursor call that moves the cursor, such as a new range)
  // and, when it answers true, First: the change and First's reads under one
  // read lock when nothing but this class's own steps runs between them (no
  // BeforeScroll handler, a window of several records); the lock is given
  // back as First's reads end, before its events. Otherwise as the two
  // calls are made one after the other.
  void ChangeThenFirst(const std::function<bool()>& change);
  // Reads up to the window's size (GetNextRecords, GetPriorRecords); the
  // cursor reads ahead no further than the rows the window still takes and
  // the next one (TDataCursor::BeginWindowSteps).
  template <class Fill>
  int32_t FillWindow(Fill&& fill);
  void BlockReadNext() override;

  void SetFilterText(const std::string& text) override;
  bool FindRecord(bool restart, bool goForward) override;
  // The prepared condition of a search without an index: one "=" per key
  // field (the value converted to the field's type; Null or an empty text
  // a NULL constant; with loPartialKey strings compare as prefixes),
  // joined by AND, prepared as a filter text is. The caller owns it.
  // Fields of a type that cannot be searched raise kCannotSearchOnField.
  TExpToken* BuildLocateTree(const std::vector<tk::TField*>& fields, const tk::Variant& keyValues,
                             tk::TLocateOptions options);

  // The record buffer the record callback filters (dsFilter).
  void SetFilterBuffer(tk::TRecordBuffer buffer) noexcept { filterBuffer_ = buffer; }
  int32_t RecordInfoOffset() const noexcept { return recordSize_ + CalcFieldsSize(); }
  int32_t BookmarkOffset() const noexcept { return RecordInfoOffset() + kRecordInfoSize; }

 private:
  // Writes a calculated field's value (nullptr: none) into record's
  // calculated part: its has-value byte, then its bytes.
  void WriteCalculatedValue(tk::TRecordBuffer record, tk::TField* field, const void* buffer) const;
  friend class TOrdoBlobStream;

  static constexpr int32_t kRecordInfoSize = 5;  // int32 record number, uint8 flag

  void ApplyDisplayLabels();
  // Filters (0 without a cursor): the text filter and the callback filter.
  TFilter* AddTextFilter(const std::string& text, tk::TFilterOptions options);
  TFilter* AddCallbackFilter();
  void AddOpenFilters();
  void ReplaceFilter(TFilter*& handle, TFilter* newHandle);
  void DropFilterQuietly(TFilter* filter) noexcept;
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterData(const std::string& text, tk::TFilterOptions options);
  static bool FilterRecordCallback(void* data, TDataCursor& cursor, const uint8_t* recordBuffer,
                                   uint32_t physicalRecordNo);
  bool LocateRecord(std::string_view keyFields, const tk::Variant& keyValues,
                    tk::TLocateOptions options, bool syncCursor);
  // The fields a search's list of field names names (GetFieldList), the
  // last list's answer again while its fields are where they were.
  void GetKeyFieldList(std::vector<tk::TField*>& fields, std::string_view keyFields);
  void SetLocateConstant(const tk::TField& field, const TFieldDescriptor& descriptor,
                         TExpToken& constant, bool partialKey, const tk::Variant& value);
  // Runs a cursor read, giving its code; an exception becomes its engine
  // code and is kept in error.
  template <class Read>
  uint16_t GuardedRead(Read&& read, std::exception_ptr& error);
  // Runs body holding the table's read lock, taken (and other processes'
  // changes checked) once for the several cursor reads body makes, given
  // back on every path. Inside a body that holds it already, body alone.
  template <class Body>
  decltype(auto) WithReadHold(Body&& body);
  void FreeBlockBuffer() noexcept;
  // Frees the open BLOB values the record buffer names.
  void ReleaseRecordBlobs(tk::TRecordBuffer buffer);

  // ---- Records read ahead of the window
  // A browsed SQL result held by this statement alone (temporary,
  // exclusive, local, in physical order, read-only, without BLOB values,
  // filters or ranges) gives the window's next records from a run read in
  // one cursor call (ReadRecordBlock) rather than one read each. So does a
  // browsed table in index order (under a range too) whose cursor reads runs
  // (TDataCursor::ReadIndexRun: local, no filter, no BLOB fields, no strict
  // change detection): the next read and the records of its leaf that
  // follow it and that the process holds, each record served while the
  // cursor's change counters are still the table's
  // (TDataCursor::RunStillCurrent; otherwise the run is settled and the
  // read goes to the cursor, which re-synchronises). The run leaves the
  // cursor on its last record; every use of the cursor but the window's
  // next read first puts it back on the record the window took last
  // (SettleReadAhead), so all else sees the cursor where reading one record
  // at a time leaves it.
  bool ReadAheadFits() const;
  // Reads the run after the current record; false (the cursor back on that
  // record) when the cursor gave none or gave what this reckoning does not
  // describe.
  bool FillReadAhead();
  // The run in index order from the cursor's next read; false when that
  // read gave no record (code and error are its result then).
  bool FillIndexRun(uint16_t& code, std::exception_ptr& error);
  // What the run did for a next read (TakeReadAhead).
  enum class TAheadResult { None, Taken, Answered };
  // The next record of the run into buffer as GetRecord gives it (Taken);
  // None when the run has none (a new run is read when the last one ended
  // on a record) and the read goes to the cursor; Answered when a run in
  // index order was read and its first read gave no record: code and error
  // are that read's result.
  TAheadResult TakeReadAhead(tk::TRecordBuffer buffer, uint16_t& code, std::exception_ptr& error);
  void SettleReadAhead();
  void DropReadAhead() noexcept;

  // The dataset's cursor: ->, * and get() settle a run read ahead first;
  // Raw() is for reads that do not depend on the cursor's position.
  class TCursorSlot {
   public:
    explicit TCursorSlot(TOrdoDataSet& owner) noexcept : owner_(owner) {}
    TCursorSlot(const TCursorSlot&) = delete;
    TCursorSlot& operator=(const TCursorSlot&) = delete;
    TDataCursor* get() const {
      if (owner_.aheadCount_ != 0) owner_.SettleReadAhead();
      return cursor_.get();
    }
    TDataCursor* operator->() const { return get(); }
    TDataCursor& operator*() const { return *get(); }
    TDataCursor* Raw() const noexcept { return cursor_.get(); }
    explicit operator bool() const noexcept { return cursor_ != nullptr; }
    TCursorSlot& operator=(std::unique_ptr<TDataCursor> cursor) noexcept {
      owner_.DropReadAhead();
      cursor_ = std::move(cursor);
      return *this;
    }
    // Lets go of the cursor (a run read ahead is dropped, not settled).
    std::unique_ptr<TDataCursor> Take() noexcept {
      owner_.DropReadAhead();
      return std::move(cursor_);
    }

   private:
    TOrdoDataSet& owner_;
    std::unique_ptr<TDataCursor> cursor_;
  };

  // The run: aheadCount_ records of R bytes, aheadTaken_ of them in the
  // window; record i is physical record aheadFirst_ + i (its bookmark) and
  // has record number aheadFirstRecNo_ + i. In index order (aheadIndex_)
  // record i's bookmark is the i-th of aheadMarks_ (BookmarkSize bytes
  // each). aheadAtEnd_: the cursor went
  // past the last record. aheadLength_: the records the next run asks for
  // (doubling while runs are used up, back to the start when one is cut).
  std::vector<uint8_t> ahead_;
  uint32_t aheadCount_ = 0;
  uint32_t aheadTaken_ = 0;
  uint32_t aheadFirst_ = 0;
  int32_t aheadFirstRecNo_ = 0;
  uint32_t aheadLength_ = 0;
  bool aheadAtEnd_ = false;
  bool aheadAllowed_ = false;
  bool aheadIndex_ = false;
  std::vector<uint8_t> aheadMarks_;

  TCursorSlot cursor_{*this};
  int32_t recordSize_ = 0;
  std::array<std::vector<uint8_t>, kKeyBufferKinds> keyBuffers_;
  uint8_t* keyBuffer_ = nullptr;  // the current key buffer
  bool canModify_ = false;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  uint32_t readAhead_ = 1;
  std::vector<uint8_t> oldValues_;
  tk::TRecordBuffer filterBuffer_ = nullptr;
  bool readHeld_ = false;  // inside WithReadHold
  // ChangeThenFirst's read lock, still held, is for the window's reads of
  // the First it called (ReadWindowFromEnd gives it back after them).
  bool windowHoldHandedOver_ = false;
  TFilter* textFilter_ = nullptr;
  TFilter* callbackFilter_ = nullptr;
  // The last list of field names a search parsed: each field found, its
  // place in Fields() and its name then.
  struct TKeyFieldEntry {
    tk::TField* Field = nullptr;
    int32_t Index = 0;
    std::string Name;
  };
  std::string keyFieldNames_;
  std::vector<TKeyFieldEntry> keyFieldEntries_;

  // The current index's key description.
  std::array<uint16_t, kMaxIndexFields> keyFields_{};
  bool keyCaseInsensitive_ = false;
  uint16_t keySize_ = 0;
  uint8_t keyFieldCount_ = 0;

  // Block reading: up to capacity records of R bytes each.
  std::vector<uint8_t> blockBuffer_;
  uint32_t blockCapacity_ = 0;
  uint32_t blockIndex_ = 0;
  uint32_t blockCount_ = 0;
  uint64_t blockTotal_ = 0;
};

}  // namespace ordo
