#pragma once
// TField: one column of a dataset, and TFields, the dataset's list of them.
//
// A field reads and writes its value in the dataset's current record buffer
// through the dataset (GetFieldData / SetFieldData, in the native forms of
// field_type.h); which buffer that is depends on the dataset's state. On top
// of the native form each class offers the accessors (AsString, AsInteger,
// AsFloat, AsCurrency, AsBoolean, AsDateTime, Value) with its conversions; an
// accessor a class does not support raises "Cannot access field '%s' as type
// %s". Text accessors speak UTF-8: text kept in the dataset's code page
// (CodePage(), 1252 unless set) is converted on the way, and a character the
// page lacks raises platform::ECodePageError with the field unchanged.
//
// Kinds: fkData fields are columns of the table (FieldNo > 0 once bound);
// fkCalculated and fkLookup fields live in the buffer's calculated area at
// Offset() (a has-value byte, then the native data) and are filled by
// OnCalcFields or by looking up LookupResultField in LookupDataSet where
// LookupKeyFields equal this dataset's KeyFields. A lookup field keeps the
// results it found by key value while its lookup dataset sends no data event
// (LookupDataSet()->DataEvents() unchanged) and until its own dataset
// refreshes, so scrolling many records over a few keys searches each key
// once.
//
// A field of a closed dataset reads as Null. Writing outside the edit states
// is refused by the dataset. OnValidate runs before a value is stored (the
// handler may read the new value and raise to refuse it); OnChange after.
//
// Fields are components: persistent fields are owned by a form or data
// module and attached with SetDataSet; default fields are created and owned
// by the dataset when it opens without persistent fields. A dataset deletes
// all its fields when it is destroyed; a field deleted earlier leaves its
// dataset's list, closing the dataset first when it is open (its buffers
// were laid out with the field).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/data/component.h"
#include "toolkit/data/field_type.h"
#include "toolkit/data/variant.h"

namespace platform {
class TCodePage;
}

namespace tk {

class TDataSet;
class TField;
class TStream;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

using TFieldNotifyEvent = std::function<void(TField* sender)>;
// displayText: the text is for display (else for editing).
using TFieldGetTextEvent = std::function<void(TField* sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const std::string& text)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner);
  ~TField() override;

  // ---- Binding
  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Moves the field to another dataset's list (both must be closed).
  void SetDataSet(TDataSet* dataSet);
  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(const std::string& name);
  int32_t FieldNo() const noexcept { return fieldNo_; }
  TFieldKind FieldKind() const noexcept { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  TFieldType DataType() const noexcept { return dataType_; }
  int32_t Size() const noexcept { return size_; }
  virtual void SetSize(int32_t size);
  // Bytes of the native form (kept from the type and size: every value
  // read asks for it).
  int32_t DataSize() const noexcept { return dataSize_; }
  // Offset of the value in the calculated area (calculated and lookup fields).
  int32_t Offset() const noexcept { return offset_; }
  bool Calculated() const noexcept { return fieldKind_ == fkCalculated; }
  bool Lookup() const noexcept { return fieldKind_ == fkLookup; }
  bool IsBlob() const noexcept { return IsBlobType(dataType_); }

  // ---- Presentation
  bool Required() const noexcept { return required_; }
  void SetRequired(bool required) noexcept { required_ = required; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool visible);
  // The label, the field name when none was set.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label);
  std::string DisplayName() const { return DisplayLabel(); }
  int32_t DisplayWidth() const noexcept;
  void SetDisplayWidth(int32_t width);
  TAlignment Alignment() const noexcept { return alignment_; }
  void SetAlignment(TAlignment alignment);
  const std::string& EditMask() const noexcept { return editMask_; }
  void SetEditMask(const std::string& mask) { editMask_ = mask; }
  // "table.field" of the column the value comes from.
  const std::string& Origin() const noexcept { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }

  // ---- Lookup fields
  TDataSet* LookupDataSet() const noexcept { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet);
  const std::string& LookupKeyFields() const noexcept { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& names) {
    lookupKeyFields_ = names;
    DropLookupCache();
  }
  const std::string& LookupResultField() const noexcept { return lookupResultField_; }
  void SetLookupResultField(const std::string& name) {
    lookupResultField_ = name;
    DropLookupCache();
  }
  const std::string& KeyFields() const noexcept { return keyFields_; }
  void SetKeyFields(const std::string& names) {
    keyFields_ = names;
    DropLookupKeys();
    DropLookupCache();
  }

  // ---- Values
  bool IsNull() const { return GetIsNull(); }
  virtual void Clear();
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value);
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& value) { SetValue(value); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringImpl(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerImpl(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntImpl(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatImpl(value); }
  // Currency: amount x 10,000.
  int64_t AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(int64_t value) { SetAsCurrencyImpl(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanImpl(value); }
  double AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(double value) { SetAsDateTimeImpl(value); }

  // Text for editing and for display, through OnGetText when assigned.
  std::string Text() const;
  std::string DisplayText() const;
  // Sets the value from edited text, through OnSetText when assigned.
  void SetText(const std::string& text);
  // Whether a typed character can be part of the field's text.
  virtual bool IsValidChar(char32_t c) const;

  // The value before the edit, the value being posted, the value in the
  // table now (the dataset's old, new and current value states).
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);
  Variant CurValue() const;

  // Copies the value of another field (with conversion); nullptr clears.
  virtual void Assign(const TField* source);
  // Sets the value from a variant (Null clears).
  void AssignValue(const Variant& value) { SetValue(value); }

  // The native form (see field_type.h): true when the field has a value.
  // buffer nullptr asks only for that.
  bool GetData(void* buffer) const;
  // Writes the native form (nullptr makes the field blank).
  void SetData(const void* buffer);
  // The native form's bytes where the dataset keeps them (see
  // TDataSet::ViewFieldData): Copy when GetData must copy them (no
  // dataset, a value being validated, a dataset without the view), Null as
  // GetData would say so (a closed dataset included).
  TFieldView ViewData(const uint8_t*& data, uint32_t& length) const;

  // Whether the dataset can modify this field now.
  bool CanModify() const;
  // Whether the field is a key field of the dataset's current index.
  bool IsIndexField() const;
  // Asks the dataset's controls to focus the control of this field.
  void FocusControl();

  // ---- Events
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // ---- Called by datasets
  // Runs OnValidate with buffer as the value the field reads meanwhile.
  void Validate(const void* buffer);
  // Runs OnChange.
  void Change();
  // Fills a lookup field from its lookup dataset (in dsCalcFields), from
  // the results kept by key value when they still hold.
  void CalcLookupValue();
  // Drops per-record state kept for the active record (post, cancel, scroll).
  // A class that keeps such state says so at construction
  // (SetKeepsRecordState): the dataset calls FreeBuffers only on those.
  virtual void FreeBuffers();
  bool KeepsRecordState() const noexcept { return keepsRecordState_; }
  // The code page of the dataset's text (1252 without a dataset).
  uint16_t CodePage() const noexcept;
  // That page's conversion tables.
  const platform::TCodePage& CodePageTable() const;

 protected:
  TField(TComponent* owner, TFieldType dataType);
  void SetDataType(TFieldType type) noexcept {
    dataType_ = type;
    dataSize_ = NativeDataSize(dataType_, size_);
  }
  // For the constructor of a class whose FreeBuffers drops something.
  void SetKeepsRecordState() noexcept { keepsRecordState_ = true; }
  [[noreturn]] void AccessError(std::string_view typeName) const;
  // Raises the dataset's range error for a value outside min..max.
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void PropertyChanged(bool layoutAffected);

  virtual bool GetIsNull() const;
  virtual std::string GetText(bool displayText) const;
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& value);
  virtual std::string GetAsString() const;
  virtual void SetAsStringImpl(const std::string& value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerImpl(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntImpl(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatImpl(double value);
  virtual int64_t GetAsCurrency() const;
  virtual void SetAsCurrencyImpl(int64_t value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanImpl(bool value);
  virtual double GetAsDateTime() const;
  virtual void SetAsDateTimeImpl(double value);
  virtual int32_t DefaultDisplayWidth() const;
  virtual void CopyValueFrom(const TField& source);

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  int32_t fieldNo_ = 0;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_ = ftUnknown;
  int32_t size_ = 0;
  int32_t dataSize_ = NativeDataSize(ftUnknown, 0);
  int32_t offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  std::string displayLabel_;
  int32_t displayWidth_ = 0;
  TAlignment alignment_ = taLeftJustify;
  std::string editMask_;
  std::string origin_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  std::string keyFields_;
  // Lookup results by key value (the text LookupCacheKey makes), found
  // while the lookup dataset had sent lookupCacheEvents_ data events and
  // its records had not changed under it (lookupCacheChanges_); at
  // most kLookupCacheLimit of them. Each keeps the value found and, once
  // the field has stored it, the bytes it stored: a record with the same
  // key writes those bytes again instead of converting the value once more.
  struct TLookupResult {
    Variant Value;
    std::vector<uint8_t> Stored;
    bool HasStored = false;
  };
  void DropLookupCache() noexcept;
  // Forgets the key fields resolved from KeyFields: a field of the dataset
  // came or went, or the dataset bound its fields again.
  void DropLookupKeys() noexcept {
    lookupKeyList_.clear();
    lookupKeysBound_ = false;
  }
  // Finds the key fields by name, once per binding.
  void BindLookupKeys();
  // The values of the key fields as FieldValues(KeyFields) gives them.
  Variant LookupKeyValues();
  // Puts in key the text that identifies the key fields' values (the
  // fields' native bytes when every key field has a fixed-size native form,
  // else the values' kinds and texts); false for a value that is no key.
  bool LookupCacheKey(std::string& key);
  // Writes a kept result into the record being calculated.
  void UseLookupResult(TLookupResult& result);
  void StoreLookupResult(TLookupResult& result);
  static constexpr size_t kLookupCacheLimit = 4096;
  // Hashes a key's bytes eight at a time. (A hash of its own also makes the
  // map hash small sets instead of comparing every key it holds.)
  struct TLookupKeyHash {
    size_t operator()(const std::string& key) const noexcept;
  };
  std::unordered_map<std::string, TLookupResult, TLookupKeyHash> lookupCache_;
  std::vector<TField*> lookupKeyList_;
  bool lookupKeysBound_ = false;
  // Every key field has a fixed-size native form (numbers, booleans, dates
  // and times): the key is made of their bytes, without a Variant.
  bool lookupKeysNative_ = false;
  // A single key field of that kind: results by its value's bytes read as
  // one number (zero-padded), for the bound field only; a null key is kept
  // in lookupCache_. Both maps together hold at most kLookupCacheLimit.
  bool lookupKeyNumber_ = false;
  std::unordered_map<uint64_t, TLookupResult> lookupNumbers_;
  // The key of the record being calculated (kept to spare a text per record).
  std::string lookupKey_;
  const TDataSet* lookupCacheSource_ = nullptr;
  uint64_t lookupCacheEvents_ = 0;
  // The lookup dataset's StoredChanges when the kept results were found.
  uint64_t lookupCacheChanges_ = 0;
  // While OnValidate runs: the value being validated.
  const void* validating_ = nullptr;
  bool isValidating_ = false;
  bool keepsRecordState_ = false;
};

// The fields of one dataset, in column order.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(list_.size()); }
  // The field at index (EListError outside the list).
  TField* Fields(int32_t index) const;
  TField* operator[](int32_t index) const { return Fields(index); }
  int32_t IndexOf(const TField* field) const noexcept;
  // By name, ignoring ASCII case; nullptr / "Field '%s' not found".
  TField* FindField(std::string_view name) const noexcept;
  TField* FieldByName(std::string_view name) const;
  // The data field bound to the table column fieldNo, or nullptr.
  TField* FieldByNumber(int32_t fieldNo) const noexcept;
  // Deletes every field of the list.
  void Clear();

  auto begin() const noexcept { return list_.begin(); }
  auto end() const noexcept { return list_.end(); }
  // How many of the fields keep per-record state (KeepsRecordState).
  int32_t RecordStateCount() const noexcept { return recordStateCount_; }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);
  // Makes every lookup field find its key fields by name again.
  void DropLookupKeys() noexcept;

  TDataSet* dataSet_;
  std::vector<TField*> list_;
  int32_t recordStateCount_ = 0;
};

// A new field of the class for the type (String and FixedChar share
// TStringField, and so on), owned by owner. Raises "Field '%s' is of an
// unsupported type" (with fieldName) for a type without a class.
TField* CreateFieldOfType(TFieldType type, TComponent* owner, const std::string& fieldName);

}  // namespace tk
