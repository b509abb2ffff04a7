// TOrdoTable: index definitions, the index choice and switch, and the
// lookup cursor of searches on another index.

#include "engine/dataset/ordo_table.h"
#include "engine/files/locale.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/text_utils.h"

namespace ordo {

namespace {

// The getters return references, so the empty answer needs an object that outlives the call; a
// literal would bind the reference to a temporary.
const std::string kNoText;

}  // namespace

// One string holds either an index name or a field list, and indexByFields_ says which. After
// SetIndexFieldNames("CODTEMA") this returns an empty string and GetIndexFieldNames returns
// "CODTEMA".
const std::string& TOrdoTable::GetIndexName() const noexcept {
  return indexByFields_ ? kNoText : indexName_;
}

const std::string& TOrdoTable::GetIndexFieldNames() const noexcept {
  return indexByFields_ ? indexName_ : kNoText;
}

void TOrdoTable::SetIndexName(const std::string& name) {
  SetIndex(name, false);
}

// An empty list is stored as an empty name, so clearing either property leads to the same state
// and SetIndex can recognise it as no change.
void TOrdoTable::SetIndexFieldNames(const std::string& names) {
  SetIndex(names, !names.empty());
}

// On a closed table the text is just stored, and a field list that no index fits is reported on
// opening. On an open table the cursor switches first and the members change afterwards, so an
// error in the switch leaves the old choice in place. The master range is set again for the new
// index before Resync reads the records.
void TOrdoTable::SetIndex(const std::string& text, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (text == indexName_ && byFields == indexByFields_) return;
  if (Active()) {
    SwitchToIndex(GetIndexParams(text, byFields));
    CheckMasterRange();
  }
  indexName_ = text;
  indexByFields_ = byFields;
  if (Active()) Resync({});
}

// Names are UTF-8 in the component but in the code page of the table's language in the cursor;
// UpdateIndexDefs converts the other way.
void TOrdoTable::SetCursorIndex(TDataCursor& cursor, const std::string& name) {
  const uint16_t codePage = LanguageCodePage(cursor.GetLanguageID());
  cursor.SetIndexName(platform::Utf8ToCodePage(codePage, name));
}

// Turns the stored text into an index name. A plain name is returned unchecked, while a field list
// with no fitting index raises from FindIndexForFields.
std::string TOrdoTable::GetIndexParams(const std::string& text, bool byFields) {
  if (text.empty()) return {};
  indexDefs_.Update();
  if (!byFields) return text;
  return indexDefs_.FindIndexForFields(text)->Name();
}

void TOrdoTable::AfterOpenCursor() {
  // The result is dropped on purpose: the call is made for the error it raises when no index fits
  // the field list.
  GetIndexParams(indexName_, indexByFields_);
  CheckMasterRange();
}

void TOrdoTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  SetDBFlag(5, true);
  platform::TryFinally(
      [&] {
        // While the table is being opened there may be no handle yet, so the opening cursor
        // serves. With neither at hand, a temporary cursor is opened and closed again below.
        TDataCursor* cursor = Handle() != nullptr ? Handle() : openingCursor_;
        std::unique_ptr<TDataCursor> temporary;
        if (cursor != nullptr) {
          // The field definitions of the cursor at hand.
          if (!FieldDefs().Updated()) {
            AddFieldDefs(*cursor);
            FieldDefs().SetUpdated(true);
          }
        } else {
          FieldDefs().Update();
          temporary = OpenTempCursor(true, false);
          cursor = temporary.get();
        }
        indexDefs_.Clear();
        const uint16_t codePage = LanguageCodePage(cursor->GetLanguageID());
        const tk::TFieldDefs& fieldDefs = FieldDefs();
        const uint8_t count = cursor->GetIndexCount();
        // Number 0 is the primary index and the secondary ones run from 1 to count inclusive. The
        // counter is wider than count because an 8-bit one would wrap at 255 and the loop would
        // not end.
        for (uint16_t number = 0; number <= count; ++number) {
          if (number == 0 && cursor->HasNoPrimaryIndex()) continue;
          const TIndexDescriptor index = cursor->GetIndexDesc(static_cast<uint8_t>(number));
          tk::TIndexOptions options;
          if (number == 0) options.Include(tk::ixPrimary);
          if (index.Descending != 0) options.Include(tk::ixDescending);
          if (index.CaseInsensitive != 0) options.Include(tk::ixCaseInsensitive);
          if (index.Unique != 0) options.Include(tk::ixUnique);
          // Key fields by field number: hidden engine columns make numbers
          // and positions differ. A number without a definition is left out.
          std::string fields;
          // The limit keeps the loop inside the descriptor's array of field numbers.
          const uint8_t keyCount = std::min<uint8_t>(index.FieldCount, kMaxIndexFields);
          for (uint8_t k = 0; k < keyCount; ++k) {
            for (int32_t d = 0; d < fieldDefs.Count(); ++d) {
              const tk::TFieldDef* def = fieldDefs.Items(d);
              if (def->FieldNo() != index.FieldNumbers[k]) continue;
              if (!fields.empty()) fields += ';';
              fields += def->Name();
              break;
            }
          }
          indexDefs_.Add(platform::CodePageToUtf8(codePage, index.Name.View()), fields, options);
        }
        indexDefs_.SetUpdated(true);
        if (temporary) CloseTempCursor(std::move(temporary));
      },
      [&] { SetDBFlag(5, false); });
}

void TOrdoTable::DefChanged() {
  storeDefs_ = true;
}

// ---- The lookup cursor ------------------------------------------------------------

tk::TIndexDef* TOrdoTable::FindLookupIndex(std::string_view fieldNames, bool caseInsensitive) {
  indexDefs_.Update();
  const size_t length = fieldNames.size();
  // The first pass wants the whole field list, the second accepts an index that merely begins with
  // it. So a search on CODTEMA takes the index on CODTEMA alone even if one on CODTEMA;CODNIVEL is
  // listed earlier.
  for (const bool exact : {true, false}) {
    for (int32_t i = 0; i < indexDefs_.Count(); ++i) {
      tk::TIndexDef* def = indexDefs_.Items(i);
      const tk::TIndexOptions options = def->Options();
      if (options.Contains(tk::ixDescending) || options.Contains(tk::ixExpression)) continue;
      // String keys compare with the index's case rule: it must be the one
      // asked for.
      bool hasString = false;
      size_t pos = 0;
      while (pos < def->Fields().size()) {
        const std::string name = tk::ExtractFieldName(def->Fields(), pos);
        const tk::TFieldDef* field =
            FieldDefs().IndexOf(name) >= 0 ? FieldDefs().Items(FieldDefs().IndexOf(name)) : nullptr;
        if (field != nullptr &&
            (field->DataType() == tk::ftString || field->DataType() == tk::ftFixedChar))
          hasString = true;
      }
      if (hasString && options.Contains(tk::ixCaseInsensitive) != caseInsensitive) continue;
      // In the second pass the match must end at a field boundary. For CODTEMA the character at
      // position 7 has to be the semicolon, so CODTEMA;CODNIVEL fits and a field named CODTEMA2
      // does not.
      const std::string& fields = def->Fields();
      if (exact) {
        if (tk::SameText(fields, fieldNames)) return def;
      } else if (fields.size() >= length &&
                 tk::SameText(std::string_view(fields).substr(0, length), fieldNames) &&
                 (fields.size() == length || fields[length] == ';')) {
        return def;
      }
    }
  }
  return nullptr;
}

// Keeps one cursor for the last fields and case rule asked for. The table owns it, and the pointer
// holds until DestroyLookupCursor, which a request for other fields also calls. A null result is
// not remembered, so the search is made again next time.
TDataCursor* TOrdoTable::GetLookupCursor(std::string_view keyFields, bool caseInsensitive) {
  if (tk::SameText(keyFields, lookupKeyFields_) && caseInsensitive == lookupCaseInsensitive_ &&
      !lookupKeyFields_.empty())
    return lookupCursor_.get();
  DestroyLookupCursor();
  if (Handle() == nullptr || KeyBuffer(kbCurRangeStart)[0] != 0 || KeyBuffer(kbCurRangeEnd)[0] != 0)
    return nullptr;
  tk::TIndexDef* def = FindLookupIndex(keyFields, caseInsensitive);
  if (def == nullptr) return nullptr;
  std::unique_ptr<TDataCursor> clone = Handle()->CloneCursor();
  // The clone becomes the lookup cursor only once its index is set; if that fails it is destroyed
  // here and the lookup members stay empty.
  try {
    SetCursorIndex(*clone, GetIndexParams(def->Name(), false));
  } catch (...) {
    clone->Destroy();
    throw;
  }
  lookupCursor_ = std::move(clone);
  lookupKeyFields_ = std::string(keyFields);
  lookupCaseInsensitive_ = caseInsensitive;
  return lookupCursor_.get();
}

void TOrdoTable::DestroyLookupCursor() {
  lookupKeyFields_.clear();
  lookupCaseInsensitive_ = false;
  if (!lookupCursor_) return;
  // The member is emptied before Destroy runs, so the table no longer refers to a cursor that is
  // being taken down.
  std::unique_ptr<TDataCursor> cursor = std::move(lookupCursor_);
  cursor->Destroy();
}

}  // namespace ordo
