// Table and index definitions: the checks that complete field and index
// definitions before a table is made or restructured, the comparisons that
// tell a restructure what changed, the renumbering of fields after one, the
// cursor's own field lists, the record sort of an index-less table and the
// state guards of the maintenance operations.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/locale.h"
#include "engine/files/text_forms.h"
#include "engine/storage/data_header.h"

namespace ordo {

namespace {

constexpr int64_t kMinLastAutoIncValue = -1;
constexpr size_t kMaxNameLength = 30;
constexpr size_t kMaxFullNameLength = 100;

// Such a field has no data slot of its own: its value is the record ID in the record header. The
// layout and record size computations below therefore skip it.
bool IsAutoIncrement(const TFieldDescriptor& field) {
  return field.FieldType == eftInteger && field.SubType == efsAutoInc;
}

// Only these types keep the caller's DeclaredSize; CheckFieldDefinitions sets it to zero for the
// others before physical sizes are worked out.
bool HasDeclaredSize(uint8_t fieldType) {
  return fieldType == eftString || fieldType == eftBytes || fieldType == eftVarBytes;
}

// The field of the list carrying that number, or nullptr.
const TFieldDescriptor* FieldByNumber(std::span<const TFieldDescriptor> fields, uint16_t number) {
  // The lookup goes by the number a field carries, not by its place in the list. The pointer
  // returned points into the caller's list and lasts no longer than that storage.
  for (const TFieldDescriptor& field : fields) {
    if (field.FieldNumber == number) return &field;
  }
  return nullptr;
}

bool SameTextIgnoringCase(uint16_t languageID, uint16_t sortID, std::string_view a,
                          std::string_view b) {
  // Empty texts are settled here, so the locale comparison runs only on two non-empty ones: two
  // empty texts are the same, an empty and a non-empty one differ.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return LocaleCompareStr(languageID, sortID, a, true, 0, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// State guards
// ---------------------------------------------------------------------------

void TDataCursor::CheckExclusive() const {
  if (!exclusive_) RaiseCursorError(ORDO_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
}

// ---------------------------------------------------------------------------
// Definition checks
// ---------------------------------------------------------------------------

void TDataCursor::CheckTableDefinition(TTableDefinition& definition, int64_t lastAutoIncValue,
                                       bool noPrimaryIndex, bool computedAllowed) {
  // A read-only alias, not a copy: what the field check writes into definition.Fields is also seen
  // through d.
  const TTableDefinition& d = definition;
  if (d.Encrypted) {
    // The length is judged without the surrounding blanks, so a password made only of blanks
    // counts as empty. The definition's own text is left as it was given.
    const std::string trimmed = TrimBlanks(d.Password);
    if (trimmed.empty() || trimmed.size() > kMaxPasswordLength) {
      RaiseCursorError(ORDO_INVALIDPASSWORD);
    }
  }
  // A LanguageID of 0 skips the locale check; any other must form a valid locale together with
  // SortID.
  if (d.LanguageID != 0 && !IsValidLocaleId(MakeLocaleId(d.LanguageID, d.SortID))) {
    RaiseCursorError(ORDO_CANNOTLOADLDDRV);
  }
  if (d.Fields.size() > kMaxFieldCount || lastAutoIncValue < kMinLastAutoIncValue) {
    RaiseCursorError(ORDO_FLDLIMIT);
  }
  // Up to 32 pass here; the index check refuses more than 30 after the fields.
  if (d.SecondaryIndexCount > kDeletedIndexSlot + 1u) RaiseCursorError(ORDO_INDEXLIMIT);
  // The stored block size is 16 bits wide: a larger one would wrap.
  if (d.BlobBlockSize < kMinBlobBlockSize || d.BlobBlockSize > kMaxBlobBlockSize) {
    RaiseCursorError(ORDO_BLOBLIMIT);
  }
  // Fields come before indexes because the index check computes key sizes from the field
  // descriptors, which this call completes in place (sizes, decimals, offsets).
  CheckFieldDefinitions(definition.Fields, computedAllowed, true, d.LanguageID, d.SortID);
  CheckIndexDefinitions(definition.Indexes, d.SecondaryIndexCount, noPrimaryIndex,
                        definition.Fields);
}

void TDataCursor::CheckFieldDefinitions(std::span<TFieldDescriptor> fields, bool computedAllowed,
                                        bool layOutOffsets, uint16_t languageID, uint16_t sortID) {
  // Names and numbers of the whole list first, so that "another field"
  // means any other, before or after (names trimmed and upper-cased by the
  // locale, as they will be stored).
  std::vector<std::string> keys(fields.size());
  // Two passes: the first counts folded names and field numbers over the whole list, the second
  // checks and completes each field in place. A refusal in the second pass leaves the fields
  // before it already rewritten, so a caller that must keep its list intact passes a copy, as
  // SetCursorFields does.
  std::unordered_map<std::string, uint32_t> nameCounts;
  std::unordered_map<uint16_t, uint32_t> numberCounts;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = TrimBlanks(fields[i].Name.View());
    // The cut comes before the upper-casing, so names that differ only after their first 30 bytes
    // get the same key.
    name.resize(std::min(name.size(), kMaxNameLength));
    LocaleUpperCase(languageID, sortID, name);
    keys[i] = name;
    ++nameCounts[name];
    ++numberCounts[fields[i].FieldNumber.Get()];
  }

  // Data starts right after the record header; offset is kept in 32 bits so that the size check
  // below sees the true sum.
  uint32_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& field = fields[i];
    std::string trimmed = TrimBlanks(field.Name.View());
    // The trimmed name is written back into the caller's descriptor. Fields further down the list
    // are still untrimmed at this point, which is why the duplicate search below trims the other
    // name itself.
    field.Name.Assign(trimmed);
    const std::string name = field.Name.Str();
    const auto fail = [&](uint16_t code) {
      RaiseEngineError(code, {.Table = tableName_, .Database = GetDirectoryName(), .Field = name});
    };
    const std::string& key = keys[i];
    // The empty test must come first, since key[0] is read next. The start character is tested on
    // the upper-cased key, not on the name as typed.
    if (key.empty() || !IsIdentStartChar(static_cast<uint8_t>(key[0]))) {
      fail(ORDO_INVALIDFIELDNAME);
    }
    // The count includes the field itself, so 1 means no other field shares the key. Only fields
    // with a shared key pay for the pairwise comparison.
    if (nameCounts[key] > 1) {
      // The upper-case forms may agree where the locale's case-free
      // comparison does not (or the other way round): the comparison decides.
      for (size_t j = 0; j < fields.size(); ++j) {
        if (j == i) continue;
        const std::string other = TrimBlanks(fields[j].Name.View()).substr(0, kMaxNameLength);
        if (SameTextIgnoringCase(languageID, sortID, name, other)) fail(ORDO_INVALIDFIELDNAME);
      }
    }
    // Indexes refer to fields by number and FieldByNumber returns the first match, so a repeated
    // number would make an index definition ambiguous.
    if (numberCounts[field.FieldNumber.Get()] > 1) fail(ORDO_INVALIDFLDTYPE);
    if (field.FieldType == eftUnknown) fail(ORDO_INVALIDFLDTYPE);
    if (HasDeclaredSize(field.FieldType)) {
      if (field.DeclaredSize > kMaxDeclaredSize) fail(ORDO_INVALIDFLDTYPE);
    } else {
      field.DeclaredSize = 0;
    }
    // Default, minimum and maximum are stored as text, so each has to be readable as a value of
    // the field's type.
    if (!IsValidFieldText(field.DefaultValue.View(), field.FieldType) ||
        !IsValidFieldText(field.MinValue.View(), field.FieldType) ||
        !IsValidFieldText(field.MaxValue.View(), field.FieldType)) {
      fail(ORDO_INVALIDVCHKSTRUCT);
    }
    if (field.Computed != 0 && !computedAllowed) fail(ORDO_INVALIDFLDTYPE);
    if (field.FieldType != eftBCD) field.DeclaredDecimals = 0;
    // Runs after DeclaredSize and DeclaredDecimals have been normalised, and before the layout
    // below, which reads PhysicalSize.
    FieldPhysicalSize(field);
    FieldPhysicalDecimals(field);
    // Each stored field takes one byte more than its physical size. With a header of H bytes,
    // fields of 4 and 20 bytes get offsets H and H + 5, and the next one starts at H + 26.
    // Computed fields get no place here; PlaceComputedFields puts them after the record data.
    if (layOutOffsets && field.Computed == 0) {
      if (IsAutoIncrement(field)) {
        // Points at the ID in the header and leaves offset alone, so the next field takes the
        // place this one would have had.
        field.Offset = kRecordIdOffset;
      } else {
        // Offsets are 16 bits wide: a record that would reach past the
        // largest record size is refused before an offset wraps.
        if (offset + 1 + field.PhysicalSize > kMaxRecordSize) fail(ORDO_RECTOOBIG);
        field.Offset = static_cast<uint16_t>(offset);
        offset += 1 + field.PhysicalSize;
      }
    }
  }
}

void TDataCursor::CheckIndexName(TIndexDescriptor& index) const {
  // Trimmed in place, so the later duplicate check and the error messages work with the name as it
  // will be kept.
  index.Name.Assign(TrimBlanks(index.Name.View()));
  const std::string name = index.Name.Str();
  if (name.empty() || !IsIdentStartChar(static_cast<uint8_t>(name[0]))) {
    RaiseEngineError(ORDO_INVALIDINDEXNAME,
                     {.Table = tableName_, .Database = GetDirectoryName(), .Index = name});
  }
}

void TDataCursor::CompleteIndexDefinition(TIndexDescriptor& index, bool primary,
                                          bool noPrimaryIndex,
                                          std::span<const TFieldDescriptor> fields) const {
  // The primary index has no name and is unique whatever the caller set. Forcing Unique here also
  // keeps the four extra bytes below out of its key size.
  if (primary) {
    index.Name.Assign("");
    index.Unique = 1;
  }
  const std::string name = index.Name.Str();
  const std::string indexContext = primary ? std::string(kPrimaryIndexName) : name;
  // Reports a slot of the field list, counted from 1, in place of a field name. The code after the
  // calls relies on it not returning: a null field would be dereferenced next.
  const auto failSlot = [&](size_t slot) {
    const std::string number = std::to_string(slot);
    RaiseEngineError(ORDO_INVALIDIDXDESC, {.Table = tableName_,
                                           .Database = GetDirectoryName(),
                                           .Field = number,
                                           .Index = indexContext});
  };
  // Walks the field numbers up to the first zero, adding up the key size and counting the fields.
  // FieldCount and KeySize are set from this walk, so whatever the caller put there is ignored.
  uint32_t keyParts = 0;
  uint8_t taken = 0;
  for (size_t k = 0; k < kMaxIndexFields; ++k) {
    const uint16_t number = index.FieldNumbers[k];
    if (number == 0) {
      // A zero directly followed by a number is a gap, not the end of the list: for {3, 0, 5} the
      // error names slot 2, the empty one.
      if (k + 1 < kMaxIndexFields && index.FieldNumbers[k + 1] != 0) failSlot(k + 1);
      break;
    }
    const TFieldDescriptor* field = FieldByNumber(fields, number);
    if (field == nullptr) {
      // A table without a primary index may keep a primary definition that
      // names fields it no longer has: its list ends there.
      if (primary && noPrimaryIndex) break;
      failSlot(k + 1);
    }
    // BLOB fields, memos included, cannot be part of an ordinary key; memos can only be listed in
    // the full-text index.
    if (field->FieldType == eftBlob) {
      const std::string fieldName = field->Name.Str();
      RaiseEngineError(
          ORDO_SEARCHCOLREQD,
          {.Table = tableName_, .Database = GetDirectoryName(), .Field = fieldName, .Index = name});
    }
    keyParts += FieldKeySize(*field) + 1u;
    ++taken;
  }
  // An empty key passes only for the primary definition of a table without a primary index. The
  // limit applies to the parts alone, before the four bytes of a non-unique index are added.
  if (keyParts > kMaxKeyPartsSize || (keyParts == 0 && !(primary && noPrimaryIndex))) {
    RaiseEngineError(ORDO_INVALIDKEY,
                     {.Table = tableName_, .Database = GetDirectoryName(), .Index = name});
  }
  // For a non-unique index on one field with a key size of 20, the parts take 21 bytes and KeySize
  // becomes 25.
  if (index.Unique == 0) keyParts += 4;
  index.FieldCount = taken;
  index.KeySize = static_cast<uint16_t>(keyParts);
  // Page numbers mean something only inside the index file they came from, so a definition taken
  // from an existing table must not carry them along.
  index.RootPage = 0;
  index.FreePageHead = 0;
  index.DataRootPage = 0;
}

void TDataCursor::CheckIndexDefinitions(TIndexDefinitions& indexes, uint32_t secondaryIndexCount,
                                        bool noPrimaryIndex,
                                        std::span<const TFieldDescriptor> fields) {
  if (secondaryIndexCount > kMaxSecondaryIndexes) RaiseCursorError(ORDO_INDEXLIMIT);
  // Slot 0 is the primary index and slots 1 to secondaryIndexCount are the secondary ones, hence
  // the inclusive bound. The full-text index has its own slot and is handled after the loop.
  for (uint32_t i = 0; i <= secondaryIndexCount; ++i) {
    TIndexDescriptor& index = indexes[i];
    const bool primary = i == 0;
    if (!primary) {
      CheckIndexName(index);
      const std::string name = index.Name.Str();
      // Starts at 1 because the primary index has no name to clash with. The other name is trimmed
      // here since slots after i have not been through CheckIndexName yet.
      for (uint32_t j = 1; j <= secondaryIndexCount; ++j) {
        if (j != i && SameFoldedName(name, TrimBlanks(indexes[j].Name.View()))) {
          RaiseEngineError(ORDO_INDEXEXISTS,
                           {.Table = tableName_, .Database = GetDirectoryName(), .Index = name});
        }
      }
    }
    CompleteIndexDefinition(index, primary, noPrimaryIndex, fields);
  }

  // The full-text index takes strings and memos; its keys are always 68 bytes.
  TIndexDescriptor& text = indexes[kTextIndexSlot];
  const std::string textName = text.Name.Str();
  // The same walk as in CompleteIndexDefinition, with other types allowed and no sizes added up. A
  // list that starts with zero ends at once and passes, so a table need not have any full-text
  // fields.
  for (size_t k = 0; k < kMaxIndexFields; ++k) {
    const uint16_t number = text.FieldNumbers[k];
    if (number == 0) {
      if (k + 1 < kMaxIndexFields && text.FieldNumbers[k + 1] != 0) {
        const std::string slot = std::to_string(k + 1);
        RaiseEngineError(ORDO_INVALIDIDXDESC, {.Table = tableName_,
                                               .Database = GetDirectoryName(),
                                               .Field = slot,
                                               .Index = textName});
      }
      break;
    }
    const TFieldDescriptor* field = FieldByNumber(fields, number);
    if (field == nullptr) {
      const std::string slot = std::to_string(k + 1);
      RaiseEngineError(
          ORDO_INVALIDIDXDESC,
          {.Table = tableName_, .Database = GetDirectoryName(), .Field = slot, .Index = textName});
    }
    const bool isText =
        field->FieldType == eftString || (field->FieldType == eftBlob && field->SubType == efsMemo);
    if (!isText) {
      const std::string fieldName = field->Name.Str();
      RaiseEngineError(ORDO_SEARCHCOLREQD, {.Table = tableName_,
                                            .Database = GetDirectoryName(),
                                            .Field = fieldName,
                                            .Index = textName});
    }
  }
  // Set even when the list is empty, as the size does not depend on the fields.
  text.KeySize = kTextIndexKeySize;
}

// ---------------------------------------------------------------------------
// What a restructure changes
// ---------------------------------------------------------------------------

bool TDataCursor::FieldDefinitionChanged(const TFieldDescriptor& oldField,
                                         const TFieldDescriptor& newField) const {
  // Compares what affects stored data and its checks. Name and offset are not looked at, so a
  // field that is only renamed or moved to another offset counts as unchanged. Sizes are compared
  // in their physical form, so both descriptors must have been completed first.
  if (oldField.FieldNumber != newField.FieldNumber || oldField.FieldType != newField.FieldType ||
      oldField.SubType != newField.SubType || oldField.PhysicalSize != newField.PhysicalSize ||
      oldField.PhysicalDecimals != newField.PhysicalDecimals ||
      oldField.Required != newField.Required || oldField.CharCase != newField.CharCase) {
    return true;
  }
  // Adding or removing a default, minimum or maximum counts as a change, because an empty text
  // never equals a non-empty one.
  return !SameTextIgnoringCase(languageID_, sortID_, oldField.DefaultValue.View(),
                               newField.DefaultValue.View()) ||
         !SameTextIgnoringCase(languageID_, sortID_, oldField.MinValue.View(),
                               newField.MinValue.View()) ||
         !SameTextIgnoringCase(languageID_, sortID_, oldField.MaxValue.View(),
                               newField.MaxValue.View());
}

bool TDataCursor::IndexDefinitionChanged(const TIndexDescriptor& current,
                                         const TIndexDescriptor& wanted,
                                         std::span<const TFieldDescriptor> newFields) const {
  // KeySize and FieldCount are derived values, so wanted must already have been through
  // CompleteIndexDefinition. The index name is not compared: a rename alone is no change.
  if (current.KeySize != wanted.KeySize || current.FieldCount != wanted.FieldCount ||
      current.Descending != wanted.Descending ||
      current.CaseInsensitive != wanted.CaseInsensitive || current.Unique != wanted.Unique ||
      current.KeyCompression != wanted.KeyCompression) {
    return true;
  }
  // Without an open table the count is 0, so any key field is reported as changed by the range
  // test below, before table_ is used.
  const uint16_t tableFields = table_ == nullptr ? 0 : table_->GetFieldCount();
  for (size_t k = 0; k < kMaxIndexFields; ++k) {
    const uint16_t newNumber = wanted.FieldNumbers[k];
    if (newNumber == 0) break;
    const TFieldDescriptor* newField = FieldByNumber(newFields, newNumber);
    // A wanted index that names a field missing from the new list is an error, not a change, so it
    // raises instead of returning true.
    if (newField == nullptr) {
      const std::string number = std::to_string(newNumber);
      RaiseEngineError(ORDO_OUTOFRANGE,
                       {.Table = tableName_, .Database = GetDirectoryName(), .Field = number});
    }
    const uint16_t oldNumber = current.FieldNumbers[k];
    if (oldNumber != newNumber) return true;
    // The table's field at the old number's position (a restructure keeps
    // the positions of the fields it does not move).
    if (oldNumber < 1 || oldNumber > tableFields) return true;
    TFieldDescriptor oldField{};
    table_->GetFieldDescriptor(oldNumber, oldField);
    // The index's own numbers may agree while the field behind them has a new type or size; keys
    // built from the old values would then no longer fit.
    if (FieldDefinitionChanged(oldField, *newField)) return true;
  }
  return false;
}

void TDataCursor::MapIndexFieldNumbers(TIndexDescriptor& index) const {
  const uint16_t count = table_->GetFieldCount();
  // Replaces each field number by the position of the field that carries it. If positions 1, 2 and
  // 3 carry numbers 1, 4 and 2, the list {4, 2} becomes {2, 3}. Each entry is read once before it
  // is overwritten, so none is mapped twice; a number that no field carries stays as it is.
  for (size_t k = 0; k < kMaxIndexFields; ++k) {
    const uint16_t number = index.FieldNumbers[k];
    if (number == 0) break;
    for (uint16_t position = 1; position <= count; ++position) {
      TFieldDescriptor field{};
      table_->GetFieldDescriptor(position, field);
      if (field.FieldNumber == number) {
        index.FieldNumbers[k] = position;
        break;
      }
    }
  }
}

void TDataCursor::RenumberFields() {
  // Makes every field's number equal to its position. The indexes are mapped first, while the
  // fields still carry their old numbers: MapIndexFieldNumbers finds fields by those, and once
  // they were overwritten an old number would match nothing or the wrong field.
  CheckOpen();
  const uint8_t count = GetIndexCount();
  const auto renumber = [&](uint8_t slot) {
    TIndexDescriptor index = GetIndexDesc(slot);
    MapIndexFieldNumbers(index);
    UpdateIndexFields(slot, index);
  };
  // Includes slot 0, the primary index. The full-text slot is not covered by this range and is
  // mapped separately.
  for (uint8_t slot = 0; slot <= count; ++slot) renumber(slot);
  renumber(kTextIndexSlot);
  const uint16_t fieldCount = table_->GetFieldCount();
  for (uint16_t position = 1; position <= fieldCount; ++position) {
    TFieldDescriptor field{};
    table_->GetFieldDescriptor(position, field);
    field.FieldNumber = position;
    SetTableFieldDesc(position, field);
  }
  // The cursor's copies follow the table's numbers.
  if (!ownFieldList_) LoadFieldDescriptors();
  // In physical order no index is selected, so there are no index properties to refresh.
  if (indexNumber_ != kPhysicalOrderIndex) LoadIndexProperties();
}

// ---------------------------------------------------------------------------
// A cursor's own field list
// ---------------------------------------------------------------------------

namespace {

// Places every computed field after the record data: each takes its null
// byte and its stored size from the record size so far.
uint32_t PlaceComputedFields(std::vector<TCursorField>& fields, uint32_t recordSize) {
  // With a record size of 100 and computed fields of 4 and 8 bytes, the offsets are 100 and 105
  // and the returned size is 114. Stored fields are passed over with their offsets unchanged.
  for (TCursorField& f : fields) {
    TFieldDescriptor& field = f.Descriptor;
    if (field.Computed == 0) continue;
    field.Offset = static_cast<uint16_t>(recordSize);
    recordSize += 1u + field.PhysicalSize;
  }
  return recordSize;
}

}  // namespace

void TDataCursor::SetCursorFields(std::span<const TFieldDescriptor> fields) {
  if (fields.size() > kMaxFieldCount) RaiseCursorError(ORDO_FLDLIMIT);
  // The checks rewrite descriptors, so they work on a copy. Everything that can be refused is
  // checked before the old list is freed, so a refused list leaves the cursor's current fields in
  // place.
  std::vector<TFieldDescriptor> checked(fields.begin(), fields.end());
  // Computed fields are allowed here, and offsets are not laid out: stored fields keep the offsets
  // the caller gave, which have to match the records they are read from.
  CheckFieldDefinitions(checked, true, false, languageID_, sortID_);
  // Computed fields go after the table's records (or after the fields'
  // own data when no table is open).
  uint32_t recordSize = table_ != nullptr ? table_->GetRecordSize() : kRecordHeaderSize;
  for (const TFieldDescriptor& field : checked) {
    if (field.Computed == 0 && !IsAutoIncrement(field)) {
      // Takes the furthest end of any stored field, so computed fields cannot overlap one that
      // reaches past the base size.
      recordSize = std::max<uint32_t>(recordSize, field.Offset + 1u + field.PhysicalSize);
    }
  }
  // Adds up the full size in 32 bits before anything is placed, because PlaceComputedFields
  // narrows each offset to 16 bits.
  uint32_t total = recordSize;
  for (const TFieldDescriptor& field : checked) {
    if (field.Computed != 0) total += 1u + field.PhysicalSize;
  }
  if (total > kMaxRecordSize) RaiseCursorError(ORDO_RECTOOBIG);
  FreeFieldDescriptors();
  std::vector<TCursorField> list(checked.size());
  for (size_t i = 0; i < checked.size(); ++i) list[i].Descriptor = checked[i];
  recordSize = PlaceComputedFields(list, recordSize);
  SetFieldList(std::move(list), recordSize);
  hasComputed_ = std::any_of(fields_.begin(), fields_.end(),
                             [](const TCursorField& f) { return f.Descriptor.Computed != 0; });
}

void TDataCursor::SetCursorFields(std::span<const TFieldDescriptor> fields,
                                  std::vector<TExpTreeHolder> trees) {
  // Trees are matched to fields by position, one entry per field, with null for a field that has
  // none. Both checks run before the field list is replaced.
  if (trees.size() != fields.size()) RaiseCursorError(ORDO_INVALIDFLDTYPE);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (trees[i] != nullptr && fields[i].Computed == 0) RaiseCursorError(ORDO_INVALIDFLDTYPE);
  }
  // Has to come before the trees are handed over, since it builds the list that will own them. It
  // keeps the order of fields, so index i still means the same field.
  SetCursorFields(fields);
  for (size_t i = 0; i < trees.size(); ++i) fields_[i].Expression = std::move(trees[i]);
}

void TDataCursor::PrepareCursorFields() {
  // Completes the descriptors already in fields_: places the computed fields after the stored
  // data, then fills in full name, position and database name.
  uint32_t recordSize = recordSize_;
  for (const TCursorField& f : fields_) {
    if (f.Descriptor.Computed == 0 && !IsAutoIncrement(f.Descriptor)) {
      recordSize =
          std::max<uint32_t>(recordSize, f.Descriptor.Offset + 1u + f.Descriptor.PhysicalSize);
    }
  }
  recordSize_ = PlaceComputedFields(fields_, recordSize);
  // The directory path is cut to the same 100 bytes as the full names set below.
  const std::string path = directory_.GetDirectoryPath().substr(0, kMaxFullNameLength);
  for (TCursorField& f : fields_) {
    TFieldDescriptor& field = f.Descriptor;
    const std::string fullName = tableName_ + "." + field.Name.Str();
    field.FullName.Assign(std::string_view(fullName).substr(0, kMaxFullNameLength));
    // The position is taken from the field number, not from the place in the cursor's list, which
    // may hold the fields in another order.
    field.Position = field.FieldNumber;
    field.DatabaseName.Assign(path);
    if (field.Computed != 0) hasComputed_ = true;
  }
}

// ---------------------------------------------------------------------------
// Record sort
// ---------------------------------------------------------------------------

std::string TDataCursor::GetPrivateDirectory() const {
  return GetSession().GetPrivateDir();
}

void TDataCursor::SetRecordCount(uint32_t count) {
  SetTableRecordCount(count);
}

uint32_t TDataCursor::SortRecords(std::span<const TFieldDescriptor> fields,
                                  const TSortOptions& options) {
  CheckOpen();
  // The cursor only checks that it is open; the conditions for sorting are up to the backend.
  return backend_->SortRecords(fields, options);
}

uint32_t TLocalBackend::SortRecords(std::span<const TFieldDescriptor> fields,
                                    const TSortOptions& options) {
  TDataCursor& c = cursor_;
  // Sorting moves records to other slots, which another user of the table must not see happening,
  // so exclusive access is required even when the index test below then skips the sort.
  c.CheckExclusive();
  // Only a table without any index can be reordered in place: an index
  // would be left pointing at the old slots.
  if (c.GetIndexCount() > 0 || !c.HasNoPrimaryIndex()) return c.GetTableRecordCount();
  // The return value is a record count on both paths: a table with an index gives its count above
  // without being sorted, and no error is raised.
  const uint32_t count = c.table_->GetDataFile().SortRecords(c, fields, options);
  // The records moved under the cursor: its bitmaps and position start again.
  c.RecalcRangeAndFilters();
  // Comes after the range and filters are rebuilt, so that the first record is looked up with the
  // new state.
  c.SetToBegin();
  return count;
}

}  // namespace ordo
