// Preparation and execution of the definition statements (CREATE TABLE,
// CREATE INDEX, ALTER TABLE, DROP TABLE, DROP INDEX) and of the transaction
// statements.
//
// A definition turns its parsed columns and indexes into the stored 768-byte
// field and 120-byte index descriptors and hands them to the cursor's table
// operations, which check them and write the files. Every name lookup of
// the statement runs before the first file operation, so a refused
// statement leaves the files as they were.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/locale.h"
#include "engine/files/text_forms.h"
#include "engine/files/text_words.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "platform/try_finally.h"

namespace ordo::sql {

namespace {

// The bytes of a field descriptor a cursor fills for itself and the files
// never hold.
constexpr size_t kCursorOnlyOffset = offsetof(TFieldDescriptor, FullName);

// Never returns, which is why FindColumn can end in a call to it without a return value of its
// own.
[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

// The caller runs ResolveDefinition on the field first, because the number and type are copied
// from it as they stand. CREATE TABLE columns and ALTER TABLE additions come through here, while a
// redefined column is edited in its existing descriptor instead.
void FillFieldDescriptor(const TCreateField& field, TFieldDescriptor& d) {
  d.FieldNumber = field.FieldNumber;
  d.Name.Assign(field.Name);
  d.Description.Assign(field.Description);
  d.FieldType = field.FieldType;
  d.SubType = field.SubType;
  // Size and decimals stay 0 unless the type uses them, so a size left in the parsed field never
  // reaches the descriptor of another type. A BCD column with 4 decimals, for example, ends with
  // size 0 and decimals 4.
  d.DeclaredSize = 0;
  d.DeclaredDecimals = 0;
  if (field.FieldType == eftString || field.FieldType == eftBytes || field.FieldType == eftVarBytes)
    d.DeclaredSize = field.Size;
  if (field.FieldType == eftBCD) d.DeclaredDecimals = field.Decimals;
  d.Computed = 0;
  d.CharCase = field.CharCase;
  d.Required = field.Required ? 1 : 0;
  d.DefaultValue.Assign(field.Default);
  d.MinValue.Assign(field.Minimum);
  d.MaxValue.Assign(field.Maximum);
}

TCharSet ToCharSet(const TCharacterSet& set) {
  TCharSet result{};
  // The count comes from the destination, so TCharacterSet must hold at least that many bytes.
  std::memcpy(result.Bytes, set.data(), sizeof result.Bytes);
  return result;
}

// The descriptor of an index definition: name, flags and the field numbers
// of its columns, looked up by name (without regard to case) in fields.
// textIndex names the full-text index in the message of a column that
// matches none.
TIndexDescriptor BuildIndexDescriptor(TCreateIndex& index,
                                      const std::vector<TFieldDescriptor>& fields, bool textIndex) {
  index.BuildFieldNames();
  TIndexDescriptor d{};
  // A full-text index gets a fixed name and compression; the flags of the parsed index are not
  // read, so its descending, case and unique flags stay 0.
  if (textIndex) {
    d.Name.Assign(kTextIndexName);
    d.KeyCompression = kcBoth;
  } else {
    d.Name.Assign(index.IndexName);
    d.Descending = index.Descending ? 1 : 0;
    d.CaseInsensitive = index.CaseInsensitive ? 1 : 0;
    d.Unique = index.Unique ? 1 : 0;
    d.KeyCompression = index.Compression;
  }
  // Checked before the loop below, which writes into FieldNumbers without a bounds test of its
  // own.
  if (index.ColumnNames.size() > kMaxIndexFields)
    RaiseStatementError("Too many columns (" + std::to_string(index.ColumnNames.size()) +
                        ") in index '" +
                        (textIndex ? std::string(kTextIndexName) : index.IndexName) +
                        "', at most " + std::to_string(kMaxIndexFields));
  uint8_t count = 0;
  for (const std::string& column : index.ColumnNames) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const TFieldDescriptor& f) {
      return SameTextNoCase(f.Name.View(), column);
    });
    if (found == fields.end()) {
      if (textIndex)
        RaiseStatementError("Invalid field name '" + column + "'" + " specified for text index");
      // An index without a name is the primary one, so the message calls it Primary.
      RaiseStatementError("Invalid field name '" + column + "'" + " specified for index " + "'" +
                          (index.IndexName.empty() ? std::string("Primary") : index.IndexName) +
                          "'");
    }
    // The field's number is stored, not its position, and the two differ once a column was dropped
    // or moved. With fields numbered 1 and 3, the second column is recorded as 3.
    d.FieldNumbers[count++] = found->FieldNumber.Get();
  }
  // An index with no columns ends with a count of 0, which ExecAlterTable reads as having no
  // primary key.
  d.FieldCount = count;
  return d;
}

// Null means the statement gave no stop words or has no full-text index; stop words given as an
// empty list yield an empty list object instead. The caller owns the result and must keep it alive
// while a table definition points to it.
std::unique_ptr<TLanguageStringList> StopWordList(const TDataQuery& query, uint16_t languageId,
                                                  uint16_t sortId) {
  if (query.TextIndex == nullptr || !query.StopWordsGiven) return nullptr;
  auto list = std::make_unique<TLanguageStringList>(languageId, sortId);
  for (const std::string& word : query.StopWords) list->Add(word);
  return list;
}

// Finds a column among descriptors by name, without regard to case.
size_t FindColumn(const std::vector<TFieldDescriptor>& fields, const std::string& name) {
  // Returns the zero-based place in the vector, not the field number. A name that matches nothing
  // raises, so callers use the result as an index without testing it.
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameTextNoCase(fields[i].Name.View(), name)) return i;
  RaiseStatementError("Column " + name + " not found");
}

// Closes the cursor when the block is left by an error; a close that fails
// then gives way to the error already on its way.
class TCloseOnError {
 public:
  explicit TCloseOnError(TDataCursor& cursor) : cursor_(cursor) {}
  // Nothing may escape from here: an exception leaving a destructor during unwinding would end the
  // program. Leaving the block without calling Close also ends up here, and then a failed close
  // goes unreported.
  ~TCloseOnError() {
    if (!done_) {
      try {
        cursor_.CloseCursor();
      } catch (...) {
      }
    }
  }
  TCloseOnError(const TCloseOnError&) = delete;
  TCloseOnError& operator=(const TCloseOnError&) = delete;
  // The regular close, whose error is raised.
  void Close() {
    // Set before the close, so that a close that raises is not tried a second time by the
    // destructor.
    done_ = true;
    cursor_.CloseCursor();
  }

 private:
  // Only a reference is held, so the cursor has to outlive the guard.
  TDataCursor& cursor_;
  bool done_ = false;
};

}  // namespace

// Definition statements only get their cursor here; their columns and indexes are resolved when
// they run. Transaction statements need nothing prepared, as ExecTransaction works directly on the
// statement's directory.
void TDataQuery::PrepareQuery() {
  switch (StatementKind) {
    case skCreateTable:
    case skAlterTable:
    case skDropTable:
    case skCreateIndex:
    case skDropIndex:
      CreateResultTable();
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      break;
    case skSelect:
      PrepareSelect();
      break;
    case skInsert:
      PrepareInsert();
      break;
    case skUpdate:
    case skDelete:
      PrepareUpdate();
      break;
    default:
      RaiseStatementError(std::string(StatementKindText(StatementKind)) +
                          " statements cannot be run by this engine yet");
  }
}

// Picks the directory in a fixed order: an in-memory table goes to the memory database even if its
// name has a folder, then a folder is read as a database name on a server session or as a path
// otherwise, and a plain name stays in the statement's own directory. ResultDirectory is set only
// when another directory is opened.
TDataDirectory& TDataQuery::OpenTargetDirectory() {
  TDataDirectory& own = Statement.Directory();
  TDataSession& session = own.GetSession();
  TDataDirectory* directory = &own;
  const size_t folder = TableFolderLength(TargetTable);
  if (Memory) {
    std::string path;
    session.GetMemoryDirectory(path);
    ResultDirectory = &session.OpenDataDirectory(kMemoryDatabaseName, path);
    directory = ResultDirectory;
    if (session.ServerSide) session.GetDatabaseFlag(kMemoryDatabaseName, directory->DatabaseFlag);
  } else if (folder > 0 && session.ServerSide) {
    // A server's session names databases: the host gives the folder.
    const std::string database =
        DatabaseOfFolderPart(std::string_view(TargetTable).substr(0, folder));
    std::string path;
    session.GetDatabaseDirectory(database, path);
    ResultDirectory = &session.OpenDataDirectory(database, path);
    directory = ResultDirectory;
    session.GetDatabaseFlag(database, directory->DatabaseFlag);
  } else if (folder > 0) {
    // A folder written before the name, with either separator.
    std::string path = TargetTable.substr(0, folder);
    // A name written with 'old\sales' as its folder part is thus opened as 'old/sales'.
    std::replace(path.begin(), path.end(), '\\', '/');
    ResultDirectory = &session.OpenDataDirectory("", path);
    directory = ResultDirectory;
  }
  // One check after the choice covers all the branches above. It also comes before
  // CreateResultTable makes a cursor, so an error raised here leaves none behind.
  CheckRight(*directory);
  return *directory;
}

void TDataQuery::CreateResultTable() {
  CloseResult();
  TDataDirectory* directory = &OpenTargetDirectory();
  // The unique_ptr owns the cursor until its table name is set, so an error on the way frees it;
  // after the release ResultCursor is what refers to it.
  auto cursor = std::make_unique<TDataCursor>(*directory);
  cursor->SetTableName(TableFileName(TargetTable));
  ResultCursor = cursor.release();
  SourceCursor = false;
}

// Each definition statement starts here. It reuses the cursor PrepareQuery made, or makes one if
// there is none, and sets its modes again on every run, so nothing left from an earlier run
// carries over. The cursor is handed back closed; statements that need the table's present
// structure open it themselves.
TDataCursor& TDataQuery::DefinitionCursor() {
  if (ResultCursor == nullptr) CreateResultTable();
  TDataCursor& cursor = *ResultCursor;
  // A statement run again after a failure finds its cursor closed already.
  cursor.CloseCursor();
  cursor.SetExclusive(true);
  cursor.SetInMemory(Memory);
  cursor.SetTemporary(false);
  cursor.SetQueryResult(false);
  // The callback captures this query, so the query must still exist whenever the cursor asks for a
  // password.
  cursor.SetPasswordEvent([this](TDataCursor&) { return Statement.CallPasswordCallback(); });
  return cursor;
}

void TDataQuery::ExecuteQuery() {
  const uint64_t start = Statement.Ticks();
  // The definition and transaction methods below never touch this count, so they report 0 rows.
  RowsAffected = 0;
  switch (StatementKind) {
    case skCreateTable:
      ExecCreateTable();
      break;
    case skCreateIndex:
      ExecCreateIndex();
      break;
    case skAlterTable:
      ExecAlterTable();
      break;
    case skDropTable:
      ExecDropTable();
      break;
    case skDropIndex:
      ExecDropIndex();
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      ExecTransaction();
      break;
    case skSelect:
      if (LiveResult)
        ExecuteLiveSelect();
      else
        ExecuteSelect();
      break;
    case skInsert:
      if (InsertFromSelect)
        ExecChangeRows();
      else
        ExecInsertValues();
      break;
    case skUpdate:
    case skDelete:
      ExecChangeRows();
      break;
    default:
      RaiseStatementError(std::string(StatementKindText(StatementKind)) +
                          " statements cannot be run by this engine yet");
  }
  // Dividing as a double keeps the fraction: 2500 ticks give 2.5. A statement that raises never
  // gets here and leaves the earlier value in place.
  ExecutionTime = static_cast<double>(Statement.Ticks() - start) / 1000.0;
}

void TDataQuery::ExecCreateTable() {
  TDataCursor& cursor = DefinitionCursor();
  std::vector<TFieldDescriptor> fields(CreateFields.size());
  for (size_t i = 0; i < CreateFields.size(); ++i) {
    TCreateField& field = *CreateFields[i];
    // Field numbers start at 1 and follow the written order, so the first column passes 1 and the
    // third passes 3. This must precede FillFieldDescriptor, which copies the resolved values.
    field.ResolveDefinition(static_cast<uint16_t>(i + 1));
    fields[i] = TFieldDescriptor{};
    FillFieldDescriptor(field, fields[i]);
  }
  TIndexDefinitions indexes{};
  // The list fills the slots from 0, the primary index, onwards, hence one more entry than there
  // are secondary indexes. The test protects the writes into the fixed array below.
  if (CreateIndexes.size() > kMaxSecondaryIndexes + 1u)
    RaiseStatementError("Too many indexes in CREATE TABLE statement");
  for (size_t i = 0; i < CreateIndexes.size(); ++i)
    indexes[i] = BuildIndexDescriptor(*CreateIndexes[i], fields, false);
  // Slot 0 is not counted, so three entries give a count of 2. The test for an empty list matters
  // because size() - 1 would wrap to a huge unsigned number.
  const uint32_t secondaryCount =
      CreateIndexes.empty() ? 0 : static_cast<uint32_t>(CreateIndexes.size() - 1);
  // The full-text index has a slot of its own and is not part of secondaryCount.
  if (TextIndex != nullptr)
    indexes[kTextIndexSlot] = BuildIndexDescriptor(*TextIndex, fields, true);

  // Placed after the index lookups, so a wrong column name is reported even when the table already
  // exists and the statement would do nothing.
  if (IfNotExists && cursor.GetDirectory().TableExists(cursor.GetTableName(), Memory)) return;
  const std::unique_ptr<TLanguageStringList> stopWords = StopWordList(*this, LanguageId, SortId);
  // The fields are moved out here, so the index descriptors, which look names up in that vector,
  // have to be built earlier. The definition keeps only a plain pointer to the stop words, which
  // stopWords must outlive.
  TTableDefinition definition{.LanguageID = LanguageId,
                              .SortID = SortId,
                              .UserMajorVersion = UserMajorVersion,
                              .UserMinorVersion = UserMinorVersion,
                              .Encrypted = Encrypted,
                              .Password = Password,
                              .Description = Description,
                              .BlobBlockSize = BlobBlockSize,
                              .Fields = std::move(fields),
                              .SecondaryIndexCount = secondaryCount,
                              .Indexes = indexes,
                              .StopWords = stopWords.get(),
                              .SpaceChars = ToCharSet(SpaceChars),
                              .IncludeChars = ToCharSet(IncludeChars)};
  cursor.CreateTable(definition, CreateIndexes.empty(), false);
  if (LastAutoInc <= 0) return;
  // The create starts the record ids at 0; a LAST AUTOINC is written into
  // the new, empty table's header by an in-place restructure. Should that
  // fail, the table goes again: the statement leaves no table behind.
  try {
    // The definition as the create completed it; the full-text parameters
    // stay the new table's.
    definition.StopWords = nullptr;
    definition.SpaceChars = TCharSet{};
    definition.IncludeChars = TCharSet{};
    cursor.RestructureTable(definition, {.AllowNoPrimaryKey = CreateIndexes.empty(),
                                         .LastAutoIncValue = LastAutoInc,
                                         .NoBackup = true});
  } catch (...) {
    try {
      cursor.CloseCursor();
      cursor.DeleteTable();
    } catch (...) {
      // The first error is the one to report.
    }
    // The inner handler has finished by now, so this raises the error of the restructure again and
    // not one from the cleanup.
    throw;
  }
}

// The table has to be open first, because the statement gives only column names and the field
// numbers come from the table itself.
void TDataQuery::ExecCreateIndex() {
  TDataCursor& cursor = DefinitionCursor();
  cursor.OpenCursor();
  TCloseOnError guard(cursor);
  std::vector<TFieldDescriptor> fields(cursor.GetFieldCount());
  // Cursor positions count from 1 and the vector from 0, hence p - 1.
  for (uint16_t p = 1; p <= cursor.GetFieldCount(); ++p) cursor.GetFieldDescAt(p, fields[p - 1]);
  TCreateIndex& index = *CreateIndexes.front();
  // Built before the existence test, so an unknown column raises even under IF NOT EXISTS with the
  // index already there.
  TIndexDescriptor descriptor = BuildIndexDescriptor(index, fields, false);
  if (!IfNotExists || !cursor.IndexExists(index.IndexName)) cursor.AddSecondaryIndex(descriptor, 0);
  guard.Close();
}

// Works in two stages. With the table open, its options, fields and indexes are copied out and the
// changes are applied to the copies; then the cursor is closed and RestructureTable gets the
// finished definition. An error in the first stage therefore leaves the table unaltered.
void TDataQuery::ExecAlterTable() {
  TDataCursor& cursor = DefinitionCursor();
  cursor.OpenCursor();
  TCloseOnError guard(cursor);

  // Every option not written keeps the table's value.
  const bool encrypted = EncryptedGiven ? Encrypted : cursor.GetEncrypted();
  // The password follows the encryption option: if that was written, both come from the statement,
  // otherwise both come from the table.
  const std::string password = EncryptedGiven ? Password : cursor.GetTablePassword();
  const uint16_t languageId = LanguageGiven ? LanguageId : cursor.GetLanguageID();
  // A new language brings its sort order along, while a sort order written alone leaves the
  // language as it was.
  const uint16_t sortId = LanguageGiven || SortGiven ? SortId : cursor.GetSortID();
  const uint32_t blobBlockSize = BlobBlockSizeGiven ? BlobBlockSize : cursor.GetBlobBlockSize();
  const std::string description = DescriptionGiven ? Description : cursor.GetDescription();
  const uint16_t major = UserMajorVersionGiven ? UserMajorVersion : cursor.GetUserMajorVersion();
  const uint16_t minor = UserMinorVersionGiven ? UserMinorVersion : cursor.GetUserMinorVersion();

  std::vector<TFieldDescriptor> fields(cursor.GetFieldCount());
  uint16_t highest = 0;
  for (uint16_t p = 1; p <= cursor.GetFieldCount(); ++p) {
    TFieldDescriptor& d = fields[p - 1];
    cursor.GetFieldDescAt(p, d);
    // Clears the part the cursor filled in for itself, leaving the same zeros there as in a
    // descriptor newly built for an added column.
    std::memset(reinterpret_cast<uint8_t*>(&d) + kCursorOnlyOffset, 0,
                sizeof d - kCursorOnlyOffset);
    highest = std::max(highest, d.FieldNumber.Get());
  }

  // Changes apply in written order, each to the list the earlier ones left. After a rename, later
  // items must use the new name, and positions count in the list as it stands at that moment.
  for (const auto& item : CreateFields) {
    TCreateField& field = *item;
    if (field.Add) {
      // A new column takes a number no field of the table had, so the copy
      // of the records, which matches fields by number, never fills it from
      // a dropped one.
      if (highest == UINT16_MAX) RaiseStatementError("Too many columns in ALTER TABLE statement");
      field.ResolveDefinition(++highest);
      TFieldDescriptor d{};
      FillFieldDescriptor(field, d);
      // Positions count from 1, and 0 means none was written. With three fields, position 2
      // inserts at index 1, while 0, 4 and 9 all append at index 3.
      const size_t at = field.Position == 0 || field.Position > fields.size() + 1
                            ? fields.size()
                            : size_t{field.Position} - 1u;
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), d);
    } else if (field.Redefine) {
      // The 0 is not stored: a redefined field keeps the number in its descriptor, and that number
      // is what ties it to its data in the record copy.
      field.ResolveDefinition(0);
      size_t i = FindColumn(fields, field.Name);
      if (field.Position != 0) {
        // The target is limited to the last place and then used after the erase. Moving A to
        // position 3 in A, B, C, D gives index 2; erasing leaves B, C, D, and inserting gives B,
        // C, A, D. FindColumn has raised by now if the list is empty, so the subtraction cannot
        // wrap.
        const size_t to = std::min<size_t>(field.Position, fields.size()) - 1;
        const TFieldDescriptor moved = fields[i];
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
        fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), moved);
        i = to;
      }
      TFieldDescriptor& d = fields[i];
      // Type 0 means that no type was written, as in a plain rename, so type, size and decimals
      // all stay as they were.
      if (field.FieldType != 0) {
        d.FieldType = field.FieldType;
        d.SubType = field.SubType;
        d.DeclaredSize = field.FieldType == eftString || field.FieldType == eftBytes ||
                                 field.FieldType == eftVarBytes
                             ? field.Size
                             : 0;
        d.DeclaredDecimals = field.FieldType == eftBCD ? field.Decimals : 0;
      }
      // Existing indexes refer to fields by number, so a rename needs no change in them.
      if (!field.NewName.empty()) d.Name.Assign(field.NewName);
      if (field.DescriptionGiven) d.Description.Assign(field.Description);
      if (field.CharCaseGiven) d.CharCase = field.CharCase;
      if (field.RequiredGiven) d.Required = field.Required ? 1 : 0;
      if (field.DefaultGiven) d.DefaultValue.Assign(field.Default);
      if (field.MinimumGiven) d.MinValue.Assign(field.Minimum);
      if (field.MaximumGiven) d.MaxValue.Assign(field.Maximum);
      d.Computed = 0;
    } else if (field.Drop) {
      field.ResolveDefinition(0);
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(FindColumn(fields, field.Name)));
    }
  }

  TIndexDefinitions indexes{};
  const uint32_t secondaryCount = cursor.GetIndexCount();
  // Both ends are included because slot 0 is the primary index: two secondary indexes mean slots
  // 0, 1 and 2.
  for (uint32_t slot = 0; slot <= secondaryCount && slot < kIndexSlotCount; ++slot)
    indexes[slot] = cursor.GetIndexDesc(static_cast<uint8_t>(slot));
  // Makes sure the slot is empty, so that its field count of 0 shows below that there is no
  // primary key.
  if (cursor.HasNoPrimaryIndex()) indexes[0] = TIndexDescriptor{};
  indexes[kTextIndexSlot] = cursor.GetIndexDesc(kTextIndexSlot);
  bool dropped = false;
  for (const auto& item : CreateIndexes) {
    TCreateIndex& index = *item;
    if (index.Drop) {
      indexes[0] = TIndexDescriptor{};
      // Remembered so that an ADD after a DROP in the same statement is accepted, although the
      // table on disk still has its primary key.
      dropped = true;
      continue;
    }
    // Only ADD is refused over an existing key; an entry that is neither an ADD nor a DROP
    // replaces it.
    if (index.Add && !cursor.HasNoPrimaryIndex() && !dropped)
      RaiseStatementError("Cannot REDEFINE the primary key using the ADD keyword");
    // Looked up in the altered field list, so a key may use columns that this statement adds or
    // renames.
    indexes[0] = BuildIndexDescriptor(index, fields, false);
  }
  // Without a full-text index in the statement, the slot keeps the table's own, copied above.
  if (TextIndex != nullptr)
    indexes[kTextIndexSlot] = BuildIndexDescriptor(*TextIndex, fields, true);
  // Taken from the final state of slot 0, whether the key was missing from the start or dropped
  // here, so that the restructure accepts a table without one.
  const bool noPrimaryIndex = indexes[0].FieldCount == 0;
  // All that is needed has been copied out, so the table can be closed before it is restructured.
  // The guard has done its work from here on and closes nothing if a later step raises.
  guard.Close();

  // Uses the language and sort order worked out above, which may be the table's, and not the
  // members, which count only if written.
  const std::unique_ptr<TLanguageStringList> stopWords = StopWordList(*this, languageId, sortId);
  const TCharSet none{};
  cursor.SetExclusive(true);
  TTableDefinition definition{
      .LanguageID = languageId,
      .SortID = sortId,
      .UserMajorVersion = major,
      .UserMinorVersion = minor,
      .Encrypted = encrypted,
      .Password = password,
      .Description = description,
      .BlobBlockSize = blobBlockSize,
      .Fields = std::move(fields),
      .SecondaryIndexCount = secondaryCount,
      .Indexes = indexes,
      .StopWords = stopWords.get(),
      .SpaceChars = TextIndex != nullptr ? ToCharSet(SpaceChars) : none,
      .IncludeChars = TextIndex != nullptr ? ToCharSet(IncludeChars) : none};
  cursor.RestructureTable(
      definition,
      {.AllowNoPrimaryKey = noPrimaryIndex, .LastAutoIncValue = LastAutoInc, .NoBackup = NoBackup});
}

// The table is not opened first; under IF EXISTS a missing one ends the statement without an
// error.
void TDataQuery::ExecDropTable() {
  TDataCursor& cursor = DefinitionCursor();
  if (IfExists && !cursor.GetDirectory().TableExists(cursor.GetTableName(), Memory)) return;
  cursor.DeleteTable();
}

void TDataQuery::ExecDropIndex() {
  TDataCursor& cursor = DefinitionCursor();
  cursor.OpenCursor();
  TCloseOnError guard(cursor);
  // The primary index is chosen by the word PRIMARY in any case, and IF EXISTS tests for it with
  // HasNoPrimaryIndex instead of a lookup by name.
  if (SameTextNoCase(IndexName, "PRIMARY")) {
    if (!IfExists || !cursor.HasNoPrimaryIndex()) cursor.DeleteIndex("");
  } else if (!IfExists || cursor.IndexExists(IndexName)) {
    cursor.DeleteIndex(IndexName);
  }
  // Closing explicitly lets a failed close raise; left to the guard's destructor, the failure
  // would be swallowed.
  guard.Close();
}

// Transactions belong to the statement's own directory, so no target table or folder is looked at.
// Starting needs that no transaction is open, and the other two need that one is; breaking either
// rule raises before the directory is changed.
void TDataQuery::ExecTransaction() {
  TDataDirectory& directory = Statement.Directory();
  const std::string name = directory.GetDirectoryName();
  if (StatementKind == skStartTransaction) {
    if (directory.GetInTransaction())
      RaiseEngineError(ORDO_SQLPARSE,
                       {.Database = name,
                        .Message = "Transaction already in progress for database '" + name + "'"});
    directory.StartTransaction();
    return;
  }
  if (!directory.GetInTransaction())
    RaiseEngineError(
        ORDO_SQLPARSE,
        {.Database = name, .Message = "Transaction not in progress for database '" + name + "'"});
  // The Flush option matters only to a commit; a rollback ignores it.
  if (StatementKind == skRollback)
    directory.RollbackTransaction();
  else
    directory.CommitTransaction({.ForceFlush = Flush});
}

}  // namespace ordo::sql
