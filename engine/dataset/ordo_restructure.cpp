/*
 * Builds and validates the field and index definitions used to restructure a table, and converts
 * their text to the table's code page for storage in descriptors. The Encode helpers turn UTF-8
 * into code page bytes and raise a database error when the result exceeds a descriptor limit. Both
 * definition lists run these helpers before adding an entry, so text that cannot fit is rejected
 * at that point, yet they store the original string. The lists own their definitions, look names
 * up without regard to ASCII case, and reset updated_ whenever their membership changes.
 */
#include "engine/dataset/ordo_restructure.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace ordo {

// Sized types need a length from 1 to kMaxDeclaredSize, while BCD accepts 0 to 32, so 0 passes for
// BCD but fails for a string. Types outside these cases have no declared length and must pass
// exactly 0.
void CheckFieldSize(tk::TFieldType dataType, int32_t size) {
  bool valid = false;
  switch (dataType) {
    case tk::ftString:
    case tk::ftBytes:
    case tk::ftVarBytes:
    case tk::ftFixedChar:
      valid = size >= 1 && size <= kMaxDeclaredSize;
      break;
    case tk::ftBCD:
      valid = size >= 0 && size <= 32;
      break;
    default:
      valid = size == 0;
      break;
  }
  if (!valid) tk::DatabaseError(std::string(tk::kInvalidFieldSize));
}

std::string EncodeFieldName(std::string_view name, uint16_t codePage) {
  std::string bytes = platform::Utf8ToCodePage(codePage, name);
  // The limit counts encoded bytes, not characters or UTF-8 bytes: "é" takes two bytes in UTF-8
  // but one in a single-byte page such as Windows-1252. Measuring before conversion would reject
  // names that fit.
  if (bytes.size() > kMaxDescriptorName) {
    tk::DatabaseErrorFmt(kFieldNameTooLong, {name, static_cast<int32_t>(kMaxDescriptorName)});
  }
  return bytes;
}

// item only labels the offending attribute in the error message, which lets one function serve
// descriptions, defaults and range limits.
std::string EncodeFieldText(std::string_view item, std::string_view fieldName,
                            std::string_view text, uint16_t codePage) {
  std::string bytes = platform::Utf8ToCodePage(codePage, text);
  if (bytes.size() > kMaxDescriptorText) {
    tk::DatabaseErrorFmt(kFieldTextTooLong,
                         {item, fieldName, static_cast<int32_t>(kMaxDescriptorText)});
  }
  return bytes;
}

std::string EncodeIndexName(std::string_view name, uint16_t codePage) {
  std::string bytes = platform::Utf8ToCodePage(codePage, name);
  if (bytes.size() > kMaxDescriptorName) {
    tk::DatabaseErrorFmt(kIndexNameTooLong, {name, static_cast<int32_t>(kMaxDescriptorName)});
  }
  return bytes;
}

std::string EncodeTableDescription(std::string_view description, uint16_t codePage) {
  std::string bytes = platform::Utf8ToCodePage(codePage, description);
  if (bytes.size() > kMaxDescriptorText) {
    tk::DatabaseErrorFmt(kTableDescriptionTooLong, {static_cast<int32_t>(kMaxDescriptorText)});
  }
  return bytes;
}

TIndexDescriptor EncodeIndexDesc(std::string_view name, tk::TIndexOptions options,
                                 std::string_view fields, uint16_t codePage,
                                 const std::function<uint16_t(std::string_view)>& fieldNumber) {
  // Value initialization zeroes the descriptor, so FieldCount starts at 0 and flags or slots not
  // set below stay clear.
  TIndexDescriptor index{};
  index.Name.Assign(EncodeIndexName(name, codePage));
  if (options.Contains(tk::ixDescending)) {
    index.Descending = 1;
    // Direction applies to the whole index, so every per-field flag is set, including those of
    // slots beyond FieldCount.
    std::fill(std::begin(index.FieldDescending), std::end(index.FieldDescending), uint8_t{1});
  }
  index.CaseInsensitive = options.Contains(tk::ixCaseInsensitive) ? 1 : 0;
  index.Unique = options.Contains(tk::ixUnique) ? 1 : 0;
  size_t pos = 0;
  // ExtractFieldName moves pos past each name it returns, which is what ends the loop. Extraction
  // also stops at kMaxIndexFields, even if names remain in the list.
  while (pos < fields.size() && index.FieldCount < kMaxIndexFields) {
    const std::string fieldName = tk::ExtractFieldName(fields, pos);
    index.FieldNumbers[index.FieldCount] = fieldNumber(fieldName);
    ++index.FieldCount;
  }
  // No compression setting is passed in, so a caller that wants another mode has to change it in
  // the returned descriptor.
  index.KeyCompression = kcNone;
  return index;
}

// ---------------------------------------------------------------------------
// Field definitions
// ---------------------------------------------------------------------------

TRestructureFieldDef* TRestructureFieldDefs::Add(const std::string& name, tk::TFieldType dataType,
                                                 uint16_t size, bool required,
                                                 const std::string& defaultValue,
                                                 const std::string& minimumValue,
                                                 const std::string& maximumValue,
                                                 const std::string& description, uint8_t charCase,
                                                 int32_t fieldNo) {
  if (name.empty()) tk::DatabaseError(std::string(tk::kFieldNameMissing));
  if (IndexOf(name) >= 0) tk::DatabaseErrorFmt(tk::kDuplicateFieldName, {name});
  CheckFieldSize(dataType, size);
  // The encoded results are discarded; these calls serve only as length checks. They run before
  // Append so that a rejected definition leaves the list untouched.
  EncodeFieldName(name, codePage_);
  EncodeFieldText("Description", name, description, codePage_);
  EncodeFieldText("Minimum value", name, minimumValue, codePage_);
  EncodeFieldText("Maximum value", name, maximumValue, codePage_);
  EncodeFieldText("Default value", name, defaultValue, codePage_);
  TRestructureFieldDef* def = Append();
  def->Name = name;
  def->DataType = dataType;
  def->Size = size;
  def->Required = required;
  def->DefaultValue = defaultValue;
  def->MinimumValue = minimumValue;
  def->MaximumValue = maximumValue;
  def->Description = description;
  def->CharCase = charCase;
  def->FieldNo = fieldNo;
  return def;
}

// Adds a blank definition without any of the checks in Add, leaving the caller to fill it in. The
// returned pointer survives later growth of the list, because the vector relocates only the owning
// pointers, but it dangles once the entry is deleted or the list cleared.
TRestructureFieldDef* TRestructureFieldDefs::Append() {
  items_.push_back(std::unique_ptr<TRestructureFieldDef>(new TRestructureFieldDef(this)));
  updated_ = false;
  return items_.back().get();
}

void TRestructureFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

void TRestructureFieldDefs::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) tk::ListIndexError(index);
  // Later definitions move down one position, so after deleting index 1 of three, the former index
  // 2 is found at 1.
  items_.erase(items_.begin() + index);
  updated_ = false;
}

TRestructureFieldDef* TRestructureFieldDefs::Items(int32_t index) const {
  if (index < 0 || index >= GetCount()) tk::ListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

int32_t TRestructureFieldDefs::IndexOf(std::string_view name) const noexcept {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (platform::SameTextAscii(items_[i]->Name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Raises an error for an unknown name, whereas IndexOf reports -1. The element access relies on
// that error call not returning.
TRestructureFieldDef* TRestructureFieldDefs::Find(std::string_view name) const {
  const int32_t index = IndexOf(name);
  if (index < 0) tk::DatabaseErrorFmt(tk::kFieldNotFound, {name});
  return items_[static_cast<size_t>(index)].get();
}

// Numbers are not checked for uniqueness when added, so the first match in list order wins;
// nullptr means none was found.
TRestructureFieldDef* TRestructureFieldDefs::FindByNumber(int32_t fieldNo) const noexcept {
  for (const auto& def : items_) {
    if (def->FieldNo == fieldNo) return def.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Index definitions
// ---------------------------------------------------------------------------

TRestructureIndexDef* TRestructureIndexDefs::Add(const std::string& name, const std::string& fields,
                                                 tk::TIndexOptions options, uint8_t compression) {
  // An empty name is accepted here, unlike for fields, but the duplicate check allows only one
  // such index.
  if (IndexOf(name) >= 0) tk::DatabaseErrorFmt(tk::kDuplicateIndexName, {name});
  // The value is unsigned, so testing the upper bound is enough.
  if (compression > kcBoth) {
    tk::DatabaseErrorFmt("Invalid key compression %d for index '%s'",
                         {static_cast<int32_t>(compression), name});
  }
  EncodeIndexName(name, codePage_);
  items_.push_back(std::unique_ptr<TRestructureIndexDef>(new TRestructureIndexDef(this)));
  TRestructureIndexDef* def = items_.back().get();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  def->Compression = compression;
  updated_ = false;
  return def;
}

void TRestructureIndexDefs::Clear() {
  items_.clear();
  updated_ = false;
}

void TRestructureIndexDefs::Delete(int32_t index) {
  if (index < 0 || index >= Count()) tk::ListIndexError(index);
  items_.erase(items_.begin() + index);
  updated_ = false;
}

TRestructureIndexDef* TRestructureIndexDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) tk::ListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

int32_t TRestructureIndexDefs::IndexOf(std::string_view name) const noexcept {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (platform::SameTextAscii(items_[i]->Name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& source) {
  // Without this check, self-assignment would clear the very list about to be copied.
  if (&source == this) return;
  Clear();
  // Going through Add creates separate definitions owned by this list and checks names against
  // this list's code page, not the source's. A name that fits in the source can therefore still be
  // rejected here, after the old entries are gone.
  for (const auto& def : source.items_) Add(def->Name, def->Fields, def->Options, def->Compression);
}

}  // namespace ordo
