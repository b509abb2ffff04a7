// The table component's maintenance: create, delete, empty, optimise,
// repair, upgrade and alter its table, the header items of a closed table,
// and the restructure lists filled from the table.

#include "engine/cursor/data_directory.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/files/locale.h"
#include "engine/files/text_words.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"

namespace ordo {
namespace {

// Engine reports (English lines; a name in them is in a table's code page)
// as UTF-8.
std::string ReportText(std::string_view bytes, uint16_t codePage = 1252) {
  return platform::CodePageToUtf8(codePage, bytes);
}

// The size a field descriptor declares for a toolkit definition.
void SetDeclaredSize(TFieldDescriptor& field, tk::TFieldType dataType, int32_t size) {
  // A BCD field's toolkit size is its number of decimals, so it goes to DeclaredDecimals, while
  // strings and byte fields use DeclaredSize. Other types leave both at zero. The casts narrow to
  // 8 bits, so both callers run CheckFieldSize on the size first.
  switch (dataType) {
    case tk::ftString:
    case tk::ftBytes:
    case tk::ftVarBytes:
    case tk::ftFixedChar:
      field.DeclaredSize = static_cast<uint8_t>(size);
      break;
    case tk::ftBCD:
      field.DeclaredDecimals = static_cast<uint8_t>(size);
      break;
    default:
      break;
  }
}

// Places index descriptors in the slots: the first ixPrimary one in slot 0,
// the others after it in their order; without one, slot 0 stays zero (no
// primary index). Slot 32 gets the full-text index. Slots past the last
// secondary one stay zero; a count above 30 is left for the engine to
// refuse.
template <class Encode>
void PlaceIndexes(TTableDefinition& out, int32_t count,
                  const std::function<bool(int32_t)>& primary, Encode&& encode) {
  // -1 stands for "no primary found" and also keeps the scan going; the loop ends at the first
  // match. With definitions A, B (primary), C the result is B in slot 0, A in slot 1, C in slot 2
  // and a SecondaryIndexCount of 2.
  int32_t primaryAt = -1;
  for (int32_t i = 0; i < count && primaryAt < 0; ++i) {
    if (primary(i)) primaryAt = i;
  }
  if (primaryAt >= 0) out.Indexes[0] = encode(primaryAt);
  uint32_t slot = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Just the definition already placed in slot 0 is skipped. A further one marked ixPrimary is
    // numbered among the secondary indexes.
    if (i == primaryAt) continue;
    ++slot;
    // The bound keeps secondary indexes out of the slots from kDeletedIndexSlot on, while slot
    // itself goes on counting. SecondaryIndexCount therefore tells the engine how many were asked
    // for, even when some were not stored.
    if (slot < kDeletedIndexSlot) out.Indexes[slot] = encode(i);
  }
  out.SecondaryIndexCount = slot;
}

// A full-text index that covers no fields: everything but the name and the compression is zero. It
// fills the text slot of a new table, and of an altered one whose old descriptor is empty.
TIndexDescriptor BlankTextIndex() {
  TIndexDescriptor text{};
  text.Name.Assign(kTextIndexName);
  text.KeyCompression = kcBoth;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursors and events
// ---------------------------------------------------------------------------

template <class Work>
auto TOrdoTable::WithCursor(bool useOpen, bool open, bool exclusive, Work&& work) {
  // Flag 3 is up for the whole call, the opening of a temporary cursor included, and the outer
  // TryFinally lowers it again when anything raises. The tests rely on this: DBFlags() is 0 after
  // each failed operation.
  SetDBFlag(3, true);
  return platform::TryFinally(
      [&] {
        // The component's own cursor is borrowed: open and exclusive have no effect on it, and it
        // is not closed afterwards.
        if (useOpen && Handle() != nullptr) return work(*Handle());
        // Opened outside the inner TryFinally, because a failed open leaves no cursor to close;
        // the outer one still resets the flag.
        std::unique_ptr<TDataCursor> cursor = OpenTempCursor(open, exclusive);
        // The work gets a plain reference, since ownership moves into CloseTempCursor in the
        // cleanup step. Nothing that work returns may refer to the cursor, which is closed by the
        // time the caller sees the result.
        TDataCursor& c = *cursor;
        return platform::TryFinally([&] { return work(c); },
                                    [&] { CloseTempCursor(std::move(cursor)); });
      },
      [&] { SetDBFlag(3, false); });
}

// Connects the component's handlers to a cursor, skipping those not assigned. The lambdas capture
// this and look the handler up at each call. The callers here pass a short-lived cursor that is
// gone before their method returns, so the component outlives the hooks. It has to run before the
// cursor's operation starts, or early reports are lost.
void TOrdoTable::InstallEvents(TDataCursor& cursor) {
  if (OnRepairProgress) {
    cursor.SetRepairProgressEvent([this](TDataCursor&, std::string_view step, uint16_t percent) {
      OnRepairProgress(this, ReportText(step), percent);
    });
  }
  if (OnRepairLog) {
    cursor.SetRepairLogEvent(
        [this](TDataCursor&, std::string_view line) { OnRepairLog(this, ReportText(line)); });
  }
  if (OnUpgradeProgress) {
    cursor.SetUpgradeProgressEvent([this](TDataCursor&, std::string_view step, uint16_t percent) {
      OnUpgradeProgress(this, ReportText(step), percent);
    });
  }
  if (OnUpgradeLog) {
    cursor.SetUpgradeLogEvent(
        [this](TDataCursor&, std::string_view line) { OnUpgradeLog(this, ReportText(line)); });
  }
  if (OnOptimizeProgress) {
    cursor.SetOptimizeProgressEvent(
        [this](TDataCursor&, uint16_t percent) { OnOptimizeProgress(this, percent); });
  }
  if (OnRestructureProgress) {
    cursor.SetRestructureProgressEvent(
        [this](TDataCursor&, uint16_t percent) { OnRestructureProgress(this, percent); });
  }
}

// ---------------------------------------------------------------------------
// Create
// ---------------------------------------------------------------------------

TTableDefinition TOrdoTable::BuildCreateDescriptors() {
  // Turns the toolkit's field and index definitions into engine descriptors. Names are encoded in
  // the code page of language 0; CreateTable does not set another language afterwards, so a change
  // to one needs a change to the other.
  tk::TFieldDefs& defs = FieldDefs();
  const uint16_t codePage = LanguageCodePage(0);
  TTableDefinition out;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const tk::TFieldDef* def = defs.Items(i);
    CheckFieldSize(def->DataType(), def->Size());
    TFieldDescriptor field{};
    // Field numbers start at 1, because a 0 in an index's FieldNumbers marks an unused entry.
    field.FieldNumber = static_cast<uint16_t>(i + 1);
    field.Name.Assign(EncodeFieldName(def->Name(), codePage));
    const TEngineFieldKind kind = FieldTypeToEngine(def->DataType());
    field.FieldType = kind.FieldType;
    field.SubType = kind.SubType;
    SetDeclaredSize(field, def->DataType(), def->Size());
    field.Required = def->Required() ? 1 : 0;
    out.Fields.push_back(field);
  }
  // Key fields are numbered as their descriptors are: by position.
  const auto fieldNumber = [&defs](std::string_view name) {
    // The number is the list position plus one, matching the loop above: a field at position 2 has
    // number 3 in its descriptor and in the index keys that name it.
    defs.Find(name);
    return static_cast<uint16_t>(defs.IndexOf(name) + 1);
  };
  PlaceIndexes(
      out, indexDefs_.Count(),
      [this](int32_t i) { return indexDefs_.Items(i)->Options().Contains(tk::ixPrimary); },
      [&](int32_t i) {
        const tk::TIndexDef* def = indexDefs_.Items(i);
        return EncodeIndexDesc(def->Name(), def->Options(), def->Fields(), codePage, fieldNumber);
      });
  // Set apart from PlaceIndexes, so the full-text index is not part of SecondaryIndexCount.
  out.Indexes[kTextIndexSlot] = BlankTextIndex();
  return out;
}

void TOrdoTable::CreateTable() {
  CheckInactive();
  // Without field definitions, the component's field objects supply them. Fields of other kinds
  // than fkData have no column in the table and are passed over. The definitions added here stay
  // in FieldDefs, so a later CreateTable starts from them and not from the field objects.
  if (FieldDefs().Count() == 0) {
    for (tk::TField* field : Fields()) {
      if (field->FieldKind() != tk::fkData) continue;
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
  }
  // Built before the flag is set and a cursor exists, so a field size or name that is refused
  // raises with nothing to undo.
  TTableDefinition definition = BuildCreateDescriptors();
  definition.UserMajorVersion = 1;
  definition.BlobBlockSize = 512;
  SetDBFlag(3, true);
  platform::TryFinally(
      [&] {
        std::unique_ptr<TDataCursor> cursor = NewCursor(true);
        cursor->SetReadOnly(false);
        // Destroy runs whether the creation succeeds or raises, and the flag is lowered after it.
        // The second argument lets a table be created without a primary index, as PlaceIndexes
        // leaves slot 0 zero when no definition is primary.
        platform::TryFinally(
            [&] { cursor->CreateTable(definition, true, false); },
            [&] { cursor->Destroy(); });
      },
      [&] { SetDBFlag(3, false); });
}

// ---------------------------------------------------------------------------
// Delete, empty, optimise, repair, upgrade
// ---------------------------------------------------------------------------

void TOrdoTable::DeleteTable() {
  CheckInactive();
  // The temporary cursor is exclusive but does not open the table: its name and location are
  // enough to delete it. If another process holds the table, the engine raises its error and the
  // files stay as they were.
  WithCursor(false, false, true, [](TDataCursor& cursor) { cursor.DeleteTable(); });
}

void TOrdoTable::EmptyTable() {
  // An active table is emptied through its own cursor, which needs no exclusive access from here.
  // CheckBrowseMode comes first so that no edit is under way when the rows disappear.
  if (Active()) {
    CheckBrowseMode();
    WithCursor(true, false, false, [](TDataCursor& cursor) { cursor.EmptyTable(); });
    // The rows vanished beneath the dataset, whose buffers still hold them. They are dropped
    // first, and then the change event makes linked controls and details read again; in the other
    // order they could be shown deleted rows.
    ClearBuffers();
    DataEvent(tk::deDataSetChange, 0);
    return;
  }
  // A closed table has no cursor to borrow, so a temporary one really opens it, exclusively.
  WithCursor(false, true, true, [](TDataCursor& cursor) { cursor.EmptyTable(); });
}

void TOrdoTable::OptimizeTable(const std::string& indexName, bool noBackup) {
  CheckInactive();
  WithCursor(false, false, true, [&](TDataCursor& cursor) {
    // The hooks go in before the work, and the cursor is told separately whether a progress
    // handler exists. Both are tested from the same member, so the two agree.
    InstallEvents(cursor);
    // The index is named in the table's code page; the cursor is not open,
    // so that is the language of the table's header.
    const std::string name =
        indexName.empty()
            ? std::string()
            : platform::Utf8ToCodePage(LanguageCodePage(cursor.GetLanguageID()), indexName);
    cursor.OptimizeTable(name, noBackup, static_cast<bool>(OnOptimizeProgress));
  });
}

bool TOrdoTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  // The cursor's verdict is returned through both TryFinally layers of WithCursor, so the caller
  // receives it after the temporary cursor is closed and flag 3 is down.
  return WithCursor(false, false, true, [&](TDataCursor& cursor) {
    InstallEvents(cursor);
    return cursor.RepairTable({.ProgressAssigned = static_cast<bool>(OnRepairProgress),
                               .LogAssigned = static_cast<bool>(OnRepairLog),
                               .RebuildIndexes = forceIndexRebuild});
  });
}

void TOrdoTable::UpgradeTable() {
  CheckInactive();
  WithCursor(false, false, true, [&](TDataCursor& cursor) {
    InstallEvents(cursor);
    cursor.UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
}

// ---------------------------------------------------------------------------
// Alter
// ---------------------------------------------------------------------------

TTableDefinition TOrdoTable::BuildAlterDescriptors(uint16_t languageID,
                                                   const TIndexDescriptor& textIndex) {
  // The code page of the language the table is to have, not the one it has now: names and texts
  // are encoded for the new table.
  const uint16_t codePage = LanguageCodePage(languageID);
  TRestructureFieldDefs& fieldDefs = restructureFieldDefs_;
  TTableDefinition out;
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TRestructureFieldDef& def = *fieldDefs.Items(i);
    CheckFieldSize(def.DataType, def.Size);
    TFieldDescriptor field{};
    // The number comes from the definition and not from its position. If hidden field 3 was left
    // out of the list, positions 0, 1, 2 carry numbers 1, 2, 4. Renumbering by position would make
    // the index keys and the full-text index point at other fields.
    field.FieldNumber = static_cast<uint16_t>(def.FieldNo);
    field.Name.Assign(EncodeFieldName(def.Name, codePage));
    const TEngineFieldKind kind = FieldTypeToEngine(def.DataType);
    field.FieldType = kind.FieldType;
    field.SubType = kind.SubType;
    SetDeclaredSize(field, def.DataType, def.Size);
    field.Required = def.Required ? 1 : 0;
    field.CharCase = def.CharCase;
    field.Description.Assign(EncodeFieldText("Description", def.Name, def.Description, codePage));
    field.MinValue.Assign(EncodeFieldText("Minimum value", def.Name, def.MinimumValue, codePage));
    field.MaxValue.Assign(EncodeFieldText("Maximum value", def.Name, def.MaximumValue, codePage));
    field.DefaultValue.Assign(
        EncodeFieldText("Default value", def.Name, def.DefaultValue, codePage));
    out.Fields.push_back(field);
  }
  const auto fieldNumber = [&fieldDefs](std::string_view name) {
    // Keys are resolved through FieldNo for the same reason; compare BuildCreateDescriptors, where
    // position and number always go together.
    return static_cast<uint16_t>(fieldDefs.Find(name)->FieldNo);
  };
  TRestructureIndexDefs& indexDefs = restructureIndexDefs_;
  PlaceIndexes(
      out, indexDefs.Count(),
      [&indexDefs](int32_t i) { return indexDefs.Items(i)->Options.Contains(tk::ixPrimary); },
      [&](int32_t i) {
        const TRestructureIndexDef& def = *indexDefs.Items(i);
        TIndexDescriptor index =
            EncodeIndexDesc(def.Name, def.Options, def.Fields, codePage, fieldNumber);
        // EncodeIndexDesc is not given the compression, so it is set on the finished descriptor;
        // otherwise an altered index would lose the setting read from the table.
        index.KeyCompression = def.Compression;
        return index;
      });
  // The full-text index as the table holds it, over the fields that stay.
  TIndexDescriptor text = textIndex;
  // No name and no fields means there is no descriptor to carry over. AlterTable's first call,
  // which passes no text index, also relies on what this function does without one.
  if (text.Name.Length == 0 && text.FieldCount == 0) {
    text = BlankTextIndex();
  } else {
    // Compacts the list in place. Each entry is read and cleared before it may be written back,
    // and kept never exceeds k, so no unread entry is overwritten. With {2, 5, 7} and field 5
    // removed, 2 stays, 5 is dropped and 7 moves to the second place: {2, 7, 0}, FieldCount 2.
    uint8_t kept = 0;
    for (size_t k = 0; k < kMaxIndexFields; ++k) {
      const uint16_t number = text.FieldNumbers[k];
      text.FieldNumbers[k] = 0;
      if (number != 0 && fieldDefs.FindByNumber(number) != nullptr) {
        text.FieldNumbers[kept++] = number;
      }
    }
    text.FieldCount = kept;
  }
  out.Indexes[kTextIndexSlot] = text;
  return out;
}

// Works in three stages: build and encode everything from the restructure lists, read the old
// language and full-text index through a shared cursor, then restructure through a second cursor.
// The lists must be filled beforehand, since a field missing from them is missing from the new
// definition.
void TOrdoTable::AlterTable(uint16_t languageID, uint16_t sortID, uint16_t userMajorVersion,
                            uint16_t userMinorVersion, bool encrypted, const std::string& password,
                            const std::string& description, uint16_t blobBlockSize,
                            int32_t lastAutoIncValue, bool noBackup) {
  CheckInactive();
  // Everything is checked and converted before a cursor exists.
  TTableDefinition definition = BuildAlterDescriptors(languageID);
  // The password uses code page 1252 whatever the table's language, and GetTablePassword decodes
  // it the same way. The description follows the new language instead.
  const std::string passwordBytes = platform::Utf8ToCodePage(1252, password);
  const std::string descriptionBytes =
      EncodeTableDescription(description, LanguageCodePage(languageID));
  SetDBFlag(3, true);
  platform::TryFinally(
      [&] {
        // The table's full-text index and language, read through a shared
        // cursor that is closed again before the exclusive work.
        uint16_t oldCodePage = 1252;
        {
          std::unique_ptr<TDataCursor> reader = OpenTempCursor(true, false);
          platform::TryFinally(
              [&] {
                // Kept for the data-lost reports: their context is decoded in the old table's code
                // page, which may differ from the new one when the language changes.
                oldCodePage = LanguageCodePage(reader->GetLanguageID());
                // The whole definition is built again, but only its text slot is used. The filter
                // on surviving fields lives in that function, and the earlier build has already
                // brought out any errors in the lists.
                TTableDefinition withText =
                    BuildAlterDescriptors(languageID, reader->GetIndexDesc(kTextIndexSlot));
                definition.Indexes[kTextIndexSlot] = withText.Indexes[kTextIndexSlot];
              },
              [&] { CloseTempCursor(std::move(reader)); });
        }
        std::unique_ptr<TDataCursor> cursor = NewCursor(true);
        cursor->SetReadOnly(false);
        platform::TryFinally(
            [&] {
              InstallEvents(*cursor);
              if (OnDataLost) {
                // continueOn and stopAsking are passed on as references, so the handler's answers
                // reach the engine. An exception raised in a handler leaves through both cleanups,
                // which destroy the cursor and lower the flag.
                cursor->SetDataLostEvent([this, oldCodePage](TDataCursor&, uint8_t cause,
                                                             std::string_view context,
                                                             bool& continueOn, bool& stopAsking) {
                  OnDataLost(this, static_cast<TDataLossCause>(cause),
                             ReportText(context, oldCodePage), continueOn, stopAsking);
                });
              }
              // The builder fills in just the fields and indexes. These header items complete the
              // definition and must be set before RestructureTable reads it.
              definition.LanguageID = languageID;
              definition.SortID = sortID;
              definition.UserMajorVersion = userMajorVersion;
              definition.UserMinorVersion = userMinorVersion;
              definition.Encrypted = encrypted;
              definition.Password = passwordBytes;
              definition.Description = descriptionBytes;
              definition.BlobBlockSize = blobBlockSize;
              // A caller that wants automatic numbering to carry on has to pass the table's
              // current last value, as nothing here reads it from the old table.
              cursor->RestructureTable(definition, {.AllowNoPrimaryKey = true,
                                                    .LastAutoIncValue = lastAutoIncValue,
                                                    .NoBackup = noBackup});
            },
            [&] { cursor->Destroy(); });
      },
      [&] { SetDBFlag(3, false); });
}

// ---------------------------------------------------------------------------
// Header items
// ---------------------------------------------------------------------------

std::string TOrdoTable::GetVersion() {
  // An open table answers from its own cursor; for a closed one a temporary cursor is made without
  // opening the table. The getters below work the same way, each with a cursor of its own when
  // closed.
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetTableVersion(); });
}

uint16_t TOrdoTable::GetUserMajorVersion() {
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetUserMajorVersion(); });
}

uint16_t TOrdoTable::GetUserMinorVersion() {
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetUserMinorVersion(); });
}

uint16_t TOrdoTable::GetLanguageID() {
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetLanguageID(); });
}

uint16_t TOrdoTable::GetSortID() {
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetSortID(); });
}

bool TOrdoTable::GetEncrypted() {
  return WithCursor(true, false, false, [](TDataCursor& c) { return c.GetEncrypted(); });
}

std::string TOrdoTable::GetTablePassword() {
  return WithCursor(true, false, false, [](TDataCursor& c) {
    return platform::CodePageToUtf8(1252, c.GetTablePassword());
  });
}

std::string TOrdoTable::GetDescription() {
  return WithCursor(true, false, false, [](TDataCursor& c) {
    // Language and text come from the same cursor, so the bytes are decoded with the code page
    // that belongs to them.
    return platform::CodePageToUtf8(LanguageCodePage(c.GetLanguageID()), c.GetDescription());
  });
}

uint16_t TOrdoTable::GetBlobBlockSize() {
  return WithCursor(true, false, false,
                    [](TDataCursor& c) { return static_cast<uint16_t>(c.GetBlobBlockSize()); });
}

int32_t TOrdoTable::GetLastAutoIncValue() {
  return WithCursor(true, false, false,
                    [](TDataCursor& c) { return static_cast<int32_t>(c.GetLastAutoIncValue()); });
}

// ---------------------------------------------------------------------------
// Restructure lists from the table
// ---------------------------------------------------------------------------

void TRestructureFieldDefs::Update() {
  // The list is filled once. The fill sets the mark as its last step, so one that raises halfway
  // is not taken for complete and the next Update tries again.
  if (!updated_) table_->FillRestructureFieldDefs(*this);
}

void TRestructureIndexDefs::Update() {
  if (!updated_) table_->FillRestructureIndexDefs(*this);
}

void TOrdoTable::FillRestructureFieldDefs(TRestructureFieldDefs& defs) {
  SetDBFlag(4, true);
  platform::TryFinally(
      [&] {
        defs.Clear();
        std::unique_ptr<TDataCursor> temp;
        TDataCursor* cursor = Handle();
        // A closed table is opened through a shared temporary cursor, because the field
        // descriptors are needed. temp stays null when the component's own cursor is used, and the
        // cleanup tests it so that the borrowed cursor is left open.
        if (cursor == nullptr) {
          temp = OpenTempCursor(true, false);
          cursor = temp.get();
        }
        platform::TryFinally(
            [&] {
              const uint16_t codePage = LanguageCodePage(cursor->GetLanguageID());
              const auto text = [codePage](std::string_view bytes) {
                return platform::CodePageToUtf8(codePage, bytes);
              };
              defs.SetCodePage(codePage);
              for (uint16_t number = 1; number <= cursor->GetFieldCount(); ++number) {
                TFieldDescriptor d{};
                cursor->GetFieldDesc(number, d);
                // Hidden fields, and below them types the toolkit does not know, get no
                // definition. The others keep their engine numbers, so the list can have gaps in
                // its numbering.
                if (d.Hidden != 0) continue;
                const tk::TFieldType type = EngineToFieldType(d.FieldType, d.SubType);
                if (type == tk::ftUnknown) continue;
                TRestructureFieldDef* def = defs.Append();
                def->Name = text(d.Name.View());
                def->DataType = type;
                def->Required = d.Required != 0;
                // The reverse of SetDeclaredSize: BCD reads its decimals, strings and bytes their
                // size. A case added to one has to be added to the other, or a table altered from
                // this list would change its field sizes.
                switch (d.FieldType) {
                  case eftString:
                  case eftBytes:
                  case eftVarBytes:
                    def->Size = d.DeclaredSize;
                    break;
                  case eftBCD:
                    def->Size = d.DeclaredDecimals;
                    break;
                  default:
                    break;
                }
                def->FieldNo = d.FieldNumber;
                def->CharCase = d.CharCase;
                def->Description = text(d.Description.View());
                def->MinimumValue = text(d.MinValue.View());
                def->MaximumValue = text(d.MaxValue.View());
                def->DefaultValue = text(d.DefaultValue.View());
              }
              defs.SetUpdated(true);
            },
            [&] {
              if (temp) CloseTempCursor(std::move(temp));
            });
      },
      [&] { SetDBFlag(4, false); });
}

void TOrdoTable::FillRestructureIndexDefs(TRestructureIndexDefs& defs) {
  SetDBFlag(5, true);
  platform::TryFinally(
      [&] {
        std::unique_ptr<TDataCursor> temp;
        TDataCursor* cursor = Handle();
        if (cursor == nullptr) {
          temp = OpenTempCursor(true, false);
          cursor = temp.get();
        }
        defs.Clear();
        platform::TryFinally(
            [&] {
              const uint16_t codePage = LanguageCodePage(cursor->GetLanguageID());
              defs.SetCodePage(codePage);
              const uint8_t count = cursor->GetIndexCount();
              // The count leaves out the primary index in slot 0, so the loop includes count
              // itself: with two secondary indexes it visits 0, 1 and 2.
              for (uint8_t n = 0; n <= count; ++n) {
                // Slot 0 exists even when the table has no primary index, and would otherwise be
                // listed as one without keys.
                if (n == 0 && cursor->HasNoPrimaryIndex()) continue;
                const TIndexDescriptor d = cursor->GetIndexDesc(n);
                const std::string name = platform::CodePageToUtf8(codePage, d.Name.View());
                tk::TIndexOptions options;
                if (n == 0) options.Include(tk::ixPrimary);
                if (d.Descending != 0) options.Include(tk::ixDescending);
                if (d.CaseInsensitive != 0) options.Include(tk::ixCaseInsensitive);
                if (d.Unique != 0) options.Include(tk::ixUnique);
                // Key fields are named by the definition carrying their
                // field number (numbers and list positions differ once a
                // hidden field is left out).
                std::string fields;
                for (uint8_t k = 0; k < d.FieldCount && k < kMaxIndexFields; ++k) {
                  const uint16_t number = d.FieldNumbers[k];
                  // The lookup depends on the field list, which therefore has to describe this
                  // table; callers update it before the index list, as Migrate does in the process
                  // tests. A key field without a definition there raises an error instead of
                  // giving a shortened key.
                  const TRestructureFieldDef* field = restructureFieldDefs_.FindByNumber(number);
                  if (field == nullptr) {
                    tk::DatabaseErrorFmt(
                        kIndexFieldWithoutDefinition,
                        {n == 0 ? std::string("Primary") : name, static_cast<int32_t>(number)});
                  }
                  // Names are joined in key order with a separator between them, for example
                  // "CODTEMA;ORDEN".
                  if (!fields.empty()) fields += ';';
                  fields += field->Name;
                }
                defs.Add(name, fields, options, d.KeyCompression);
              }
              defs.SetUpdated(true);
            },
            [&] {
              if (temp) CloseTempCursor(std::move(temp));
            });
      },
      [&] { SetDBFlag(5, false); });
}

}  // namespace ordo
