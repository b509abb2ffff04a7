/*
 * Connects field objects to the record buffers of their dataset and fills lookup fields from
 * another dataset. Values pass through GetData, ViewData and SetData in native form; the typed
 * accessors here only raise, until a derived class overrides them. CalcLookupValue resolves the
 * key fields, tries the results kept by key, and searches the lookup dataset on a miss. TFields
 * sets each field's dataSet_ as it joins or leaves the list, and each such change discards the
 * resolved key fields, which are plain pointers into that list.
 */
#include "toolkit/data/field.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page.h"
#include "toolkit/data/binary_field.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/boolean_field.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/date_time_field.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/numeric_field.h"
#include "toolkit/data/string_field.h"
#include "toolkit/data/text_utils.h"

namespace tk {

// ---- TField -----------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

// The size starts at 0 here; SetSize and SetDataType compute dataSize_ again, so it keeps matching
// the type and size.
TField::TField(TComponent* owner, TFieldType dataType)
    : TComponent(owner), dataType_(dataType), dataSize_(NativeDataSize(dataType, 0)) {}

TField::~TField() {
  // Remove sets dataSet_ to null, so the pointer is kept here for the Close and the error report
  // below.
  TDataSet* dataSet = dataSet_;
  if (dataSet == nullptr) return;
  dataSet->fields_.Remove(this);
  // A dataset cannot keep its buffers laid out for a field that goes.
  if (dataSet->Active()) {
    try {
      dataSet->Close();
    } catch (...) {
      // Destructors are noexcept by default: an exception from Close that left this one would end
      // the program.
      HandleCurrentException(dataSet);
    }
  }
}

// Every check comes before either list is touched, so a refused move leaves the field attached
// where it was. A null dataSet only detaches the field.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr)
      DatabaseErrorFmt(kDuplicateFieldName, {fieldName_});
  }
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
  if (dataSet != nullptr) dataSet->fields_.Add(this);
}

void TField::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    const TField* other = dataSet_->FindField(name);
    // FindField ignores ASCII case, so it can find this very field when only the case changes, as
    // from "Codigo" to "CODIGO"; that is allowed.
    if (other != nullptr && other != this) DatabaseErrorFmt(kDuplicateFieldName, {name});
  }
  fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int32_t size) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  // A negative size counts as 0. dataSize_ is derived from size_, so the order of these two lines
  // matters.
  size_ = size < 0 ? 0 : size;
  dataSize_ = NativeDataSize(dataType_, size_);
}

void TField::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  PropertyChanged(true);
}

void TField::SetDisplayLabel(const std::string& label) {
  // A label equal to the field name is stored as empty, so DisplayLabel goes on following the name
  // if the field is renamed later.
  displayLabel_ = label == fieldName_ ? std::string() : label;
  PropertyChanged(true);
}

int32_t TField::DisplayWidth() const noexcept {
  // Zero or a negative width stands for the class's default width.
  return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth();
}

void TField::SetDisplayWidth(int32_t width) {
  displayWidth_ = width;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment alignment) {
  if (alignment_ == alignment) return;
  alignment_ = alignment;
  PropertyChanged(false);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
  lookupDataSet_ = dataSet;
  // The kept results were found in the previous dataset and say nothing about the new one.
  DropLookupCache();
  if (dataSet != nullptr) FreeNotification(dataSet);
}

// Tells the dataset's listeners about a presentation change; without an open dataset nothing is
// sent.
void TField::PropertyChanged(bool layoutAffected) {
  if (dataSet_ != nullptr && dataSet_->Active())
    dataSet_->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::AccessError(std::string_view typeName) const {
  DatabaseErrorFmt(kFieldAccessError, {DisplayName(), typeName});
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  DatabaseErrorFmt(kFieldRangeError, {value, DisplayName(), min, max});
}

uint16_t TField::CodePage() const noexcept {
  return dataSet_ != nullptr ? dataSet_->CodePage() : 1252;
}

const platform::TCodePage& TField::CodePageTable() const {
  return dataSet_ != nullptr ? dataSet_->CodePageTable() : platform::TCodePage::Get(1252);
}

// Copies DataSize() bytes while validating, so a non-null buffer must have room for them. A null
// buffer only asks whether there is a value.
bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kFieldNoDataSet, {DisplayName()});
  if (isValidating_) {
    // During validation a null pointer is the pending value itself, a blank, so the field reads as
    // Null instead of falling back to the record buffer.
    if (validating_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (!dataSet_->Active()) return false;
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

TFieldView TField::ViewData(const uint8_t*& data, uint32_t& length) const {
  // Answering Copy sends the caller on to GetData, which raises the missing-dataset error or
  // supplies the value being validated; the dataset's own bytes would bypass that pending value.
  if (dataSet_ == nullptr || isValidating_) return TFieldView::Copy;
  if (!dataSet_->Active()) return TFieldView::Null;
  return dataSet_->ViewFieldData(const_cast<TField*>(this), data, length);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kFieldNoDataSet, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

bool TField::GetIsNull() const {
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::SetValue(const Variant& value) {
  if (value.IsClear())
    Clear();
  else
    SetVarValue(value);
}

std::string TField::Text() const {
  if (OnGetText) {
    std::string text;
    // The handler replaces GetText altogether and starts from an empty string, so a handler that
    // sets nothing yields an empty text.
    OnGetText(const_cast<TField*>(this), text, false);
    return text;
  }
  return GetText(false);
}

std::string TField::DisplayText() const {
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField*>(this), text, true);
    return text;
  }
  return GetText(true);
}

void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(this, text);
  else
    SetAsString(text);
}

std::string TField::GetText(bool) const {
  return GetAsString();
}

bool TField::IsValidChar(char32_t c) const {
  // Refuses the control characters below the space; derived classes can narrow this further.
  return c >= 0x20;
}

// Without a dataset the three state readers give Null, while SetNewValue raises.
Variant TField::OldValue() const {
  return dataSet_ != nullptr ? dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this))
                             : Variant::Null();
}

Variant TField::NewValue() const {
  return dataSet_ != nullptr ? dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this))
                             : Variant::Null();
}

void TField::SetNewValue(const Variant& value) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kFieldNoDataSet, {DisplayName()});
  dataSet_->SetStateFieldValue(dsNewValue, this, value);
}

Variant TField::CurValue() const {
  return dataSet_ != nullptr ? dataSet_->GetStateFieldValue(dsCurValue, const_cast<TField*>(this))
                             : Variant::Null();
}

void TField::Assign(const TField* source) {
  if (source == nullptr)
    Clear();
  else
    CopyValueFrom(*source);
}

void TField::CopyValueFrom(const TField& source) {
  // Goes through a Variant, so the target class does the conversion and a Null source clears the
  // field.
  SetValue(source.Value());
}

bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr || !dataSet_->CanModify()) return false;
  // A lookup field counts as modifiable once it has key fields. A calculated field falls through
  // to the last line and is refused.
  if (fieldKind_ == fkLookup) return !keyFields_.empty();
  return fieldKind_ == fkData || fieldKind_ == fkInternalCalc;
}

bool TField::IsIndexField() const {
  return dataSet_ != nullptr && fieldKind_ == fkData &&
         dataSet_->GetIsIndexField(const_cast<TField*>(this));
}

void TField::FocusControl() {
  if (dataSet_ == nullptr || !dataSet_->Active()) return;
  TField* field = this;
  // The event carries the address of a local variable, so a receiver may use it only during this
  // call.
  dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // A separate flag is needed because a null buffer is a legitimate pending value. Both members
  // are reset on the normal and the throwing path; otherwise later reads would use a pointer to a
  // buffer that may be gone.
  isValidating_ = true;
  validating_ = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    isValidating_ = false;
    validating_ = nullptr;
    throw;
  }
  isValidating_ = false;
  validating_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

namespace {

// A text that identifies a key value: its kind (numbers of any integer type
// alike), then the value, its exact bits for Double and Date; false for a
// value that is no key.
bool AppendLookupKey(const Variant& value, std::string& key) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      // A blank is one letter without the closing ';', which is unambiguous because no other kind
      // starts with 'N'.
      key += 'N';
      return true;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varInt64:
      // The integer types and Boolean share one prefix, so a Smallint 5 and an Int64 5 both give
      // "I5;", and True gives the same key as 1.
      key += 'I';
      key += std::to_string(value.AsInt64());
      break;
    case varDouble:
    case varDate: {
      const double number = value.AsFloat();
      uint64_t bits = 0;
      // Comparing bits keeps the key exact, with no rounding through decimal text. 0.0 and -0.0
      // therefore get separate keys, which costs at most one more search.
      std::memcpy(&bits, &number, sizeof bits);
      key += value.VarType() == varDate ? 'D' : 'F';
      key += std::to_string(bits);
      break;
    }
    case varCurrency:
      key += 'C';
      key += std::to_string(value.AsCurrency());
      break;
    case varString: {
      const std::string text = value.AsString();
      key += 'S';
      // The length in front keeps a text containing ';' from running into the next item: "a;b"
      // becomes "S3:a;b;".
      key += std::to_string(text.size());
      key += ':';
      key += text;
      break;
    }
    case varArray:
      // The count and then each item's key: an array of 5 and "ab" gives "A2I5;S2:ab;;". One item
      // that is no key makes the whole array no key, and the partly written text must then not be
      // used.
      key += 'A';
      key += std::to_string(value.ArrayCount());
      for (const Variant& item : value.Items())
        if (!AppendLookupKey(item, key)) return false;
      break;
    default:
      return false;
  }
  key += ';';
  return true;
}

// The largest native form a key field's bytes make a key of.
constexpr size_t kNativeKeyLimit = 8;

// A type whose native form is a fixed number of bytes, one value each way:
// its bytes identify the key value (equal bytes, equal values).
bool HasFixedNativeKey(const TField& field) {
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      // The upper limit also protects the fixed buffers of AppendNativeKey and NativeKeyNumber,
      // which hold at most kNativeKeyLimit value bytes. Both rely on this test having passed.
      return field.DataSize() > 0 && static_cast<size_t>(field.DataSize()) <= kNativeKeyLimit;
    default:
      return false;
  }
}

// Appends the field's value as its native bytes: 'N' for Null, else 'B',
// the type and DataSize bytes (a stored value shorter than the native form
// padded with zeros, as GetData leaves it).
void AppendNativeKey(const TField& field, std::string& key) {
  // The elements not listed start as zero, so a value shorter than its native form leaves zeros
  // behind it and stale bytes never reach the key.
  char piece[2 + kNativeKeyLimit] = {'B', static_cast<char>(field.DataType())};
  const auto size = static_cast<size_t>(field.DataSize());
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  switch (field.ViewData(data, length)) {
    case TFieldView::Null:
      key += 'N';
      return;
    case TFieldView::Value:
      // length is what the dataset holds and size what the key has room for; the smaller one
      // bounds the copy.
      std::memcpy(piece + 2, data, std::min<size_t>(length, size));
      break;
    case TFieldView::Copy:
      if (!field.GetData(piece + 2)) {
        key += 'N';
        return;
      }
      break;
  }
  // Appends exactly DataSize bytes after the two leading ones, so a 4-byte value adds 6 bytes. A
  // Null adds the single 'N', so it cannot be mistaken for a stored zero.
  key.append(piece, 2 + size);
}

// The field's value as its native bytes read as one number (zero-padded);
// false for Null.
bool NativeKeyNumber(const TField& field, uint64_t& number) {
  // The final copy reads all of raw into number, so the limit and the width of the number must
  // stay equal.
  static_assert(kNativeKeyLimit == sizeof number);
  const auto size = static_cast<size_t>(field.DataSize());
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t raw[kNativeKeyLimit] = {};
  switch (field.ViewData(data, length)) {
    case TFieldView::Null:
      return false;
    case TFieldView::Value:
      std::memcpy(raw, data, std::min<size_t>(length, size));
      break;
    case TFieldView::Copy:
      if (!field.GetData(raw)) return false;
      break;
  }
  // This is a bit pattern and not the field's numeric value: it depends on the byte order and
  // serves only as a map key.
  std::memcpy(&number, raw, sizeof number);
  return true;
}

}  // namespace

size_t TField::TLookupKeyHash::operator()(const std::string& key) const noexcept {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  // Starting from the length separates keys that differ only in trailing zero bytes, which the
  // padded tail below could not tell apart.
  uint64_t hash = key.size() * kMultiplier;
  size_t at = 0;
  // Takes whole 8-byte words only: a 20-byte key is read at 0 and 8, and the last 4 bytes form the
  // tail.
  for (; at + 8 <= key.size(); at += 8) {
    uint64_t word = 0;
    // memcpy because the string's bytes need not be aligned for a 64-bit read.
    std::memcpy(&word, key.data() + at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, key.data() + at, key.size() - at);
  hash = (hash ^ tail) * kMultiplier;
  // Folds the high half into the low one, so the low bits, or a 32-bit size_t, depend on the whole
  // hash.
  return static_cast<size_t>(hash ^ (hash >> 32));
}

void TField::DropLookupCache() noexcept {
  lookupCache_.clear();
  lookupNumbers_.clear();
  // With no source recorded, the next CalcLookupValue sees a mismatch and records the dataset and
  // its counters afresh.
  lookupCacheSource_ = nullptr;
}

void TField::BindLookupKeys() {
  // The key fields are found by name once per binding: the dataset's
  // fields neither come, go nor change name while it is open.
  if (lookupKeysBound_) return;
  if (keyFields_.find(';') != std::string::npos)
    dataSet_->GetFieldList(lookupKeyList_, keyFields_);
  else
    lookupKeyList_.assign(1, dataSet_->FieldByName(keyFields_));
  // A single key field without a fixed native form sends the whole key to the Variant route, so
  // one key never mixes the two formats.
  lookupKeysNative_ = std::all_of(lookupKeyList_.begin(), lookupKeyList_.end(),
                                  [](const TField* field) { return HasFixedNativeKey(*field); });
  // The ';' test matches LookupKeyValues, which builds an array for such a list even when it holds
  // one field; the number map is for a plain single value.
  lookupKeyNumber_ = lookupKeysNative_ && lookupKeyList_.size() == 1 &&
                     keyFields_.find(';') == std::string::npos;
  // Numbers kept for another field (of another type, perhaps) mean nothing
  // for this one.
  lookupNumbers_.clear();
  lookupKeysBound_ = true;
}

// One name gives the bare value, a list such as "A;B" an array in the order of the names.
Variant TField::LookupKeyValues() {
  BindLookupKeys();
  if (keyFields_.find(';') == std::string::npos) return lookupKeyList_.front()->Value();
  std::vector<Variant> values;
  values.reserve(lookupKeyList_.size());
  for (TField* field : lookupKeyList_) values.push_back(field->Value());
  return Variant::Array(std::move(values));
}

// Reads back what SetValue has just stored, so it must run after it and while the same record is
// being calculated. If nothing can be read, HasStored stays false and the next use converts the
// value again.
void TField::StoreLookupResult(TLookupResult& result) {
  // A blank result is written as a blank (Clear), whatever its bytes.
  if (result.Value.IsClear()) return;
  // At least one byte, since data() of an empty vector may be null and GetData would take that as
  // a mere question about blankness.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  if (!GetData(bytes.data())) return;
  result.Stored = std::move(bytes);
  result.HasStored = true;
}

bool TField::LookupCacheKey(std::string& key) {
  BindLookupKeys();
  key.clear();
  // Only this route can report a value that is no key; the native route always produces one.
  if (!lookupKeysNative_) return AppendLookupKey(LookupKeyValues(), key);
  for (const TField* field : lookupKeyList_) AppendNativeKey(*field, key);
  return true;
}

// The first use of a result without bytes converts the value and keeps the bytes; later uses write
// them directly. A blank result never gets bytes and is cleared through SetValue each time.
void TField::UseLookupResult(TLookupResult& result) {
  if (result.HasStored) {
    SetData(result.Stored.data());
    return;
  }
  SetValue(result.Value);
  StoreLookupResult(result);
}

void TField::CalcLookupValue() {
  // Without an open lookup dataset nothing is written to the field.
  if (lookupDataSet_ == nullptr || !lookupDataSet_->Active() || dataSet_ == nullptr) return;
  // What was kept holds while the lookup dataset sent no event and its
  // records did not change under it (another component's post to its table).
  const uint64_t changes = lookupDataSet_->StoredChanges();
  // Any one difference empties both maps: another dataset, more events, or changed records. The
  // counters are recorded together with the source, so they always belong to it.
  if (lookupCacheSource_ != lookupDataSet_ || lookupCacheEvents_ != lookupDataSet_->DataEvents() ||
      lookupCacheChanges_ != changes) {
    lookupCache_.clear();
    lookupNumbers_.clear();
    lookupCacheSource_ = lookupDataSet_;
    lookupCacheEvents_ = lookupDataSet_->DataEvents();
    lookupCacheChanges_ = changes;
  }
  // A record whose key was seen reads no Variant: its key is read from the
  // key fields' bytes and the bytes kept are written back.
  BindLookupKeys();
  uint64_t number = 0;
  // A Null key leaves numbered false and takes the text route, where its key is the single letter
  // 'N'; number could not tell it from a stored zero.
  const bool numbered = lookupKeyNumber_ && NativeKeyNumber(*lookupKeyList_.front(), number);
  bool keyed = true;
  if (numbered) {
    const auto found = lookupNumbers_.find(number);
    if (found != lookupNumbers_.end()) {
      UseLookupResult(found->second);
      return;
    }
  } else {
    // The member string is reused from record to record, so its memory need not be allocated each
    // time.
    keyed = LookupCacheKey(lookupKey_);
    if (keyed) {
      const auto found = lookupCache_.find(lookupKey_);
      if (found != lookupCache_.end()) {
        UseLookupResult(found->second);
        return;
      }
    }
  }
  // The search may calculate records of this field's own dataset, which
  // makes lookupKey_ theirs: this record's key is kept apart.
  std::string key = numbered ? std::string() : lookupKey_;
  const Variant result =
      lookupDataSet_->Lookup(lookupKeyFields_, LookupKeyValues(), lookupResultField_);
  // Without a key the result cannot be found again, so it is written and not kept.
  if (!keyed) {
    SetValue(result);
    return;
  }
  // The search's own events (a pending edit of the lookup dataset posted
  // first) make what was kept before it stale, not this result.
  if (lookupCacheEvents_ != lookupDataSet_->DataEvents() ||
      lookupCacheChanges_ != lookupDataSet_->StoredChanges() ||
      lookupCache_.size() + lookupNumbers_.size() >= kLookupCacheLimit) {
    // At the limit everything is dropped instead of single entries: with 4096 results kept, the
    // next new one leaves just itself in the maps.
    lookupCache_.clear();
    lookupNumbers_.clear();
    // The counters are read again after the search, so the result stored next counts as current
    // when the following record is calculated.
    lookupCacheEvents_ = lookupDataSet_->DataEvents();
    lookupCacheChanges_ = lookupDataSet_->StoredChanges();
  }
  // The numbered case needs no copy of its key, because number is a local variable that a nested
  // calculation cannot change.
  TLookupResult& kept = numbered ? lookupNumbers_[number] : lookupCache_[std::move(key)];
  // Resets the bytes as well, in case a nested calculation has already made an entry for this key.
  kept = TLookupResult{result, {}, false};
  SetValue(result);
  StoreLookupResult(kept);
}

// Does nothing here because the base class keeps no per-record state.
void TField::FreeBuffers() {}

int32_t TField::DefaultDisplayWidth() const {
  return 10;
}

// From here on, each accessor raises until a derived class overrides it. AccessError is
// [[noreturn]], which is why the getters need no return statement.
Variant TField::GetAsVariant() const {
  AccessError("Variant");
}
void TField::SetVarValue(const Variant&) {
  AccessError("Variant");
}
std::string TField::GetAsString() const {
  AccessError("String");
}
void TField::SetAsStringImpl(const std::string&) {
  AccessError("String");
}
int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
void TField::SetAsIntegerImpl(int32_t) {
  AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const {
  AccessError("Largeint");
}
void TField::SetAsLargeIntImpl(int64_t) {
  AccessError("Largeint");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloatImpl(double) {
  AccessError("Float");
}
int64_t TField::GetAsCurrency() const {
  AccessError("Currency");
}
void TField::SetAsCurrencyImpl(int64_t) {
  AccessError("Currency");
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBooleanImpl(bool) {
  AccessError("Boolean");
}
double TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTimeImpl(double) {
  AccessError("DateTime");
}

// ---- TFields ----------------------------------------------------------------

TField* TFields::Fields(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return list_[static_cast<size_t>(index)];
}

int32_t TFields::IndexOf(const TField* field) const noexcept {
  const auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int32_t>(it - list_.begin());
}

// Returns the first match in list order; SetDataSet and SetFieldName refuse duplicates by the same
// search.
TField* TFields::FindField(std::string_view name) const noexcept {
  for (TField* field : list_)
    if (SameText(field->FieldName(), name)) return field;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(kFieldNotFound, {name});
  return field;
}

TField* TFields::FieldByNumber(int32_t fieldNo) const noexcept {
  // An unbound field has number 0, so without this test a search for 0 would return one of those.
  if (fieldNo <= 0) return nullptr;
  for (TField* field : list_)
    if (field->FieldNo() == fieldNo) return field;
  return nullptr;
}

// Each delete runs the field's destructor, which takes the field off the list through Remove; that
// is what ends the loop. Deleting from the back spares moving the other entries.
void TFields::Clear() {
  while (!list_.empty()) delete list_.back();
}

// Makes no checks of its own: SetDataSet tests for a closed dataset and a free name before calling
// it.
void TFields::Add(TField* field) {
  list_.push_back(field);
  if (field->KeepsRecordState()) ++recordStateCount_;
  field->dataSet_ = dataSet_;
  DropLookupKeys();
}

void TFields::Remove(TField* field) {
  const auto kept = std::remove(list_.begin(), list_.end(), field);
  // Counted before the erase, while end() minus kept still gives the number of entries found: 1
  // for a listed field, 0 for one that is not.
  if (kept != list_.end() && field->KeepsRecordState())
    recordStateCount_ -= static_cast<int32_t>(list_.end() - kept);
  list_.erase(kept, list_.end());
  field->dataSet_ = nullptr;
  // The field has already left the list, so the loop in DropLookupKeys would miss it, and its
  // resolved key fields belong to the old dataset.
  field->DropLookupKeys();
  DropLookupKeys();
}

void TFields::DropLookupKeys() noexcept {
  // Runs over all fields because any of them may hold a pointer to the field that left.
  for (TField* field : list_) field->DropLookupKeys();
}

// ---- Field classes ------------------------------------------------------------

TField* CreateFieldOfType(TFieldType type, TComponent* owner, const std::string& fieldName) {
  // fieldName serves only the error text: this function neither names the field nor attaches it to
  // a dataset.
  switch (type) {
    case ftString:
      return new TStringField(owner);
    case ftFixedChar: {
      auto* field = new TStringField(owner);
      field->SetFixedChar(true);
      return field;
    }
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftMemo:
      return new TMemoField(owner);
    case ftFmtMemo: {
      auto* field = new TMemoField(owner);
      field->SetBlobType(ftFmtMemo);
      return field;
    }
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftTypedBinary: {
      auto* field = new TBlobField(owner);
      // Two types share this class, so the requested one is recorded on the field; otherwise they
      // could not be told apart later.
      field->SetBlobType(type);
      return field;
    }
    default:
      DatabaseErrorFmt(kFieldTypeNotSupported, {fieldName});
  }
}

}  // namespace tk
